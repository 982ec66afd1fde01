# Sourced by the project's scripts: make_venv DIR [PIP ARGS...] creates (or reuses) a virtual
# environment of Python 3.13 in DIR and installs codtok from this checkout into it, with the
# extra pip arguments (for example ".[test]" extras or -C options).
#
# The build runs without isolation, against build requirements installed in DIR itself (those of
# pyproject.toml's [build-system], and CMake or Ninja when scikit-build-core finds none usable),
# in a build directory kept per environment (build/<DIR's name> unless a -C build-dir= is given).
# So the CMake cache stays valid from one run to the next, and a rebuild compiles only the files
# that changed. The build shows a line per finished step (Ninja's "[2/7] Building CXX object
# ..."); its whole log is kept in build/<DIR's name>.log and printed when the build fails.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=find-python.sh
. "$here/find-python.sh"

# new_venv DIR: a virtual environment of Python 3.13 in DIR, with a current pip, unless DIR
# already has one.
new_venv() {
    [ -x "$1/bin/python" ] && return 0
    local base
    base=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; return 1; }
    echo "== creating $1 with $base"
    "$base" -m venv "$1" && "$1/bin/python" -m pip install --quiet --upgrade pip
}

# install_printed PYTHON CODE: installs into PYTHON's environment the requirements that CODE,
# run by PYTHON in the checkout, prints one a line (nothing when it prints none).
install_printed() {
    local text requires
    text=$(cd "$root" && "$1" -c "$2") || return 1
    [ -n "$text" ] || return 0
    mapfile -t requires <<<"$text"
    "$1" -m pip install --quiet "${requires[@]}"
}

# build_requirements PYTHON: what a build without isolation needs in PYTHON's environment: the
# requirements of pyproject.toml's [build-system], then what scikit-build-core adds to an
# isolated build (CMake or Ninja, when none usable is on PATH).
build_requirements() {
    local requires
    mapfile -t requires < <(pyproject_value requires) && [ ${#requires[@]} -gt 0 ] || return 1
    "$1" -m pip install --quiet "${requires[@]}" || return 1
    install_printed "$1" '
from scikit_build_core.build import get_requires_for_build_wheel
print("\n".join(get_requires_for_build_wheel()))'
}

# build_steps: passes Ninja's step lines of pip's verbose log through, then says how long the
# build of codtok took and how long pip took in all: pip also resolves, downloads and installs
# the dependencies (the extras'), which after "ninja: no work to do." is nearly all the time.
build_steps() {
    local start=$SECONDS line built=0 building= idle=
    while IFS= read -r line; do
        case $line in
            *"Building wheel for codtok"*": started") building=$SECONDS ;;
            *"Building wheel for codtok"*": finished"*) built=$((SECONDS - ${building:-$SECONDS})) ;;
        esac
        if [[ $line =~ ^\ *(\[[0-9]+/[0-9]+\]\ .*|ninja:\ no\ work\ to\ do.*)$ ]]; then
            echo "${BASH_REMATCH[1]}"
            if [[ $line == *"no work to do"* ]]; then idle=1; fi
        fi
    done
    echo "== ${idle:+nothing to compile; }building codtok took $built s, pip $((SECONDS - start)) s in all" \
        "(the rest: resolving, downloading and installing dependencies)"
}

# show_build LOG COMMAND...: runs a pip command that builds codtok, verbosely into LOG; shows
# only Ninja's step lines of it and the times (build_steps), and the whole log when the command
# fails.
show_build() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    local -
    set -o pipefail
    # pip -v passes the build's output through, indented.
    if ! PYTHONUNBUFFERED=1 "$@" -v 2>&1 | tee "$log" | build_steps; then
        echo "error: the build failed; its whole log ($log):" >&2
        cat "$log" >&2
        return 1
    fi
}

# apt_get ARGS...: apt-get, non-interactive, waiting up to 15 minutes for another apt or dpkg
# to let go of its lock instead of failing at once.
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# need COMMAND DEBIAN-PACKAGE: installs the package with apt unless COMMAND is already there.
need() {
    command -v "$1" >/dev/null 2>&1 && return 0
    echo "== installing $2" >&2
    if [ -z "${apt_updated:-}" ]; then apt_get update -qq || return 1; apt_updated=1; fi
    apt_get install -y -qq "$2" >/dev/null
}

# pyproject_value WHAT: one fact of pyproject.toml, the one place it is written: "version" (the
# project's), "requires" (the [build-system] requirements, one a line), "pin NAME" (the
# requirement on NAME among them, e.g. pybind11==3.1.0), or "macos ARCH" (the release's macOS
# deployment target for arm64 or x86_64, from the [[tool.cibuildwheel.overrides]] that selects
# *-macosx_ARCH). Fails when it is not there.
pyproject_value() {
    local python
    python=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; return 1; }
    "$python" - "$root/pyproject.toml" "$@" <<'PY'
