// Where the byte kernels choose their code path: which instruction sets the build compiles, which
// loop this CPU runs, and from what input size each vector loop pays off.
//
// CODTOK_HAVE_SSE2, CODTOK_HAVE_AVX2, CODTOK_HAVE_AVX512 and CODTOK_HAVE_NEON say which loops are
// compiled: everything the target has, unless the build turns them off (CMake option CODTOK_SIMD):
//   AUTO  (no define) x86-64: AVX-512 VBMI and AVX2, chosen at run time, over SSE2; aarch64: NEON
//   AVX2  (CODTOK_NO_AVX512) x86-64 without the AVX-512 loops
//   SSE2  (CODTOK_NO_AVX2) x86-64 without AVX2 (and so without AVX-512): what a CPU without it runs
//   NONE  (CODTOK_NO_SIMD) no vector code: the plain loops, on every CPU
// CODTOK_SIMDE (the kernel tests' second build only) compiles the AVX-512 loops against SIMDe's
// portable AVX-512 in a program built for AVX2, so that their logic runs on a CPU without them.
//
// What this CPU runs is one pure function of its answers: cpuid and XCR0 (on macOS, sysctl for
// AVX-512) are read once into a cpu_report, usable_features() maps that to the features the
// program may use, and a loop runs when it is compiled and its requirement mask is within them.
// NEON is part of every AArch64 CPU and SSE2 of every x86-64 CPU, so only x86-64's wider sets are
// asked of the CPU at run time. Nothing here is read at run time but the CPU's own answer.
//
// Each kernel family is one list of (loop, kernel) pairs, best first, ending in the plain loop
// (simd::family): the choice and the call both follow from it, so a listed loop is a called one.
// Adding an instruction set means a loop value and its row in loop_table (its name, its mask),
// its CODTOK_IF_ macro, a line in each family's list, and its kernels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

// MSVC proper (not Clang in its clothes) has no GCC builtins, attributes or inline assembly: it
// asks the CPU through <intrin.h> and compiles AVX2 and AVX-512 intrinsics in any function.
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
// The AVX-512 loops finish their tails with AVX2's, so they come only with it.
#if defined(CODTOK_HAVE_AVX2) && !defined(CODTOK_NO_AVX512)
#define CODTOK_HAVE_AVX512 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#define CODTOK_HAVE_NEON 1
#endif
#endif

#if defined(CODTOK_SIMDE) && !defined(CODTOK_HAVE_AVX512)
#error "CODTOK_SIMDE builds the AVX-512 loops through SIMDe: it needs an x86-64 build with AVX2 and AVX-512"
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
#if defined(CODTOK_HAVE_AVX512)
#define CODTOK_IF_AVX512(...) __VA_ARGS__,
#else
#define CODTOK_IF_AVX512(...)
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
#if defined(CODTOK_HAVE_AVX2) && defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace codtok::simd {

// The smallest input each vector loop takes: below it a smaller loop runs, for which a vector
// setup costs more than it saves. Each loop's block size is fixed by its code and lives with it.
inline constexpr std::size_t translate_min_codons = 64;
inline constexpr std::size_t reduce_min_bytes = 64;
inline constexpr std::size_t standard_min_bytes = 64;
// SSE2's standard test reads 8 to 15 bytes as two overlapping halves.
inline constexpr std::size_t standard_sse2_min_bytes = 8;
// The k-mer ids' vector loop makes 16 windows a step.
inline constexpr std::size_t kmer_min_bytes = 32;

// The features a loop may need, one bit each: what the CPU and its operating system let a program
// use, not merely what cpuid lists.
using feature_set = std::uint32_t;
namespace feature {
inline constexpr feature_set sse2 = 1u << 0;
inline constexpr feature_set avx2 = 1u << 1;
inline constexpr feature_set avx512f = 1u << 2;
inline constexpr feature_set avx512bw = 1u << 3;
inline constexpr feature_set avx512vbmi = 1u << 4;
inline constexpr feature_set neon = 1u << 5;
} // namespace feature

// The loops a kernel family may have: the plain one, and one per instruction set.
enum class loop { plain, sse2, avx2, avx512vbmi, neon };

