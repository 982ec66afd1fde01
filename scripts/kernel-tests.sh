#!/usr/bin/env bash
# Builds and runs the C++ kernel tests (tests/kernels/kernel_tests.cpp, no Python) wherever they
# can run here, each build through scripts/kernel_tests.py, the recipe the release runners use too.
# A run tests every loop of every family that its CPU runs; each build also checks the loop each
# family chooses (--expect, the whole expectation). First the harness itself:
#   - self-test: builds with faults planted (a dead vector kernel, a byte read past the input, one
#     written past or before the output) and a wrong expectation, each of which must fail the
#     run in the way that names it (scripts/kernel_tests_self_test.py, natively with g++); the
#     faults planted in every loop of every family, the AVX-512 loops included: natively where
#     the CPU runs them, else once more in the SIMDe build;
#   - natively with g++ and clang++: every loop the target has, run; the AVX2-only, SSE2-only and
#     plain builds only compile and show their choice. clang++ also checks that no constant
#     evaluation needs more than 100,000 steps (MSVC's default limit); g++ once more under
#     AddressSanitizer and UBSan, its vector loops alone (the run before it tests the plain ones);
#   - the AVX-512 loops compiled against SIMDe's portable AVX-512 (Debian's libsimde-dev) in a
#     program built for AVX2, with g++ and clang++, every run: so their logic is tested on a CPU
#     without them too (where the CPU has them, the builds above run them natively). Where the
#     CPU lacks them, the SIMDe build is also the one run under ASan and UBSan;
#   - for aarch64 Linux with g++-aarch64-linux-gnu, under qemu-aarch64 (char is unsigned there):
#     the NEON build run, its NEON loops once more under ASan and UBSan, and the plain build's
#     choice; clang++ --target=aarch64-linux-gnu compiles the NEON loops too;
#   - with the Zig toolchain: for x86-64 Linux with glibc 2.17, the way the release wheel is built,
#     run natively (so a CPU check that a toolchain's runtime answers wrongly is caught), and for
#     aarch64 macOS, compiled only, since nothing here runs a macOS binary;
#   - with the Zig toolchain for Windows (x86_64-windows-gnu: MinGW-w64, the UCRT), the way the
#     win_amd64 wheel is built, run under wine in a prefix of its own (build/wine-prefix-kernels).
# The first Zig build of a target compiles its C++ runtime into Zig's cache (minutes, once).
# Installs what is missing (Debian packages with apt, ziglang from PyPI into .venv-zig).
# Usage: scripts/kernel-tests.sh [self-test|native|simde|aarch64|zig|windows]... (all six by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh  # venv.sh, and the wine prefix of the windows step

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(self-test native simde aarch64 zig windows)
out=build/kernel-tests
python=$(find_python 3.13)

# kernel_tests NAME ARGS...: one build of the kernel tests, into build/kernel-tests/NAME.
kernel_tests() {
    local name=$1
    shift
    "$python" scripts/kernel_tests.py --out "$out/$name" "$@"
}

# What each build must choose, family by family, so a dead or wrongly chosen vector path fails
# instead of passing slowly. On x86-64 "cpu": scripts/expected_loops.py's answer from this CPU's
# own report (its /proc/cpuinfo flags) and the build's loops, so a runner with AVX-512 VBMI
# expects those loops and one without AVX2 SSE2's standard scan.
plain=codon=plain,reduce=plain,standard=plain,kmer=plain
sse2=codon=plain,reduce=plain,standard=sse2,kmer=plain
neon=codon=neon,reduce=neon,standard=neon,kmer=neon
x86=cpu
native_vbmi=
case $("$python" scripts/expected_loops.py --arch x86_64) in *avx512vbmi*) native_vbmi=1 ;; esac
cpu_avx2=
case $("$python" scripts/expected_loops.py --arch x86_64 --loops avx2) in *avx2*) cpu_avx2=1 ;; esac

need_simde() {  # SIMDe's portable AVX-512, for the builds of a program for AVX2
    # The header, not a command, says whether SIMDe is installed.
    if [ ! -f /usr/include/simde/x86/avx512.h ]; then
        echo "== installing libsimde-dev" >&2
        apt_get install -y -qq libsimde-dev >/dev/null || { apt_get update -qq && apt_get install -y -qq libsimde-dev >/dev/null; }
    fi
    if [ -z "$cpu_avx2" ]; then
        echo "error: the SIMDe build is a program for AVX2, which this CPU does not report" >&2
        exit 1
    fi
}

use_zig() {  # zig=(...): Zig's C++ compiler, from PyPI
    zig_venv
    zig=("$zig_python" -m ziglang c++)
}

