"""The module's face towards Python: its attributes, signatures, call matching, argument
conversion, and the import contract, including the refusal to load into another interpreter."""

import importlib
import importlib.util
import json
import pathlib
import platform
import re
import shutil
import struct
import subprocess
import sys
import types

import pytest

import codtok
from conftest import NAMES, find_python, older_pythons, skip_or_fail

MODULE_DOC = "C-native sequence translation and tokenization"

INT = "typing.SupportsInt | typing.SupportsIndex"

# name: (rendered signature, docstring)
SIGNATURES = {
    "translate_linear": (
        "translate_linear(seq: object) -> str",
        "Translate nucleotide sequence to amino acids (linear, incomplete codon \u2192 '_')",
    ),
    "translate_bidi": (
        "translate_bidi(seq: object) -> str",
        "Translate nucleotide sequence to amino acids (bidirectional, gap '_' inserted)",
    ),
    "aa_to_reduced": (
        "aa_to_reduced(seq: object) -> str",
        "Convert amino acid sequence to reduced alphabet",
    ),
    "tokenize_bytes": (
        f"tokenize_bytes(seq: object, k: {INT}) -> list",
        "Sliding window k-mers as list[bytes]",
    ),
    "tokenize_str": (
        f"tokenize_str(seq: object, k: {INT}) -> list",
        "Sliding window k-mers as list[str]",
    ),
    "tokenize_gapped_bytes": (
        f"tokenize_gapped_bytes(seq: object, k: {INT}, mask_byte: {INT}) -> list",
        "Gapped k-mers (each position masked) as list[bytes]",
    ),
    "tokenize_gapped_str": (
        f"tokenize_gapped_str(seq: object, k: {INT}, mask_byte: {INT}) -> list",
        "Gapped k-mers (each position masked) as list[str]",
    ),
    "mask_positions": (
        "mask_positions(seq: object, mask_char: str = 'X') -> list",
        "Return list[str] with each position replaced by mask_char",
    ),
    "is_coding": (
        "is_coding(seq: object) -> bool",
        "Return True iff all characters are standard amino-acid letters",
    ),
    "is_canonical": (
        "is_canonical(seq: object) -> bool",
        "Return True iff seq starts with C, ends with F or W, all standard AA",
    ),
}

VERSION_MISMATCH = (
    "Python version mismatch: module was compiled for Python 3.13, "
    "but the interpreter version is incompatible: {}."
)


def public_names(module):
    return [name for name in vars(module) if not (name.startswith("__") and name.endswith("__"))]


# --- attributes and docs -------------------------------------------------------------------


def test_module_doc():
    assert codtok.__doc__ == MODULE_DOC


def test_attributes_are_the_ten_functions_in_registration_order():
    assert public_names(codtok) == list(NAMES)


@pytest.mark.parametrize("name", NAMES)
def test_function_identity(name):
    function = getattr(codtok, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    assert function.__module__ == "codtok"


@pytest.mark.parametrize("name", NAMES)
def test_function_doc_is_signature_blank_line_docstring(name):
    signature, docstring = SIGNATURES[name]
    assert getattr(codtok, name).__doc__ == f"{signature}\n\n{docstring}\n"


def test_reimport_gives_the_same_module_and_functions():
    functions = {name: getattr(codtok, name) for name in NAMES}
    del sys.modules["codtok"]
    again = importlib.import_module("codtok")
    assert again is codtok
    assert sys.modules["codtok"] is codtok
    assert all(getattr(again, name) is functions[name] for name in NAMES)
    assert again.__doc__ == MODULE_DOC


# --- call matching -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, kwargs, positional",
    [
        ("translate_linear", {"seq": "ATGTTT"}, ("ATGTTT",)),
        ("translate_bidi", {"seq": "ATGCTTT"}, ("ATGCTTT",)),
        ("aa_to_reduced", {"seq": "CASS"}, ("CASS",)),
        ("tokenize_bytes", {"seq": b"ACGT", "k": 2}, (b"ACGT", 2)),
        ("tokenize_str", {"k": 2, "seq": b"ACGT"}, (b"ACGT", 2)),
        ("tokenize_gapped_bytes", {"seq": b"ACGT", "k": 2, "mask_byte": 88}, (b"ACGT", 2, 88)),
        ("tokenize_gapped_str", {"mask_byte": 78, "k": 3, "seq": "ACGT"}, ("ACGT", 3, 78)),
        ("mask_positions", {"seq": "ACG", "mask_char": "N"}, ("ACG", "N")),
        ("is_coding", {"seq": "ACD"}, ("ACD",)),
        ("is_canonical", {"seq": "CASSF"}, ("CASSF",)),
    ],
    ids=NAMES,
)
def test_keyword_call_equals_positional_call(name, kwargs, positional):
    function = getattr(codtok, name)
    assert function(**kwargs) == function(*positional)
    # The first parameters by position, the rest by keyword.
    assert function(positional[0], **{k: v for k, v in kwargs.items() if k != "seq"}) == function(*positional)


