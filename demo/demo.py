"""A tour of codtok on a small set of CDR3 nucleotide sequences.

Reads demo/sample.fa (or the FASTA file given as the first argument), translates each sequence
straight through and from both ends, rewrites it into the reduced alphabet, tests it, and cuts it
into tokens.
"""

import sys
from collections import Counter
from pathlib import Path

import codtok

LEGEND = """
X  a codon holding a base other than A, C, G, T (here N, an unread base)
_  bases outside every codon read: an incomplete last codon in translate_linear; in
   translate_bidi the one or two bases between its two frames (a base too many or too few)
*  a stop codon; translation goes on after it
aa_to_reduced, coding and canonical are of the translate_bidi column: coding is False when it
holds X, _ or *; canonical also asks for C first and F or W last
"""


def read_fasta(path):
    name, parts = None, []
    for line in Path(path).read_text().splitlines():
        if line.startswith(">"):
            if name is not None:
                yield name, "".join(parts)
            name, parts = line[1:].strip(), []
        elif line.strip():
            parts.append(line.strip())
    if name is not None:
        yield name, "".join(parts)


def main(path):
    records = list(read_fasta(path))
    print(f"codtok: {codtok.__doc__}")
    print(f"read {len(records)} nucleotide sequences from {path}\n")

    print(f"{'clone':8} {'nt':>3}  {'translate_linear':18} {'translate_bidi':18} "
          f"{'aa_to_reduced':18} coding canonical")
    kmers = Counter()
    canonical = []
    for name, nt in records:
        linear = codtok.translate_linear(nt)
        bidi = codtok.translate_bidi(nt)
        reduced = codtok.aa_to_reduced(bidi)
        coding, canon = codtok.is_coding(bidi), codtok.is_canonical(bidi)
        print(f"{name:8} {len(nt):3}  {linear:18} {bidi:18} {reduced:18} {coding!s:6} {canon}")
        if canon:
            canonical.append(bidi)
            kmers.update(codtok.tokenize_str(reduced, 3))
    print(LEGEND)

    print(f"{len(canonical)} canonical CDR3s; most common reduced 3-mers:")
    for kmer, count in kmers.most_common(5):
        print(f"  {kmer}  {count}")

    first = canonical[0]
    print(f"\ntokens of {first}:")
    print(f"  tokenize_bytes(k=4):            {codtok.tokenize_bytes(first, 4)[:4]} ...")
    print(f"  tokenize_gapped_str(k=3, 'X'):  {codtok.tokenize_gapped_str(first, 3, ord('X'))[:6]} ...")
    print(f"  mask_positions (one per residue): {codtok.mask_positions(first)[:3]} ...")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("sample.fa"))
