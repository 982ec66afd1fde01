"""The examples run as a user runs them: each script in its own interpreter, from another folder,
on the bundled sample and on files of the formats users have (FASTA, an AIRR rearrangement TSV).
The scripts need their libraries (the "examples" extra) and are skipped without them.

The single-process reader is tested alone too: examples/sequences.py's SequenceFile, which reads
FASTA through Biopython's SimpleFastaParser, FASTQ through its FastqGeneralIterator and AIRR
through pandas' read_csv, finding the compression by a file's first bytes. The Dask example's
own readers (fsspec's delimiter blocks on the workers) are tests/examples/test_dask_kmers.py's."""

import bz2
import gzip
import importlib.util
import lzma
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).parents[2] / "examples"
SAMPLE = EXAMPLES / "data" / "cdr3_nt.txt"
# The sample's canonical CDR3s and their reduced 3-mers, the same whichever way they are counted.
KMER_TOTALS = "reduced 3-mers of the canonical CDR3s: 1080 distinct, 24374 in all"
DASK_TOTALS = "reduced 3-mers: 1,080 distinct, 24,374 in all"
# The Dask example's arguments for the count above: the reduced k-mers of the canonical CDR3s.
REDUCED = ["--alphabet", "reduced", "--canonical-only"]
NEEDS = {"pandas_column.py": ["pandas", "Bio"],
         "dask_kmers.py": ["dask", "distributed", "pyarrow", "pandas", "Bio"],
         "lm_tokens.py": ["numpy", "pyarrow", "tokenizers", "Bio"],
         "lm_dataloader.py": ["numpy", "torch"]}

# The reader under a name of its own: the examples import it as the top-level "sequences".
# The scripts of the k-mer counts, which take the same FILE, --k and error handling.
COUNTERS = ["pandas_column.py", "dask_kmers.py"]

_spec = importlib.util.spec_from_file_location("examples_sequences", EXAMPLES / "sequences.py")
sequences = sys.modules[_spec.name] = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sequences)

# A few rows of a rearrangement TSV as annotation tools write it: a productive junction, another
# on the reverse strand, an out-of-frame one whose junction_aa the tool read in the first frame
# (translate_bidi keeps both ends in frame, so the two differ), and a read with no junction found.
# The required columns of the format, in its order; the alignments and CIGAR strings are left
# empty, as the format allows, since the examples read none of them.
AIRR_COLUMNS = ["sequence_id", "sequence", "rev_comp", "productive", "v_call", "d_call", "j_call",
                "sequence_alignment", "germline_alignment", "junction", "junction_aa",
                "v_cigar", "d_cigar", "j_cigar"]
AIRR_ROWS = [
    dict(sequence_id="read1", rev_comp="F", productive="T",
         sequence="CAGCCCAGAGACTCAGCTGTGTACTTCTGTGCCAGCAGTTTAGGGCAGGCTTACGAGCAGTACTTCGGGCCGGGCACCAGGCTCACGGTCACAG",
         v_call="TRBV7-9*01", d_call="TRBD1*01", j_call="TRBJ2-7*01",
         junction="TGTGCCAGCAGTTTAGGGCAGGCTTACGAGCAGTACTTC", junction_aa="CASSLGQAYEQYF"),
    dict(sequence_id="read2", rev_comp="F", productive="T",
         sequence="CAGCCCAGAGACTCAGCTGTGTACTTCTGTGCCAGCAGCCAAGATAGCGGGGGGGAGCAGTTCTTCGGGCCGGGCACCAGGCTCACGGTCACAG",
         v_call="TRBV7-9*01", d_call="TRBD2*01", j_call="TRBJ2-1*01",
         junction="TGTGCCAGCAGCCAAGATAGCGGGGGGGAGCAGTTCTTC", junction_aa="CASSQDSGGEQFF"),
    dict(sequence_id="read3", rev_comp="F", productive="F",
         sequence="CAGCCCAGAGACTCAGCTGTGTACTTCTGTGCCAGCAGTTTAGGGAGGCTTACGAGCAGTACTTCGGGCCGGGCACCAGGCTCACGGTCACAG",
         v_call="TRBV7-9*01", j_call="TRBJ2-7*01",
         junction="TGTGCCAGCAGTTTAGGGAGGCTTACGAGCAGTACTTC", junction_aa="CASSLGRLTSST"),
    dict(sequence_id="read4", rev_comp="F", productive="F", sequence="GATTCGGCTGTGTATCTCTGCGCCAGCAGC",
         v_call="TRBV5-1*01"),
    dict(sequence_id="read5", rev_comp="T", productive="T",
         sequence="GAGCCGGGTCCCTGGCCCGAAGAACTGCTCATTCCTGTCTAAGCTGCTGGCGCAGAGATACACAGCCGAATC",
         v_call="TRBV5-1*01", d_call="TRBD1*01", j_call="TRBJ2-1*01",
         junction="TGCGCCAGCAGCTTAGACAGGAATGAGCAGTTCTTC", junction_aa="CASSLDRNEQFF"),
]


