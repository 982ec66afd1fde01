"""Without pyarrow, `import codtok_batch` works, and a call says what to install. The interpreter
of each case is a fresh one in which importing pyarrow fails, as where it is not installed."""

import subprocess
import sys
import textwrap

import pytest

# These tests hide pyarrow themselves, so they run whether it is installed or not.
RUNS_WITHOUT_PYARROW = True

# Makes every import of pyarrow (and of its submodules) fail as a missing module does.
HIDE_PYARROW = textwrap.dedent("""
    import sys

    class HidePyarrow:
        def find_spec(self, name, path=None, target=None):
            if name == "pyarrow" or name.startswith("pyarrow."):
                raise ModuleNotFoundError(f"No module named {name!r}", name=name)
            return None

    sys.meta_path.insert(0, HidePyarrow())
    for name in [n for n in sys.modules if n == "pyarrow" or n.startswith("pyarrow.")]:
        del sys.modules[name]

    def again(function, *args):
        try:
            function(*args)
        except ImportError:
            pass
        return function(*args)
""")

CALLS = {
    "translate_linear": "codtok_batch.translate_linear(['ATGTTT'])",
    "tokenize_str": "codtok_batch.tokenize_str(('ACGT',), 2, errors='null')",
    "kmer_ids": "codtok_batch.kmer_ids(['ACGT'], 2)",
    # The second call, after the first failed, says the same.
    "is_coding again": "again(codtok_batch.is_coding, ['ACGT'])",
}


def run(body):
    script = HIDE_PYARROW + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)


def test_the_module_imports_without_pyarrow():
    result = run("""
        import codtok_batch
        assert "pyarrow" not in sys.modules
        print(sorted(name for name in dir(codtok_batch) if not name.startswith("_")))
    """)
    assert result.returncode == 0, result.stderr
    assert "translate_bidi" in result.stdout and "kmer_counts" in result.stdout


@pytest.mark.parametrize("call", CALLS)
def test_a_call_without_pyarrow_says_what_to_install(call):
    result = run(f"""
        import codtok_batch
        try:
            {CALLS[call]}
        except ImportError as error:
            print(type(error).__name__, "|", error)
        else:
            print("no error")
    """)
    assert result.returncode == 0, result.stderr
    kind, _, message = result.stdout.strip().partition(" | ")
    assert kind in ("ModuleNotFoundError", "ImportError"), result.stdout
    assert "pyarrow" in message and "pip install 'codtok[arrow]'" in message, message
