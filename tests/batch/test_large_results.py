"""Results of several megabytes: their buffers are kept for the next result once released, so a
result must owe nothing to what its buffers held before, threads releasing and taking them at once
must each get a buffer of their own, and a result released after the interpreter's exit began
must still free cleanly."""

import pytest

import codtok_batch
from conftest import run_script

from .conftest import SLOW, run_in_threads
from .test_kmers import model_ids

# Rows enough that every result here has buffers of 1 MiB or more, kept once released.
ROWS = 100_000


def kmer_model(row, k):
    return model_ids(row.encode(), k, "ACGT")


def repeated(pa, small_result, rows):
    """A small column's result repeated to `rows` rows, row i being small row i % len."""
    return small_result.take(pa.array([i % len(small_result) for i in range(rows)]))


def test_inline_views_are_zero_padded_in_a_reused_index(pa):
    # A view result's index is zeroed: an inline value's unused bytes are zeros. The first result's
    # views are out of line (buffer index and offset in those bytes); the second's, of the same
    # size, inline.
    np = pytest.importorskip("numpy")
    long_rows = pa.array(["ATGGCTTGGAACTTTGGGCATTAAGGCCAAA" * 2] * ROWS, pa.string_view())
    short_rows = pa.array(["ATGGCTTGG"] * ROWS, pa.string_view())
    first = codtok_batch.translate_linear(long_rows)
    assert first.type == pa.string_view() and len(first[0].as_py()) > 12
    del first
    second = codtok_batch.translate_linear(short_rows)
    assert second.type == pa.string_view() and second[ROWS - 1].as_py() == "MAW"
    views = np.frombuffer(second.buffers()[1], np.uint8).reshape(ROWS, 16)
    assert (views[:, :4].view(np.int32) == 3).all()
    assert not views[:, 4 + 3:].any(), "an inline value's padding holds an earlier result's bytes"


def test_a_result_in_reused_buffers_is_the_model(pa):
    # Every id was unknown (all bits set) in the first result; the second takes its buffers.
    junk = pa.array(["N" * 40] * ROWS, pa.large_string())
    patterns = [("ACGTTGCA" * 5)[i:] + "ACG"[: i % 4] for i in range(8)]
    small = codtok_batch.kmer_ids(pa.array(patterns), 4)
    assert small.to_pylist() == [kmer_model(p, 4) for p in patterns]
    first = codtok_batch.kmer_ids(junk, 4)
    assert first[0].as_py() == [-1] * 37
    del first
    second = codtok_batch.kmer_ids(repeated(pa, pa.array(patterns, pa.large_string()), ROWS), 4)
    assert second.equals(repeated(pa, small, ROWS))


@pytest.mark.skipif(SLOW, reason="tens of millions of ids, tens of times slower here")
def test_threads_taking_and_releasing_large_results(pa):
    threads, rounds = 4, 6
    columns, expected = [], []
    for t in range(threads):
        patterns = [("ACGT" * 12)[t:t + 36 + r] for r in range(9)]
        small = codtok_batch.kmer_ids(pa.array(patterns), 5)
        assert small.to_pylist() == [kmer_model(p, 5) for p in patterns]
        columns.append(repeated(pa, pa.array(patterns, pa.large_string()), ROWS // 2))
        expected.append(repeated(pa, small, ROWS // 2))
    wrong = []

    def worker(t):
        for round_ in range(rounds):
            which = (t + round_) % threads
            if not codtok_batch.kmer_ids(columns[which], 5).equals(expected[which]):
                wrong.append((t, round_))

    run_in_threads(worker, threads)
    assert wrong == []


EXIT_SCRIPT = """
import json
import pyarrow as pa
import codtok_batch

column = pa.array(["ACGTACGTAC" * 4] * 300_000, pa.large_string())
# One result released now (kept for reuse, freed by the exit's first steps), one left for the
# interpreter to release at the end.
codtok_batch.kmer_ids(column, 3)
kept_to_the_end = codtok_batch.kmer_ids(column, 3)
print(json.dumps(len(kept_to_the_end)))
"""


def test_exit_frees_kept_buffers_and_late_results(pa):
    assert run_script(EXIT_SCRIPT, "", timeout=300) == [300_000]