def airr_file(rows):
    return "".join("\t".join(row.get(c, "") for c in AIRR_COLUMNS) + "\n"
                   for row in [dict(zip(AIRR_COLUMNS, AIRR_COLUMNS)), *rows])


AIRR = airr_file(AIRR_ROWS)
AIRR_JUNCTIONS = [row["junction"] for row in AIRR_ROWS if "junction" in row]
# What a file from another tool holds: Windows line ends, lower case, a record over two lines,
# RNA, and a protein record among the nucleotide ones.
FASTA = (">s1 TRBV7-9\r\ntgtgccagcagtttagggcag\r\ngcttacgagcagtacttc\r\n"
         ">s2 rna\r\nUGUGCCAGCAGCCAAGAUAGCGGGGGGGAGCAGUUCUUC\r\n>p1 protein\r\nCASSLGQAYEQYF\r\n")
FASTA_NTS = [AIRR_JUNCTIONS[0], AIRR_JUNCTIONS[1]]


@pytest.fixture
def reader_libraries():
    """The single-process reader's parsers: Biopython's and pandas', which the test extra lacks
    (the examples' extras have them)."""
    for module in ("Bio", "pandas"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[dask]' in the checkout")


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


def test_sample_is_what_its_generator_writes(tmp_path):
    out = tmp_path / "cdr3_nt.txt"
    subprocess.run([sys.executable, EXAMPLES / "data" / "make_sample.py", out], check=True)
    # A text file, written with the platform's line ends; the sample's are "\n".
    assert out.read_bytes() == SAMPLE.read_bytes().replace(b"\n", os.linesep.encode())


FASTQ = "@r1 lane 1\nacgu\n+\nIIII\n\n@r2\nTGTGCC\n+r2\nIIIIII\n"


@pytest.mark.parametrize(
    ("text", "fmt", "kind", "read_as", "seqs", "skipped"),
    [
        pytest.param(AIRR, "auto", "nucleotide", "airr", AIRR_JUNCTIONS, 1,
                     id="airr-junction-column"),
        pytest.param(FASTA, "auto", "nucleotide", "fasta", FASTA_NTS, 1,
                     id="fasta-prepared-protein-skipped"),
        pytest.param(FASTQ, "auto", "nucleotide", "fastq", ["ACGT", "TGTGCC"], 0,
                     id="fastq-sequence-lines"),
        pytest.param("\nACGTTT\n acgu \nNNNACG\n\n", "auto", "nucleotide", "lines",
                     ["ACGTTT", "ACGT", "NNNACG"], 0, id="lines-stripped-blank-ignored"),
        pytest.param("ACGT\nCASSLGQAYEQYF\n", "lines", "nucleotide", "lines", ["ACGT"], 1,
                     id="lines-protein-skipped"),
        # A byte-order mark, and a header that is not UTF-8 (Latin-1's é), in every format.
        pytest.param(b"\xef\xbb\xbf>s1 caf\xe9\nACGT\nAC GT\n", "auto", "nucleotide", "fasta",
                     ["ACGTACGT"], 0, id="fasta-bom-latin1-header-blank-in-line"),
        pytest.param(b"\xef\xbb\xbf@s1 caf\xe9\nACGT\n+\nIIII\n", "auto", "nucleotide", "fastq",
                     ["ACGT"], 0, id="fastq-bom-latin1-header"),
        pytest.param(b"\xef\xbb\xbf" + AIRR.replace("read1", "caf\xe9").encode("latin-1"),
                     "auto", "nucleotide", "airr", AIRR_JUNCTIONS, 1, id="airr-bom-latin1-id"),
        pytest.param(b"\xef\xbb\xbfACGT\n", "auto", "nucleotide", "lines", ["ACGT"], 0,
                     id="lines-bom"),
        # Proteins: a final stop dropped; a nucleotide record is letters too, so it is kept.
        pytest.param(">p1\ncasslgqayeqyf*\n>p2\nCASS*LG\n>n1\nACGT\n", "auto", "protein",
                     "fasta", ["CASSLGQAYEQYF", "ACGT"], 1, id="protein-fasta-stops"),
        pytest.param("CASSLGQAYEQYF\nCASS-LG\n", "auto", "protein", "lines", ["CASSLGQAYEQYF"], 1,
                     id="protein-lines"),
    ],
)
@pytest.mark.usefixtures("reader_libraries")
def test_reader_reads_each_format(tmp_path, text, fmt, kind, read_as, seqs, skipped):
    read = sequences.read(write(tmp_path, "in.txt", text), fmt, kind)
    assert (read.format, [r.seq for r in read], read.skipped) == (read_as, seqs, skipped)
    assert read.count == len(seqs)


@pytest.mark.usefixtures("reader_libraries")
def test_reader_keeps_ids_and_junction_aa(tmp_path):
    records = sequences.read(write(tmp_path, "airr.tsv", AIRR))
    assert [(r.id, r.junction_aa) for r in records] == [
        (row["sequence_id"], row["junction_aa"]) for row in AIRR_ROWS if "junction" in row]
    header = sequences.read(write(tmp_path, "in.fa", b">s1 caf\xe9\nACGT\n>\nACGT\n"))
    assert [r.id for r in header] == ["s1", "record 2"]


def bgzf(data):
    """Blocks of BGZF, as samtools writes them: gzip members, each with its BC extra field."""
    blocks = []
    for at in range(0, len(data), 100):
        member = bytearray(gzip.compress(data[at:at + 100], mtime=0))
        member[3] |= 4  # FEXTRA; the block's size (BSIZE) is its length less one
        extra = b"BC\x02\x00" + (len(member) + 8 - 1).to_bytes(2, "little")
        blocks.append(bytes(member[:10]) + len(extra).to_bytes(2, "little") + extra
                      + bytes(member[10:]))
    return b"".join(blocks)


@pytest.mark.parametrize(
    ("name", "compress"),
    [
        pytest.param("in.fa", gzip.compress, id="gzip-named-fa"),
        pytest.param("in.FA.GZ", gzip.compress, id="gzip-upper-case-suffix"),
        pytest.param("in.fa.bgz", bgzf, id="bgzf"),
        pytest.param("in.fa", bz2.compress, id="bz2"),
        pytest.param("in.txt", lzma.compress, id="xz"),
        pytest.param("in.fa.gz", lambda data: data, id="plain-named-gz"),
    ],
)
@pytest.mark.usefixtures("reader_libraries")
def test_reader_finds_compression_by_its_bytes(tmp_path, name, compress):
    read = sequences.read(write(tmp_path, name, compress(FASTA.encode())))
    assert [r.seq for r in read] == FASTA_NTS


@pytest.mark.usefixtures("reader_libraries")
def test_reader_streams_and_counts_as_it_goes(tmp_path):
    # The second record is broken: the first is yielded, and counted, before it is read.
    path = write(tmp_path, "in.fq", "@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIII\n")
    source = sequences.read(path)
    records = iter(source)
    assert next(records).seq == "ACGT" and source.count == 1
    with pytest.raises(sequences.FormatError, match="record 2 .*differs for r2"):
        next(records)
    # Iterating again reads the file afresh, counting from zero.
    path.write_text("@r1\nACGT\n+\nIIII\n")
    assert [r.id for r in source] == ["r1"] and source.count == 1


@pytest.mark.parametrize(
    ("text", "described"),
    [
        pytest.param(">s1\nACGT\n", "in.txt: 1 sequence (FASTA)", id="one"),
        pytest.param(">s1\nACGT\n>e\n\n>p\nMKV\n>q\nMKV\n",
                     "in.txt: 1 sequence (FASTA), 1 empty record, 2 entries skipped (not a "
                     "nucleotide sequence)", id="empty-and-skipped"),
        pytest.param(airr_file([AIRR_ROWS[0], AIRR_ROWS[3], AIRR_ROWS[3]]),
                     "in.txt: 1 sequence (AIRR rearrangement TSV), 2 rows without a junction",
                     id="airr-rows-without-a-junction"),
        pytest.param("ACGT\n" * 1200, "in.txt: 1,200 sequences (one per line)", id="thousands"),
    ],
)
@pytest.mark.usefixtures("reader_libraries")
def test_reader_describes_what_it_read(tmp_path, text, described):
    source = sequences.read(write(tmp_path, "in.txt", text))
    list(source)
    assert source.describe() == described


@pytest.mark.parametrize(
    ("text", "fmt", "message"),
    [
        pytest.param("", "auto", " (read as one per line): no nucleotide sequences found",
                     id="empty"),
        pytest.param("id\tcdr3_nt\nx\tTGTGCC\n", "auto",
                     ", line 1 (read as AIRR rearrangement TSV): a tab-separated header without "
                     "a junction column (id, cdr3_nt)", id="tsv-unknown-header"),
        pytest.param("\nsequence_id,junction\nx,TGTGCC\n", "auto",
                     ", line 2: its first line is neither a FASTA header", id="csv-header"),
        pytest.param(airr_file([AIRR_ROWS[3]]), "auto",
                     " (read as AIRR rearrangement TSV): no nucleotide sequences found, 1 row "
                     "without a junction", id="airr-no-junction"),
        pytest.param(">p1\nCASSLGQAYEQYF\n", "auto",
                     " (read as FASTA): no nucleotide sequences found, 1 entry skipped",
                     id="fasta-of-proteins"),
        pytest.param(AIRR, "fasta", ", line 1 (read as FASTA): its first line is not a header",
                     id="airr-read-as-fasta"),
        pytest.param(FASTA, "airr", ", line 1 (read as AIRR rearrangement TSV): a tab-separated "
                     "header without a junction column", id="fasta-read-as-airr"),
        pytest.param(">s1 caf\xe9\nACGT\nACG\xe9\n", "auto",
                     ", record 1 (read as FASTA): a sequence that is not ASCII",
                     id="fasta-sequence-not-ascii"),
        pytest.param(AIRR.replace("TGTGCCAGCAGCCAAG", "TGTGCCAGC\xc9GCCAAG"), "auto",
                     ", line 3 (read as AIRR rearrangement TSV): a sequence that is not ASCII",
                     id="airr-junction-not-ascii"),
        pytest.param("@r1\nACGT\n+\nIIII\n@r2\nACGT\nIIII\n", "auto",
                     ", record 2 (read as FASTQ): End of file without quality information",
                     id="fastq-without-plus"),
        pytest.param("@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIII\n", "auto",
                     ", record 2 (read as FASTQ): Lengths of sequence and quality values "
                     "differs for r2 (4 and 3)", id="fastq-quality-length"),
        # Read as multi-line FASTQ, a record whose header lost its '@' is quality lines.
        pytest.param("@r1\nACGT\n+\nIIII\nr2\nACGT\n+\nIIII\n", "auto",
                     ", record 1 (read as FASTQ): Lengths of sequence and quality values differs",
                     id="fastq-lost-frame"),
    ],
)
@pytest.mark.usefixtures("reader_libraries")
def test_reader_refuses_what_it_cannot_read(tmp_path, text, fmt, message):
    path = write(tmp_path, "in.txt", text)
    with pytest.raises(sequences.FormatError) as refused:
        list(sequences.read(path, fmt))
    assert str(refused.value).startswith(str(path) + message)


def needs_libraries(script):
    """Skips the test where a library the example imports is not installed."""
    for module in NEEDS[script]:
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[examples]' in the checkout")


def run_example(tmp_path, script, *args, **popen):
    needs_libraries(script)
    command = [sys.executable, EXAMPLES / script, *map(str, args)]
    if popen:
        return subprocess.Popen(command, cwd=tmp_path, text=True, **popen)
    return subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)


