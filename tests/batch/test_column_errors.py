"""The error rules of the column functions: arguments are judged before any row, as codtok judges
them; a row's error names the lowest failing row, counted over the whole column from its slice's
start; errors="null" turns row errors into nulls; a list element of another kind and a column of
an unsupported kind or Arrow type are TypeErrors that name what was given."""

import pytest

import codtok
import codtok_batch
from reference import K_RANGE_MESSAGE, NAMES, BytearraySub, BytesSub, StrSub

from .conftest import (ArrayOnly, StreamOnly, arrow_column, assert_row_error, expected_column,
                       null_rule, same_values)

TOKENIZERS = {"tokenize_bytes": (), "tokenize_str": (), "tokenize_gapped_bytes": (88,),
              "tokenize_gapped_str": (88,)}
# Valid arguments after the column for every function, for calls about something else.
ARGS = {name: () for name in NAMES} | {name: (2, *rest) for name, rest in TOKENIZERS.items()} | {
    "mask_positions": ("N",)}


def empty_columns(pa):
    """Columns with no row to look at: empty, all null, a stream of no chunks."""
    return {"empty list": [], "all-null tuple": (None, None),
            "empty array": pa.array([], pa.large_string()),
            "all-null array": pa.array([None, None], pa.string_view()),
            "no chunks": pa.chunked_array([], pa.binary())}


def outcome(call):
    try:
        return ("returns", call())
    except Exception as error:  # noqa: BLE001 - compared below
        return ("raises", error)


def same_argument_error(name, got, want):
    """The same exception as codtok's for a bad argument: the same type, and the same message,
    except a call-matching TypeError, whose message shows the signature (which differs)."""
    assert type(got) is type(want), (got, want)
    if isinstance(want, TypeError):
        assert str(got).startswith(f"{name}(): incompatible function arguments"), got
    else:
        assert str(got) == str(want)


# --- arguments before any row ------------------------------------------------------------------

@pytest.mark.parametrize("k", [0, -1, -(2**31)])
@pytest.mark.parametrize("name", TOKENIZERS)
def test_k_below_one_fails_before_any_row(pa, name, k):
    rest = TOKENIZERS[name]
    for what, column in {**empty_columns(pa), "rows": ["ACGT", None]}.items():
        for errors in ("raise", "null"):
            with pytest.raises(ValueError) as info:
                getattr(codtok_batch, name)(column, k, *rest, errors=errors)
            assert str(info.value) == K_RANGE_MESSAGE, (what, errors)


@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 2.0, "3", None])
@pytest.mark.parametrize("name", TOKENIZERS)
def test_k_that_no_int32_holds_is_codtoks_type_error(pa, name, bad):
    rest = TOKENIZERS[name]
    want = outcome(lambda: getattr(codtok, name)("ACGT", bad, *rest))[1]
    for column in (["ACGT"], pa.array([], pa.string())):
        got = outcome(lambda: getattr(codtok_batch, name)(column, bad, *rest))[1]
        same_argument_error(name, got, want)


@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.5, "X", None])
@pytest.mark.parametrize("name", ["tokenize_gapped_bytes", "tokenize_gapped_str"])
def test_mask_byte_that_no_int32_holds_is_codtoks_type_error(pa, name, bad):
    want = outcome(lambda: getattr(codtok, name)("ACGT", 2, bad))[1]
    for column in (["ACGT"], pa.array([], pa.string())):
        got = outcome(lambda: getattr(codtok_batch, name)(column, 2, bad))[1]
        same_argument_error(name, got, want)


# Every way codtok judges a mask character: one byte (a Latin-1 character too), or the errors of
# the binding's char conversion (too long, empty, None, a character beyond U+00FF, not a str).
MASK_CHARS = ["N", b"-", "\u00e9", "NN", "", None, "\u0100", "\U0001d11e", b"", 5, 1.0]


@pytest.mark.parametrize("mask_char", MASK_CHARS, ids=repr)
def test_mask_char_is_judged_as_codtok_judges_it_before_any_row(pa, mask_char):
    # codtok judges the character before it looks at the sequence: an empty one shows the verdict.
    want = outcome(lambda: codtok.mask_positions("", mask_char))
    for column in (["ACGT"], *empty_columns(pa).values()):
        got = outcome(lambda: codtok_batch.mask_positions(column, mask_char, errors="null"))
        if want[0] == "raises":
            assert got[0] == "raises", (column, got)
            same_argument_error("mask_positions", got[1], want[1])
        else:
            assert got[0] == "returns", (column, got)
    if want[0] == "returns":
        rows = ["ACGT", "", None]
        assert same_values(codtok_batch.mask_positions(rows, mask_char, errors="null").to_pylist(),
                           null_rule(expected_column("mask_positions", rows, (mask_char,))))


