// Byte kernels of the two translators: spans in, characters out, nothing of Python.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "translate/codon_table.hpp"

namespace codtok {

// One character per codon, and one "_" for an incomplete last codon.
constexpr std::size_t translation_length(std::size_t n) { return n / 3 + (n % 3 != 0); }

// Writes the amino acid of each of the `codons` whole codons starting at `in` to `out`.
inline void translate_codons(const std::uint8_t *in, std::size_t codons, char *out) {
    for (std::size_t i = 0; i < codons; ++i, in += 3) {
        out[i] = translate_codon(in[0], in[1], in[2]);
    }
}

// Reading frame of the first byte; the one or two bytes left over become a single "_".
inline void translate_linear_into(std::span<const std::uint8_t> in, char *out) {
    const std::size_t q = in.size() / 3;
    translate_codons(in.data(), q, out);
    if (in.size() % 3 != 0) {
        out[q] = '_';
    }
}

// The position of "_" in a bidirectional translation: half of the whole codons go to the 5' side,
// but never more than four.
constexpr std::size_t bidi_gap_index(std::size_t n) { return std::min<std::size_t>(4, n / 3 / 2); }

// Both ends in frame: g codons from the first byte, "_" for the r = n mod 3 bytes after them
// (never read), then the remaining codons in the frame of the last byte. As if filler bytes were
// inserted at the gap, but each codon is read straight from where it lies in the input.
inline void translate_bidi_into(std::span<const std::uint8_t> in, char *out) {
    const std::size_t n = in.size();
    const std::size_t r = n % 3;
    if (r == 0) {
        translate_codons(in.data(), n / 3, out);
        return;
    }
    const std::size_t q = n / 3;
    const std::size_t g = bidi_gap_index(n);
    translate_codons(in.data(), g, out);
    out[g] = '_';
    translate_codons(in.data() + 3 * g + r, q - g, out + g + 1);
}

} // namespace codtok
