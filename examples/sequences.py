"""The sequences of a user's file, for the examples: FASTA, FASTQ, an AIRR rearrangement TSV (its
`junction` column, and `junction_aa` and `repertoire_id` where the file has them), or one bare
sequence per line; nucleotide sequences by default, protein sequences with kind="protein".

The parsing is done by libraries that already do it well: FASTA by Biopython's
SimpleFastaParser, FASTQ (multi-line records too) by its FastqGeneralIterator, AIRR by pandas'
CSV reader. What is left here is what no library does for these examples: finding a file's
compression by its first bytes, preparing each sequence for codtok, and refusals that name the
file, the format and the place.

codtok reads the bytes it is given and nothing else: a line end left on a sequence becomes a last
codon of its own, and lower-case letters and U have no codon (X). So every sequence is prepared
first (`prepare`: stripped, upper case, and for nucleotides U read as T), and what is then not a
sequence of the kind asked for (an empty junction, a protein record among nucleotide ones) is
skipped and counted.

`read` looks at the file's first line and returns a SequenceFile; iterating it reads the file as
it goes, one record at a time, keeping its counts (`count`, `skipped`, `empty`) as it does. Each
iteration reads the file afresh and counts from zero. Files come as users have them: gzip (BGZF
too), bz2 and xz are found by their first bytes, whatever the name; a UTF-8 byte-order mark is
dropped; a header or a name that is not valid UTF-8 is read with replacement characters; a file
of 0 bytes is an empty file like one of only a header. What cannot be read raises FormatError,
whose message names the file, the format it was read as and the place (a line, or a record's
number): a first line of no known format, a sequence that is not ASCII, a broken FASTQ record,
a compressed file that ends early or fails its check, and a file holding no sequence at all
(raised when the iteration ends, so a script never reports on nothing).
"""

from __future__ import annotations

import argparse
import bz2
import csv
import gzip
import io
import lzma
import os
import sys
import zlib
from collections.abc import Iterator
from pathlib import Path
from typing import NamedTuple

FORMATS = ("fasta", "fastq", "airr", "lines")
DESCRIPTIONS = {"fasta": "FASTA", "fastq": "FASTQ", "airr": "AIRR rearrangement TSV",
                "lines": "one per line"}
KINDS = ("nucleotide", "protein")
# A, C, G, T and N (an unread base, which codtok translates as X); other letters of IUPAC's
# ambiguity code would let protein sequences through, most of whose letters they share.
BASES = b"ACGTN"
LETTERS = bytes(range(ord("A"), ord("Z") + 1))
ALPHABETS = {"nucleotide": BASES, "protein": LETTERS}
# Compression by the file's first bytes, named as fsspec and Dask name it. BGZF is gzip. xz's
# magic is six bytes: two would take any file beginning with 0xFD '7' for one.
MAGIC = {b"\x1f\x8b": "gzip", b"BZh": "bz2", b"\xfd7zXZ\x00": "xz"}
OPENERS = {"gzip": gzip.open, "bz2": bz2.open, "xz": lzma.open}
BOM = "\ufeff"
# The AIRR columns the examples read; only junction is required.
AIRR_COLUMNS = ("sequence_id", "junction", "junction_aa", "repertoire_id")
# Rows of an AIRR file parsed at a time: the reader's memory stays flat in the file's size.
AIRR_CHUNK = 100_000


class FormatError(ValueError):
    """A file that holds no sequence in a format these examples read."""


class Failure(Exception):
    """What keeps a script from its work, other than a file (a cluster without workers, a
    worker without codtok), said in one line."""


class Record(NamedTuple):
    id: str
    seq: str  # prepared: see prepare()
    junction_aa: str | None = None  # the file's own translation (AIRR), where it has one
    repertoire_id: str | None = None  # AIRR's column, where the file has it ("" where empty)


def plural(n: int, word: str, words: str | None = None) -> str:
    return f"{n:,} {word if n == 1 else words or word + 's'}"


