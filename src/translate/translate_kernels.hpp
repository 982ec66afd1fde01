// Byte kernels of the two translators: spans in, characters out, nothing of Python.
//
// The codon rule of codon_table.hpp is the one definition. The scalar loop reads it through two
// derived tables, one of the first two bases and one of that pair and the third; long runs of
// codons go through a vector loop where the build and the CPU allow AVX2 (simd/dispatch.hpp).
// Every derived table is built from nucleotide_index and codon_table below and checked against
// the codon rule at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "simd/dispatch.hpp"
#include "simd/vectors.hpp"
#include "translate/codon_table.hpp"

namespace codtok {

// One character per codon, and one "_" for an incomplete last codon.
constexpr std::size_t translation_length(std::size_t n) { return n / 3 + (n % 3 != 0); }

namespace detail {

// The scalar codon rule in two lookups instead of four. base_pair[b0 + 256 b1] is 1 + 4 a + b
// for the sixteen pairs of nucleotide letters and 0 for every other pair of bytes;
// pair_and_third[256 p + b2] is the amino acid of pair p and third byte b2, with the whole row of
// pair 0 and every byte without a code X. The 65,536-entry table starts as zeros and gets only
// its sixteen pairs written, which keeps its construction within any compiler's budget for
// compile-time evaluation.
inline constexpr int pair_count = 16;

constexpr std::array<std::uint8_t, 65536> make_base_pair() {
    std::array<std::uint8_t, 65536> table{};
    for (char first : nucleotide_letters) {
        for (char second : nucleotide_letters) {
            const auto b0 = static_cast<std::uint8_t>(first);
            const auto b1 = static_cast<std::uint8_t>(second);
            table[b0 | b1 << 8] = static_cast<std::uint8_t>(1 + 4 * nucleotide_index[b0] + nucleotide_index[b1]);
        }
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 65536> base_pair = make_base_pair();

constexpr std::array<char, (1 + pair_count) * 256> make_pair_and_third() {
    std::array<char, (1 + pair_count) * 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const std::int32_t c = nucleotide_index[byte];
        table[byte] = 'X';
        for (int pair = 0; pair < pair_count; ++pair) {
            table[256 * (1 + pair) + byte] = c < 0 ? 'X' : codon_table[static_cast<std::size_t>(4 * pair + c)];
        }
    }
    return table;
}
inline constexpr std::array<char, (1 + pair_count) * 256> pair_and_third = make_pair_and_third();

constexpr char translate_codon_by_pair(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    return pair_and_third[256u * base_pair[first | second << 8] + third];
}

// Every codon of nucleotide letters and of bytes without a code in any position.
constexpr bool pair_rule_matches_codon_rule() {
    constexpr std::array<std::uint8_t, 10> bytes = {'A', 'T', 'G', 'C', 'a', 'U', 'N', 0, 0x80, 0xFF};
    for (auto first : bytes) {
        for (auto second : bytes) {
            for (auto third : bytes) {
                if (translate_codon_by_pair(first, second, third) != translate_codon(first, second, third)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(pair_rule_matches_codon_rule(), "the pair tables are the codon rule");

constexpr int written_pairs() {
    int count = 0;
    for (std::uint8_t entry : base_pair) {
        count += entry != 0;
    }
    return count;
}
static_assert(written_pairs() == pair_count, "only pairs of nucleotide letters have a pair code");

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
    const auto shuffle = [](const std::array<std::uint8_t, 16> &table, std::uint8_t index) {
        return index >= 0x80 ? std::uint8_t{0} : table[index & 15];
    };
    return shuffle(nucleotide_nibbles.letter, byte) == byte ? shuffle(nucleotide_nibbles.code, byte)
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

} // namespace detail

// The AVX2 loop's block: sixteen codons in each half of a vector, 96 input bytes.
inline constexpr std::size_t translate_block_codons = 32;

namespace detail {

#if defined(CODTOK_USE_AVX2)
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
    constexpr std::size_t block = translate_block_codons;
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

} // namespace detail

// Writes the amino acid of each of the `codons` whole codons starting at `in` to `out`.
inline void translate_codons(const std::uint8_t *in, std::size_t codons, char *out) {
    std::size_t i = 0;
#if defined(CODTOK_USE_AVX2)
    if (codons >= simd::translate_min_codons && simd::has_avx2()) {
        i = detail::translate_blocks_avx2(in, codons, out);
        in += 3 * i;
    }
#endif
    for (; i < codons; ++i, in += 3) {
        out[i] = detail::translate_codon_by_pair(in[0], in[1], in[2]);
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
