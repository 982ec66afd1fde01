"""The examples run as a user runs them: each script in its own interpreter, from another folder,
on the bundled sample. Each needs its library (the "examples" extra) and is skipped without it."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).parents[1] / "examples"
SAMPLE = EXAMPLES / "data" / "cdr3_nt.txt"
# The sample's canonical CDR3s and their reduced 3-mers, the same whichever way they are counted.
KMER_TOTALS = "reduced 3-mers of the canonical CDR3s: 1080 distinct, 24374 in all"


def test_sample_is_what_its_generator_writes(tmp_path):
    out = tmp_path / "cdr3_nt.txt"
    subprocess.run([sys.executable, EXAMPLES / "data" / "make_sample.py", out], check=True)
    # A text file, written with the platform's line ends; the sample's are "\n".
    assert out.read_bytes() == SAMPLE.read_bytes().replace(b"\n", os.linesep.encode())


@pytest.mark.parametrize(
    ("script", "needs", "expected"),
    [
        pytest.param(
            "pandas_column.py",
            ["pandas"],
            ["2219 of 3000 sequences are canonical CDR3s", KMER_TOTALS,
             "masked copies of the first two canonical CDR3s: 34 rows"],
            id="pandas-column",
        ),
        pytest.param(
            "dask_kmers.py",
            ["dask", "distributed"],
            ["7 partitions", "2 worker processes", "100% Completed",
             "the cluster's counts equal the single-process counts", KMER_TOTALS],
            id="dask-cluster",
            marks=pytest.mark.slow,
        ),
    ],
)
def test_example_runs(tmp_path, script, needs, expected):
    for module in needs:
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[examples]' in the checkout")
    run = subprocess.run(
        [sys.executable, EXAMPLES / script],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stderr
    for line in expected:
        assert line in run.stdout