// Whether this build compiles the loops of an instruction set.
#if defined(CODTOK_HAVE_SSE2)
inline constexpr bool compiled_sse2 = true;
#else
inline constexpr bool compiled_sse2 = false;
#endif
#if defined(CODTOK_HAVE_AVX2)
inline constexpr bool compiled_avx2 = true;
#else
inline constexpr bool compiled_avx2 = false;
#endif
#if defined(CODTOK_HAVE_AVX512)
inline constexpr bool compiled_avx512 = true;
#else
inline constexpr bool compiled_avx512 = false;
#endif
#if defined(CODTOK_HAVE_NEON)
inline constexpr bool compiled_neon = true;
#else
inline constexpr bool compiled_neon = false;
#endif

// Every loop: its name (as the kernel tests and the loop report print it), what it needs of the
// CPU, and whether this build compiles it. The AVX-512 loops finish with AVX2's, so they need AVX2
// too. Built for AVX2 through SIMDe, they need what the program was compiled for and no more.
struct loop_info {
    loop which;
    std::string_view name;
    feature_set need;
    bool compiled;
};
#if defined(CODTOK_SIMDE)
inline constexpr feature_set avx512_loop_need = feature::avx2;
#else
inline constexpr feature_set avx512_loop_need =
    feature::avx2 | feature::avx512f | feature::avx512bw | feature::avx512vbmi;
#endif
inline constexpr loop_info loop_table[] = {
    {loop::plain, "plain", 0, true},
    {loop::sse2, "sse2", feature::sse2, compiled_sse2},
    {loop::avx2, "avx2", feature::avx2, compiled_avx2},
    {loop::avx512vbmi, "avx512vbmi", avx512_loop_need, compiled_avx512},
    {loop::neon, "neon", feature::neon, compiled_neon},
};

constexpr const loop_info &info(loop which) {
    for (const loop_info &row : loop_table) {
        if (row.which == which) {
            return row;
        }
    }
    return loop_table[0];
}
constexpr std::string_view loop_name(loop which) { return info(which).name; }
constexpr feature_set loop_need(loop which) { return info(which).need; }

// Whether a loop may run where `have` are the usable features (compiled or not).
constexpr bool usable(loop which, feature_set have) {
    const feature_set need = loop_need(which);
    return (have & need) == need;
}

// --- the CPU's answers -----------------------------------------------------------------------

// What an x86-64 CPU and its operating system answer, read once (read_cpu_report): the raw
// registers, so that a table of cases can give any combination. On macOS the kernel turns the
// AVX-512 state on in XCR0 only at a thread's first AVX-512 instruction, so XCR0 does not say
// whether it may be used; there the sysctl answers (hw.optional.avx512f, ...bw, ...vbmi) say it.
struct cpu_report {
    unsigned max_leaf = 0;  // cpuid leaf 0, EAX
    unsigned leaf1_ecx = 0; // cpuid leaf 1, ECX
    unsigned leaf7_ebx = 0; // cpuid leaf 7 subleaf 0, EBX
    unsigned leaf7_ecx = 0; // cpuid leaf 7 subleaf 0, ECX
    unsigned xcr0 = 0;      // XCR0's low half (0 where OSXSAVE is clear: xgetbv would fault)
    bool avx512_by_sysctl = false;
    feature_set sysctl_avx512 = 0; // the AVX-512 features sysctl reports, where it is asked
};

namespace cpu_bits {
inline constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;      // leaf 1, ECX
inline constexpr unsigned avx2 = 1u << 5;                          // leaf 7, EBX
inline constexpr unsigned avx512f = 1u << 16, avx512bw = 1u << 30; // leaf 7, EBX
inline constexpr unsigned avx512vbmi = 1u << 1;                    // leaf 7, ECX
// XCR0: the register state the operating system saves on a context switch.
inline constexpr unsigned sse_and_avx_state = 0x6; // XMM, YMM's upper halves
inline constexpr unsigned avx512_state = 0xE0;     // opmask, ZMM's upper halves, ZMM16-31
} // namespace cpu_bits

