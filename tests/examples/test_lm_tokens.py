"""examples/lm_tokens.py against a small pure-Python model of its batches: the vocabulary built
here from its definition, windows cut by a loop, each pseudo-likelihood row masked by hand, give
every id, pad, [CLS]/[SEP], attention mask, label, record, position and start of each .npz batch;
the files beside the batches (vocab.txt, tokenizer.json through tokenizers, manifest.json) say
the same; refusals end with one line and leave no batches."""

import gzip
import importlib
import itertools
import json
import sys

import pytest

from test_examples import EXAMPLES, needs_libraries, run_example, write

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PAD, UNK, CLS, SEP, MASK = range(5)
RESIDUES = "ACDEFGHIKLMNPQRSTVWY"

# A read in lower case holding an N, RNA, one shorter than every k below but 1, an empty record,
# and reads of different lengths, so batches pad and --max-len cuts.
DNA = (">r1 lower case\nacgtnACGTACGTTGCA\n>r2 rna\nUGCAUGCAUGGA\n>short\nACG\n>empty\n\n"
       ">r4\nTTTTGGGGCCCCAAAATTTTGGGGCCCCAAAA\n>r5\nACGTACG\n")
# (record index, prepared sequence): the empty record keeps its number.
DNA_SEQS = [(0, "ACGTNACGTACGTTGCA"), (1, "TGCATGCATGGA"), (2, "ACG"),
            (4, "TTTTGGGGCCCCAAAATTTTGGGGCCCCAAAA"), (5, "ACGTACG")]
# Lower case, a final stop, the other residues (X, B, U, Z, and * inside), a single residue, a
# record with a byte outside them (a digit) and an empty one, both skipped.
PROTEIN = (">p1\nMKTAYIAKQR*\n>p2\nacdxbuzw\n>digit\nMK1L\n>empty\n\n>p3\nW\n"
           ">p4\nHHEEG*GPP\n")
PROTEIN_SEQS = [(0, "MKTAYIAKQR"), (1, "ACDXBUZW"), (4, "W"), (5, "HHEEG*GPP")]
PROTEIN_SKIPPED = [{"record": 2, "id": "digit", "why": "holds '1': not one of the 20 residues "
                    "or BJOUXZ*"}, {"record": 3, "id": "empty", "why": "empty"}]


def model_windows(n, width, stride):
    """(start, length) of each window of n tokens, by a loop."""
    if width is None:
        return [(0, n)]
    if stride is None or n <= width:
        return [(0, min(n, width))]
    starts = list(range(0, n - width, stride)) + [n - width]
    return [(s, width) for s in starts]


def dna_rows(seqs, k, max_len=None, stride=None):
    """Each row as (ids, extras) of the model."""
    vocab = {"".join(kmer): len(SPECIALS) + i
             for i, kmer in enumerate(itertools.product("ACGT", repeat=k))}
    rows = []
    for record, seq in seqs:
        if len(seq) < k:
            continue
        ids = [vocab.get(seq[i:i + k], UNK) for i in range(len(seq) - k + 1)]
        for start, length in model_windows(len(ids), max_len and max_len - 2, stride):
            extras = {"record": record} | ({"start": start} if stride else {})
            rows.append((ids[start:start + length], extras))
    return rows


def protein_rows(seqs, max_len=None, stride=None):
    vocab = {letter: len(SPECIALS) + i for i, letter in enumerate(RESIDUES)}
    rows = []
    for record, seq in seqs:
        ids = [vocab.get(letter, UNK) for letter in seq]
        wins = model_windows(len(ids), max_len and max_len - 2, stride)
        for p in range(len(ids)):
            # The first window holding residue p masks it; none does past a cut.
            held = [(s, n) for s, n in wins if s <= p < s + n]
            if not held:
                continue
            s, n = held[0]
            row = ids[s:s + n]
            row[p - s] = MASK
            labels = [-100] * n
            labels[p - s] = ids[p]
            rows.append((row, {"record": record, "position": p, "labels": labels}))
    # In the order of the windows, then of the residues: a protein's rows window by window.
    return sorted(rows, key=lambda r: (r[1]["record"], r[1]["position"]))