def test_mask_char_default_is_x():
    assert codtok.mask_positions("ACG") == ["XCG", "AXG", "ACX"]
    assert codtok.mask_positions("ACG") == codtok.mask_positions("ACG", "X")


def call_matching_error(name):
    """The dispatcher's TypeError: the function's name, then its one signature."""
    signature = SIGNATURES[name][0]
    return re.escape(
        f"{name}(): incompatible function arguments. The following argument types are supported:\n"
        f"    1. {signature[len(name):]}\n\nInvoked with:"
    )


class Index:
    def __index__(self):
        return 2


class IntOnly:
    def __int__(self):
        return 2


class FloatSubclass(float):
    pass


class IntSubclass(int):
    pass


@pytest.mark.parametrize(
    "name, args, kwargs",
    [
        ("translate_linear", (), {}),
        ("translate_linear", ("ATG", "ATG"), {}),
        ("translate_linear", (), {"sequence": "ATG"}),
        ("translate_linear", ("ATG",), {"seq": "ATG"}),
        ("aa_to_reduced", (), {}),
        ("is_coding", ("ACD", None), {}),
        ("tokenize_bytes", (b"ACGT",), {}),
        ("tokenize_bytes", (b"ACGT", 2, 3), {}),
        ("tokenize_bytes", (b"ACGT",), {"n": 2}),
        ("tokenize_bytes", (b"ACGT", 2.0), {}),
        ("tokenize_bytes", (b"ACGT", FloatSubclass(2.0)), {}),
        ("tokenize_bytes", (b"ACGT", "2"), {}),
        ("tokenize_bytes", (b"ACGT", None), {}),
        ("tokenize_bytes", (b"ACGT", 2147483648), {}),
        ("tokenize_bytes", (b"ACGT", -2147483649), {}),
        ("tokenize_str", (b"ACGT", 2**64), {}),
        ("tokenize_gapped_bytes", (b"ACGT", 2), {}),
        ("tokenize_gapped_bytes", (b"ACGT", 2, 2147483648), {}),
        ("tokenize_gapped_str", (b"ACGT", 2, 88.0), {}),
        ("tokenize_gapped_str", (b"ACGT", 2), {"mask": 88}),
        ("mask_positions", ("ACG", 5), {}),
        ("mask_positions", ("ACG", "X", "X"), {}),
        ("mask_positions", ("ACG", "\ud800"), {}),
        ("mask_positions", ("ACG",), {"mask_byte": 88}),
    ],
    ids=[
        "no-argument",
        "extra-argument",
        "unknown-keyword",
        "seq-twice",
        "aa_to_reduced-no-argument",
        "is_coding-extra-argument",
        "k-missing",
        "extra-after-k",
        "k-misspelt",
        "k-float",
        "k-float-subclass",
        "k-str",
        "k-None",
        "k-2147483648",
        "k-minus-2147483649",
        "k-2**64",
        "mask_byte-missing",
        "mask_byte-2147483648",
        "mask_byte-float",
        "mask_byte-misspelt",
        "mask_char-int",
        "mask_positions-extra-argument",
        "mask_char-lone-surrogate",
        "mask_char-wrong-keyword",
    ],
)
def test_call_matching_type_error(name, args, kwargs):
    with pytest.raises(TypeError, match=call_matching_error(name)):
        getattr(codtok, name)(*args, **kwargs)


@pytest.mark.parametrize(
    "k, expected",
    [
        (True, [b"A", b"C", b"G", b"T"]),
        (IntSubclass(2), [b"AC", b"CG", b"GT"]),
        (Index(), [b"AC", b"CG", b"GT"]),
        (IntOnly(), [b"AC", b"CG", b"GT"]),
        (4, [b"ACGT"]),
    ],
    ids=["True-is-1", "int-subclass", "__index__", "__int__", "plain-int"],
)
def test_k_integer_conversion(k, expected):
    assert codtok.tokenize_bytes(b"ACGT", k) == expected


