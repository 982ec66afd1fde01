"""The README's first install route works as written: its shell block, run by bash in a fresh
clone, makes a virtual environment whose codtok imports from outside the checkout. It builds
codtok once more (pip's isolated build), so it runs only with --install, in one CI stage.

Also the command line of scripts/wheel.sh, which a user types: --help and an unknown option
stop before any build."""

import re
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT, skip_or_fail

README = ROOT / "README.md"
WHEEL_SH = ROOT / "scripts" / "wheel.sh"
# The Installing section's first block. Its venv line works through pyenv's shim where 3.13 is
# installed but not selected, and where pyenv is absent the variable is ignored.
FIRST_BLOCK = re.compile(r"^## Installing\n.*?^```sh\n(.*?)^```", re.S | re.M)
VENV_LINE = "PYENV_VERSION=3.13 python3.13 -m venv .venv"


def first_route():
    """The commands of the README's first install route, one a line, comments dropped: run
    exactly as written."""
    found = FIRST_BLOCK.search(README.read_text(encoding="utf-8"))
    assert found, "README.md: no ```sh block under ## Installing"
    commands = [line.split("#")[0].strip() for line in found[1].splitlines()]
    assert commands[0] == VENV_LINE, f"the first line is not the venv command: {commands[0]}"
    return [command for command in commands if command]


@pytest.mark.install
def test_readme_first_install_route_in_a_fresh_clone(tmp_path):
    if sys.platform != "linux":
        pytest.skip("the route's commands are those of a Linux shell")
    if not (ROOT / ".git").exists() or not shutil.which("git"):
        skip_or_fail("a fresh clone needs the git checkout and git")
    commands = first_route()
    if not shutil.which("python3.13"):
        skip_or_fail("no python3.13 here, neither an interpreter nor pyenv's shim")
    clone = tmp_path / "codtok"
    subprocess.run(["git", "clone", "-q", ROOT, clone], check=True, timeout=300)
    script = "set -euo pipefail\n" + "\n".join(commands) + "\n"
    run = subprocess.run(["bash", "-c", script], cwd=clone, capture_output=True, text=True,
                         timeout=900)
    assert run.returncode == 0, f"{script}\n{run.stdout[-5000:]}\n{run.stderr[-5000:]}"
    # From outside the checkout, so that only the installed module can be found.
    probe = ("import codtok, pathlib; "
             "print(codtok.__file__); print(codtok.translate_bidi('TGTGCCAGCTTT')); "
             "print((pathlib.Path(codtok.__file__).with_name('codtok-stubs') / "
             "'__init__.pyi').is_file())")
    result = subprocess.run([clone / ".venv" / "bin" / "python", "-c", probe], cwd=tmp_path,
                            capture_output=True, text=True, timeout=60, check=True)
    module, aa, stubs = result.stdout.split("\n")[:3]
    assert module.startswith(str(clone / ".venv")), module
    assert (aa, stubs) == ("CASF", "True")


def wheel_sh(*args):
    if not WHEEL_SH.exists():
        pytest.skip("scripts/wheel.sh is a tool of the repository, not shipped in the sdist")
    if sys.platform != "linux" or not shutil.which("bash"):
        pytest.skip("scripts/wheel.sh runs under bash on Linux")
    return subprocess.run(["bash", WHEEL_SH, *args], capture_output=True, text=True, timeout=60)


def test_wheel_sh_help_prints_its_usage():
    run = wheel_sh("--help")
    assert run.returncode == 0, run.stderr
    assert "Usage: scripts/wheel.sh [--target x86_64|aarch64|win_amd64] [DIR]" in run.stdout


@pytest.mark.parametrize("args, message", [
    (["-x"], "unknown option '-x'"),
    (["--target"], "--target needs a value"),
    (["--target", "riscv64"], "unknown target 'riscv64'"),
    (["one", "two"], "more than one DIR"),
])
def test_wheel_sh_refuses_arguments_it_does_not_know(args, message):
    run = wheel_sh(*args)
    assert (run.returncode, run.stdout) == (2, ""), run.stdout
    assert message in run.stderr
