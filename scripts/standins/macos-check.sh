#!/usr/bin/env bash
# Stands in for the macOS runners of the release workflow (macos-15 and macos-15-intel, Apple
# Clang), which this Linux machine has no equivalent of. How it differs: the compiler is Zig's
# Clang with its own libc++ and macOS libc headers, not Apple's toolchain and SDK; the Python
# headers are the host's generic ones, not a macOS interpreter's; and nothing is loaded or run.
#
# Compiles and links codtok for macOS, arm64 and x86-64, with the project's CMake and the Zig
# toolchain from PyPI (toolchains/zig-macos.cmake), warnings as errors, against the host's generic
# Python 3.13 headers. Nothing here can run a Mach-O file, so each module is checked for what the
# file itself says:
#   - a 64-bit Mach-O dynamic library for its CPU;
#   - it exports PyInit_codtok (codtok_batch: PyInit_codtok_batch);
#   - it names no library but libSystem (and libc++, also the system's, in Apple Clang's build),
#     and every symbol it takes is bound to one of them or is the interpreter's, looked up when
#     Python loads it;
#   - the references that src/binding/python.hpp declares weak (functions new in 3.13) are weak;
#   - the x86-64 one carries the AVX2 loops (byte shuffles on ymm registers, which AVX2 added) and
#     the AVX-512 VBMI loops (two-register byte permutes on zmm registers), the arm64 one the NEON
#     loops (ld3, which splits 48 bytes into three vectors, and table lookups over four registers,
#     64 entries: what the codon scan, the reduce and the standard scan use).
# The headers: the host's pyconfig.h describes Linux. Python.h includes pymacconfig.h after it,
# which redefines under __APPLE__ the sizes and byte order that differ between macOS builds; a
# probe compiled for each target asserts that every size the headers read is then the target's,
# and fails when the headers start reading one it does not check.
#
# Tools: ziglang and the pinned pybind11 in .venv-zig (zig_venv, as scripts/kernel-tests.sh),
# Debian's llvm for llvm-objdump, llvm-nm and llvm-strip (which, unlike the host's strip, reads
# Mach-O). The first
# run of each target builds Zig's libc++ for it into Zig's cache (minutes, once); the builds stay
# in build/macos-ARCH.
# The deployment targets are the release's, read from pyproject.toml (pyproject_value macos).
#
# With --module, only the checks of the file, on a module built elsewhere: the macOS runners of
# the checks workflow (.github/workflows/checks.yml) run them on the module Apple Clang built,
# with the Xcode command-line tools' objdump and nm (LLVM's, as here).
# Usage: scripts/standins/macos-check.sh [aarch64|x86_64]... (both by default)
#        scripts/standins/macos-check.sh --module FILE arm64|aarch64|x86_64
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/../.."
. scripts/venv.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(uname -s)" = Darwin ]; then
    objdump=(xcrun objdump) nm=(xcrun nm)
else
    objdump=(llvm-objdump) nm=(llvm-nm)
fi

# Every SIZEOF_ and ALIGNOF_ macro the headers read (pyhash.h defines its own two), each asserted
# against the target's own type.
cat >"$work/abi.cpp" <<'CPP'
#include <Python.h>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>
static_assert(SIZEOF_VOID_P == sizeof(void *));
static_assert(SIZEOF_SIZE_T == sizeof(std::size_t));
static_assert(SIZEOF_UINTPTR_T == sizeof(std::uintptr_t));
static_assert(SIZEOF_INT == sizeof(int));
static_assert(SIZEOF_LONG == sizeof(long));
static_assert(SIZEOF_LONG_LONG == sizeof(long long));
static_assert(SIZEOF_LONG_DOUBLE == sizeof(long double));
static_assert(SIZEOF__BOOL == sizeof(bool));
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t));
static_assert(SIZEOF_TIME_T == sizeof(std::time_t));
static_assert(SIZEOF_PID_T == sizeof(pid_t));
static_assert(SIZEOF_PTHREAD_T == sizeof(pthread_t));
static_assert(ALIGNOF_MAX_ALIGN_T == alignof(std::max_align_t));
#if defined(WORDS_BIGENDIAN) || !defined(DOUBLE_IS_LITTLE_ENDIAN_IEEE754)
#error "the headers take macOS for big-endian"
#endif
CPP

