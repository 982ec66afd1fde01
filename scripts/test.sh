#!/usr/bin/env bash
# Builds codtok into .venv (Python 3.13) and runs the test suite. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv ".[test,examples]"
exec .venv/bin/python -m pytest "$@"
