"""K-mer count tables per repertoire of a study, on a Dask cluster whose workers read the files.

Takes one or more files of one format (a study: one AIRR rearrangement TSV per repertoire, often
gzipped; FASTA; FASTQ; or one sequence per line), by default the bundled sample
examples/data/cdr3_nt.txt, and counts the k-mers of each in-frame junction (a length that is a
multiple of 3), per group:

  --alphabet nt       the ACGT k-mers of the junction;
  --alphabet aa       the k-mers of its translation (translate_bidi) over the 20 standard
                      residues (the default); windows holding a stop or X are not counted;
  --alphabet reduced  the k-mers of aa_to_reduced of that translation;
  --canonical-only    only the junctions whose translation is_canonical;
  --by repertoire_id  groups by AIRR's repertoire_id column (a file without it by its path, a
                      row without one as the group ""); --by file, or --by none for one group.

--out FILE.parquet (or .tsv) saves the table: columns group, kmer, count; non-zero counts only,
sorted by group, then count (most first), then k-mer. The summary says what every row became:
without a junction, not a nucleotide sequence, out of frame, not canonical, or counted.

Each worker reads its own partitions (an AIRR TSV or a file of lines in blocks of --blocksize
lines, a FASTA in blocks of whole records; FASTQ and compressed files whole) and counts each
chunk of rows as one Arrow column with codtok_batch (translate_bidi, is_canonical, aa_to_reduced
and kmer_counts, which run without the interpreter's lock, so that threads gain too); the
per-group tables are added up on the workers in a tree, so that no sequence and only the table
reaches this process. With --check the same table
is made here too, by the plain loop (one row at a time over the same files), and the two must be
equal. Compression is found by each file's first bytes, not its name; a file that changes while
it is read, or a compressed file that ends early, ends the run with an error, never a short
count.

    python3.13 examples/dask_kmers.py [FILE ...] [--format auto|fasta|fastq|airr|lines] [--k 3]
        [--alphabet nt|aa|reduced] [--canonical-only] [--by repertoire_id|file|none]
        [--out FILE.parquet|FILE.tsv] [--workers N | --scheduler tcp://HOST:PORT | --threads N]
        [--blocksize 16MiB] [--timeout 60] [--check]

--workers starts a LocalCluster, by default of one worker per CPU this process may run on;
--scheduler uses a running cluster instead, whose workers must read FILE at the same path (or
FILE is a URL fsspec reads, such as s3://...); --threads runs Dask's threaded scheduler in this
process. The workers need codtok, Dask, pyarrow and Biopython (this script's own code and the
reader examples/sequences.py travel with the tasks); a worker that cannot import codtok is
named before any work is sent. Needs the dask extra: python3.13 -m pip install ".[dask]".
"""

import argparse
import dataclasses
import importlib
import io
import logging
import operator
import os
import re
import signal
import sys
import time
import warnings
from collections import Counter
from pathlib import Path

import cloudpickle
import dask
import dask.bag as db
import fsspec
import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
from dask.distributed import Client, LocalCluster, get_worker, progress
from dask.utils import parse_bytes
from distributed.diagnostics.plugin import WorkerPlugin

import codtok
import sequences

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"
# Partial tables are added up eight at a time, on the workers.
SPLIT_EVERY = 8
# A 16 MiB block is some 30,000 AIRR rows: the scheduler's cost per task (milliseconds) stays
# small beside it, and a study of a few files still makes enough partitions to keep every
# worker busy to the end.
BLOCKSIZE = "16MiB"
# Entries of a whole-file partition (FASTQ, a compressed file) counted as one column at a time:
# a worker's memory stays flat in the file's size.
CHUNK = 50_000
# Bytes of an AIRR file that pyarrow's CSV reader parses at a time.
CSV_BLOCK = 1 << 22
RESIDUES = "ACDEFGHIKLMNPQRSTVWY"
ALPHABETS = {"nt": "ACGT", "aa": RESIDUES,
             # The reduced alphabet's letters: what aa_to_reduced makes of the 20 residues.
             "reduced": "".join(sorted(set(codtok.aa_to_reduced(RESIDUES))))}
