#!/usr/bin/env bash
# Builds and runs the C++ kernel tests (tests/kernels/kernel_tests.cpp, no Python) wherever they
# can run here:
#   - natively with g++ and clang++, once per set of loops (auto: AVX2 over SSE2; SSE2 only;
#     none), clang++ also checking that no constant evaluation needs more than 100,000 steps
#     (MSVC's default limit), and once with g++ under AddressSanitizer and UBSan;
#   - for aarch64 Linux with g++-aarch64-linux-gnu, run under qemu-aarch64 (char is unsigned
#     there): the NEON loops, the plain loops, and the NEON loops under ASan and UBSan; clang++
#     --target=aarch64-linux-gnu compiles the NEON loops too;
#   - with the Zig toolchain: for x86-64 Linux with glibc 2.17, the way the release wheel is built,
#     run natively (so a CPU check that a toolchain's runtime answers wrongly is caught), and for
#     aarch64 macOS, compiled only, since nothing here runs a macOS binary;
#   - with the Zig toolchain for Windows (x86_64-windows-gnu: MinGW-w64, the UCRT), the way the
#     win_amd64 wheel is built, run under wine in a prefix of its own (build/wine-prefix-kernels).
# The first Zig build of a target compiles its C++ runtime into Zig's cache (minutes, once).
# Installs what is missing (Debian packages with apt, ziglang from PyPI into .venv-zig).
# Usage: scripts/kernel-tests.sh [native|aarch64|zig|windows]... (all four by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh  # venv.sh, and the wine prefix of the windows step

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(native aarch64 zig windows)
out=build/kernel-tests
mkdir -p "$out"
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -Isrc)
source=tests/kernels/kernel_tests.cpp

# The loops each build must run, so a dead vector path fails instead of passing slowly: AVX2
# where the CPU reports it, NEON on aarch64, and the plain loops in a build without vectors.
expect=()
if grep -qw avx2 /proc/cpuinfo 2>/dev/null; then expect=(--expect avx2); fi
# The -D option of each set of loops a build may have.
declare -A simd_define=([auto]="" [sse2]=-DCODTOK_NO_AVX2 [none]=-DCODTOK_NO_SIMD)

use_zig() {  # zig=(...): Zig's C++ compiler, from PyPI
    zig_venv
    zig=("$zig_python" -m ziglang c++)
}

for step in "${steps[@]}"; do
    case $step in
    native)
        need clang++ clang
        for cxx in g++ clang++; do
            extra=()
            [ "$cxx" = clang++ ] && extra=(-fconstexpr-steps=100000)
            for loops in auto sse2 none; do
                echo "== $cxx, loops: $loops"
                "$cxx" "${flags[@]}" "${extra[@]}" ${simd_define[$loops]} "$source" -o "$out/native-$cxx-$loops"
                args=()
                case $loops in auto) args=("${expect[@]}") ;; none) args=(--expect plain) ;; esac
                "$out/native-$cxx-$loops" "${args[@]}"
            done
        done
        echo "== g++, loops: auto, with AddressSanitizer and UBSan"
        g++ "${flags[@]}" -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
            "$source" -o "$out/native-asan"
        "$out/native-asan" "${expect[@]}"
        ;;
    aarch64)
        need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
        need qemu-aarch64 qemu-user
        need clang++ clang
        for loops in auto none; do
            echo "== aarch64-linux-gnu-g++, loops: $loops, under qemu-aarch64"
            aarch64-linux-gnu-g++ "${flags[@]}" -static ${simd_define[$loops]} "$source" -o "$out/aarch64-linux-$loops"
            want=neon
            [ "$loops" = none ] && want=plain
            qemu-aarch64 "$out/aarch64-linux-$loops" --expect "$want"
        done
        # The sanitizers' runtimes are shared libraries of the cross toolchain's sysroot, which
        # qemu's -L supplies. LeakSanitizer cannot stop the threads of a process under qemu-user,
        # so leaks are not looked for there (the native build looks).
        echo "== aarch64-linux-gnu-g++, loops: auto, with AddressSanitizer and UBSan, under qemu-aarch64"
        aarch64-linux-gnu-g++ "${flags[@]}" -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all \
            -fno-omit-frame-pointer "$source" -o "$out/aarch64-linux-asan"
        ASAN_OPTIONS=detect_leaks=0 qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/aarch64-linux-asan" --expect neon
        echo "== clang++ --target=aarch64-linux-gnu (compiled, not linked)"
        clang++ --target=aarch64-linux-gnu "${flags[@]}" -fconstexpr-steps=100000 -c "$source" \
            -o "$out/clang-aarch64-linux.o"
        ;;
    zig)
        use_zig
        echo "== zig c++ -target x86_64-linux-gnu.2.17"
        "${zig[@]}" -target x86_64-linux-gnu.2.17 "${flags[@]}" "$source" -o "$out/zig-x86_64-linux"
        "$out/zig-x86_64-linux" "${expect[@]}"
        # Compiled only: linking would first build the C++ runtime for macOS, and nothing here
        # could run the result anyway.
        echo "== zig c++ -target aarch64-macos (compiled, not linked or run)"
        "${zig[@]}" -target aarch64-macos "${flags[@]}" -c "$source" -o "$out/zig-aarch64-macos.o"
        ;;
    windows)
        wine_prefix build/wine-prefix-kernels
        trap wine_stop EXIT
        use_zig
        echo "== zig c++ -target x86_64-windows-gnu, under $(wine --version)"
        "${zig[@]}" -target x86_64-windows-gnu "${flags[@]}" "$source" -o "$out/zig-x86_64-windows.exe"
        wine_run "$out/zig-x86_64-windows.exe" "${expect[@]}" </dev/null
        ;;
    *)
        echo "error: unknown step '$step' (native, aarch64, zig or windows)" >&2
        exit 2
        ;;
    esac
done
echo "== kernel tests passed"
