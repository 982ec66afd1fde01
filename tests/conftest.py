"""Shared helpers for the codtok test suite."""

import functools
import os
import pathlib
import subprocess

import pytest

from reference import NAMES

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Every function takes its sequence as str, bytes or bytearray and works on the same bytes;
# tables of cases run over all three kinds of the same text.
KINDS = {
    "str": lambda text: text,
    "bytes": lambda text: text.encode("utf-8"),
    "bytearray": lambda text: bytearray(text.encode("utf-8")),
}


@pytest.fixture(params=list(KINDS), ids=list(KINDS))
def as_kind(request):
    """Turns a text into the argument kind of this run: str, bytes or bytearray."""
    return KINDS[request.param]


# Arguments after `seq` that are valid for a sequence of at least one byte, for tables over every
# function (NAMES, the ten in registration order, comes from the model).
OTHER_ARGS = {
    "translate_linear": (),
    "translate_bidi": (),
    "aa_to_reduced": (),
    "tokenize_bytes": (1,),
    "tokenize_str": (1,),
    "tokenize_gapped_bytes": (1, 88),
    "tokenize_gapped_str": (1, 88),
    "mask_positions": ("X",),
    "is_coding": (),
    "is_canonical": (),
}


@functools.cache
def find_python(version):
    """Path of a CPython `version` interpreter ("3.12"), found the way the project's scripts
    find one (PATH, pyenv, /usr/bin), or None."""
    script = f'. "{ROOT}/scripts/find-python.sh" && find_python {version}'
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
    path = result.stdout.strip()
    return path if result.returncode == 0 and path else None


def skip_or_fail(reason):
    """Skips locally; under CI a missing prerequisite is a failure, not a skip."""
    if os.environ.get("CI"):
        pytest.fail(f"{reason} (CI is set, so this must not skip)")
    pytest.skip(reason)