def study(tmp_path):
    """The AIRR rows twice: plain, and gzipped under a name that does not say so."""
    return [write(tmp_path, "airr.tsv", AIRR),
            write(tmp_path, "more.tsv", gzip.compress(AIRR.encode()))]


@pytest.mark.parametrize(
    ("script", "files", "args", "expected"),
    [
        pytest.param(
            "pandas_column.py", None, [],
            ["cdr3_nt.txt: 3,000 sequences (one per line)",
             "canonical CDR3s: 2219 of 3,000 sequences", KMER_TOTALS,
             "masked copies of the first two canonical CDR3s: 34 rows"],
            id="pandas-sample",
        ),
        pytest.param(
            "pandas_column.py", [("airr.tsv", AIRR)], [],
            ["airr.tsv: 4 sequences (AIRR rearrangement TSV), 1 row without a junction",
             "canonical CDR3s: 3 of 4 sequences",
             "translate_bidi equals the file's junction_aa in 3 of 4 rows",
             "reduced 3-mers of the canonical CDR3s: 25 distinct, 32 in all"],
            id="pandas-airr",
        ),
        pytest.param(
            "pandas_column.py", [("in.fa", FASTA)], [],
            ["in.fa: 2 sequences (FASTA), 1 entry skipped (not a nucleotide sequence)",
             "canonical CDR3s: 2 of 2 sequences",
             "reduced 3-mers of the canonical CDR3s: 20 distinct, 22 in all"],
            id="pandas-fasta",
        ),
        pytest.param(
            "pandas_column.py", [("long.fa", ">chr1\n" + "ACGT" * 20_000 + "\n")], [],
            ["long.fa: 1 sequence (FASTA)", "ACGTACGT...", "canonical CDR3s: 0 of 1 sequence"],
            id="pandas-long-record-cut",
        ),
        pytest.param(
            "dask_kmers.py", None, ["--workers", 2, "--blocksize", "8kB", "--check", *REDUCED],
            ["1 file (one per line)", "cluster: 2 workers",
             "3,000 rows read, 370 out of frame, 411 not canonical, 2,219 counted",
             "the cluster's table equals the plain loop's", DASK_TOTALS],
            id="dask-sample-lines",
            marks=pytest.mark.slow,
        ),
        pytest.param(
            "dask_kmers.py", "study", ["--workers", 1, "--check", *REDUCED],
            ["2 files (AIRR rearrangement TSV, 1 compressed)", "cluster: 1 worker",
             "2 partitions read by 1 worker (2)",
             "10 rows read, 2 without a junction, 2 out of frame, 0 not canonical, 6 counted",
             "the cluster's table equals the plain loop's",
             "reduced 3-mers: 25 distinct, 64 in all"],
            id="dask-airr-study",
            marks=pytest.mark.slow,
        ),
        pytest.param(
            # Ranges of 100 bytes: most records begin in one range and end in another.
            "dask_kmers.py", [("in.fa", FASTA * 20), ("in2.fa", gzip.compress(FASTA.encode()))],
            ["--workers", 2, "--blocksize", 100, "--check"],
            ["2 files (FASTA, 1 compressed)", "63 rows read, 21 not a nucleotide sequence",
             "the cluster's table equals the plain loop's"],
            id="dask-fasta-ranges",
            marks=pytest.mark.slow,
        ),
        pytest.param(
            "dask_kmers.py", [("r.fq", FASTQ * 10), ("r2.fq", gzip.compress(FASTQ.encode()))],
            ["--workers", 1, "--check"],
            ["2 files (FASTQ, 1 compressed)", "2 partitions read by 1 worker (2)",
             "22 rows read", "the cluster's table equals the plain loop's"],
            id="dask-fastq",
            marks=pytest.mark.slow,
        ),
    ],
)
def test_example_runs(tmp_path, script, files, args, expected):
    paths = (study(tmp_path) if files == "study"
             else [write(tmp_path, *file) for file in files or []])
    run = run_example(tmp_path, script, *paths, *args)
    assert run.returncode == 0, run.stderr
    for line in expected:
        assert line in run.stdout
    # Not a terminal: no progress bar, whose carriage returns and escapes would fill a log.
    assert "\r" not in run.stdout and "\x1b" not in run.stdout
    assert max(map(len, run.stdout.splitlines())) < 160


