// Where the byte kernels choose their code path: which instruction sets the build compiles, which
// loop this CPU runs, and from what input size each vector loop pays off.
//
// CODTOK_HAVE_SSE2, CODTOK_HAVE_AVX2 and CODTOK_HAVE_NEON say which loops are compiled: everything
// the target has, unless the build turns them off (CMake option CODTOK_SIMD):
//   AUTO  (no define) x86-64: AVX2, chosen at run time, over SSE2; aarch64: NEON
//   SSE2  (CODTOK_NO_AVX2) x86-64 without AVX2: what a CPU without it runs
//   NONE  (CODTOK_NO_SIMD) no vector code: the plain loops, on every CPU
// NEON is part of every AArch64 CPU and SSE2 of every x86-64 CPU, so only AVX2 is asked of the CPU
// at run time. Nothing here is read at run time but the CPU's own answer.
//
// Each kernel family is one list of (loop, kernel) pairs, best first, ending in the plain loop
// (simd::family): the choice and the call both follow from it, so a listed loop is a called one.
// Adding an instruction set means a loop value, its CPU's answer and its CODTOK_IF_ macro here, a
// line in each family's list, and its kernels.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

// MSVC proper (not Clang in its clothes) has no GCC builtins, attributes or inline assembly: it
// asks the CPU through <intrin.h> and compiles AVX2 intrinsics in any function.
#if defined(_MSC_VER) && !defined(__clang__)
#define CODTOK_MSVC 1
#endif

#if !defined(CODTOK_NO_SIMD)
// GCC and Clang name SSE2 __SSE2__; MSVC says _M_X64 alone, as every x86-64 CPU has SSE2.
#if defined(__SSE2__) || defined(_M_X64)
#define CODTOK_HAVE_SSE2 1
#endif
#if defined(CODTOK_HAVE_SSE2) && (defined(__x86_64__) || defined(_M_X64)) && !defined(CODTOK_NO_AVX2)
#define CODTOK_HAVE_AVX2 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define CODTOK_HAVE_NEON 1
#endif
#endif

// A family's entry for a loop this build compiles, and nothing where it does not (the kernel of
// a loop not compiled is not even declared): CODTOK_IF_AVX2(simd::kernel<...>) in a family's list.
#if defined(CODTOK_HAVE_SSE2)
#define CODTOK_IF_SSE2(...) __VA_ARGS__,
#else
#define CODTOK_IF_SSE2(...)
#endif
#if defined(CODTOK_HAVE_AVX2)
#define CODTOK_IF_AVX2(...) __VA_ARGS__,
#else
#define CODTOK_IF_AVX2(...)
#endif
#if defined(CODTOK_HAVE_NEON)
#define CODTOK_IF_NEON(...) __VA_ARGS__,
#else
#define CODTOK_IF_NEON(...)
#endif

#if defined(CODTOK_HAVE_AVX2) && defined(CODTOK_MSVC)
#include <intrin.h>
#elif defined(CODTOK_HAVE_AVX2)
#include <cpuid.h>
#endif

namespace codtok::simd {

// The smallest input each vector loop takes: below it a smaller loop runs, for which a vector
// setup costs more than it saves. Each loop's block size is fixed by its code and lives with it.
inline constexpr std::size_t translate_min_codons = 64;
inline constexpr std::size_t reduce_min_bytes = 64;
inline constexpr std::size_t standard_min_bytes = 64;
// SSE2's standard test reads 8 to 15 bytes as two overlapping halves.
inline constexpr std::size_t standard_sse2_min_bytes = 8;

// The loops a kernel family may have: the plain one, and one per instruction set.
enum class loop { plain, sse2, avx2, neon };

constexpr std::string_view loop_name(loop which) {
    switch (which) {
    case loop::sse2:
        return "sse2";
    case loop::avx2:
        return "avx2";
    case loop::neon:
        return "neon";
    case loop::plain:
        break;
    }
    return "plain";
}

#if defined(CODTOK_HAVE_AVX2)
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
#endif

// Whether this CPU runs a loop. Only AVX2's answer waits for the CPU; every other one is known at
// compile time.
constexpr bool runs(loop which) {
    switch (which) {
    case loop::plain:
        return true;
    case loop::sse2:
#if defined(CODTOK_HAVE_SSE2)
        return true;
#else
        return false;
#endif
    case loop::avx2:
#if defined(CODTOK_HAVE_AVX2)
        return has_avx2();
#else
        return false;
#endif
    case loop::neon:
#if defined(CODTOK_HAVE_NEON)
        return true;
#else
        return false;
#endif
    }
    return false;
}

// One entry of a family: a loop, its kernel, and the smallest size it takes. Every kernel of a
// family has one signature, (pointer, size, further arguments...) -> what it did, which the scalar
// loop after it does not repeat.
template <loop Which, auto Kernel, std::size_t MinSize = 0> struct kernel {
    static constexpr loop which = Which;
    static constexpr auto call = Kernel;
    static constexpr std::size_t min_size = MinSize;
};

// How a kernel picks its loop: the best one this CPU runs, as the module does; or, in the kernel
// tests, as if the named loop were this CPU's best (from there on down the list, so a short input
// still takes the smaller loop that CPU would take).
struct best_loop {};
struct from_loop {
    loop first;
};

template <typename... Kernels> struct last_of;
template <typename Last> struct last_of<Last> {
    using type = Last;
};
template <typename First, typename... Rest> struct last_of<First, Rest...> : last_of<Rest...> {};
template <typename... Kernels> using last_kernel = typename last_of<Kernels...>::type;

// A kernel family: its entries, best first, the plain one last. best() is the first loop this CPU
// runs (on a long input), a constant where the build leaves no run-time question; run() calls the
// first kernel this CPU runs that takes the size, through a direct call each: nothing else picks a
// loop.
template <typename... Kernels> struct family {
    static constexpr std::array<loop, sizeof...(Kernels)> loops = {Kernels::which...};
    static_assert(loops.back() == loop::plain, "a family ends in its plain loop");
    static_assert(((Kernels::which != loop::plain || Kernels::min_size == 0) && ...),
                  "the plain loop takes every size");
    static_assert((std::is_same_v<decltype(Kernels::call), decltype(last_kernel<Kernels...>::call)> && ...),
                  "one signature for every kernel of a family");

    static constexpr loop best() {
        loop chosen = loop::plain;
        (void)((runs(Kernels::which) ? (chosen = Kernels::which, true) : false) || ...);
        return chosen;
    }

    template <typename Pointer, typename... Args>
    static std::size_t run(best_loop, Pointer in, std::size_t n, Args &&...args) {
        std::size_t done = 0;
        (void)(((runs(Kernels::which) && n >= Kernels::min_size)
                    ? (done = Kernels::call(in, n, std::forward<Args>(args)...), true)
                    : false) ||
               ...);
        return done;
    }

    template <typename Pointer, typename... Args>
    static std::size_t run(from_loop choice, Pointer in, std::size_t n, Args &&...args) {
        std::size_t done = 0;
        bool reached = false;
        (void)(((reached = reached || Kernels::which == choice.first) && runs(Kernels::which) &&
                        n >= Kernels::min_size
                    ? (done = Kernels::call(in, n, std::forward<Args>(args)...), true)
                    : false) ||
               ...);
        return done;
    }
};

} // namespace codtok::simd
