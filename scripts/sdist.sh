#!/usr/bin/env bash
# Tests the sdist as a user gets it: builds it from this checkout, unpacks it into a temporary
# folder outside the checkout, installs it with its `test` extra into a fresh virtual environment
# (pip builds codtok from the sdist alone, in its own isolated build environment) and runs the
# sdist's own test suite from the unpacked tree. Extra arguments go to pytest. With --out DIR,
# the sdist tested is also copied into DIR: the release workflow's sdist job runs this script and
# publishes that file.
#
#     bash scripts/sdist.sh [--out DIR] [PYTEST ARGS...]
set -euo pipefail
out=
if [ "${1:-}" = --out ]; then
    out=$(mkdir -p "${2:?usage: scripts/sdist.sh [--out DIR] [PYTEST ARGS...]}" && cd "$2" && pwd)
    shift 2
fi
cd "$(dirname "$0")/.."
. scripts/lib.sh  # venv.sh, and copy_checkout

# The sdist is made by the build backend itself, from a venv that holds the build requirements.
new_venv .venv-sdist
build_requirements .venv-sdist/bin/python
python=$PWD/.venv-sdist/bin/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
# From a copy of the files git does not ignore (tracked or new, as they are now): the backend
# would otherwise walk every ignored build folder and venv of this checkout to leave them out.
copy_checkout "$work/checkout"
name=$(cd "$work/checkout" && "$python" -c '
import sys
from scikit_build_core.build import build_sdist
print(build_sdist(sys.argv[1]))' "$work" | tail -n 1)  # after the backend's own banner
echo "== built $name"
tar -xzf "$work/$name" -C "$work"
tree=$work/${name%.tar.gz}

new_venv "$work/venv"
echo "== installing $name with its test extra into a fresh venv (pip compiles codtok)"
"$work/venv/bin/python" -m pip install --quiet "codtok[test] @ file://$work/$name"
echo "== sdist built and installed in $((SECONDS - start)) s; its suite, from $tree"
(cd "$tree" && "$work/venv/bin/python" -m pytest -p no:cacheprovider "$@")
if [ -n "$out" ]; then
    cp "$work/$name" "$out/"
    echo "== $name copied to $out"
fi