def prepare(text: str, kind: str = "nucleotide") -> str | None:
    """The sequence codtok should see, or None where text is not a sequence of that kind: for
    nucleotides only A, C, G, T and N once U is read as T; for proteins only the letters A to Z
    once a final stop (*) is dropped."""
    seq = text.strip().upper()
    if kind == "nucleotide":
        seq = seq.replace("U", "T")
    elif seq.endswith("*"):
        seq = seq[:-1]
    # isascii() of a str is a flag, not a scan; deleting the alphabet's bytes is one C loop.
    if seq and seq.isascii() and not seq.encode("ascii").translate(None, ALPHABETS[kind]):
        return seq
    return None


def compression(head: bytes) -> str | None:
    """The compression a file's first bytes show ("gzip", "bz2", "xz"), or None."""
    return next((name for magic, name in MAGIC.items() if head.startswith(magic)), None)


def archive_problem(error: BaseException) -> str | None:
    """What a decompressor's exception means to a user, or None where it is no such exception:
    the stream ends early (EOFError from all three), or its data fail their check."""
    if isinstance(error, EOFError):
        return "compressed data ends early"
    if isinstance(error, (zlib.error, gzip.BadGzipFile, lzma.LZMAError)):
        return f"compressed data are corrupt ({error})"
    if isinstance(error, OSError) and str(error) == "Invalid data stream":  # bz2's
        return "compressed data are corrupt (bz2: invalid data stream)"
    return None


def open_binary(path) -> io.BufferedIOBase:
    """The file at path as bytes, decompressed by what its first bytes show."""
    with open(path, "rb") as file:
        method = compression(file.read(6))
    return OPENERS[method](path, "rb") if method else open(path, "rb")


def open_text(path) -> io.TextIOBase:
    # Universal newlines read Windows line ends as "\n"; utf-8-sig drops a byte-order mark.
    return io.TextIOWrapper(open_binary(path), encoding="utf-8-sig", errors="replace")


def sniff(first: str, kind: str) -> str | None:
    """The format a file's first non-empty line shows, or None."""
    if first.startswith(">"):
        return "fasta"
    if first.startswith("@"):
        return "fastq"
    if "\t" in first:
        return "airr"
    return "lines" if prepare(first, kind) else None


def airr_frames(handle, columns, **options):
    """An AIRR TSV's rows as DataFrames of the given columns (strings, NaN where empty), a chunk
    at a time, read by pandas' C parser from a binary handle. Blank lines stay in, as rows of
    NaN, so that a row's place in the file is its index (the header is line 1 of the handle)."""
    import pandas as pd

    return pd.read_csv(handle, sep="\t", usecols=lambda name: name in columns, dtype=str,
                       keep_default_na=False, na_values=[""], quoting=csv.QUOTE_NONE,
                       encoding="utf-8-sig", encoding_errors="replace", skip_blank_lines=False,
                       chunksize=AIRR_CHUNK, **options)


