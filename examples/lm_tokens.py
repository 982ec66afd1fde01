"""Token ids for DNA and protein language models, in padded NumPy batches.

Reads the sequences of a FASTA, FASTQ or one-sequence-a-line file and writes batches of token ids
as .npz files (int32 arrays `input_ids` and `attention_mask`), one file a batch in the folder
--out, each row [CLS] tokens [SEP] and padded with [PAD] to the longest row of its batch:

- --kind dna: a row per sequence, its overlapping k-mers (tokenize_str);
- --kind protein: the pseudo-likelihood rows of each sequence (mask_positions), one copy per
  residue with that residue as [MASK]; a protein of L residues gives L rows, so the batches are
  written as they are made and never all held at once.

The vocabulary is fixed: [PAD]=0, [UNK]=1, [CLS]=2, [SEP]=3, [MASK]=4, then from 5 all 4^k k-mers
of ACGT in lexicographic order (dna), or the twenty standard residues in alphabetical order
(protein); any other k-mer or letter is [UNK]. --hf gives the same ids through a Hugging Face
`tokenizers` WordLevel tokenizer of that vocabulary, fed codtok's tokens.

    python3.13 examples/lm_tokens.py FILE [--out DIR] [--kind dna|protein] [--k 6] [--max-len N]
                                     [--batch-size 256] [--format ...] [--hf]

Needs NumPy and Biopython, and tokenizers for --hf: python3.13 -m pip install ".[lm]" in the
checkout. The batches are written into a folder beside --out and renamed to it at the end: --out
must not exist or be empty, and a run that fails leaves no batches.
"""

import argparse
import functools
import itertools
import os
import shutil
import sys
import tempfile
from pathlib import Path

import numpy as np

import codtok
import sequences

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PAD, UNK, CLS, SEP, MASK = range(len(SPECIALS))
BASES = "ACGT"
RESIDUES = "ACDEFGHIKLMNPQRSTVWY"
# The mask of mask_positions: a byte no prepared sequence holds (they are letters only).
MASK_CHAR = "#"
MAX_K = 8  # 4^8 k-mers: a vocabulary of 65,541 tokens
NOT_A_BASE = 4  # the digit of any byte but A, C, G and T, which makes its k-mer [UNK]


def vocabulary(kind, k):
    """The tokens in the order of their ids."""
    if kind == "protein":
        return SPECIALS + list(RESIDUES)
    return SPECIALS + ["".join(kmer) for kmer in itertools.product(BASES, repeat=k)]


@functools.cache
def byte_table(kind):
    """bytes.translate's table: for protein each byte's id, for dna each base's digit in base 4
    (A=0 ... T=3) and NOT_A_BASE for any other byte."""
    if kind == "protein":
        table = bytearray([UNK]) * 256
        for i, residue in enumerate(RESIDUES):
            table[ord(residue)] = len(SPECIALS) + i
        table[ord(MASK_CHAR)] = MASK
    else:
        table = bytearray([NOT_A_BASE]) * 256
        for i, base in enumerate(BASES):
            table[ord(base)] = i
    return bytes(table)


def rows(seqs, kind, k, sep=""):
    """The rows of the batches, each one str of its tokens joined by sep ("" for NumPy, " " for
    the tokenizer's whitespace split)."""
    for seq in seqs:
        if kind == "dna":
            yield sep.join(codtok.tokenize_str(seq, k))
        elif sep:
            yield from (sep.join(copy).replace(MASK_CHAR, "[MASK]")
                        for copy in codtok.mask_positions(seq, MASK_CHAR))
        else:
            yield from codtok.mask_positions(seq, MASK_CHAR)


