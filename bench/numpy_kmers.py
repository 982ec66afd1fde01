"""k-mer ids by NumPy alone, the baseline that codtok_batch.kmer_ids is timed against.

What a NumPy user writes for a whole batch of reads at once: the reads joined and turned into
one array of letter codes by bytes.translate, every window of k codes by sliding_window_view,
each window's id in base len(alphabet) from its k columns, windows holding another byte found by
a running count of them, and the windows that cross from one read into the next dropped.
"""

from __future__ import annotations

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def kmer_ids(reads: list[str], k: int, alphabet: str = "ACGT", *, offset: int = 0,
             unknown: int = -1) -> tuple[np.ndarray, np.ndarray]:
    """The ids codtok_batch.kmer_ids(reads, k, alphabet, offset=offset, unknown=unknown) gives,
    flattened: every read's window ids one after the other (int32 where they fit, as there),
    and len(reads) + 1 offsets (int64) of where each read's begin. Reads are ASCII str."""
    base = len(alphabet)
    table = bytearray([base]) * 256  # the code of a byte outside the alphabet
    for digit, letter in enumerate(alphabet):
        table[ord(letter)] = digit
    codes = np.frombuffer("".join(reads).encode("ascii").translate(table), np.uint8)
    lengths = np.fromiter(map(len, reads), np.int64, len(reads))
    counts = np.maximum(lengths - k + 1, 0)
    offsets = np.zeros(len(reads) + 1, np.int64)
    np.cumsum(counts, out=offsets[1:])
    wide = max(offset, offset + base**k - 1, unknown) > np.iinfo(np.int32).max or min(
        offset, unknown) < np.iinfo(np.int32).min
    dtype = np.int64 if wide else np.int32
    if len(codes) < k:
        return np.zeros(0, dtype), offsets
    windows = sliding_window_view(codes, k)
    ids = np.zeros(len(windows), dtype)
    for column in range(k):  # the window's first letter the most significant digit
        ids *= base
        ids += windows[:, column]
    ids += offset
    outside = np.zeros(len(codes) + 1, np.int32)
    np.cumsum(codes == base, out=outside[1:])
    ids[outside[k:] != outside[:-k]] = unknown
    # A read's windows start from its first byte to k - 1 bytes before its end.
    starts = np.cumsum(lengths) - lengths
    first = np.repeat(starts - (offsets[1:] - counts), counts)
    return ids[np.arange(offsets[-1]) + first], offsets
