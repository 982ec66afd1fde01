// Byte kernels of the residue functions: spans in, bytes out, nothing of Python.
//
// The tables of residue_tables.hpp are the one definition of both alphabets. The scalar loops read
// them a byte at a time; long inputs go through the vector loop this CPU runs best (reduce and
// standard_scan below), whose constants are derived from those tables in its own header and
// checked against them for all 256 bytes at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "residue/residue_avx2.hpp"
#include "residue/residue_avx512.hpp"
#include "residue/residue_neon.hpp"
#include "residue/residue_sse2.hpp"
#include "residue/residue_tables.hpp"
#include "simd/dispatch.hpp"

namespace codtok {

// The plain standard test's step: one branch a block.
inline constexpr std::size_t standard_plain_block_bytes = 32;

namespace detail {
// The plain loops do nothing before the scalar loop that finishes every scan.
inline std::size_t reduce_blocks_plain(const std::uint8_t *, std::size_t, std::uint8_t *, std::uint8_t &) {
    return 0;
}
inline std::size_t standard_blocks_plain(const std::uint8_t *, std::size_t) { return 0; }
} // namespace detail

// Each family's loops, best first. A reduce kernel rewrites whole blocks, ORing their bytes into
// `seen`, and returns the bytes done; a standard kernel returns the bytes known to be standard
// letters, stopping before the first block that holds another byte (which the scalar loop then
// finds). x86-64's AVX-512 loops finish with AVX2's (or SSE2's test), as the AVX2 standard scan
// finishes with SSE2's.
using reduce_scan =
    simd::family<CODTOK_IF_AVX512(simd::kernel<simd::loop::avx512vbmi, detail::reduce_blocks_avx512, simd::reduce_min_bytes>)
                 CODTOK_IF_AVX2(simd::kernel<simd::loop::avx2, detail::reduce_blocks_avx2, simd::reduce_min_bytes>)
                     CODTOK_IF_NEON(simd::kernel<simd::loop::neon, detail::reduce_blocks_neon, simd::reduce_min_bytes>)
                         simd::kernel<simd::loop::plain, detail::reduce_blocks_plain>>;
using standard_scan = simd::family<
    CODTOK_IF_AVX512(simd::kernel<simd::loop::avx512vbmi, detail::standard_blocks_avx512, simd::standard_min_bytes>)
    CODTOK_IF_AVX2(simd::kernel<simd::loop::avx2, detail::standard_blocks_avx2, simd::standard_min_bytes>)
        CODTOK_IF_NEON(simd::kernel<simd::loop::neon, detail::standard_blocks_neon, simd::standard_min_bytes>)
            CODTOK_IF_SSE2(simd::kernel<simd::loop::sse2, detail::standard_blocks_sse2, simd::standard_sse2_min_bytes>)
                simd::kernel<simd::loop::plain, detail::standard_blocks_plain>>;

// Rewrites `in` through the reduced alphabet into `out` (in.size() bytes) and returns the OR of
// all input bytes (at least its top bit), so the caller learns for free whether the input was
// ASCII. The kernel tests pass a choice of loop; everything else takes the best.
template <typename Choice = simd::best_loop>
inline std::uint8_t reduce_into(std::span<const std::uint8_t> in, std::uint8_t *out, Choice choice = {}) {
    std::uint8_t seen = 0;
    for (std::size_t i = reduce_scan::run(choice, in.data(), in.size(), out, seen); i < in.size(); ++i) {
        seen |= in[i];
        out[i] = reduce_map[in[i]];
    }
    return seen;
}

// True when every byte is a standard letter (and true for no bytes at all).
template <typename Choice = simd::best_loop>
inline bool all_standard(std::span<const std::uint8_t> in, Choice choice = {}) {
    const std::uint8_t *data = in.data();
    const std::size_t n = in.size();
    std::size_t i = standard_scan::run(choice, data, n);
    // A block at a time without branching inside it, stopping after the first block that holds
    // another byte.
    constexpr std::size_t block = standard_plain_block_bytes;
    for (; i + block <= n; i += block) {
        std::uint8_t ok = 1;
        for (std::size_t j = 0; j < block; ++j) {
            ok &= standard_aa[data[i + j]];
        }
        if (!ok) {
            return false;
        }
    }
    std::uint8_t ok = 1;
    for (; i < n; ++i) {
        ok &= standard_aa[data[i]];
    }
    return ok != 0;
}

template <typename Choice = simd::best_loop>
inline bool is_coding_bytes(std::span<const std::uint8_t> in, Choice choice = {}) {
    return !in.empty() && all_standard(in, choice);
}

template <typename Choice = simd::best_loop>
inline bool is_canonical_bytes(std::span<const std::uint8_t> in, Choice choice = {}) {
    return in.size() >= 2 && in.front() == 'C' && (in.back() == 'F' || in.back() == 'W') &&
           all_standard(in, choice);
}

} // namespace codtok
