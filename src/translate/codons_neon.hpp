// The NEON codon loop and its tables, with the proof that its lookups are the codon rule. The
// tables and proofs compile in every build; the loop where NEON is compiled.
//
// vld3q_u8 splits 48 bytes into the first, second and third bases of sixteen codons. Each base
// goes through a 64-entry lookup of its offset from 0x40 (tbx, 0xFF for any byte without a code
// and any byte outside the window) that gives its code already scaled to its place in the codon
// index 16 a + 4 b + c; the OR of the three is that index, or at least 64 when a base had no code,
// and one more lookup (tbx over codon_table, X for an index of 64 or more) is the amino acid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd/vectors.hpp"
#include "translate/codon_table.hpp"

namespace codtok::detail {

inline constexpr std::uint8_t no_code_neon = 0xFF;

// scaled_code_neon(s)[i]: s times the code of byte 0x40 + i, or no_code_neon for a byte without one.
constexpr simd::table64 scaled_code_neon(int scale) {
    simd::table64 table{};
    table.fill(no_code_neon);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::int32_t code = nucleotide_index[simd::neon_window + i];
        if (code >= 0) {
            table[i] = static_cast<std::uint8_t>(scale * code);
        }
    }
    return table;
}
inline constexpr std::array<simd::table64, 3> codon_place_neon = {scaled_code_neon(16), scaled_code_neon(4),
                                                                  scaled_code_neon(1)};

constexpr simd::table64 make_codon_table_neon() {
    simd::table64 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(codon_table[i]);
    }
    return table;
}
inline constexpr simd::table64 codon_table_neon = make_codon_table_neon();

// What the loop gives one codon, through the models of tbx.
constexpr char codon_by_lookups_neon(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    const std::uint8_t bases[3] = {first, second, third};
    std::uint8_t index = 0;
    for (int s = 0; s < 3; ++s) {
        index |= simd::tbx_model(no_code_neon, codon_place_neon[s], simd::window_offset(bases[s]));
    }
    return static_cast<char>(simd::tbx_model('X', codon_table_neon, index));
}

// Every byte in every place gives its scaled code or no_code_neon...
constexpr bool codon_places_match_table() {
    for (int byte = 0; byte < 256; ++byte) {
        const std::int32_t code = nucleotide_index[byte];
        for (int s = 0, scale = 16; s < 3; ++s, scale /= 4) {
            const std::uint8_t got =
                simd::tbx_model(no_code_neon, codon_place_neon[s], simd::window_offset(byte));
            if (got != (code < 0 ? no_code_neon : scale * code)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(codon_places_match_table(), "the place lookups are nucleotide_index");

// ...so the four letters and one byte without a code, in every place, are every case the lookups
// meet: over them, the loop is the codon rule.
constexpr bool codon_lookups_match_codon_rule() {
    constexpr std::array<std::uint8_t, 5> bytes = {'A', 'T', 'G', 'C', 0};
    for (auto first : bytes) {
        for (auto second : bytes) {
            for (auto third : bytes) {
                if (codon_by_lookups_neon(first, second, third) != translate_codon(first, second, third)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(codon_lookups_match_codon_rule(), "the NEON lookups are the codon rule");

// Two vld3q_u8 loads a step: 32 codons, 96 input bytes.
inline constexpr std::size_t codon_block_neon = 32;

#if defined(CODTOK_HAVE_NEON)

// Translates 32 codons a block; returns the codons done (a multiple of 32).
inline std::size_t translate_blocks_neon(const std::uint8_t *in, std::size_t codons, char *out) {
    const uint8x16x4_t place[3] = {simd::load_table64(codon_place_neon[0]), simd::load_table64(codon_place_neon[1]),
                                   simd::load_table64(codon_place_neon[2])};
    const uint8x16x4_t amino = simd::load_table64(codon_table_neon);
    const uint8x16_t none = vdupq_n_u8(no_code_neon);
    const uint8x16_t unknown = vdupq_n_u8('X');
    auto *to = reinterpret_cast<std::uint8_t *>(out);
    constexpr std::size_t block = codon_block_neon;
    const std::size_t blocks = codons / block;
    for (std::size_t b = 0; b < blocks; ++b, in += 3 * block, to += block) {
        for (std::size_t half = 0; half < block; half += 16) {
            const uint8x16x3_t bases = vld3q_u8(in + 3 * half);
            uint8x16_t index = vqtbx4q_u8(none, place[0], simd::window_index(bases.val[0]));
            index = vorrq_u8(index, vqtbx4q_u8(none, place[1], simd::window_index(bases.val[1])));
            index = vorrq_u8(index, vqtbx4q_u8(none, place[2], simd::window_index(bases.val[2])));
            vst1q_u8(to + half, vqtbx4q_u8(unknown, amino, index));
        }
    }
    return block * blocks;
}
#endif

} // namespace codtok::detail
