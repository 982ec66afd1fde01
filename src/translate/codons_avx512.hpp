// The AVX-512 VBMI codon loop and its tables, with the proofs that its permutes gather the codons'
// bases and that its lookups are the codon rule. The tables and proofs compile in every build; the
// loop where AVX-512 is compiled.
//
// A step reads 192 bytes, 64 codons, as three vectors. Two two-register byte permutes (vpermi2b)
// gather each base of the 64 codons: the first from the first two vectors, the second from that
// result and the third. Each base then goes through one 128-entry lookup (vpermi2b over two
// registers) of the byte, capped at 0x7F so that a byte with its top bit set reads the entry of
// 0x7F, which has no code: the lookup gives the code already scaled to its place in the codon
// index 16 a + 4 b + c, or 0x40 for a byte without one. The OR of the three is that index, or an
// index of 64 or more when a base had no code; one more 128-entry lookup, codon_table followed by
// 64 X, is the amino acid. No masks, no masked loads or stores: whole vectors in and out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd/vectors.hpp"
#include "translate/codon_table.hpp"
#include "translate/codons_avx2.hpp"

namespace codtok::detail {

// The AVX-512 loop's block: 64 codons, three vectors of input.
inline constexpr std::size_t codon_block_avx512 = 64;
inline constexpr std::uint8_t no_code_avx512 = 0x40;
// Bytes are capped at this before a lookup: the table's last entry, a byte without a code.
inline constexpr std::uint8_t byte_cap_avx512 = 0x7F;
static_assert(nucleotide_index[byte_cap_avx512] < 0, "the capped byte has no code");

constexpr std::uint8_t capped(std::uint8_t byte) { return byte < byte_cap_avx512 ? byte : byte_cap_avx512; }

// gather_avx512[s][0] picks base s of each codon out of the first two vectors (positions below
// 128); gather_avx512[s][1] keeps that byte (index c) or takes the base from the third vector
// (index 64 + position - 128).
constexpr std::array<std::array<simd::table64, 2>, 3> make_gather_avx512() {
    std::array<std::array<simd::table64, 2>, 3> masks{};
    for (int base = 0; base < 3; ++base) {
        for (int codon = 0; codon < 64; ++codon) {
            const int position = 3 * codon + base;
            masks[base][0][codon] = static_cast<std::uint8_t>(position < 128 ? position : 0);
            masks[base][1][codon] = static_cast<std::uint8_t>(position < 128 ? codon : 64 + position - 128);
        }
    }
    return masks;
}
inline constexpr auto gather_avx512 = make_gather_avx512();

// The two permutes over the block's 192 positions, through the model of vpermi2b: base s of codon c
// is position 3 c + s. The vectors hold their positions: 0..127 in the first two, 128..191 in the
// third.
constexpr bool gather_avx512_picks_bases() {
    simd::table128 first_two{};
    for (std::size_t i = 0; i < first_two.size(); ++i) {
        first_two[i] = static_cast<std::uint8_t>(i);
    }
    for (int base = 0; base < 3; ++base) {
        simd::table128 kept_and_third{};
        for (int i = 0; i < 64; ++i) {
            kept_and_third[i] = simd::vpermi2b_model(first_two, gather_avx512[base][0][i]);
            kept_and_third[64 + i] = static_cast<std::uint8_t>(128 + i);
        }
        for (int codon = 0; codon < 64; ++codon) {
            if (simd::vpermi2b_model(kept_and_third, gather_avx512[base][1][codon]) != 3 * codon + base) {
                return false;
            }
        }
    }
    return true;
}
static_assert(gather_avx512_picks_bases(), "the AVX-512 permutes gather each codon's bases");

// codon_place_avx512[s][b]: s's scale times the code of byte b (below 128), or no_code_avx512.
constexpr simd::table128 scaled_code_avx512(int scale) {
    simd::table128 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::int32_t code = nucleotide_index[i];
        table[i] = code < 0 ? no_code_avx512 : static_cast<std::uint8_t>(scale * code);
    }
    return table;
}
inline constexpr std::array<simd::table128, 3> codon_place_avx512 = {scaled_code_avx512(16), scaled_code_avx512(4),
                                                                     scaled_code_avx512(1)};

// The amino acid of an index: codon_table below 64, X from 64 to 127.
constexpr simd::table128 make_codon_table_avx512() {
    simd::table128 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<std::uint8_t>(i < codon_table.size() ? codon_table[i] : 'X');
    }
    return table;
}
inline constexpr simd::table128 codon_table_avx512 = make_codon_table_avx512();