def batches(rows, size, width=None):
    """Each batch as a dict of lists, the arrays of the example's .npz files."""
    out = []
    for first in range(0, len(rows), size):
        chunk = rows[first:first + size]
        longest = width or max(len(ids) for ids, _ in chunk)
        batch = {"input_ids": [], "attention_mask": []}
        for ids, extras in chunk:
            pad = [PAD] * (longest - len(ids))
            batch["input_ids"].append([CLS, *ids, SEP, *pad])
            batch["attention_mask"].append([1] * (len(ids) + 2) + [0] * len(pad))
            for name, value in extras.items():
                if name == "labels":
                    value = [-100, *value, -100] + [-100] * len(pad)
                batch.setdefault(name, []).append(value)
        out.append(batch)
    return out


def written(folder):
    """The batches of a folder, in the order of their sorted names, and the manifest."""
    import numpy as np

    found = []
    files = sorted(path.name for path in folder.glob("batch-*.npz"))
    for name in files:
        with np.load(folder / name) as batch:
            for array in ("input_ids", "attention_mask", "labels"):
                assert array not in batch or batch[array].dtype == np.int32
            for array in ("record", "position", "start"):
                assert array not in batch or batch[array].dtype == np.int64
            found.append({array: batch[array].tolist() for array in batch.files})
    manifest = json.loads((folder / "manifest.json").read_text())
    assert [(b["file"], b["rows"]) for b in manifest["batches"]] == [
        (name, len(batch["record"])) for name, batch in zip(files, found)]
    return found, manifest


DNA_EMPTY = {"record": 3, "id": "empty", "why": "empty"}


def dna_skipped(k):
    """The DNA fixture's skipped records, in the file's order: the short read where k > 3."""
    return [{"record": 2, "id": "short", "why": f"shorter than k = {k}"}] * (k > 3) + [DNA_EMPTY]


@pytest.mark.parametrize(
    ("kind", "args", "expected", "skipped", "printed"),
    [
        pytest.param("dna", [], batches(dna_rows(DNA_SEQS, 6), 256), dna_skipped(6),
                     ["dna.fa: 5 sequences (FASTA), 1 empty record",
                      "1 sequence shorter than k = 6 skipped", "4 rows in 1 batch of up to 256",
                      "vocabulary of 4,101 tokens"],
                     id="dna-defaults"),
        pytest.param("dna", ["--k", 3, "--max-len", 8, "--batch-size", 2],
                     batches(dna_rows(DNA_SEQS, 3, 8), 2), dna_skipped(3),
                     ["3 sequences longer than --max-len 8 cut (37 tokens left out)",
                      "5 rows in 3 batches of up to 2 (the longest 8 tokens)"],
                     id="dna-cut-small-batches"),
        pytest.param("dna", ["--k", 1], batches(dna_rows(DNA_SEQS, 1), 256), dna_skipped(1),
                     ["5 rows in 1 batch"], id="dna-k1"),
        # Windows that overlap, whose last one starts less than a stride after the one before.
        pytest.param("dna", ["--k", 3, "--max-len", 8, "--stride", 4, "--batch-size", 3],
                     batches(dna_rows(DNA_SEQS, 3, 8, 4), 3), dna_skipped(3),
                     ["cut into windows (15 in all)"], id="dna-stride-overlapping"),
        pytest.param("dna", ["--k", 2, "--max-len", 7, "--stride", 5, "--pad-to", "max-len"],
                     batches(dna_rows(DNA_SEQS, 2, 7, 5), 256, width=5), dna_skipped(2),
                     ["(the longest 7 tokens)"], id="dna-stride-whole-window-padded-to-max-len"),
        pytest.param("dna", ["--k", 4, "--max-len", 3, "--stride", 1, "--batch-size", 7],
                     batches(dna_rows(DNA_SEQS, 4, 3, 1), 7), dna_skipped(4),
                     ["56 rows in 8 batches"], id="dna-stride-1-one-token-windows"),
        pytest.param("protein", [], batches(protein_rows(PROTEIN_SEQS), 256), PROTEIN_SKIPPED,
                     ["protein.fa: 4 sequences (FASTA), 1 empty record, 1 entry skipped",
                      "28 rows in 1 batch of up to 256 (the longest 12 tokens), vocabulary of 25"],
                     id="protein-defaults"),
        # Batches of 3 rows cut across the copies of one protein and join two proteins' copies.
        pytest.param("protein", ["--batch-size", 3, "--max-len", 7],
                     batches(protein_rows(PROTEIN_SEQS, 7), 3), PROTEIN_SKIPPED,
                     ["3 sequences longer than --max-len 7 cut (12 tokens left out)",
                      "16 rows in 6 batches"], id="protein-cut-mixed-batches"),
        # Each residue once, in the first window that holds it, and every residue masked.
        pytest.param("protein", ["--batch-size", 4, "--max-len", 6, "--stride", 3],
                     batches(protein_rows(PROTEIN_SEQS, 6, 3), 4), PROTEIN_SKIPPED,
                     ["cut into windows (10 in all)", "28 rows in 7 batches"],
                     id="protein-stride"),
        pytest.param("protein", ["--max-len", 5, "--stride", 1, "--pad-to", "max-len",
                                 "--compress"],
                     batches(protein_rows(PROTEIN_SEQS, 5, 1), 256, width=3), PROTEIN_SKIPPED,
                     ["28 rows in 1 batch"], id="protein-stride-1-compressed"),
    ],
)
def test_batches_are_the_model_ones(tmp_path, kind, args, expected, skipped, printed):
    source = write(tmp_path, f"{kind}.fa", DNA if kind == "dna" else PROTEIN)
    run = run_example(tmp_path, "lm_tokens.py", source, "--kind", kind, "--out", "out", *args)
    assert run.returncode == 0, run.stderr
    for line in printed:
        assert line in run.stdout
    found, manifest = written(tmp_path / "out")
    assert found == expected
    assert manifest["rows"] == sum(len(b["record"]) for b in expected)
    assert manifest["skipped"] == skipped