# Tables of len(alphabet) ** k counts, each at most some 25 MB.
MAX_K = {"nt": 10, "aa": 5, "reduced": 6}
BY = ("repertoire_id", "file", "none")
# The modules a worker imports to count; checked on each worker before any work is sent.
WORKER_MODULES = ("codtok", "codtok_batch", "numpy", "pandas", "pyarrow", "Bio")
BOM = "\ufeff".encode()


@dataclasses.dataclass
class Tally:
    """What partitions held: the rows read, what became of them, and per group the k-mers
    counted as (ids, counts) arrays in the order of the ids; the windows not counted (a letter
    outside the alphabet), the files grouped by path for want of a repertoire_id, and the
    partitions each worker read."""
    rows: int = 0
    blank: int = 0
    empty: int = 0
    skipped: int = 0
    out_of_frame: int = 0
    noncanonical: int = 0
    counted: int = 0
    windows_left_out: int = 0
    kmers: dict = dataclasses.field(default_factory=dict)
    by_path: frozenset = frozenset()
    workers: Counter = dataclasses.field(default_factory=Counter, compare=False)

    NUMBERS = ("rows", "blank", "empty", "skipped", "out_of_frame", "noncanonical", "counted",
               "windows_left_out")

    def __add__(self, other):
        kmers = dict(self.kmers)
        for group, table in other.kmers.items():
            kmers[group] = merge(kmers[group], table) if group in kmers else table
        return Tally(*(getattr(self, name) + getattr(other, name) for name in self.NUMBERS),
                     kmers, self.by_path | other.by_path, self.workers + other.workers)

    def add_counts(self, group, counts):
        ids = np.flatnonzero(counts)
        table = (ids, counts[ids])
        self.kmers[group] = merge(self.kmers[group], table) if group in self.kmers else table

    def table(self, alphabet, k):
        """{(group, kmer): count} of the non-zero counts."""
        return {(group, kmer): int(n) for group, (ids, counts) in self.kmers.items()
                for kmer, n in zip(kmer_names(ids, alphabet, k), counts)}


def merge(a, b):
    ids, inverse = np.unique(np.concatenate([a[0], b[0]]), return_inverse=True)
    counts = np.zeros(len(ids), np.int64)
    np.add.at(counts, inverse, np.concatenate([a[1], b[1]]))
    return ids, counts


