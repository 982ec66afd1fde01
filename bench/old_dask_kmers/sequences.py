"""The sequences of a user's file, for the examples: FASTA, FASTQ, an AIRR rearrangement TSV (its
`junction` column, and `junction_aa` where the file has it), or one bare sequence per line;
nucleotide sequences by default, protein sequences with kind="protein".

codtok reads the bytes it is given and nothing else: a line end left on a sequence becomes a last
codon of its own, and lower-case letters and U have no codon (X). So every sequence is prepared
first (`prepare`: stripped, upper case, and for nucleotides U read as T), and what is then not a
sequence of the kind asked for (an empty junction, a protein record among nucleotide ones) is
skipped and counted.

`read` looks at the file's first line and returns a SequenceFile; iterating it reads the file as
it goes, one record at a time, keeping its counts (`count`, `skipped`) as it does. Each iteration
reads the file afresh and counts from zero. Files come as users have them: gzip (BGZF too), bz2
and xz are found by their first bytes, whatever the name; a UTF-8 byte-order mark is dropped; a
header or a name that is not valid UTF-8 is read with replacement characters. What cannot be read
raises FormatError, whose message names the file, the format it was read as and the line: a
first line of no known format, a sequence line that is not ASCII, a broken FASTQ record, and a
file holding no sequence at all (raised when the iteration ends, so a script never reports on
nothing).
"""

from __future__ import annotations

import argparse
import gzip
import io
import os
import sys
from collections.abc import Iterable, Iterator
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
# Compression by the file's first bytes, named as fsspec and Dask name it. BGZF is gzip.
MAGIC = {b"\x1f\x8b": "gzip", b"BZh": "bz2", b"\xfd7zXZ\x00": "xz"}
BOM = "\ufeff"


class FormatError(ValueError):
    """A file that holds no sequence in a format these examples read."""


class Record(NamedTuple):
    id: str
    seq: str  # prepared: see prepare()
    junction_aa: str | None = None  # the file's own translation (AIRR), where it has one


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


def open_text(path: Path) -> io.TextIOBase:
    """The file at path as text, decompressed by what its first bytes show."""
    with open(path, "rb") as file:
        method = compression(file.read(6))
    if method == "gzip":
        raw = gzip.open(path, "rb")
    elif method == "bz2":
        import bz2
        raw = bz2.open(path, "rb")
    elif method == "xz":
        import lzma
        raw = lzma.open(path, "rb")
    else:
        raw = open(path, "rb")
    # Universal newlines read Windows line ends as "\n"; utf-8-sig drops a byte-order mark.
    return io.TextIOWrapper(raw, encoding="utf-8-sig", errors="replace")


def sniff(first: str, kind: str) -> str | None:
    """The format a file's first non-empty line shows, or None."""
    if first.startswith(">"):
        return "fasta"
    if first.startswith("@"):
        return "fastq"
    if "\t" in first:
        return "airr"
    return "lines" if prepare(first, kind) else None


class SequenceFile:
    """The records of one file, read as they are iterated (see the module's docstring), and the
    counts so far: `count` records yielded, `skipped` entries that were not, `empty` those of
    them that held no sequence at all (an AIRR row without a junction, an empty record)."""

    def __init__(self, path: Path, fmt: str, kind: str = "nucleotide", unit: str = "line"):
        self.path, self.format, self.kind, self.unit = Path(path), fmt, kind, unit
        self.count = self.skipped = self.empty = 0

    def error(self, position: int | None, problem: str) -> FormatError:
        where = f", {self.unit} {position}" if position is not None else ""
        return FormatError(f"{self.path}{where} (read as {DESCRIPTIONS[self.format]}): {problem}")

    def __iter__(self) -> Iterator[Record]:
        with open_text(self.path) as file:
            yield from self.parse(enumerate(file, start=1))
        if not self.count:
            raise self.error(None, ", ".join([f"no {self.kind} sequences found", *self.skips()]))

    def parse(self, lines: Iterable[tuple[int, str]]) -> Iterator[Record]:
        """The records of lines, each with its position in the file (a line number, or a byte
        offset for a part of a file), counted as they are yielded."""
        self.count = self.skipped = self.empty = 0
        for position, name, text, junction_aa in PARSERS[self.format](self, iter(lines)):
            seq = prepare(text, self.kind)
            if seq is None:
                self.skipped += 1
                self.empty += not text.strip()
                continue
            self.count += 1
            yield Record(name or f"record {self.count + self.skipped}", seq, junction_aa)

    def skips(self) -> list[str]:
        return skips(self.format, self.kind, self.empty, self.skipped - self.empty)

    def describe(self) -> str:
        counted = f"{plural(self.count, 'sequence')} ({DESCRIPTIONS[self.format]})"
        return ", ".join([f"{self.path.name}: {counted}", *self.skips()])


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
    """Runs an example's main(): a file it cannot read ends it with the reason and exit status 1,
    without a traceback, and so does a closed pipe (`| head`), quietly."""
    try:
        main()
        sys.stdout.flush()
    except (OSError, FormatError) as error:
        if isinstance(error, BrokenPipeError):
            # Nothing more can be written; point stdout at nothing so the exit's flush is quiet.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            sys.exit(1)
        sys.exit(f"error: {error}")


