"""C-native sequence translation and tokenization

Every function takes its sequence `seq` as a str, bytes or bytearray and works on its bytes: a str
is read through its UTF-8 form, so every length, position and `k` counts bytes, not characters.
Every str result is decoded strictly from the bytes it is made of; where those bytes are not valid
UTF-8 the call raises UnicodeDecodeError and returns nothing. Any other kind of `seq` raises
TypeError("expected str, bytes, or bytearray"), checked before any other argument; a str holding a
lone surrogate has no UTF-8 form and raises UnicodeEncodeError.
"""

# Types of the compiled codtok module. It is a single extension module rather than a package, so
# its types ship as this stub-only package beside it in the wheel. The first line of each
# docstring is the module's own; the rest is what an editor shows on hover, and the test suite
# runs every example in it against the module.

def translate_linear(seq: str | bytes | bytearray) -> str:
    """Translate nucleotide sequence to amino acids (linear, incomplete codon → '_')

    Reads codons back to back from the first byte, with the standard genetic code, and gives one
    letter per codon: `*` for a stop codon (translation goes on after it), `X` for a codon holding
    any byte other than upper-case A, C, G or T (lower case, U, N and the other IUPAC letters,
    non-ASCII bytes). One or two bytes left over at the end give a single `_`, so the result has
    len(seq) / 3 characters rounded up, counted in bytes. No content is an error.

    >>> codtok.translate_linear("ATGTTTAA")
    'MF_'
    >>> codtok.translate_linear(b"ATGNNNtaa")
    'MXX'

    Raises TypeError for a `seq` that is not str, bytes or bytearray.
    """

def translate_bidi(seq: str | bytes | bytearray) -> str:
    """Translate nucleotide sequence to amino acids (bidirectional, gap '_' inserted)

    For reads whose length is not a multiple of three, such as junctions with an indel or an
    incomplete codon: both ends are read in frame, so the conserved codons at either end survive.
    Up to four codons are read from the 5' end, then one `_` stands for the one or two bytes that
    fit neither frame (they are never read), then the rest is read in the frame of the last byte.
    The `_` sits at index min(4, (n // 3) // 2), n being the length in bytes: the fifth character
    from 25 bytes on. For a length that is a multiple of three the result is exactly
    translate_linear(seq), with no `_`. Codons translate as in translate_linear (`X`, `*`).

    >>> codtok.translate_bidi("ATGCTTT")  # ATG | C | TTT
    'M_F'
    >>> junction = "TGTGCCAGCAGTTTAGGGAGGCTTACGAGCAGTACTTC"  # a base lost mid-way
    >>> codtok.translate_bidi(junction)  # both conserved ends in frame
    'CASS_REAYEQYF'
    >>> codtok.translate_linear(junction)  # the 3' end out of frame
    'CASSLGRLTSST_'

    Raises TypeError for a `seq` that is not str, bytes or bytearray.
    """

def aa_to_reduced(seq: str | bytes | bytearray) -> str:
    """Convert amino acid sequence to reduced alphabet

    Rewrites each byte through a reduced amino-acid alphabet: A I L V become `l`, C M `s`, D E `c`,
    H K R `b`, N Q `m`, S T `h`; F G P W Y and the translators' `*`, `X` and `_` stay as they are,
    and every other byte (lower case, other letters, non-ASCII characters) passes through unchanged.
    The result has one byte per input byte, and rewriting it again changes nothing.

    >>> codtok.aa_to_reduced("CASSLGQAYEQYF")
    'slhhlGmlYcmYF'
    >>> codtok.aa_to_reduced("Aé")
    'lé'

    Raises TypeError for a `seq` that is not str, bytes or bytearray, and UnicodeDecodeError for a
    bytes or bytearray that is not valid UTF-8 (the result is a str).
    """

def tokenize_bytes(seq: str | bytes | bytearray, k: int) -> list[bytes]:
    """Sliding window k-mers as list[bytes]

    Returns every window of `k` consecutive bytes, in the order of its start: len(seq) - k + 1
    bytes objects of exactly `k` bytes each. A str is cut through its UTF-8 form, so a window may
    hold part of a character.

    >>> codtok.tokenize_bytes(b"ACGTA", 3)
    [b'ACG', b'CGT', b'GTA']
    >>> codtok.tokenize_bytes("é", 2)  # one character, two bytes
    [b'\\xc3\\xa9']
    >>> codtok.tokenize_bytes(b"ACG", 4)
    Traceback (most recent call last):
    ...
    ValueError: k must be between 1 and sequence length

    Raises TypeError for a `seq` that is not str, bytes or bytearray (checked first) and for a `k`
    that is not an integer in the signed 32-bit range; ValueError when `k` is not between 1 and
    the length in bytes (so an empty `seq` always raises it).
    """

