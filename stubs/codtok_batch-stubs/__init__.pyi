"""codtok's functions over whole columns: Arrow arrays and lists in, pyarrow arrays out

Each of codtok's ten functions takes a whole column here, named `column` where codtok says `seq`,
and gives, row by row, exactly what codtok's function gives for that row: a null row gives null.
The rows are read and the results written with the interpreter lock released, through the same
kernels as codtok; the module starts no threads of its own, so callers parallelise over chunks.

A column is one of:
- an object with the Arrow PyCapsule interface: `__arrow_c_array__` (preferred; the result is a
  pyarrow.Array) or `__arrow_c_stream__` (the result is a pyarrow.ChunkedArray of as many chunks),
  of Arrow type string, large_string, string_view, binary, large_binary or binary_view;
- a list or tuple of str, bytes, bytearray and None (the result is a pyarrow.Array);
- a pandas Series of dtype str, string, an ArrowDtype of a string or binary type, or object
  holding str, bytes and None: the result is a Series with the same index and name, its dtype
  the input's for str results (str for object), pd.ArrowDtype(pa.bool_()) for bool results (a
  null stays null) and the ArrowDtype of the result's Arrow type for the others;
- a polars Series of dtype String or Binary: the result is a polars Series with the same name
  and chunks (String results stay string_view, with no copy);
- the columns of ds.with_format("arrow") in Hugging Face datasets, which are pyarrow
  ChunkedArrays (a datasets Column, which gives Python objects, raises TypeError).
Anything else raises TypeError naming what was given, as does a list element of another kind
(always, naming its row), a Series of another dtype (naming it), or an object Series that pyarrow
cannot convert (chained from pyarrow's error).

The result type depends only on the column's type and the arguments: str results are
large_string (string_view for a view column), bytes results large_binary (binary_view for a view
column), bool results boolean, list results large_list of those.

Where codtok would raise for a row, the call raises the same exception for the lowest such row,
its message (or a UnicodeError's reason) prefixed with "row N: ", N counted from 0 over the whole
column; with errors="null" such rows become null instead. Arguments (k, mask_byte, mask_char,
errors) are checked before any row, with codtok's messages. pyarrow comes with the extra
`codtok[arrow]`; without it the module imports, and a call says what to install.
"""

# Types of the compiled codtok_batch module, a single extension module beside codtok; its types
# ship as this stub-only package. The first line of each docstring is the module's own; the test
# suite runs every example below against the module.

from typing import Any, Literal, Protocol

import numpy

class _ArrowArrayExportable(Protocol):
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