def model_ids(kind, k, seq):
    """[CLS], the ids of a sequence's tokens by the model's vocabulary, [SEP]."""
    tokens = [seq[i:i + k] for i in range(len(seq) - k + 1)] if kind == "dna" else list(seq)
    vocab = vocabulary(kind, k)
    return [CLS, *(vocab.index(t) if t in vocab else UNK for t in tokens), SEP]


def vocabulary(kind, k):
    if kind == "dna":
        return SPECIALS + ["".join(kmer) for kmer in itertools.product("ACGT", repeat=k)]
    return SPECIALS + list(RESIDUES)


@pytest.mark.parametrize(
    ("kind", "k", "seq", "text"),
    [
        pytest.param("dna", 3, "ACGTAC", "ACG CGT GTA TAC", id="dna-kmers"),
        pytest.param("dna", 2, "ACNGT", "AC CN NG GT", id="dna-unknown-kmers"),
        pytest.param("protein", 1, "MKTAYW", "MKTAYW", id="protein-residues"),
        pytest.param("protein", 1, "ACXB*UZ", "ACXB*UZ", id="protein-unknown-residues"),
    ],
)
def test_files_beside_the_batches_give_the_same_ids(tmp_path, kind, k, seq, text):
    """vocab.txt is the vocabulary in id order, and the saved tokenizer gives the batches' ids
    for the space-joined k-mers of a read, or a protein's residues."""
    needs_libraries("lm_tokens.py")
    import tokenizers
    source = write(tmp_path, "in.fa", f">s\n{seq}\n")
    args = ["--k", k] if kind == "dna" else []
    run = run_example(tmp_path, "lm_tokens.py", source, "--kind", kind, "--out", "out", *args)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out" / "vocab.txt").read_text().splitlines() == vocabulary(kind, k)
    found, _ = written(tmp_path / "out")
    batch = found[0]
    # A protein's first row is its ids with residue 0 masked; its label is the id.
    labels = batch.get("labels", [[-100] * len(batch["input_ids"][0])])[0]
    row = [i if label == -100 else label for i, label in zip(batch["input_ids"][0], labels)]
    tokenizer = tokenizers.Tokenizer.from_file(str(tmp_path / "out" / "tokenizer.json"))
    assert tokenizer.encode(text).ids == row == model_ids(kind, k, seq)
    # [MASK] is read whole, as the batches hold it: a protein's first row.
    masked = " ".join(["[MASK]", *text.split()[1:]]) if kind == "dna" else "[MASK]" + text[1:]
    assert tokenizer.encode(masked).ids == [CLS, MASK, *row[2:]]