def kmer_names(ids, alphabet, k):
    letters = np.array(list(alphabet))
    digits = (np.asarray(ids)[:, None] // len(alphabet) ** np.arange(k - 1, -1, -1)) % len(alphabet)
    return ["".join(row) for row in letters[digits]]


@dataclasses.dataclass(frozen=True)
class Options:
    k: int
    alphabet: str
    canonical_only: bool
    by: str


def count_column(tally, texts, groups, where, options, refuse):
    """Adds one chunk of entries to tally: texts an Arrow column of str (null where a row has
    none), groups a group's name per entry, or one for all; where(i) the place of entry i in
    its file, for a refusal."""
    # Imported here, not with the module: on a worker without it, the task itself fails saying
    # so, as the import check does, rather than its unpickling.
    import codtok_batch as ops

    if not len(texts):
        return
    raw = pa.array(texts.fill_null(""), pa.large_string())
    if pc.all(pc.string_is_ascii(raw)).as_py():
        seqs, valid, empty, lengths = prepare_ascii(raw)
    else:
        stripped = pc.utf8_trim_whitespace(raw)
        empty = pc.equal(pc.utf8_length(stripped), 0)
        seqs = pc.replace_substring(pc.utf8_upper(stripped), "U", "T")
        valid = pc.match_substring_regex(seqs, r"^[ACGTN]+$")
        bad = pc.and_(pc.invert(valid), pc.invert(pc.string_is_ascii(raw)))
        if pc.any(bad).as_py():
            i = pc.index(bad, True).as_py()
            raise refuse(where(i),
                         f"a sequence that is not ASCII: {raw[i].as_py().strip()[:60]!r}")
        lengths = pc.utf8_length(seqs).to_numpy(zero_copy_only=False)
    in_frame = pc.and_(valid, pa.array(lengths % 3 == 0))
    n_empty, n_valid, n_in_frame = (pc.sum(mask.cast(pa.int64())).as_py() or 0
                                    for mask in (empty, valid, in_frame))
    tally.rows += len(texts)
    tally.empty += n_empty
    tally.skipped += len(texts) - n_valid - n_empty
    tally.out_of_frame += n_valid - n_in_frame
    seqs = seqs.filter(in_frame)
    if not isinstance(groups, str):
        groups = pa.array(groups, pa.large_string()).filter(in_frame)
    letters = seqs
    if options.alphabet != "nt" or options.canonical_only:
        aa = ops.translate_bidi(seqs)
        if options.canonical_only:
            canonical = ops.is_canonical(aa)
            tally.noncanonical += len(aa) - (pc.sum(canonical.cast(pa.int64())).as_py() or 0)
            seqs, aa = seqs.filter(canonical), aa.filter(canonical)
            if not isinstance(groups, str):
                groups = groups.filter(canonical)
        letters = seqs if options.alphabet == "nt" else (
            aa if options.alphabet == "aa" else ops.aa_to_reduced(aa))
    tally.counted += len(letters)
    k, alphabet = options.k, ALPHABETS[options.alphabet]
    parts = ([(groups, letters)] if isinstance(groups, str) else
             [(group, letters.filter(pc.equal(groups, group)))
              for group in pc.unique(groups).to_pylist()])
    for group, column in parts:
        counts = ops.kmer_counts(column, k, alphabet)
        windows = pc.sum(pc.max_element_wise(pc.subtract(pc.utf8_length(column), k - 1), 0)
                         .cast(pa.int64())).as_py() or 0
        tally.windows_left_out += windows - int(counts.sum())
        if counts.any():
            tally.add_counts(group, counts)
        elif group not in tally.kmers:
            tally.kmers[group] = (np.zeros(0, np.int64), np.zeros(0, np.int64))


# The bytes of a nucleotide sequence once upper case: A, C, G, T, N, and U (read as T).
NOT_A_BASE = np.ones(256, bool)
NOT_A_BASE[list(b"ACGTNU")] = False


def prepare_ascii(raw):
    """sequences.prepare over a column of ASCII str in a few passes over its bytes: the column
    trimmed, in upper case, U as T; which rows are then sequences, which are empty, and each
    row's length."""
    stripped = pc.ascii_upper(pc.ascii_trim_whitespace(raw))
    _, offsets, data = stripped.buffers()
    offsets = np.frombuffer(offsets, np.int64)[stripped.offset:stripped.offset + len(stripped) + 1]
    body = (np.frombuffer(data, np.uint8)[offsets[0]:offsets[-1]] if data is not None
            else np.zeros(0, np.uint8))
    starts = offsets - offsets[0]
    not_bases = np.concatenate([[0], np.cumsum(NOT_A_BASE[body], dtype=np.int64)])
    lengths = np.diff(starts)
    empty = lengths == 0
    valid = ~empty & (not_bases[starts[1:]] == not_bases[starts[:-1]])
    body = np.where(body == ord("U"), np.uint8(ord("T")), body)
    seqs = pa.LargeStringArray.from_buffers(len(stripped), pa.py_buffer(starts.astype(np.int64)),
                                            pa.py_buffer(body))
    return seqs, pa.array(valid), pa.array(empty), lengths


@dataclasses.dataclass(frozen=True)
class Part:
    """One partition: bytes [start, start + length) of a plain file, or a whole file (length
    None), with what the survey saw of the file."""
    path: str
    method: str | None
    start: int
    length: int | None
    size: int
    stamp: object
    first_line: int = 1
    header: bytes = b""  # an AIRR file's header line, put before each block after the first
    columns: tuple = ()  # and its columns
    group: str | None = None  # the group of every row of the file, where it is one


def stamp(info):
    """What tells a file's version apart, from fsspec's info: its modification time, or what a
    store gives in its place."""
    return next((info[key] for key in ("mtime", "LastModified", "last_modified", "ETag", "etag",
                                       "created") if key in info), None)


def count_partition(part, fmt, options):
    """The tally of one partition, read on a worker."""
    missing = getattr(worker_or_none(), "codtok_missing", None)
    if missing:
        raise ImportError(missing)
    tally = Tally()
    fs, where = fsspec.core.url_to_fs(part.path)
    source = sequences.SequenceFile(part.path, fmt)

    def refuse(place, problem):
        return source.error(place, problem)

    try:
        for texts, groups, places in read_partition(fs, where, part, fmt, options, tally):
            count_column(tally, texts, groups, places, options, refuse)
    except (EOFError, OSError, ValueError) as error:
        problem = sequences.archive_problem(error)
        if problem is None or isinstance(error, sequences.FormatError):
            raise
        raise sequences.FormatError(f"{part.path}: {problem}") from None
    info = fs.info(where)
    if (info["size"], stamp(info)) != (part.size, part.stamp):
        raise sequences.FormatError(
            f"{part.path}: the file changed while the study was read (it was {part.size:,} "
            f"bytes, now {info['size']:,}, modified since): its counts would be wrong")
    worker = worker_or_none()
    tally.workers[worker.address if worker else "this process"] += 1
    return tally


def worker_or_none():
    try:
        return get_worker()
    except ValueError:  # the threaded scheduler: no worker
        return None


def read_partition(fs, where, part, fmt, options, tally):
    """A partition's entries in chunks: (an Arrow column of str, the groups, a function giving
    entry i's place in the file)."""
    group = part.group
    if part.length is None:
        with fs.open(where, "rb", compression=part.method) as raw:
            if fmt == "airr":
                yield from airr_chunks(raw, part, 0, tally, options)
                return
            source = sequences.SequenceFile(part.path, fmt)
            chunk, places = [], []
            with io.TextIOWrapper(raw, encoding="utf-8-sig", errors="replace") as text:
                for place, _, entry in sequences.ENTRIES[fmt](source, text):
                    chunk.append(entry)
                    places.append(place)
                    if len(chunk) == CHUNK:
                        yield pa.array(chunk, pa.large_string()), group, numbered(fmt, places)
                        chunk, places = [], []
            tally.blank += source.blank
            yield pa.array(chunk, pa.large_string()), group, numbered(fmt, places)
        return
    delimiter = b"\n>" if fmt == "fasta" else b"\n"
    with fs.open(where, "rb") as file:
        block = fsspec.utils.read_block(file, part.start, part.length, delimiter,
                                        split_before=fmt == "fasta")
        # The block's own first byte in the file (read_block moves its start to a boundary).
        at = file.tell() - len(block)
    if at == 0 and block.startswith(BOM):
        block, at = block[len(BOM):], len(BOM)
    if fmt == "airr":
        yield from airr_chunks(io.BytesIO(block if not part.start else part.header + block),
                               part, at, tally, options)
    elif fmt == "fasta":
        from Bio.SeqIO.FastaIO import SimpleFastaParser

        text = block.decode("utf-8", "replace")
        entries = [seq for _, seq in SimpleFastaParser(io.StringIO(text))]
        headers = [at + m.start() + (m.group() != b">") for m in re.finditer(rb"(?:^|\n)>", block)]
        yield (pa.array(entries, pa.large_string()), group,
               lambda i: f"the record at byte {headers[i]:,}")
    else:
        lines = block.splitlines(keepends=True)
        offsets = np.cumsum([0, *map(len, lines)])[:-1] + at
        texts = [line.decode("utf-8", "replace") for line in lines]
        kept = [i for i, line in enumerate(texts) if line.strip()]
        tally.blank += len(texts) - len(kept)
        yield (pa.array([texts[i] for i in kept], pa.large_string()), group,
               lambda i: f"the line at byte {int(offsets[kept[i]]):,}")


def numbered(fmt, numbers):
    """The place of entry i of a whole file's chunk, for a refusal."""
    return lambda i: f"{sequences.UNITS[fmt]} {numbers[i]}"


def airr_chunks(handle, part, at, tally, options):
    """An AIRR file's rows, or a block's, as pyarrow's CSV reader gives them (one thread: the
    worker's), in Arrow columns. A blank line is a row of nulls, left out and counted."""
    import pyarrow.csv as pcsv

    whole = part.start == 0
    wanted = [name for name in ("junction", "sequence_id", "repertoire_id") if name in part.columns]
    reader = pcsv.open_csv(
        handle,
        read_options=pcsv.ReadOptions(use_threads=False, block_size=CSV_BLOCK,
                                      skip_rows=part.first_line - 1 if whole else 0),
        parse_options=pcsv.ParseOptions(delimiter="\t", quote_char=False,
                                        ignore_empty_lines=False),
        convert_options=pcsv.ConvertOptions(
            include_columns=wanted, strings_can_be_null=True, null_values=[""],
            # Bytes, decoded below: a name that is not UTF-8 is read with replacement characters.
            column_types={name: pa.large_binary() for name in wanted}))
    row = 0
    while True:
        try:
            batch = reader.read_next_batch()
        except StopIteration:
            return
        except pa.ArrowInvalid as error:  # a row of another number of fields than the header
            where = "" if whole else f", in the block at byte {at:,}"
            raise sequences.FormatError(f"{part.path}{where} (read as AIRR rearrangement TSV): "
                                        f"{error}") from None
        columns = {name: text(batch.column(name)) for name in wanted}
        blank = columns["junction"].is_null()
        for name in wanted[1:]:
            blank = pc.and_(blank, columns[name].is_null())
        kept = np.flatnonzero(~blank.to_numpy(zero_copy_only=False)) + row
        row += len(batch)
        tally.blank += len(batch) - len(kept)
        if len(kept) < len(batch):
            keep = pc.invert(blank)
            columns = {name: column.filter(keep) for name, column in columns.items()}
        if options.by == "repertoire_id" and "repertoire_id" in columns:
            groups = columns["repertoire_id"].fill_null("")
        else:
            groups = part.group
        ids = columns.get("sequence_id")

        def place(i, ids=ids, kept=kept):
            if whole:
                return f"line {part.first_line + 1 + kept[i]}"
            return (f"the row of sequence_id {ids[i].as_py()!r}" if ids is not None
                    else f"row {kept[i] + 1} of the block at byte {at:,}")

        yield columns["junction"], groups, place


def text(column):
    """A binary column as large_string: cast where it is UTF-8, else decoded with replacement
    characters."""
    try:
        return column.cast(pa.large_string())
    except pa.ArrowInvalid:
        return pa.array([None if value is None else value.decode("utf-8", "replace")
                         for value in column.to_pylist()], pa.large_string())


def survey(paths, fmt, by):
    """Each file's size and time stamp, compression (by its first bytes) and first line; the
    study's format (by those first lines), refusing a study whose files differ in it. Files of
    0 bytes or without a non-empty line are set aside as empty."""
    files, formats, empty = [], {}, []
    for path in paths:
        fs, where = fsspec.core.url_to_fs(path)
        info = fs.info(where)
        try:
            with fs.open(where, "rb") as file:
                method = sequences.compression(file.read(6))
            with fs.open(where, "rb", compression=method) as raw, io.TextIOWrapper(
                    raw, encoding="utf-8-sig", errors="replace") as text:
                first = sequences.first_line(text)
                header = b""
            if first is not None and first[1].find("\t") >= 0:
                with fs.open(where, "rb", compression=method) as raw:
                    header = next(line for line in raw if line.strip())
        except (EOFError, OSError) as error:
            if (problem := sequences.archive_problem(error)) is None:
                raise
            raise sequences.FormatError(f"{path}: {problem}") from None
        if first is None:
            empty.append(path)
            continue
        settled = sequences.settle(path, first, fmt)
        formats.setdefault(settled, path)
        files.append(dict(path=path, method=method, size=info["size"], stamp=stamp(info),
                          first_line=first[0], header=header,
                          columns=first[1].rstrip("\r\n").lstrip(sequences.BOM).split("\t")))
    if len(formats) > 1:
        raise sequences.FormatError("the files are of different formats: " + ", ".join(
            f"{path} is {sequences.DESCRIPTIONS[f]}" for f, path in formats.items()))
    settled = next(iter(formats), fmt if fmt != "auto" else "lines")
    return files, settled, empty


def partitions(files, fmt, options, blocksize):
    """The work: one Part per partition, and the files grouped by path for want of a
    repertoire_id column."""
    parts, by_path = [], set()
    for file in files:
        if options.by == "none":
            group = ""
        elif options.by == "file" or fmt != "airr" or "repertoire_id" not in file["columns"]:
            group = file["path"]
            if options.by == "repertoire_id":
                by_path.add(file["path"])
        else:
            group = None
        common = dict(path=file["path"], method=file["method"], size=file["size"],
                      stamp=file["stamp"], first_line=file["first_line"], header=file["header"],
                      columns=tuple(file["columns"]), group=group)
        if file["method"] or fmt == "fastq":
            parts.append(Part(start=0, length=None, **common))
        else:
            parts += [Part(start=at, length=blocksize, **common)
                      for at in range(0, file["size"], blocksize)]
    return parts, frozenset(by_path)


def count_in_one_process(paths, fmt, options):
    """The plain loop: each file through the streaming reader, one row at a time through
    codtok's functions, in this process. The table as {(group, kmer): count}, and the tally's
    numbers."""
    table, tally = Counter(), Tally()
    alphabet = set(ALPHABETS[options.alphabet])
    k = options.k
    for path in paths:
        source = sequences.read(path, fmt)
        source.required = False  # a file of no sequence is a file of no counts here
        records = list(source)
        tally.empty += source.empty
        tally.skipped += source.skipped - source.empty
        tally.blank += source.blank
        for record in records:
            tally.rows += 1
            if len(record.seq) % 3:
                tally.out_of_frame += 1
                continue
            aa = codtok.translate_bidi(record.seq)
            if options.canonical_only and not codtok.is_canonical(aa):
                tally.noncanonical += 1
                continue
            tally.counted += 1
            letters = {"nt": record.seq, "aa": aa}.get(options.alphabet) or codtok.aa_to_reduced(aa)
            group = ("" if options.by == "none" else
                     record.repertoire_id if options.by == "repertoire_id" and
                     record.repertoire_id is not None else path)
            kmers = codtok.tokenize_str(letters, k) if len(letters) >= k else []
            for kmer in kmers:
                if set(kmer) <= alphabet:
                    table[group, kmer] += 1
                else:
                    tally.windows_left_out += 1
        tally.rows += source.skipped
    return dict(table), tally


class ImportCheck(WorkerPlugin):
    """Imports on each worker, as it joins, what the count needs: on a worker that cannot, the
    registration fails naming it and the module (for the workers there when the client
    registers it), and every task it is given fails so (for those joining later)."""
    name = "codtok-import-check"
    idempotent = True

    def __init__(self, modules):
        self.modules = modules

    def setup(self, worker):
        for module in self.modules:
            try:
                importlib.import_module(module)
            except ImportError as error:
                worker.codtok_missing = (f"worker {worker.address} cannot import {module} "
                                         f"({error}): install the dask extra there")
                raise ImportError(worker.codtok_missing) from None


def start_cluster(args):
    if args.scheduler:
        return Client(args.scheduler, timeout=f"{args.timeout}s")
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
    # Ctrl-C reaches every process of the terminal's group: the workers, started ignoring it,
    # leave it to this one, which closes them (each would print a traceback of its own).
    interrupt = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.CRITICAL)
    finally:
        signal.signal(signal.SIGINT, interrupt)
    return Client(cluster)


