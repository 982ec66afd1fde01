#!/usr/bin/env bash
# The one door to the stand-ins: everything that stands in for a platform this machine is not
# (scripts/standins/README.md lists each, and what the real platform does instead). The product's
# own scripts and CI's stages reach them only through here.
#
#   platform.sh aarch64|win_amd64 wheel DIR
#       that platform's wheel, built by the project's CMake and pyproject.toml with the stand-in's
#       toolchain, checked (symbols or exports, DLLs, tag, contents) and put into DIR
#   platform.sh aarch64|win_amd64 python DIR
#       an interpreter of that platform in DIR, with nothing installed: an emulated venv (qemu-user)
#       or a copy of the official Windows interpreter (wine); prints the command that runs it
#   platform.sh aarch64|win_amd64 run WHEEL
#       WHEEL with its test extra in a fresh interpreter of that platform, the loop report, the
#       whole suite (on Windows then the release's check of the skips and the long-scan benchmark)
#   platform.sh manylinux2014 settings ARCH
#       pip's -C settings, one a line, that link every module of a build against glibc 2.17's stub
#       libraries for ARCH (the container's glibc); scripts/wheel.sh builds the x86-64 wheel so
#   platform.sh macos check [aarch64|x86_64]...  |  platform.sh macos check --module FILE ARCH
#       the module compiled and linked for macOS and its file checked (macos-check.sh)
#   platform.sh gcc10 run [PYTEST ARGS...]
#       a build by GCC 10 in a Debian 11 root and its suite (bullseye-gcc10.sh)
#   platform.sh debug-python run [PYTEST ARGS...]
#       a build for CPython's debug interpreter in a Debian 13 root and its suite (debug-python.sh)
#   platform.sh cpu-without-avx2 run [PYTHON]
#       the long scans of PYTHON's codtok under qemu's Westmere CPU (cpu-without-avx2.sh)
#   platform.sh github check
#       the workflows, as far as a run of them can be checked here (lint-release.sh)
set -euo pipefail
shopt -s inherit_errexit
standins=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: scripts/standins/platform.sh TARGET ACTION [ARGS...] (see its header)"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
target=$1 action=$2
shift 2

# wheel_platform: the checks and tools every wheel shares, and the platform's own file.
wheel_platform() {
    . "$standins/../lib.sh"
    . "$root/scripts/wheel-checks.sh"
    . "$standins/glibc-2.17/stubs.sh"
    . "$standins/$1"
    cd "$root"
    wheel_tools
}

case $target/$action in
aarch64/wheel)
    wheel_platform aarch64.sh
    aarch64_wheel "$(mkdir -p "${1:?$usage}" && cd "$1" && pwd)"
    ;;
aarch64/python)
    wheel_platform aarch64.sh
    dir=$(mkdir -p "${1:?$usage}" && cd "$1" && pwd)
    aarch64_sysroot "$root/build/aarch64-sysroot" >&2
    aarch64_venv "$root/build/aarch64-sysroot" "$dir"
    echo "$dir/bin/python"
    ;;
aarch64/run)
    wheel=$(realpath "${1:?$usage}")
    wheel_platform aarch64.sh
    aarch64_run "$wheel"
    ;;
win_amd64/wheel)
    wheel_platform windows.sh
    windows_wheel "$(mkdir -p "${1:?$usage}" && cd "$1" && pwd)"
    ;;
win_amd64/python)
    wheel_platform windows.sh
    dir=${1:?$usage}
    windows_setup >&2
    windows_test_copy "$root/build/win-python" "$dir"
    echo "wine $(cd "$dir" && pwd)/python.exe"
    ;;
win_amd64/run)
    wheel=$(realpath "${1:?$usage}")
    wheel_platform windows.sh
    windows_run_wheel "$wheel"
    ;;
manylinux2014/settings)
    arch=${1:?$usage}
    . "$standins/../lib.sh"
    . "$standins/glibc-2.17/stubs.sh"
    zig_venv >&2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    glibc_settings "$arch"
    ;;
macos/check) exec bash "$standins/macos-check.sh" "$@" ;;
gcc10/run) exec bash "$standins/bullseye-gcc10.sh" "$@" ;;
debug-python/run) exec bash "$standins/debug-python.sh" "$@" ;;
cpu-without-avx2/run) exec bash "$standins/cpu-without-avx2.sh" "$@" ;;
github/check) exec bash "$standins/lint-release.sh" "$@" ;;
*) echo "error: no action '$action' for the target '$target'; $usage" >&2; exit 2 ;;
esac
