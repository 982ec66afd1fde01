// The AVX-512 VBMI residue loops: the reduced alphabet and the standard-letter class each as one
// 128-entry lookup (vpermi2b over two registers, indexed by a byte's low seven bits) per 64 bytes,
// with the proofs over all 256 bytes. The tables and proofs compile in every build; the loops
// where AVX-512 is compiled. Whole vectors in and out, no masks but the one a block's test reads
// as an integer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "residue/residue_avx2.hpp"
#include "residue/residue_sse2.hpp"
#include "residue/residue_tables.hpp"
#include "simd/vectors.hpp"

namespace codtok::detail {

// reduce_avx512[i] is reduce_map[i] for the 128 bytes without the top bit. A byte with it reads
// the entry of its low seven bits, below 0x80, so the larger of lookup and byte is the byte
// itself; for the others the larger is the lookup, since the reduced alphabet only ever rewrites
// a byte as a larger one.
constexpr simd::table128 make_reduce_avx512() {
    simd::table128 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = reduce_map[i];
    }
    return table;
}
inline constexpr simd::table128 reduce_avx512 = make_reduce_avx512();

constexpr std::uint8_t reduce_by_lookup_avx512(std::uint8_t byte) {
    const std::uint8_t looked_up = simd::vpermi2b_model(reduce_avx512, byte);
    return looked_up > byte ? looked_up : byte;
}

constexpr bool reduce_lookup_avx512_matches_map() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (reduce_by_lookup_avx512(b) != reduce_map[b]) {
            return false;
        }
    }
    return true;
}
static_assert(reduce_lookup_avx512_matches_map(), "the AVX-512 lookup and max are reduce_map");

// standard_avx512[i] is 0x80 when byte i is a standard letter, else 0. A byte passes when the top
// bit of its entry is set and its own is clear: a byte with the top bit reads the entry of its low
// seven bits, which its own top bit then clears.
constexpr simd::table128 make_standard_avx512() {
    simd::table128 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = standard_aa[i] != 0 ? 0x80 : 0;
    }
    return table;
}
inline constexpr simd::table128 standard_avx512 = make_standard_avx512();

// The ternary logic functions of the test (vpternlog's immediates): A and not B (C unused), and
// A and B and not C, which joins a second byte's entry and byte to the first's result.
inline constexpr int a_and_not_b = 0xF0 & ~0xCC & 0xFF;
inline constexpr int a_and_b_and_not_c = 0xF0 & 0xCC & ~0xAA & 0xFF;

constexpr bool standard_pass_model(std::uint8_t byte) {
    const std::uint8_t entry = simd::vpermi2b_model(standard_avx512, byte);
    return (simd::ternlog_model(entry, byte, entry, a_and_not_b) & 0x80) != 0;
}

constexpr bool standard_lookup_avx512_matches_table() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (standard_pass_model(b) != (standard_aa[b] != 0)) {
            return false;
        }
        // Joined with a second byte: both pass, or the block does not (the second of each kind).
        for (std::uint8_t second : {std::uint8_t{'A'}, std::uint8_t{'B'}, std::uint8_t{0xC1}}) {
            const std::uint8_t first = standard_pass_model(b) ? 0x80 : 0;
            const std::uint8_t joined = simd::ternlog_model(first, simd::vpermi2b_model(standard_avx512, second),
                                                            second, a_and_b_and_not_c);
            if (((joined & 0x80) != 0) != (standard_aa[b] != 0 && standard_aa[second] != 0)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(standard_lookup_avx512_matches_table(), "the AVX-512 lookup is standard_aa");

// One vector a step for the rewrite; two vectors and one branch a block for the test.
inline constexpr std::size_t reduce_block_avx512 = 64;
inline constexpr std::size_t standard_block_avx512 = 128;

#if defined(CODTOK_HAVE_AVX512)

// Rewrites the whole blocks of in[0, n), then one AVX2 block when that many bytes are left; ORs
// their bytes into `seen` (only its top bit is kept) and returns the bytes done.
CODTOK_TARGET_AVX512 inline std::size_t reduce_blocks_avx512(const std::uint8_t *in, std::size_t n,
                                                             std::uint8_t *out, std::uint8_t &seen) {
    constexpr std::size_t block = reduce_block_avx512;
    const std::size_t blocks = n / block;
    const __m512i low = simd::load_table(reduce_avx512, 0);
    const __m512i high = simd::load_table(reduce_avx512, 64);
    __m512i all = _mm512_setzero_si512();
    for (std::size_t i = 0; i < block * blocks; i += block) {
        const __m512i x = simd::load64(in + i);
        simd::store64(out + i, _mm512_max_epu8(_mm512_permutex2var_epi8(low, x, high), x));
        all = _mm512_or_si512(all, x);
    }
    // The top bits as an integer, one per byte.
    seen |= _mm512_movepi8_mask(all) != 0 ? 0x80 : 0;
    std::size_t done = block * blocks;
    if (n - done >= reduce_block_avx2) {
        done += reduce_blocks_avx2(in + done, reduce_block_avx2, out + done, seen);
    }
    return done;
}

// The lookup's entry with the byte's own top bit cleared, in one ternary logic instruction: what a
// byte passes with.
CODTOK_TARGET_AVX512 inline __m512i standard_pass_avx512(__m512i x, __m512i low, __m512i high) {
    const __m512i entry = _mm512_permutex2var_epi8(low, x, high);
    return _mm512_ternarylogic_epi32(entry, x, entry, a_and_not_b);
}

// Whether every byte of a vector passes, its mask of top bits read as an integer.
CODTOK_TARGET_AVX512 inline bool all_pass_avx512(__m512i ok) { return _mm512_movepi8_mask(ok) == ~std::uint64_t{0}; }

// The bytes of in[0, n) before the first whole block that holds a byte other than a standard
// letter; when none does, one more vector when 64 bytes are left, then SSE2 finishes the rest
// (standard_rest_sse2), as the AVX2 scan does.
CODTOK_TARGET_AVX512 inline std::size_t standard_blocks_avx512(const std::uint8_t *in, std::size_t n) {
    constexpr std::size_t block = standard_block_avx512;
    static_assert(block == 128, "two vectors a block");
    const std::size_t blocks = n / block;
    const __m512i low = simd::load_table(standard_avx512, 0);
    const __m512i high = simd::load_table(standard_avx512, 64);
    for (std::size_t i = 0; i < block * blocks; i += block) {
        const __m512i y = simd::load64(in + i + 64);
        const __m512i ok = _mm512_ternarylogic_epi32(standard_pass_avx512(simd::load64(in + i), low, high),
                                                     _mm512_permutex2var_epi8(low, y, high), y, a_and_b_and_not_c);
        if (!all_pass_avx512(ok)) {
            return i;
        }
    }
    std::size_t done = block * blocks;
    if (n - done >= 64) {
        if (!all_pass_avx512(standard_pass_avx512(simd::load64(in + done), low, high))) {
            return done;
        }
        done += 64;
    }
    return standard_rest_sse2(in, n, done);
}
#endif

} // namespace codtok::detail
