"""codtok_batch.loops(): the loop each kernel family runs on this CPU, against what it must be.

What it must be is computed without codtok's detector (scripts/expected_loops.py): this CPU's own
report (NumPy's __cpu_features__, else /proc/cpuinfo or sysctl) intersected with the loops the
build compiled, read from the record CMake writes into its build folder (compiled-loops.txt,
named by CODTOK_LOOPS_RECORD), or everything the target has, as in a release wheel. So a module
whose vector loops were compiled out, or whose detector says no where the CPU says yes, fails.
"""

import importlib.util
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from conftest import skip_or_fail  # noqa: E402

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "expected_loops.py"


def load_expected_loops():
    if not SCRIPT.is_file():
        skip_or_fail(f"{SCRIPT} is not here")
    found = importlib.util.spec_from_file_location("expected_loops", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def loops():
    try:
        import codtok_batch
    except ImportError as error:
        skip_or_fail(f"codtok_batch is not installed ({error})")
    return codtok_batch.loops()


def test_loops_are_the_cpu_report_within_the_compiled_loops(loops):
    expected_loops = load_expected_loops()
    try:
        have, source = expected_loops.cpu_features()
    except SystemExit as error:
        skip_or_fail(str(error))
    record = os.environ.get("CODTOK_LOOPS_RECORD")
    compiled = expected_loops.compiled_loops(expected_loops.machine(), Path(record) if record else None)
    want = expected_loops.expected(compiled, have)
    assert loops == want, (f"the CPU reports {sorted(have)} ({source}), the build compiled {sorted(compiled)}"
                           f"{' (' + record + ')' if record else ' (everything: no record given)'}")


def test_loops_name_every_family_once(loops):
    assert isinstance(loops, dict)
    assert sorted(loops) == ["codon", "kmer", "reduce", "standard"]
    assert all(isinstance(name, str) for name in loops.values())


# The expectation itself, on CPUs this machine is not: each row a CPU report, a build, and what
# each family must take. A fault in the intersection (a level's loops, a loop's needs, a family's
# order) shows here before any module is bound.
CASES = [
    ("x86_64", {"sse2", "avx2", "avx512f", "avx512bw", "avx512vbmi"}, "auto", False,
     {"codon": "avx512vbmi", "reduce": "avx512vbmi", "standard": "avx512vbmi", "kmer": "avx2"}),
    ("x86_64", {"sse2", "avx2", "avx512f", "avx512bw", "avx512vbmi"}, "avx2", False,
     {"codon": "avx2", "reduce": "avx2", "standard": "avx2", "kmer": "avx2"}),
    ("x86_64", {"sse2", "avx2", "avx512f", "avx512bw"}, "auto", False,
     {"codon": "avx2", "reduce": "avx2", "standard": "avx2", "kmer": "avx2"}),
    ("x86_64", {"sse2", "avx2", "avx512f", "avx512vbmi"}, "auto", False,
     {"codon": "avx2", "reduce": "avx2", "standard": "avx2", "kmer": "avx2"}),
    ("x86_64", {"sse2"}, "auto", False, {"codon": "plain", "reduce": "plain", "standard": "sse2", "kmer": "plain"}),
    ("x86_64", {"sse2", "avx2"}, "sse2", False, {"codon": "plain", "reduce": "plain", "standard": "sse2", "kmer": "plain"}),
    ("x86_64", {"sse2", "avx2"}, "none", False, {"codon": "plain", "reduce": "plain", "standard": "plain", "kmer": "plain"}),
    ("x86_64", {"sse2", "avx2"}, "auto", True,
     {"codon": "avx512vbmi", "reduce": "avx512vbmi", "standard": "avx512vbmi", "kmer": "avx2"}),
    ("aarch64", {"neon"}, "auto", False, {"codon": "neon", "reduce": "neon", "standard": "neon", "kmer": "neon"}),
    ("aarch64", {"neon"}, "none", False, {"codon": "plain", "reduce": "plain", "standard": "plain", "kmer": "plain"}),
]


@pytest.mark.parametrize("arch, have, level, simde, want", CASES)
def test_expectation(arch, have, level, simde, want):
    expected_loops = load_expected_loops()
    assert expected_loops.expected(expected_loops.compiled_loops(arch, level=level), have, simde) == want


def test_record_is_read(tmp_path):
    expected_loops = load_expected_loops()
    record = tmp_path / "compiled-loops.txt"
    record.write_text("# the kernel loops this build compiles\nplain sse2\n")
    assert expected_loops.compiled_loops("x86_64", record) == {"plain", "sse2"}
