"""kmer_ids and kmer_counts against a small model in Python: each window of k bytes a number in base
len(alphabet) (the first letter digit 0, the window's first byte the most significant digit),
plus offset; a window with a byte outside the alphabet `unknown` (ids) or not counted (counts);
rows shorter than k have no windows; nulls stay null (ids) or count nothing."""

import importlib.util
import random
import string
import sys
from collections import Counter

import pytest
from hypothesis import given
from hypothesis import strategies as st

import codtok
import codtok_batch
from conftest import ROOT, skip_or_fail
from reference import INT32_MAX, INT32_MIN, K_RANGE_MESSAGE

from .conftest import (ARROW_KINDS, ARROW_TYPES, LIST_KINDS, PROFILE, SLOW, STREAM_KINDS,
                       STRING_TYPES, arrow_column, check_result_shape)

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
MAX_COUNTS = 2**28

ALPHABETS = ("ACGT", "TGCA", "ACGTN", "AC", "ACGTacgt", "lscbmhFGPWY*X_", "\x00\x7f",
             string.ascii_letters + string.digits + "+/")
# Bytes besides the alphabet's in generated rows: outside every alphabet above but the last, or
# not ASCII at all.
OTHER_PIECES = ("n", "\u00e9", "-")
INVALID_BYTES = (b"\xff", b"\x80")


@pytest.fixture(scope="module")
def numpy():
    try:
        import numpy
    except ImportError:
        skip_or_fail("numpy is not installed (the test extra has it)")
    return numpy


def digits(alphabet):
    return {ord(letter): i for i, letter in enumerate(alphabet)}


def model_ids(data, k, alphabet, offset=0, unknown=-1):
    """The ids of one row's windows."""
    digit, base = digits(alphabet), len(alphabet)
    ids = []
    for start in range(len(data) - k + 1):
        window = data[start:start + k]
        if all(b in digit for b in window):
            value = 0
            for b in window:
                value = value * base + digit[b]
            ids.append(value + offset)
        else:
            ids.append(unknown)
    return ids


def row_bytes(row):
    return row.encode() if isinstance(row, str) else bytes(row)


def model_counts(rows, k, alphabet):
    counts = Counter()
    for row in rows:
        if row is not None:
            counts.update(i for i in model_ids(row_bytes(row), k, alphabet, 0, None) if i is not None)
    return counts


def id_width(alphabet, k, offset, unknown):
    """32 or 64: the width of the ids, from the arguments alone."""
    last = offset + len(alphabet) ** k - 1
    return 32 if all(INT32_MIN <= v <= INT32_MAX for v in (offset, last, unknown)) else 64


@st.composite
def kmer_case(draw, max_entries=None):
    alphabet = draw(st.sampled_from(ALPHABETS))
    base = len(alphabet)
    top = 6 if max_entries is None else max(k for k in range(1, 7) if base**k <= max_entries)
    k = draw(st.integers(1, top))
    last = base**k - 1
    offset = draw(st.sampled_from([0, 5, -3, INT32_MIN, INT32_MAX - last, INT32_MAX - last + 1]))
    unknown = draw(st.sampled_from([-1, 1, 0, INT32_MAX, INT32_MAX + 1, INT32_MIN - 1]))
    return alphabet, k, offset, unknown


def kmer_rows(alphabet, binary, max_rows=10):
    text = st.lists(st.sampled_from(tuple(alphabet) + OTHER_PIECES), max_size=30).map("".join)
    if binary:
        pieces = tuple(c.encode() for c in alphabet + "".join(OTHER_PIECES)) + INVALID_BYTES
        element = st.lists(st.sampled_from(pieces), max_size=30).map(b"".join)
    else:
        element = text
    return st.lists(st.one_of(st.none(), element), max_size=max_rows)


