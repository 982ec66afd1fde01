"""Threads calling the column functions at once, on the same columns and on columns of their own,
get what one thread gets; and a call lets other threads run while its kernels work."""

import sys
import threading

import pytest

import codtok_batch
from reference import NAMES

from .conftest import EMULATED, run_in_threads

THREADS = 8
ROUNDS = 5 if EMULATED else 40

ARGS = {name: () for name in NAMES} | {
    "tokenize_bytes": (4,), "tokenize_str": (3,), "tokenize_gapped_bytes": (3, 88),
    "tokenize_gapped_str": (2, 78), "mask_positions": ("N",), "kmer_ids": (3,),
    "kmer_counts": (3,)}
FUNCTIONS = (*NAMES, "kmer_ids", "kmer_counts")

TEXT = "ATGGCTTGGAAACTTTGGGCATTAAGGCCASSLGQAYEQYF"


def rows(seed):
    """Rows of every kind a list holds, one failing row each for the tokenizers (too short) and
    for the str results (not UTF-8), different for each seed."""
    text = TEXT[seed % 7:] + "\u00e9" * (seed % 3)
    return [text, None, text.encode()[:15 + seed % 5], bytearray(text.encode()[5:]), "AC",
            text.encode() + b"\xff", "", text[::-1]]


def columns(pa, seed):
    data = rows(seed)
    as_bytes = [r if r is None or isinstance(r, bytes) else bytes(r) if isinstance(r, bytearray)
                else r.encode() for r in data]
    return {
        "list": data,
        "array": pa.array(as_bytes, pa.large_binary()).slice(1),
        "view": pa.array(as_bytes, pa.binary_view()),
        "chunked": pa.chunked_array([pa.array(as_bytes[:3], pa.binary()),
                                     pa.array(as_bytes[3:], pa.binary())]),
    }


def outcome(name, column):
    try:
        result = getattr(codtok_batch, name)(column, *ARGS[name],
                                             **({} if name.startswith("kmer") else {"errors": "null"}))
    except Exception as error:  # noqa: BLE001 - compared below
        return ("raises", type(error), str(error))
    if name == "kmer_counts":
        return ("counts", result.tolist())
    return ("returns", str(result.type), result.to_pylist())


def all_outcomes(columns_of):
    return {(name, kind): outcome(name, column)
            for kind, column in columns_of.items() for name in FUNCTIONS}


@pytest.fixture
def frequent_switches():
    """Makes the interpreter hand the lock between threads as often as it can."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


@pytest.mark.usefixtures("frequent_switches")
def test_threads_get_the_results_of_one_thread(pa):
    shared = columns(pa, 0)
    own = [columns(pa, seed) for seed in range(1, THREADS + 1)]
    want_shared = all_outcomes(shared)
    want_own = [all_outcomes(c) for c in own]
    assert any(o[0] == "returns" and any(v is None for v in o[2][1:])
               for o in want_shared.values()), "no row error became null"

    differences = []

    def worker(index):
        for _ in range(ROUNDS):
            for which, mine, want in (("shared", shared, want_shared),
                                      ("own", own[index], want_own[index])):
                got = all_outcomes(mine)
                differences.extend((which, key) for key in want if got[key] != want[key])

    run_in_threads(worker, THREADS)
    assert differences[:20] == []
    # The shared columns are as they were.
    assert shared["list"] == rows(0)
    assert all_outcomes(shared) == want_shared


# The lock: with the switch interval far longer than the test, a thread that waits for the lock
# gets it only when the thread holding it lets it go of its own accord (a blocking call), so a
# counter that another thread increments between two sleeps moves during a call only if the call
# released the lock. A call that held it throughout would never see the counter move; one that
# releases it sees it move in nearly every call, so a few calls suffice and no time is measured.
@pytest.mark.parametrize("kind", ["list", "array"])
def test_a_call_lets_other_threads_run_while_its_kernels_work(pa, kind):
    reads = ["ACGT" * 40] * (2_000 if EMULATED else 20_000)
    column = reads if kind == "list" else pa.array(reads)
    codtok_batch.kmer_counts(column, 8)
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            stop.wait(1e-5)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    thread = threading.Thread(target=count)
    moved = []
    try:
        thread.start()
        while counter[0] == 0:
            stop.wait(1e-3)
        for _ in range(20):
            before = counter[0]
            codtok_batch.kmer_counts(column, 8)
            moved.append(counter[0] - before)
            if moved[-1]:
                break
    finally:
        stop.set()
        thread.join(timeout=60)
        sys.setswitchinterval(interval)
    assert not thread.is_alive()
    assert any(moved), f"the counter never moved during {len(moved)} calls"
