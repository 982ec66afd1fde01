"""Reduced-alphabet k-mer counts of canonical CDR3s on a Dask cluster of worker processes.

Reads the nucleotide sequences of a FASTA file, an AIRR rearrangement TSV (its junction column) or
a file of one sequence per line (by default the bundled sample examples/data/cdr3_nt.txt), hands
them to the workers in partitions, and there translates each sequence from both ends, keeps the
canonical CDR3s, rewrites them into the reduced alphabet and counts their k-mers. With --check the
same count is made in this one process too, and the two must agree exactly.

The file is read here, once: a FASTA record spans lines and a TSV's columns are known only from
its header, so the workers get prepared sequences, not pieces of the file. The codtok functions
are handed to the workers as they are: they pickle by reference (module and name), so each
worker process calls its own imported codtok.

    python3.13 examples/dask_kmers.py [FILE] [--format auto|fasta|airr|lines] [--k 3]
        [--workers N] [--partitions N] [--check]

--workers defaults to the CPUs this process may run on, --partitions to a few per worker. Needs
dask[distributed]: python3.13 -m pip install ".[examples]" in codtok's checkout.
"""

import argparse
import os
from collections import Counter
from pathlib import Path

import dask.bag as db
from dask.distributed import Client, LocalCluster, progress

import codtok
import sequences

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"
# A few partitions per worker keep every worker busy to the end while the scheduler's cost per
# partition stays small: on two busy shared cores, 488 partitions of a file of 200,000 sequences
# took 18.9 s against 9.8 s with 7 (two workers).
PARTITIONS_PER_WORKER = 4


def available_cpus():
    """The CPUs this process may run on (its affinity, where the system has one)."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def kmer_counts(nts, k):
    """The pipeline over a bag of prepared nucleotide sequences, as a lazy bag of (k-mer, count)
    pairs."""
    return (
        nts.map(codtok.translate_bidi)
        .filter(codtok.is_canonical)
        .map(codtok.aa_to_reduced)
        # A canonical CDR3 has at least two letters; shorter ones than k have no k-mer.
        .filter(lambda reduced: len(reduced) >= k)
        .map(codtok.tokenize_str, k=k)
        .flatten()
        .frequencies()
    )


def count_in_one_process(nts, k):
    counts = Counter()
    for nt in nts:
        aa = codtok.translate_bidi(nt)
        if codtok.is_canonical(aa) and len(aa) >= k:
            counts.update(codtok.tokenize_str(codtok.aa_to_reduced(aa), k))
    return counts


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", default=SAMPLE, type=Path)
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto",
                        help="how to read FILE (default: from its first line)")
    parser.add_argument("--k", type=int, default=3)
    parser.add_argument("--workers", type=positive, default=available_cpus(),
                        help="worker processes (default: the CPUs this process may use, %(default)s)")
    parser.add_argument("--partitions", type=positive,
                        help=f"partitions of the sequences (default: {PARTITIONS_PER_WORKER} a worker)")
    parser.add_argument("--check", action=argparse.BooleanOptionalAction, default=False,
                        help="also count in this process and check that the counts agree")
    args = parser.parse_args()
    try:
        source = sequences.read(args.path, args.format)
        nts = [record.seq for record in source]
    except (OSError, sequences.FormatError) as error:
        parser.error(f"cannot read {args.path}: {error}")
    print(source.describe())

    partitions = min(len(nts), args.partitions or PARTITIONS_PER_WORKER * args.workers)
    bag = db.from_sequence(nts, npartitions=partitions)
    print(f"{bag.npartitions} partitions of up to {-(-len(nts) // bag.npartitions)} sequences")
    kmers = kmer_counts(bag, args.k)

    with (
        LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                     dashboard_address=None) as cluster,
        Client(cluster) as client,
    ):
        pids = client.run(os.getpid)
        assert len(pids) == args.workers and os.getpid() not in pids.values(), pids
        print(f"cluster: {len(pids)} worker processes, 1 thread each")
        future = client.compute(kmers)
        progress(future)
        print()
        distributed = Counter(dict(future.result()))

    if args.check:
        if distributed != count_in_one_process(nts, args.k):
            raise SystemExit("error: the cluster and the single process disagree")
        print("the cluster's counts equal the single-process counts")
    print(f"reduced {args.k}-mers of the canonical CDR3s: {len(distributed)} distinct,"
          f" {distributed.total()} in all")
    for kmer, count in distributed.most_common(8):
        print(f"  {kmer}  {count}")


if __name__ == "__main__":
    main()
