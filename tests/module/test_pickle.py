"""The functions pickle by reference, as a process pool or a Dask cluster sends them to workers:
a pickle names the module and the function, and loading it gives the function itself."""

import os
import pickle
import subprocess
import sys

import pytest

import codtok

FUNCTIONS = sorted(name for name in vars(codtok) if not name.startswith("__"))
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def test_all_ten_functions_are_covered():
    assert len(FUNCTIONS) == 10


@pytest.mark.parametrize("protocol", PROTOCOLS, ids=lambda p: f"protocol-{p}")
@pytest.mark.parametrize("name", FUNCTIONS)
def test_round_trip_gives_the_function_itself(name, protocol):
    func = getattr(codtok, name)
    assert pickle.loads(pickle.dumps(func, protocol=protocol)) is func


def test_loads_in_a_fresh_interpreter_that_has_not_imported_codtok():
    # What a worker process does: it imports codtok while loading the pickle.
    payload = pickle.dumps({name: getattr(codtok, name) for name in FUNCTIONS})
    check = (
        "import pickle, sys\n"
        "assert 'codtok' not in sys.modules\n"
        "funcs = pickle.loads(sys.stdin.buffer.read())\n"
        "import codtok\n"
        "assert all(f is getattr(codtok, name) for name, f in funcs.items())\n"
        "print(funcs['translate_linear']('ATGTTTAA'))\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", check], input=payload, capture_output=True, timeout=60
    )
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout == b"MF_" + os.linesep.encode()  # print's line end, "\r\n" on Windows
