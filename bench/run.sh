#!/usr/bin/env bash
# The benchmark in one command: builds codtok from this checkout and the floors extension of
# bench/floors/ into their own environment (.venv-bench), times codtok against its peers and its
# floors, and writes bench/results.json, bench/results.md and bench/results.png (and the tables of
# README.md's Performance section and CONTRIBUTING.md's benchmark section).
#   bash bench/run.sh            full run: about 80 s of timing after the builds
#   bash bench/run.sh --quick    smoke run with few rounds, written to build/bench-quick/; fails
#                                when a long scan is not running its vector loop
#   bash bench/run.sh --compare dist/codtok-*.whl
#                                also times another build beside this one, written to
#                                build/bench-compare/ (compare.md: other / this per workload)
# Further arguments go to bench/bench.py (--out DIR, --raw FILE for a pyperf suite of every
# timing); paths in them are taken from the folder this is run from.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
. scripts/venv.sh
# codtok with the benchmark's tools (pandas for the pipeline through Series.map); scikit-build-core
# and pybind11 too, since the floors build against them here, without an isolated build environment.
pybind11=$(pyproject_value pin pybind11)
make_venv .venv-bench . pyperf biopython matplotlib pandas "scikit-build-core>=0.10" "$pybind11" \
    -C build-dir=build/bench
echo "== building the benchmark floors"
.venv-bench/bin/python -m pip install --quiet --no-build-isolation ./bench/floors -C build-dir="$PWD/build/bench-floors"
echo "== running the benchmark"
cd "$caller"
exec "$root/.venv-bench/bin/python" "$root/bench/bench.py" "$@"