class SequenceFile:
    """The records of one file, read as they are iterated (see the module's docstring), and the
    counts so far: `count` records yielded, `skipped` entries that were not, `empty` those of
    them that held no sequence at all (an AIRR row without a junction, an empty record), and
    `blank` lines of a one-per-line file, which are no entries at all."""

    def __init__(self, path, fmt: str, kind: str = "nucleotide", first_line: int = 1):
        self.path, self.format, self.kind, self.first_line = Path(path), fmt, kind, first_line
        self.count = self.skipped = self.empty = self.blank = 0
        self.required = True  # a file of no sequence is refused when the iteration ends

    def error(self, position: str | None, problem: str) -> FormatError:
        where = f", {position}" if position else ""
        return FormatError(f"{self.path}{where} (read as {DESCRIPTIONS[self.format]}): {problem}")

    def __iter__(self) -> Iterator[Record]:
        self.count = self.skipped = self.empty = self.blank = 0
        try:
            with open_binary(self.path) as raw:
                yield from self._records(raw)
        except (EOFError, OSError, zlib.error, lzma.LZMAError) as error:
            problem = archive_problem(error)
            if problem is None:
                raise
            raise FormatError(f"{self.path}: {problem}") from None
        if not self.count and self.required:
            raise self.error(None, ", ".join([f"no {self.kind} sequences found", *self.skips()]))

    def _records(self, raw) -> Iterator[Record]:
        if self.format == "airr":
            yield from self._airr(raw)
            return
        with io.TextIOWrapper(raw, encoding="utf-8-sig", errors="replace") as text:
            for number, name, entry in ENTRIES[self.format](self, text):
                if (record := self.take(number, name, entry)) is not None:
                    yield record

    def take(self, number: int, name: str, entry, junction_aa=None, repertoire_id=None):
        """The record of entry number (a line's, or a record's: UNITS), prepared, or None where
        it is skipped (and counted)."""
        seq = prepare(entry, self.kind) if isinstance(entry, str) else None
        if seq is None:
            if isinstance(entry, str) and not entry.isascii():
                raise self.error(f"{UNITS[self.format]} {number}",
                                 f"a sequence that is not ASCII: {entry.strip()[:60]!r}")
            self.skipped += 1
            self.empty += not isinstance(entry, str) or not entry.strip()
            return None
        self.count += 1
        return Record(name, seq, junction_aa, repertoire_id)

    def _airr(self, raw) -> Iterator[Record]:
        wanted = set(AIRR_COLUMNS)
        # The header is the file's first non-empty line; pandas skips the blank lines before it
        # only when told how many there are.
        with airr_frames(raw, wanted, skiprows=self.first_line - 1) as frames:
            yield from self._airr_rows(frames)

    def _airr_rows(self, frames) -> Iterator[Record]:
        for frame in frames:
            lines = frame.index + self.first_line + 1
            blank = frame.isna().all(axis=1) if len(frame.columns) > 1 else frame["junction"].isna()
            self.blank += int(blank.sum())
            get = {name: frame[name].tolist() if name in frame else [None] * len(frame)
                   for name in AIRR_COLUMNS}
            for i, line in enumerate(lines):
                if blank.iat[i]:
                    continue
                record = self.take(line, get["sequence_id"][i] or f"line {line}",
                                   get["junction"][i], _text(get["junction_aa"][i]),
                                   _group(get["repertoire_id"][i]) if "repertoire_id" in frame
                                   else None)
                if record is not None:
                    yield record

    def skips(self) -> list[str]:
        return skips(self.format, self.kind, self.empty, self.skipped - self.empty)

    def describe(self) -> str:
        counted = f"{plural(self.count, 'sequence')} ({DESCRIPTIONS[self.format]})"
        return ", ".join([f"{self.path.name}: {counted}", *self.skips()])


def _text(value) -> str | None:
    return value.strip() or None if isinstance(value, str) else None


def _group(value) -> str:
    """A repertoire_id as a group's name: a missing one is the group ""."""
    return value if isinstance(value, str) else ""


def fasta_entries(source: SequenceFile, text) -> Iterator[tuple[str, str, str]]:
    from Bio.SeqIO.FastaIO import SimpleFastaParser

    for number, (title, seq) in enumerate(SimpleFastaParser(text), start=1):
        name = title.split(None, 1)
        yield number, name[0] if name else f"record {number}", seq


def fastq_entries(source: SequenceFile, text) -> Iterator[tuple[str, str, str]]:
    from Bio.SeqIO.QualityIO import FastqGeneralIterator

    records = FastqGeneralIterator(text)
    number = 0
    while True:
        number += 1
        try:
            title, seq, _ = next(records)
        except StopIteration:
            return
        except ValueError as error:  # Biopython's own words for a broken record
            raise source.error(f"record {number}", str(error)) from None
        name = title.split(None, 1)
        yield number, name[0] if name else f"record {number}", seq


def line_entries(source: SequenceFile, text) -> Iterator[tuple[str, str, str]]:
    for number, line in enumerate(text, start=1):
        if line.strip():
            yield number, f"line {number}", line
        else:
            source.blank += 1


# Each reader of entries yields (its number, its name, its text); a refusal names the unit.
ENTRIES = {"fasta": fasta_entries, "fastq": fastq_entries, "lines": line_entries}
UNITS = {"fasta": "record", "fastq": "record", "lines": "line", "airr": "line"}


