// The windows of a sequence as integers: each byte a digit through the alphabet's table, each
// window of k digits a number in base len(alphabet), most significant digit first. Spans in,
// integers out, nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "simd/dispatch.hpp"
#include "tokenize/kmer_avx2.hpp"
#include "tokenize/kmer_neon.hpp"
#include "tokenize/kmer_plan.hpp"

namespace codtok {

namespace detail {

// A base of 2**bits: each new digit shifted in and a mask dropping the leaving one. The shifting
// value itself is never masked, so the loop carries one add-and-shift (a single lea for up to 3
// bits) and a select from window to window. A window starting before `next` holds a byte outside
// the alphabet.
template <int bits, typename Emit>
inline void kmer_ids_shifting(std::span<const std::uint8_t> in, const kmer_plan &plan, Emit &emit) {
    const std::size_t n = in.size();
    const std::size_t k = plan.k;
    const std::uint64_t mask = bits * k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bits * k)) - 1;
    const std::uint8_t *bytes = in.data();
    std::uint64_t rolling = 0;
    std::size_t next = 0;
    const auto step = [&](std::size_t i) {
        const std::uint8_t d = plan.digit[bytes[i]];
        rolling = rolling * (std::uint64_t{1} << bits) + (d & 63);
        next = d == not_a_digit ? i + 1 : next;
    };
    for (std::size_t i = 0; i + 1 < k; ++i) {
        step(i);
    }
    for (std::size_t start = 0; start + k <= n; ++start) {
        step(start + k - 1);
        emit(start, start >= next, rolling & mask);
    }
}

// Any other base: the leaving digit taken off (times base**(k-1)) and the new one added.
template <typename Emit>
inline void kmer_ids_rolling(std::span<const std::uint8_t> in, const kmer_plan &plan, Emit &emit) {
    const std::size_t n = in.size();
    const std::size_t k = plan.k;
    std::uint64_t id = 0;
    std::size_t run = 0; // known digits ending at byte i
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t d = plan.digit[in[i]];
        if (d == not_a_digit) {
            run = 0;
            id = 0;
        } else if (run < k) {
            id = id * plan.base + d;
            ++run;
        } else {
            id = (id - plan.digit[in[i - k]] * plan.power) * plan.base + d;
        }
        if (i + 1 >= k) {
            emit(i + 1 - k, run >= k, id);
        }
    }
}

// The plain loop makes no windows: the scalar loop after it makes them all.
inline std::size_t kmer_blocks_plain(const std::uint8_t *, std::size_t, const kmer_plan &, std::uint32_t,
                                     std::uint32_t *) {
    return 0;
}

} // namespace detail

// Calls emit(start, known, id) for every window of `in` in order of its start (n - k + 1 of them,
// none when n < k): known is false for a window holding a byte outside the alphabet, whose id
// then means nothing but is still below base**k. Each id is built from the one before, no window
// read twice.
template <typename Emit> inline void for_each_kmer_id(std::span<const std::uint8_t> in, const kmer_plan &plan, Emit &&emit) {
    if (in.size() < plan.k) {
        return;
    }
    switch (plan.bits) {
    case 1:
        return detail::kmer_ids_shifting<1>(in, plan, emit);
    case 2:
        return detail::kmer_ids_shifting<2>(in, plan, emit);
    case 3:
        return detail::kmer_ids_shifting<3>(in, plan, emit);
    case 4:
        return detail::kmer_ids_shifting<4>(in, plan, emit);
    case 5:
        return detail::kmer_ids_shifting<5>(in, plan, emit);
    case 6:
        return detail::kmer_ids_shifting<6>(in, plan, emit);
    default:
        return detail::kmer_ids_rolling(in, plan, emit);
    }
}

// The vector loops of the 32-bit ids, best first (kmer_avx2.hpp, kmer_neon.hpp).
using kmer_scan =
    simd::family<CODTOK_IF_AVX2(simd::kernel<simd::loop::avx2, detail::kmer_blocks_avx2, simd::kmer_min_bytes>)
                     CODTOK_IF_NEON(simd::kernel<simd::loop::neon, detail::kmer_blocks_neon, simd::kmer_min_bytes>)
                         simd::kernel<simd::loop::plain, detail::kmer_blocks_plain>>;

// Writes the ids of every window of `in` to out[0, n - k + 1) as 32-bit numbers: shift + id (in
// unsigned arithmetic, wrapping), or `unknown` for a window holding a byte outside the alphabet.
// For a plan whose ids fit 32 bits. The kernel tests pass a choice of loop; everything else takes
// the best.
template <typename Choice = simd::best_loop>
inline void kmer_ids32_into(std::span<const std::uint8_t> in, const kmer_plan &plan, std::uint32_t shift,
                            std::uint32_t unknown, std::uint32_t *out, Choice choice = {}) {
    const std::size_t done = kmer_scan::run(choice, in.data(), in.size(), plan, shift, out);
    std::uint32_t *const rest = out + done;
    for_each_kmer_id(in.subspan(done), plan, [rest, shift, unknown](std::size_t start, bool known, std::uint64_t id) {
        rest[start] = known ? static_cast<std::uint32_t>(id) + shift : unknown;
    });
}

} // namespace codtok
