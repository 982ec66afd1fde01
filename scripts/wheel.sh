#!/usr/bin/env bash
# Builds the codtok wheel with pip, checks what it holds (the extension module and the stub-only
# package codtok-stubs), installs it into a fresh virtual environment and runs an import smoke
# test from outside the source tree. With an argument, the wheel is also copied into that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/find-python.sh
python=$(find_python 3.13) || { echo "error: Python 3.13 not found (PATH, pyenv, /usr/bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== fresh virtual environment with $python"
"$python" -m venv "$work/venv"
venv=$work/venv/bin/python
"$venv" -m pip install --quiet --upgrade pip

echo "== pip wheel"
"$venv" -m pip wheel . -w "$work/dist" --no-deps -C build-dir=build/wheel --quiet
wheels=("$work"/dist/codtok-*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "error: expected one wheel, got: ${wheels[*]}" >&2; exit 1; }
wheel=${wheels[0]}
echo "built $(basename "$wheel")"

echo "== wheel contents"
"$venv" - "$wheel" "$root/stubs/codtok-stubs/__init__.pyi" <<'PY'
import sys, zipfile
wheel, stub = sys.argv[1:]
with zipfile.ZipFile(wheel) as zf:
    names = zf.namelist()
    modules = [n for n in names if n.startswith("codtok.cpython-313") and n.endswith(".so")]
    data = [n for n in names if ".dist-info/" not in n]
    assert len(modules) == 1, f"expected one top-level extension module, got {modules}"
    assert "codtok-stubs/__init__.pyi" in names, f"no stub package in the wheel: {names}"
    assert sorted(data) == sorted(modules + ["codtok-stubs/__init__.pyi"]), f"stray files: {data}"
    shipped = zf.read("codtok-stubs/__init__.pyi")
assert shipped == open(stub, "rb").read(), "the wheel's stub differs from stubs/codtok-stubs"
for name in sorted(data):
    print(" ", name)
PY

echo "== install and import from outside the source tree"
"$venv" -m pip install --quiet --no-deps "$wheel"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && "$venv" -I - "$root" <<'PY'
import importlib.metadata, os, pickle, sys
import codtok

root = os.path.realpath(sys.argv[1])
where = os.path.realpath(codtok.__file__)
assert not where.startswith(root + os.sep), f"imported from the source tree: {where}"
assert os.path.realpath(sys.prefix) in where, f"not the venv's module: {where}"
assert "codtok-stubs/__init__.pyi" in {str(f) for f in importlib.metadata.files("codtok")}

assert codtok.__doc__ == "C-native sequence translation and tokenization"
assert codtok.translate_linear("ATGTTTAA") == "MF_"
assert codtok.translate_bidi("ATGCTTT") == "M_F"
assert codtok.aa_to_reduced("CASSLGQAYEQYF") == "slhhlGmlYcmYF"
assert codtok.tokenize_bytes(b"ACGTA", 3) == [b"ACG", b"CGT", b"GTA"]
assert codtok.tokenize_str(bytearray(b"ACGTA"), k=3) == ["ACG", "CGT", "GTA"]
assert codtok.tokenize_gapped_bytes(b"ACG", 2, ord("X")) == [b"XC", b"AX", b"XG", b"CX"]
assert codtok.tokenize_gapped_str("ACG", 2, 88) == ["XC", "AX", "XG", "CX"]
assert codtok.mask_positions("ACG") == ["XCG", "AXG", "ACX"]
assert codtok.is_coding("ACDEFGHIKLMNPQRSTVWY") and not codtok.is_coding("")
assert codtok.is_canonical("CASSLGQAYEQYF") and not codtok.is_canonical("CAY")
assert pickle.loads(pickle.dumps(codtok.translate_bidi)) is codtok.translate_bidi
print(f"codtok {importlib.metadata.version('codtok')} from {where}: ok")
PY
)

if [ $# -gt 0 ]; then
    mkdir -p "$1"
    cp "$wheel" "$1"/
    echo "wheel copied to $1/$(basename "$wheel")"
fi
echo "== wheel checks passed"
