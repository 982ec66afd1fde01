// Vector helpers the kernels share, each compiled only where its instruction set is, and the
// models of instructions the proofs run, compiled everywhere. Callers reach the AVX2 helpers only
// after the CPU has said it runs them (simd::runs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd/dispatch.hpp"

#if defined(CODTOK_HAVE_SSE2)
#include <immintrin.h>
#endif
#if defined(CODTOK_HAVE_NEON)
#include <arm_neon.h>
#endif
// SIMDe's native aliases give its portable AVX-512 the intrinsics' own names, so the kernel tests'
// second build compiles the very source of the AVX-512 loops for a CPU with AVX2 alone.
#if defined(CODTOK_SIMDE)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#endif

namespace codtok::simd {

#if defined(CODTOK_HAVE_SSE2)
inline __m128i load16(const std::uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Eight bytes from each of two places in one vector.
inline __m128i load8_pair(const std::uint8_t *first, const std::uint8_t *second) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second)));
}
#endif

#if defined(CODTOK_HAVE_AVX2)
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

#if defined(CODTOK_HAVE_AVX512)
// The AVX-512 loops use AVX-512F, BW and VBMI, and AVX2 for their tails. MSVC compiles them in
// any function; through SIMDe they are ordinary code of a program built for AVX2.
#if defined(CODTOK_MSVC) || defined(CODTOK_SIMDE)
#define CODTOK_TARGET_AVX512
#else
#define CODTOK_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

// Only whole-vector loads and stores, never masked ones: a loop touches exactly the bytes its
// blocks cover, natively and through SIMDe alike.
CODTOK_TARGET_AVX512 inline __m512i load64(const std::uint8_t *p) { return _mm512_loadu_si512(p); }
CODTOK_TARGET_AVX512 inline void store64(void *p, __m512i v) { _mm512_storeu_si512(p, v); }
template <std::size_t N> CODTOK_TARGET_AVX512 inline __m512i load_table(const std::array<std::uint8_t, N> &table, std::size_t at) {
    return _mm512_loadu_si512(table.data() + at);
}
#endif

// What pshufb gives for one byte of a 16-entry table: 0 for an index with its top bit set, else
// the entry of its low four bits.
constexpr std::uint8_t pshufb_model(const std::array<std::uint8_t, 16> &table, std::uint8_t index) {
    return index >= 0x80 ? std::uint8_t{0} : table[index & 15];
}

// The NEON loops look bytes up in 64-entry tables indexed by the byte's offset from 0x40, so one
// table covers the upper-case letters and their neighbours.
inline constexpr std::uint8_t neon_window = 0x40;
using table64 = std::array<std::uint8_t, 64>;

// What tbl and tbx do with a four-register table: an index below 64 reads the table; any other
// index gives 0 (tbl) or keeps the destination's byte (tbx). The models the proofs run.
constexpr std::uint8_t tbl_model(const table64 &table, std::uint8_t index) {
    return index < table.size() ? table[index] : std::uint8_t{0};
}
constexpr std::uint8_t tbx_model(std::uint8_t destination, const table64 &table, std::uint8_t index) {
    return index < table.size() ? table[index] : destination;
}
// The index a NEON loop computes for a byte: its offset from the window, modulo 256.
constexpr std::uint8_t window_offset(int byte) { return static_cast<std::uint8_t>(byte - neon_window); }

// What vpermb and vpermi2b/vpermt2b give for one byte: the entry of a 64-entry table at the index's
// low six bits, and of a 128-entry table (two registers) at its low seven bits; the higher bits
// are ignored. The models the AVX-512 proofs run.
using table128 = std::array<std::uint8_t, 128>;
constexpr std::uint8_t vpermb_model(const table64 &table, std::uint8_t index) { return table[index & 63]; }
constexpr std::uint8_t vpermi2b_model(const table128 &table, std::uint8_t index) { return table[index & 127]; }
// What vpternlog gives for one byte: bit i of the result is bit (4 a_i + 2 b_i + c_i) of imm.
constexpr std::uint8_t ternlog_model(std::uint8_t a, std::uint8_t b, std::uint8_t c, int imm) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int row = ((a >> bit) & 1) << 2 | ((b >> bit) & 1) << 1 | ((c >> bit) & 1);
        out = static_cast<std::uint8_t>(out | ((imm >> row) & 1) << bit);
    }
    return out;
}

#if defined(CODTOK_HAVE_NEON)
inline uint8x16x4_t load_table64(const table64 &table) { return vld1q_u8_x4(table.data()); }

// The offset of each byte from the window: the index of a 64-entry lookup.
inline uint8x16_t window_index(uint8x16_t bytes) { return vsubq_u8(bytes, vdupq_n_u8(neon_window)); }
#endif

} // namespace codtok::simd
