"""The str results at the edges of the ASCII decisions.

A str result is either written straight into a new ASCII str, when the input (and the mask) is
known to be ASCII, or decoded strictly, which raises UnicodeDecodeError for bytes that are not
UTF-8. Which way is taken depends on the argument's kind (an ASCII str is known without a scan,
bytes and bytearray and their subclasses are scanned) and on a scan in blocks with a tail. Every
kind of argument must give what the model gives for the same bytes; a str argument stands for
the characters of the content (0x80 is U+0080, whose UTF-8 form is C2 80).
"""

import random

import pytest

import codtok
import reference
from conftest import address_space_limit_ignored, checked
from reference import BytearraySub, BytesSub, StrSub

# The functions whose results are str (or lists of str), with the further arguments to try: the
# masks on either side of 0x80, the one byte that decides whether a masked element is ASCII.
STR_RESULTS = {
    "translate_linear": [()],
    "translate_bidi": [()],
    "aa_to_reduced": [()],
    "tokenize_str": [(1,), (2,), (3,)],
    "tokenize_gapped_str": [(2, 0x7F), (1, 0x58), (2, 0x80)],
    "mask_positions": [("\x7f",), ("X",), ("\x80",)],
}

KINDS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "bytes-subclass": BytesSub,
    "bytearray-subclass": BytearraySub,
    "str": lambda data: data.decode("latin-1"),
    "str-subclass": lambda data: StrSub(data.decode("latin-1")),
}


def check_every_kind(name, data, extras):
    """Every kind of argument with this content gives what the same call gives on plain bytes of
    the same UTF-8 form, and plain bytes give what the model gives."""
    function = checked(getattr(codtok, name))
    for extra in extras:
        plain = {}
        for kind, make in KINDS.items():
            seq = make(data)
            utf8 = reference.seq_bytes(seq)
            if utf8 not in plain:
                problem = reference.mismatch(name, function, utf8, *extra)
                assert problem is None, problem
                plain[utf8] = reference.outcome(function, utf8, *extra)
            got = reference.outcome(function, seq, *extra)
            assert same_outcome(name, got, plain[utf8]), f"{kind} {seq!r}: {got!r}, as bytes {plain[utf8]!r}"


def same_outcome(name, a, b):
    if a[0] == b[0] == "ok":
        return reference.same_value(a[1], b[1])
    if a[0] == b[0] == "raise":
        return reference.describe_error(name, a[1]) == reference.describe_error(name, b[1])
    return False


CONTENTS = {
    "0x80": b"\x80",
    "0x80-twice": b"\x80\x80",
    "0x80-across-blocks": b"\x80" * 97,
    "0x80-and-0x00": b"\x80\x00",
    "0x00-and-0x80": b"\x00\x80" * 3,
    "0x80-and-0x00-across-blocks": b"\x80\x00\x00" * 65,
    "0x80-after-ascii-blocks": b"ACGT" * 48 + b"\x80",
    "0x7f-and-0x00": b"\x7f\x00" * 70,
    "truncated-lead": b"AC\xc3",
    "lead-then-ascii": b"AC\xc3GT",
    "lone-continuation-in-valid": b"\xc3\xa9\xa9",
    "overlong-slash": b"\xc0\xaf",
    "encoded-surrogate": b"\xed\xa0\x80",
    "beyond-u10ffff": b"\xf4\x90\x80\x80",
    "0xff-at-the-end": b"ACDEFGHIKL" * 13 + b"\xff",
    "valid-two-byte": b"ACGT\xc3\xa9" * 20,
    "valid-four-byte-at-a-block-edge": b"A" * 62 + b"\xf0\x9f\x98\x80" + b"C" * 30,
}


@pytest.mark.parametrize("data", CONTENTS.values(), ids=CONTENTS.keys())
@pytest.mark.parametrize("name", STR_RESULTS)
def test_every_kind_of_argument_as_the_model(name, data):
    check_every_kind(name, data, STR_RESULTS[name])


# Lengths around every block of the scans (16, 32 and 64 bytes; 96 bytes and 48, NEON's, of the
# codon scan) and their tails, up to 200. Under qemu-user (known by the address-space limit it
# ignores), where a call is tens of times slower, up to one block of the longest loop and its
# tail: every edge is still met once, the smaller blocks' twice.
BLOCKS = (16, 32, 48, 64, 96)
SWEEP_LENGTHS = sorted({*range(1, 18)} | {m * b + d for b in BLOCKS for m in (1, 2) for d in (-1, 0, 1)}
                       | {200})
if address_space_limit_ignored():
    SWEEP_LENGTHS = [n for n in SWEEP_LENGTHS if n <= max(BLOCKS) + 1]


@pytest.mark.parametrize("name", STR_RESULTS)
def test_one_high_byte_at_every_position(name):
    # An ASCII sequence with the single byte 0x80, the smallest that is not ASCII, at each place.
    rng = random.Random(name)
    # The further arguments that keep every element ASCII but for the high byte.
    extras = STR_RESULTS[name][:1]
    for n in SWEEP_LENGTHS:
        clean = bytes(rng.choice(b"ACGTDEFHIKLMNPQRSVWY") for _ in range(n))
        for position in range(n):
            check_every_kind(name, clean[:position] + b"\x80" + clean[position + 1:], extras)
