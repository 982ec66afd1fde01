"""The residue alphabet: the reduced rewrite and the two sequence tests."""

import pytest

import codtok
from reference import REDUCED, STANDARD_AA


@pytest.mark.parametrize(
    "seq, expected",
    [
        ("", ""),
        ("ACDEFGHIKLMNPQRSTVWY", "lsccFGblblsmPmbhhlWY"),
        ("CASSLGQAYEQYF", "slhhlGmlYcmYF"),
        ("acdBZJOUX*_-", "acdBZJOUX*_-"),
        ("lsccFGblblsmPmbhhlWY", "lsccFGblblsmPmbhhlWY"),
        ("ACD", "lsc"),
        ("A\u00e9", "l\u00e9"),
        ("\u20acCASS\U0001f600F", "\u20acslhh\U0001f600F"),
        ("M_*X", "s_*X"),
        ("A C\tD\n\x00", "l s\tc\n\x00"),
    ],
    ids=["empty", "standard-letters", "cdr3", "pass-through", "already-reduced", "ACD",
         "e-acute-kept", "euro-and-emoji-kept", "translator-symbols", "space-and-control"],
)
def test_aa_to_reduced(seq, expected, as_kind):
    result = codtok.aa_to_reduced(as_kind(seq))
    assert type(result) is str
    assert result == expected
    assert codtok.aa_to_reduced(result) == result


def test_aa_to_reduced_of_every_ascii_byte():
    for value in range(0x80):
        char = chr(value)
        expected = chr(REDUCED.get(value, value))
        for seq in (char, bytes([value]), bytearray([value]), char * 40):
            assert codtok.aa_to_reduced(seq) == expected * len(seq), value


def test_aa_to_reduced_is_idempotent_over_every_byte_value():
    # Below 0x80 a byte value is its own one-character text; from 0x80 up it is read as the
    # character of that code point, whose two UTF-8 bytes pass through unchanged.
    for value in range(256):
        once = codtok.aa_to_reduced(chr(value))
        assert codtok.aa_to_reduced(once) == once, value
        assert codtok.aa_to_reduced(once.encode()) == once, value
        if value >= 0x80:
            assert once == chr(value), value
            # The lone byte itself is no UTF-8, and the result is decoded strictly.
            with pytest.raises(UnicodeDecodeError):
                codtok.aa_to_reduced(bytes([value]))


@pytest.mark.parametrize(
    "seq",
    [
        b"A\xff",
        bytearray(b"A\xff"),
        b"\x80",
        b"\xc3",
        b"ACD\xc3\xa9\xc3",
        b"\xed\xa0\x80",
        b"CASS" * 100 + b"\xfe",
    ],
    ids=["A-then-FF", "bytearray", "lone-continuation", "truncated-lead", "truncated-after-valid",
         "encoded-surrogate", "invalid-at-the-end"],
)
def test_aa_to_reduced_of_invalid_utf8_bytes_is_a_decode_error(seq):
    with pytest.raises(UnicodeDecodeError):
        codtok.aa_to_reduced(seq)


@pytest.mark.parametrize(
    "seq, expected",
    [
        (b"A\xc3\xa9", "l\u00e9"),
        (b"\xe2\x82\xacCASS" * 50, "\u20acslhh" * 50),
    ],
    ids=["e-acute", "long-euro"],
)
def test_aa_to_reduced_of_valid_utf8_bytes(seq, expected):
    assert codtok.aa_to_reduced(seq) == expected


IS_CODING = [
    ("", False),
    ("ACDEFGHIKLMNPQRSTVWY", True),
    ("ACD", True),
    ("W", True),
    ("CASSLGQAYEQYF", True),
    ("ACDX", False),
    ("AC*D", False),
    ("_ACD", False),
    ("ACDe", False),
    ("AC D", False),
    ("ACD\n", False),
    ("AC\x00D", False),
    ("ACD\u00e9", False),
    ("B", False),
    ("ACDEFGHIKLMNPQRSTVWYZ", False),
]


@pytest.mark.parametrize("seq, expected", IS_CODING, ids=[repr(row[0]) for row in IS_CODING])
def test_is_coding(seq, expected, as_kind):
    assert codtok.is_coding(as_kind(seq)) is expected


def test_is_coding_of_every_single_byte():
    for value in range(256):
        expected = value in STANDARD_AA
        assert codtok.is_coding(bytes([value])) is expected, value
        assert codtok.is_coding(chr(value)) is expected, value
        assert codtok.is_coding(b"ACD" + bytes([value]) + b"EF") is expected, value


IS_CANONICAL = [
    ("", False),
    ("C", False),
    ("F", False),
    ("CF", True),
    ("CW", True),
    ("CAF", True),
    ("CASSLGQAYEQYF", True),
    ("CCW", True),
    ("CWF", True),
    ("CAY", False),
    ("AF", False),
    ("cF", False),
    ("Cf", False),
    ("CXF", False),
    ("CF ", False),
    (" CF", False),
    ("C\u00e9F", False),
    ("CASS*F", False),
    ("ACDEFGHIKLMNPQRSTVWY", False),
    ("FC", False),
    ("CC", False),
]


@pytest.mark.parametrize("seq, expected", IS_CANONICAL, ids=[repr(row[0]) for row in IS_CANONICAL])
def test_is_canonical(seq, expected, as_kind):
    assert codtok.is_canonical(as_kind(seq)) is expected


def test_is_canonical_needs_standard_letters_between_the_ends():
    for value in range(256):
        seq = b"CA" + bytes([value]) + b"SF"
        assert codtok.is_canonical(seq) is (value in STANDARD_AA), value
