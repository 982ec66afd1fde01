#!/usr/bin/env bash
# Stands in for a CPython 3.13 debug interpreter (Py_DEBUG), which neither this machine nor the
# release workflow's runners have: builds codtok for Debian 13 (trixie)'s python3.13-dbg and runs
# the whole test suite under it, in a trixie root made by debootstrap in build/trixie. The debug
# interpreter adds the C API's assertions, a check that no function returns a result with an
# error set, and sys.gettotalrefcount(). How it differs from a debug build of one's own: it is
# Debian's 3.13 patch release with Debian's patches, built by trixie's GCC, in a root that shares
# this machine's kernel; and trixie has no older interpreters, so the two tests that load the
# module into one are left out here (the default build runs them). Extra arguments go to pytest.
# Needs root (debootstrap, chroot, mount).
#
# The root is kept and reused once complete; remove build/trixie to make it afresh. The
# checkout's files are copied into it at /src (a copy, not a mount, so that removing build/ never
# reaches the checkout through the root); the build folder there (/src/build/venv-debug-python)
# and the environment (/opt/venv-debug-python) are kept.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
chroot_dir=$root/build/trixie
packages=(python3.13-dbg python3.13-dev python3.13-venv g++ cmake ninja-build ca-certificates)
# The tests that need an interpreter trixie lacks; each must still exist (checked below), so a
# renamed test fails here instead of running unnoticed.
deselected=(
    tests/module/test_module.py::test_other_interpreters_get_the_version_mismatch_message
    tests/module/test_module.py::test_exactly_the_references_older_interpreters_lack_are_weak
)

trap chroot_unmount_all EXIT
trap 'exit 130' INT TERM HUP
chroot_clear "$chroot_dir"
chroot_make "$chroot_dir" trixie "${packages[@]}"
chroot_pip_env "$chroot_dir"

# The checkout as it is; mtimes are kept, so the build compiles only what changed since the last run.
mkdir -p "$chroot_dir/src"
find "$chroot_dir/src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
copy_checkout "$chroot_dir/src"

# debootstrap made the root's own /dev nodes; it needs /proc, and /dev/shm for multiprocessing.
chroot_mount "$chroot_dir" /proc -t proc proc
chroot_mount "$chroot_dir" /dev/shm -t tmpfs shm

start=$SECONDS
chroot_run "$chroot_dir" "${pip_env[@]}" CI="${CI:-}" bash -c '
    set -euo pipefail
    cd /src
    . scripts/venv.sh
    find_python() { command -v python3.13d; }
    make_venv /opt/venv-debug-python ".[test]"
    python=/opt/venv-debug-python/bin/python
    "$python" -c "import sys, codtok; assert hasattr(sys, \"gettotalrefcount\"); print(\"==\", codtok.__file__)"
    # pytest --collect-only fails on a node id it does not find.
    "$python" -m pytest -p no:cacheprovider --collect-only -q "${@:2:$1}" >/tmp/deselected.log 2>&1 || {
        cat /tmp/deselected.log >&2
        echo "error: a test left out here is no test of the suite (renamed?):" "${@:2:$1}" >&2
        exit 1
    }
    deselect=()
    for id in "${@:2:$1}"; do deselect+=(--deselect "$id"); done
    exec "$python" -m pytest -p no:cacheprovider "${deselect[@]}" "${@:$(($1 + 2))}"
' bash "${#deselected[@]}" "${deselected[@]}" "$@"
echo "== build and suite took $((SECONDS - start)) s"
