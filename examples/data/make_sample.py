"""Writes cdr3_nt.txt: 3000 CDR3-like nucleotide sequences, one per line, the same every run.

Most are in-frame junctions that translate to a canonical CDR3 (C ... F or W); the rest are what
real repertoires hold too: out-of-frame ones (a base too many or too few), a stop codon, an
unread base (N), or a junction that does not begin with C.

    python examples/data/make_sample.py [OUT]
"""

import random
import sys
from pathlib import Path

COUNT = 3000
SEED = 20240611
BASES = "TCAG"
# The standard genetic code, codons in TCAG order of their first, second and third base.
CODE = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
CODONS = {}
for i, aa in enumerate(CODE):
    CODONS.setdefault(aa, []).append(BASES[i // 16] + BASES[i // 4 % 4] + BASES[i % 4])
# Letters of the CDR3 loop between the conserved C and F/W, weighted roughly as in repertoires.
LOOP = "AAASSSSSGGGGTTYYYDDNNEEQQLLRRPPKVIHMW"


def cdr3(rng):
    loop = "".join(rng.choice(LOOP) for _ in range(rng.randint(6, 16)))
    return "C" + loop + ("F" if rng.random() < 0.9 else "W")


def encode(rng, protein):
    return "".join(rng.choice(CODONS[aa]) for aa in protein)


def sequence(rng):
    nt = encode(rng, cdr3(rng))
    kind = rng.random()
    if kind < 0.12:  # out of frame: a base inserted or lost inside the loop
        at = rng.randrange(6, len(nt) - 6)
        nt = nt[:at] + rng.choice(BASES) + nt[at:] if rng.random() < 0.5 else nt[:at] + nt[at + 1:]
    elif kind < 0.17:  # a stop codon in the loop
        at = 3 * rng.randrange(2, len(nt) // 3 - 1)
        nt = nt[:at] + rng.choice(CODONS["*"]) + nt[at + 3:]
    elif kind < 0.20:  # an unread base
        at = rng.randrange(len(nt))
        nt = nt[:at] + "N" + nt[at + 1:]
    elif kind < 0.25:  # no conserved cysteine
        nt = encode(rng, rng.choice("SGY")) + nt[3:]
    return nt


def main(out):
    rng = random.Random(SEED)
    Path(out).write_text("".join(sequence(rng) + "\n" for _ in range(COUNT)), encoding="ascii")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name("cdr3_nt.txt"))
