#!/usr/bin/env bash
# The column benchmark in one command: codtok and codtok_batch from this checkout with the arrow
# and examples extras (pyarrow, NumPy, pandas, tokenizers), in the benchmark's environment
# (.venv-bench, beside what bench/run.sh installs there), then bench/batch.py with the arguments
# given.
#   bash bench/batch.sh                      full run: writes bench/batch.json
#   taskset -c 7 bash bench/batch.sh --only one        the one-thread part on one core
#   taskset -c 4-7 bash bench/batch.sh --only threads  the threads part on four
#   bash bench/batch.sh --quick              smoke run on a hundredth of the data (CI), targets
#                                            not judged, into build/bench-quick/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv-bench ".[arrow,examples]" -C build-dir=build/bench
exec .venv-bench/bin/python bench/batch.py "$@"
