"""Reduced-alphabet k-mer counts of canonical CDR3s on a Dask cluster whose workers read the files.

Takes one or more files of one format (a study: one AIRR rearrangement TSV per repertoire, often
gzipped; FASTA; FASTQ; or one sequence per line), by default the bundled sample
examples/data/cdr3_nt.txt. Each worker reads its own partitions of the files, translates each
sequence from both ends, keeps the canonical CDR3s, rewrites them into the reduced alphabet and
counts their k-mers; the counts are added up on the workers in a tree, so that no sequence and
only the total reaches this process. With --check the same count is made here too, by the plain
loop over the same files, and the two must agree exactly.

How the files become partitions: an AIRR TSV through dask.dataframe.read_csv (its junction column
only) and a file of lines through dask.bag.read_text, in blocks of --blocksize; FASTA in byte
ranges of that size, each read from the first record that begins in it to the end of the last;
FASTQ, and any compressed file (gzip cannot be split), one partition a file. Compression is found
by each file's first bytes, not its name.

    python3.13 examples/dask_kmers.py [FILE ...] [--format auto|fasta|fastq|airr|lines] [--k 3]
        [--workers N | --scheduler tcp://HOST:PORT] [--blocksize 16MiB] [--check]

--workers starts a LocalCluster, by default of one worker per CPU this process may run on;
--scheduler uses a running cluster instead, whose workers must read FILE at the same path (or
FILE is a URL fsspec reads, such as s3://...). The workers need only codtok and Dask: this
script's own code, and the reader examples/sequences.py, travel with the tasks. Needs
dask[dataframe,distributed]: python3.13 -m pip install ".[examples]" in codtok's checkout.
"""

import argparse
import csv
import dataclasses
import logging
import operator
import os
import sys
import time
import warnings
from collections import Counter
from pathlib import Path

import cloudpickle
import dask
import dask.bag as db
import dask.dataframe as dd
import fsspec
import pandas as pd
from dask.distributed import Client, LocalCluster, get_worker, progress
from dask.utils import parse_bytes

import codtok
import sequences

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"
# Partial counts are added up eight at a time, on the workers.
SPLIT_EVERY = 8
# A 16 MiB block is some 30,000 AIRR rows, about a second of work: the scheduler's cost per task
# (milliseconds) stays small beside it, and a study of a few files still makes enough partitions
# to keep every worker busy to the end.
BLOCKSIZE = "16MiB"


@dataclasses.dataclass
class Tally:
    """What partitions held: the k-mer counts, the sequences counted, the entries without a
    sequence and the other entries skipped, and the partitions each worker read."""
    kmers: Counter = dataclasses.field(default_factory=Counter)
    sequences: int = 0
    empty: int = 0
    skipped: int = 0
    workers: Counter = dataclasses.field(default_factory=Counter, compare=False)

    def __add__(self, other):
        return Tally(self.kmers + other.kmers, self.sequences + other.sequences,
                     self.empty + other.empty, self.skipped + other.skipped,
                     self.workers + other.workers)

    def add(self, nt, k):
        """The pipeline over one prepared nucleotide sequence."""
        self.sequences += 1
        aa = codtok.translate_bidi(nt)
        # A canonical CDR3 has at least two letters; shorter ones than k have no k-mer.
        if codtok.is_canonical(aa) and len(aa) >= k:
            self.kmers.update(codtok.tokenize_str(codtok.aa_to_reduced(aa), k))


def on_worker(tally):
    tally.workers[get_worker().address] += 1
    return tally


def tally_entries(entries, k, refuse):
    """The tally of one partition's entries (str, or NaN or <NA> where a row has none)."""
    tally = Tally()
    for text in entries:
        if not isinstance(text, str) or not text.strip():
            tally.empty += 1
        elif (nt := sequences.prepare(text)) is not None:
            tally.add(nt, k)
        elif not text.isascii():
            raise refuse(text)
        else:
            tally.skipped += 1
    return on_worker(tally)


def airr_partition(frame, k):
    """A block of one file's AIRR rows, as read_csv gives it: the junction and the path."""
    def refuse(junction):
        path = frame["path"].iloc[0]
        return sequences.FormatError(f"{path} (read as AIRR rearrangement TSV): a junction that "
                                     f"is not ASCII: {junction.strip()[:60]!r}")
    return pd.Series([tally_entries(frame["junction"], k, refuse)])


