// Byte kernels of the residue functions: spans in, bytes out, nothing of Python.
//
// The tables of residue_tables.hpp are the one definition of both alphabets. The scalar loops read
// them a byte at a time; the vector loops for long inputs read constants derived from them here,
// each checked against the table for all 256 bytes at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "simd/dispatch.hpp"
#include "simd/vectors.hpp"
#include "residue/residue_tables.hpp"

namespace codtok {

// The fixed steps of the vector and plain loops.
inline constexpr std::size_t reduce_block_bytes = 32;         // AVX2: one vector
inline constexpr std::size_t standard_block_bytes = 64;       // AVX2: two vectors, one branch
inline constexpr std::size_t standard_sse2_bytes = 16;        // SSE2: one vector a step
inline constexpr std::size_t standard_sse2_half_bytes = 8;    // SSE2: 8 to 15 bytes as two halves
inline constexpr std::size_t standard_plain_block_bytes = 32; // no vectors: one branch a block

namespace detail {

// The standard letters as one byte range less a few holes: a test of a handful of compares that
// vector code can run sixteen or thirty-two bytes at a time.
struct byte_range_with_holes {
    std::uint8_t first = 0;
    std::uint8_t last = 0;
    std::array<std::uint8_t, 8> holes{};
    std::size_t hole_count = 0;

    constexpr bool contains(std::uint8_t byte) const {
        if (byte < first || byte > last) {
            return false;
        }
        for (std::size_t i = 0; i < hole_count; ++i) {
            if (holes[i] == byte) {
                return false;
            }
        }
        return true;
    }
};

constexpr byte_range_with_holes make_standard_range() {
    byte_range_with_holes range;
    int first = -1;
    int last = -1;
    for (int byte = 0; byte < 256; ++byte) {
        if (standard_aa[byte] != 0) {
            first = first < 0 ? byte : first;
            last = byte;
        }
    }
    range.first = static_cast<std::uint8_t>(first);
    range.last = static_cast<std::uint8_t>(last);
    for (int byte = first; byte <= last; ++byte) {
        if (standard_aa[byte] == 0 && range.hole_count < range.holes.size()) {
            range.holes[range.hole_count++] = static_cast<std::uint8_t>(byte);
        }
    }
    return range;
}

inline constexpr byte_range_with_holes standard_range = make_standard_range();

constexpr bool standard_range_matches_table() {
    for (int byte = 0; byte < 256; ++byte) {
        if (standard_range.contains(static_cast<std::uint8_t>(byte)) != (standard_aa[byte] != 0)) {
            return false;
        }
    }
    return true;
}
static_assert(standard_range_matches_table(), "the range test is the standard_aa table");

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

// The range test as one signed compare: adding standard_shift moves `first` to -128, and a byte
// lies in [first, last] exactly when the sum is below standard_limit. Shared by the SSE2 and AVX2
// loops.
inline constexpr auto standard_shift = static_cast<std::int8_t>(0x80 - standard_range.first);
inline constexpr auto standard_limit =
    static_cast<std::int8_t>(-128 + (standard_range.last - standard_range.first) + 1);

constexpr bool signed_range_test_matches() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto sum = static_cast<std::int8_t>(static_cast<std::uint8_t>(byte + standard_shift));
        const bool inside = byte >= standard_range.first && byte <= standard_range.last;
        if ((sum < standard_limit) != inside) {
            return false;
        }
    }
    return true;
}
static_assert(signed_range_test_matches(), "the shifted signed compare is the byte range");

#if defined(CODTOK_USE_SSE2)
// True when all sixteen bytes are standard letters: the range test, then one compare per hole.
inline bool standard_vector(__m128i x) {
    __m128i hole = _mm_setzero_si128();
    for (std::size_t h = 0; h < standard_range.hole_count; ++h) {
        const auto byte = static_cast<char>(standard_range.holes[h]);
        hole = _mm_or_si128(hole, _mm_cmpeq_epi8(x, _mm_set1_epi8(byte)));
    }
    const __m128i inside =
        _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(standard_shift)), _mm_set1_epi8(standard_limit));
    return _mm_movemask_epi8(_mm_andnot_si128(hole, inside)) == 0xFFFF;
}
#endif

#if defined(CODTOK_USE_AVX2)
// The low bits of a byte as a shuffle index when it lies in [base, base + 16), and an index with
// the top bit set (a shuffle gives 0) otherwise: subtract the base, then add 0x70 with unsigned
// saturation so that 0..15 become 0x70..0x7F and everything else at least 0x80.
CODTOK_TARGET_AVX2 inline __m256i window_index(__m256i bytes, int base) {
    return _mm256_adds_epu8(_mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(base))),
                            _mm256_set1_epi8(0x70));
}

