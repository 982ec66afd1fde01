"""Reduced-alphabet k-mer counts of canonical CDR3s on a Dask cluster of worker processes.

Reads a file of nucleotide sequences (one per line; by default the bundled sample
examples/data/cdr3_nt.txt) in partitions, translates each sequence from both ends, keeps the
canonical CDR3s, rewrites them into the reduced alphabet and counts their k-mers. The same count
is made in this one process, and the two must agree exactly.

The codtok functions are handed to the workers as they are: they pickle by reference (module and
name), so each worker process calls its own imported codtok.

    python examples/dask_kmers.py [FILE] [--k 3] [--blocksize BYTES]

The file is cut into a few partitions per worker unless --blocksize (bytes, or "1MiB") says
otherwise. Needs dask[distributed]: python3.13 -m pip install ".[examples]" in codtok's checkout.
"""

import argparse
import os
from collections import Counter
from pathlib import Path

import dask.bag as db
from dask.utils import parse_bytes
from dask.distributed import Client, LocalCluster, progress

import codtok

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"
WORKERS = 2
# A few partitions per worker keep both busy to the end while the scheduler's cost per partition
# stays small: 16 KiB blocks cut a file of 200,000 sequences into 488 partitions, and the script
# took 18.9 s on it against 9.8 s with this default (7 partitions), on two busy shared cores.
PARTITIONS_PER_WORKER = 4


def default_blocksize(path):
    """Bytes per partition that cut the file into PARTITIONS_PER_WORKER partitions a worker."""
    return max(1, -(-path.stat().st_size // (WORKERS * PARTITIONS_PER_WORKER)))


def kmer_counts(lines, k):
    """The pipeline over a bag of lines, as a lazy bag of (k-mer, count) pairs."""
    return (
        lines.str.strip()
        .map(codtok.translate_bidi)
        .filter(codtok.is_canonical)
        .map(codtok.aa_to_reduced)
        # A canonical CDR3 has at least two letters; shorter ones than k have no k-mer.
        .filter(lambda reduced: len(reduced) >= k)
        .map(codtok.tokenize_str, k=k)
        .flatten()
        .frequencies()
    )


def count_in_one_process(path, k):
    counts = Counter()
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            aa = codtok.translate_bidi(line.strip())
            if codtok.is_canonical(aa) and len(aa) >= k:
                counts.update(codtok.tokenize_str(codtok.aa_to_reduced(aa), k))
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", default=SAMPLE, type=Path)
    parser.add_argument("--k", type=int, default=3)
    parser.add_argument("--blocksize", help="bytes per partition (default: a few per worker)")
    args = parser.parse_args()

    blocksize = parse_bytes(args.blocksize) if args.blocksize else default_blocksize(args.path)
    lines = db.read_text(str(args.path), blocksize=blocksize)
    print(f"{args.path.name}: {lines.npartitions} partitions of up to {blocksize} bytes")
    kmers = kmer_counts(lines, args.k)

    with (
        LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, dashboard_address=None) as cluster,
        Client(cluster) as client,
    ):
        pids = client.run(os.getpid)
        assert len(pids) == 2 and os.getpid() not in pids.values(), pids
        print(f"cluster: {len(pids)} worker processes, 1 thread each")
        future = client.compute(kmers)
        progress(future)
        print()
        distributed = Counter(dict(future.result()))

    single = count_in_one_process(args.path, args.k)
    assert distributed == single, "the cluster and the single process disagree"
    print("the cluster's counts equal the single-process counts")
    print(f"reduced {args.k}-mers of the canonical CDR3s: {len(distributed)} distinct,"
          f" {distributed.total()} in all")
    for kmer, count in distributed.most_common(8):
        print(f"  {kmer}  {count}")


if __name__ == "__main__":
    main()