def kmer_column(pa, kind, arrow_type, alphabet):
    """(column, rows, chunk lengths or None) of rows over `alphabet` and a few other bytes."""
    if kind in LIST_KINDS:
        mixed = st.one_of(kmer_rows(alphabet, False), kmer_rows(alphabet, True),
                          kmer_rows(alphabet, True).map(lambda r: [x if x is None else bytearray(x)
                                                                   for x in r]))
        container = list if kind == "list" else tuple
        return mixed.map(lambda rows: (container(rows), list(rows), None))
    rows = kmer_rows(alphabet, arrow_type not in STRING_TYPES)
    short = kmer_rows(alphabet, arrow_type not in STRING_TYPES, 2)
    pieces = st.lists(st.tuples(short, rows, short), min_size=1, max_size=3)
    return pieces.map(lambda p: (arrow_column(pa, kind, arrow_type, p),
                                 [r for _, piece, _ in p for r in piece],
                                 [len(piece) for _, piece, _ in p] if kind in STREAM_KINDS else None))


COMBINATIONS = [(kind, t) for kind in ARROW_KINDS for t in ARROW_TYPES] + [
    (kind, None) for kind in LIST_KINDS]
IDS = [f"{k}-{t}" if t else k for k, t in COMBINATIONS]


@pytest.mark.parametrize("kind, arrow_type", COMBINATIONS, ids=IDS)
def test_kmer_ids_are_the_models(pa, kind, arrow_type):
    @PROFILE
    @given(data=st.data())
    def check(data):
        alphabet, k, offset, unknown = data.draw(kmer_case())
        column, rows, lengths = data.draw(kmer_column(pa, kind, arrow_type, alphabet))
        result = codtok_batch.kmer_ids(column, k, alphabet, offset=offset, unknown=unknown)
        width = id_width(alphabet, k, offset, unknown)
        check_result_shape(pa, result, kind, pa.large_list(pa.int32() if width == 32 else pa.int64()),
                           lengths)
        want = [None if r is None else model_ids(row_bytes(r), k, alphabet, offset, unknown)
                for r in rows]
        assert result.to_pylist() == want

    check()


@pytest.mark.parametrize("kind, arrow_type", COMBINATIONS, ids=IDS)
def test_kmer_counts_are_the_models(pa, numpy, kind, arrow_type):
    @PROFILE
    @given(data=st.data())
    def check(data):
        alphabet, k, _, _ = data.draw(kmer_case(max_entries=2**16))
        column, rows, _ = data.draw(kmer_column(pa, kind, arrow_type, alphabet))
        counts = codtok_batch.kmer_counts(column, k, alphabet)
        assert type(counts) is numpy.ndarray and counts.dtype == numpy.int64
        assert counts.shape == (len(alphabet) ** k,)
        assert counts.flags.writeable and counts.flags.c_contiguous
        nonzero = {int(i): int(counts[i]) for i in numpy.flatnonzero(counts)}
        assert nonzero == dict(model_counts(rows, k, alphabet))

    check()


# Rows long enough for the vector loops' whole blocks of windows (256 a block, 16 or 8 a step),
# clean and with one byte outside the alphabet at a block's edges: ids of 16 bits or fewer, of up
# to 32, a base that is not a power of two, and ids too wide for 32 bits.
LONG_CASES = [("ACGT", 1), ("ACGT", 6), ("ACGT", 15), ("ACGT", 16), ("ACGTacgt", 6), ("\x00\x7f", 20),
              (string.ascii_letters + string.digits + "+/", 3), ("ACGTN", 6)]


@pytest.mark.parametrize("alphabet, k", LONG_CASES)
def test_long_rows_are_the_models(pa, alphabet, k):
    rng = random.Random(k)
    rows = []
    for n in (k + 14, k + 15, k + 255, k + 271, 1000):
        clean = "".join(rng.choice(alphabet) for _ in range(n))
        rows.append(clean)
        rows.extend(clean[:at] + "n" + clean[at + 1:] for at in (0, 15, 16, 255, 256, 271, n - 1) if at < n)
    column = pa.array(["A", *rows], pa.large_string()).slice(1)
    for offset, unknown in ((0, -1), (5, 1), (INT32_MIN, INT32_MAX)):
        result = codtok_batch.kmer_ids(column, k, alphabet, offset=offset, unknown=unknown)
        assert result.to_pylist() == [model_ids(r.encode(), k, alphabet, offset, unknown) for r in rows]


