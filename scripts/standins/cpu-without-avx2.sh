#!/usr/bin/env bash
# Stands in for an x86-64 CPU without AVX2, which this machine is not: qemu-user's Westmere model
# (SSE4.2, no AVX) runs the default build's long scans, which must take their SSE2 and plain loops
# there and give the plain results, not die of SIGILL in an AVX2 loop. Then qemu's Haswell (AVX2,
# no AVX-512) runs the long inputs' tests: the AVX2 loops, not AVX-512's; then its SandyBridge
# model (AVX without AVX2), where the SSE2 and plain loops must be taken as on Westmere. How it
# differs: qemu's translation of the instructions, not a real core; only the user-mode program is
# emulated.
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
# A CPU with AVX2 and without AVX-512, qemu's Haswell (no qemu model has AVX-512): the selector's
# "no" for the AVX-512 VBMI loops, asked for real. The module must take its AVX2 loops there; one
# that took an AVX-512 loop would die of SIGILL, which the probe shows this model raises.
avx512_cpu=Haswell
cc -O1 -o "$work/avx512-probe" -x c - <<'EOF'
#include <cpuid.h>
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "run") == 0) {
        __asm__ volatile("vpermb %%zmm0, %%zmm0, %%zmm0" ::: "xmm0");
        puts("ran an AVX-512 VBMI instruction");
        return 0;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    printf("%s, %s\n", b & (1u << 5) ? "avx2" : "no avx2", (b & (1u << 16)) || (c & (1u << 1)) ? "avx512" : "no avx512");
    return 0;
}
EOF
got=$(qemu-x86_64 -cpu "$avx512_cpu" "$work/avx512-probe" 2>/dev/null)
if [ "$got" != "avx2, no avx512" ]; then
    echo "error: under qemu-x86_64 -cpu $avx512_cpu cpuid says '$got', expected 'avx2, no avx512'" >&2
    exit 1
fi
status=0
{ qemu-x86_64 -cpu "$avx512_cpu" "$work/avx512-probe" run; } >/dev/null 2>&1 || status=$?
if [ "$status" != 132 ]; then
    echo "error: an AVX-512 instruction under -cpu $avx512_cpu ended with status $status, not SIGILL (132)" >&2
    exit 1
fi
echo "== qemu-x86_64 -cpu $avx512_cpu: cpuid reports AVX2 and no AVX-512, and an AVX-512 instruction raises SIGILL"
echo "== under -cpu $avx512_cpu: tests/module/test_long_inputs.py"
# qemu warns on stderr of each feature of the model it cannot emulate (TSX and the like).
cpu=$avx512_cpu run_emulated -m pytest -q -p no:cacheprovider tests/module/test_long_inputs.py \
    2> >(grep -v "TCG doesn't support requested feature" >&2)

# ---- AVX without AVX2: qemu's SandyBridge model (Sandy Bridge and Ivy Bridge CPUs). Westmere has
# neither, so a CPU check that took AVX (leaf 1) for AVX2 would pass there; here the AVX2 loops it
# let run die of SIGILL. First the model (cpuid and XCR0 report AVX, cpuid denies AVX2, an AVX2
# instruction raises SIGILL), then the loop each kernel family chooses under it (the kernel tests'
# report: SSE2's standard scan, the plain codon scan and reduce), then the module's long scans
# against the model.
avx_cpu=SandyBridge
# qemu warns of each feature of the model that its translator lacks (x2apic, ...), none used here.
quiet_qemu() { qemu-x86_64 "$@" 2> >(grep -v "TCG doesn't support requested feature" >&2); }
cc -O1 -o "$work/avx-probe" -x c - <<'C'
#include <cpuid.h>
#include <stdio.h>
int main(void) {
    unsigned a = 0, b = 0, c = 0, d = 0, low = 0, high = 0;
    __cpuid(1, a, b, c, d);
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & (osxsave | avx)) == (osxsave | avx)) {
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    }
    puts((low & 6) == 6 ? "avx" : "no avx");
    return 0;
}
C
got=$(quiet_qemu -cpu "$avx_cpu" "$work/avx-probe")
[ "$got" = avx ] || { echo "error: under -cpu $avx_cpu cpuid and XCR0 say '$got', expected 'avx'" >&2; exit 1; }
got=$(quiet_qemu -cpu "$avx_cpu" "$work/avx2-probe")
[ "$got" = "no avx2" ] || { echo "error: under -cpu $avx_cpu cpuid says '$got', expected 'no avx2'" >&2; exit 1; }
status=0
{ quiet_qemu -cpu "$avx_cpu" "$work/avx2-probe" run; } >/dev/null 2>&1 || status=$?
if [ "$status" != 132 ]; then
    echo "error: an AVX2 instruction under -cpu $avx_cpu ended with status $status, not SIGILL (132)" >&2
    exit 1
fi
echo "== qemu-x86_64 -cpu $avx_cpu: cpuid and XCR0 report AVX, not AVX2, and an AVX2 instruction raises SIGILL"

echo "== under -cpu $avx_cpu: the loop each kernel family chooses (the kernel tests' report)"
"$(find_python 3.13)" scripts/kernel_tests.py --cxx g++ --out "$work/kernel-tests" \
    --runner "qemu-x86_64 -cpu $avx_cpu" --expect codon=plain,reduce=plain,standard=sse2,kmer=plain --choice-only \
    | grep -v "TCG doesn't support requested feature"

echo "== under -cpu $avx_cpu: each long scan on 100,000 bytes, against the model"
status=0
(ulimit -c 0; exec qemu-x86_64 -cpu "$avx_cpu" "$python" - 2> >(grep -v "TCG doesn't support requested feature" >&2)) \
    <<'PY' || status=$?
import random, sys
sys.path.insert(0, "tests/model")
import codtok, reference
rng = random.Random(2025)
residues = b"ACDEFGHIKLMNPQRSTVWY"
for name, alphabet in {"translate_linear": b"ACGT", "translate_bidi": b"ACGT", "aa_to_reduced": residues,
                       "is_coding": residues, "is_canonical": residues}.items():
    data = bytearray(rng.choice(alphabet) for _ in range(100_000))
    data[0], data[-1] = ord("C"), ord("W")
    for seq in (bytes(data), bytes(data[:-1]) + b"\x80"):
        problem = reference.mismatch(name, getattr(codtok, name), seq)
        assert problem is None, problem[:500]
    print(f"{name}: as the model")
PY
if [ "$status" -gt 128 ]; then
    echo "error: the interpreter died of signal $((status - 128)) ($(kill -l "$status")) under -cpu $avx_cpu" >&2
fi
[ "$status" = 0 ] || exit "$status"

# The same kernel-test program under Haswell: the AVX-512 loops' "no", in the kernels' own choice.
echo "== under -cpu $avx512_cpu: the loop each kernel family chooses (the kernel tests' report)"
quiet_qemu -cpu "$avx512_cpu" "$work/kernel-tests" --expect codon=avx2,reduce=avx2,standard=avx2,kmer=avx2 --choice-only
echo "== cpu-without-avx2: passed in $((SECONDS - started)) s"
