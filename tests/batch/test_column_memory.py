"""Out of memory and repeated calls: every allocation of a call, from its arguments to the
exported result, fails in turn under _testcapi.set_nomemory, on a list and on a pyarrow column,
and the call raises MemoryError (or codtok's RuntimeError caused by one) or gives its result, with
nothing left behind; and many calls, succeeding and failing, keep no memory and no references.
"""

import gc
import sys
import textwrap
import tracemalloc

import pytest

import codtok_batch
from _sanitizer import SANITIZED
from conftest import run_script
from reference import NAMES

from .conftest import EMULATED

FUNCTIONS = (*NAMES, "kmer_ids", "kmer_counts")
# Arguments after the column; one call of each succeeds, one fails on a row.
ARGS = {name: () for name in NAMES} | {
    "tokenize_bytes": (2,), "tokenize_str": (2,), "tokenize_gapped_bytes": (2, 88),
    "tokenize_gapped_str": (2, 78), "mask_positions": ("N",), "kmer_ids": (2,),
    "kmer_counts": (2,)}


# In the child: a call with allocation i failing alone and, in turn, every allocation from i on,
# for i = 0, 1, ... until the call makes no allocation that can fail. Each attempt gives the
# call's own outcome (its result, or its row error), or MemoryError (itself, or as the cause of
# the RuntimeError that codtok raises for an object it could not allocate), and leaves things as
# they were: the same outcome again, the arguments' reference counts as before, and, over a second
# sweep, no more memory traced.
NOMEMORY_SCRIPT = textwrap.dedent("""
    import ast, gc, json, sys, tracemalloc
    import _testcapi
    import pyarrow as pa
    import codtok_batch

    def summary(value):
        if isinstance(value, BaseException):
            return ["raises", type(value).__name__, str(value)]
        if isinstance(value, (pa.Array, pa.ChunkedArray)):
            return ["returns", str(value.type), value.to_pylist()]
        return ["returns", str(value.dtype), value.tolist()]

    def call(function, column, args):
        try:
            return function(column, *args)
        except BaseException as error:
            return error

    def forget_frames(value):
        # The interpreter's last-resort MemoryError outlives the call: without its traceback it
        # holds no frame, and no frame holds the column.
        if isinstance(value, BaseException):
            for raised in (value, value.__cause__, value.__context__):
                if raised is not None:
                    raised.__traceback__ = None
        return value

    def outcome(value, expected):
        if isinstance(value, BaseException) and (
                isinstance(value, MemoryError) or isinstance(value.__cause__, MemoryError)):
            return "MemoryError"
        got = summary(value)
        if got == expected:
            return "result"
        return f"wrong outcome {got!r}"

    def attempt(function, column, args, index, stop):
        # In a function, so that nothing but the call allocates while the hook is on (a global
        # stored then could need a larger module dict).
        _testcapi.set_nomemory(index, stop)
        value = call(function, column, args)
        _testcapi.remove_mem_hooks()
        return forget_frames(value)

    def sweep(function, shape, column, args):
        expected = summary(forget_frames(call(function, column, args)))
        counts = [sys.getrefcount(column), *map(sys.getrefcount, args)]
        index, done = 0, False
        while not done and index < 5000:
            for mode, stop in (("alone", index + 1), ("from", 0)):
                print(f"trying {shape}, allocation {index} failing {mode}", flush=True)
                got = outcome(attempt(function, column, args, index, stop), expected)
                sound = summary(forget_frames(call(function, column, args))) == expected and counts == [
                    sys.getrefcount(column), *map(sys.getrefcount, args)]
                print(json.dumps({"shape": shape, "index": index, "mode": mode, "outcome": got,
                                  "sound": sound}), flush=True)
                done = done or (mode == "from" and got == "result")
            index += 1
        return index - 1 if done else None

    def main():
        name, args, bad_row = ast.literal_eval(sys.argv[1])
        function = getattr(codtok_batch, name)
        strings = ["ATGGCTTGGAAC", None, "CASSLGQAYEQYFW", "", "ACGTACGTACGTACGT"]
        columns = {
            "list": [strings[0], None, strings[2].encode(), bytearray(b"ACGT")],
            "list, a failing row": [strings[0], bad_row, None],
            "array": pa.array(strings, pa.large_string()).slice(1),
            "view array": pa.array(strings, pa.string_view()),
            "chunked": pa.chunked_array([pa.array(strings[:2]), pa.array(strings[2:])]),
        }
        tracemalloc.start()
        for shape, column in columns.items():
            # The first sweep fills what the interpreter and pyarrow cache; the second must then
            # leave the traced memory where it found it.
            sweep(function, shape, column, args)
            gc.collect()
            traced = tracemalloc.get_traced_memory()[0]
            allocations = sweep(function, shape, column, args)
            gc.collect()
            growth = tracemalloc.get_traced_memory()[0] - traced
            print(json.dumps({"shape": shape, "allocations": allocations, "growth": growth}))

    main()
""")

