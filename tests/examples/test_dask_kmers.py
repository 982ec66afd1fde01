"""examples/dask_kmers.py's own readers, called in this process as a worker calls them: a plain
FASTA in fsspec's delimiter blocks (b"\\n>", the '>' kept), a file of lines or an AIRR TSV in
blocks of lines (AIRR through pandas' read_csv), and whole files (FASTQ through Biopython's
FastqGeneralIterator, and any compressed file) decompressed by what their first bytes show.
Each is checked against a small model of what the file holds, and against the single-process
reader (examples/sequences.py). Then the script itself, on Dask's threaded scheduler, for its
table (--check per group and per alphabet, --out) and its one-line errors."""

import bz2
import gzip
import importlib.util
import lzma
import sys
from collections import Counter

import pytest

from test_examples import EXAMPLES, run_example, sequences, write

for _module in ("dask", "distributed", "pyarrow", "Bio", "pandas"):
    if importlib.util.find_spec(_module) is None:
        pytest.skip(f"needs {_module}: python3.13 -m pip install '.[dask]' in the checkout",
                    allow_module_level=True)

import codtok  # noqa: E402

sys.modules.setdefault("sequences", sequences)
_spec = importlib.util.spec_from_file_location("examples_dask_kmers", EXAMPLES / "dask_kmers.py")
dask_kmers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(dask_kmers)

# Named so that no name says its compression.
COMPRESSIONS = {"plain": lambda data: data, "gzip": gzip.compress, "bz2": bz2.compress,
                "xz": lzma.compress}
# The entries of a file, each what the summary must make of it: a junction counted, one out of
# frame, a protein (not a nucleotide sequence), an empty one, RNA in lower case (counted).
ENTRIES = ["TGTGCCAGCAGTTTAGGGCAGGCTTACGAGCAGTACTTC", "TGTGCCAGCAGTTTAGGGAGGCTTACGAGCAGTACTTC",
           "CASSLGQAYEQYF", "", "ugugccagcagccaagauagcgggggggagcaguucuuc", "TGTGCCNNNTTC"]


def model(entries, k=3, alphabet="aa"):
    """What the summary counts of these entries and the k-mers counted, row by row."""
    numbers, kmers = Counter(), Counter()
    for entry in entries:
        seq = sequences.prepare(entry) if entry.strip() else None
        numbers["rows"] += 1
        if not entry.strip():
            numbers["empty"] += 1
        elif seq is None:
            numbers["skipped"] += 1
        elif len(seq) % 3:
            numbers["out_of_frame"] += 1
        else:
            numbers["counted"] += 1
            letters = seq if alphabet == "nt" else codtok.translate_bidi(seq)
            for i in range(len(letters) - k + 1):
                if set(letters[i:i + k]) <= set(dask_kmers.ALPHABETS[alphabet]):
                    kmers[letters[i:i + k]] += 1
    return numbers, kmers


def fasta(entries, end="\n", last_newline=True):
    text = "".join(f">r{i} some words{end}{seq[:10]}{end}{seq[10:]}{end}"
                   for i, seq in enumerate(entries))
    return text if last_newline else text[:-len(end)]


def fastq(entries, end="\n", last_newline=True):
    text = "".join(f"@r{i}{end}{seq}{end}+{end}{'I' * len(seq)}{end}"
                   for i, seq in enumerate(entries) if seq)
    return text if last_newline else text[:-len(end)]


def lines(entries, end="\n", last_newline=True):
    text = f"{end}".join(entries) + end  # the empty entries are blank lines here
    return text if last_newline else text[:-len(end)]


def airr(entries, end="\n", last_newline=True):
    text = f"sequence_id\tjunction{end}" + "".join(
        f"r{i}\t{seq}{end}" for i, seq in enumerate(entries))
    return text if last_newline else text[:-len(end)]


FORMATS = {"fasta": fasta, "fastq": fastq, "lines": lines, "airr": airr}


def tally_of(paths, fmt="auto", blocksize=1 << 20, alphabet="aa", by="file"):
    """The Dask example's tally of a study, its partitions counted here one after another."""
    options = dask_kmers.Options(3, alphabet, False, by)
    files, fmt, _ = dask_kmers.survey([str(p) for p in paths], fmt, by)
    parts, _ = dask_kmers.partitions(files, fmt, options, blocksize)
    tally = dask_kmers.Tally()
    for part in parts:
        tally = tally + dask_kmers.count_partition(part, fmt, options)
    return tally, len(parts)