constexpr std::uint8_t codon_place_lookup_avx512(int place, std::uint8_t byte) {
    return simd::vpermi2b_model(codon_place_avx512[place], capped(byte));
}

// What the loop gives one codon, through the models.
constexpr char codon_by_lookups_avx512(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    const auto index = static_cast<std::uint8_t>(codon_place_lookup_avx512(0, first) |
                                                 codon_place_lookup_avx512(1, second) |
                                                 codon_place_lookup_avx512(2, third));
    return static_cast<char>(simd::vpermi2b_model(codon_table_avx512, index));
}

// Every byte in every place gives its scaled code or no_code_avx512...
constexpr bool codon_places_avx512_match_table() {
    for (int byte = 0; byte < 256; ++byte) {
        const std::int32_t code = nucleotide_index[byte];
        for (int s = 0, scale = 16; s < 3; ++s, scale /= 4) {
            const std::uint8_t got = codon_place_lookup_avx512(s, static_cast<std::uint8_t>(byte));
            if (got != (code < 0 ? no_code_avx512 : scale * code)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(codon_places_avx512_match_table(), "the AVX-512 place lookups are nucleotide_index");

// ...so the four letters and one byte without a code, in every place, are every case the lookups
// meet: over them, the loop is the codon rule.
constexpr bool codon_lookups_avx512_match_codon_rule() {
    constexpr std::array<std::uint8_t, 5> bytes = {'A', 'T', 'G', 'C', 0};
    for (auto first : bytes) {
        for (auto second : bytes) {
            for (auto third : bytes) {
                if (codon_by_lookups_avx512(first, second, third) != translate_codon(first, second, third)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(codon_lookups_avx512_match_codon_rule(), "the AVX-512 lookups are the codon rule");

#if defined(CODTOK_HAVE_AVX512)

// The tables of one base's place, in registers: its two gather permutes and its 128-entry lookup.
struct codon_place_registers {
    __m512i gather_first, gather_second, lookup_low, lookup_high;
};
CODTOK_TARGET_AVX512 inline codon_place_registers load_codon_place(int s) {
    return {simd::load_table(gather_avx512[s][0], 0), simd::load_table(gather_avx512[s][1], 0),
            simd::load_table(codon_place_avx512[s], 0), simd::load_table(codon_place_avx512[s], 64)};
}

// Base s of the block's 64 codons, capped and looked up: its part of the codon index.
CODTOK_TARGET_AVX512 inline __m512i codon_place_of(const codon_place_registers &place, __m512i v0, __m512i v1,
                                                   __m512i v2, __m512i cap) {
    const __m512i first_two = _mm512_permutex2var_epi8(v0, place.gather_first, v1);
    const __m512i base = _mm512_min_epu8(_mm512_permutex2var_epi8(first_two, place.gather_second, v2), cap);
    return _mm512_permutex2var_epi8(place.lookup_low, base, place.lookup_high);
}

// Translates 64 codons a block, then one AVX2 block of 32 when that many are left; returns the
// codons done (a multiple of 32).
CODTOK_TARGET_AVX512 inline std::size_t translate_blocks_avx512(const std::uint8_t *in, std::size_t codons,
                                                                char *out) {
    // Each place in registers of its own, named rather than in an array, so that they stay there.
    const codon_place_registers first = load_codon_place(0), second = load_codon_place(1),
                                third = load_codon_place(2);
    const __m512i amino_low = simd::load_table(codon_table_avx512, 0);
    const __m512i amino_high = simd::load_table(codon_table_avx512, 64);
    const __m512i cap = _mm512_set1_epi8(static_cast<char>(byte_cap_avx512));
    constexpr std::size_t block = codon_block_avx512;
    const std::size_t blocks = codons / block;
    const std::uint8_t *from = in;
    auto *to = reinterpret_cast<std::uint8_t *>(out);
    for (std::size_t b = 0; b < blocks; ++b, from += 3 * block, to += block) {
        const __m512i v0 = simd::load64(from), v1 = simd::load64(from + 64), v2 = simd::load64(from + 128);
        const __m512i index = _mm512_or_si512(_mm512_or_si512(codon_place_of(first, v0, v1, v2, cap),
                                                              codon_place_of(second, v0, v1, v2, cap)),
                                              codon_place_of(third, v0, v1, v2, cap));
        simd::store64(to, _mm512_permutex2var_epi8(amino_low, index, amino_high));
    }
    std::size_t done = block * blocks;
    if (codons - done >= codon_block_avx2) {
        done += translate_blocks_avx2(in + 3 * done, codon_block_avx2, out + done);
    }
    return done;
}
#endif

} // namespace codtok::detail