@pytest.mark.parametrize("script", COUNTERS)
@pytest.mark.parametrize(
    ("text", "message"),
    [
        pytest.param("clone_id\tcdr3\tcount\nc1\tCASSLGQAYEQYF\t12\n",
                     "clones.tsv, line 1 (read as AIRR rearrangement TSV): a tab-separated "
                     "header without a junction column", id="unknown-header"),
        pytest.param("sequence_id\tjunction\nr1\tTGTGCC\nr2\tTGT\xc9CC\n",
                     "clones.tsv, line 3 (read as AIRR rearrangement TSV): a sequence that is "
                     "not ASCII: 'TGT\xc9CC'",
                     id="airr-not-ascii"),
        # On the workers, a FASTA's place is its header's byte offset, here the record's number.
        pytest.param(">s1\nACGT\n>s2\nACG\xc9\n", "(read as FASTA): a sequence that is not "
                     "ASCII: 'ACG\xc9'", id="fasta-not-ascii"),
    ],
)
def test_example_refuses_a_file_it_cannot_read(tmp_path, script, text, message):
    run = run_example(tmp_path, script, write(tmp_path, "clones.tsv", text), *(
        ["--workers", 1] if script == "dask_kmers.py" else []))
    assert run.returncode == 1
    assert run.stderr.startswith("error: ") and "clones.tsv" in run.stderr
    assert message in run.stderr
    assert "usage:" not in run.stderr and "Traceback" not in run.stderr
    assert "in all" not in run.stdout


@pytest.mark.parametrize("script", COUNTERS)
def test_example_refuses_a_k_below_one(tmp_path, script):
    run = run_example(tmp_path, script, "--k", 0)
    assert run.returncode == 2 and "argument --k: must be at least 1, not 0" in run.stderr


@pytest.mark.parametrize("script", COUNTERS)
def test_example_ends_quietly_on_a_closed_pipe(tmp_path, script):
    # The reading end closed before the script writes: its first line meets a closed pipe.
    args = ["--workers", 1] if script == "dask_kmers.py" else []
    run = run_example(tmp_path, script, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdout.close()
    run.stdout = None
    _, errors = run.communicate(timeout=300)
    assert (run.returncode, errors) == (1, "")
