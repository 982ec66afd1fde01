"""Repeated calls leave nothing behind: no traced memory, no live objects, no allocated blocks,
no references held (counted by CPython's debug build), and the arguments' reference counts are as
before. Each case runs 100,000 calls (2,000 under emulation and in the sanitizer build), so a
leak of a single object or buffer per call stands out far above the bounds."""

import gc
import sys
import tracemalloc

import pytest

import codtok
from _sanitizer import SANITIZED
from conftest import address_space_limit_ignored

# Under qemu-user (known by the address-space limit it ignores) a call is some fifty times slower,
# and in the Debug build with the sanitizers (scripts/sanitize.sh) many times slower too: 100,000
# would take minutes a case. 2,000 still leave one leaked object or block per call twenty times
# above the bounds (and the reference count far above its own).
CALLS = 2_000 if address_space_limit_ignored() or SANITIZED else 100_000
WARMUP = 1_000
# Bounds on growth over CALLS calls: room for the interpreter's own caches and free lists, far
# below one leaked object or block per call. The traced bound has room for the interpreter's type
# attribute cache: it keeps the name string of each lookup, keyed by the string's address, and the
# binding's error path looks up names made afresh each time. Under the sanitizer's malloc
# (scripts/sanitize.sh) every fresh name has a new address, so the cache fills with about a
# thousand of them (50 KiB) before it evicts; with the usual allocator it holds a few.
MAX_TRACED_BYTES = 64 * 1024
MAX_NEW_OBJECTS = 50
MAX_NEW_BLOCKS = 100
MAX_NEW_REFERENCES = 100

# CPython's debug build counts every reference held (sys.gettotalrefcount), so a reference the
# module keeps, to any object at all, shows there; elsewhere this part of the check is empty.
total_references = getattr(sys, "gettotalrefcount", lambda: 0)


def fresh(text):
    """A str object of its own (not interned, not immortal), so its reference count means
    something."""
    return "".join([text[:1], text[1:]]) if len(text) > 1 else str(bytearray(text.encode()), "utf-8")


class K(int):
    """An int subclass: its instances are never cached, so their reference counts show whether
    the integer conversion keeps one."""


# (function, args, exception the call must raise or None). Failing calls include ones that fail
# after part of the result list was built.
CASES = [
    ("translate_linear", lambda: (fresh("ATGTTTAA"),), None),
    ("translate_linear", lambda: (bytearray(b"ATGTTT"),), None),
    ("translate_linear", lambda: ([1, 2],), TypeError),
    ("translate_linear", lambda: (fresh("AT\ud800"),), UnicodeEncodeError),
    ("translate_bidi", lambda: (fresh("ATGCTTTAGC"),), None),
    ("translate_bidi", lambda: ([1, 2],), TypeError),
    ("translate_bidi", lambda: (fresh("\udc80GG"),), UnicodeEncodeError),
    ("aa_to_reduced", lambda: (fresh("CASSLGQAYEQYFé"),), None),
    ("aa_to_reduced", lambda: (b"CAS\xffF",), UnicodeDecodeError),
    ("aa_to_reduced", lambda: ({"A": 1},), TypeError),
    ("tokenize_bytes", lambda: (fresh("ACGTACGT"), K(3)), None),
    ("tokenize_bytes", lambda: (b"ACGT", K(5)), ValueError),
    ("tokenize_bytes", lambda: (b"ACGT", 2.0), TypeError),
    ("tokenize_str", lambda: (bytearray(b"ACGTACGT"), K(3)), None),
    ("tokenize_str", lambda: (b"ACGT\xff", K(2)), UnicodeDecodeError),
    ("tokenize_str", lambda: (b"ACGT", K(0)), ValueError),
    ("tokenize_str", lambda: (memoryview(b"AC"), K(1)), TypeError),
    ("tokenize_gapped_bytes", lambda: (fresh("ACGTAé"), K(3), K(88)), None),
    ("tokenize_gapped_bytes", lambda: (b"ACGT", K(-1), K(88)), ValueError),
    ("tokenize_gapped_bytes", lambda: (b"ACGT", K(2), "X"), TypeError),
    ("tokenize_gapped_str", lambda: (fresh("ACGTACGT"), K(3), K(78)), None),
    ("tokenize_gapped_str", lambda: (bytearray(b"ACGTA"), K(3), K(-200)), None),
    ("tokenize_gapped_str", lambda: (fresh("ACGé"), K(2), K(88)), UnicodeDecodeError),
    ("tokenize_gapped_str", lambda: (b"ACGT", K(9), K(88)), ValueError),
    ("tokenize_gapped_str", lambda: (None, K(2), K(88)), TypeError),
    ("mask_positions", lambda: (fresh("ACGTACGT"), fresh("N")), None),
    ("mask_positions", lambda: (b"ACGT", bytearray(b"-")), None),
    ("mask_positions", lambda: (fresh("ACé"), fresh("N")), UnicodeDecodeError),
    ("mask_positions", lambda: (b"ACGT", fresh("NN")), ValueError),
    ("mask_positions", lambda: (b"ACGT", K(5)), TypeError),
    ("is_coding", lambda: (fresh("ACDEFGHIKLMNPQRSTVWY"),), None),
    ("is_coding", lambda: (fresh("AC\ud800"),), UnicodeEncodeError),
    ("is_coding", lambda: ([65],), TypeError),
    ("is_canonical", lambda: (bytearray(b"CASSLGQAYEQYF"),), None),
    ("is_canonical", lambda: (fresh("C\udfffF"),), UnicodeEncodeError),
    ("is_canonical", lambda: (3,), TypeError),
]


def _id(case):
    name, make, error = case
    return f"{name}-{error.__name__ if error else 'ok'}-{type(make()[0]).__name__}"


def _repeat(function, args, error, count):
    if error is None:
        for _ in range(count):
            function(*args)
    else:
        for _ in range(count):
            try:
                function(*args)
            except error:
                pass
            else:
                raise AssertionError(f"{function.__name__}{args!r} did not raise {error.__name__}")


@pytest.mark.parametrize("case", CASES, ids=[_id(c) for c in CASES])
def test_repeated_calls_leak_nothing(case):
    name, make, error = case
    function = getattr(codtok, name)
    args = make()
    _repeat(function, args, error, WARMUP)
    refcounts = [sys.getrefcount(a) for a in args]

    gc.collect()
    references = total_references()
    objects = len(gc.get_objects())
    blocks = sys.getallocatedblocks()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        _repeat(function, args, error, CALLS)
        gc.collect()
        traced = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    gc.collect()
    new_references = total_references() - references
    new_objects = len(gc.get_objects()) - objects
    new_blocks = sys.getallocatedblocks() - blocks

    assert [sys.getrefcount(a) for a in args] == refcounts
    assert traced <= MAX_TRACED_BYTES, f"{traced} bytes still traced after {CALLS} calls"
    assert new_objects <= MAX_NEW_OBJECTS, f"{new_objects} more live objects after {CALLS} calls"
    assert new_blocks <= MAX_NEW_BLOCKS, f"{new_blocks} more allocated blocks after {CALLS} calls"
    assert new_references <= MAX_NEW_REFERENCES, (
        f"{new_references} more references held after {CALLS} calls")
