"""Tokenization: sliding-window k-mers, gapped k-mers and per-position masking."""

import pytest

import codtok

K_ERROR = "^k must be between 1 and sequence length$"


# --- sliding windows -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "seq, k, expected",
    [
        ("ACGTA", 3, ["ACG", "CGT", "GTA"]),
        ("ACGT", 2, ["AC", "CG", "GT"]),
        ("ACGT", 4, ["ACGT"]),
        ("ACGT", 1, ["A", "C", "G", "T"]),
        ("A", 1, ["A"]),
        ("A\x00C\x00", 2, ["A\x00", "\x00C", "C\x00"]),
        ("CASSLGQAYEQYF", 12, ["CASSLGQAYEQY", "ASSLGQAYEQYF"]),
        ("A\u00e9C", 3, ["A\u00e9", "\u00e9C"]),
        ("\u00e9", 2, ["\u00e9"]),
        ("\u20ac", 3, ["\u20ac"]),
        ("x\U0001f600\u00e9y", 7, ["x\U0001f600\u00e9", "\U0001f600\u00e9y"]),
    ],
    ids=["ACGTA-k3", "ACGT-k2", "k-is-n", "k-is-1", "one-byte", "NUL", "k-is-n-minus-1",
         "windows-around-e-acute", "e-acute-k2", "euro-k3", "emoji-in-every-window"],
)
def test_sliding_windows(seq, k, expected, as_kind):
    # Non-ASCII rows place their character inside every window, so each window decodes by
    # itself; they take the decoding path where the ASCII rows take the direct one.
    arg = as_kind(seq)
    as_bytes = codtok.tokenize_bytes(arg, k)
    as_str = codtok.tokenize_str(arg, k)
    assert as_bytes == [text.encode() for text in expected]
    assert as_str == expected
    assert all(type(e) is bytes and len(e) == k for e in as_bytes)
    assert all(type(e) is str for e in as_str)


@pytest.mark.parametrize("k", [1, 2, 5, 17, 40])
def test_sliding_windows_of_ascii_are_its_substrings(k, as_kind):
    text = "CASSLGQAYEQYFGPGTRLTVTEDLKNVFPPEVAVFEPSE"
    expected = [text[i:i + k] for i in range(len(text) - k + 1)]
    assert codtok.tokenize_str(as_kind(text), k) == expected
    assert codtok.tokenize_bytes(as_kind(text), k) == [e.encode() for e in expected]


@pytest.mark.parametrize(
    "seq, k",
    [
        ("\u00e9", 1),
        ("A\u00e9", 1),
        ("A\u00e9", 2),
        ("\u00e9A", 2),
        ("\u00e9\u00e9", 2),
        ("\u00e9\u00e9", 3),
        ("ACGT\u20ac", 2),
        (b"\xff", 1),
        (b"ACG\xff", 2),
        (b"\xc3\xa9\xc3\xa9", 2),
        (bytearray(b"\xed\xa0\x80"), 3),
    ],
    ids=["e-acute-k1", "A-e-acute-k1", "cut-at-the-end", "cut-at-the-start", "two-e-acute-k2",
         "two-e-acute-k3", "euro-after-ascii", "FF", "FF-after-ascii", "e-acute-bytes-k2",
         "encoded-surrogate"],
)
def test_tokenize_str_window_that_is_not_utf8_fails(seq, k):
    with pytest.raises(UnicodeDecodeError):
        codtok.tokenize_str(seq, k)
    # The same windows as bytes are fine.
    n = len(seq.encode() if isinstance(seq, str) else seq)
    assert len(codtok.tokenize_bytes(seq, k)) == n - k + 1


@pytest.mark.parametrize("k", [0, -1, -2147483648, 5, 6, 2147483647])
@pytest.mark.parametrize("name", ["tokenize_bytes", "tokenize_str"])
def test_k_out_of_range(name, k, as_kind):
    with pytest.raises(ValueError, match=K_ERROR):
        getattr(codtok, name)(as_kind("ACGT"), k)


