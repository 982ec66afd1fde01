#!/usr/bin/env bash
# Stands in for the compiler of the manylinux2014 images the release workflow builds its Linux
# wheels in (devtoolset-10, GCC 10.2), which this machine lacks: builds codtok, warnings as errors,
# with Debian 11 (bullseye)'s g++-10 (GCC 10.2.1, its C++ headers and its libstdc++) in a bullseye
# root made by debootstrap in build/bullseye, and runs the test suite but its slow tests on that
# build. Extra arguments go to pytest. Needs root (debootstrap, chroot, mount).
#
# Bullseye's Python is 3.9, and this machine's 3.13 needs a newer glibc than bullseye's, so the
# build runs here, through the usual pip build into .venv-rel-bullseye (build/rel-bullseye), with a
# compiler that is a wrapper running bullseye's g++-10 in the root; the checkout and the
# interpreter's headers are mounted there at their own paths, in a mount namespace of this
# script's own, so nothing outside it sees them and they end with it. The module, linked in the
# root against bullseye's glibc 2.31 and GCC 10's libstdc++, loads into this machine's Python.
# How it differs from the images: Debian's build of GCC 10.2.1, not Red Hat's devtoolset (whose
# libstdc++ is split into the old system library and a static remainder), and glibc 2.31, not 2.17
# (scripts/wheel.sh checks the glibc versions the wheel takes). The root is kept and reused once
# complete; remove build/bullseye to make it afresh. Ninja finds none of the root's headers here,
# so every run compiles all of codtok's files again.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Every mount below in a namespace of this script's own.
if [ -z "${CODTOK_BULLSEYE_NAMESPACE:-}" ]; then
    CODTOK_BULLSEYE_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi
. scripts/lib.sh
chroot_dir=$root/build/bullseye
packages=(g++-10)

trap chroot_unmount_all EXIT
trap 'exit 130' INT TERM HUP
chroot_clear "$chroot_dir"
chroot_make "$chroot_dir" bullseye "${packages[@]}"

python=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; exit 1; }
prefix=$("$python" -c 'import sys; print(sys.base_prefix)')
chroot_mount "$chroot_dir" /proc -t proc proc
chroot_mount "$chroot_dir" "$root" --bind "$root"
chroot_mount "$chroot_dir" "$prefix" --bind -o ro "$prefix"

# The compiler CMake is given: g++-10 in the root, in the folder it was called from (the same
# path there).
compiler=$root/build/rel-bullseye-g++-10
mkdir -p "$(dirname "$compiler")"
cat >"$compiler" <<EOF
#!/usr/bin/env bash
. "$root/scripts/lib.sh"
chroot_run "$chroot_dir" bash -c 'cd "\$1" && shift && exec g++-10 "\$@"' bash "\$PWD" "\$@"
EOF
chmod +x "$compiler"
echo "== compiler: $("$compiler" --version | head -n 1), in $chroot_dir"

make_venv .venv-rel-bullseye ".[test]" -C build-dir=build/rel-bullseye \
    -C cmake.define.CMAKE_CXX_COMPILER="$compiler" -C cmake.define.CODTOK_WERROR=ON

# Every object of the module, the static libstdc++'s included, names the GCC that made it.
shopt -s nullglob
modules=(build/rel-bullseye/codtok.cpython-*.so)
shopt -u nullglob
[ ${#modules[@]} -eq 1 ] || { echo "error: expected one module in build/rel-bullseye, got ${#modules[@]}" >&2; exit 1; }
compilers=$(readelf -p .comment "${modules[0]}" | grep -oE 'GCC: \([^)]*\) [0-9.]+' | sort -u || true)
if [ -z "$compilers" ] || grep -qv ' 10\.' <<<"$compilers"; then
    echo "error: ${modules[0]} was not made by GCC 10 alone:" ${compilers:-no GCC named in .comment} >&2
    exit 1
fi
echo "== ${modules[0]} made by $compilers"

exec .venv-rel-bullseye/bin/python -m pytest -p no:cacheprovider -m "not slow" "$@"
