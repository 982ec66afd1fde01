// The AVX2 residue loops: the reduced alphabet through two byte shuffles, and the standard-letter
// range test of residue_sse2.hpp on 32 bytes a vector, with the proof that the shuffles' tables
// cover every rewritten byte. The tables and proofs compile in every build; the loops where AVX2
// is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "residue/residue_sse2.hpp"
#include "residue/residue_tables.hpp"
#include "simd/vectors.hpp"

namespace codtok::detail {

// Every byte the reduced alphabet changes lies in 0x40..0x5F, so two 16-entry tables of
// reduce_map[b] ^ b, indexed by the low four bits, rewrite a whole vector with byte shuffles.
inline constexpr std::uint8_t reduce_window = 0x40;
constexpr std::array<std::uint8_t, 16> make_reduce_delta(int base) {
    std::array<std::uint8_t, 16> table{};
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<std::uint8_t>(base + i);
        table[i] = static_cast<std::uint8_t>(reduce_map[byte] ^ byte);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 16> reduce_delta_low = make_reduce_delta(reduce_window);
inline constexpr std::array<std::uint8_t, 16> reduce_delta_high = make_reduce_delta(reduce_window + 16);

constexpr bool reduce_only_changes_window() {
    for (int byte = 0; byte < 256; ++byte) {
        const bool inside = byte >= reduce_window && byte < reduce_window + 32;
        if (!inside && reduce_map[byte] != byte) {
            return false;
        }
    }
    return true;
}
static_assert(reduce_only_changes_window(), "the delta tables cover every rewritten byte");

// The steps: one vector for the rewrite, two vectors and one branch for the standard test.
inline constexpr std::size_t reduce_block_avx2 = 32;
inline constexpr std::size_t standard_block_avx2 = 64;

#if defined(CODTOK_HAVE_AVX2)

// The low bits of a byte as a shuffle index when it lies in [base, base + 16), and an index with
// the top bit set (a shuffle gives 0) otherwise: subtract the base, then add 0x70 with unsigned
// saturation so that 0..15 become 0x70..0x7F and everything else at least 0x80.
CODTOK_TARGET_AVX2 inline __m256i window_index(__m256i bytes, int base) {
    return _mm256_adds_epu8(_mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(base))),
                            _mm256_set1_epi8(0x70));
}

// Rewrites the whole blocks of in[0, n), ORs their bytes into `seen` (only its top bit is kept)
// and returns the bytes done.
CODTOK_TARGET_AVX2 inline std::size_t reduce_blocks_avx2(const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                                                         std::uint8_t &seen) {
    constexpr std::size_t block = reduce_block_avx2;
    const std::size_t blocks = n / block;
    const __m256i low = simd::both_halves(reduce_delta_low);
    const __m256i high = simd::both_halves(reduce_delta_high);
    __m256i all = _mm256_setzero_si256();
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m256i x = simd::load32(in + block * i);
        const __m256i delta =
            _mm256_or_si256(_mm256_shuffle_epi8(low, window_index(x, reduce_window)),
                            _mm256_shuffle_epi8(high, window_index(x, reduce_window + 16)));
        simd::store32(out + block * i, _mm256_xor_si256(x, delta));
        all = _mm256_or_si256(all, x);
    }
    seen |= _mm256_movemask_epi8(all) != 0 ? 0x80 : 0;
    return block * blocks;
}

// The bytes of in[0, n) before the first whole block that holds a byte other than a standard
// letter; when none does, SSE2 finishes the rest (standard_rest_sse2), so the scan ends as
// SSE2's does: the test of standard_vector, 32 bytes a step.
CODTOK_TARGET_AVX2 inline std::size_t standard_blocks_avx2(const std::uint8_t *in, std::size_t n) {
    constexpr std::size_t block = standard_block_avx2;
    static_assert(block % 32 == 0, "whole vectors a block");
    const std::size_t blocks = n / block;
    const __m256i shift = _mm256_set1_epi8(standard_shift);
    const __m256i limit = _mm256_set1_epi8(standard_limit);
    for (std::size_t i = 0; i < blocks; ++i) {
        __m256i ok = _mm256_set1_epi8(-1);
        for (std::size_t j = 0; j < block; j += 32) {
            const __m256i x = simd::load32(in + block * i + j);
            __m256i hole = _mm256_setzero_si256();
            for (std::size_t h = 0; h < standard_range.hole_count; ++h) {
                const auto byte = static_cast<char>(standard_range.holes[h]);
                hole = _mm256_or_si256(hole, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(byte)));
            }
            const __m256i inside = _mm256_cmpgt_epi8(limit, _mm256_add_epi8(x, shift));
            ok = _mm256_and_si256(ok, _mm256_andnot_si256(hole, inside));
        }
        if (_mm256_movemask_epi8(ok) != -1) {
            return block * i;
        }
    }
    return standard_rest_sse2(in, n, block * blocks);
}
#endif

} // namespace codtok::detail