def skips(fmt: str, kind: str, empty: int, other: int) -> list[str]:
    """What was skipped, in words: entries without a sequence, then those not of the kind."""
    said = []
    if empty:
        said.append(f"{plural(empty, 'row')} without a junction" if fmt == "airr"
                    else plural(empty, "empty record"))
    if other:
        said.append(f"{plural(other, 'entry', 'entries')} skipped (not a {kind} sequence)")
    return said


def positive(text: str) -> int:
    """An argparse type: an integer of at least 1 (a k, a number of workers)."""
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def run_script(main) -> None:
    """Runs an example's main(): a file it cannot read (refused, truncated, corrupt) ends it with
    one line and exit status 1, without a traceback; Ctrl-C with one line and status 130 (what a
    shell reports for SIGINT), once main's own clean-up (a cluster's closing) has run; a closed
    pipe (`| head`) with status 1, quietly."""
    try:
        main()
        sys.stdout.flush()
    except KeyboardInterrupt:
        sys.stderr.write("interrupted\n")
        sys.exit(130)
    except (OSError, EOFError, FormatError, Failure, zlib.error, lzma.LZMAError) as error:
        if isinstance(error, BrokenPipeError):
            # Nothing more can be written; point stdout at nothing so the exit's flush is quiet.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            sys.exit(1)
        problem = None if isinstance(error, (FormatError, Failure)) else archive_problem(error)
        sys.exit(f"error: {problem or error}")


def read(path, fmt: str = "auto", kind: str = "nucleotide") -> SequenceFile:
    """The sequences of the file at path, in the format fmt (one of FORMATS) or, for "auto", the
    one its first non-empty line shows. Raises FormatError (and OSError) at once when the file's
    first line is of no format these examples read. An empty file (0 bytes, or only blank
    lines) is read as holding no entry, in the format fmt ("lines" for "auto")."""
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    try:
        with open_text(path) as file:
            first = first_line(file)
    except (EOFError, OSError, zlib.error, lzma.LZMAError) as error:
        if (problem := archive_problem(error)) is None:
            raise
        raise FormatError(f"{path}: {problem}") from None
    return SequenceFile(path, settle(path, first, fmt, kind), kind, first[0] if first else 1)


def first_line(file) -> tuple[int, str] | None:
    """The number and text of a text file's first non-empty line, or None when it has none."""
    return next(((n, line) for n, line in enumerate(file, start=1) if line.strip()), None)


def settle(path, first: tuple[int, str] | None, fmt: str, kind: str = "nucleotide") -> str:
    """The format of the file at path whose first non-empty line is first (its number and text,
    or None when it has none): fmt, or for "auto" the one that line shows ("lines" for an empty
    file, which any format reads as no entries). Raises FormatError where that line is not what
    the format begins with."""
    if fmt not in ("auto", *FORMATS):
        raise ValueError(f"fmt must be auto or one of {', '.join(FORMATS)}, not {fmt!r}")
    if first is None:
        return "lines" if fmt == "auto" else fmt
    if fmt == "auto":
        fmt = sniff(first[1], kind)
        if fmt is None:
            raise FormatError(
                f"{path}, line {first[0]}: its first line is neither a FASTA header ('>'), a "
                f"FASTQ header ('@'), a tab-separated header nor a {kind} sequence: "
                f"{first[1].strip()[:60]!r}")
    source = SequenceFile(path, fmt, kind)
    if fmt == "airr":
        airr_header(source, *first)
    elif fmt == "fasta" and not first[1].startswith(">"):
        raise source.error(f"line {first[0]}", f"its first line is not a header ('>'): "
                                               f"{first[1].strip()[:60]!r}")
    return fmt


def airr_header(source: SequenceFile, number: int, header: str) -> list[str]:
    """The columns of a header line, refusing one without a junction column."""
    columns = header.rstrip("\r\n").lstrip(BOM).split("\t")
    if "junction" not in columns:
        shown = ", ".join(columns[:6]) + (", ..." if len(columns) > 6 else "")
        raise source.error(f"line {number}", f"a tab-separated header without a junction "
                                             f"column ({shown}); an AIRR rearrangement TSV has one")
    return columns
