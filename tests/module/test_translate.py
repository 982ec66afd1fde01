"""Codon translation: the codon table, linear translation and translation from both ends."""

import itertools

import pytest

import codtok
from reference import BASES, CODON_TABLE as CODON_LETTERS

# Every codon with its letter, in the A, T, G, C order of the nucleotide codes: codon (b1, b2, b3)
# is entry 16 * code(b1) + 4 * code(b2) + code(b3) of the model's table.
CODON_TABLE = {
    "".join(codon): letter
    for codon, letter in zip(itertools.product(BASES, repeat=3), CODON_LETTERS, strict=True)
}

TRANSLATORS = [codtok.translate_linear, codtok.translate_bidi]


@pytest.mark.parametrize("codon", CODON_TABLE)
def test_every_codon(codon, as_kind):
    # A length that is a multiple of 3 reads the same in both translators.
    for translate in TRANSLATORS:
        assert translate(as_kind(codon)) == CODON_TABLE[codon]


def test_all_codons_in_code_order_give_the_table():
    assert codtok.translate_linear("".join(CODON_TABLE)) == CODON_LETTERS


@pytest.mark.parametrize("place", [0, 1, 2], ids=["first-base", "second-base", "third-base"])
@pytest.mark.parametrize("translate", TRANSLATORS, ids=lambda f: f.__name__)
def test_every_byte_without_a_code_gives_x(translate, place):
    # Only upper-case A, T, G and C have a code: every other byte value, in any place of the
    # codon, makes the codon X.
    for value in range(256):
        codon = bytearray(b"ATG")
        codon[place] = value
        assert translate(bytes(codon)) == CODON_TABLE.get(codon.decode("latin-1"), "X"), value


@pytest.mark.parametrize(
    "seq, expected",
    [
        ("", ""),
        ("A", "_"),
        ("AT", "_"),
        ("ATG", "M"),
        ("ATGTTT", "MF"),
        ("ATGTTTA", "MF_"),
        ("ATGTTTAA", "MF_"),
        ("ATGTTTNN", "MF_"),
        ("ATGTAAATG", "M*M"),
        ("TAA", "*"),
        ("TAG", "*"),
        ("TGA", "*"),
        ("atgttt", "XX"),
        ("AUGUUU", "XX"),
        ("ATGNNNTTT", "MXF"),
        ("ATGTTT\n", "MF_"),
        ("AT\u00e9", "X_"),
        ("\u00e9ATG", "X_"),
        ("\u00e9\u00e9\u00e9", "XX"),
        ("ATGC\u00e9", "MX"),
    ],
    ids=repr,
)
def test_translate_linear(seq, expected, as_kind):
    assert codtok.translate_linear(as_kind(seq)) == expected


