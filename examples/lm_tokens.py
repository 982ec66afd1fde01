"""Token ids for DNA and protein language models, in padded NumPy batches.

Reads the sequences of a FASTA, FASTQ, AIRR or one-sequence-a-line file and writes one .npz file
a batch into the folder --out, each row [CLS] tokens [SEP], padded with [PAD] to the longest row
of its batch (or to --max-len with --pad-to max-len). Every array of a batch has a row per row:

- --kind dna: a row per read (or window of it), its overlapping k-mers. Arrays: int32
  `input_ids` and `attention_mask`; int64 `record` (the record's 0-based index in the file,
  skipped records included in the numbering) and, with --stride, `start` (the window's first
  k-mer).
- --kind protein: the pseudo-likelihood rows of each protein, one copy per residue with that
  residue [MASK]. Arrays: int32 `input_ids`, `attention_mask` and `labels` (the true id at the
  masked column, -100 elsewhere, which Hugging Face's losses ignore); int64 `record` and
  `position` (the masked residue's 0-based index in the protein). A protein of L residues gives
  L rows, so the batches are written as they are made and never all held at once.

Beside the batches: vocab.txt (a token a line, in the order of the ids), tokenizer.json (a
Hugging Face `tokenizers` tokenizer of that vocabulary, which gives the same ids for the
space-joined k-mers of a read, or for a protein's residues) and manifest.json (the batch files in
order with their rows, the settings, and every record skipped with the reason).

The vocabulary is fixed: [PAD]=0, [UNK]=1, [CLS]=2, [SEP]=3, [MASK]=4, then from 5 all 4^k k-mers
of ACGT in lexicographic order (dna), or the twenty standard residues in alphabetical order
(protein); a k-mer holding another base (N), or any other residue (B, J, O, U, X, Z, *), is
[UNK]. A record holding anything else (a space, a digit, a byte beyond ASCII) is skipped.

--max-len N cuts a row to N tokens, [CLS] and [SEP] included, and counts what it cut; with
--stride S a longer sequence becomes windows of N - 2 tokens, one every S tokens, the last ending
at the sequence's end (for protein each residue is masked once, in the first window that holds
it).

    python3.13 examples/lm_tokens.py FILE [--out DIR] [--kind dna|protein] [--k 6]
            [--max-len N [--stride S] [--pad-to longest|max-len]] [--batch-size 256]
            [--compress] [--force] [--format ...]

Needs NumPy, pyarrow and Biopython, and tokenizers for tokenizer.json: python3.13 -m pip install
".[lm]" in the checkout. The batches are written into a folder beside --out and renamed to it at
the end: --out must not exist or be empty, and a run that fails leaves no batches.
"""

import argparse
import itertools
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path
from typing import NamedTuple

import numpy as np

import codtok_batch
import sequences

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PAD, UNK, CLS, SEP, MASK = range(len(SPECIALS))
OFFSET = len(SPECIALS)  # the id of the first k-mer or residue
BASES = "ACGT"
RESIDUES = "ACDEFGHIKLMNPQRSTVWY"
# What else a protein record may hold: the ambiguity and rare residues and a stop, all [UNK].
OTHER_RESIDUES = "BJOUXZ*"
PROTEIN_BYTES = (RESIDUES + OTHER_RESIDUES).encode("ascii")
NUCLEOTIDE_BYTES = b"ACGTNU"
# A --kind protein file whose first records are all nucleotides is taken for a mistake.
NUCLEOTIDE_LOOK = 1_000
MAX_K = 8  # 4^8 k-mers: a vocabulary of 65,541 tokens
IGNORED = -100  # the label of the columns a loss leaves out (Hugging Face's ignore_index)
# Records handed to kmer_ids at once: its call costs little beside a thousand reads' ids.
CHUNK = 1024


def vocabulary(kind, k):
    """The tokens in the order of their ids."""
    if kind == "protein":
        return SPECIALS + list(RESIDUES)
    return SPECIALS + ["".join(kmer) for kmer in itertools.product(BASES, repeat=k)]


def kmer_ids(seqs, kind, k):
    """The ids of a list of prepared sequences: all their tokens in one int32 array, and where
    each sequence's begin (len(seqs) + 1 int64 offsets)."""
    alphabet = BASES if kind == "dna" else RESIDUES
    ids = codtok_batch.kmer_ids(seqs, k, alphabet, offset=OFFSET, unknown=UNK)
    offsets = ids.offsets.to_numpy(zero_copy_only=False)
    values = ids.values.to_numpy(zero_copy_only=False)[offsets[0]:offsets[-1]]
    return values, offsets - offsets[0]