// The features a program may use on an x86-64 CPU that answered `r`: SSE2 always; AVX2 when the
// CPU has it and AVX with XSAVE enabled, and the operating system saves the YMM state; each of
// AVX-512F, BW and VBMI when the CPU has it and, besides the YMM state, the operating system
// saves the opmask and ZMM state (or on macOS, when sysctl says so).
constexpr feature_set usable_features(const cpu_report &r) {
    feature_set have = feature::sse2;
    if (r.max_leaf < 7) {
        return have;
    }
    constexpr unsigned avx_enabled = cpu_bits::osxsave | cpu_bits::avx;
    const bool ymm_state = (r.leaf1_ecx & avx_enabled) == avx_enabled &&
                           (r.xcr0 & cpu_bits::sse_and_avx_state) == cpu_bits::sse_and_avx_state;
    if (!ymm_state) {
        return have;
    }
    if ((r.leaf7_ebx & cpu_bits::avx2) != 0) {
        have |= feature::avx2;
    }
    const struct {
        feature_set which;
        bool listed;
    } avx512[] = {{feature::avx512f, (r.leaf7_ebx & cpu_bits::avx512f) != 0},
                  {feature::avx512bw, (r.leaf7_ebx & cpu_bits::avx512bw) != 0},
                  {feature::avx512vbmi, (r.leaf7_ecx & cpu_bits::avx512vbmi) != 0}};
    const bool zmm_state = (r.xcr0 & cpu_bits::avx512_state) == cpu_bits::avx512_state;
    for (const auto &f : avx512) {
        const bool os_saves = r.avx512_by_sysctl ? (r.sysctl_avx512 & f.which) != 0 : zmm_state;
        if (f.listed && os_saves) {
            have |= f.which;
        }
    }
    return have;
}

// The best loop of a list (best first, ending in plain) where `have` are the usable features,
// ignoring what this build compiles: what the table of cases checks.
template <std::size_t N> constexpr loop best_usable(const std::array<loop, N> &loops, feature_set have) {
    for (loop which : loops) {
        if (usable(which, have)) {
            return which;
        }
    }
    return loop::plain;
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

// The low half of XCR0. Only asked when cpuid says OSXSAVE: without it xgetbv faults.
inline unsigned xcr0_low() {
#if defined(CODTOK_MSVC)
    return static_cast<unsigned>(_xgetbv(0));
#else
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
#endif
}

#if defined(__APPLE__)
inline bool sysctl_says(const char *name) {
    int value = 0;
    std::size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && value != 0;
}
#endif

// This CPU's answers, each asked once.
inline cpu_report read_cpu_report() {
    cpu_report r;
    r.max_leaf = cpuid(0, 0).eax;
    if (r.max_leaf >= 1) {
        r.leaf1_ecx = cpuid(1, 0).ecx;
    }
    if (r.max_leaf >= 7) {
        const cpuid_registers leaf7 = cpuid(7, 0);
        r.leaf7_ebx = leaf7.ebx;
        r.leaf7_ecx = leaf7.ecx;
    }
    if ((r.leaf1_ecx & cpu_bits::osxsave) != 0) {
        r.xcr0 = xcr0_low();
    }
#if defined(__APPLE__)
    r.avx512_by_sysctl = true;
    r.sysctl_avx512 = (sysctl_says("hw.optional.avx512f") ? feature::avx512f : 0) |
                      (sysctl_says("hw.optional.avx512bw") ? feature::avx512bw : 0) |
                      (sysctl_says("hw.optional.avx512vbmi") ? feature::avx512vbmi : 0);
#endif
    return r;
}
} // namespace detail

// The features usable on this CPU: asked once, then remembered.
inline feature_set cpu_features() {
    static const feature_set answer = usable_features(detail::read_cpu_report());
    return answer;
}
#endif

// The features usable here: on x86-64 with AVX2 compiled, the CPU's answer; everywhere else what
// the target itself guarantees, known at compile time.
#if defined(CODTOK_HAVE_AVX2)
inline feature_set have_features() { return cpu_features(); }
#else
constexpr feature_set have_features() {
    return (compiled_sse2 ? feature::sse2 : 0) | (compiled_neon ? feature::neon : 0);
}
#endif

// Whether this CPU runs a loop: compiled here, and its needs within the usable features. The
// plain loop and a loop not compiled need no question, so where the build leaves none the whole
// answer is a constant.
constexpr bool runs(loop which) {
    if (which == loop::plain) {
        return true;
    }
    if (!info(which).compiled) {
        return false;
    }
    return usable(which, have_features());
}

// One entry of a family: a loop, its kernel, the smallest size it takes, and what it needs of the
// CPU (its loop's mask). Every kernel of a family has one signature, (pointer, size, further
// arguments...) -> what it did, which the scalar loop after it does not repeat.
template <loop Which, auto Kernel, std::size_t MinSize = 0> struct kernel {
    static constexpr loop which = Which;
    static constexpr auto call = Kernel;
    static constexpr std::size_t min_size = MinSize;
    static constexpr feature_set need = loop_need(Which);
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
        (void)(((n >= Kernels::min_size && runs(Kernels::which))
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
