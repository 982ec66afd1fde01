#!/usr/bin/env bash
# Stands in for an x86-64 CPU without AVX2, which this machine is not: qemu-user's Westmere model
# (SSE4.2, no AVX) runs the default build's long scans, which must take their SSE2 and plain loops
# there and give the plain results, not die of SIGILL in an AVX2 loop. How it differs: qemu's
# translation of the instructions, not a real core; only the user-mode program is emulated.
#
#   bash scripts/standins/cpu-without-avx2.sh [PYTHON]
#
# PYTHON is the interpreter of an environment with codtok and its test extra installed; by default
# .venv-westmere, built from this checkout with the default options (AVX2 chosen at run time).
# First the CPU model itself is checked (cpuid denies AVX2, and an AVX2 instruction stops a program
# with SIGILL, so a module that took the AVX2 path would be seen to die), then under it the long
# inputs' tests and one call of each long-scan function on 100,000 bytes against the model.
# About two minutes, half of it the build (the emulated tests run about ten times slower).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
cd "$root"
need qemu-x86_64 qemu-user
need cc gcc

started=$SECONDS
if [ $# -gt 0 ]; then
    python=$1
else
    make_venv .venv-westmere ".[test]" -C build-dir=build/westmere
    python=.venv-westmere/bin/python
fi
cpu=Westmere
work=build/westmere-cpu
mkdir -p "$work"

# The probe: says whether cpuid reports AVX2 (leaf 7, EBX bit 5), or with "run" executes one.
cc -O1 -o "$work/avx2-probe" -x c - <<'EOF'
#include <cpuid.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "run") == 0) {
        __asm__ volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
        puts("ran an AVX2 instruction");
        return 0;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    puts(b & (1u << 5) ? "avx2" : "no avx2");
    return 0;
}
EOF
expect_probe() {
    local model=$1 want=$2 got
    got=$(qemu-x86_64 -cpu "$model" "$work/avx2-probe")
    if [ "$got" != "$want" ]; then
        echo "error: under qemu-x86_64 -cpu $model cpuid says '$got', expected '$want'" >&2
        exit 1
    fi
}
expect_probe max avx2
expect_probe "$cpu" "no avx2"
status=0
{ qemu-x86_64 -cpu "$cpu" "$work/avx2-probe" run; } >/dev/null 2>&1 || status=$?
if [ "$status" != 132 ]; then
    echo "error: an AVX2 instruction under -cpu $cpu ended with status $status, not SIGILL (132)" >&2
    exit 1
fi
echo "== qemu-x86_64 -cpu $cpu: cpuid reports no AVX2, and an AVX2 instruction raises SIGILL"

# run_emulated ARGS...: PYTHON ARGS under the CPU model; a signal is named, not just its number.
run_emulated() {
    local code=0
    # No core file of the emulated program when it dies, which qemu would write into the checkout.
    (ulimit -c 0; exec qemu-x86_64 -cpu "$cpu" "$python" "$@") || code=$?
    if [ "$code" -gt 128 ]; then
        echo "error: the interpreter died of signal $((code - 128)) ($(kill -l "$code")) under -cpu $cpu" >&2
    fi
    return "$code"
}

echo "== under -cpu $cpu: each long scan on 100,000 bytes, against the model"
run_emulated - <<'EOF'
import random, sys
sys.path.insert(0, "tests/model")
import codtok, reference
rng = random.Random(2024)
alphabets = {"translate_linear": b"ACGT", "translate_bidi": b"ACGT", "aa_to_reduced": b"ACDEFGHIKLMNPQRSTVWY",
             "is_coding": b"ACDEFGHIKLMNPQRSTVWY", "is_canonical": b"ACDEFGHIKLMNPQRSTVWY"}
for name, alphabet in alphabets.items():
    data = bytearray(rng.choice(alphabet) for _ in range(100_000))
    data[0], data[-1] = ord("C"), ord("W")
    for seq in (bytes(data), bytes(data[:-1]) + b"\x80", data.decode()):
        problem = reference.mismatch(name, getattr(codtok, name), seq)
        assert problem is None, problem[:500]
    print(f"{name}: as the model")
EOF
echo "== under -cpu $cpu: tests/module/test_long_inputs.py"
run_emulated -m pytest -q -p no:cacheprovider tests/module/test_long_inputs.py
echo "== cpu-without-avx2: passed in $((SECONDS - started)) s"
