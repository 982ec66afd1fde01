// The AVX2 codon loop and the tables it shuffles through, with the proof that those shuffles are
// nucleotide_index. The tables and proofs compile in every build; the loop where AVX2 is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd/vectors.hpp"
#include "translate/codon_table.hpp"

namespace codtok::detail {

// The four nucleotide letters have distinct low four bits (A 1, T 4, G 7, C 3), so a 16-entry
// byte shuffle indexed by those bits finds a byte's code, and a second one finds the only letter
// that could have it: a byte is a nucleotide letter exactly when that letter is the byte itself.
// Shuffles give 0 for a byte with its top bit set, and every unused entry holds 0x80, which no
// byte below 0x80 equals, so no other byte passes.
struct nibble_tables {
    std::array<std::uint8_t, 16> letter{};
    std::array<std::uint8_t, 16> code{};
};

constexpr nibble_tables make_nibble_tables() {
    nibble_tables tables;
    tables.letter.fill(0x80);
    for (int byte = 0; byte < 256; ++byte) {
        if (nucleotide_index[byte] >= 0) {
            tables.letter[byte & 15] = static_cast<std::uint8_t>(byte);
            tables.code[byte & 15] = static_cast<std::uint8_t>(nucleotide_index[byte]);
        }
    }
    return tables;
}
inline constexpr nibble_tables nucleotide_nibbles = make_nibble_tables();

// What the vector loop computes for one byte: its code, or -1.
constexpr int nibble_code(std::uint8_t byte) {
    return simd::pshufb_model(nucleotide_nibbles.letter, byte) == byte
               ? simd::pshufb_model(nucleotide_nibbles.code, byte)
               : -1;
}

constexpr bool nibble_code_matches_table() {
    for (int byte = 0; byte < 256; ++byte) {
        if (nibble_code(static_cast<std::uint8_t>(byte)) != nucleotide_index[byte]) {
            return false;
        }
    }
    return true;
}
static_assert(nibble_code_matches_table(), "the nibble shuffles are nucleotide_index");

// The code of a byte scaled to its place in the codon index 16 a + 4 b + c.
constexpr std::array<std::uint8_t, 16> scaled_codes(int scale) {
    std::array<std::uint8_t, 16> table{};
    for (int i = 0; i < 16; ++i) {
        table[i] = static_cast<std::uint8_t>(nucleotide_nibbles.code[i] * scale);
    }
    return table;
}

// codon_table in four quarters of 16, one per value of the first base.
constexpr std::array<std::uint8_t, 16> codon_quarter(int quarter) {
    std::array<std::uint8_t, 16> table{};
    for (int i = 0; i < 16; ++i) {
        table[i] = static_cast<std::uint8_t>(codon_table[16 * quarter + i]);
    }
    return table;
}

// A vector block reads 48 bytes per 16-byte half: sixteen codons. gather_masks[s][v] picks base
// s (0, 1, 2) of each of the sixteen codons out of the v-th 16 bytes, and 0x80 (a zero) where
// that base lies in another vector.
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> make_gather_masks() {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> masks{};
    for (int base = 0; base < 3; ++base) {
        for (int v = 0; v < 3; ++v) {
            for (int codon = 0; codon < 16; ++codon) {
                const int position = 3 * codon + base;
                masks[base][v][codon] =
                    static_cast<std::uint8_t>(position / 16 == v ? position % 16 : 0x80);
            }
        }
    }
    return masks;
}
inline constexpr auto gather_masks = make_gather_masks();

// The AVX2 loop's block: sixteen codons in each half of a vector, 96 input bytes.
inline constexpr std::size_t codon_block_avx2 = 32;

#if defined(CODTOK_HAVE_AVX2)

// Base s of each of the 32 codons of a block (16 per half) from the block's three vectors.
CODTOK_TARGET_AVX2 inline __m256i gather_base(const __m256i (&v)[3], int base) {
    __m256i out = _mm256_shuffle_epi8(v[0], simd::both_halves(gather_masks[base][0]));
    out = _mm256_or_si256(out, _mm256_shuffle_epi8(v[1], simd::both_halves(gather_masks[base][1])));
    return _mm256_or_si256(out, _mm256_shuffle_epi8(v[2], simd::both_halves(gather_masks[base][2])));
}

// Translates 32 codons a block: the low half of each vector holds 48 bytes of the first sixteen
// codons, the high half the next 48 bytes. Returns the codons done (a multiple of 32).
CODTOK_TARGET_AVX2 inline std::size_t translate_blocks_avx2(const std::uint8_t *in, std::size_t codons,
                                                            char *out) {
    const __m256i letter = simd::both_halves(nucleotide_nibbles.letter);
    const __m256i scaled[3] = {simd::both_halves(scaled_codes(16)), simd::both_halves(scaled_codes(4)),
                               simd::both_halves(scaled_codes(1))};
    const __m256i quarter[4] = {simd::both_halves(codon_quarter(0)), simd::both_halves(codon_quarter(1)),
                                simd::both_halves(codon_quarter(2)), simd::both_halves(codon_quarter(3))};
    const __m256i unknown = _mm256_set1_epi8('X');
    constexpr std::size_t block = codon_block_avx2;
    const std::size_t blocks = codons / block;
    for (std::size_t b = 0; b < blocks; ++b, in += 3 * block, out += block) {
        __m256i v[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = simd::load16_halves(in + 16 * i, in + 48 + 16 * i);
        }
        __m256i valid = _mm256_set1_epi8(-1);
        __m256i index = _mm256_setzero_si256();
        for (int s = 0; s < 3; ++s) {
            const __m256i x = gather_base(v, s);
            valid = _mm256_and_si256(valid, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(letter, x), x));
            index = _mm256_or_si256(index, _mm256_shuffle_epi8(scaled[s], x));
        }
        // index is 0..63: a shuffle reads its low four bits in each quarter; bits 4 and 5, moved
        // to the top bit of each byte, choose the quarter.
        const __m256i bit4 = _mm256_slli_epi16(index, 3);
        const __m256i bit5 = _mm256_slli_epi16(index, 2);
        const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(quarter[0], index),
                                               _mm256_shuffle_epi8(quarter[1], index), bit4);
        const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(quarter[2], index),
                                                _mm256_shuffle_epi8(quarter[3], index), bit4);
        const __m256i amino = _mm256_blendv_epi8(low, high, bit5);
        simd::store32(out, _mm256_blendv_epi8(unknown, amino, valid));
    }
    return block * blocks;
}
#endif

} // namespace codtok::detail