def numbers_of(tally):
    return Counter({name: getattr(tally, name) for name in ("rows", "empty", "skipped",
                                                            "out_of_frame", "counted")
                    if getattr(tally, name)})


def kmers_of(tally):
    found = Counter()
    for (_, kmer), n in tally.table(dask_kmers.ALPHABETS["aa"], 3).items():
        found[kmer] += n
    return found


def expected(fmt, entries):
    # FASTQ has no empty records to write; a file of lines has blank lines, no empty entries.
    kept = [e for e in entries if e] if fmt in ("fastq", "lines") else entries
    return model(kept)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("compression", COMPRESSIONS)
@pytest.mark.parametrize("end", ["\n", "\r\n"], ids=["lf", "crlf"])
@pytest.mark.parametrize("last_newline", [True, False], ids=["final-newline", "no-final-newline"])
def test_every_reader_path_counts_what_the_file_holds(tmp_path, fmt, compression, end,
                                                      last_newline):
    data = FORMATS[fmt](ENTRIES, end, last_newline).encode()
    path = write(tmp_path, "in.dat", COMPRESSIONS[compression](data))
    numbers, kmers = expected(fmt, ENTRIES)
    # In blocks of 64 bytes where the file is plain, so that most entries meet a boundary.
    tally, parts = tally_of([path], blocksize=64)
    assert (numbers_of(tally), kmers_of(tally)) == (numbers, kmers)
    assert parts == (1 if compression != "plain" or fmt == "fastq" else -(-len(data) // 64))
    # The single-process reader: the same entries.
    source = sequences.read(path)
    source.required = False
    seqs = [record.seq for record in source]
    assert seqs == [sequences.prepare(e) for e in ENTRIES if e and sequences.prepare(e)]
    assert (source.empty, source.skipped - source.empty) == (numbers["empty"], numbers["skipped"])
    if fmt == "lines":
        assert source.blank == tally.blank == ENTRIES.count("")


def test_a_fasta_in_blocks_of_every_size_counts_as_one_partition(tmp_path):
    # Headers of every length, a record over lines, an empty record and a protein one: with
    # blocks of every size, a header begins at every offset of some block's boundary.
    entries = ENTRIES + ["ACGTAC", "TTT", ""]
    path = write(tmp_path, "in.fa", fasta(entries, "\r\n", last_newline=False))
    whole, parts = tally_of([path], blocksize=1 << 30)
    assert parts == 1
    assert (numbers_of(whole), kmers_of(whole)) == model(entries)
    size = path.stat().st_size
    for blocksize in range(1, size + 2):
        tally, parts = tally_of([path], blocksize=blocksize)
        assert parts == -(-size // blocksize)
        assert (numbers_of(tally), tally.kmers.keys(), kmers_of(tally)) == (
            numbers_of(whole), whole.kmers.keys(), kmers_of(whole)), blocksize


# Multi-line FASTQ as Biopython's tricky test files have it: wrapped sequence and quality, a
# quality line that begins with '@' and one that begins with '+'.
MULTILINE_FASTQ = ("@r1 wrapped\nTGTGCCAGC\nAGTTTAGGG\n+\n@IIIIIIII\nIIIIIIIII\n"
                   "@r2\nTGTGCC\nAGC\n+r2\n+IIII\nIIII\n@r3\nACG\n+\nIII")


@pytest.mark.parametrize("compression", ["plain", "gzip"])
def test_multi_line_fastq_reads_as_biopython_reads_it(tmp_path, compression):
    path = write(tmp_path, "in.dat", COMPRESSIONS[compression](MULTILINE_FASTQ.encode()))
    seqs = ["TGTGCCAGCAGTTTAGGG", "TGTGCCAGC", "ACG"]
    assert [r.seq for r in sequences.read(path)] == seqs
    tally, _ = tally_of([path])
    assert (numbers_of(tally), kmers_of(tally)) == model(seqs)


@pytest.mark.parametrize(
    ("fmt", "text", "place"),
    [
        ("lines", "TGTGCC\n\nTGT\xc9CC\n", "line 3"),
        ("airr", "sequence_id\tjunction\nr1\tTGTGCC\n\nr2\tTGT\xc9CC\n", "line 4"),
        ("fasta", ">r1\nTGTGCC\n>r2\nTGT\nG\xc9C\n", "record 2"),
        ("fastq", "@r1\nTGTGCC\n+\nIIIIII\n@r2\nTGT\xc9CC\n+\nIIIIII\n", "record 2"),
    ],
)
def test_a_refusal_names_the_place_of_the_entry(tmp_path, fmt, text, place):
    path = write(tmp_path, "in.dat", text)
    with pytest.raises(sequences.FormatError) as single:
        list(sequences.read(path))
    assert f"{path}, {place} (read as" in str(single.value)
    # The whole file on a worker: the same place; in blocks, a line's or header's byte offset.
    for data, blocksize in ((gzip.compress(text.encode()), 1 << 20), (text.encode(), 5)):
        path.write_bytes(data)
        with pytest.raises(sequences.FormatError) as worker:
            tally_of([path], blocksize=blocksize)
        message = str(worker.value)
        assert message.startswith(str(path)) and "not ASCII" in message
        if "at byte" in message:
            # The named byte begins the bad entry: its header (FASTA) or its line.
            offset = int(message.split("at byte ")[1].split(" ")[0].replace(",", ""))
            raw = text.encode()
            bad = raw.index(b">r2") if fmt == "fasta" else raw.index("\xc9".encode())
            assert offset == (bad if fmt == "fasta" else raw.rindex(b"\n", 0, bad) + 1)
        elif fmt in ("lines", "airr") and blocksize > 1000:
            assert f", {place} (read as" in message


def test_a_file_changed_since_the_survey_is_an_error(tmp_path):
    path = write(tmp_path, "in.dat", lines(ENTRIES * 50))
    options = dask_kmers.Options(3, "aa", False, "file")
    files, fmt, _ = dask_kmers.survey([str(path)], "auto", "file")
    parts, _ = dask_kmers.partitions(files, fmt, options, 100)
    path.write_bytes(path.read_bytes()[:-200])  # it shrank: a partition past its end is empty
    with pytest.raises(sequences.FormatError, match=f"{path}: the file changed"):
        for part in parts:
            dask_kmers.count_partition(part, fmt, options)


def run(tmp_path, *args):
    return run_example(tmp_path, "dask_kmers.py", *args)


def study(tmp_path):
    """Two AIRR files with a repertoire_id column (a row without one), a third without it."""
    head = "sequence_id\trepertoire_id\tjunction\n"
    first = head + "".join(f"a{i}\t{'rep1' if i % 3 else ''}\t{seq}\n"
                           for i, seq in enumerate(ENTRIES * 3))
    second = head + "".join(f"b{i}\trep2\t{seq}\n" for i, seq in enumerate(ENTRIES))
    third = airr(ENTRIES[::-1])
    return [write(tmp_path, "one.tsv", first),
            write(tmp_path, "two.tsv", gzip.compress(second.encode())),
            write(tmp_path, "three.tsv", bz2.compress(third.encode()))]


@pytest.mark.slow
@pytest.mark.parametrize("alphabet", ["nt", "aa", "reduced"])
@pytest.mark.parametrize("by", ["repertoire_id", "file", "none"])
def test_check_equals_the_plain_loop_per_group_and_alphabet(tmp_path, alphabet, by):
    out = tmp_path / "table.tsv"
    result = run(tmp_path, *study(tmp_path), "--threads", 2, "--alphabet", alphabet, "--by", by,
                 "--canonical-only", "--check", "--out", out, "--blocksize", 64)
    assert result.returncode == 0, result.stderr
    assert "the cluster's table equals the plain loop's" in result.stdout
    import pandas as pd

    table = pd.read_csv(out, sep="\t", keep_default_na=False, dtype={"group": str})
    assert list(table.columns) == ["group", "kmer", "count"] and (table["count"] > 0).all()
    groups = {"repertoire_id": {"", "rep1", "rep2", str(tmp_path / "three.tsv")},
              "file": {str(p) for p in study(tmp_path)}, "none": {""}}[by]
    assert set(table["group"]) <= groups and len(set(table["group"])) >= (by != "none") + 1
    ordered = table.sort_values(["group", "count", "kmer"], ascending=[True, False, True])
    assert table.index.equals(ordered.index)


@pytest.mark.slow
def test_the_parquet_table_and_the_summary(tmp_path):
    import pyarrow.parquet as pq

    path = write(tmp_path, "in.dat", airr(ENTRIES))
    result = run(tmp_path, path, "--threads", 1, "--out", tmp_path / "t.parquet", "--by", "none")
    assert result.returncode == 0, result.stderr
    numbers, kmers = model(ENTRIES)
    assert numbers == Counter(rows=6, empty=1, skipped=1, out_of_frame=1, counted=3)
    assert ("6 rows read, 1 without a junction, 1 not a nucleotide sequence, 1 out of frame, "
            "3 counted") in result.stdout
    assert "1 partition read by 1 thread" in result.stdout
    table = pq.read_table(tmp_path / "t.parquet")
    assert [str(t) for t in table.schema.types] == ["string", "string", "int64"]
    assert dict(zip(table["kmer"].to_pylist(), table["count"].to_pylist())) == kmers


def truncated(data, compress):
    return compress(data)[:-12]


def corrupt_gzip(data):
    packed = bytearray(gzip.compress(data))
    packed[-8] ^= 0xFF  # the CRC
    return bytes(packed)


@pytest.mark.slow
@pytest.mark.parametrize("script", ["dask_kmers.py", "pandas_column.py", "lm_tokens.py"])
@pytest.mark.parametrize(
    ("make", "problem"),
    [
        pytest.param(lambda d: truncated(d, gzip.compress), "compressed data ends early", id="gz"),
        pytest.param(lambda d: truncated(d, bz2.compress), "compressed data ends early", id="bz2"),
        pytest.param(lambda d: truncated(d, lzma.compress), "compressed data ends early", id="xz"),
        pytest.param(corrupt_gzip, "compressed data are corrupt", id="gzip-crc"),
    ],
)
def test_a_broken_archive_is_one_line_in_every_example(tmp_path, script, make, problem):
    path = write(tmp_path, "in.dat", make(fasta(ENTRIES * 400).encode()))
    args = {"dask_kmers.py": ["--threads", 1], "lm_tokens.py": ["--out", tmp_path / "out"]}
    result = run_example(tmp_path, script, path, *args.get(script, []))
    assert result.returncode == 1, result.stdout
    assert result.stderr.startswith(f"error: {path}: {problem}")
    assert result.stderr.count("\n") == 1 and "Traceback" not in result.stderr
    if script == "lm_tokens.py":
        assert "no batches written" in result.stderr
        assert [p.name for p in tmp_path.iterdir()] == ["in.dat"]


@pytest.mark.slow
def test_a_mixed_study_names_a_file_of_each_format_and_an_empty_file_is_reported(tmp_path):
    fa, tsv = write(tmp_path, "a.dat", fasta(ENTRIES)), write(tmp_path, "b.dat", airr(ENTRIES))
    empty = write(tmp_path, "c.dat", b"")
    result = run(tmp_path, fa, tsv, "--threads", 1)
    assert result.returncode == 1
    assert f"{fa} is FASTA" in result.stderr and f"{tsv} is AIRR" in result.stderr
    result = run(tmp_path, fa, empty, "--threads", 1)
    assert result.returncode == 0, result.stderr
    assert "1 empty file, no rows: c.dat" in result.stdout


@pytest.mark.parametrize(("alphabet", "k"), [("nt", 11), ("aa", 6), ("reduced", 7)])
def test_k_above_the_alphabets_limit_is_an_argument_error(tmp_path, alphabet, k):
    result = run(tmp_path, "--alphabet", alphabet, "--k", k, "--threads", 1)
    assert result.returncode == 2 and f"at most {k - 1} for --alphabet {alphabet}" in result.stderr


@pytest.mark.slow
@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is a console event on Windows, not "
                                                    "a signal to a process group")
def test_ctrl_c_closes_the_cluster_and_ends_with_one_line(tmp_path):
    import os
    import signal
    import subprocess

    from test_examples import SAMPLE

    path = write(tmp_path, "big.dat", SAMPLE.read_bytes() * 40)
    # In a session of its own, so that the signal goes, as a terminal's does, to the script and
    # the workers it started, and to nothing else.
    run = run_example(tmp_path, "dask_kmers.py", path, "--workers", 2, "--blocksize", "4kB",
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        assert run.stdout.readline().startswith("1 file")
        assert run.stdout.readline().startswith("cluster: 2 workers")
        os.killpg(run.pid, signal.SIGINT)
        out, errors = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert (run.returncode, errors) == (130, "interrupted\n")
    assert "counted" not in out