def test_defaults_are_acgt_offset_zero_unknown_minus_one(pa):
    column = pa.array(["ACGTN", "TT", None, ""])
    result = codtok_batch.kmer_ids(column, 2)
    assert result.type == pa.large_list(pa.int32())
    assert result.to_pylist() == [[1, 6, 11, -1], [15], None, []]
    assert codtok_batch.kmer_ids(column, 2, "ACGT", offset=0, unknown=-1).equals(result)
    assert list(codtok_batch.kmer_counts(column, 1)) == [1, 1, 1, 3]


def test_kmer_ids_with_offset_5_unknown_1_are_the_lm_examples_vocabulary(pa):
    examples = ROOT / "examples"
    sys.path.insert(0, str(examples))
    try:
        found = importlib.util.spec_from_file_location("examples_lm_tokens", examples / "lm_tokens.py")
        lm_tokens = importlib.util.module_from_spec(found)
        found.loader.exec_module(lm_tokens)
    finally:
        sys.path.remove(str(examples))
    k = 3
    vocabulary = lm_tokens.vocabulary("dna", k)
    read = "ACGTTGCANNACGGGTTTA"
    ids = codtok_batch.kmer_ids([read], k, offset=5, unknown=1).to_pylist()[0]
    tokens = [read[i:i + k] if set(read[i:i + k]) <= set("ACGT") else "[UNK]"
              for i in range(len(read) - k + 1)]
    assert [vocabulary[i] for i in ids] == tokens
    assert vocabulary[:5] == ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]


def test_the_reduced_alphabet_ends_in_one_kmer_counts_call(pa, numpy):
    cdr3s = pa.array(["CASSLGQAYEQYF", "CASRPGLAGGRPEQYF", None, "CAW", "CASSXBZF"])
    reduced = codtok_batch.aa_to_reduced(cdr3s)
    alphabet = "lscbmhFGPWY"
    counts = codtok_batch.kmer_counts(reduced, 3, alphabet)
    rows = [None if c is None else codtok.aa_to_reduced(c) for c in cdr3s.to_pylist()]
    assert reduced.to_pylist() == rows
    nonzero = {int(i): int(counts[i]) for i in numpy.flatnonzero(counts)}
    assert nonzero == dict(model_counts(rows, 3, alphabet))


# (alphabet, k, offset, unknown): the width of the ids, or ValueError past int64.
WIDTHS = [
    ("ACGT", 15, 0, -1, 32),                        # 4**15 - 1 < 2**31
    ("ACGT", 16, 0, -1, 64),                        # 4**16 - 1 = 2**32 - 1
    ("ACGT", 15, 2**31 - 4**15, -1, 32),            # the last id is INT32_MAX
    ("ACGT", 15, 2**31 - 4**15 + 1, -1, 64),
    ("ACGT", 2, INT32_MIN, INT32_MIN, 32),
    ("ACGT", 2, INT32_MIN - 1, -1, 64),
    ("ACGT", 2, 0, INT32_MAX + 1, 64),
    ("ACGT", 2, 0, INT32_MIN - 1, 64),
    ("ACGT", 31, 2**62, -1, 64),                    # the last id is INT64_MAX
    ("ACGT", 31, 2**62 + 1, -1, ValueError),
    ("ACGT", 32, 0, -1, ValueError),                # 4**32 - 1 = 2**64 - 1
    ("AC", 63, 0, INT64_MIN, 64),
    ("AC", 64, 0, -1, ValueError),
    ("ACGT", 2, INT64_MIN, -1, 64),
    ("ACGT", 2, INT64_MIN - 1, -1, ValueError),
    ("ACGT", 2, 0, INT64_MAX + 1, ValueError),
    ("ACGT", 2, 0, INT64_MIN - 1, ValueError),
    (string.ascii_letters + string.digits + "+/", 10, 0, -1, 64),
    (string.ascii_letters + string.digits + "+/", 11, 0, -1, ValueError),  # 2**66
]


