// Deliberate faults for the kernel tests' self-test (scripts/kernel_tests_self_test.py), which
// builds kernel_tests.cpp once per fault and requires each run to fail in the way that names it.
// One fault a build, chosen by CODTOK_HARNESS_FAULT=NAME:
//   nothing           every vector loop's kernel does nothing: the scalar tail does all the work,
//                     so only the harness's "did 0 of N" check on a long input sees it
//   overread          every kernel reads the byte after its input
//   overwrite_after   every kernel with an output writes the byte after it
//   overwrite_before  ... and the byte before it
// Each fault replaces the kernel of every entry of every family (simd::kernel, specialized below
// before any family is instantiated), so it is the family lists the module uses that carry it.
// Only kernel_tests.cpp includes this header, and only when the define is set; the wheels are
// scanned for `marker` (scripts/wheel.sh) in case that ever changes.
#pragma once

#if !defined(CODTOK_HARNESS_FAULT) || !defined(CODTOK_KERNEL_TESTS)
#error "the harness's faults belong in the kernel tests' self-test builds alone"
#endif

#include <cstddef>
#include <cstdint>

#include "simd/dispatch.hpp"
#include "tokenize/kmer_plan.hpp"

namespace codtok::harness_fault {

enum class kind { nothing, overread, overwrite_after, overwrite_before };
// An unknown name is a compile error here.
inline constexpr kind planted = kind::CODTOK_HARNESS_FAULT;

#define CODTOK_HARNESS_FAULT_TEXT_(name) #name
#define CODTOK_HARNESS_FAULT_TEXT(name) CODTOK_HARNESS_FAULT_TEXT_(name)
// Printed by the faulty program, and looked for in every wheel.
inline constexpr char marker[] = "codtok harness fault: " CODTOK_HARNESS_FAULT_TEXT(CODTOK_HARNESS_FAULT);

// The harness's side (kernel_tests.cpp): makes one access of the fault, a read or a write of the
// byte at `at`, where `at` lies in the harness's guarded regions (the direct calls on heap
// buffers are left alone), and notes whether a guard page caught it.
void stray_access(std::uintptr_t at, bool write);

// The fault after a kernel's own work: in_bytes of input at `in`, out_bytes of output at `out`.
inline void stray(const void *in, std::size_t in_bytes, const void *out, std::size_t out_bytes) {
    const auto input = reinterpret_cast<std::uintptr_t>(in), output = reinterpret_cast<std::uintptr_t>(out);
    if constexpr (planted == kind::overread) {
        stray_access(input + in_bytes, false);
    } else if constexpr (planted == kind::overwrite_after) {
        if (out != nullptr) {
            stray_access(output + out_bytes, true);
        }
    } else if constexpr (planted == kind::overwrite_before) {
        if (out != nullptr) {
            stray_access(output - 1, true);
        }
    }
}

// The faulty kernels, one per family signature, each around the real one (Real).
template <auto Real> std::size_t faulty(const std::uint8_t *in, std::size_t codons, char *out) {
    if constexpr (planted == kind::nothing) {
        return 0;
    }
    const std::size_t done = Real(in, codons, out);
    stray(in, 3 * codons, out, codons);
    return done;
}
template <auto Real>
std::size_t faulty(const std::uint8_t *in, std::size_t n, std::uint8_t *out, std::uint8_t &seen) {
    if constexpr (planted == kind::nothing) {
        return 0;
    }
    const std::size_t done = Real(in, n, out, seen);
    stray(in, n, out, n);
    return done;
}
template <auto Real>
std::size_t faulty(const std::uint8_t *in, std::size_t n, const kmer_plan &plan, std::uint32_t shift,
                   std::uint32_t *out) {
    if constexpr (planted == kind::nothing) {
        return 0;
    }
    const std::size_t done = Real(in, n, plan, shift, out);
    stray(in, n, out, n >= plan.k ? 4 * (n - plan.k + 1) : 0);
    return done;
}
template <auto Real> std::size_t faulty(const std::uint8_t *in, std::size_t n) {
    if constexpr (planted == kind::nothing) {
        return 0;
    }
    const std::size_t done = Real(in, n);
    stray(in, n, nullptr, 0);
    return done;
}

} // namespace codtok::harness_fault

namespace codtok::simd {
// Every entry the fault concerns: the vector ones for `nothing` (the plain kernels do nothing
// anyway), all of them for the others, so that short inputs carry the fault too. The AVX-512
// loops' entries are among them, native or through SIMDe, like every other loop's. The members
// are the primary template's.
template <loop Which, auto Kernel, std::size_t MinSize>
    requires(harness_fault::planted != harness_fault::kind::nothing || Which != loop::plain)
struct kernel<Which, Kernel, MinSize> {
    static constexpr loop which = Which;
    static constexpr auto call = static_cast<decltype(Kernel)>(harness_fault::faulty<Kernel>);
    static constexpr std::size_t min_size = MinSize;
    static constexpr feature_set need = loop_need(Which);
};
} // namespace codtok::simd
