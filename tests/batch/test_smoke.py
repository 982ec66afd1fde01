"""codtok_batch against codtok, row by row, on every input kind: a short table per function, the
result types, and the main error rules."""

import subprocess
import sys

import pytest

from conftest import WINE_NUMPY, under_wine

if under_wine():
    pytest.skip(WINE_NUMPY, allow_module_level=True)

import pyarrow as pa  # noqa: E402

import codtok
import codtok_batch as cb

TEXT = ["ATGTTTAA", "", None, "CASSLGQAYEQYF", "ACGTACGTACGTAC", "Aé", "CAW", "ACG€T", None]
BINARY = [b"ATGTTTAA", b"\xff\xfe", None, b"CA\xc3", b"ACGTACGTACGTACGT", b"", b"C\xe2\x82\xacF"]

# name, extra positional arguments
CALLS = [
    ("translate_linear", ()),
    ("translate_bidi", ()),
    ("aa_to_reduced", ()),
    ("is_coding", ()),
    ("is_canonical", ()),
    ("tokenize_bytes", (1,)),
    ("tokenize_bytes", (3,)),
    ("tokenize_str", (2,)),
    ("tokenize_str", (13,)),
    ("tokenize_gapped_bytes", (2, ord("_"))),
    ("tokenize_gapped_str", (3, ord("_"))),
    ("tokenize_gapped_str", (1, 0xE9)),
    ("mask_positions", ()),
    ("mask_positions", ("é",)),
]

STR_TYPES = [pa.string(), pa.large_string(), pa.string_view()]
BINARY_TYPES = [pa.binary(), pa.large_binary(), pa.binary_view()]


def expected(name, rows, args, errors="null"):
    """codtok's function on each row, None for a null row or (errors="null") an error."""
    out = []
    for row in rows:
        if row is None:
            out.append(None)
            continue
        try:
            out.append(getattr(codtok, name)(row, *args))
        except (ValueError, UnicodeError):
            if errors != "null":
                raise
            out.append(None)
    return out


def as_python(result):
    values = result.to_pylist()
    # A view input gives views; pyarrow gives both back as Python str and bytes.
    return values


def columns(rows, types):
    """The same rows as a list, and as each Arrow type: whole, sliced, and in chunks."""
    yield "list", rows, rows
    for t in types:
        whole = pa.array(["x"] + rows, type=t)[1:]  # a non-zero offset
        yield str(t), whole, rows
        yield f"{t} chunked", pa.chunked_array([whole[:3], whole[3:3], whole[3:]]), rows


@pytest.mark.parametrize("name,args", CALLS)
@pytest.mark.parametrize("rows,types", [(TEXT, STR_TYPES), (BINARY, BINARY_TYPES)], ids=["text", "binary"])
def test_rows_equal_codtok(name, args, rows, types):
    want = expected(name, rows, args)
    for label, column, _ in columns(rows, types):
        got = getattr(cb, name)(column, *args, errors="null")
        if isinstance(column, pa.ChunkedArray):
            assert isinstance(got, pa.ChunkedArray) and got.num_chunks == column.num_chunks, label
        else:
            assert isinstance(got, pa.Array), label
        assert as_python(got) == want, label


