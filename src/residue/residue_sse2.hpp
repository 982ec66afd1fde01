// The SSE2 standard-letter test: the standard letters as one byte range less a few holes, tested by
// a handful of compares sixteen bytes at a time, with the proofs that it is the standard_aa table.
// The AVX2 loop runs the same test on wider vectors. The range and its proofs compile in every
// build; the loops where SSE2 is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "residue/residue_tables.hpp"
#include "simd/vectors.hpp"

namespace codtok::detail {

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

// The range test as one signed compare: adding standard_shift moves `first` to -128, and a byte
// lies in [first, last] exactly when the sum is below standard_limit.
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

// The SSE2 steps: one vector, and 8 to 15 bytes read as two halves.
inline constexpr std::size_t standard_sse2_bytes = 16;
inline constexpr std::size_t standard_sse2_half_bytes = 8;
static_assert(standard_sse2_half_bytes == simd::standard_sse2_min_bytes, "the two halves are the shortest input");

#if defined(CODTOK_HAVE_SSE2)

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

// The standard test of bytes i..n-1 of data (those before i are known to pass), for n of 8 or
// more: n when every byte passes, else the start of the first piece that holds another byte,
// which the scalar loop then finds. The test holds for all bytes exactly when it holds for every
// piece of a cover of them, so a byte may be read twice: the last sixteen bytes end the scan, and
// 8 to 15 bytes are read as their first and last eight.
inline std::size_t standard_rest_sse2(const std::uint8_t *data, std::size_t n, std::size_t i) {
    constexpr std::size_t width = standard_sse2_bytes;
    constexpr std::size_t half = standard_sse2_half_bytes;
    if (n >= width) {
        for (; i + width <= n; i += width) {
            if (!standard_vector(simd::load16(data + i))) {
                return i;
            }
        }
        return i == n || standard_vector(simd::load16(data + n - width)) ? n : i;
    }
    return standard_vector(simd::load8_pair(data + i, data + n - half)) ? n : i;
}

// The SSE2 standard scan, from the first byte.
inline std::size_t standard_blocks_sse2(const std::uint8_t *data, std::size_t n) {
    return standard_rest_sse2(data, n, 0);
}
#endif

} // namespace codtok::detail
