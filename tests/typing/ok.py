"""A small typed user of codtok: mypy --strict must accept it, and every result must have the
precise type the stubs promise (assert_type fails if a result were Any or a bare list)."""

from typing import assert_type

import codtok


def reduced_kmers(nucleotides: list[str], k: int) -> dict[str, int]:
    counts: dict[str, int] = {}
    for nt in nucleotides:
        aa = codtok.translate_bidi(nt)
        if codtok.is_canonical(aa):
            for kmer in codtok.tokenize_str(codtok.aa_to_reduced(aa), k):
                counts[kmer] = counts.get(kmer, 0) + 1
    return counts


def every_function(seq: str, raw: bytes, buf: bytearray) -> None:
    assert_type(codtok.translate_linear(seq), str)
    assert_type(codtok.translate_linear(raw), str)
    assert_type(codtok.translate_bidi(buf), str)
    assert_type(codtok.aa_to_reduced(seq), str)
    assert_type(codtok.tokenize_bytes(raw, 3), list[bytes])
    assert_type(codtok.tokenize_str(buf, k=3), list[str])
    assert_type(codtok.tokenize_gapped_bytes(seq, 3, ord("X")), list[bytes])
    assert_type(codtok.tokenize_gapped_str(raw, k=3, mask_byte=88), list[str])
    assert_type(codtok.mask_positions(seq), list[str])
    assert_type(codtok.mask_positions(seq, mask_char="N"), list[str])
    assert_type(codtok.is_coding(buf), bool)
    assert_type(codtok.is_canonical(seq), bool)


if __name__ == "__main__":
    every_function("ATGTTT", b"ATGTTT", bytearray(b"ATGTTT"))
    print(reduced_kmers(["TGTGCCAGCAGTTTC", "TGTGCCTGG"], 3))