def lines_partition(lines, k):
    """A block of one file's lines, as read_text gives them with include_path: (line, path)
    pairs; blank lines are no entries, as in the reader."""
    lines = list(lines)
    def refuse(line):
        return sequences.FormatError(f"{lines[0][1]} (read as one per line): a sequence line "
                                     f"that is not ASCII: {line.strip()[:60]!r}")
    texts = [text.lstrip(sequences.BOM) for text, _ in lines if text.strip()]
    return [tally_entries(texts, k, refuse)]


def records_partition(part, fmt, k):
    """The records of a FASTA byte range, or of a whole file read from its start."""
    path, method, start, end = part
    source = sequences.SequenceFile(path, fmt, unit="line" if end is None else "byte")
    tally = Tally()
    with fsspec.open(path, "rb", compression=method) as file:
        for record in source.parse(numbered_lines(file, start, end)):
            tally.add(record.seq, k)
    tally.empty, tally.skipped = source.empty, source.skipped - source.empty
    return on_worker(tally)


def numbered_lines(file, start, end):
    """The lines of a binary file as (position, text): all of them, numbered from 1 (end None);
    or those of the records whose header line begins in bytes [start, end), by byte offset."""
    if end is None:
        for number, line in enumerate(file, start=1):
            yield number, line.decode("utf-8", "replace").lstrip(sequences.BOM)
        return
    if start:
        file.seek(start - 1)
        file.readline()  # the rest of the line holding byte start - 1, read by the range before
    position, inside = file.tell(), start == 0
    for line in file:
        if line.startswith(b">"):
            if position >= end:
                return
            inside = True
        if inside:
            yield position, line.decode("utf-8", "replace").lstrip(sequences.BOM)
        position += len(line)


def survey(paths, fmt):
    """Each file's compression (by its first bytes) and the format of the study (by their first
    lines), refusing a study whose files differ in it."""
    methods, formats = {}, set()
    for path in paths:
        with fsspec.open(path, "rb") as file:
            methods[path] = sequences.compression(file.read(6))
        with fsspec.open(path, "rt", compression=methods[path], encoding="utf-8-sig",
                         errors="replace") as file:
            first = sequences.first_line(file)
        formats.add(sequences.settle(path, first, fmt))
    if len(formats) > 1:
        raise sequences.FormatError(f"the files are of different formats ({', '.join(formats)})")
    return methods, formats.pop()


def partitions(methods, fmt, k, blocksize):
    """The work as a bag of one Tally per partition, read on the workers."""
    # Dask takes compression from a file's name, so files are grouped by what their bytes show.
    groups = {}
    for path, method in methods.items():
        groups.setdefault(method, []).append(path)
    if fmt == "airr":
        frames = [dd.read_csv(group, sep="\t", usecols=["junction"], dtype={"junction": object},
                              keep_default_na=False, na_values=[""], quoting=csv.QUOTE_NONE,
                              encoding="utf-8-sig", encoding_errors="replace",
                              include_path_column=True, compression=method,
                              blocksize=None if method else blocksize)
                  for method, group in groups.items()]
        return (dd.concat(frames).map_partitions(airr_partition, k, meta=(None, object))
                .to_bag())
    if fmt == "lines":
        lines = [db.read_text(group, compression=method, blocksize=None if method else blocksize,
                              errors="replace", include_path=True)
                 for method, group in groups.items()]
        return db.concat(lines).map_partitions(lines_partition, k)
    parts = []
    for path, method in methods.items():
        if method or fmt == "fastq":
            parts.append((path, method, 0, None))
        else:
            fs, where = fsspec.core.url_to_fs(path)
            size = fs.size(where)
            parts += [(path, None, at, at + blocksize) for at in range(0, max(size, 1), blocksize)]
    return db.from_sequence(parts, npartitions=len(parts)).map(records_partition, fmt, k)


def count_in_one_process(paths, fmt, k):
    """The plain loop: each file through the streaming reader, in this process."""
    tally = Tally()
    for path in paths:
        source = sequences.read(path, fmt)
        for record in source:
            tally.add(record.seq, k)
        tally.empty += source.empty
        tally.skipped += source.skipped - source.empty
    return tally