@pytest.mark.parametrize(
    "name,args,views,plain",
    [
        ("translate_linear", (), pa.string_view(), pa.large_string()),
        ("aa_to_reduced", (), pa.string_view(), pa.large_string()),
        ("is_coding", (), pa.bool_(), pa.bool_()),
        ("tokenize_bytes", (2,), pa.large_list(pa.binary_view()), pa.large_list(pa.large_binary())),
        ("tokenize_str", (2,), pa.large_list(pa.string_view()), pa.large_list(pa.large_string())),
        ("mask_positions", (), pa.large_list(pa.string_view()), pa.large_list(pa.large_string())),
        ("kmer_ids", (2,), pa.large_list(pa.int32()), pa.large_list(pa.int32())),
    ],
)
def test_result_types(name, args, views, plain):
    rows = ["ACGT", None]
    assert getattr(cb, name)(pa.array(rows, pa.string_view()), *args).type == views
    assert getattr(cb, name)(pa.array(rows, pa.binary()), *args).type == plain
    assert getattr(cb, name)(rows, *args).type == plain
    empty = getattr(cb, name)(pa.chunked_array([], pa.large_string()), *args)
    assert empty.num_chunks == 0 and empty.type == plain


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: cb.tokenize_str(["ACGT", "A", "é"], 2), ValueError, "row 1: k must be between 1 and sequence length"),
        (lambda: cb.tokenize_str([], 0), ValueError, "k must be between 1 and sequence length"),
        (lambda: cb.tokenize_bytes(pa.array([None]), -1), ValueError, "k must be between 1 and sequence length"),
        (lambda: cb.tokenize_bytes(["A", 3], 1, errors="null"), TypeError, "row 1: expected str, bytes, bytearray or None, not int"),
        (lambda: cb.translate_bidi([], errors="skip"), ValueError, "errors must be 'raise' or 'null', not 'skip'"),
        (lambda: cb.is_coding(pa.array([1, 2])), TypeError, "not format 'l'"),
        (lambda: cb.is_coding(pa.array(["a"]).dictionary_encode()), TypeError, "(dictionary-encoded)"),
        (lambda: cb.is_coding(pa.record_batch({"a": ["x"]})), TypeError, "not format '+s'"),
        (lambda: cb.is_coding("ACGT"), TypeError, "or a list or tuple of str, bytes, bytearray or None, not str"),
        (lambda: cb.kmer_ids(["A"], 1, "AA"), ValueError, "alphabet must be a str of 2 to 64 distinct ASCII"),
        (lambda: cb.kmer_ids(["A"], 40, "ACGT"), ValueError, "does not fit in int64"),
        (lambda: cb.kmer_counts(["A"], 15, "ACGT"), ValueError, "use kmer_ids"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert message in str(info.value)


@pytest.mark.parametrize("type_", [None, pa.binary(), pa.binary_view()])
def test_decode_error_is_codtoks_with_the_row(type_):
    rows = [b"ACGT", None, b"CA\xffS", b"\xfe"]
    column = rows if type_ is None else pa.chunked_array([pa.array(rows[:2], type_), pa.array(rows[2:], type_)])
    with pytest.raises(UnicodeDecodeError) as got:
        cb.aa_to_reduced(column)
    with pytest.raises(UnicodeDecodeError) as want:
        codtok.aa_to_reduced(rows[2])
    g, w = got.value, want.value
    assert (g.encoding, g.object, g.start, g.end) == (w.encoding, w.object, w.start, w.end)
    assert g.reason == "row 2: " + w.reason


def test_unencodable_str_is_a_row_error():
    with pytest.raises(UnicodeEncodeError) as info:
        cb.translate_linear(["ACG", "\ud800"])
    assert info.value.reason.startswith("row 1: ")
    assert cb.translate_linear(["ACG", "\ud800"], errors="null").to_pylist() == ["T", None]


def test_bytearray_is_held_while_the_call_runs():
    rows = [bytearray(b"ACGTAC"), b"AC", None]
    assert cb.tokenize_bytes(rows, 2).to_pylist() == expected("tokenize_bytes", rows, (2,))
    rows[0].extend(b"GG")  # the export is released with the call


def kmer_model(row, k, alphabet, offset, unknown):
    digits = {c: i for i, c in enumerate(alphabet.encode())}
    out = []
    for start in range(len(row) - k + 1):
        value = 0
        for b in row[start : start + k]:
            if b not in digits:
                value = None
                break
            value = value * len(alphabet) + digits[b]
        out.append(unknown if value is None else value + offset)
    return out


@pytest.mark.parametrize(
    "k,alphabet,offset,unknown,value_type",
    [
        (1, "ACGT", 0, -1, pa.int32()),
        (3, "ACGT", 5, 1, pa.int32()),
        (2, "lsbcmhFGPWYX*_", 0, -1, pa.int32()),
        (16, "ACGT", 0, -1, pa.int64()),
        (2, "AC", 2**31 - 4, 0, pa.int32()),
        (2, "AC", 2**31 - 3, 0, pa.int64()),
        (2, "AC", 0, -(2**31) - 1, pa.int64()),
        (62, "AC", -(2**62), 0, pa.int64()),
    ],
)
def test_kmer_ids_and_counts_against_a_model(k, alphabet, offset, unknown, value_type):
    rows = [b"ACGTACGTNACGTTTTGGGGCCCCAAAAACGTAC", b"", b"AC", None, b"lsbcmhFGPWYX*_" * 2, b"CA" * 40]
    got = cb.kmer_ids(pa.array(rows, pa.binary_view()), k, alphabet, offset=offset, unknown=unknown)
    assert got.type == pa.large_list(value_type)
    assert got.to_pylist() == [None if r is None else kmer_model(r, k, alphabet, offset, unknown) for r in rows]
    if len(alphabet) ** k <= 2**20:
        counts = cb.kmer_counts(rows, k, alphabet)
        want = [0] * len(alphabet) ** k
        for r in rows:
            for i in kmer_model(r or b"", k, alphabet, 0, None):
                if i is not None:
                    want[i] += 1
        assert counts.dtype.name == "int64" and counts.tolist() == want


def test_without_pyarrow_the_module_imports_and_a_call_says_what_to_install():
    code = (
        "import sys; sys.modules['pyarrow'] = None\n"
        "import codtok_batch\n"
        "try:\n"
        "    codtok_batch.translate_linear(['ACG'])\n"
        "except ModuleNotFoundError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True)
    assert out.stdout == "codtok_batch needs pyarrow: pip install 'codtok[arrow]'\n"