@pytest.mark.parametrize("k", [0, 1, 2, -1])
@pytest.mark.parametrize(
    "name, rest",
    [("tokenize_bytes", ()), ("tokenize_str", ()),
     ("tokenize_gapped_bytes", (88,)), ("tokenize_gapped_str", (200,))],
    ids=["tokenize_bytes", "tokenize_str", "tokenize_gapped_bytes", "tokenize_gapped_str"],
)
def test_empty_sequence_has_no_valid_k(name, rest, k, as_kind):
    with pytest.raises(ValueError, match=K_ERROR):
        getattr(codtok, name)(as_kind(""), k, *rest)


def test_k_counts_utf8_bytes():
    # One character, two bytes: k may reach 2, not beyond.
    assert codtok.tokenize_bytes("\u00e9", 2) == [b"\xc3\xa9"]
    assert codtok.tokenize_bytes("\u00e9", 1) == [b"\xc3", b"\xa9"]
    with pytest.raises(ValueError, match=K_ERROR):
        codtok.tokenize_bytes("\u00e9", 3)


def test_elements_are_plain_types_for_subclass_arguments():
    class Text(str):
        pass

    class Data(bytes):
        pass

    for seq in (Text("ACGT"), Data(b"ACGT"), bytearray(b"ACGT")):
        assert [type(e) for e in codtok.tokenize_bytes(seq, 2)] == [bytes] * 3
        assert [type(e) for e in codtok.tokenize_str(seq, 2)] == [str] * 3
        assert [type(e) for e in codtok.tokenize_gapped_bytes(seq, 2, 88)] == [bytes] * 6
        assert [type(e) for e in codtok.tokenize_gapped_str(seq, 2, 88)] == [str] * 6


def test_elements_are_copies():
    seq = bytearray(b"ACGT")
    windows = codtok.tokenize_bytes(seq, 2)
    seq[:] = b"TTTT"
    assert windows == [b"AC", b"CG", b"GT"]


# --- gapped windows ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "seq, k, mask_byte, expected",
    [
        ("ACGT", 2, 88, [b"XC", b"AX", b"XG", b"CX", b"XT", b"GX"]),
        ("ACGTA", 3, 78, [b"NCG", b"ANG", b"ACN", b"NGT", b"CNT", b"CGN", b"NTA", b"GNA", b"GTN"]),
        ("ACG", 3, 88, [b"XCG", b"AXG", b"ACX"]),
        ("ACG", 1, 88, [b"X", b"X", b"X"]),
        ("AXC", 2, 88, [b"XX", b"AX", b"XC", b"XX"]),
        ("ACGT", 2, 344, [b"XC", b"AX", b"XG", b"CX", b"XT", b"GX"]),
        ("AC", 2, 256 + 78, [b"NC", b"AN"]),
        ("AC", 2, -1, [b"\xffC", b"A\xff"]),
        ("AC", 2, -256 + 88, [b"XC", b"AX"]),
        ("AC", 2, 0, [b"\x00C", b"A\x00"]),
        ("AC", 2, 256, [b"\x00C", b"A\x00"]),
        ("AC", 2, 200, [b"\xc8C", b"A\xc8"]),
        ("AC", 2, 0xE9, [b"\xe9C", b"A\xe9"]),
        ("A\u00e9", 2, 88, [b"X\xc3", b"AX", b"X\xa9", b"\xc3X"]),
        ("A\u00e9", 1, 88, [b"X", b"X", b"X"]),
    ],
    ids=["ACGT-k2", "window-major-k3", "k-is-n", "k-is-1", "mask-already-there", "344-is-88",
         "334-is-78", "minus-1-is-FF", "minus-168-is-88", "zero-is-NUL", "256-is-NUL",
         "200", "latin-1-e-acute", "non-ascii-k2", "non-ascii-k1"],
)
def test_tokenize_gapped_bytes(seq, k, mask_byte, expected, as_kind):
    assert codtok.tokenize_gapped_bytes(as_kind(seq), k, mask_byte) == expected


