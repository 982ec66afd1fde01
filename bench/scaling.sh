#!/usr/bin/env bash
# The scale-out benchmark in one command: codtok from this checkout with the examples extra and
# Biopython, in the benchmark's environment (.venv-bench, beside what bench/run.sh installs there),
# then bench/scaling.py with the arguments given.
#   bash bench/scaling.sh           full run (about 5 min): writes bench/scaling.json
#   bash bench/scaling.sh --quick   smoke run on a small study (about 30 s), into build/scaling-quick/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv-bench ".[examples]" biopython -C build-dir=build/bench
exec .venv-bench/bin/python bench/scaling.py "$@"
