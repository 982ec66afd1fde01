"""Reduced-alphabet k-mer counts of canonical CDR3s on a Dask cluster of worker processes.

Reads a file of nucleotide sequences (one per line; by default the bundled sample
examples/data/cdr3_nt.txt) in partitions, translates each sequence from both ends, keeps the
canonical CDR3s, rewrites them into the reduced alphabet and counts their k-mers. The same count
is made in this one process, and the two must agree exactly.

The codtok functions are handed to the workers as they are: they pickle by reference (module and
name), so each worker process calls its own imported codtok.

    python examples/dask_kmers.py [FILE] [--k 3] [--blocksize 16KiB]

Needs `pip install "dask[distributed]"` (or codtok's "examples" extra).
"""

import argparse
import os
from collections import Counter
from pathlib import Path

import dask.bag as db
from dask.distributed import Client, LocalCluster, progress

import codtok

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"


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
    parser.add_argument("--blocksize", default="16KiB")
    args = parser.parse_args()

    lines = db.read_text(str(args.path), blocksize=args.blocksize)
    print(f"{args.path.name}: {lines.npartitions} partitions of up to {args.blocksize}")
    kmers = kmer_counts(lines, args.k)

    with (
        LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster,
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