for step in "${steps[@]}"; do
    case $step in
    self-test)
        # Where the CPU runs the AVX-512 loops, the native builds plant the faults in them; else
        # the SIMDe build does, once more for each fault.
        self_test=()
        [ -z "$native_vbmi" ] && { need_simde; self_test=(--simde); }
        echo "== the harness's self-test: each planted fault must fail the kernel tests${self_test:+ (and in the SIMDe build)}"
        "$python" scripts/kernel_tests_self_test.py --cxx g++ --out "$out/self-test" "${self_test[@]}"
        ;;
    native)
        need clang++ clang
        for cxx in g++ clang++; do
            extra=()
            [ "$cxx" = clang++ ] && extra=(-fconstexpr-steps=100000)
            echo "== $cxx, loops: auto"
            kernel_tests "native-$cxx-auto" --cxx "$cxx" --expect "$x86" -- "${extra[@]}"
            echo "== $cxx, loops: avx2, sse2 and none, their choice"
            kernel_tests "native-$cxx-avx2" --cxx "$cxx" --loops avx2 --expect cpu --choice-only -- "${extra[@]}"
            kernel_tests "native-$cxx-sse2" --cxx "$cxx" --loops sse2 --expect "$sse2" --choice-only -- "${extra[@]}"
            kernel_tests "native-$cxx-none" --cxx "$cxx" --loops none --expect "$plain" --choice-only -- "${extra[@]}"
        done
        echo "== g++, loops: auto, with AddressSanitizer and UBSan"
        kernel_tests native-asan --cxx g++ --expect "$x86" --skip-plain -- \
            -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
        ;;
    simde)
        need_simde
        need clang++ clang
        for cxx in g++ clang++; do
            extra=()
            [ "$cxx" = clang++ ] && extra=(-fconstexpr-steps=100000)
            echo "== $cxx, the AVX-512 loops through SIMDe (-mavx2)"
            kernel_tests "simde-$cxx" --cxx "$cxx" --simde --expect cpu -- "${extra[@]}"
        done
        if [ -z "$native_vbmi" ]; then
            echo "== g++, the AVX-512 loops through SIMDe, with AddressSanitizer and UBSan (no native AVX-512 VBMI here)"
            kernel_tests simde-asan --cxx g++ --simde --expect cpu --skip-plain -- \
                -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
        else
            echo "== the ASan build above ran the AVX-512 loops natively: no SIMDe build under ASan"
        fi
        ;;
    aarch64)
        need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
        need qemu-aarch64 qemu-user
        need clang++ clang
        echo "== aarch64-linux-gnu-g++, loops: auto, under qemu-aarch64"
        kernel_tests aarch64-linux-auto --cxx aarch64-linux-gnu-g++ --runner qemu-aarch64 --expect "$neon" -- -static
        echo "== aarch64-linux-gnu-g++, loops: none, its choice, under qemu-aarch64"
        kernel_tests aarch64-linux-none --cxx aarch64-linux-gnu-g++ --loops none --runner qemu-aarch64 \
            --expect "$plain" --choice-only -- -static
        # The sanitizers' runtimes are shared libraries of the cross toolchain's sysroot, which
        # qemu's -L supplies. LeakSanitizer cannot stop the threads of a process under qemu-user,
        # so leaks are not looked for there (the native build looks).
        echo "== aarch64-linux-gnu-g++, loops: auto, with AddressSanitizer and UBSan, under qemu-aarch64"
        ASAN_OPTIONS=detect_leaks=0 kernel_tests aarch64-linux-asan --cxx aarch64-linux-gnu-g++ \
            --runner "qemu-aarch64 -L /usr/aarch64-linux-gnu" --expect "$neon" --skip-plain -- \
            -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
        echo "== clang++ --target=aarch64-linux-gnu (compiled, not linked)"
        kernel_tests clang-aarch64-linux.o --cxx clang++ --compile-only -- --target=aarch64-linux-gnu \
            -fconstexpr-steps=100000
        ;;
    zig)
        use_zig
        echo "== zig c++ -target x86_64-linux-gnu.2.17"
        kernel_tests zig-x86_64-linux --cxx "$(printf "%q " "${zig[@]}")" --expect "$x86" -- -target x86_64-linux-gnu.2.17
        # Compiled only: linking would first build the C++ runtime for macOS, and nothing here
        # could run the result anyway.
        echo "== zig c++ -target aarch64-macos (compiled, not linked or run)"
        kernel_tests zig-aarch64-macos.o --cxx "$(printf "%q " "${zig[@]}")" --compile-only -- -target aarch64-macos
        ;;
    windows)
        wine_prefix build/wine-prefix-kernels
        trap wine_stop EXIT
        use_zig
        echo "== zig c++ -target x86_64-windows-gnu, under $(wine --version)"
        kernel_tests zig-x86_64-windows.exe --cxx "$(printf "%q " "${zig[@]}")" --runner wine --expect "$x86" -- \
            -target x86_64-windows-gnu
        ;;
    *)
        echo "error: unknown step '$step' (self-test, native, simde, aarch64, zig or windows)" >&2
        exit 2
        ;;
    esac
done
echo "== kernel tests passed"