@pytest.mark.parametrize("errors", ["ignore", "strict", "Raise", "NULL", ""])
@pytest.mark.parametrize("name", NAMES)
def test_errors_other_than_raise_or_null_is_a_value_error(name, errors):
    with pytest.raises(ValueError):
        getattr(codtok_batch, name)([], *ARGS[name], errors=errors)


# --- row errors ------------------------------------------------------------------------------------

# Three chunks, each a slice of a longer array whose rows outside the slice would fail: only the
# slices' rows count, from 0 at the first slice's start. The rows that fail are 5 and 6.
def failing_pieces(good, bad, outside):
    return [([outside], [good, None, good], [outside]), ([outside], [], []),
            ([outside, outside], [good, None, bad, bad], [outside])]


ROW_CASES = {
    # name: (args, arrow type, good row, failing row, row that fails outside the slices)
    "tokenize_str-short": ("tokenize_str", (3,), "large_string", "ACGT", "AC", "A"),
    "tokenize_gapped_bytes-short": ("tokenize_gapped_bytes", (4, 88), "binary", b"ACGT", b"ACG", b""),
    "tokenize_str-invalid": ("tokenize_str", (2,), "binary", b"ACGT", b"AC\xffGT", b"\xff\xff"),
    "aa_to_reduced-invalid": ("aa_to_reduced", (), "binary_view", b"CASSF", b"CASSLGQAYE\xc3QYF",
                              b"\x80"),
    "mask_positions-latin1": ("mask_positions", ("\u00e9",), "string_view", "", "CASSLGQAYEQYF",
                              "AC"),
    "tokenize_gapped_str-masked-lead": ("tokenize_gapped_str", (2, 78), "large_binary", b"ACGT",
                                        b"AC\xe9", b"\xe9\xe9"),
}


@pytest.mark.parametrize("kind", ["array", "chunked", "stream-only", "list"])
@pytest.mark.parametrize("case", ROW_CASES)
def test_the_lowest_failing_row_is_named_from_the_slices_start(pa, case, kind):
    name, args, arrow_type, good, bad, outside = ROW_CASES[case]
    pieces = failing_pieces(good, bad, outside)
    rows = [row for _, piece, _ in pieces for row in piece]
    if kind == "list":
        column = rows
    else:
        column = arrow_column(pa, kind, arrow_type, pieces)
    function = getattr(codtok_batch, name)
    outcomes = expected_column(name, rows, args)
    assert [o[0] if o else None for o in outcomes][5:] == ["error", "error"], outcomes
    with pytest.raises((ValueError, UnicodeDecodeError)) as info:
        function(column, *args)
    assert_row_error(info.value, 5, outcomes[5][1])
    # errors="null": the failing rows are null, the rest is codtok's.
    result = function(column, *args, errors="null")
    assert same_values(result.to_pylist(), null_rule(outcomes))
    assert result.to_pylist()[5:] == [None, None]


def test_a_value_error_reads_row_then_codtoks_message(pa):
    with pytest.raises(ValueError) as info:
        codtok_batch.tokenize_bytes(pa.array(["ACGT"] * 17 + ["AC"]), 3)
    assert str(info.value) == "row 17: k must be between 1 and sequence length"


def test_a_unicode_decode_error_keeps_codtoks_arguments(pa):
    with pytest.raises(UnicodeDecodeError) as want:
        codtok.aa_to_reduced(b"CAS\xffF")
    with pytest.raises(UnicodeDecodeError) as got:
        codtok_batch.aa_to_reduced(pa.array([b"CASF", None, b"CAS\xffF"], pa.large_binary()))
    got, want = got.value, want.value
    assert (got.encoding, got.object, got.start, got.end, got.reason) == (
        want.encoding, want.object, want.start, want.end, "row 2: " + want.reason)
    assert str(got) == str(want).replace(want.reason, "row 2: " + want.reason)
    assert got.args == (*want.args[:4], "row 2: " + want.reason)


