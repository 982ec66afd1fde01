"""Each of codtok_batch's ten functions on every kind of column (Array, ChunkedArray, objects with
only one of the PyCapsule methods, list, tuple) and every Arrow type, row by row against codtok's
own function for the same element: generated columns with nulls, empty rows, characters of two to
four bytes, invalid UTF-8 in binary rows, slices, several chunks (empty ones too), and rows on
both sides of string_view's 12 inline bytes."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import codtok_batch
from reference import NAMES

from .conftest import (ARROW_KINDS, ARROW_TYPES, LIST_KINDS, PROFILE, ROW_ERRORS, VIEW_TYPES,
                       arrow_column, assert_row_error, check_result_shape, column_strategy,
                       expected_column, first_error, null_rule, result_type, same_values)

COMBINATIONS = [(kind, t) for kind in ARROW_KINDS for t in ARROW_TYPES] + [
    (kind, None) for kind in LIST_KINDS]

# Mask bytes: letters, one whose low eight bits are a letter (-200 is 0x38), and bytes that make
# a str result invalid UTF-8 (a lead byte, a continuation byte).
MASK_BYTES = (88, 78, -200, 0xC3, 0x80)
MASK_CHARS = ("X", "N", "-", "\u00e9")


def arguments(name):
    """The arguments after the column, drawn for one example."""
    k = st.integers(1, 5)
    if name in ("tokenize_bytes", "tokenize_str"):
        return st.tuples(k)
    if name in ("tokenize_gapped_bytes", "tokenize_gapped_str"):
        return st.tuples(k, st.sampled_from(MASK_BYTES))
    if name == "mask_positions":
        return st.tuples(st.sampled_from(MASK_CHARS))
    return st.just(())


def call(function, column, args, errors):
    if errors == "default":
        return function(column, *args)
    return function(column, *args, errors=errors)


def check_column(pa, name, kind, arrow_type, column, rows, lengths, args, errors):
    """One call of codtok_batch's `name` against codtok's outcome of each row."""
    function = getattr(codtok_batch, name)
    outcomes = expected_column(name, rows, args)
    error = first_error(outcomes)
    if errors != "null" and error is not None:
        with pytest.raises(ROW_ERRORS) as info:
            call(function, column, args, errors)
        assert_row_error(info.value, *error)
        return
    result = call(function, column, args, errors)
    check_result_shape(pa, result, kind, result_type(pa, name, arrow_type in VIEW_TYPES), lengths)
    got = result.to_pylist()
    want = null_rule(outcomes)
    assert same_values(got, want), f"{name}{tuple(args)} on {rows!r}: {got!r}, expected {want!r}"


@pytest.mark.parametrize("kind, arrow_type", COMBINATIONS,
                         ids=[f"{k}-{t}" if t else k for k, t in COMBINATIONS])
@pytest.mark.parametrize("name", NAMES)
def test_each_row_is_codtoks_result(pa, name, kind, arrow_type):
    @PROFILE
    @given(column=column_strategy(pa, kind, arrow_type), args=arguments(name),
           errors=st.sampled_from(["default", "raise", "null"]))
    def check(column, args, errors):
        check_column(pa, name, kind, arrow_type, *column, args, errors)

    check()


# Rows at string_view's edge (12 bytes inline, 13 in a data buffer), an empty row and a null,
# in a slice of a longer view array and in a stream of two chunks: a fixed case for each function
# besides the generated ones.
EDGE_ROWS = ["CASSLGQAYEQY", "CASSLGQAYEQYF", "ATGGCTTGGAAA", "ATGGCTTGGAAAC", "", None, "C\u00e9F"]
FIXED_ARGS = {"tokenize_bytes": (3,), "tokenize_str": (3,), "tokenize_gapped_bytes": (2, 78),
              "tokenize_gapped_str": (2, 78), "mask_positions": ("N",)}


@pytest.mark.parametrize("arrow_type", sorted(VIEW_TYPES))
@pytest.mark.parametrize("kind", ["array", "chunked"])
@pytest.mark.parametrize("name", NAMES)
def test_view_rows_either_side_of_inline(pa, name, kind, arrow_type):
    rows = [r.encode() if r is not None and arrow_type == "binary_view" else r for r in EDGE_ROWS]
    pad = rows[:2]
    pieces = [(pad, rows[:4], pad), (pad, rows[4:], [])]
    column = arrow_column(pa, kind, arrow_type, pieces)
    lengths = [4, len(rows) - 4] if kind == "chunked" else None
    check_column(pa, name, kind, arrow_type, column, rows, lengths, FIXED_ARGS.get(name, ()), "null")


@pytest.mark.parametrize("kind", ["chunked", "stream-only"])
@pytest.mark.parametrize("arrow_type", ["large_string", "string_view", "binary"])
def test_a_stream_of_no_chunks_gives_no_chunks_of_the_result_type(pa, kind, arrow_type):
    column = arrow_column(pa, kind, arrow_type, [])
    for name in NAMES:
        result = getattr(codtok_batch, name)(column, *FIXED_ARGS.get(name, ()))
        check_result_shape(pa, result, kind, result_type(pa, name, arrow_type in VIEW_TYPES), [])


def test_the_column_may_be_named(pa):
    column = pa.array(["ATGTTT", None])
    assert codtok_batch.translate_linear(column=column).to_pylist() == ["MF", None]
    assert codtok_batch.tokenize_str(column=column, k=5, errors="null").to_pylist() == [
        ["ATGTT", "TGTTT"], None]


def test_the_input_is_left_as_it_was(pa):
    data = bytearray(b"ATGCCC")
    rows = ["ATG\u00e9", data, None]
    column = pa.array(["ATGCCCTTT", None, "CASSF"]).slice(1)
    for name in NAMES:
        args = FIXED_ARGS.get(name, ())
        getattr(codtok_batch, name)(rows, *args, errors="null")
        getattr(codtok_batch, name)(column, *args, errors="null")
    assert rows == ["ATG\u00e9", bytearray(b"ATGCCC"), None] and rows[1] is data
    assert column.to_pylist() == [None, "CASSF"] and column.offset == 1