class _ArrowStreamExportable(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

_Row = str | bytes | bytearray | None
# A pandas or a polars Series is a column through its __arrow_c_stream__.
_Column = _ArrowArrayExportable | _ArrowStreamExportable | list[_Row] | tuple[_Row, ...]
_Errors = Literal["raise", "null"]
# A pyarrow.Array, a pyarrow.ChunkedArray for a stream, a pandas or polars Series for a Series.
# pyarrow ships no type information, so naming its classes here would make every strict type
# check of a caller fail on the import.
_Result = Any

def translate_linear(column: _Column, *, errors: _Errors = "raise") -> _Result:
    """Translate each nucleotide sequence to amino acids (linear, incomplete codon → '_')

    codtok.translate_linear on every row.

    >>> codtok_batch.translate_linear(pa.array(["ATGTTTAA", None, "ACG"])).to_pylist()
    ['MF_', None, 'T']
    >>> codtok_batch.translate_linear(["ATG", b"TAA"]).type
    DataType(large_string)
    """

def translate_bidi(column: _Column, *, errors: _Errors = "raise") -> _Result:
    """Translate each nucleotide sequence to amino acids (bidirectional, gap '_' inserted)

    codtok.translate_bidi on every row.

    >>> codtok_batch.translate_bidi(pa.array(["ATGCTTT", "ATGTTT"], pa.string_view())).to_pylist()
    ['M_F', 'MF']
    """

def aa_to_reduced(column: _Column, *, errors: _Errors = "raise") -> _Result:
    """Convert each amino acid sequence to reduced alphabet

    codtok.aa_to_reduced on every row: a binary row that is not valid UTF-8 raises
    UnicodeDecodeError (or, with errors="null", gives null).

    >>> codtok_batch.aa_to_reduced(["CASSLGQAYEQYF", "Aé"]).to_pylist()
    ['slhhlGmlYcmYF', 'lé']
    >>> codtok_batch.aa_to_reduced(pa.array([b"CAS", b"C\\xff"]), errors="null").to_pylist()
    ['slh', None]
    """

def is_coding(column: _Column, *, errors: _Errors = "raise") -> _Result:
    """True for each row whose characters are all standard amino-acid letters

    codtok.is_coding on every row, as a boolean array.

    >>> codtok_batch.is_coding(["CASS", "CAXS", "", None]).to_pylist()
    [True, False, False, None]
    """

def is_canonical(column: _Column, *, errors: _Errors = "raise") -> _Result:
    """True for each row that starts with C, ends with F or W, all standard AA

    codtok.is_canonical on every row, as a boolean array.

    >>> codtok_batch.is_canonical(["CASSF", "CASS"]).to_pylist()
    [True, False]
    """

def tokenize_bytes(column: _Column, k: int, *, errors: _Errors = "raise") -> _Result:
    """Sliding window k-mers of each row as list[bytes]

    codtok.tokenize_bytes on every row: a large_list of large_binary (binary_view for a view
    column). k beyond a row's length is that row's ValueError.

    >>> codtok_batch.tokenize_bytes([b"ACGTA", None], 3).to_pylist()
    [[b'ACG', b'CGT', b'GTA'], None]
    >>> codtok_batch.tokenize_bytes(["ACGT", "AC"], 3)
    Traceback (most recent call last):
    ValueError: row 1: k must be between 1 and sequence length
    """

def tokenize_str(column: _Column, k: int, *, errors: _Errors = "raise") -> _Result:
    """Sliding window k-mers of each row as list[str]

    codtok.tokenize_str on every row: a large_list of large_string (string_view for a view
    column).

    >>> codtok_batch.tokenize_str(pa.chunked_array([["ACGT"], ["GA"]]), 2).to_pylist()
    [['AC', 'CG', 'GT'], ['GA']]
    >>> codtok_batch.tokenize_str(["ACGT", "A"], 2, errors="null").to_pylist()
    [['AC', 'CG', 'GT'], None]
    """

def tokenize_gapped_bytes(column: _Column, k: int, mask_byte: int, *, errors: _Errors = "raise") -> _Result:
    """Gapped k-mers (each position masked) of each row as list[bytes]

    codtok.tokenize_gapped_bytes on every row.

    >>> codtok_batch.tokenize_gapped_bytes([b"ACG"], 2, ord("_")).to_pylist()
    [[b'_C', b'A_', b'_G', b'C_']]
    """

def tokenize_gapped_str(column: _Column, k: int, mask_byte: int, *, errors: _Errors = "raise") -> _Result:
    """Gapped k-mers (each position masked) of each row as list[str]

    codtok.tokenize_gapped_str on every row.

    >>> codtok_batch.tokenize_gapped_str(["ACG"], 2, ord("_")).to_pylist()
    [['_C', 'A_', '_G', 'C_']]
    """

def mask_positions(column: _Column, mask_char: str = "X", *, errors: _Errors = "raise") -> _Result:
    """Each row as list[str] with each position replaced by mask_char

    codtok.mask_positions on every row.

    >>> codtok_batch.mask_positions(["AC", ""]).to_pylist()
    [['XC', 'AX'], []]
    """

def kmer_ids(
    column: _Column, k: int, alphabet: str = "ACGT", *, offset: int = 0, unknown: int = -1
) -> _Result:
    """The windows of k bytes of each row as integers in base len(alphabet), plus offset

    Each row's n - k + 1 windows (none when the row is shorter than k: an empty list, no error)
    as the number whose digits are the positions of its bytes in `alphabet` (a str of 2 to 64
    distinct ASCII characters, case-sensitive), the first byte the most significant, plus
    `offset`; a window holding a byte outside the alphabet gives `unknown`. A large_list of int32
    when offset, offset + len(alphabet)**k - 1 and unknown all fit in int32, else of int64;
    ValueError when they do not fit in int64.

    >>> codtok_batch.kmer_ids(["ACGT", "ANA", None], 2).to_pylist()
    [[1, 6, 11], [-1, -1], None]
    >>> vocabulary = codtok_batch.kmer_ids(["ACGT"], 3, offset=5, unknown=1)  # 0-4: special tokens
    >>> vocabulary.to_pylist(), vocabulary.type
    ([[11, 32]], LargeListType(large_list<item: int32>))
    """

def kmer_counts(column: _Column, k: int, alphabet: str = "ACGT") -> numpy.ndarray:
    """The count of each k-mer id over the whole column, as a NumPy int64 array

    A NumPy int64 array of len(alphabet)**k entries: at each id (as kmer_ids gives it with
    offset 0) the number of its windows over all rows. Windows holding a byte outside the
    alphabet, and null rows, are not counted. More than 2**28 entries raise ValueError: use
    kmer_ids then.

    >>> codtok_batch.kmer_counts(["ACGT", "AC", None], 1).tolist()
    [2, 2, 1, 1]
    >>> reduced = codtok.aa_to_reduced("CASSLGQAYEQYF")
    >>> counts = codtok_batch.kmer_counts([reduced], 2, "lsbcmhFGPWYX*_")
    >>> int(counts.sum()) == len(reduced) - 1
    True
    """

def loops() -> dict[str, str]:
    """The loop each kernel family runs on this CPU, as {'codon': ..., 'reduce': ..., 'standard': ..., 'kmer': ...}

    The vector loop (or "plain") that the codon scan of both translators, aa_to_reduced's rewrite,
    the standard-letter scan of is_coding and is_canonical, and kmer_ids' windows choose on this
    CPU, from the same choice the calls make: "avx512vbmi", "avx2", "sse2", "neon" or "plain".
    Worth quoting in a bug report.

    >>> sorted(codtok_batch.loops())
    ['codon', 'kmer', 'reduce', 'standard']
    >>> set(codtok_batch.loops().values()) <= {"avx512vbmi", "avx2", "sse2", "neon", "plain"}
    True
    """
