// Where the byte kernels choose their code path: which instruction sets the build may use, whether
// the CPU running the module has AVX2, and from what input size each vector loop pays off.
//
// The build picks the highest instruction set with CODTOK_SIMD_MAX (CMake option CODTOK_SIMD):
//   2  AVX2, chosen at run time, with SSE2 below it (the default; the module runs on any x86-64)
//   1  SSE2 only: what a CPU without AVX2 runs
//   0  no vector code: the plain loops, which is all that non-x86 CPUs run
// Nothing here is read at run time but the CPU's own answer.
#pragma once

#include <cstddef>

#ifndef CODTOK_SIMD_MAX
#define CODTOK_SIMD_MAX 2
#endif

#if CODTOK_SIMD_MAX >= 1 && defined(__SSE2__)
#define CODTOK_USE_SSE2 1
#endif
#if CODTOK_SIMD_MAX >= 2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CODTOK_USE_AVX2 1
#endif

#if defined(CODTOK_USE_AVX2)
#include <cpuid.h>
#endif

namespace codtok::simd {

// Block sizes of the vector loops, and the smallest input each takes; shorter inputs run the
// scalar loop, for which a vector setup costs more than it saves.
inline constexpr std::size_t translate_block_codons = 32;     // AVX2: 96 input bytes a block
inline constexpr std::size_t translate_min_codons = 64;
inline constexpr std::size_t reduce_block_bytes = 32;         // AVX2
inline constexpr std::size_t reduce_min_bytes = 64;
inline constexpr std::size_t standard_block_bytes = 64;       // AVX2: two vectors, one branch
inline constexpr std::size_t standard_min_bytes = 64;
inline constexpr std::size_t standard_sse2_bytes = 16;        // SSE2: one vector a step
inline constexpr std::size_t standard_sse2_half_bytes = 8;    // SSE2: 8 to 15 bytes as two halves
inline constexpr std::size_t standard_plain_block_bytes = 32; // no vectors: one branch a block

#if defined(CODTOK_USE_AVX2)
namespace detail {
// Asks the CPU itself rather than a compiler runtime's feature cache, which some toolchains'
// runtimes never fill in a shared object. AVX2 needs three answers: the instruction set
// (leaf 7, EBX bit 5), AVX with XSAVE enabled by the operating system (leaf 1, ECX bits 28 and
// 27), and the operating system saving the wide registers on a context switch (XCR0 bits 1 and 2:
// SSE and AVX state).
inline bool cpu_reports_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx)) {
        return false;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;
    if ((xcr0_low & sse_and_avx_state) != sse_and_avx_state) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    constexpr unsigned avx2 = 1u << 5;
    return (ebx & avx2) != 0;
}
} // namespace detail

// Whether the AVX2 loops may run on this CPU: asked once, then remembered.
inline bool has_avx2() {
    static const bool answer = detail::cpu_reports_avx2();
    return answer;
}
#else
constexpr bool has_avx2() { return false; }
#endif

} // namespace codtok::simd