def test_gapped_elements_are_window_major():
    seq = b"CASSLGQAYEQYF"
    for k in (1, 2, 3, 7, len(seq)):
        result = codtok.tokenize_gapped_bytes(seq, k, ord("."))
        windows = len(seq) - k + 1
        assert len(result) == k * windows
        for j in range(windows):
            for p in range(k):
                window = bytearray(seq[j:j + k])
                window[p] = ord(".")
                assert result[j * k + p] == window, (k, j, p)


def test_ten_bytes_with_k_3_give_24_elements():
    assert len(codtok.tokenize_gapped_bytes(b"ACGTACGTAC", 3, 88)) == 24
    assert len(codtok.tokenize_gapped_str(b"ACGTACGTAC", 3, 88)) == 24


@pytest.mark.parametrize(
    "seq, k, mask_byte, expected",
    [
        ("ACGT", 2, 88, ["XC", "AX", "XG", "CX", "XT", "GX"]),
        ("ACG", 3, 88, ["XCG", "AXG", "ACX"]),
        ("ACGT", 2, 344, ["XC", "AX", "XG", "CX", "XT", "GX"]),
        ("AC", 2, 0, ["\x00C", "A\x00"]),
        ("AC", 2, 127, ["\x7fC", "A\x7f"]),
        ("A", 1, 88, ["X"]),
        ("A\u00e9", 1, 88, ["X", "X", "X"]),
        ("\u20ac", 1, 0, ["\x00", "\x00", "\x00"]),
        (b"\xff\xfe", 1, 88, ["X", "X"]),
        (bytearray(b"\xff\xfe"), 1, 88, ["X", "X"]),
        (b"\xc3\xa9\xc3\xa9", 1, 78, ["N"] * 4),
    ],
    ids=["ACGT-k2", "k-is-n", "344-is-88", "zero-is-NUL", "DEL", "one-byte",
         "non-ascii-str-k1", "euro-k1-NUL", "FF-FE-k1", "FF-FE-bytearray-k1", "e-acute-bytes-k1"],
)
def test_tokenize_gapped_str(seq, k, mask_byte, expected):
    # With k = 1 every element is the mask byte alone, whatever the sequence holds.
    result = codtok.tokenize_gapped_str(seq, k, mask_byte)
    assert result == expected
    assert all(type(e) is str for e in result)


@pytest.mark.parametrize("mask_byte", [0, 45, 88, 127, 344, -168])
@pytest.mark.parametrize("k", [1, 2, 4, 9])
def test_gapped_str_of_ascii_is_gapped_bytes_decoded(k, mask_byte, as_kind):
    seq = as_kind("CASSLGQAY")
    expected = [e.decode("ascii") for e in codtok.tokenize_gapped_bytes(seq, k, mask_byte)]
    assert codtok.tokenize_gapped_str(seq, k, mask_byte) == expected


@pytest.mark.parametrize(
    "seq, k, mask_byte",
    [
        ("ACGT", 2, 200),
        ("ACGT", 1, 200),
        ("ACGT", 4, -1),
        ("ACGT", 2, 0x80),
        ("ACGT", 2, 0xE9),
        ("A\u00e9", 2, 88),
        ("\u00e9A", 2, 88),
        ("\u00e9", 2, 88),
        ("ACG\u20ac", 4, 0),
        (b"\xc3\xa9", 2, 0xC3),
        (b"\xff\xfe", 1, 0xFF),
        (b"\xff\xfe", 2, 88),
    ],
    ids=["ascii-mask-200", "ascii-k1-mask-200", "ascii-mask-minus-1", "ascii-mask-80",
         "ascii-mask-latin-1", "A-e-acute", "e-acute-A", "e-acute", "euro-k4",
         "lead-byte-mask", "FF-FE-k1-mask-FF", "FF-FE-k2"],
)
def test_tokenize_gapped_str_element_that_is_not_utf8_fails(seq, k, mask_byte):
    with pytest.raises(UnicodeDecodeError):
        codtok.tokenize_gapped_str(seq, k, mask_byte)
    # The same elements as bytes are fine.
    assert codtok.tokenize_gapped_bytes(seq, k, mask_byte)


