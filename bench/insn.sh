#!/usr/bin/env bash
# Instructions per input byte of codtok's long scans, counted under qemu-user by qemu's own
# instruction-counting plugin (tests/plugin/insn.c), for three builds side by side: the x86-64
# build under qemu-x86_64 -cpu max (which has AVX2), the x86-64 build with the plain loops alone
# (CODTOK_SIMD=NONE) and the aarch64 module under qemu-aarch64. It is how the aarch64 loops are
# measured without aarch64 hardware; the targets for them are checked in the same run (see
# bench/insn.py), and a missed one fails it.
#
# Cached, so a second run only counts: the plugin in build/insn/ (built once per installed
# qemu-user, from the qemu source package of that very version, fetched with a private apt
# configuration that leaves the host's apt alone), the x86-64 builds in .venv-insn (build/insn-x86)
# and .venv-insn-plain (build/insn-plain), and Debian's aarch64 CPython (the aarch64 stand-in,
# scripts/standins/platform.sh aarch64 python). The report is also written to build/insn/results.md.
# The builds counted can be given instead of made: CODTOK_WHEEL (scripts/venv.sh) installs that
# x86-64 wheel into .venv-insn, --plain-venv counts the plain loops of an environment that holds a
# CODTOK_SIMD=NONE build (CI's plain stage's), --aarch64-wheel the aarch64 wheel's module; without
# it, the aarch64 wheel is built through the stand-in's door, as scripts/wheel.sh --target aarch64
# builds it. CI gives all three, so insn builds nothing of its own.
#
# Usage: bash bench/insn.sh [--aarch64-wheel WHEEL-OR-FOLDER] [--plain-venv DIR] [--no-targets] [--jobs N]
set -euo pipefail
shopt -s inherit_errexit
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh

