"""The dataframe libraries for the tests of codtok_batch's column kinds: each imported, or the test
skipped with the reason, decided by the platform where the platform is why.

The libraries come with the examples extra. The release's wheel tests install the test extra
alone (pyarrow and numpy), so there they skip as the examples' tests do; under qemu-user and wine,
where the stand-ins install pyarrow alone, the reason says so."""

import functools
import importlib
import importlib.util
import sys

import pytest

from conftest import address_space_limit_ignored


@functools.cache
def under_wine():
    """Whether this Windows interpreter runs under wine: wine's ntdll exports its version."""
    if sys.platform != "win32":
        return False
    import ctypes

    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


@functools.cache
def emulator():
    if address_space_limit_ignored():
        return "qemu-user"
    return "wine" if under_wine() else None


def library(name):
    """The module `name` (pandas, polars, datasets, dask.dataframe), or a skip."""
    top = name.partition(".")[0]
    where = emulator()
    if importlib.util.find_spec(top) is None:
        if where:
            pytest.skip(f"{top} is not installed under {where}: the wheel's tests there have pyarrow "
                        "and numpy alone")
        pytest.skip(f"needs {top}: python3.13 -m pip install '.[examples]' in the checkout")
    try:
        return importlib.import_module(name)
    except (ImportError, OSError) as error:
        if where:
            pytest.skip(f"{top} does not load under {where}: {error}")
        raise
