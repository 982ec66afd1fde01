"""Translating and tokenizing a column of a pandas DataFrame.

Loads the nucleotide sequences of a FASTA file, an AIRR rearrangement TSV (its junction column)
or a file of one sequence per line (by default the bundled sample examples/data/cdr3_nt.txt) into
a DataFrame, adds a column for each step with Series.map, and ends with the two tables a model
pipeline wants: reduced k-mer counts of the canonical CDR3s, and one masked copy per residue.
Where the file has a junction_aa column, it is compared with codtok's translation.

    python3.13 examples/pandas_column.py [FILE] [--format auto|fasta|airr|lines] [--k 3]

Needs pandas and Biopython: python3.13 -m pip install ".[dask]" in codtok's checkout.
"""

import argparse
from pathlib import Path

import pandas as pd

import codtok
import sequences

SAMPLE = Path(__file__).with_name("data") / "cdr3_nt.txt"
WIDTH = 40  # characters of a sequence shown in a table


def kmers(seq, k):
    # tokenize_str refuses a k longer than the sequence; such a sequence simply has no k-mer.
    return codtok.tokenize_str(seq, k) if len(seq) >= k else []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", default=SAMPLE, type=Path)
    parser.add_argument("--format", choices=("auto", *sequences.FORMATS), default="auto",
                        help="how to read FILE (default: from its first line)")
    parser.add_argument("--k", type=sequences.positive, default=3)
    args = parser.parse_args()
    source = sequences.read(args.path, args.format)
    df = pd.DataFrame(list(source), columns=sequences.Record._fields)
    print(source.describe())

    df["aa"] = df["seq"].map(codtok.translate_bidi)
    df["canonical"] = df["aa"].map(codtok.is_canonical)
    df["reduced"] = df["aa"].map(codtok.aa_to_reduced)
    df["kmers"] = df["reduced"].map(lambda reduced: kmers(reduced, args.k))

    # A genome's record is one cell too: cut to a width that keeps a row on one line.
    print(df[["id", "seq", "aa", "canonical", "reduced"]].head(8).to_string(max_colwidth=WIDTH))
    print(f"\nkmers of row 0: {df.at[0, 'kmers'][:6]} ...")
    print(f"\ncanonical CDR3s: {df['canonical'].sum()} of {sequences.plural(len(df), 'sequence')}")

    given = df.dropna(subset="junction_aa")
    if len(given):
        differ = given[given["aa"] != given["junction_aa"]]
        print(f"\ntranslate_bidi equals the file's junction_aa in {len(given) - len(differ)} of "
              f"{len(given)} rows")
        if len(differ):
            print(differ[["id", "seq", "junction_aa", "aa"]].head(4).to_string(max_colwidth=WIDTH))

    canonical = df[df["canonical"]]
    counts = canonical["kmers"].explode().dropna().value_counts()
    print(f"\nreduced {args.k}-mers of the canonical CDR3s: {len(counts)} distinct, {counts.sum()} in all")
    print(counts.head(8).to_string())

    # Inputs of a masked language model: one row per residue, that residue masked with X.
    masked = canonical["aa"].head(2).map(codtok.mask_positions).explode()
    print(f"\nmasked copies of the first two canonical CDR3s: {len(masked)} rows")
    print(masked.head(4).to_string())


if __name__ == "__main__":
    sequences.run_script(main)
