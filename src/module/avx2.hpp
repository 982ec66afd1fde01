// What the vector kernels share: AVX2 is chosen at run time, so the module is built for any
// x86-64 and uses the wider loops only where the CPU has them.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CODTOK_HAVE_AVX2 1

namespace codtok::detail {

inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

// A 16-entry table in both halves of a vector: byte shuffles look up within each half.
__attribute__((target("avx2"))) inline __m256i both_halves(const std::array<std::uint8_t, 16> &table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table.data())));
}

} // namespace codtok::detail
#endif