@pytest.mark.parametrize(
    "name, args",
    [
        ("tokenize_bytes", (b"ACGT", -2147483648)),
        ("tokenize_str", (b"ACGT", False)),
        ("tokenize_gapped_bytes", (b"ACGT", -2147483648, 88)),
        ("tokenize_gapped_str", (b"ACGT", 2147483647, 88)),
    ],
    ids=["k-int32-min", "k-False", "gapped-k-int32-min", "gapped-k-int32-max"],
)
def test_k_at_the_int32_bounds_reaches_the_range_check(name, args):
    with pytest.raises(ValueError, match="^k must be between 1 and sequence length$"):
        getattr(codtok, name)(*args)


@pytest.mark.parametrize("mask_byte", [2147483647, -2147483648], ids=["int32-max", "int32-min"])
def test_mask_byte_at_the_int32_bounds_is_accepted(mask_byte):
    mask = bytes([mask_byte & 0xFF])
    assert codtok.tokenize_gapped_bytes(b"AC", 2, mask_byte) == [mask + b"C", b"A" + mask]


# --- mask_char conversion ------------------------------------------------------------------


@pytest.mark.parametrize(
    "mask_char, message",
    [
        ("", "Cannot convert empty string to a character"),
        (b"", "Cannot convert empty string to a character"),
        ("NN", "Expected a character, but multi-character string found"),
        (b"NN", "Expected a character, but multi-character string found"),
        ("\u00e9\u00e9", "Expected a character, but multi-character string found"),
        (None, "Cannot convert None to a character"),
        ("\u0100", "Character code point not in range(0x100)"),
        ("\u20ac", "Character code point not in range(0x100)"),
        ("\U0001f600", "Character code point not in range(0x100)"),
    ],
    ids=["empty", "empty-bytes", "two-chars", "two-bytes", "two-latin1-chars", "None",
         "U+0100", "euro-sign", "astral"],
)
def test_mask_char_conversion_value_error(mask_char, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        codtok.mask_positions("ACG", mask_char)


@pytest.mark.parametrize(
    "mask_char, expected",
    [
        ("N", ["NC", "AN"]),
        (b"N", ["NC", "AN"]),
        (bytearray(b"N"), ["NC", "AN"]),
        ("\x00", ["\x00C", "A\x00"]),
        ("\x7f", ["\x7fC", "A\x7f"]),
    ],
    ids=["str", "bytes", "bytearray", "NUL", "DEL"],
)
def test_mask_char_ascii_arrives_as_its_byte(mask_char, expected):
    assert codtok.mask_positions("AC", mask_char) == expected


@pytest.mark.parametrize("mask_char", ["\u0080", "\u00e9", "\u00ff"], ids=["U+0080", "U+00E9", "U+00FF"])
def test_mask_char_latin1_arrives_as_one_byte(mask_char):
    # One byte (its Latin-1 value), not the UTF-8 form: a lone byte from 0x80 up never decodes,
    # so the empty sequence is the only one that survives.
    assert codtok.mask_positions(b"", mask_char) == []
    assert codtok.mask_positions("", mask_char) == []
    byte = mask_char.encode("latin-1")
    with pytest.raises(UnicodeDecodeError) as caught:
        codtok.mask_positions("A", mask_char)
    assert caught.value.object == byte


# --- the version check ---------------------------------------------------------------------

# The other interpreters: the older ones that can load the file at all (older_pythons), and the
# next one.
NEWER = ("3.14",)


def interpreters(newer=()):
    """(version, path) of every older interpreter the machine has, and of the newer versions
    given; skips (fails under CI) when there is none."""
    if sys.platform == "win32":
        pytest.skip("on Windows the module binds python313.dll by name: another version's "
                    "interpreter fails to load it before its version check can run")
    versions = older_pythons() + newer
    found = [(version, find_python(version)) for version in versions]
    found = [(version, path) for version, path in found if path]
    if not found:
        skip_or_fail(f"no Python {', '.join(versions)} on this machine")
    return found


def machine(python):
    result = subprocess.run([python, "-I", "-c", "import platform; print(platform.machine())"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.fixture(scope="module")
def other_interpreters():
    # Only an interpreter for this one's CPU loads the file far enough for the version check; one
    # run under emulation (aarch64 under qemu-user) finds the machine's own, of another CPU.
    found = interpreters(NEWER)
    machines = {path: machine(path) for _, path in found}
    ours = platform.machine()
    same = [(version, path) for version, path in found if machines[path] == ours]
    if not same:
        theirs = ", ".join(sorted(set(machines.values())))
        pytest.skip(f"the other interpreters here are for {theirs}, not {ours}: none of them can "
                    "load this module")
    return same


@pytest.fixture(scope="module")
def older_interpreters():
    return interpreters()


@pytest.fixture(scope="module")
def extension_path():
    return pathlib.Path(importlib.util.find_spec("codtok").origin)


# The extension's plain file name, which every interpreter's import system looks for.
PLAIN_NAME = "codtok.pyd" if sys.platform == "win32" else "codtok.so"


@pytest.fixture(scope="module")
def copied_extension(extension_path, tmp_path_factory):
    """The installed extension under its plain name."""
    folder = tmp_path_factory.mktemp("copied")
    shutil.copy(extension_path, folder / PLAIN_NAME)
    return folder


IMPORT_SCRIPT = """
import json, sys
sys.path.insert(0, sys.argv[1])
try:
    import codtok
except BaseException as error:
    outcome = {"type": type(error).__name__, "message": str(error)}
else:
    outcome = {"type": None, "message": codtok.__doc__, "file": codtok.__file__}
outcome["version"] = sys.version
print(json.dumps(outcome))
"""


def import_with(python, folder):
    result = subprocess.run(
        [python, "-I", "-c", IMPORT_SCRIPT, str(folder)],
        capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_copied_extension_imports_on_this_interpreter(copied_extension):
    # The copy itself is sound: what the other interpreters report below is the version check.
    outcome = import_with(sys.executable, copied_extension)
    assert outcome["type"] is None, outcome
    assert outcome["message"] == MODULE_DOC
    assert outcome["file"] == str(copied_extension / PLAIN_NAME)


def test_other_interpreters_get_the_version_mismatch_message(copied_extension, other_interpreters):
    outcomes = {version: import_with(path, copied_extension) for version, path in other_interpreters}
    for version, outcome in outcomes.items():
        assert outcome["version"].startswith(version + "."), outcome
        assert outcome["type"] == "ImportError", (version, outcome)
        assert outcome["message"] == VERSION_MISMATCH.format(outcome["version"]), (version, outcome)


# A tiny reader for the dynamic symbol table of an ELF file, so the check below needs no
# binutils. (scripts/wheel.sh checks the imports and exports of the Windows module.)
SHT_DYNSYM = 11
elf_module = pytest.mark.skipif(sys.platform in ("win32", "darwin"),
                                reason="reads the module as an ELF file, and the module is a PE "
                                       "file on Windows, a Mach-O file on macOS")
STB_GLOBAL, STB_WEAK = 1, 2


def dynamic_symbols(path):
    """(name, binding, defined) for every entry of the file's dynamic symbol table."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"\x7fELF", "not an ELF file"
    is64 = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if is64:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
        section = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)
        section = order + "IIIIIIIIII"
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    symbols = []
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != SHT_DYNSYM:
            continue
        strtab_offset = sections[link][4]
        for i in range(1, size // entsize):
            entry = offset + i * entsize
            if is64:
                name, info, _, shndx = struct.unpack_from(order + "IBBH", data, entry)
            else:
                name, _, _, info, _, shndx = struct.unpack_from(order + "IIIBBH", data, entry)
            end = data.index(b"\0", strtab_offset + name)
            symbols.append((data[strtab_offset + name:end].decode(), info >> 4, shndx != 0))
    return symbols


def python_symbols(path):
    return [s for s in dynamic_symbols(path) if s[0].startswith(("Py", "_Py"))]


@elf_module
def test_only_exported_python_symbol_is_the_entry(extension_path):
    defined = {name for name, _, is_defined in python_symbols(extension_path) if is_defined}
    assert defined == {"PyInit_codtok"}


MISSING_SCRIPT = """
import ctypes, json, sys
print(json.dumps([name for name in json.loads(sys.stdin.read()) if not hasattr(ctypes.pythonapi, name)]))
"""


@elf_module
def test_exactly_the_references_older_interpreters_lack_are_weak(extension_path, older_interpreters):
    # The dynamic loader refuses the file over a strong reference the interpreter lacks, before
    # the version check can speak; such references must be declared weak (src/binding/python.hpp).
    # And only those: a weak reference that finds nothing is a null pointer called at run time
    # instead of a clear refusal at load time, so only the version check may stand before one.
    references = {name: binding for name, binding, is_defined in python_symbols(extension_path)
                  if not is_defined}
    assert references.get("Py_GetVersion") == STB_GLOBAL
    lacking = {}
    for version, python in older_interpreters:
        result = subprocess.run([python, "-I", "-c", MISSING_SCRIPT], input=json.dumps(sorted(references)),
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        for name in json.loads(result.stdout):
            lacking.setdefault(name, []).append(version)
    strong = {name: versions for name, versions in lacking.items() if references[name] != STB_WEAK}
    needless = sorted(name for name, binding in references.items()
                      if binding == STB_WEAK and name not in lacking)
    assert (strong, needless) == ({}, []), \
        "strong references that older interpreters lack, and weak ones that they all have"
