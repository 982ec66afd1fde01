#!/usr/bin/env bash
# Builds codtok in another configuration into its own environment (.venv-NAME, build/NAME) and
# runs the test suite against it, warnings as errors. Extra arguments go to pytest.
#   clang   built with clang++ (the compiler family of macOS), all instruction-set levels
#   sse2    CODTOK_SIMD=SSE2: the loops a CPU without AVX2 runs
#   plain   CODTOK_SIMD=NONE: no vector code at all, the plain loops
# The default build (GCC, AVX-512 and AVX2 chosen at run time) is the one `make test` tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
variant=${1:?usage: scripts/test-variant.sh clang|sse2|plain [pytest args...]}
shift
defines=(-C cmake.define.CODTOK_WERROR=ON)
case $variant in
clang)
    need clang++ clang
    defines+=(-C cmake.define.CMAKE_CXX_COMPILER=clang++)
    ;;
sse2) defines+=(-C cmake.define.CODTOK_SIMD=SSE2) ;;
plain) defines+=(-C cmake.define.CODTOK_SIMD=NONE) ;;
*) echo "error: unknown variant '$variant' (clang, sse2 or plain)" >&2; exit 2 ;;
esac
make_venv ".venv-$variant" ".[test]" -C build-dir="build/$variant" "${defines[@]}"
# The loops this build compiled, which the loop report's test (tests/batch/test_loops.py) expects.
export CODTOK_LOOPS_RECORD=$PWD/build/$variant/compiled-loops.txt
exec ".venv-$variant/bin/python" -m pytest "$@"