def read(path: Path, fmt: str = "auto", kind: str = "nucleotide") -> SequenceFile:
    """The sequences of the file at path, in the format fmt (one of FORMATS) or, for "auto", the
    one its first non-empty line shows. Raises FormatError (and OSError) at once when the file
    is empty or its first line is of no format these examples read."""
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    with open_text(path) as file:
        first = first_line(file)
    return SequenceFile(path, settle(path, first, fmt, kind), kind)


def first_line(file: Iterable[str]) -> tuple[int, str] | None:
    """The number and text of a text file's first non-empty line, or None when it has none."""
    return next(((n, line) for n, line in enumerate(file, start=1) if line.strip()), None)


def settle(path, first: tuple[int, str] | None, fmt: str, kind: str = "nucleotide") -> str:
    """The format of the file at path whose first non-empty line is first (its number and text,
    or None when it has none): fmt, or for "auto" the one that line shows. Raises FormatError
    where the file is empty or that line is not what the format begins with."""
    if first is None:
        raise FormatError(f"{path}: the file is empty: no sequences found")
    if fmt == "auto":
        fmt = sniff(first[1], kind)
        if fmt is None:
            raise FormatError(
                f"{path}, line {first[0]}: its first line is neither a FASTA header ('>'), a "
                f"FASTQ header ('@'), a tab-separated header nor a {kind} sequence: "
                f"{first[1].strip()[:60]!r}")
    elif fmt not in FORMATS:
        raise ValueError(f"fmt must be auto or one of {', '.join(FORMATS)}, not {fmt!r}")
    if fmt == "airr":
        airr_header(SequenceFile(path, fmt, kind), *first)
    return fmt


# The parsers: each reads (position, line) pairs and yields (position, name or "", sequence text,
# junction_aa) per entry, refusing what its format does not allow.

def sequence_line(source: SequenceFile, position: int, line: str,
                  what: str = "sequence line") -> str:
    if not line.isascii():
        raise source.error(position, f"a {what} that is not ASCII: {line.strip()[:60]!r}")
    return line


def joined(parts: list[str]) -> str:
    """The lines of a FASTA record as one sequence, joined once: without their line ends and,
    where a line holds any (rarely: spaces, a Windows line end read in binary), other blanks."""
    text = "".join(parts).replace("\n", "")
    return "".join(text.split()) if " " in text or "\r" in text or "\t" in text else text


def fasta(source: SequenceFile, lines: Iterator[tuple[int, str]]):
    header = None
    for position, line in lines:
        if line[0] == ">":  # a line read from a file is never empty: it has its line end
            if header is not None:
                yield start, header, joined(parts), None
            name = line[1:].split(None, 1)
            start, parts, header = position, [], name[0] if name else ""
        elif header is not None:
            if not line.isascii():
                sequence_line(source, position, line)
            parts.append(line)
        elif line.strip():
            raise source.error(position, f"its first line is not a header ('>'): "
                                         f"{line.strip()[:60]!r}")
    if header is not None:
        yield start, header, joined(parts), None


def fastq(source: SequenceFile, lines: Iterator[tuple[int, str]]):
    for position, header in lines:
        if not header.strip():
            continue
        if not header.startswith("@"):
            raise source.error(position, f"a record that does not begin with '@': "
                                         f"{header.strip()[:60]!r}")
        seq_at, seq = next(lines, (None, ""))
        plus_at, plus = next(lines, (None, ""))
        end, quality = next(lines, (None, ""))
        if not plus.startswith("+") or end is None:
            raise source.error(plus_at or position,
                               "a record without its '+' line and quality line")
        seq, quality = seq.strip(), quality.strip()
        if len(quality) != len(seq):
            raise source.error(end, f"a quality line of {len(quality)} characters for a "
                                    f"sequence of {len(seq)}")
        name = header[1:].split(None, 1)
        yield position, name[0] if name else "", sequence_line(source, seq_at, seq), None


def airr_header(source: SequenceFile, position: int, header: str) -> dict[str, int]:
    """Where the columns read are in a header line, refusing one without a junction column."""
    columns = header.rstrip("\r\n").lstrip(BOM).split("\t")
    if "junction" not in columns:
        shown = ", ".join(columns[:6]) + (", ..." if len(columns) > 6 else "")
        raise source.error(position, f"a tab-separated header without a junction column "
                                     f"({shown}); an AIRR rearrangement TSV has one")
    return {name: columns.index(name) for name in ("sequence_id", "junction", "junction_aa")
            if name in columns}


def airr(source: SequenceFile, lines: Iterator[tuple[int, str]]):
    at = airr_header(source, *next((n, line) for n, line in lines if line.strip()))
    width = max(at.values()) + 1
    ids, junction, given = (at.get(name) for name in ("sequence_id", "junction", "junction_aa"))
    for position, line in lines:
        fields = line.rstrip("\r\n").split("\t")
        if fields == [""]:  # a blank line; a row of empty fields is a row, as for read_csv
            continue
        if len(fields) < width:  # a short row: its last columns are empty
            fields += [""] * (width - len(fields))
        yield (position, ids is not None and fields[ids] or f"line {position}",
               sequence_line(source, position, fields[junction], "junction"),
               given is not None and fields[given].strip() or None)


def bare(source: SequenceFile, lines: Iterator[tuple[int, str]]):
    for position, line in lines:
        if line.strip():
            yield position, f"line {position}", sequence_line(source, position, line), None


PARSERS = {"fasta": fasta, "fastq": fastq, "airr": airr, "lines": bare}
