#!/usr/bin/env bash
# Checks the type stubs that ship with codtok: builds and installs codtok with mypy and
# basedpyright into .venv-typing, then
#   - mypy.stubtest: the stubs and the compiled modules (codtok, codtok_batch) name the same
#     functions;
#   - mypy --strict and pyright accept tests/typing/ok.py (found through the installed stubs);
#   - both reject tests/typing/wrong.py with the errors its "# E:" comments expect.
# Parameter names, defaults and docstrings are compared with the module by tests/packaging/test_stubs.py.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv-typing ".[arrow]" "mypy>=1.11" "basedpyright>=1.20" -C build-dir=build/typing
python=$root/.venv-typing/bin/python

# Run from outside the checkout, so that only the installed module and stubs can be found.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== stubtest"
"$python" -m mypy.stubtest codtok codtok_batch

echo "== mypy --strict on tests/typing"
"$python" -m mypy --strict "$root/tests/typing/ok.py"
"$python" "$root/tests/typing/ok.py" >/dev/null  # and the typed script runs as written
if "$python" -m mypy --strict "$root/tests/typing/wrong.py" >mypy-wrong.txt; then
    cat mypy-wrong.txt
    echo "error: mypy accepted tests/typing/wrong.py" >&2
    exit 1
fi
"$python" "$root/tests/typing/check_errors.py" mypy "$root/tests/typing/wrong.py" mypy-wrong.txt

echo "== pyright on tests/typing"
pyright=("$root/.venv-typing/bin/basedpyright" --pythonpath "$python" --level error)
"${pyright[@]}" "$root/tests/typing/ok.py"
if "${pyright[@]}" "$root/tests/typing/wrong.py" >pyright-wrong.txt; then
    cat pyright-wrong.txt
    echo "error: pyright accepted tests/typing/wrong.py" >&2
    exit 1
fi
"$python" "$root/tests/typing/check_errors.py" pyright "$root/tests/typing/wrong.py" pyright-wrong.txt
echo "== typing checks passed"
