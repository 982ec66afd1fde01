"""examples/lm_tokens.py against a pure-Python model of its batches: the same vocabulary, built
here from its definition, gives every id, pad, [CLS]/[SEP] and attention mask of each .npz batch,
and the [MASK] of every pseudo-likelihood copy; the --hf path must write the same arrays."""

import itertools

import pytest

from test_examples import run_example, write

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PAD, UNK, CLS, SEP, MASK = range(5)

# A read in lower case holding an N, RNA, one shorter than every k below, an empty record, and
# reads of different lengths, so batches pad and --max-len cuts.
DNA = (">r1 lower case\nacgtnACGTACGTTGCA\n>r2 rna\nUGCAUGCAUGGA\n>short\nACGT\n>empty\n\n"
       ">r4\nTTTTGGGGCCCCAAAATTTTGGGGCCCCAAAA\n>r5\nACGTACG\n")
DNA_SEQS = ["ACGTNACGTACGTTGCA", "TGCATGCATGGA", "ACGT", "TTTTGGGGCCCCAAAATTTTGGGGCCCCAAAA",
            "ACGTACG"]
# Lower case, a final stop, letters outside the twenty (X, B, U, Z), a single residue.
PROTEIN = ">p1\nMKTAYIAKQR*\n>p2\nacdxbuzw\n>empty\n\n>p3\nW\n>p4\nHHEEGGPP\n"
PROTEIN_SEQS = ["MKTAYIAKQR", "ACDXBUZW", "W", "HHEEGGPP"]


def dna_rows(seqs, k, max_len):
    vocab = {"".join(kmer): len(SPECIALS) + i
             for i, kmer in enumerate(itertools.product("ACGT", repeat=k))}
    rows = [[vocab.get(seq[i:i + k], UNK) for i in range(len(seq) - k + 1)]
            for seq in seqs if len(seq) >= k]
    return [row[:max_len - 2] if max_len else row for row in rows]


def protein_rows(seqs, max_len):
    vocab = {letter: len(SPECIALS) + i for i, letter in enumerate("ACDEFGHIKLMNPQRSTVWY")}
    rows = []
    for seq in seqs:
        ids = [vocab.get(letter, UNK) for letter in (seq[:max_len - 2] if max_len else seq)]
        rows += [ids[:i] + [MASK] + ids[i + 1:] for i in range(len(ids))]
    return rows


def batches(rows, size):
    """(input_ids, attention_mask) of each batch, as lists."""
    out = []
    for start in range(0, len(rows), size):
        chunk = [[CLS, *row, SEP] for row in rows[start:start + size]]
        width = max(map(len, chunk))
        out.append(([row + [PAD] * (width - len(row)) for row in chunk],
                    [[1] * len(row) + [0] * (width - len(row)) for row in chunk]))
    return out


def written(folder):
    import numpy as np

    found = []
    for path in sorted(folder.glob("batch-*.npz")):
        with np.load(path) as batch:
            assert set(batch.files) == {"input_ids", "attention_mask"}
            assert batch["input_ids"].dtype == batch["attention_mask"].dtype == np.int32
            found.append((batch["input_ids"].tolist(), batch["attention_mask"].tolist()))
    return found


@pytest.mark.parametrize(
    ("kind", "args", "expected", "printed"),
    [
        pytest.param("dna", [], batches(dna_rows(DNA_SEQS, 6, None), 256),
                     ["dna.fa: 5 sequences (FASTA), 1 empty record",
                      "1 sequence shorter than k = 6 skipped", "4 rows in 1 batch of up to 256",
                      "vocabulary of 4,101 tokens"],
                     id="dna-defaults"),
        pytest.param("dna", ["--k", 3, "--max-len", 8, "--batch-size", 2],
                     batches(dna_rows(DNA_SEQS, 3, 8), 2),
                     ["5 rows in 3 batches of up to 2 (the longest 8 tokens)"],
                     id="dna-cut-small-batches"),
        pytest.param("dna", ["--k", 1], batches(dna_rows(DNA_SEQS, 1, None), 256),
                     ["5 rows in 1 batch"], id="dna-k1"),
        pytest.param("protein", [], batches(protein_rows(PROTEIN_SEQS, None), 256),
                     ["protein.fa: 4 sequences (FASTA), 1 empty record",
                      "27 rows in 1 batch of up to 256 (the longest 12 tokens), vocabulary of 25"],
                     id="protein-defaults"),
        # Batches of 3 rows cut across the copies of one protein and join two proteins' copies.
        pytest.param("protein", ["--batch-size", 3, "--max-len", 7],
                     batches(protein_rows(PROTEIN_SEQS, 7), 3), ["16 rows in 6 batches"],
                     id="protein-cut-mixed-batches"),
    ],
)
def test_batches_are_the_reference_ones(tmp_path, kind, args, expected, printed):
    source = write(tmp_path, f"{kind}.fa", DNA if kind == "dna" else PROTEIN)
    for path_args, out in (([], "numpy"), (["--hf"], "hf")):
        run = run_example(tmp_path, "lm_tokens.py", source, "--kind", kind, "--out", out,
                          *args, *path_args)
        assert run.returncode == 0, run.stderr
        for line in printed:
            assert line in run.stdout
        assert written(tmp_path / out) == expected, out


@pytest.mark.parametrize(
    ("file", "args", "status", "message"),
    [
        pytest.param(("clones.tsv", "clone_id\tcdr3\nc1\tCASSLGQAYEQYF\n"), [], 1,
                     "clones.tsv, line 1 (read as AIRR rearrangement TSV): a tab-separated "
                     "header without a junction column", id="unknown-header"),
        pytest.param(("p.fa", PROTEIN), [], 1, "p.fa (read as FASTA): no nucleotide sequences",
                     id="protein-as-dna"),
        pytest.param(("s.fa", ">s\nACGT\n"), [], 1, "no sequence of at least 6 bases",
                     id="every-read-too-short"),
        pytest.param(("d.fa", DNA), ["--out", "."], 1, ". already holds batches",
                     id="out-holds-batches"),
        pytest.param(("d.fa", DNA), ["--k", 9], 2, "invalid choice: 9", id="k-above-8"),
        pytest.param(("d.fa", DNA), ["--max-len", 2], 2, "--max-len must be at least 3",
                     id="max-len-below-3"),
        pytest.param(("d.fa", DNA), ["--batch-size", 0], 2, "must be at least 1, not 0",
                     id="batch-size-0"),
    ],
)
def test_refusals(tmp_path, file, args, status, message):
    """A file it cannot read ends it with the reason alone; a bad argument with argparse's usage."""
    (tmp_path / "batch-00000.npz").write_bytes(b"")
    run = run_example(tmp_path, "lm_tokens.py", write(tmp_path, *file), *args)
    assert (run.returncode, message in run.stderr) == (status, True), run.stderr
    assert run.stderr.startswith("usage:" if status == 2 else "error: ")
    assert "Traceback" not in run.stderr and not (tmp_path / "batches").exists()