# A row that fails in each function: too short for k, or not UTF-8 after the work.
BAD_ROWS = {name: "A" for name in ("tokenize_bytes", "tokenize_str", "tokenize_gapped_bytes",
                                   "tokenize_gapped_str")} | {
    "aa_to_reduced": "CAS\udc80F", "translate_linear": "\ud800", "translate_bidi": "\ud800",
    "is_coding": "\ud800", "is_canonical": "\ud800", "mask_positions": "\ud800",
    "kmer_ids": 5, "kmer_counts": 5}


@pytest.fixture(scope="module")
def set_nomemory(pa):
    try:
        import _testcapi
    except ImportError:
        _testcapi = None
    if not hasattr(_testcapi, "set_nomemory"):
        from conftest import skip_or_fail
        if sys.platform == "win32":
            # As in tests/module/test_out_of_memory.py: the embeddable build tested under wine has none.
            pytest.skip(f"no _testcapi in this Windows interpreter ({sys.executable})")
        skip_or_fail(f"no _testcapi.set_nomemory in this interpreter ({sys.executable})")


# The growth traced over a sweep that may stay: the interpreter's caches (type attribute names,
# the free lists), far below one result's buffers left behind per failed attempt.
MAX_SWEEP_GROWTH = 64 * 1024


@pytest.mark.usefixtures("set_nomemory")
@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_failed_allocation_is_a_memory_error_or_the_result(name):
    outcomes = run_script(NOMEMORY_SCRIPT, repr((name, ARGS[name], BAD_ROWS[name])), timeout=600)
    sweeps = {o["shape"]: o for o in outcomes if "allocations" in o}
    assert len(sweeps) == 5 and all(s["allocations"] for s in sweeps.values()), sweeps
    bad = [o for o in outcomes if "outcome" in o
           and (o["outcome"] not in ("result", "MemoryError") or not o["sound"])]
    assert bad[:20] == []
    grown = {shape: s["growth"] for shape, s in sweeps.items() if s["growth"] > MAX_SWEEP_GROWTH}
    assert grown == {}


# --- repeated calls -------------------------------------------------------------------------------

# A result left behind is a few hundred bytes of buffers and structs a call, far above the bounds
# over these counts. Under the sanitizer's malloc the interpreter's type attribute cache keeps up
# to about a thousand of the names looked up afresh (see tests/module/test_leaks.py), and pyarrow's import
# of a stream's chunks looks up more of them than a list's: it grows up to about 90 KiB there
# before it evicts, so the bound is higher there.
CALLS = 300 if EMULATED else 1_000
WARMUP = 100
MAX_TRACED_BYTES = (160 if SANITIZED else 64) * 1024
MAX_NEW_OBJECTS = 50


def leak_cases(pa):
    """(function name, column, args, the exception it raises or None)."""
    rows = ["ATGGCTTGGAAC", None, "CASSLGQAYEQYFW", b"ACGT", bytearray(b"ACGTACGTACGTACGT")]
    array = pa.array([r if r is None else bytes(r) if not isinstance(r, str) else r.encode()
                      for r in rows], pa.binary_view())
    chunked = pa.chunked_array([pa.array(rows[:3]), pa.array(["ACGTACGT"] * 3).slice(1)])
    cases = []
    for name in FUNCTIONS:
        args = ARGS[name]
        cases += [(name, rows, args, None), (name, array, args, None), (name, chunked, args, None)]
    cases += [
        ("tokenize_str", rows + ["A"], (2,), ValueError),
        ("tokenize_str", pa.array([b"AC", b"\xff\xff"]), (1,), UnicodeDecodeError),
        ("aa_to_reduced", ["CASS", "CA\udc80"], (), UnicodeEncodeError),
        ("mask_positions", chunked, ("\u00e9",), UnicodeDecodeError),
        ("translate_bidi", ["ATG", 5], (), TypeError),
        ("kmer_ids", pa.array([1, 2]), (3,), TypeError),
        ("kmer_counts", rows, (3, "ACGA"), ValueError),
    ]
    return cases


def repeat(function, column, args, error, count):
    for _ in range(count):
        try:
            function(column, *args)
        except BaseException as raised:
            if error is None or type(raised) is not error:
                raise


def test_repeated_calls_keep_nothing(pa):
    for name, column, args, error in leak_cases(pa):
        function = getattr(codtok_batch, name)
        repeat(function, column, args, error, WARMUP)
        gc.collect()
        refcounts = [sys.getrefcount(column), *map(sys.getrefcount, args)]
        gc.collect()
        objects = len(gc.get_objects())
        tracemalloc.start()
        try:
            before = tracemalloc.get_traced_memory()[0]
            repeat(function, column, args, error, CALLS)
            gc.collect()
            traced = tracemalloc.get_traced_memory()[0] - before
        finally:
            tracemalloc.stop()
        gc.collect()
        what = f"{name} on {type(column).__name__}, {error.__name__ if error else 'succeeding'}"
        assert [sys.getrefcount(column), *map(sys.getrefcount, args)] == refcounts, what
        assert traced <= MAX_TRACED_BYTES, f"{what}: {traced} bytes still traced after {CALLS} calls"
        assert len(gc.get_objects()) - objects <= MAX_NEW_OBJECTS, what
