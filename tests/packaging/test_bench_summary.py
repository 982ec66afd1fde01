"""The README's benchmark table is the one of the committed run in bench/results.md, which the
full benchmark writes and copies into README.md (bench/readme.py): a hand edit, or a run whose
table did not reach the README, fails here."""

import subprocess
import sys

import pytest

from conftest import ROOT

READMEPY = ROOT / "bench" / "readme.py"


def test_readme_benchmark_table_is_the_committed_run():
    if not READMEPY.exists():
        # Not skip_or_fail: the sdist leaves the benchmark out on purpose, CI or not.
        pytest.skip("the benchmark (bench/) is a tool of the repository, not shipped in the sdist")
    check = subprocess.run([sys.executable, READMEPY, "--check"], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
