"""Shared helpers for the codtok test suite."""

import ctypes
import functools
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
# The suite's folders, by what they test: module/ (codtok), batch/ (codtok_batch), examples/,
# packaging/ (install, wheel, sdist, docs, stubs), kernels/ (the C++ kernel tests). This file and
# _sanitizer.py beside it serve them all; the pure-Python model (model/reference.py), which the
# fuzzer and the no-AVX2 stand-in import too, is importable as `reference` from every one.
sys.path.insert(0, str(ROOT / "tests" / "model"))

from reference import NAMES  # noqa: E402 (the model's folder first)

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


def older_pythons():
    """The older versions ("3.12", ...) into which the suite imports the module to see it refused,
    newest first: scripts/find-python.sh's list, the one the scripts and CI use."""
    script = f'. "{ROOT}/scripts/find-python.sh" && echo "$older_pythons"'
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60,
                            check=True)
    return tuple(result.stdout.split())


# The size of a process's address space, for scripts that limit it (RLIMIT_AS) in a child: the
# source of one function, address_space(), for a script to start with.
ADDRESS_SPACE_SOURCE = """
def address_space():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
"""

# A child limits its address space to 512 MiB more than it uses and maps 1 GiB: the kernel refuses
# the mapping, unless a user-mode emulator runs the interpreter (qemu-user ignores the limit, which
# would bind the emulator itself). The mapping is never touched, so the check takes no memory.
ADDRESS_SPACE_PROBE = ADDRESS_SPACE_SOURCE + """
import mmap, resource
resource.setrlimit(resource.RLIMIT_AS, (address_space() + (512 << 20), resource.RLIM_INFINITY))
try:
    mmap.mmap(-1, 1 << 30)
except OSError:
    print("held")
else:
    print("ignored")
"""


@functools.cache
def address_space_limit_ignored():
    """Whether a limit on the address space (RLIMIT_AS) fails to hold here, as under qemu-user:
    the one sign of emulation on Linux that the suite relies on."""
    if sys.platform != "linux":
        return False
    result = subprocess.run([sys.executable, "-c", ADDRESS_SPACE_PROBE],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip() == "ignored"


@pytest.fixture
def limited_address_space():
    """For tests whose child process must find its address space limited: where the limit does
    not hold, the child would really allocate what it means to be refused (many GiB)."""
    if address_space_limit_ignored():
        pytest.skip("a limit on the address space does not hold here (a child limited to 512 MiB "
                    "more than it used mapped 1 GiB), as under qemu-user, which ignores it")


# Tests marked `install` build codtok once more from a fresh clone (a minute); they run only when
# asked for, in one CI stage, not in every run of the suite (nor under emulation, wine or the debug
# interpreter).
def pytest_addoption(parser):
    parser.addoption("--install", action="store_true",
                     help="also run the tests marked install (the README's install route)")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--install"):
        return
    skip = pytest.mark.skip(reason="an install route, run with --install")
    for item in items:
        if item.get_closest_marker("install"):
            item.add_marker(skip)


def under_wine():
    """Whether this is a Windows interpreter run by wine (its ntdll has wine's own export)."""
    if sys.platform != "win32":
        return False
    import ctypes

    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


# NumPy's Windows build calls functions of the UCRT that wine's ucrtbase.dll lacks (crealf), and
# wine ends the process there; pyarrow imports NumPy. So codtok_batch's tests cannot run under the
# wine stand-in (scripts/standins/windows-python.sh), only on Windows itself.
WINE_NUMPY = "NumPy's Windows build calls UCRT functions wine lacks (crealf): no pyarrow under wine"



def run_script(script, argument, env=None, timeout=120):
    """Outcomes a child interpreter running `script` printed, one JSON object a line; fails with
    the attempt it was on ("trying ..." lines) and its stderr if it did not exit normally."""
    import json

    result = subprocess.run([sys.executable, "-c", script, argument], env=env,
                            capture_output=True, text=True, timeout=timeout)
    lines = result.stdout.splitlines()
    tried = [line for line in lines if line.startswith("trying ")]
    assert result.returncode == 0, (
        f"the interpreter ended with status {result.returncode} during "
        f"{tried[-1] if tried else 'start-up'}\n{result.stderr[-3000:]}")
    return [json.loads(line) for line in lines if not line.startswith("trying ")]

def skip_or_fail(reason):
    """Skips locally; under CI a missing prerequisite is a failure, not a skip."""
    if os.environ.get("CI"):
        pytest.fail(f"{reason} (CI is set, so this must not skip)")
    pytest.skip(reason)


# --- results as CPython objects ------------------------------------------------------------

# Where the characters of a bytes object and of a compact ASCII str begin: sys.getsizeof of the
# empty object is its fixed part and the terminating NUL. A compact str beyond ASCII has a longer
# fixed part (it also holds its UTF-8 form's length and pointer): a new one of two Latin-1
# characters is that part and three bytes.
BYTES_DATA = sys.getsizeof(b"") - 1
ASCII_DATA = sys.getsizeof("") - 1
COMPACT_DATA = sys.getsizeof("".join(["\u00e9", "\u00e9"])) - 3


def _memory(obj, offset, size):
    return ctypes.string_at(id(obj) + offset, size)


def check_object(result):
    """Asserts that a result (str, bytes, bool or a list of them) is a sound CPython object, not
    only an equal value: a str holding only ASCII is a compact ASCII str, as an equal literal is
    (it is what isascii() reads, and it compares equal either way); every str and bytes ends in
    its NUL (which C code reading the object relies on: int() of a bytes, for one), and its hash
    is that of an equal object built afresh (a stale cached hash breaks set and dict lookups)."""
    if type(result) is list:
        for item in result:
            check_object(item)
    elif type(result) is bytes:
        assert _memory(result, BYTES_DATA + len(result), 1) == b"\0", f"{result!r} lacks its NUL"
        assert hash(result) == hash(bytes(bytearray(result))), f"{result!r} has a stale hash"
    elif type(result) is str and result.isascii():
        # Read raw first: anything that looks at the characters of an ASCII str holding a byte
        # above 0x7F (list(), repr()) may crash.
        raw = _memory(result, ASCII_DATA, len(result) + 1)
        assert max(raw[:-1], default=0) < 0x80, f"an ASCII str holds the bytes {raw[:-1]!r}"
        assert raw[-1] == 0, f"{result!r} lacks its NUL"
        fresh = "".join(list(result))
        assert sys.getsizeof(result) == sys.getsizeof(fresh), \
            f"{result!r} takes {sys.getsizeof(result)} bytes, an equal literal {sys.getsizeof(fresh)}"
        assert hash(result) == hash(fresh), f"{result!r} has a stale hash"
    elif type(result) is str:
        widest = max(map(ord, result), default=0)
        assert widest >= 0x80, f"{result!r} holds only ASCII but is not an ASCII str"
        width = 1 if widest < 0x100 else 2 if widest < 0x10000 else 4
        assert _memory(result, COMPACT_DATA + width * len(result), width) == bytes(width), \
            f"{result!r} lacks its NUL"
        assert hash(result) == hash("".join(list(result))), f"{result!r} has a stale hash"
    else:
        assert result is True or result is False, f"unexpected result {result!r}"


def checked(function):
    """`function`, with every result it returns passed through check_object first."""
    @functools.wraps(function)
    def call(*args, **kwargs):
        result = function(*args, **kwargs)
        check_object(result)
        return result
    return call
