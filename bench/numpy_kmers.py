"""k-mer ids with NumPy alone, the way one computes them for a whole batch of reads of one length
without codtok: the reads as one 2-D array of letter codes (one row a read), a sliding window of k
codes over each row, and each window read as a number in base len(alphabet), the first letter
digit 0 and the window's first code the most significant digit. The baseline of bench/batch.py's
kmer_ids; bench/lm.py can time the language-model example against the same function.
"""

from __future__ import annotations

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def letter_codes(reads: list[str], alphabet: str = "ACGT") -> np.ndarray:
    """Reads of one length as a 2-D uint8 array of their letters' digits; a letter outside the
    alphabet gets len(alphabet)."""
    if len({len(read) for read in reads}) > 1:
        raise ValueError("the reads must all have one length")
    table = np.full(256, len(alphabet), np.uint8)
    table[np.frombuffer(alphabet.encode("ascii"), np.uint8)] = np.arange(len(alphabet))
    letters = np.frombuffer("".join(reads).encode("ascii"), np.uint8)
    return table[letters].reshape(len(reads), -1)


def kmer_ids(codes: np.ndarray, k: int, base: int = 4, offset: int = 0,
             unknown: int | None = None) -> np.ndarray:
    """The ids of every window of k codes of each row: shape (rows, length - k + 1), int32 where
    base**k + offset fits, else int64. A window holding a code >= base gets `unknown` (given only
    when the codes may hold one: the test costs a second pass over the windows)."""
    dtype = np.int32 if offset + base**k - 1 < 2**31 else np.int64
    windows = sliding_window_view(codes, k, axis=1)
    # Horner's rule over the k columns of the windows: k passes of whole-array arithmetic, about
    # five times faster here than a matrix product of the windows with the powers of the base.
    ids = windows[..., 0].astype(dtype)
    for j in range(1, k):
        ids *= base
        ids += windows[..., j]
    if offset:
        ids += offset
    if unknown is not None:
        ids[(windows >= base).any(axis=2)] = unknown
    return ids
