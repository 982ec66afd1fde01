#!/usr/bin/env bash
# Fuzzes the ten functions against the model in tests/model/reference.py with atheris (libFuzzer) for a
# bounded time: scripts/fuzz.sh [SECONDS [libFuzzer options...]], 60 seconds by default; for
# example scripts/fuzz.sh 3600 -runs=10000000. Uses its own environment, .venv-fuzz. The corpus
# grows in build/fuzz-corpus across runs; a crashing or mismatching input is written to
# build/fuzz-artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
. scripts/venv.sh
make_venv .venv-fuzz . "atheris>=3" -C build-dir=build/fuzz
mkdir -p build/fuzz-corpus build/fuzz-artifacts
echo "== fuzzing for at most $seconds s"
exec nice -n 10 .venv-fuzz/bin/python fuzz/fuzz_codtok.py \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=build/fuzz-artifacts/ "$@" build/fuzz-corpus
