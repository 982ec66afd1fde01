// The AVX2 loop of the k-mer ids: 32 bytes' digits a step by byte shuffles of the alphabet's
// nibble tables (kmer_plan.hpp), then each window's id by Horner's rule over its k digits, 16
// windows a step in 16-bit lanes (8 in 32-bit lanes for ids of more than 16 bits). It stops before
// the first block holding a byte outside the alphabet, which the scalar loop then takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/vectors.hpp"
#include "tokenize/kmer_plan.hpp"

namespace codtok::detail {

#if defined(CODTOK_HAVE_AVX2)

// The plan's nibble tables as vectors, only those of high nibbles that hold a letter (two for
// ACGT), made once a call.
struct kmer_lookup_avx2 {
    __m256i table[8];
    __m256i high[8];
    int count = 0;
};

CODTOK_TARGET_AVX2 inline void make_kmer_lookup_avx2(const kmer_plan &plan, kmer_lookup_avx2 &lookup) {
    for (int h = 0; h < 8; ++h) {
        if ((plan.nibbles >> h & 1) != 0) {
            lookup.table[lookup.count] = simd::both_halves(plan.nibble_digits[static_cast<std::size_t>(h)]);
            lookup.high[lookup.count] = _mm256_set1_epi8(static_cast<char>(h));
            ++lookup.count;
        }
    }
}

// The digits of 32 bytes: not_a_digit wherever no table of the plan's high nibbles has the byte
// (so for every byte of 0x80 or more).
CODTOK_TARGET_AVX2 inline __m256i kmer_digits_avx2(__m256i bytes, const kmer_lookup_avx2 &lookup) {
    const __m256i low_bits = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(bytes, low_bits);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_bits);
    __m256i digits = _mm256_set1_epi8(static_cast<char>(not_a_digit));
    for (int t = 0; t < lookup.count; ++t) {
        const __m256i here = _mm256_cmpeq_epi8(high, lookup.high[t]);
        digits = _mm256_blendv_epi8(digits, _mm256_shuffle_epi8(lookup.table[t], low), here);
    }
    return digits;
}

// Eight digits from d, zero-extended to 32-bit lanes.
CODTOK_TARGET_AVX2 inline __m256i kmer_eight_digits(const std::uint8_t *d) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
}

// Writes shift + id of windows 0 to done - 1 of in[0, n) into out, as 32-bit numbers, and returns
// done: every window where there are at least 16 (or 8), up to the first block that holds a byte
// outside the alphabet. Only for a plan with `vector` set; the caller makes the rest.
CODTOK_TARGET_AVX2 inline std::size_t kmer_blocks_avx2(const std::uint8_t *in, std::size_t n, const kmer_plan &plan,
                                                       std::uint32_t shift, std::uint32_t *out) {
    const std::size_t k = plan.k;
    if (!plan.vector || n < k) {
        return 0;
    }
    const std::size_t lanes = plan.narrow ? 16 : 8;
    const std::size_t windows = n - k + 1;
    const __m128i bits = _mm_cvtsi32_si128(plan.bits);
    const __m256i add = _mm256_set1_epi32(static_cast<int>(shift));
    kmer_lookup_avx2 lookup;
    make_kmer_lookup_avx2(plan, lookup);
    alignas(32) std::uint8_t digits[kmer_block_windows + 16 + kmer_max_k];
    std::size_t done = 0;
    while (windows - done >= lanes) {
        const std::size_t count = kmer_block(windows - done, lanes);
        // The block's bytes: count + k - 1 of them, all within the input.
        const std::uint8_t *bytes = in + done;
        const std::size_t need = count + k - 1;
        // 32 bytes a step, the last step overlapping the one before; fewer than 32 one by one.
        __m256i seen = _mm256_setzero_si256();
        std::uint8_t tail = 0;
        if (need >= 32) {
            for (std::size_t step = 0; step < need; step += 32) {
                const std::size_t i = last_step(step, need, 32);
                const __m256i d = kmer_digits_avx2(simd::load32(bytes + i), lookup);
                seen = _mm256_or_si256(seen, d);
                simd::store32(digits + i, d);
            }
        } else {
            for (std::size_t i = 0; i < need; ++i) {
                digits[i] = plan.digit[bytes[i]];
                tail = static_cast<std::uint8_t>(tail | digits[i]);
            }
        }
        if (_mm256_movemask_epi8(seen) != 0 || (tail & 0x80) != 0) {
            return done;
        }
        std::uint32_t *to = out + done;
        if (plan.narrow) {
            for (std::size_t step = 0; step < count; step += 16) {
                const std::size_t s = last_step(step, count, 16);
                const std::uint8_t *d = digits + s;
                __m256i id = _mm256_cvtepu8_epi16(simd::load16(d));
                for (std::size_t j = 1; j < k; ++j) {
                    id = _mm256_or_si256(_mm256_sll_epi16(id, bits), _mm256_cvtepu8_epi16(simd::load16(d + j)));
                }
                const __m256i first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(id));
                const __m256i second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(id, 1));
                simd::store32(to + s, _mm256_add_epi32(first, add));
                simd::store32(to + s + 8, _mm256_add_epi32(second, add));
            }
        } else {
            for (std::size_t step = 0; step < count; step += 8) {
                const std::size_t s = last_step(step, count, 8);
                const std::uint8_t *d = digits + s;
                __m256i id = kmer_eight_digits(d);
                for (std::size_t j = 1; j < k; ++j) {
                    id = _mm256_or_si256(_mm256_sll_epi32(id, bits), kmer_eight_digits(d + j));
                }
                simd::store32(to + s, _mm256_add_epi32(id, add));
            }
        }
        done += count;
    }
    return done;
}

#endif

} // namespace codtok::detail