def run_on_cluster(args, work):
    """The tally, computed on the cluster; and the workers lost on the way."""
    started = time.perf_counter()
    with start_cluster(args) as client:
        try:
            client.wait_for_workers(1, timeout=args.timeout)
        except TimeoutError:
            raise sequences.Failure(f"no worker joined the cluster within {args.timeout} s "
                                    f"(--timeout)") from None
        try:
            # Registered first, so that the workers that join later are checked too.
            client.register_plugin(ImportCheck(WORKER_MODULES))
        except ImportError as error:
            raise sequences.Failure(str(error)) from None
        ready = time.perf_counter()
        seen = set(client.scheduler_info()["workers"])
        print(f"cluster: {sequences.plural(len(seen), 'worker')}"
              f"{'' if args.scheduler else ', started'} in {ready - started:.2f} s")
        future = client.compute(work)
        if sys.stdout.isatty():  # a log file gets no progress bar
            progress(future)
            print()
        while not future.done():
            time.sleep(0.2)
            seen |= set(client.scheduler_info()["workers"])
        try:
            tally = future.result()
        except ImportError as error:  # a worker that joined later without codtok
            raise sequences.Failure(str(error)) from None
        lost = seen - set(client.scheduler_info()["workers"])
    return tally, lost, started, ready


