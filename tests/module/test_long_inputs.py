"""Inputs long enough for the vector kernels and the short-copy paths, compared with the model.

The translators and residue scans switch to block kernels from a few dozen bytes on and finish
with scalar tails; the tokenizers copy short windows with fixed-width moves. An odd byte at the
start, the middle, the end or a block boundary must be seen wherever it falls.
"""

import random

import pytest

import codtok
import reference
from conftest import checked

SCANS = ["translate_linear", "translate_bidi", "aa_to_reduced", "is_coding", "is_canonical"]
LENGTHS = [63, 64, 65, 95, 96, 97, 191, 192, 193, 300, 1000]
ODD_BYTES = [0x00, 0x80, 0xFF, ord("a"), ord("N"), ord("B"), ord("X"), ord("_"), ord("Z"), 0x60, 0x5B]
ALPHABETS = {"nucleotides": b"ACGT", "residues": b"ACDEFGHIKLMNPQRSTVWY"}


def canonical_body(alphabet, n, rng):
    """Standard letters framed as a canonical sequence, so the predicates scan all of it."""
    data = bytearray(rng.choice(alphabet) for _ in range(n))
    data[0], data[-1] = ord("C"), ord("W")
    return data


def kinds(data):
    yield bytes(data)
    yield bytearray(data)
    try:
        yield bytes(data).decode("utf-8")
    except UnicodeDecodeError:
        pass


def check_all(name, data, *args):
    for seq in kinds(data):
        problem = reference.mismatch(name, checked(getattr(codtok, name)), seq, *args)
        assert problem is None, problem


@pytest.mark.parametrize("alphabet", ALPHABETS.values(), ids=ALPHABETS.keys())
@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("name", SCANS)
def test_scan_with_one_odd_byte_anywhere(name, n, alphabet):
    rng = random.Random(n)
    clean = canonical_body(alphabet, n, rng)
    check_all(name, clean)
    # Every vector width and block of the kernels is a multiple of 16 bytes (the kernel tests
    # check that at compile time), so these positions take in the block edges of the first
    # blocks and of the tail; tests/kernels has the full sweep.
    edges = {p for p in range(n) if p % 16 in (15, 0) and (p < 200 or p >= n - 50)}
    positions = {0, 1, n // 2, n - 2, n - 1, rng.randrange(n)} | edges
    for position in sorted(positions):
        for odd in ODD_BYTES:
            data = bytearray(clean)
            data[position] = odd
            check_all(name, data)


@pytest.mark.parametrize("k", [1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64])
@pytest.mark.parametrize("name", ["tokenize_bytes", "tokenize_str"])
def test_windows_of_every_copy_width(name, k):
    rng = random.Random(k)
    data = bytearray(rng.choice(b"ACGTN\x00") for _ in range(k + 40))
    check_all(name, data, k)
    data[k + 3] = 0xC3  # a lead byte without its continuation: str windows over it must fail
    check_all(name, data, k)


@pytest.mark.parametrize("k", [1, 2, 8, 15, 16, 17, 33])
@pytest.mark.parametrize("mask_byte", [88, 0, 200])
@pytest.mark.parametrize("name", ["tokenize_gapped_bytes", "tokenize_gapped_str"])
def test_gapped_windows_of_every_copy_width(name, mask_byte, k):
    rng = random.Random(k)
    data = bytearray(rng.choice(b"ACGT") for _ in range(k + 5))
    check_all(name, data, k, mask_byte)


@pytest.mark.parametrize("n", [1, 2, 15, 16, 17, 33, 200])
def test_mask_positions_of_every_copy_width(n):
    rng = random.Random(n)
    data = bytearray(rng.choice(b"ACDEFGHIKLMNPQRSTVWY") for _ in range(n))
    for mask in ["X", "\x00", "é"]:
        check_all("mask_positions", data, mask)