# check_module FILE ARCH: the checks of the header, on the file as built.
check_module() {
    local module=$1 arch=$2 cpu header exports libraries unbound entry
    entry=$(basename "$module")
    entry=PyInit_${entry%%.*}
    case $arch in aarch64) cpu=ARM64 ;; x86_64) cpu=X86_64 ;; esac
    header=$("${objdump[@]}" --macho --private-header "$module" | awk '$1 == "MH_MAGIC_64" { print $2, $5 }')
    [ "$header" = "$cpu DYLIB" ] || { echo "error: not a 64-bit Mach-O library for $cpu: ${header:-no 64-bit header}" >&2; return 1; }
    echo "   64-bit Mach-O dynamic library for $cpu"

    exports=$("${nm[@]}" --extern-only --defined-only "$module" | awk '{ print $NF }')
    grep -qx "_$entry" <<<"$exports" || { echo "error: $entry is not exported" >&2; return 1; }
    echo "   exports $entry ($(wc -l <<<"$exports") external symbols, libc++'s operators new and delete among them)"

    libraries=$("${objdump[@]}" --macho --private-headers "$module" \
        | awk '$1 == "cmd" { load = $2 ~ /^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB$/ }
               load && $1 == "name" { print $2; load = 0 }')
    # Zig links its libc++ in; Apple Clang (the runners' --module check) takes the system's, which
    # every macOS has.
    grep -qx /usr/lib/libSystem.B.dylib <<<"$libraries" \
        && ! grep -vqxE '/usr/lib/(libSystem\.B|libc\+\+\.1)\.dylib' <<<"$libraries" \
        || { echo "error: the module needs more than libSystem and libc++:" $libraries >&2; return 1; }
    # llvm-nm -m names the library of each symbol bound to one; the rest are looked up at load.
    "${nm[@]}" -m --undefined-only "$module" >"$work/undefined"
    # The listing must show both kinds, or its format is not the one read here.
    grep -q '(from libSystem)$' "$work/undefined" && grep -qE ' __?Py' "$work/undefined" \
        || { echo "error: llvm-nm -m lists no symbol from libSystem or none of the interpreter's:" >&2; cat "$work/undefined" >&2; return 1; }
    unbound=$(grep -vE '\(from (libSystem|libc\+\+)\)$' "$work/undefined" | awk '{ print $NF }' | grep -vE '^__?Py' || true)
    [ -z "$unbound" ] || { echo "error: symbols neither the system's nor the interpreter's:" $unbound >&2; return 1; }
    echo "   needs only the system's" $libraries"; every other symbol it takes is the interpreter's"

    local name weak
    weak=$(sed -n 's/^#pragma weak //p' src/binding/python.hpp)
    [ -n "$weak" ] || { echo "error: src/binding/python.hpp declares no weak reference (#pragma weak NAME)" >&2; return 1; }
    for name in $weak; do
        grep -qE "weak external _$name\$" "$work/undefined" \
            || { echo "error: no weak reference to $name" >&2; return 1; }
    done
    echo "   the references that src/binding/python.hpp declares weak are weak"

    "${objdump[@]}" -d "$module" >"$work/code"
    if [ "$arch" = x86_64 ]; then
        grep -qE 'vpshufb.*%ymm' "$work/code" \
            || { echo "error: no byte shuffle on a ymm register (AVX2 alone has one): the AVX2 loops are missing" >&2; return 1; }
        echo "   carries the AVX2 loops"
        grep -qE 'vperm[it]2b.*%zmm' "$work/code" \
            || { echo "error: no two-register byte permute on zmm registers (AVX-512 VBMI): the AVX-512 loops are missing" >&2; return 1; }
        echo "   carries the AVX-512 VBMI loops"
    else
        grep -qE '[[:space:]]ld3\.16b[[:space:]]' "$work/code" \
            || { echo "error: no ld3 of sixteen bytes: the NEON codon scan is missing" >&2; return 1; }
        grep -qE '[[:space:]]tb[lx]\.16b[[:space:]]+v[0-9]+, \{ v[0-9]+, v[0-9]+, v[0-9]+, v[0-9]+ \}' "$work/code" \
            || { echo "error: no lookup in a four-register table: the NEON loops are missing" >&2; return 1; }
        echo "   carries the NEON loops"
    fi
}