@pytest.mark.parametrize("mask_byte", [88, 200, -1, 0])
@pytest.mark.parametrize("k", [0, -1, 5, -2147483648, 2147483647])
@pytest.mark.parametrize("name", ["tokenize_gapped_bytes", "tokenize_gapped_str"])
def test_gapped_k_out_of_range(name, k, mask_byte, as_kind):
    with pytest.raises(ValueError, match=K_ERROR):
        getattr(codtok, name)(as_kind("ACGT"), k, mask_byte)


def test_gapped_k_is_n_masks_each_byte_of_the_whole_sequence():
    seq = b"CASSLGQ"
    assert codtok.tokenize_gapped_bytes(seq, len(seq), 42) == [
        seq[:p] + b"*" + seq[p + 1:] for p in range(len(seq))
    ]


# --- per-position masking ------------------------------------------------------------------

DEFAULT = "default"


@pytest.mark.parametrize(
    "seq, mask_char, expected",
    [
        ("", "X", []),
        ("", "\u00e9", []),
        ("", "\x00", []),
        ("ACG", DEFAULT, ["XCG", "AXG", "ACX"]),
        ("ACG", "N", ["NCG", "ANG", "ACN"]),
        ("A", DEFAULT, ["X"]),
        ("AX", DEFAULT, ["XX", "AX"]),
        ("XX", "X", ["XX", "XX"]),
        ("ACG", "\x00", ["\x00CG", "A\x00G", "AC\x00"]),
        ("A\x00C", DEFAULT, ["X\x00C", "AXC", "A\x00X"]),
        ("CASSLGQAYEQYF", "_", ["CASSLGQAYEQYF"[:i] + "_" + "CASSLGQAYEQYF"[i + 1:] for i in range(13)]),
    ],
    ids=["empty", "empty-latin-1-mask", "empty-NUL-mask", "default-mask", "mask-N", "one-letter",
         "mask-already-there", "all-masks", "NUL-mask", "NUL-in-sequence", "cdr3"],
)
def test_mask_positions(seq, mask_char, expected, as_kind):
    args = () if mask_char is DEFAULT else (mask_char,)
    result = codtok.mask_positions(as_kind(seq), *args)
    assert result == expected
    assert all(type(e) is str and len(e) == len(seq) for e in result)


@pytest.mark.parametrize(
    "seq, mask_char, expected",
    [
        (b"\xff", "X", ["X"]),
        (bytearray(b"\x80"), "N", ["N"]),
        (b"\xc3", "\x00", ["\x00"]),
    ],
    ids=["FF", "80-bytearray", "lead-byte-NUL-mask"],
)
def test_mask_positions_of_one_non_ascii_byte(seq, mask_char, expected):
    # The only copy masks that byte itself.
    assert codtok.mask_positions(seq, mask_char) == expected


@pytest.mark.parametrize(
    "seq, mask_char",
    [
        ("A\u00e9", "X"),
        ("\u00e9", "X"),
        ("\u20acA", "N"),
        (b"\xffA", "X"),
        (b"A\xff", "X"),
        (b"\xc3\xa9", "X"),
        (bytearray(b"AC\xc3\xa9"), "X"),
        ("ACG", "\u00e9"),
        ("A", "\u00e9"),
        (b"A", "\u0080"),
        ("ACG", b"\xff"),
    ],
    ids=["A-e-acute", "e-acute", "euro-A", "FF-A", "A-FF", "e-acute-bytes", "e-acute-bytearray",
         "latin-1-mask", "one-letter-latin-1-mask", "mask-U+0080", "mask-byte-FF"],
)
def test_mask_positions_copy_that_is_not_utf8_fails(seq, mask_char):
    with pytest.raises(UnicodeDecodeError):
        codtok.mask_positions(seq, mask_char)


def test_mask_positions_leaves_the_argument_alone():
    for seq in (bytearray(b"ACGT"), bytearray(b"AC\xff")):
        before = bytes(seq)
        try:
            codtok.mask_positions(seq)
        except UnicodeDecodeError:
            pass
        assert seq == before


def test_mask_char_is_converted_before_the_sequence_is_examined():
    with pytest.raises(ValueError, match="^Cannot convert empty string to a character$"):
        codtok.mask_positions(None, "")
