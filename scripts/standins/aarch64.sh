# Stands in for an aarch64 Linux machine (the release workflow's ubuntu-24.04-arm runner and
# cibuildwheel's manylinux2014 container on it): Debian's CPython 3.13 for aarch64, run on this
# x86-64 machine under qemu-user, for building and testing the aarch64 wheel (sourced by
# scripts/standins/platform.sh). How it differs from the real platform: every instruction is emulated (about
# 10 to 30 times slower, so the suite's leak loops and thread rounds are shorter there, and
# nothing of its speed is measured); qemu-user ignores the address-space limit (RLIMIT_AS), so the
# tests that rely on it skip; the compiler is the host's cross g++, linking against glibc 2.17's
# stub libraries rather than a manylinux container's own glibc; the interpreter is Debian's
# 3.13 build, not the manylinux image's.
#
# aarch64_sysroot DIR: unpacks into DIR Debian 13 (trixie)'s arm64 python3.13, python3.13-venv,
# libpython3.13-dev and libstdc++6 (which the test extra's NumPy and pyarrow wheels take from the
# system, as manylinux allows) with everything they depend on, unless DIR is complete from an earlier
# run. apt fetches the packages with a private configuration (its own state, cache and sources
# list, the architecture arm64), from the Debian mirror this machine's apt already uses; nothing
# is installed on the host, and the private configuration, which names the mirror, is deleted.
#
# aarch64_venv SYSROOT DIR: a virtual environment in DIR whose bin/python3.13 is a host shell
# script starting the sysroot's interpreter under qemu-aarch64, so that sys.executable can be run
# (a child interpreter, pytest-xdist's workers) without binfmt_misc.
# Packages go into it with the host's pip (pip_for in scripts/wheel.sh): pip under emulation
# takes minutes to start.

aarch64_sysroot_packages=(python3.13 python3.13-venv libpython3.13-dev libstdc++6)

