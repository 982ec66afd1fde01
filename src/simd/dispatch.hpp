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

// MSVC proper (not Clang in its clothes) has no GCC builtins, attributes or inline assembly: it
// asks the CPU through <intrin.h> and compiles AVX2 intrinsics in any function.
#if defined(_MSC_VER) && !defined(__clang__)
#define CODTOK_MSVC 1
#endif

// GCC and Clang name the CPU __x86_64__ and SSE2 __SSE2__; MSVC says _M_X64 alone, as every x86-64
// CPU has SSE2.
#if CODTOK_SIMD_MAX >= 1 && (defined(__SSE2__) || defined(_M_X64))
#define CODTOK_USE_SSE2 1
#endif
#if CODTOK_SIMD_MAX >= 2 && defined(CODTOK_USE_SSE2) && (defined(__x86_64__) || defined(_M_X64))
#define CODTOK_USE_AVX2 1
#endif

#if defined(CODTOK_USE_AVX2) && defined(CODTOK_MSVC)
#include <intrin.h>
#elif defined(CODTOK_USE_AVX2)
#include <cpuid.h>
#endif

namespace codtok::simd {

// The smallest input each vector loop takes: below it the scalar loop runs, for which a vector
// setup costs more than it saves. Each loop's block size is fixed by its code and lives with it.
inline constexpr std::size_t translate_min_codons = 64;
inline constexpr std::size_t reduce_min_bytes = 64;
inline constexpr std::size_t standard_min_bytes = 64;

#if defined(CODTOK_USE_AVX2)
namespace detail {
struct cpuid_registers {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The instruction cpuid for a leaf and subleaf, asked of the CPU itself rather than of a compiler
// runtime's feature cache, which some toolchains' runtimes never fill in a shared object.
inline cpuid_registers cpuid(unsigned leaf, unsigned subleaf) {
    cpuid_registers r;
#if defined(CODTOK_MSVC)
    int out[4];
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<unsigned>(out[0]), static_cast<unsigned>(out[1]), static_cast<unsigned>(out[2]),
         static_cast<unsigned>(out[3])};
#else
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
    return r;
}

// The low half of XCR0, the register state that the operating system saves on a context switch.
inline unsigned xcr0_low() {
#if defined(CODTOK_MSVC)
    return static_cast<unsigned>(_xgetbv(0));
#else
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
#endif
}

// AVX2 needs three answers: the instruction set (leaf 7, EBX bit 5), AVX with XSAVE enabled by
// the operating system (leaf 1, ECX bits 28 and 27), and the operating system saving the wide
// registers on a context switch (XCR0 bits 1 and 2: SSE and AVX state).
inline bool cpu_reports_avx2() {
    const unsigned max_leaf = cpuid(0, 0).eax;
    if (max_leaf < 7) {
        return false;
    }
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((cpuid(1, 0).ecx & (osxsave | avx)) != (osxsave | avx)) {
        return false;
    }
    constexpr unsigned sse_and_avx_state = 0x6;
    if ((xcr0_low() & sse_and_avx_state) != sse_and_avx_state) {
        return false;
    }
    constexpr unsigned avx2 = 1u << 5;
    return (cpuid(7, 0).ebx & avx2) != 0;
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