def start_cluster(args):
    if args.scheduler:
        return Client(args.scheduler, timeout="30s")
    if sys.platform == "linux":
        # Forked from this process, which has Dask and codtok imported, the workers start in a
        # fraction of a second, against some 3 s for new interpreters importing them again
        # (spawn, Dask's default and the only safe way on macOS and Windows).
        dask.config.set({"distributed.worker.multiprocessing-method": "fork"})
    # The scheduler's HTTP server (its health checks) takes port 8787 where free, another where
    # a cluster on this machine holds it: no cause for a warning.
    warnings.filterwarnings("ignore", "Port 8787 is already in use", UserWarning)
    # The workers' own log would repeat, traceback and all, an error that reaches this process
    # anyway and is reported here once.
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.CRITICAL)
    return Client(cluster)


def available_cpus():
    """The CPUs this process may run on (its affinity, where the system has one)."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", default=[str(SAMPLE)], metavar="FILE")
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto",
                        help="how to read the files (default: from their first lines)")
    parser.add_argument("--k", type=sequences.positive, default=3)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=sequences.positive, default=available_cpus(),
                       help="LocalCluster worker processes (default: the CPUs this process may "
                            "use, %(default)s)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running cluster's scheduler, such as tcp://10.0.0.5:8786")
    parser.add_argument("--blocksize", type=parse_bytes, default=BLOCKSIZE,
                        help=f"bytes of a partition of a plain file (default: {BLOCKSIZE})")
    parser.add_argument("--check", action=argparse.BooleanOptionalAction, default=False,
                        help="also count in this process and check that the counts agree")
    args = parser.parse_args()
    # Tasks refer to the reader by its module; its code goes with them, since workers lack it.
    cloudpickle.register_pickle_by_value(sequences)
    # Junctions as the str objects the CSV parser makes: a loop over Arrow strings, Dask's
    # default, made each partition's pipeline 1.7 times slower.
    dask.config.set({"dataframe.convert-string": False})

    methods, fmt = survey(args.paths, args.format)
    compressed = sum(method is not None for method in methods.values())
    print(f"{sequences.plural(len(methods), 'file')} ({sequences.DESCRIPTIONS[fmt]}"
          f"{f', {compressed:,} compressed' if compressed else ''})")
    work = partitions(methods, fmt, args.k, args.blocksize).fold(operator.add,
                                                                   split_every=SPLIT_EVERY)
    started = time.perf_counter()
    with start_cluster(args) as client:
        ready = time.perf_counter()
        workers = len(client.scheduler_info()["workers"])
        print(f"cluster: {sequences.plural(workers, 'worker')}"
              f"{'' if args.scheduler else ', started'} in {ready - started:.2f} s")
        future = client.compute(work)
        if sys.stdout.isatty():  # a log file gets no progress bar
            progress(future)
            print()
        tally = future.result()
        done = time.perf_counter()
    rows = tally.sequences + tally.empty + tally.skipped
    print(f"{sequences.plural(sum(tally.workers.values()), 'partition')} read by "
          f"{sequences.plural(len(tally.workers), 'worker')} "
          f"({', '.join(map(str, sorted(tally.workers.values(), reverse=True)))})")
    print(", ".join([f"{sequences.plural(tally.sequences, 'sequence')}",
                     *sequences.skips(fmt, "nucleotide", tally.empty, tally.skipped)]))
    if not tally.sequences:
        raise sequences.FormatError("no nucleotide sequences found in the files")
    print(f"counted in {done - ready:.2f} s on the cluster, reading included: "
          f"{rows / (done - started):,.0f} entries/s with the start-up")

    if args.check:
        began = time.perf_counter()
        local = count_in_one_process(args.paths, args.format, args.k)
        took = time.perf_counter() - began
        if local != tally:
            raise SystemExit("error: the cluster and the single process disagree")
        print(f"the cluster's counts equal the single-process counts (the plain loop took "
              f"{took:.2f} s: {rows / took:,.0f} entries/s)")
    print(f"reduced {args.k}-mers of the canonical CDR3s: {len(tally.kmers)} distinct,"
          f" {tally.kmers.total()} in all")
    for kmer, count in tally.kmers.most_common(8):
        print(f"  {kmer}  {count}")


if __name__ == "__main__":
    sequences.run_script(main)
