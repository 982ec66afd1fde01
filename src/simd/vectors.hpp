// Vector helpers the kernels share. Each function is compiled for the instruction set it uses;
// callers reach the AVX2 ones only after simd::has_avx2().
#pragma once

#include <array>
#include <cstdint>

#include "simd/dispatch.hpp"

#if defined(CODTOK_USE_SSE2) || defined(CODTOK_USE_AVX2)
#include <immintrin.h>
#endif

namespace codtok::simd {

#if defined(CODTOK_USE_SSE2)
inline __m128i load16(const std::uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Eight bytes from each of two places in one vector.
inline __m128i load8_pair(const std::uint8_t *first, const std::uint8_t *second) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second)));
}
#endif

#if defined(CODTOK_USE_AVX2)
// GCC and Clang compile a function's intrinsics only for the instruction sets it is marked for.
#if defined(CODTOK_MSVC)
#define CODTOK_TARGET_AVX2
#else
#define CODTOK_TARGET_AVX2 __attribute__((target("avx2")))
#endif

CODTOK_TARGET_AVX2 inline __m256i load32(const std::uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Sixteen bytes from each of two places, the first in the low half: what GCC's and Clang's
// _mm256_loadu2_m128i do, which older MSVC lacks.
CODTOK_TARGET_AVX2 inline __m256i load16_halves(const std::uint8_t *low, const std::uint8_t *high) {
    return _mm256_insertf128_si256(_mm256_castsi128_si256(load16(low)), load16(high), 1);
}

CODTOK_TARGET_AVX2 inline void store32(void *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// A 16-entry table in both halves of a vector: byte shuffles look up within each half.
CODTOK_TARGET_AVX2 inline __m256i both_halves(const std::array<std::uint8_t, 16> &table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table.data())));
}
#endif

} // namespace codtok::simd