def available_cpus():
    """The CPUs this process may run on (its affinity, where the system has one)."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def output(text):
    path = Path(text)
    if path.suffix not in (".parquet", ".tsv"):
        raise argparse.ArgumentTypeError(f"must end in .parquet or .tsv, not {text!r}")
    return path


def write_table(path, table):
    import pandas as pd

    frame = pd.DataFrame([(group, kmer, count) for (group, kmer), count in table.items()],
                         columns=["group", "kmer", "count"])
    frame = frame.astype({"group": str, "kmer": str, "count": "int64"}).sort_values(
        ["group", "count", "kmer"], ascending=[True, False, True], ignore_index=True)
    if path.suffix == ".parquet":
        import pyarrow.parquet as pq

        schema = pa.schema([("group", pa.string()), ("kmer", pa.string()), ("count", pa.int64())])
        pq.write_table(pa.Table.from_pandas(frame, schema=schema, preserve_index=False), path)
    else:
        frame.to_csv(path, sep="\t", index=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", default=[str(SAMPLE)], metavar="FILE")
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto",
                        help="how to read the files (default: from their first lines)")
    parser.add_argument("--k", type=sequences.positive, default=3,
                        help="k-mer length: at most " + ", ".join(
                            f"{v} for {a}" for a, v in MAX_K.items()) + " (default: 3)")
    parser.add_argument("--alphabet", choices=tuple(ALPHABETS), default="aa",
                        help="count the junctions' nt k-mers, or their translation's aa or "
                             "reduced k-mers (default: aa)")
    parser.add_argument("--canonical-only", action="store_true",
                        help="count only the junctions whose translation is canonical")
    parser.add_argument("--by", choices=BY, default="repertoire_id",
                        help="one table per repertoire_id (a file without it: per file), per "
                             "file, or none (default: repertoire_id)")
    parser.add_argument("--out", type=output, metavar="FILE.parquet|FILE.tsv",
                        help="save the table: group, kmer, count")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=sequences.positive, default=available_cpus(),
                       help="LocalCluster worker processes (default: the CPUs this process may "
                            "use, %(default)s)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running cluster's scheduler, such as tcp://10.0.0.5:8786")
    where.add_argument("--threads", type=sequences.positive, metavar="N",
                       help="Dask's threaded scheduler in this process, with N threads")
    parser.add_argument("--blocksize", type=parse_bytes, default=BLOCKSIZE,
                        help=f"bytes of a partition of a plain file (default: {BLOCKSIZE})")
    parser.add_argument("--timeout", type=sequences.positive, default=60,
                        help="seconds to wait for the cluster and its workers (default: 60)")
    parser.add_argument("--check", action=argparse.BooleanOptionalAction, default=False,
                        help="also count in this process and check that the tables agree")
    args = parser.parse_args()
    if args.k > MAX_K[args.alphabet]:
        parser.error(f"argument --k: at most {MAX_K[args.alphabet]} for --alphabet "
                     f"{args.alphabet}, not {args.k}")
    if args.blocksize < 1:
        parser.error("argument --blocksize: must be at least 1 byte")
    # Tasks refer to the reader by its module; its code goes with them, since workers lack it.
    cloudpickle.register_pickle_by_value(sequences)
    options = Options(args.k, args.alphabet, args.canonical_only, args.by)

    files, fmt, empty = survey(args.paths, args.format, args.by)
    compressed = sum(file["method"] is not None for file in files)
    print(f"{sequences.plural(len(args.paths), 'file')} ({sequences.DESCRIPTIONS[fmt]}"
          f"{f', {compressed:,} compressed' if compressed else ''})")
    if empty:
        print(f"{sequences.plural(len(empty), 'empty file')}, no rows: {names(empty)}")
    parts, by_path = partitions(files, fmt, options, args.blocksize)
    tally, lost = Tally(by_path=by_path), set()
    started = ready = time.perf_counter()
    if parts:
        work = db.from_sequence(parts, npartitions=len(parts)).map(
            count_partition, fmt, options).fold(operator.add, split_every=SPLIT_EVERY)
        if args.threads:
            tally = dask.compute(work, scheduler="threads", num_workers=args.threads)[0]
        else:
            tally, lost, started, ready = run_on_cluster(args, work)
        tally.by_path = by_path
    done = time.perf_counter()

    if args.threads:
        print(f"{sequences.plural(len(parts), 'partition')} read by "
              f"{sequences.plural(args.threads, 'thread')} of this process")
    elif tally.workers:
        print(f"{sequences.plural(sum(tally.workers.values()), 'partition')} read by "
              f"{sequences.plural(len(tally.workers), 'worker')} "
              f"({', '.join(map(str, sorted(tally.workers.values(), reverse=True)))})")
    if lost:
        print(f"{sequences.plural(len(lost), 'worker')} lost during the run "
              f"({', '.join(sorted(lost))}): Dask computed their partitions again")
    summary(tally, fmt, options)
    if tally.by_path:
        print(f"{sequences.plural(len(tally.by_path), 'file')} grouped by file name, having no "
              f"repertoire_id column: {names(tally.by_path)}")
    if not tally.counted:
        raise sequences.FormatError("no junction counted in the files")
    print(f"counted in {done - ready:.2f} s, reading included: "
          f"{tally.rows / (done - started):,.0f} rows/s with the start-up")
    table = tally.table(ALPHABETS[args.alphabet], args.k)

    if args.check:
        began = time.perf_counter()
        local, numbers = count_in_one_process([file["path"] for file in files], fmt, options)
        took = time.perf_counter() - began
        if local != table or any(getattr(numbers, name) != getattr(tally, name)
                                 for name in Tally.NUMBERS):
            raise SystemExit("error: the cluster and the single process disagree")
        print(f"the cluster's table equals the plain loop's (which took {took:.2f} s: "
              f"{tally.rows / took:,.0f} rows/s)")
    totals = Counter()
    for (_, kmer), count in table.items():
        totals[kmer] += count
    groups = len({group for group, _ in table})
    print(f"{args.alphabet} {args.k}-mers: {len(totals):,} distinct, {totals.total():,} in all, "
          f"in {sequences.plural(groups, 'group')}")
    for kmer, count in totals.most_common(8):
        print(f"  {kmer}  {count:,}")
    if args.out:
        write_table(args.out, table)
        print(f"table of {sequences.plural(len(table), 'row')}: {args.out}")


def names(paths, shown=3):
    """A few files' names, for a line of the summary."""
    paths = sorted(paths)
    more = f" and {len(paths) - shown:,} more" if len(paths) > shown else ""
    return ", ".join(Path(path).name for path in paths[:shown]) + more


def summary(tally, fmt, options):
    said = [f"{sequences.plural(tally.rows, 'row')} read"]
    if tally.empty:
        said.append(f"{tally.empty:,} without a junction" if fmt == "airr"
                    else f"{tally.empty:,} empty")
    if tally.skipped:
        said.append(f"{tally.skipped:,} not a nucleotide sequence")
    said.append(f"{tally.out_of_frame:,} out of frame")
    if options.canonical_only:
        said.append(f"{tally.noncanonical:,} not canonical")
    said.append(f"{tally.counted:,} counted")
    print(", ".join(said))
    if tally.blank:
        print(f"{sequences.plural(tally.blank, 'blank line')} ignored")
    if tally.windows_left_out:
        print(f"{sequences.plural(tally.windows_left_out, 'window')} holding a letter outside "
              f"the {options.alphabet} alphabet not counted")


if __name__ == "__main__":
    sequences.run_script(main)
