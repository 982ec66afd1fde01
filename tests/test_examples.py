"""The examples run as a user runs them: each script in its own interpreter, from another folder,
on the bundled sample and on files of the formats users have (FASTA, an AIRR rearrangement TSV).
The scripts need their libraries (the "examples" extra) and are skipped without them; their shared
reader, examples/sequences.py, needs none and is tested alone too."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).parents[1] / "examples"
SAMPLE = EXAMPLES / "data" / "cdr3_nt.txt"
# The sample's canonical CDR3s and their reduced 3-mers, the same whichever way they are counted.
KMER_TOTALS = "reduced 3-mers of the canonical CDR3s: 1080 distinct, 24374 in all"
NEEDS = {"pandas_column.py": ["pandas"], "dask_kmers.py": ["dask", "distributed"],
         "lm_tokens.py": ["numpy", "tokenizers"]}

# The reader under a name of its own: the examples import it as the top-level "sequences".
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


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return path


def test_sample_is_what_its_generator_writes(tmp_path):
    out = tmp_path / "cdr3_nt.txt"
    subprocess.run([sys.executable, EXAMPLES / "data" / "make_sample.py", out], check=True)
    # A text file, written with the platform's line ends; the sample's are "\n".
    assert out.read_bytes() == SAMPLE.read_bytes().replace(b"\n", os.linesep.encode())


@pytest.mark.parametrize(
    ("text", "fmt", "read_as", "nts", "skipped"),
    [
        pytest.param(AIRR, "auto", "airr", AIRR_JUNCTIONS, 1, id="airr-junction-column"),
        pytest.param(FASTA, "auto", "fasta", FASTA_NTS, 1, id="fasta-prepared-protein-skipped"),
        pytest.param("\nACGTTT\n acgu \nNNNACG\n\n", "auto", "lines", ["ACGTTT", "ACGT", "NNNACG"],
                     0, id="lines-stripped-blank-ignored"),
        pytest.param("ACGT\nCASSLGQAYEQYF\n", "lines", "lines", ["ACGT"], 1,
                     id="lines-protein-skipped"),
    ],
)
def test_reader_reads_each_format(tmp_path, text, fmt, read_as, nts, skipped):
    read = sequences.read(write(tmp_path, "in.txt", text), fmt)
    assert (read.format, [r.seq for r in read], read.skipped) == (read_as, nts, skipped)


def test_reader_keeps_ids_and_junction_aa(tmp_path):
    records = sequences.read(write(tmp_path, "airr.tsv", AIRR))
    assert [(r.id, r.junction_aa) for r in records] == [
        (row["sequence_id"], row["junction_aa"]) for row in AIRR_ROWS if "junction" in row]


@pytest.mark.parametrize(
    ("text", "fmt", "message"),
    [
        pytest.param("", "auto", "empty", id="empty"),
        pytest.param("id\tcdr3_nt\nx\tTGTGCC\n", "auto", "without a junction column (id, cdr3_nt)",
                     id="tsv-unknown-header"),
        pytest.param("sequence_id,junction\nx,TGTGCC\n", "auto", "neither a FASTA header",
                     id="csv-header"),
        pytest.param(airr_file([AIRR_ROWS[3]]), "auto",
                     "(read as AIRR rearrangement TSV): no nucleotide sequences found, 1 row without a junction",
                     id="airr-no-junction"),
        pytest.param(">p1\nCASSLGQAYEQYF\n", "auto", "(read as FASTA): no nucleotide sequences found, 1 entry skipped",
                     id="fasta-of-proteins"),
        pytest.param(AIRR, "fasta", "line 1 (read as FASTA): its first line is not a header", id="airr-read-as-fasta"),
        pytest.param(FASTA, "airr", "without a junction column", id="fasta-read-as-airr"),
    ],
)
def test_reader_refuses_what_it_cannot_read(tmp_path, text, fmt, message):
    with pytest.raises(sequences.FormatError) as refused:
        list(sequences.read(write(tmp_path, "in.txt", text), fmt))
    assert message in str(refused.value)


def run_example(tmp_path, script, *args):
    for module in NEEDS[script]:
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[examples]' in the checkout")
    return subprocess.run(
        [sys.executable, EXAMPLES / script, *map(str, args)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )


@pytest.mark.parametrize(
    ("script", "file", "args", "expected"),
    [
        pytest.param(
            "pandas_column.py", None, [],
            ["cdr3_nt.txt: 3,000 sequences (one per line)",
             "2219 of 3000 sequences are canonical CDR3s", KMER_TOTALS,
             "masked copies of the first two canonical CDR3s: 34 rows"],
            id="pandas-sample",
        ),
        pytest.param(
            "pandas_column.py", ("airr.tsv", AIRR), [],
            ["airr.tsv: 4 sequences (AIRR rearrangement TSV), 1 row without a junction",
             "3 of 4 sequences are canonical CDR3s",
             "translate_bidi equals the file's junction_aa in 3 of 4 rows",
             "reduced 3-mers of the canonical CDR3s: 25 distinct, 32 in all"],
            id="pandas-airr",
        ),
        pytest.param(
            "pandas_column.py", ("in.fa", FASTA), [],
            ["in.fa: 2 sequences (FASTA), 1 entry skipped",
             "2 of 2 sequences are canonical CDR3s",
             "reduced 3-mers of the canonical CDR3s: 20 distinct, 22 in all"],
            id="pandas-fasta",
        ),
        pytest.param(
            "dask_kmers.py", None, ["--workers", 2, "--check"],
            ["8 partitions", "2 worker processes", "100% Completed",
             "the cluster's counts equal the single-process counts", KMER_TOTALS],
            id="dask-sample",
            marks=pytest.mark.slow,
        ),
        pytest.param(
            "dask_kmers.py", ("airr.tsv", AIRR), ["--workers", 1, "--check"],
            ["airr.tsv: 4 sequences (AIRR rearrangement TSV)", "1 worker processes",
             "the cluster's counts equal the single-process counts",
             "reduced 3-mers of the canonical CDR3s: 25 distinct, 32 in all"],
            id="dask-airr",
            marks=pytest.mark.slow,
        ),
    ],
)
def test_example_runs(tmp_path, script, file, args, expected):
    paths = [write(tmp_path, *file)] if file else []
    run = run_example(tmp_path, script, *paths, *args)
    assert run.returncode == 0, run.stderr
    for line in expected:
        assert line in run.stdout


@pytest.mark.parametrize("script", list(NEEDS))
def test_example_refuses_a_file_it_cannot_read(tmp_path, script):
    unknown = write(tmp_path, "clones.tsv", "clone_id\tcdr3\tcount\nc1\tCASSLGQAYEQYF\t12\n")
    run = run_example(tmp_path, script, unknown)
    assert run.returncode != 0
    assert "cannot read" in run.stderr and "without a junction column" in run.stderr
    assert "in all" not in run.stdout