def arrays(batch, kind, k):
    """input_ids and attention_mask of a batch of rows (k letters a token for dna, one for
    protein)."""
    digits = np.frombuffer("".join(batch).encode("ascii").translate(byte_table(kind)), np.uint8)
    if kind == "protein":
        ids, width = digits, 1
    else:  # a k-mer's base-4 number is its place in the lexicographic order
        kmers, width = digits.reshape(-1, k), k
        ids = np.zeros(len(kmers), np.int32)
        for column in kmers.T:
            ids *= 4
            ids += column
        ids += len(SPECIALS)
        ids[(kmers == NOT_A_BASE).any(axis=1)] = UNK
    lengths = [len(row) // width for row in batch]
    input_ids = np.zeros((len(batch), max(lengths) + 2), np.int32)
    attention_mask = np.zeros_like(input_ids)
    # Rows of one length side by side (one protein's copies, reads of one length) as one block.
    row = start = 0
    for length, run in itertools.groupby(lengths):
        n = len(list(run))
        input_ids[row:row + n, 1:length + 1] = ids[start:start + n * length].reshape(n, length)
        input_ids[row:row + n, length + 1] = SEP
        attention_mask[row:row + n, :length + 2] = 1
        row, start = row + n, start + n * length
    input_ids[:, 0] = CLS
    return input_ids, attention_mask


def hf_tokenizer(tokens):
    from tokenizers import Tokenizer, models, pre_tokenizers, processors

    tokenizer = Tokenizer(models.WordLevel({t: i for i, t in enumerate(tokens)}, unk_token="[UNK]"))
    # Rows come joined with spaces for the tokenizer's own split: the same k-mers handed over as
    # lists (is_pretokenized=True) took it about twice as long (bench/lm.py). WhitespaceSplit
    # splits at spaces only; Whitespace would also cut [MASK] into "[", "MASK" and "]".
    tokenizer.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
    tokenizer.post_processor = processors.TemplateProcessing(
        single="[CLS] $A [SEP]", special_tokens=[("[CLS]", CLS), ("[SEP]", SEP)])
    tokenizer.enable_padding(pad_id=PAD, pad_token="[PAD]")  # to the longest row of each batch
    return tokenizer


def hf_arrays(tokenizer, batch):
    # The fast variant leaves out the offsets, which ids do not need.
    encodings = tokenizer.encode_batch_fast(list(batch))
    return (np.array([e.ids for e in encodings], np.int32),
            np.array([e.attention_mask for e in encodings], np.int32))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", type=Path)
    parser.add_argument("--out", type=Path, default=Path("batches"),
                        help="folder for the .npz batches (default: batches)")
    parser.add_argument("--kind", choices=("dna", "protein"), default="dna")
    parser.add_argument("--k", type=int, default=6, choices=range(1, MAX_K + 1), metavar="K",
                        help=f"k-mer length for dna, 1 to {MAX_K} (default: 6)")
    parser.add_argument("--max-len", type=int, help="cut rows to this many tokens, [CLS] and "
                        "[SEP] included (a protein is cut before it is masked)")
    parser.add_argument("--batch-size", type=sequences.positive, default=256, help="rows a batch")
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto")
    parser.add_argument("--hf", action="store_true", help="through a Hugging Face tokenizer")
    args = parser.parse_args()
    if args.max_len is not None and args.max_len < 3:
        parser.error("--max-len must be at least 3: [CLS], a token and [SEP]")
    k = args.k if args.kind == "dna" else 1
    if args.out.exists() and (not args.out.is_dir() or any(args.out.iterdir())):
        sys.exit(f"error: {args.out} exists and is not an empty folder; give a new one")
    # The batches go into a folder of their own beside --out, renamed to it once all are
    # written: a run that fails leaves no batches, and a folder named --out is always complete.
    args.out.absolute().parent.mkdir(parents=True, exist_ok=True)
    partial = Path(tempfile.mkdtemp(prefix=f".{args.out.name}-", suffix=".partial",
                                    dir=args.out.absolute().parent))
    try:
        write_batches(args, k, partial)
    except BaseException as error:
        shutil.rmtree(partial, ignore_errors=True)
        if isinstance(error, (OSError, EOFError, sequences.FormatError)) and not isinstance(
                error, BrokenPipeError):
            problem = sequences.archive_problem(error) or error
            raise sequences.FormatError(f"{problem} (no batches written)") from None
        raise


def write_batches(args, k, partial):

    short = 0

    def kept(source):
        nonlocal short
        for record in source:
            if len(record.seq) < k:
                short += 1
            else:  # max_len - 2 tokens: k - 1 bases more for dna
                yield record.seq if args.max_len is None else record.seq[:args.max_len - 3 + k]

    tokens = vocabulary(args.kind, k)
    tokenizer = hf_tokenizer(tokens) if args.hf else None
    n_batches = n_rows = longest = 0
    source = sequences.read(args.path, args.format,
                            "protein" if args.kind == "protein" else "nucleotide")
    batches = itertools.batched(rows(kept(source), args.kind, k, " " if args.hf else ""),
                                args.batch_size)
    for batch in batches:
        input_ids, attention_mask = (hf_arrays(tokenizer, batch) if args.hf
                                     else arrays(batch, args.kind, k))
        np.savez(partial / f"batch-{n_batches:05d}.npz",
                 input_ids=input_ids, attention_mask=attention_mask)
        n_batches, n_rows = n_batches + 1, n_rows + len(batch)
        longest = max(longest, input_ids.shape[1])

    print(source.describe())
    if short:
        print(f"{sequences.plural(short, 'sequence')} shorter than k = {k} skipped")
    if not n_rows:
        raise sequences.FormatError(f"no sequence of at least {k} bases in {args.path}")
    if args.out.is_dir():
        args.out.rmdir()  # empty, as checked: replaced by the batches' folder
    os.replace(partial, args.out)
    print(f"{sequences.plural(n_rows, 'row')} in {sequences.plural(n_batches, 'batch', 'batches')}"
          f" of up to {args.batch_size} (the longest {longest} tokens), vocabulary of "
          f"{len(tokens):,} tokens{', through tokenizers' if args.hf else ''}: {args.out}")


if __name__ == "__main__":
    sequences.run_script(main)