usage="usage: bash bench/insn.sh [--aarch64-wheel WHEEL-OR-FOLDER] [--plain-venv DIR] [--no-targets] [--jobs N]"
wheel_arg= plain_venv= count_args=()
while [ $# -gt 0 ]; do
    case $1 in
    --aarch64-wheel) wheel_arg=${2:?$usage}; shift 2 ;;
    --plain-venv) plain_venv=${2:?$usage}; shift 2 ;;
    --no-targets) count_args+=(--no-targets); shift ;;
    --jobs) count_args+=(--jobs "${2:?$usage}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
# A relative wheel path is the caller's.
if [ -n "$wheel_arg" ]; then
    wheel_arg=$(cd "$caller" && realpath "$wheel_arg")
fi
if [ -n "$plain_venv" ]; then
    plain_venv=$(cd "$caller" && realpath "$plain_venv")
fi

out=$root/build/insn
plugin=$out/libinsn.so
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_start=$SECONDS

# stage NAME COMMAND...: runs one step and says how long it took.
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

build_plugin() {
    local version apt src orig
    need qemu-x86_64 qemu-user
    version=$(dpkg-query -W -f '${source:Package}=${source:Version}' qemu-user)
    if [ -f "$plugin" ] && [ "$(cat "$out/libinsn.version" 2>/dev/null)" = "$version" ]; then
        echo "cached: $plugin, from the source of $version"
        return 0
    fi
    need pkg-config pkg-config
    pkg-config --exists glib-2.0 || apt_get install -y -qq libglib2.0-dev >/dev/null

    # A private apt configuration (which names the mirror, so it lives in $work, deleted on exit)
    # with the source lines of every Debian suite the host's apt reads: the installed qemu may
    # come from the release, its -updates or its -security suite.
    apt=$work/apt
    private_apt "$apt" "$(dpkg --print-architecture)" "$(. /etc/os-release && echo "$VERSION_CODENAME")" >/dev/null
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' 'Origin: Debian' \
        | sort -u \
        | awk '{ print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]", $1, $2, $3 }' \
            >"$apt/sources.list.d/host-suites.list"
    [ -s "$apt/sources.list.d/host-suites.list" ] \
        || { echo "error: no Debian suite in this machine's apt sources" >&2; return 1; }
    # apt downloads as its own unprivileged user, into the folder it is run from.
    mkdir -p "$work/source"
    chmod -R go+rX "$work"
    chmod a+w "$work/source"
    APT_CONFIG=$apt/apt.conf apt-get update -qq
    (cd "$work/source" && APT_CONFIG=$apt/apt.conf apt-get source --download-only -qq "$version")
    orig=("$work"/source/*.orig.tar.*)
    [ ${#orig[@]} -eq 1 ] && [ -f "${orig[0]}" ] || { echo "error: no single upstream tarball of $version" >&2; return 1; }
    # The plugin needs two files of the upstream tarball; Debian's patches must leave them alone,
    # or the plugin built would not be the installed qemu's.
    tar -xf "$work"/source/*.debian.tar.* -C "$work/source" debian/patches
    if grep -lrE '^\+\+\+ [^[:space:]]*/(tests/plugin/insn\.c|include/qemu/qemu-plugin\.h)' \
            "$work/source/debian/patches"; then
        echo "error: the Debian patches above change the plugin's sources; apply them first" >&2
        return 1
    fi
    src=$out/qemu-plugin-src
    rm -rf "$src"
    mkdir -p "$src"
    tar -xf "${orig[0]}" -C "$src" --strip-components=1 --wildcards \
        '*/tests/plugin/insn.c' '*/include/qemu/qemu-plugin.h'
    # shellcheck disable=SC2046  # pkg-config's flags are words
    cc -shared -fPIC -O2 $(pkg-config --cflags glib-2.0) -I"$src/include/qemu" \
        "$src/tests/plugin/insn.c" -o "$plugin.new" $(pkg-config --libs glib-2.0)
    mv "$plugin.new" "$plugin"
    echo "$version" >"$out/libinsn.version"
    echo "built: $plugin, from the source of $version"
}

# CODTOK_SIMD's default in CMakeLists.txt (the release builds' loops), given to the builds
# explicitly: a build folder configured before the default changed keeps the old one cached.
simd_default=$(sed -nE 's/^set\(CODTOK_SIMD ([A-Za-z0-9_]+) CACHE .*/\1/p' CMakeLists.txt)
[ -n "$simd_default" ] || { echo "error: no default of CODTOK_SIMD in CMakeLists.txt" >&2; exit 1; }

build_x86() {
    make_venv .venv-insn . -C build-dir=build/insn-x86 -C cmake.define.CODTOK_SIMD="$simd_default"
    if [ -n "$plain_venv" ]; then
        plain_root=$plain_venv
        echo "the plain loops of $plain_venv"
    else
        make_venv .venv-insn-plain . -C build-dir=build/insn-plain -C cmake.define.CODTOK_SIMD=NONE
        plain_root=$root/.venv-insn-plain
    fi
}

# The aarch64 module into $aarch64_path, unpacked from the wheel given or from one the stand-in
# builds, and the emulated interpreter's sysroot into $sysroot.
aarch64_module() {
    local wheels python
    python=$(bash scripts/standins/platform.sh aarch64 python "$out/aarch64-venv" | tail -n 1)
    # The venv's home is the sysroot's /usr/bin.
    sysroot=$(sed -n 's|^home = \(.*\)/usr/bin$|\1|p' "$(dirname "$python")/../pyvenv.cfg")
    [ -d "$sysroot" ] || { echo "error: no sysroot behind $python" >&2; return 1; }
    if [ -z "$wheel_arg" ]; then
        wheel_arg=$out/aarch64-wheel
        rm -rf "$wheel_arg"
        bash scripts/standins/platform.sh aarch64 wheel "$wheel_arg"
    fi
    aarch64_path=$out/aarch64-module
    rm -rf "$aarch64_path"
    mkdir -p "$aarch64_path"
    if [ -d "$wheel_arg" ]; then wheels=("$wheel_arg"/codtok-*aarch64*.whl); else wheels=("$wheel_arg"); fi
    [ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] \
        || { echo "error: not one aarch64 wheel: ${wheels[*]}" >&2; return 1; }
    "$root/.venv-insn/bin/python" -m zipfile -e "${wheels[0]}" "$aarch64_path"
    echo "unpacked: ${wheels[0]}"
}

stage "the insn plugin of qemu $(dpkg-query -W -f '${Version}' qemu-user 2>/dev/null || echo '(to install)')" build_plugin
stage "the x86-64 builds (CODTOK_SIMD=$simd_default, and NONE)${CODTOK_WHEEL:+, the first from $CODTOK_WHEEL}" build_x86
stage "the aarch64 module, from ${wheel_arg:-the aarch64 wheel, built now}" aarch64_module
# The count fails when a target is missed: its time and the total are still said.
echo "== counting"
count_start=$SECONDS status=0
"$root/.venv-insn/bin/python" "$root/bench/insn.py" count \
    --plugin "$plugin" \
    --avx2 "$root/.venv-insn/bin/python" --avx2-root "$root/.venv-insn" \
    --plain "$plain_root/bin/python" --plain-root "$plain_root" \
    --sysroot "$sysroot" --aarch64-path "$aarch64_path" \
    --out "$out/results.md" "${count_args[@]}" || status=$?
echo "== counting: $((SECONDS - count_start)) s"
echo "== instruction counts done in $((SECONDS - run_start)) s (report: build/insn/results.md)"
exit "$status"
