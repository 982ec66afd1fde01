"""The sequence argument: which kinds every function accepts, which bytes it sees in them, and
how it refuses the rest."""

import array

import pytest

import codtok
from conftest import NAMES, OTHER_ARGS


class StrSubclass(str):
    # A subclass is read from its own storage, never through its methods.
    def encode(self, *args, **kwargs):
        return b"TTT"

    def __str__(self):
        return "TTT"


class BytesSubclass(bytes):
    def __bytes__(self):
        return b"TTT"


class BytearraySubclass(bytearray):
    pass


def shifted_bytearray(data):
    # Deleting from the front moves the start of a bytearray's live data instead of its bytes.
    buffer = bytearray(b"TTTTTT" + data)
    del buffer[:6]
    return buffer


ACCEPTED_KINDS = {
    "bytes": lambda data: data,
    "bytearray": bytearray,
    "str-subclass": lambda data: StrSubclass(data.decode()),
    "bytes-subclass": BytesSubclass,
    "bytearray-subclass": BytearraySubclass,
    "bytearray-with-moved-start": shifted_bytearray,
}


@pytest.mark.parametrize("kind", ACCEPTED_KINDS)
@pytest.mark.parametrize("name", NAMES)
def test_every_kind_gives_what_the_str_gives(name, kind):
    function = getattr(codtok, name)
    text = "CATGGW"
    args = OTHER_ARGS[name]
    assert function(ACCEPTED_KINDS[kind](text.encode()), *args) == function(text, *args)


@pytest.mark.parametrize(
    "name, data, expected",
    [
        ("translate_linear", b"ATGCCCA", "MP_"),
        ("translate_bidi", b"ATGCCCA", "M_P"),
        ("aa_to_reduced", b"CHCIC", "sbsls"),
        ("tokenize_bytes", b"CHC", [b"CHC"]),
        ("mask_positions", b"CH", ["XH", "CX"]),
        ("is_coding", b"CHCIC", True),
        ("is_canonical", b"CHCIW", True),
    ],
    ids=["translate_linear", "translate_bidi", "aa_to_reduced", "tokenize_bytes", "mask_positions",
         "is_coding", "is_canonical"],
)
def test_moved_bytearray_start_is_read(name, data, expected):
    function = getattr(codtok, name)
    args = (len(data),) if name == "tokenize_bytes" else ()
    assert function(shifted_bytearray(data), *args) == expected


@pytest.mark.parametrize(
    "text, utf8",
    [
        ("\u00e9", b"\xc3\xa9"),
        ("\u20ac", b"\xe2\x82\xac"),
        ("\U0001f600", b"\xf0\x9f\x98\x80"),
        ("A\u00e9\u20acC", b"A\xc3\xa9\xe2\x82\xacC"),
        (StrSubclass("\u00e9"), b"\xc3\xa9"),
    ],
    ids=["e-acute-2-bytes", "euro-3-bytes", "emoji-4-bytes", "mixed-7-bytes", "subclass"],
)
def test_str_is_read_as_its_utf8_bytes(text, utf8):
    assert codtok.tokenize_bytes(text, len(utf8)) == [utf8]
    assert codtok.tokenize_bytes(text, 1) == [bytes([b]) for b in utf8]
    with pytest.raises(ValueError, match="^k must be between 1 and sequence length$"):
        codtok.tokenize_bytes(text, len(utf8) + 1)


@pytest.mark.parametrize(
    "seq",
    [b"A\x00C", bytearray(b"A\x00C"), "A\x00C"],
    ids=["bytes", "bytearray", "str"],
)
def test_nul_is_an_ordinary_byte(seq):
    assert codtok.tokenize_bytes(seq, 3) == [b"A\x00C"]
    assert codtok.translate_linear(seq) == "X"
    assert codtok.aa_to_reduced(seq) == "l\x00s"
    assert codtok.is_coding(seq) is False


@pytest.mark.parametrize("seq", ["", b"", bytearray()], ids=["str", "bytes", "bytearray"])
def test_empty_sequence_of_every_kind(seq):
    assert codtok.translate_linear(seq) == ""
    assert codtok.translate_bidi(seq) == ""
    assert codtok.aa_to_reduced(seq) == ""
    assert codtok.mask_positions(seq) == []
    assert codtok.is_coding(seq) is False
    assert codtok.is_canonical(seq) is False


UNSUPPORTED = {
    "None": None,
    "int": 5,
    "float": 1.5,
    "list-of-ints": [65, 67, 71],
    "tuple": ("A", "C"),
    "memoryview": memoryview(b"ACG"),
    "array": array.array("B", b"ACG"),
    "object": object(),
}


@pytest.mark.parametrize("kind", UNSUPPORTED)
@pytest.mark.parametrize("name", NAMES)
def test_unsupported_kind_is_a_type_error(name, kind):
    with pytest.raises(TypeError, match="^expected str, bytes, or bytearray$"):
        getattr(codtok, name)(UNSUPPORTED[kind], *OTHER_ARGS[name])


@pytest.mark.parametrize(
    "seq",
    ["\ud800", "A\udfffC", StrSubclass("AC\ud800")],
    ids=["alone", "inside", "subclass"],
)
@pytest.mark.parametrize("name", NAMES)
def test_lone_surrogate_is_a_unicode_encode_error(name, seq):
    with pytest.raises(UnicodeEncodeError):
        getattr(codtok, name)(seq, *OTHER_ARGS[name])


# The sequence is examined before any other argument, so its error wins over a bad k.
BAD_K = [0, -1, 10]


@pytest.mark.parametrize("k", BAD_K)
@pytest.mark.parametrize(
    "name, rest",
    [
        ("tokenize_bytes", ()),
        ("tokenize_str", ()),
        ("tokenize_gapped_bytes", (88,)),
        ("tokenize_gapped_str", (88,)),
    ],
    ids=["tokenize_bytes", "tokenize_str", "tokenize_gapped_bytes", "tokenize_gapped_str"],
)
def test_sequence_error_wins_over_a_bad_k(name, rest, k):
    function = getattr(codtok, name)
    with pytest.raises(TypeError, match="^expected str, bytes, or bytearray$"):
        function(None, k, *rest)
    with pytest.raises(TypeError, match="^expected str, bytes, or bytearray$"):
        function(memoryview(b"ACGT"), k, *rest)
    with pytest.raises(UnicodeEncodeError):
        function("AC\ud800", k, *rest)
