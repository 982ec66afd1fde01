#!/usr/bin/env bash
# Builds codtok with AddressSanitizer and UndefinedBehaviorSanitizer into .venv-asan and runs the
# whole test suite against it. Extra arguments go to pytest.
#
# It is also the Debug build: no NDEBUG, so the assertions of pybind11 and of the module are on,
# and those of the C++ standard library (_GLIBCXX_ASSERTIONS: bounds of spans and containers).
# -O1, as the sanitizers advise: unoptimized, the leak tests' millions of calls take too long.
#
# The interpreter itself is not instrumented, so the sanitizer runtime is preloaded into it.
# PYTHONMALLOC=malloc sends every object allocation through the sanitizer's allocator, so an
# overrun of a str or bytes buffer that the module fills is caught even for small objects; both
# modules, codtok and codtok_batch, are built this way.
# Leak detection is off: the interpreter keeps memory until exit on purpose; the module's own
# leaks are tested by tests/module/test_leaks.py. CODTOK_SANITIZED=1 lets the tests that cannot run
# under the sanitizer (address space limits) skip themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/venv.sh
make_venv .venv-asan ".[test]" -C cmake.define.CODTOK_SANITIZE=ON -C cmake.build-type=Debug \
    -C "cmake.define.CMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS -O1" -C build-dir=build/asan

runtime() {
    local path
    path=$(${CXX:-g++} -print-file-name="$1")
    [ -e "$path" ] || { echo "error: $1 not found by ${CXX:-g++}" >&2; exit 1; }
    printf '%s' "$path"
}
# libasan must come first; libstdc++ is preloaded too, so the runtime finds the C++ exception
# functions it intercepts when the module throws.
preload="$(runtime libasan.so):$(runtime libubsan.so):$(runtime libstdc++.so)"

export CODTOK_SANITIZED=1
export PYTHONMALLOC=malloc
# pyarrow's buffers through malloc too (not its own jemalloc or mimalloc pool), so the sanitizer
# watches codtok_batch's reads of the Arrow arrays it is given.
export ARROW_DEFAULT_MEMORY_POOL=system
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
LD_PRELOAD=$preload exec .venv-asan/bin/python -m pytest "$@"