@pytest.mark.parametrize("alphabet, k, offset, unknown, want", WIDTHS)
def test_the_id_type_comes_from_the_arguments_alone(pa, alphabet, k, offset, unknown, want):
    rows = [alphabet[-1] * (k + 1), "", None, alphabet[0] + "?" + alphabet[0] * k]
    if want is ValueError:
        for column in (rows, [], pa.array([], pa.string())):
            with pytest.raises(ValueError):
                codtok_batch.kmer_ids(column, k, alphabet, offset=offset, unknown=unknown)
        return
    int_type = pa.int32() if want == 32 else pa.int64()
    for column in ([], pa.array([None], pa.binary())):
        assert codtok_batch.kmer_ids(column, k, alphabet, offset=offset, unknown=unknown).type == \
            pa.large_list(int_type)
    result = codtok_batch.kmer_ids(rows, k, alphabet, offset=offset, unknown=unknown)
    assert result.type == pa.large_list(int_type)
    assert result.to_pylist() == [
        None if r is None else model_ids(r.encode(), k, alphabet, offset, unknown) for r in rows]


BAD_ALPHABETS = ["", "A", "AA", "ACGA", "acgtA" + "a", "AC\u00e9", "AC\x80",
                 string.ascii_letters + string.digits + "+/" + "-"]


@pytest.mark.parametrize("alphabet", BAD_ALPHABETS, ids=repr)
def test_an_alphabet_must_be_2_to_64_distinct_ascii_characters(pa, alphabet):
    for column in ([], ["ACGT"], pa.array([None], pa.string())):
        with pytest.raises(ValueError):
            codtok_batch.kmer_ids(column, 2, alphabet)
        with pytest.raises(ValueError):
            codtok_batch.kmer_counts(column, 1, alphabet)


def test_the_alphabet_is_case_sensitive(numpy):
    assert codtok_batch.kmer_ids(["acgt", "ACgt"], 1).to_pylist() == [[-1] * 4, [0, 1, -1, -1]]
    assert list(codtok_batch.kmer_counts(["acgt", "ACgt"], 1, "acgt")) == [1, 1, 2, 2]


@pytest.mark.parametrize("k", [0, -1])
def test_k_below_one_fails_before_any_row(pa, k):
    # The tokenizers' message, without a row: no row is looked at.
    for column in ([], [None], pa.array(["ACGT"])):
        with pytest.raises(ValueError) as info:
            codtok_batch.kmer_ids(column, k)
        assert str(info.value) == K_RANGE_MESSAGE
        with pytest.raises(ValueError) as info:
            codtok_batch.kmer_counts(column, k)
        assert str(info.value) == K_RANGE_MESSAGE


@pytest.mark.parametrize("k", [2**31, 2.0, "2"])
def test_k_that_no_int32_holds_is_a_type_error(k):
    with pytest.raises(TypeError, match=r"^kmer_ids\(\): incompatible function arguments"):
        codtok_batch.kmer_ids(["ACGT"], k)
    with pytest.raises(TypeError, match=r"^kmer_counts\(\): incompatible function arguments"):
        codtok_batch.kmer_counts(["ACGT"], k)


# More than 2**28 counters: two letters and k = 29, three and k = 18, 64 and k = 5.
@pytest.mark.parametrize("alphabet, k", [("AC", 29), ("ACG", 18), (
    string.ascii_letters + string.digits + "+/", 5), ("ACGT", 15), ("ACGT", 40)])
def test_more_than_2_28_counters_points_to_kmer_ids(alphabet, k):
    with pytest.raises(ValueError, match="kmer_ids"):
        codtok_batch.kmer_counts(["ACGT"], k, alphabet)


# 2 GiB of counters, of which the call touches three: pages the system maps only when touched,
# where calloc's zeros cost nothing (not on Windows, which commits the whole block, nor under
# emulation or the sanitizer, which touch or shadow it).
@pytest.mark.skipif(sys.platform == "win32", reason="Windows commits the 2 GiB of counters whole")
@pytest.mark.skipif(SLOW, reason="2 GiB of counters cost their size under emulation or the sanitizer")
def test_exactly_2_28_counters_are_allowed(numpy):
    counts = codtok_batch.kmer_counts(["ACGTACGTACGTACGT"], 14)
    assert counts.shape == (MAX_COUNTS,) and counts.dtype == numpy.int64
    # ACGTACGTACGTAC, CGTACGTACGTACG, GTACGTACGTACGT: three windows.
    ids = model_ids(b"ACGTACGTACGTACGT", 14, "ACGT")
    assert [int(counts[i]) for i in ids] == [1, 1, 1]