aarch64_sysroot() {
    local sysroot=$1 apt deb link start=$SECONDS
    need qemu-aarch64 qemu-user || return 1
    if [ "$(cat "$sysroot/.packages" 2>/dev/null)" = "${aarch64_sysroot_packages[*]}" ]; then
        return 0
    fi
    echo "== an aarch64 CPython 3.13 from Debian 13 (trixie) into $sysroot" >&2
    rm -rf "$sysroot" "$sysroot.apt"
    mkdir -p "$sysroot"
    sysroot=$(cd "$sysroot" && pwd)
    apt=$sysroot.apt
    private_apt "$apt" arm64 trixie >/dev/null || { rm -rf "$apt"; return 1; }
    if ! APT_CONFIG=$apt/apt.conf apt-get update -qq >&2 \
        || ! APT_CONFIG=$apt/apt.conf apt-get install -qq --download-only --no-install-recommends \
                -y "${aarch64_sysroot_packages[@]}" >&2; then
        rm -rf "$apt"
        return 1
    fi
    local debs=()
    for deb in "$apt"/cache/archives/*.deb; do [ -e "$deb" ] && debs+=("$deb"); done
    [ ${#debs[@]} -gt 0 ] || { echo "error: apt fetched no package into $apt/cache/archives" >&2; rm -rf "$apt"; return 1; }
    for deb in "${debs[@]}"; do
        dpkg -x "$deb" "$sysroot" || { rm -rf "$apt"; return 1; }
    done
    rm -rf "$apt"
    # Debian's merged /usr: the loader is /lib/ld-linux-aarch64.so.1, the interpreter's
    # /bin/python3.13 the same as /usr/bin's.
    for link in bin lib sbin; do
        [ -e "$sysroot/$link" ] || ln -s "usr/$link" "$sysroot/$link"
    done
    echo "${aarch64_sysroot_packages[*]}" >"$sysroot/.packages"
    echo "== unpacked in $((SECONDS - start)) s: $(aarch64_python "$sysroot" -c 'import sys; print(sys.version)')" >&2
}

# aarch64_python SYSROOT ARGS...: the sysroot's interpreter, outside any venv.
aarch64_python() {
    local sysroot=$1
    shift
    qemu-aarch64 -L "$sysroot" "$sysroot/usr/bin/python3.13" "$@"
}

aarch64_venv() {
    local sysroot=$1 venv=$2
    sysroot=$(cd "$sysroot" && pwd)
    mkdir -p "$venv/bin" "$venv/lib/python3.13/site-packages"
    venv=$(cd "$venv" && pwd)
    # What `python -m venv --without-pip` writes, but for the interpreter a script: qemu's -0
    # hands the interpreter this script's path as argv[0], from which it finds pyvenv.cfg and
    # makes sys.executable.
    cat >"$venv/pyvenv.cfg" <<EOF
home = $sysroot/usr/bin
include-system-site-packages = false
version = $(aarch64_python "$sysroot" -c 'import platform; print(platform.python_version())')
EOF
    cat >"$venv/bin/python3.13" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "$sysroot" -0 "\$0" "$sysroot/usr/bin/python3.13" "\$@"
EOF
    chmod +x "$venv/bin/python3.13"
    ln -sf python3.13 "$venv/bin/python3"
    ln -sf python3.13 "$venv/bin/python"
}

# ---- the aarch64 wheel: platform.sh aarch64 wheel|run (scripts/wheel.sh --target aarch64).
# Needs scripts/wheel-checks.sh (wheel_tools done) and ../glibc-2.17/stubs.sh.

# scikit-build-core's build_wheel, run in the checkout: OUT-DIR SETTING=VALUE... (its config
# settings). Without pip, which under emulation takes minutes to start.
aarch64_build_wheel='
import sys
from scikit_build_core.build import build_wheel
out, *settings = sys.argv[1:]
print("built:", out + "/" + build_wheel(out, dict(s.split("=", 1) for s in settings)))
'

# aarch64_wheel DIR: the aarch64 wheel, cross-compiled against glibc 2.17's stubs by the
# sysroot's interpreter under qemu, checked as every Linux wheel is and repaired, into DIR.
aarch64_wheel() {
    local out=$1 sysroot=$root/build/aarch64-sysroot builder=$root/build/wheel-aarch64-venv
    local stubs requires log start built module wheel
    need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
    aarch64_sysroot "$sysroot"
    stubs=$(glibc_stubs aarch64 2.17)
    aarch64_venv "$sysroot" "$builder"
    # .pyc files are written, and reused: the emulated start-up takes 2 s with them, 14 s without.
    unset PYTHONDONTWRITEBYTECODE
    mapfile -t requires < <(pyproject_value requires)
    # Installed again only when they change: fresh copies of pybind11's headers would rebuild all.
    if [ "$(cat "$builder/requires" 2>/dev/null)" != "${requires[*]}" ]; then
        pip_for manylinux2014_aarch64 "$builder/lib/python3.13/site-packages" "${requires[@]}"
        echo "${requires[*]}" >"$builder/requires"
    fi

    log=$root/build/wheel-aarch64.log start=$SECONDS
    echo "== building the wheel with $(aarch64-linux-gnu-g++ --version | head -n 1) against glibc 2.17," \
        "by the aarch64 interpreter under qemu (log: ${log#"$root"/})"
    if ! "$builder/bin/python" -c "$aarch64_build_wheel" "$work/dist" \
            build-dir=build/wheel-aarch64 \
            cmake.define.CMAKE_TOOLCHAIN_FILE="$root/scripts/standins/toolchains/aarch64-linux.cmake" \
            cmake.define.CODTOK_AARCH64_SYSROOT="$sysroot" \
            cmake.define.CMAKE_PROJECT_INCLUDE="$glibc_217/old_glibc.cmake" \
            cmake.define.CODTOK_GLIBC_STUBS="$stubs" >"$log" 2>&1; then
        echo "error: the build failed; its whole log ($log):" >&2
        cat "$log" >&2
        return 1
    fi
    echo "== built in $((SECONDS - start)) s"
    built=$(one_file wheel "$work/dist/codtok-*.whl")
    for name in codtok codtok_batch; do
        module=$(one_file "built module" "build/wheel-aarch64/$name.cpython-*.so")
        check_elf_symbols "$module" aarch64-linux-gnu-objdump
    done
    # auditwheel offers only this machine's architecture by name; "auto" takes the wheel's own, and
    # repair_linux checks the tag it gives.
    wheel=$(repair_linux "$built" aarch64 auto)
    check_contents "$wheel" '\.cpython-313-aarch64-linux-gnu\.so'
    mkdir -p "$out" && cp "$wheel" "$out/"
}

# aarch64_run WHEEL: the wheel with its test extra in a fresh emulated virtual environment, its
# loop report (NEON, part of every AArch64 CPU) and the whole suite.
aarch64_run() {
    local wheel=$1 sysroot=$root/build/aarch64-sysroot
    aarch64_sysroot "$sysroot"
    unset PYTHONDONTWRITEBYTECODE
    echo "== installing the wheel into a fresh emulated virtual environment"
    aarch64_venv "$sysroot" "$work/venv"
    # The test extra's pyarrow: its aarch64 wheels of this year are manylinux_2_28, which the
    # root's glibc (Debian 13's) runs; the codtok wheel itself is manylinux2014.
    pip_for manylinux_2_28_aarch64,manylinux2014_aarch64 "$work/venv/lib/python3.13/site-packages" \
        "$wheel[test]" pytest-xdist
    loop_report codon=neon,reduce=neon,standard=neon,kmer=neon "$work/venv/bin/python"
    # The emulated suite is one process at a time otherwise; two workers use both cores.
    PYTEST_ADDOPTS="-n 2" run_suite "$work/venv/bin/python"
}