import re, sys, tomllib
path, what, *name = sys.argv[1:]
with open(path, "rb") as f:
    project = tomllib.load(f)
if what == "version":
    print(project["project"]["version"])
elif what == "requires":
    print("\n".join(project["build-system"]["requires"]))
elif what == "macos":
    targets = [o["environment"]["MACOSX_DEPLOYMENT_TARGET"]
               for o in project["tool"]["cibuildwheel"].get("overrides", [])
               if o.get("select") == f"*-macosx_{name[0]}"]
    if len(targets) != 1:
        sys.exit(f"error: {path} has not one MACOSX_DEPLOYMENT_TARGET for *-macosx_{name[0]}: {targets}")
    print(targets[0])
else:
    pins = [r for r in project["build-system"]["requires"] if re.match(rf"{re.escape(name[0])}\s*[=<>!~]", r)]
    if len(pins) != 1:
        sys.exit(f"error: {path} has not one requirement on {name[0]} in [build-system]: {pins}")
    print(pins[0])
PY
}

# zig_venv [PIP ARGS...]: .venv-zig, the one home of the Zig toolchain from PyPI for every script
# that builds with it, with the build's pinned pybind11 (for CMake builds against it) and the
# extra packages named; sets zig to the zig executable and zig_python to the venv's interpreter.
# One copy for all: Zig keys its cache of built C++ runtimes (minutes each) by the place it is
# installed, so a second copy would build them all again.
zig_venv() {
    local pybind11
    zig_python=$root/.venv-zig/bin/python
    new_venv "$root/.venv-zig" || return 1
    pybind11=$(pyproject_value pin pybind11) || return 1
    "$zig_python" -m pip install --quiet "ziglang==0.17.1" "$pybind11" "$@" || return 1
    zig=$("$zig_python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
}

# With CODTOK_WHEEL set (a wheel, or a folder holding one wheel for this machine), make_venv builds
# nothing: it installs that wheel in place of the checkout's codtok ("." and ".[EXTRAS]" name the
# wheel then), with the other packages named, and leaves out the build settings (-C). CI builds
# the x86-64 release wheel once and hands it so to every stage that tests it.
make_venv() {
    if [ -n "${CODTOK_WHEEL:-}" ]; then
        wheel_venv "$@"
        return
    fi
    local dir=$1
    shift
    new_venv "$dir" || return 1
    build_requirements "$dir/bin/python" || return 1

    local name arg build_dir=
    name=$(basename "$dir")
    name=${name#.}
    for arg in "$@"; do
        case $arg in build-dir=*) build_dir=${arg#build-dir=} ;; esac
    done
    local extra=()
    if [ -z "$build_dir" ]; then
        build_dir=build/$name
        extra=(-C "build-dir=$build_dir")
    fi
    echo "== building codtok in $build_dir (a line per finished step) and installing it into $dir"
    show_build "$root/build/$name.log" \
        "$dir/bin/python" -m pip install --no-build-isolation "${extra[@]}" "$@"
}

# codtok_wheel: the wheel CODTOK_WHEEL names: the file itself, or the one wheel for this machine's
# Linux architecture in that folder.
codtok_wheel() {
    local found
    if [ -f "$CODTOK_WHEEL" ]; then
        realpath "$CODTOK_WHEEL"
        return
    fi
    shopt -s nullglob
    found=("$CODTOK_WHEEL"/codtok-*linux*_"$(uname -m)".whl)
    shopt -u nullglob
    if [ ${#found[@]} -ne 1 ]; then
        echo "error: CODTOK_WHEEL=$CODTOK_WHEEL holds not one codtok wheel for Linux $(uname -m):" \
            "${found[*]:-none}" >&2
        return 1
    fi
    realpath "${found[0]}"
}

# wheel_venv DIR [PIP ARGS...]: make_venv's environment, with codtok from CODTOK_WHEEL.
wheel_venv() {
    local dir=$1 wheel arg skip= args=()
    shift
    wheel=$(codtok_wheel) || return 1
    new_venv "$dir" || return 1
    for arg in "$@"; do
        if [ -n "$skip" ]; then skip=; continue; fi
        case $arg in
        -C) skip=1 ;;
        -C*) ;;
        .) args+=("$wheel") ;;
        .\[*) args+=("$wheel${arg#.}") ;;
        *) args+=("$arg") ;;
        esac
    done
    echo "== installing codtok from $wheel into $dir (CODTOK_WHEEL: nothing is built)"
    # The wheel's version is the checkout's, so pip would take the installed codtok for it: the
    # wheel goes in first, by force, then what else is asked for.
    "$dir/bin/python" -m pip install --quiet --force-reinstall --no-deps "$wheel" || return 1
    [ ${#args[@]} -eq 0 ] || "$dir/bin/python" -m pip install --quiet "${args[@]}"
}