@pytest.fixture
def lm_tokens(monkeypatch):
    """The example as a module, with its reader beside it."""
    needs_libraries("lm_tokens.py")
    monkeypatch.syspath_prepend(str(EXAMPLES))
    for name in ("lm_tokens", "sequences"):
        monkeypatch.delitem(sys.modules, name, raising=False)
    yield importlib.import_module("lm_tokens")
    for name in ("lm_tokens", "sequences"):
        sys.modules.pop(name, None)


def test_windows_are_the_model_ones(lm_tokens):
    """Every length against every window and stride allowed, in one call (the chunk's way)."""
    import numpy as np

    cases = [(n, width, stride) for width in range(1, 9) for stride in range(1, width + 1)
             for n in range(1, 4 * width + 3)]
    for width, stride in {(w, s) for _, w, s in cases}:
        lengths = [n for n, w, s in cases if (w, s) == (width, stride)]
        got = lm_tokens.windows(np.array(lengths), width, stride)
        expected = [(i, s, n) for i, length in enumerate(lengths)
                    for s, n in model_windows(length, width, stride)]
        assert list(zip(got.seq.tolist(), got.start.tolist(), got.length.tolist())) == expected


@pytest.mark.parametrize("count", [1, 10, 11, 101])
def test_batch_names_sort_in_order(tmp_path, count):
    """One read a batch: the names sort as the batches come (the manifest's order, records
    0, 1, 2 ...) and have one width."""
    source = write(tmp_path, "in.txt", "ACGTAC\n" * count)
    run = run_example(tmp_path, "lm_tokens.py", source, "--batch-size", 1, "--out", "out")
    assert run.returncode == 0, run.stderr
    found, manifest = written(tmp_path / "out")
    assert [b["record"] for b in found] == [[n] for n in range(count)]
    assert len({len(b["file"]) for b in manifest["batches"]}) == 1


@pytest.mark.parametrize(("count", "width"), [(1, 5), (100_000, 5), (100_001, 6),
                                              (10**12 + 1, 13)])
def test_batch_names_widen_with_the_count(lm_tokens, count, width):
    names = [lm_tokens.batch_name(n, count) for n in (0, count // 2, count - 1)]
    assert [len(name) for name in names] == [len("batch-.npz") + width] * 3
    assert sorted(names) == names


NUCLEOTIDES = "".join(f">n{i}\nACGTNU\n" for i in range(1_000))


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
        pytest.param(("d.fa", DNA), ["--out", "."], 1, ". exists and is not an empty folder",
                     id="out-holds-batches"),
        pytest.param(("d.fa", DNA), ["--k", 9], 2, "invalid choice: 9", id="k-above-8"),
        pytest.param(("d.fa", DNA), ["--max-len", 2], 2, "--max-len must be at least 3",
                     id="max-len-below-3"),
        pytest.param(("d.fa", DNA), ["--batch-size", 0], 2, "must be at least 1, not 0",
                     id="batch-size-0"),
        pytest.param(("d.fa", DNA), ["--stride", 2], 2, "--stride needs --max-len",
                     id="stride-without-max-len"),
        pytest.param(("d.fa", DNA), ["--pad-to", "max-len"], 2, "--pad-to max-len needs --max-len",
                     id="pad-to-without-max-len"),
        pytest.param(("d.fa", DNA), ["--max-len", 8, "--stride", 7], 2,
                     "--stride must be between 1 and max-len - 2 = 6, not 7",
                     id="stride-above-window"),
        pytest.param(("d.fa", DNA), ["--max-len", 8, "--stride", 0], 2,
                     "--stride must be between 1 and max-len - 2 = 6, not 0", id="stride-0"),
        pytest.param(("p.fa", PROTEIN), ["--kind", "protein", "--k", 3], 2,
                     "--k is for --kind dna", id="k-with-protein"),
        pytest.param(("d.fa", DNA), ["--force"], 2, "--force is for --kind protein",
                     id="force-with-dna"),
        pytest.param(("d.fa", DNA), ["--kind", "protein"], 1,
                     "d.fa: its first 5 records hold only A, C, G, T, N and U: nucleotides, not "
                     "protein (--kind dna reads them; --force reads them as protein) (no batches "
                     "written)", id="dna-as-protein"),
        # The first 1,000 decide, whatever follows them.
        pytest.param(("n.fa", NUCLEOTIDES + ">p\nMKTAYW\n"), ["--kind", "protein"], 1,
                     "n.fa: its first 1,000 records hold only A, C, G, T, N and U",
                     id="nucleotides-then-protein"),
        pytest.param(("w.fa", ">a\nMK1\n>b\nHELLO WORLD!\n"), ["--kind", "protein"], 1,
                     "w.fa (read as FASTA): no protein sequences found, 2 entries skipped",
                     id="no-protein-left"),
        pytest.param(("w.txt", "Hello World\n"), ["--kind", "protein", "--format", "lines"], 1,
                     "w.txt (read as one per line): no protein sequences found",
                     id="hello-world-line"),
    ],
)
def test_refusals(tmp_path, file, args, status, message):
    """A file it cannot read ends it with the reason alone; a bad argument with argparse's usage;
    neither leaves a folder of batches, partial or not."""
    (tmp_path / "batch-00000.npz").write_bytes(b"")
    run = run_example(tmp_path, "lm_tokens.py", write(tmp_path, *file), *args)
    assert (run.returncode, message in run.stderr) == (status, True), run.stderr
    assert run.stderr.startswith("usage:" if status == 2 else "error: ")
    assert "Traceback" not in run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([file[0], "batch-00000.npz"])