@pytest.mark.parametrize("n", [*range(13), 299, 300, 301, 302])
def test_linear_length_is_n_over_3_rounded_up(n):
    result = codtok.translate_linear(b"ACG" * (n // 3) + b"AC"[: n % 3])
    assert len(result) == -(-n // 3)
    assert result.count("_") == (1 if n % 3 else 0)
    assert not n % 3 or result.endswith("_")


# --- translation from both ends ------------------------------------------------------------


BIDI_EXAMPLES = [
    ("", "", ""),
    ("A", "_", "_"),
    ("AT", "_", "_"),
    ("ATG", "M", "M"),
    ("AATG", "_M", "N_"),
    ("AAATG", "_M", "K_"),
    ("ATGCTTT", "M_F", "ML_"),
    ("ATGTTTAA", "M_*", "MF_"),
    ("ATGCTTTAGC", "M_FS", "ML*_"),
    ("AAAAAAAAAAAAGG", "KK_KR", "KKKK_"),
    ("ATGGCTTGGAAACCTTTGGGCATTAA", "MAWK_FGH*", "MAWKPLGI_"),
    ("ATGGCTTGGAAACCCTTTGGGCATTAA", "MAWKPFGH*", "MAWKPFGH*"),
    ("ATGGCTTGGAAACTTTGGGCATTAAGGC", "MAWK_FGH*G", "MAWKLWALR_"),
    ("ATGGCTTGGAAACTTTGGGCATTAAGGCAAAGGG", "MAWK_FGH*GKG", "MAWKLWALRQR_"),
    ("ATGZZTTT", "M_F", "MX_"),
    ("ATGCCTTT", "M_F", "MP_"),
    ("atgCCTTT", "X_F", "XP_"),
    ("AUGCCUUU", "X_X", "XX_"),
    ("NNNCCTTT", "X_F", "XP_"),
    ("TAAGCTAG", "*_*", "*A_"),
    ("ATG\u00e9TTT", "M_F", "MX_"),
    ("ATGC\u00e9TT", "M_X", "MX_"),
]


@pytest.mark.parametrize("seq, bidi, linear", BIDI_EXAMPLES, ids=[repr(row[0]) for row in BIDI_EXAMPLES])
def test_translate_bidi_worked_examples(seq, bidi, linear, as_kind):
    assert codtok.translate_bidi(as_kind(seq)) == bidi
    assert codtok.translate_linear(as_kind(seq)) == linear


def varied(n):
    """n bytes of A, C, G and T in which neighbouring codons and shifted frames differ."""
    pattern = b"ATGGCTTGGAAACCCTTTGGGCATTAAGGCAAAGGGTCACGTAGTTAC"
    return (pattern * (n // len(pattern) + 1))[:n]


# n, gap index, bytes read from the 5' end, bytes under "_", bytes read from the 3' end (first
# and last byte, None for none), result length.
LAYOUT = [
    (1, 0, None, (0, 0), None, 1),
    (2, 0, None, (0, 1), None, 1),
    (4, 0, None, (0, 0), (1, 3), 2),
    (5, 0, None, (0, 1), (2, 4), 2),
    (7, 1, (0, 2), (3, 3), (4, 6), 3),
    (8, 1, (0, 2), (3, 4), (5, 7), 3),
    (10, 1, (0, 2), (3, 3), (4, 9), 4),
    (11, 1, (0, 2), (3, 4), (5, 10), 4),
    (13, 2, (0, 5), (6, 6), (7, 12), 5),
    (14, 2, (0, 5), (6, 7), (8, 13), 5),
    (16, 2, (0, 5), (6, 6), (7, 15), 6),
    (17, 2, (0, 5), (6, 7), (8, 16), 6),
    (19, 3, (0, 8), (9, 9), (10, 18), 7),
    (20, 3, (0, 8), (9, 10), (11, 19), 7),
    (22, 3, (0, 8), (9, 9), (10, 21), 8),
    (23, 3, (0, 8), (9, 10), (11, 22), 8),
    (25, 4, (0, 11), (12, 12), (13, 24), 9),
    (26, 4, (0, 11), (12, 13), (14, 25), 9),
    (28, 4, (0, 11), (12, 12), (13, 27), 10),
    (29, 4, (0, 11), (12, 13), (14, 28), 10),
    # From 28 bytes on the 5' side stays at four codons.
    (31, 4, (0, 11), (12, 12), (13, 30), 11),
    (32, 4, (0, 11), (12, 13), (14, 31), 11),
    (100, 4, (0, 11), (12, 12), (13, 99), 34),
    (1001, 4, (0, 11), (12, 13), (14, 1000), 334),
]


@pytest.mark.parametrize("n, g, five, gap, three, length", LAYOUT, ids=[f"n={row[0]}" for row in LAYOUT])
def test_translate_bidi_layout(n, g, five, gap, three, length):
    seq = varied(n)
    result = codtok.translate_bidi(seq)
    assert len(result) == length
    assert result.index("_") == g and result.count("_") == 1
    assert result[:g] == (codtok.translate_linear(seq[five[0]:five[1] + 1]) if five else "")
    assert result[g + 1:] == (codtok.translate_linear(seq[three[0]:three[1] + 1]) if three else "")

    # The bytes under the gap are never read...
    hidden = bytearray(seq)
    hidden[gap[0]:gap[1] + 1] = b"Z" * (gap[1] - gap[0] + 1)
    assert codtok.translate_bidi(hidden) == result
    # ...and every other byte is read in the codon the table puts it in.
    for p in range(n):
        if gap[0] <= p <= gap[1]:
            continue
        index = p // 3 if p < gap[0] else g + 1 + (p - three[0]) // 3
        spoiled = bytearray(seq)
        spoiled[p] = ord("Z")
        assert codtok.translate_bidi(spoiled) == result[:index] + "X" + result[index + 1:], p


@pytest.mark.parametrize("n", [0, 3, 6, 9, 12, 24, 27, 30, 33, 300])
def test_translate_bidi_of_whole_codons_is_linear(n, as_kind):
    # Some bytes without a code, so X codons take part too.
    seq = "".join("n" if i % 7 == 3 else chr(b) for i, b in enumerate(varied(n)))
    assert codtok.translate_bidi(as_kind(seq)) == codtok.translate_linear(as_kind(seq))
    assert "_" not in codtok.translate_bidi(as_kind(seq))