def tokenize_str(seq: str | bytes | bytearray, k: int) -> list[str]:
    """Sliding window k-mers as list[str]

    The windows of tokenize_bytes, each decoded by itself as strict UTF-8 into a str. Over ASCII
    the two give the same texts; a window that cuts a multi-byte character raises
    UnicodeDecodeError, even though the whole sequence is valid UTF-8.

    >>> codtok.tokenize_str("CASSF", 3)
    ['CAS', 'ASS', 'SSF']
    >>> codtok.tokenize_str("é", 1)
    Traceback (most recent call last):
    ...
    UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data

    Raises TypeError and ValueError as tokenize_bytes does, and UnicodeDecodeError for a window
    that is not valid UTF-8 by itself; no partial list is returned.
    """

def tokenize_gapped_bytes(seq: str | bytes | bytearray, k: int, mask_byte: int) -> list[bytes]:
    """Gapped k-mers (each position masked) as list[bytes]

    For every window of `k` bytes, in the order of its start, gives `k` copies of it, each with
    one position replaced by the mask byte, position 0 first: k * (len(seq) - k + 1) bytes objects.
    The mask byte is the low eight bits of `mask_byte` (344 acts as 88, -1 as 255). A position that
    already holds the mask still gives its copy.

    >>> codtok.tokenize_gapped_bytes(b"ACGT", 2, ord("X"))
    [b'XC', b'AX', b'XG', b'CX', b'XT', b'GX']

    Raises TypeError for a `seq` that is not str, bytes or bytearray (checked first) and for a `k`
    or `mask_byte` that is not an integer in the signed 32-bit range; ValueError when `k` is not
    between 1 and the length in bytes.
    """

def tokenize_gapped_str(seq: str | bytes | bytearray, k: int, mask_byte: int) -> list[str]:
    """Gapped k-mers (each position masked) as list[str]

    The copies of tokenize_gapped_bytes, each decoded by itself as strict UTF-8 into a str. With a
    mask byte below 128 over ASCII the texts are the same; with a mask byte of 128 or more, or
    with `k` of 2 or more over a sequence holding a multi-byte character, some copy is not valid
    UTF-8 and the call raises UnicodeDecodeError.

    >>> codtok.tokenize_gapped_str("ACGT", 2, 88)
    ['XC', 'AX', 'XG', 'CX', 'XT', 'GX']
    >>> codtok.tokenize_gapped_str("ACG", 2, 200)
    Traceback (most recent call last):
    ...
    UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc8 in position 0: invalid continuation byte

    Raises TypeError and ValueError as tokenize_gapped_bytes does, and UnicodeDecodeError for a
    copy that is not valid UTF-8 by itself; no partial list is returned.
    """

def mask_positions(seq: str | bytes | bytearray, mask_char: str = "X") -> list[str]:
    """Return list[str] with each position replaced by mask_char

    Gives one copy of the whole sequence per byte position, with that position replaced by the
    mask: the inputs of a masked language model, one per residue. `mask_char` is one character up
    to U+00FF and is written as one byte, its Latin-1 value. Each copy is decoded as strict UTF-8,
    so the call succeeds over ASCII sequences (and any single byte) with a mask below U+0080; a
    non-ASCII byte in a `seq` of two bytes or more, or a mask from U+0080 up, raises
    UnicodeDecodeError. An empty `seq` gives an empty list, whatever the mask.

    >>> codtok.mask_positions("ACG")
    ['XCG', 'AXG', 'ACX']
    >>> codtok.mask_positions(b"ACG", "N")
    ['NCG', 'ANG', 'ACN']
    >>> codtok.mask_positions("Aé")
    Traceback (most recent call last):
    ...
    UnicodeDecodeError: 'utf-8' codec can't decode byte 0xa9 in position 2: invalid start byte

    Raises TypeError for a `seq` that is not str, bytes or bytearray; ValueError for a `mask_char`
    that is empty, longer than one character or above U+00FF; UnicodeDecodeError as above, with no
    partial list returned.
    """

def is_coding(seq: str | bytes | bytearray) -> bool:
    """Return True iff all characters are standard amino-acid letters

    True when `seq` is not empty and every byte is one of the twenty upper-case letters
    ACDEFGHIKLMNPQRSTVWY; `X`, `*`, `_`, lower case, white space or any non-ASCII character make
    it False, and so does an empty sequence.

    >>> codtok.is_coding("CASSLGQAYEQYF"), codtok.is_coding("CASX*F"), codtok.is_coding("")
    (True, False, False)

    Raises TypeError for a `seq` that is not str, bytes or bytearray.
    """

def is_canonical(seq: str | bytes | bytearray) -> bool:
    """Return True iff seq starts with C, ends with F or W, all standard AA

    The shape of a canonical CDR3: at least two letters, the first `C`, the last `F` or `W`, and
    every one a standard amino-acid letter as is_coding asks. A translation that holds `X`, `*`
    or `_` is never canonical.

    >>> codtok.is_canonical("CASSLGQAYEQYF"), codtok.is_canonical("CW"), codtok.is_canonical("CAY")
    (True, True, False)
    >>> codtok.is_canonical(codtok.translate_bidi("TGTGCCAGCAGTTTAGGGAGGCTTACGAGCAGTACTTC"))
    False

    Raises TypeError for a `seq` that is not str, bytes or bytearray.
    """