// Rewrites the blocks of `in` and returns the OR of their bytes; the caller does the rest.
CODTOK_TARGET_AVX2 inline std::uint8_t reduce_blocks_avx2(const std::uint8_t *in, std::size_t blocks,
                                                          std::uint8_t *out) {
    constexpr std::size_t block = reduce_block_bytes;
    const __m256i low = simd::both_halves(reduce_delta_low);
    const __m256i high = simd::both_halves(reduce_delta_high);
    __m256i seen = _mm256_setzero_si256();
    for (std::size_t i = 0; i < blocks; ++i) {
        const __m256i x = simd::load32(in + block * i);
        const __m256i delta =
            _mm256_or_si256(_mm256_shuffle_epi8(low, window_index(x, reduce_window)),
                            _mm256_shuffle_epi8(high, window_index(x, reduce_window + 16)));
        simd::store32(out + block * i, _mm256_xor_si256(x, delta));
        seen = _mm256_or_si256(seen, x);
    }
    // Only the top bit of the OR matters to the caller.
    return _mm256_movemask_epi8(seen) != 0 ? 0x80 : 0;
}

// False as soon as a block of `in` holds a byte that is not a standard letter; the test of
// standard_vector, thirty-two bytes a step.
CODTOK_TARGET_AVX2 inline bool standard_blocks_avx2(const std::uint8_t *in, std::size_t blocks) {
    constexpr std::size_t block = standard_block_bytes;
    static_assert(block % 32 == 0, "whole vectors a block");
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
            return false;
        }
    }
    return true;
}
#endif

} // namespace detail

// Rewrites `in` through the reduced alphabet into `out` (in.size() bytes) and returns the OR of
// all input bytes (at least its top bit), so the caller learns for free whether the input was
// ASCII.
inline std::uint8_t reduce_into(std::span<const std::uint8_t> in, std::uint8_t *out) {
    std::uint8_t seen = 0;
    std::size_t i = 0;
#if defined(CODTOK_USE_AVX2)
    if (in.size() >= simd::reduce_min_bytes && simd::has_avx2()) {
        const std::size_t blocks = in.size() / reduce_block_bytes;
        seen = detail::reduce_blocks_avx2(in.data(), blocks, out);
        i = reduce_block_bytes * blocks;
    }
#endif
    for (; i < in.size(); ++i) {
        seen |= in[i];
        out[i] = reduce_map[in[i]];
    }
    return seen;
}

// True when every byte is a standard letter (and true for no bytes at all). The test holds for
// all bytes exactly when it holds for every piece of a cover of them, so the vector loops may
// read a byte twice: the last sixteen bytes end the scan, and 8 to 15 bytes are read as their
// first and last eight.
inline bool all_standard(std::span<const std::uint8_t> in) {
    const std::uint8_t *data = in.data();
    const std::size_t n = in.size();
    std::size_t i = 0;
#if defined(CODTOK_USE_AVX2)
    if (n >= simd::standard_min_bytes && simd::has_avx2()) {
        const std::size_t blocks = n / standard_block_bytes;
        if (!detail::standard_blocks_avx2(data, blocks)) {
            return false;
        }
        i = standard_block_bytes * blocks;
    }
#endif
#if defined(CODTOK_USE_SSE2)
    constexpr std::size_t width = standard_sse2_bytes;
    constexpr std::size_t half = standard_sse2_half_bytes;
    if (n >= width) {
        for (; i + width <= n; i += width) {
            if (!detail::standard_vector(simd::load16(data + i))) {
                return false;
            }
        }
        return i == n || detail::standard_vector(simd::load16(data + n - width));
    }
    if (n >= half) {
        return detail::standard_vector(simd::load8_pair(data, data + n - half));
    }
#endif
    // A block at a time without branching inside it, stopping after the first block that holds
    // another byte.
    constexpr std::size_t block = standard_plain_block_bytes;
    for (; i + block <= n; i += block) {
        std::uint8_t ok = 1;
        for (std::size_t j = 0; j < block; ++j) {
            ok &= standard_aa[data[i + j]];
        }
        if (!ok) {
            return false;
        }
    }
    std::uint8_t ok = 1;
    for (; i < n; ++i) {
        ok &= standard_aa[data[i]];
    }
    return ok != 0;
}

inline bool is_coding_bytes(std::span<const std::uint8_t> in) {
    return !in.empty() && all_standard(in);
}

inline bool is_canonical_bytes(std::span<const std::uint8_t> in) {
    return in.size() >= 2 && in.front() == 'C' && (in.back() == 'F' || in.back() == 'W') &&
           all_standard(in);
}

} // namespace codtok