if [ "${1:-}" = --module ]; then
    module=${2:?usage: scripts/standins/macos-check.sh --module FILE arm64|aarch64|x86_64}
    arch=${3:?usage: scripts/standins/macos-check.sh --module FILE arm64|aarch64|x86_64}
    [ "$arch" = arm64 ] && arch=aarch64
    echo "== checking $module ($arch)"
    check_module "$module" "$arch"
    echo "== macOS module checked"
    exit 0
fi

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(aarch64 x86_64)
for tool in llvm-objdump llvm-nm llvm-strip; do need "$tool" llvm; done
zig_venv
include=$("$zig_python" -c 'import sysconfig; print(sysconfig.get_path("include"))')
read_macros=$(grep -rhoE '\b(SIZEOF|ALIGNOF)_[A-Z0-9_]+' "$include" --include='*.h' --exclude=pyconfig.h \
    | grep -vxE 'SIZEOF_PY_U?HASH_T' | sort -u)
[ -n "$read_macros" ] || { echo "error: no SIZEOF_ or ALIGNOF_ macro found in the headers of $include" >&2; exit 1; }
for macro in $read_macros; do
    grep -q "static_assert($macro ==" "$work/abi.cpp" \
        || { echo "error: the Python headers read $macro, which the macOS size probe does not check" >&2; exit 1; }
done

for arch in "${arches[@]}"; do
    case $arch in aarch64|x86_64) ;; *) echo "error: unknown target '$arch' (aarch64 or x86_64)" >&2; exit 2 ;; esac
    # The release's deployment target: cibuildwheel's architecture names, arm64 for aarch64.
    macos_version=$(pyproject_value macos "${arch/aarch64/arm64}")
    echo "== the Python headers' sizes for $arch-macos.$macos_version"
    "$zig" c++ -target "$arch-macos.$macos_version" -std=c++20 -Wall -Wextra -Werror -I"$include" -c "$work/abi.cpp" -o "$work/abi.o"

    build=$root/build/macos-$arch
    mkdir -p "$root/build"
    echo "== configuring for $arch-macos in build/macos-$arch"
    cmake -S . -B "$build" -G Ninja --toolchain scripts/standins/toolchains/zig-macos.cmake \
        -DCMAKE_BUILD_TYPE=Release -DCODTOK_WERROR=ON -DCODTOK_SIMD=AUTO \
        -DCODTOK_ZIG="$zig" -DCODTOK_MACOS_ARCH="$arch" -DCODTOK_MACOS_VERSION="$macos_version" \
        -DPython_EXECUTABLE="$zig_python" -DPython_INCLUDE_DIR="$include" \
        -Dpybind11_DIR="$("$zig_python" -m pybind11 --cmakedir)" \
        -DCMAKE_STRIP="$(command -v llvm-strip)" >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
    echo "== building"
    cmake --build "$build"
    # Both modules of the wheel, codtok and codtok_batch.
    for module in "$build"/codtok.cpython-313-darwin.so "$build"/codtok_batch.cpython-313-darwin.so; do
        [ -f "$module" ] || { echo "error: no ${module##*/} built in $build" >&2; exit 1; }
        echo "== checking build/macos-$arch/${module##*/}"
        check_module "$module" "$arch"
    done
done
echo "== macOS modules compiled, linked and checked: ${arches[*]}"
