"""The README's benchmark table is the one of the committed run in bench/results.md, which the
full benchmark writes and copies into README.md (bench/readme.py): a hand edit, or a run whose
table did not reach the README, fails here."""

import subprocess
import sys

from conftest import ROOT


def test_readme_benchmark_table_is_the_committed_run():
    check = subprocess.run([sys.executable, ROOT / "bench" / "readme.py", "--check"],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