def ranges(starts, lengths):
    """The concatenation of range(s, s + n) for each s, n of starts and lengths, without a loop."""
    ends = np.cumsum(lengths)
    return np.arange(ends[-1] if len(ends) else 0) - np.repeat(ends - lengths - starts, lengths)


class Rows(NamedTuple):
    """The rows of a chunk of records, each a span of the chunk's token ids."""
    values: np.ndarray  # the token ids of the chunk's sequences, one after the other
    src: np.ndarray  # where each row's tokens begin in values
    length: np.ndarray  # each row's tokens
    record: np.ndarray
    start: np.ndarray | None  # dna with a stride: the window's first k-mer in the sequence
    position: np.ndarray | None  # protein: the masked residue's place in the protein
    masked: np.ndarray | None  # protein: the masked token's place in the row
    whole: bool  # each row a whole sequence, so that rows follow one another in values


class Windows(NamedTuple):
    seq: np.ndarray  # the sequence of each window, as its index in the chunk
    start: np.ndarray
    length: np.ndarray


def windows(tokens, width, stride):
    """The windows of sequences of the given token counts: one of the whole sequence, its first
    width tokens (no stride), or one every stride tokens with the last ending at the end."""
    n = len(tokens)
    if width is None:
        return Windows(np.arange(n), np.zeros(n, np.int64), tokens)
    if stride is None:
        return Windows(np.arange(n), np.zeros(n, np.int64), np.minimum(tokens, width))
    beyond = np.maximum(tokens - width, 0)
    count = -(-beyond // stride) + 1  # the starts below tokens - width, then tokens - width
    seq = np.repeat(np.arange(n), count)
    j = ranges(np.zeros(n, np.int64), count)
    start = np.where(j == count[seq] - 1, beyond[seq], j * stride)
    return Windows(seq, start, np.minimum(tokens, width)[seq])


def chunk_rows(values, offsets, records, kind, width, stride):
    tokens = np.diff(offsets)
    w = windows(tokens, width, stride)
    src = offsets[w.seq] + w.start
    if kind == "dna":
        start = None if stride is None else w.start
        rows = Rows(values, src, w.length, records[w.seq], start, None, None, width is None)
        return rows, len(w.seq)
    # A window masks the residues no window before it held: from the end of the one before (of
    # the same protein) to its own end.
    end = w.start + w.length
    first = np.ones(len(w.seq), bool)
    first[1:] = w.seq[1:] != w.seq[:-1]
    masked_from = np.where(first, w.start, np.roll(end, 1))
    per_window = end - masked_from
    row = np.repeat(np.arange(len(w.seq)), per_window)
    position = ranges(masked_from, per_window)
    rows = Rows(values, src[row], w.length[row], records[w.seq][row], None, position,
                position - w.start[row], False)
    return rows, len(w.seq)


def fill(pieces, kind, width):
    """The arrays of one batch, from (rows, first, last) pieces of consecutive chunks."""
    def joined(name):  # one field of the batch's rows (most batches are one piece)
        parts = [getattr(rows, name)[a:b] for rows, a, b in pieces]
        return parts[0] if len(parts) == 1 else np.concatenate(parts)

    lengths = joined("length")
    n = len(lengths)
    longest = int(lengths.max()) if width is None else width
    # Rows of one length (reads of one length, one protein's copies) leave no [PAD] to write.
    full = bool((lengths == longest).all())
    input_ids = (np.empty if full else np.zeros)((n, longest + 2), np.int32)  # [PAD] is 0
    body = input_ids[:, 1:longest + 1]
    r = 0
    for rows, a, b in pieces:
        src, length = rows.src[a:b], rows.length[a:b]
        if kind == "protein":
            # A protein's copies side by side: its ids repeated, one block per window.
            cuts = np.flatnonzero(np.diff(src)) + 1
            for lo, hi in zip(np.r_[0, cuts], np.r_[cuts, b - a]):
                s, m = src[lo], length[lo]
                body[r + lo:r + hi, :m] = rows.values[s:s + m]
        else:
            # Rows one after the other in values (whole reads): a slice, not a gather.
            flat = (rows.values[src[0]:src[-1] + length[-1]] if rows.whole else
                    rows.values[ranges(src, length)])
            if full:
                body[r:r + b - a] = flat.reshape(b - a, longest)
            else:
                body[r:r + b - a][np.arange(longest) < length[:, None]] = flat
        r += b - a
    input_ids[:, 0] = CLS
    if full:
        input_ids[:, longest + 1] = SEP
        attention_mask = np.ones_like(input_ids)
    else:
        input_ids[np.arange(n), lengths + 1] = SEP
        attention_mask = (np.arange(longest + 2) < lengths[:, None] + 2).astype(np.int32)
    arrays = {"input_ids": input_ids, "attention_mask": attention_mask}
    if kind == "protein":
        every, column = np.arange(n), joined("masked") + 1
        labels = np.full_like(input_ids, IGNORED)
        labels[every, column] = input_ids[every, column]
        input_ids[every, column] = MASK
        arrays["labels"] = labels
    arrays["record"] = joined("record")
    if kind == "protein":
        arrays["position"] = joined("position")
    elif pieces[0][0].start is not None:
        arrays["start"] = joined("start")
    return arrays


def batches(entries, kind, k, batch_size, max_len=None, stride=None, pad_to="longest",
            ids=kmer_ids, counts=None):
    """The batches of (index, seq) entries, as dicts of arrays. ids gives the token ids of a
    list of sequences (kmer_ids' form); counts, a dict, gains the rows, the sequences longer
    than a row and the tokens cut or the windows made."""
    width = None if max_len is None else max_len - 2
    pad_width = width if pad_to == "max-len" else None
    counts = {} if counts is None else counts
    for key in ("rows", "longer", "cut_tokens", "windows"):
        counts.setdefault(key, 0)
    pending, queued = [], 0
    for chunk in itertools.batched(entries, CHUNK):
        indexes, seqs = zip(*chunk)
        # Records numbered one after the other (none skipped) need no conversion of each index.
        records = (np.arange(indexes[0], indexes[0] + len(chunk), dtype=np.int64)
                   if indexes[-1] - indexes[0] == len(chunk) - 1 else np.array(indexes, np.int64))
        values, offsets = ids(list(seqs), kind, k)
        rows, made = chunk_rows(values, offsets, records, kind, width, stride)
        if width is not None:
            tokens = np.diff(offsets)
            longer = tokens > width
            counts["longer"] += int(longer.sum())
            if stride is None:
                counts["cut_tokens"] += int((tokens[longer] - width).sum())
        counts["windows"] += made
        first = 0
        while queued + len(rows.length) - first >= batch_size:
            last = first + batch_size - queued
            pending.append((rows, first, last))
            yield fill(pending, kind, pad_width)
            counts["rows"] += batch_size
            pending, queued, first = [], 0, last
        if first < len(rows.length):
            pending.append((rows, first, len(rows.length)))
            queued += len(rows.length) - first
    if queued:
        counts["rows"] += queued
        yield fill(pending, kind, pad_width)


def hf_tokenizer(tokens, kind="dna"):
    """A Hugging Face tokenizer of the vocabulary: space-joined k-mers for dna, a protein's
    residues as they are; [CLS] and [SEP] added, [MASK] and the other specials read whole."""
    from tokenizers import Regex, Tokenizer, models, pre_tokenizers, processors

    tokenizer = Tokenizer(models.WordLevel({t: i for i, t in enumerate(tokens)}, unk_token="[UNK]"))
    # WhitespaceSplit splits at spaces only; Whitespace would also cut [MASK] into "[", "MASK"
    # and "]". A protein is split into its letters.
    tokenizer.pre_tokenizer = (pre_tokenizers.WhitespaceSplit() if kind == "dna" else
                               pre_tokenizers.Split(Regex("."), behavior="isolated"))
    tokenizer.add_special_tokens(SPECIALS)
    tokenizer.post_processor = processors.TemplateProcessing(
        single="[CLS] $A [SEP]", special_tokens=[("[CLS]", CLS), ("[SEP]", SEP)])
    tokenizer.enable_padding(pad_id=PAD, pad_token="[PAD]")  # to the longest row of each batch
    return tokenizer


class Entry(NamedTuple):
    index: int  # the record's place in the file, skipped ones counted
    seq: str


class Records(sequences.SequenceFile):
    """A file's records as this example reads them: each numbered, skipped ones included, and
    each one skipped named with the reason. Proteins are prepared here: stripped, upper case, a
    final stop dropped, and kept when they hold only the 20 residues and BJOUXZ*."""

    def __init__(self, source, k, force):
        super().__init__(source.path, source.format, source.kind, source.first_line)
        self.k, self.force = k, force

    def __iter__(self):
        self.entries = self.short = self.looked = self.nucleotide_like = 0
        self.named = []
        yield from super().__iter__()

    def skip(self, index, name, why):
        self.named.append({"record": index, "id": name, "why": why})

    def take(self, position, name, entry, *rest):
        index = self.entries
        self.entries += 1
        if self.kind == "nucleotide":
            record = super().take(position, name, entry, *rest)
            if record is None:
                empty = not isinstance(entry, str) or not entry.strip()
                self.skip(index, name, "empty" if empty else "not a nucleotide sequence (a "
                          "byte outside A, C, G, T, N and U)")
                return None
            if len(record.seq) < self.k:
                self.short += 1
                self.skip(index, name, f"shorter than k = {self.k}")
                return None
            return Entry(index, record.seq)
        text = entry.strip().upper() if isinstance(entry, str) else ""
        if text and self.looked < NUCLEOTIDE_LOOK:
            self.looked += 1
            self.nucleotide_like += not text.encode().translate(None, NUCLEOTIDE_BYTES)
            if self.looked == NUCLEOTIDE_LOOK:
                self.refuse_nucleotides()
        seq = text[:-1] if text.endswith("*") else text
        if not seq or seq.encode().translate(None, PROTEIN_BYTES):
            self.skipped += 1
            self.empty += not seq
            bad = "".join(sorted(set(seq) - set(RESIDUES + OTHER_RESIDUES)))
            self.skip(index, name, "empty" if not seq else
                      f"holds {bad[:20]!r}: not one of the 20 residues or BJOUXZ*")
            return None
        self.count += 1
        return Entry(index, seq)

    def refuse_nucleotides(self):
        """Refuses a protein file whose records looked at so far are all nucleotides."""
        if self.looked and self.nucleotide_like == self.looked and not self.force:
            raise sequences.FormatError(
                f"{self.path}: its first {sequences.plural(self.looked, 'record')} hold only A, "
                "C, G, T, N and U: nucleotides, not protein (--kind dna reads them; --force "
                "reads them as protein)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", type=Path)
    parser.add_argument("--out", type=Path, default=Path("batches"),
                        help="folder for the .npz batches (default: batches)")
    parser.add_argument("--kind", choices=("dna", "protein"), default="dna")
    parser.add_argument("--k", type=int, choices=range(1, MAX_K + 1), metavar="K",
                        help=f"k-mer length for dna, 1 to {MAX_K} (default: 6)")
    parser.add_argument("--max-len", type=int, help="tokens a row, [CLS] and [SEP] included: "
                        "longer sequences are cut (counted), or windowed with --stride")
    parser.add_argument("--stride", type=int, help="cut a sequence longer than --max-len into "
                        "windows of --max-len tokens, one every S tokens (1 <= S <= max-len - 2)")
    parser.add_argument("--pad-to", choices=("longest", "max-len"), default="longest",
                        help="pad each batch to its longest row (default) or to --max-len")
    parser.add_argument("--batch-size", type=sequences.positive, default=256, help="rows a batch")
    parser.add_argument("--compress", action="store_true", help="write savez_compressed")
    parser.add_argument("--force", action="store_true",
                        help="--kind protein: read a file that looks like nucleotides")
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto")
    args = parser.parse_args()
    if args.kind == "protein" and args.k is not None:
        parser.error("--k is for --kind dna: a protein's tokens are its residues")
    if args.kind == "dna" and args.force:
        parser.error("--force is for --kind protein")
    if args.max_len is not None and args.max_len < 3:
        parser.error("--max-len must be at least 3: [CLS], a token and [SEP]")
    if args.max_len is None and (args.stride is not None or args.pad_to == "max-len"):
        parser.error(f"{'--stride' if args.stride is not None else '--pad-to max-len'} needs "
                     "--max-len")
    if args.stride is not None and not 1 <= args.stride <= args.max_len - 2:
        parser.error(f"--stride must be between 1 and max-len - 2 = {args.max_len - 2}, "
                     f"not {args.stride}: windows further apart would leave tokens out")
    k = (6 if args.k is None else args.k) if args.kind == "dna" else 1
    try:
        tokenizer = hf_tokenizer(vocabulary(args.kind, k), args.kind)
    except ImportError as error:  # before any work, not once the batches are made
        sys.exit(f"error: {error}: tokenizer.json needs tokenizers: python3.13 -m pip install "
                 "'.[lm]' in the checkout")
    if args.out.exists() and (not args.out.is_dir() or any(args.out.iterdir())):
        sys.exit(f"error: {args.out} exists and is not an empty folder; give a new one")
    # The batches go into a folder of their own beside --out, renamed to it once all are
    # written: a run that fails leaves no batches, and a folder named --out is always complete.
    args.out.absolute().parent.mkdir(parents=True, exist_ok=True)
    partial = Path(tempfile.mkdtemp(prefix=f".{args.out.name}-", suffix=".partial",
                                    dir=args.out.absolute().parent))
    try:
        write_batches(args, k, tokenizer, partial)
    except BaseException as error:
        shutil.rmtree(partial, ignore_errors=True)
        if isinstance(error, ImportError):  # codtok_batch's call without pyarrow
            sys.exit(f"error: {error} (no batches written)")
        if isinstance(error, (OSError, EOFError, sequences.FormatError)) and not isinstance(
                error, BrokenPipeError):
            problem = sequences.archive_problem(error) or error
            raise sequences.FormatError(f"{problem} (no batches written)") from None
        raise


def batch_name(n, count):
    """The name of batch n of count: numbers of one width, at least 5 digits, so that the names
    sort in the order of the batches whatever their count."""
    return f"batch-{n:0{max(5, len(str(count - 1)))}d}.npz"


def write_batches(args, k, tokenizer, partial):
    kind = "protein" if args.kind == "protein" else "nucleotide"
    source = Records(sequences.read(args.path, args.format, kind), k, args.force)
    save = np.savez_compressed if args.compress else np.savez
    counts, written, longest = {}, [], 0
    for n, arrays in enumerate(batches(source, args.kind, k, args.batch_size, args.max_len,
                                       args.stride, args.pad_to, counts=counts)):
        # Numbered as they come; renamed to one width at the end, when the count is known.
        save(partial / f"batch-{n}.npz", **arrays)
        written.append({"file": f"batch-{n}.npz", "rows": len(arrays["record"]),
                        "width": arrays["input_ids"].shape[1]})
        longest = max(longest, arrays["input_ids"].shape[1])
    if args.kind == "protein":
        source.refuse_nucleotides()  # a file of fewer records than the look takes

    print(source.describe())
    if source.short:
        print(f"{sequences.plural(source.short, 'sequence')} shorter than k = {k} skipped")
    if not counts["rows"]:
        raise sequences.FormatError(f"no sequence of at least {k} bases in {args.path}")
    if counts["longer"]:
        print(f"{sequences.plural(counts['longer'], 'sequence')} longer than --max-len "
              f"{args.max_len} " + (f"cut into windows ({counts['windows']:,} in all)"
                                    if args.stride else
                                    f"cut ({counts['cut_tokens']:,} tokens left out)"))
    for n, batch in enumerate(written):
        name = batch_name(n, len(written))
        os.rename(partial / batch["file"], partial / name)
        batch["file"] = name
    tokens = vocabulary(args.kind, k)
    write_beside(partial, args, k, tokens, tokenizer, source, counts, written)
    if args.out.is_dir():
        args.out.rmdir()  # empty, as checked: replaced by the batches' folder
    os.replace(partial, args.out)
    print(f"{sequences.plural(counts['rows'], 'row')} in "
          f"{sequences.plural(len(written), 'batch', 'batches')} of up to {args.batch_size} (the "
          f"longest {longest} tokens), vocabulary of {len(tokens):,} tokens: {args.out}")


def write_beside(folder, args, k, tokens, tokenizer, source, counts, written):
    """vocab.txt, tokenizer.json and manifest.json."""
    (folder / "vocab.txt").write_text("".join(t + "\n" for t in tokens), encoding="utf-8")
    tokenizer.save(str(folder / "tokenizer.json"))
    manifest = {
        "source": str(args.path), "format": source.format, "kind": args.kind,
        "k": k if args.kind == "dna" else None, "max_len": args.max_len, "stride": args.stride,
        "pad_to": args.pad_to, "batch_size": args.batch_size, "compressed": args.compress,
        "vocab_size": len(tokens), "specials": dict(zip(SPECIALS, range(len(SPECIALS)))),
        "ignore_index": IGNORED if args.kind == "protein" else None,
        "arrays": (["input_ids", "attention_mask", "labels", "record", "position"]
                   if args.kind == "protein" else
                   ["input_ids", "attention_mask", "record"] + ["start"] * bool(args.stride)),
        "records": source.entries, "records_used": source.entries - len(source.named),
        "rows": counts["rows"], "longer_than_max_len": counts["longer"],
        "tokens_cut": counts["cut_tokens"], "windows": counts["windows"],
        "batches": written, "skipped": source.named,
    }
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=1) + "\n",
                                          encoding="utf-8")


if __name__ == "__main__":
    sequences.run_script(main)