@pytest.mark.parametrize("name", NAMES)
def test_a_str_with_a_surrogate_in_a_list_is_its_rows_encode_error(name):
    args = ARGS[name]
    rows = ["ATGCCC", None, "AT\ud800G", "\udc80"]
    with pytest.raises(UnicodeEncodeError) as want:
        getattr(codtok, name)(rows[2], *args)
    with pytest.raises(UnicodeEncodeError) as got:
        getattr(codtok_batch, name)(rows, *args)
    assert_row_error(got.value, 2, want.value)
    result = getattr(codtok_batch, name)(tuple(rows), *args, errors="null")
    assert result.to_pylist() == [getattr(codtok, name)(rows[0], *args), None, None, None]


# Subclasses of the accepted kinds are accepted, as codtok accepts them.
def test_subclasses_of_str_bytes_and_bytearray_are_rows(pa):
    rows = [StrSub("ATGTTT"), BytesSub(b"ATGCCC"), BytearraySub(b"ATGAAA"), None]
    for name in NAMES:
        args = ARGS[name]
        want = null_rule(expected_column(name, rows, args))
        assert same_values(getattr(codtok_batch, name)(rows, *args, errors="null").to_pylist(), want)


NOT_ROWS = [(5, "int"), (2.5, "float"), (memoryview(b"AC"), "memoryview"), (["A"], "list"),
            (("A",), "tuple"), (True, "bool")]


@pytest.mark.parametrize("element, type_name", NOT_ROWS, ids=[t for _, t in NOT_ROWS])
@pytest.mark.parametrize("name", NAMES)
def test_a_list_element_of_another_type_is_a_type_error_naming_its_row(name, element, type_name):
    # Row 1 fails as a row (too short for k, or not UTF-8) and row 4 is not a sequence at all: the
    # element's TypeError comes first, whatever `errors` says.
    rows = ["ATGCCCTTT", b"\xff", None, "ACGT", element, "CASSF"]
    for errors in ("raise", "null"):
        with pytest.raises(TypeError) as info:
            getattr(codtok_batch, name)(rows, *ARGS[name], errors=errors)
        message = str(info.value)
        assert message.startswith("row 4: "), message
        assert "str, bytes, bytearray or None" in message and type_name in message, message


def test_kmer_functions_refuse_other_list_elements_too():
    with pytest.raises(TypeError, match=r"^row 1: .*\bint\b"):
        codtok_batch.kmer_ids(["ACGT", 7], 2)
    with pytest.raises(TypeError, match=r"^row 2: .*\bfloat\b"):
        codtok_batch.kmer_counts(["ACGT", None, 7.5], 2)


class Opaque:
    pass


NOT_COLUMNS = [(5, "int"), (None, "NoneType"), ("ACGT", "str"), (b"ACGT", "bytes"),
               ({"A": 1}, "dict"), ({"ACGT"}, "set"), (Opaque(), "Opaque"),
               (iter(["ACGT"]), "list_iterator")]


@pytest.mark.parametrize("column, type_name", NOT_COLUMNS, ids=[t for _, t in NOT_COLUMNS])
def test_a_column_of_another_kind_is_a_type_error_naming_it(column, type_name):
    for name in (*NAMES, "kmer_ids", "kmer_counts"):
        args = ARGS.get(name, (3,))
        with pytest.raises(TypeError) as info:
            getattr(codtok_batch, name)(column, *args)
        message = str(info.value)
        assert type_name in message, message
        assert "__arrow_c_array__" in message or "Arrow" in message, message


def unsupported_arrays(pa):
    """(column, the Arrow format string of its type) of types no function takes."""
    strings = pa.array(["ACGT", "AC", "ACGT"])
    return [(pa.array([1, 2]), "l"), (pa.array([1.5]), "g"), (pa.array([True, None]), "b"),
            (pa.array([b"ACG"], pa.binary(3)), "w:3"), (pa.array([["ACGT"]]), "+l"),
            (strings.dictionary_encode(), "i"),
            (pa.record_batch([strings], names=["junction"]), "+s"),
            (pa.chunked_array([pa.array([1, 2])]), "l"),
            (ArrayOnly(pa.array([1.5], pa.float32())), "f"),
            (StreamOnly(pa.chunked_array([pa.array([["A"]], pa.large_list(pa.string()))])), "+L")]


def test_an_arrow_column_of_another_type_is_a_type_error_naming_its_format(pa):
    for column, format_string in unsupported_arrays(pa):
        for name in (*NAMES, "kmer_ids", "kmer_counts"):
            with pytest.raises(TypeError) as info:
                getattr(codtok_batch, name)(column, *ARGS.get(name, (3,)))
            message = str(info.value)
            assert f"'{format_string}'" in message or f'"{format_string}"' in message, message
