"""A call that fails returns nothing and keeps nothing: the result it had begun is released with
every element stored in it, whether decoding or memory ran out."""

import gc
import json
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

import codtok
from _sanitizer import SANITIZED
from conftest import ADDRESS_SPACE_SOURCE

# Calls that fail after their result was created, most of them with elements already stored.
FAILING_CALLS = {
    "tokenize_str-window-cuts-a-character": (codtok.tokenize_str, ("ACGTACGT\u00e9", 2)),
    "tokenize_str-invalid-byte-late": (codtok.tokenize_str, (b"ACGTACGTACGT\xff", 3)),
    "tokenize_gapped_str-window-cuts-a-character": (codtok.tokenize_gapped_str, ("ACGTACG\u00e9", 2, 88)),
    "tokenize_gapped_str-second-element": (codtok.tokenize_gapped_str, (b"\xc3\xa9", 2, 0xC3)),
    "tokenize_gapped_str-high-mask": (codtok.tokenize_gapped_str, ("ACGTACGT", 3, 200)),
    "mask_positions-masks-a-lead-byte": (codtok.mask_positions, ("ACGTACGT\u00e9",)),
    "mask_positions-latin-1-mask": (codtok.mask_positions, ("ACGT", "\u00e9")),
    "aa_to_reduced-invalid-bytes": (codtok.aa_to_reduced, (b"CASSLGQAYEQYF\xff",)),
}


def fail_repeatedly(function, args, rounds):
    failures = 0
    for _ in range(rounds):
        try:
            function(*args)
        except UnicodeDecodeError:
            failures += 1
    return failures


# Under the sanitizer's malloc the interpreter's type attribute cache keeps up to about a thousand
# of the names that the binding's error path makes afresh (see test_leaks.py): bounded, but above
# the usual few.
MAX_GROWTH = 64 * 1024 if SANITIZED else 16 * 1024


@pytest.mark.slow
@pytest.mark.parametrize("case", FAILING_CALLS)
def test_failing_call_keeps_no_memory(case):
    function, args = FAILING_CALLS[case]
    rounds = 5000
    tracemalloc.start()
    try:
        fail_repeatedly(function, args, 200)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        failures = fail_repeatedly(function, args, rounds)
        gc.collect()
        growth = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert failures == rounds
    # A single kept list or element per call would be hundreds of kilobytes by now.
    assert growth < MAX_GROWTH, f"traced memory grew by {growth} bytes over {rounds} failing calls"


# Each case runs in its own interpreter, with the address space limited to a little more than
# what it uses once its input exists, so one allocation of the call fails.
MEMORY_SCRIPT = ADDRESS_SPACE_SOURCE + textwrap.dedent("""
    import json, resource, sys
    import codtok

    name, n, args, headroom = json.loads(sys.argv[1])
    seq = b"A" * n
    if address_space() > 1 << 40:
        print(json.dumps({"skip": "the address space is reserved wholesale (sanitizer build)"}))
        sys.exit()
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, resource.RLIM_INFINITY))
    outcome = {}
    try:
        result = getattr(codtok, name)(seq, *args)
    except BaseException as error:
        outcome = {"type": type(error).__name__, "message": str(error),
                   "cause": type(error.__cause__).__name__ if error.__cause__ else None}
    else:
        outcome = {"type": None, "length": len(result)}
    del seq
    # The process is still sound: the failure was that one allocation.
    outcome["after"] = codtok.tokenize_bytes(b"ACGT", 2) == [b"AC", b"CG", b"GT"]
    print(json.dumps(outcome))
""")

MiB = 1 << 20

# name, sequence length, further arguments, headroom in bytes, expected exception, its
# message, the type of its cause.
MEMORY_CASES = {
    # 10,001 windows of 10,000 bytes: a list of 100,010,000 slots.
    "gapped_bytes-list": ("tokenize_gapped_bytes", 20000, [10000, 88], 256 * MiB,
                          "RuntimeError", "Could not allocate list object!", "MemoryError"),
    "gapped_str-list": ("tokenize_gapped_str", 20000, [10000, 88], 256 * MiB,
                        "RuntimeError", "Could not allocate list object!", "MemoryError"),
    # k * W = 46,341 * 46,342 is above 2**31 - 1: counted at full width, it is a list too large
    # for memory, not a wrapped-around count.
    "gapped_bytes-count-above-int32": ("tokenize_gapped_bytes", 92682, [46341, 88], 256 * MiB,
                                       "RuntimeError", "Could not allocate list object!", "MemoryError"),
    "tokenize_bytes-list": ("tokenize_bytes", 50_000_000, [1], 256 * MiB,
                            "RuntimeError", "Could not allocate list object!", "MemoryError"),
    "tokenize_str-list": ("tokenize_str", 50_000_000, [2], 256 * MiB,
                          "RuntimeError", "Could not allocate list object!", "MemoryError"),
    "mask_positions-list": ("mask_positions", 50_000_000, [], 256 * MiB,
                            "RuntimeError", "Could not allocate list object!", "MemoryError"),
    # Two windows of 64 MiB: the list is tiny, the first element is not.
    "tokenize_bytes-element": ("tokenize_bytes", 64 * MiB + 1, [64 * MiB], 16 * MiB,
                               "RuntimeError", "Could not allocate bytes object!", "MemoryError"),
    "tokenize_str-element": ("tokenize_str", 64 * MiB + 1, [64 * MiB], 16 * MiB,
                             "MemoryError", "", None),
    # One window of 16 MiB: its list of 16 Mi slots (128 MiB) fits, its first element does not.
    "gapped_bytes-element": ("tokenize_gapped_bytes", 16 * MiB, [16 * MiB, 88], 136 * MiB,
                             "RuntimeError", "Could not allocate bytes object!", "MemoryError"),
    # The same list, then the k bytes of scratch that a decoded element is assembled in (the mask
    # byte 200 is no ASCII): the scratch comes after the list and is what fails.
    "gapped_str-scratch": ("tokenize_gapped_str", 16 * MiB, [16 * MiB, 200], 136 * MiB,
                           "MemoryError", "std::bad_alloc", None),
    # A list of 16 Mi slots, then the working copy of the 16 MiB sequence, which fails.
    "mask_positions-working-copy": ("mask_positions", 16 * MiB, ["\u00e9"], 136 * MiB,
                                    "MemoryError", "std::bad_alloc", None),
    "translate_linear-result": ("translate_linear", 96 * MiB, [], 16 * MiB, "MemoryError", "", None),
    "translate_bidi-result": ("translate_bidi", 96 * MiB + 1, [], 16 * MiB, "MemoryError", "", None),
    "aa_to_reduced-result": ("aa_to_reduced", 48 * MiB, [], 16 * MiB, "MemoryError", "", None),
}


@pytest.mark.slow
@pytest.mark.skipif(sys.platform != "linux", reason="reads the address space size from /proc")
@pytest.mark.usefixtures("limited_address_space")
@pytest.mark.parametrize("case", MEMORY_CASES)
def test_allocation_failure(case):
    name, n, args, headroom, error, message, cause = MEMORY_CASES[case]
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_SCRIPT, json.dumps([name, n, args, headroom])],
        capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    if "skip" in outcome:
        pytest.skip(outcome["skip"])
    assert outcome == {"type": error, "message": message, "cause": cause, "after": True}