@pytest.mark.parametrize(
    ("text", "args", "records"),
    [
        pytest.param(NUCLEOTIDES, ["--force"], 1_000, id="nucleotides-forced"),
        pytest.param(">p\nMKTAYW\n" + NUCLEOTIDES, [], 1_001, id="protein-first"),
        pytest.param(">p\nACGT\n" * 999 + ">q\nACGTE\n", [], 1_000, id="one-protein-in-1000"),
    ],
)
def test_protein_files_that_look_like_nucleotides(tmp_path, text, args, records):
    source = write(tmp_path, "p.fa", text)
    run = run_example(tmp_path, "lm_tokens.py", source, "--kind", "protein", "--out", "out",
                      *args)
    assert run.returncode == 0, run.stderr
    assert json.loads((tmp_path / "out" / "manifest.json").read_text())["records"] == records


@pytest.mark.parametrize("fault", ["truncated", "bad-record"])
def test_a_failure_leaves_no_batches(tmp_path, fault):
    """Batches written before a fault far into the file are taken away with their folder."""
    reads = "".join(f"@r{i}\nACGTACGTAC\n+\nIIIIIIIIII\n" for i in range(20_000))
    if fault == "truncated":
        data = gzip.compress(reads.encode())[:-300]
    else:
        data = (reads + "@broken\nACGT\n+\nII\n").encode()
    source = write(tmp_path, "reads.fq", data)
    run = run_example(tmp_path, "lm_tokens.py", source, "--batch-size", 10, "--out", "out")
    assert run.returncode == 1 and "(no batches written)" in run.stderr, run.stderr
    assert "Traceback" not in run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["reads.fq"]


@pytest.mark.skipif(sys.platform == "win32",
                    reason="Ctrl-C is a console event on Windows, not a signal a test sends")
def test_ctrl_c_leaves_no_batches(tmp_path):
    """Interrupted once batches are on disk: one line, status 130, and the folder gone."""
    import signal
    import subprocess
    import time

    source = write(tmp_path, "reads.txt", "ACGTACGTACGTACGT\n" * 500_000)
    run = run_example(tmp_path, "lm_tokens.py", source, "--batch-size", 2, "--out", "out",
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 120
        while not any(tmp_path.glob(".out-*.partial/batch-*.npz")):
            assert run.poll() is None and time.monotonic() < deadline, run.stderr.read()
            time.sleep(0.05)
        run.send_signal(signal.SIGINT)
        _, stderr = run.communicate(timeout=120)
    finally:
        # Also when the loop's assertion fails: its pipes closed, not left to a later test's
        # garbage collection (an unraisable ResourceWarning there).
        run.kill()
        run.wait()
        run.stdout.close()
        run.stderr.close()
    assert (run.returncode, stderr) == (130, "interrupted\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["reads.txt"]
