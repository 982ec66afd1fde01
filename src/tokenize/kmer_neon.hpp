// The NEON loop of the k-mer ids: kmer_avx2.hpp's, with 16 bytes' digits a step (one table lookup
// per high nibble of the alphabet's letters) and the windows' ids in 16-bit lanes (32-bit lanes for
// ids of more than 16 bits), 16 windows a step either way. It stops before the first block holding
// a byte outside the alphabet, which the scalar loop then takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/vectors.hpp"
#include "tokenize/kmer_plan.hpp"

namespace codtok::detail {

#if defined(CODTOK_HAVE_NEON)

// The plan's nibble tables, only those of high nibbles that hold a letter (two for ACGT), made
// once a call.
struct kmer_lookup_neon {
    uint8x16_t table[8];
    uint8x16_t high[8];
    int count = 0;
};

inline void make_kmer_lookup_neon(const kmer_plan &plan, kmer_lookup_neon &lookup) {
    for (int h = 0; h < 8; ++h) {
        if ((plan.nibbles >> h & 1) != 0) {
            lookup.table[lookup.count] = vld1q_u8(plan.nibble_digits[static_cast<std::size_t>(h)].data());
            lookup.high[lookup.count] = vdupq_n_u8(static_cast<std::uint8_t>(h));
            ++lookup.count;
        }
    }
}

// The digits of 16 bytes: not_a_digit wherever no table of the plan's high nibbles has the byte.
inline uint8x16_t kmer_digits_neon(uint8x16_t bytes, const kmer_lookup_neon &lookup) {
    const uint8x16_t low = vandq_u8(bytes, vdupq_n_u8(0x0F));
    const uint8x16_t high = vshrq_n_u8(bytes, 4);
    uint8x16_t digits = vdupq_n_u8(not_a_digit);
    for (int t = 0; t < lookup.count; ++t) {
        digits = vbslq_u8(vceqq_u8(high, lookup.high[t]), vqtbl1q_u8(lookup.table[t], low), digits);
    }
    return digits;
}

// Writes shift + id of windows 0 to done - 1 of in[0, n) into out and returns done: every window
// where there are at least 16, up to the first block that holds a byte outside the alphabet. Only
// for a plan with `vector` set; the caller makes the rest.
inline std::size_t kmer_blocks_neon(const std::uint8_t *in, std::size_t n, const kmer_plan &plan, std::uint32_t shift,
                                    std::uint32_t *out) {
    const std::size_t k = plan.k;
    if (!plan.vector || n < k) {
        return 0;
    }
    constexpr std::size_t lanes = 16;
    const std::size_t windows = n - k + 1;
    const int16x8_t bits16 = vdupq_n_s16(static_cast<std::int16_t>(plan.bits));
    const int32x4_t bits32 = vdupq_n_s32(plan.bits);
    const uint32x4_t add = vdupq_n_u32(shift);
    kmer_lookup_neon lookup;
    make_kmer_lookup_neon(plan, lookup);
    alignas(16) std::uint8_t digits[kmer_block_windows + 16 + kmer_max_k];
    std::size_t done = 0;
    while (windows - done >= lanes) {
        const std::size_t count = kmer_block(windows - done, lanes);
        const std::uint8_t *bytes = in + done;
        const std::size_t need = count + k - 1;
        // 16 bytes a step (a block holds at least 16), the last step overlapping the one before.
        uint8x16_t seen = vdupq_n_u8(0);
        for (std::size_t step = 0; step < need; step += 16) {
            const std::size_t i = last_step(step, need, 16);
            const uint8x16_t d = kmer_digits_neon(vld1q_u8(bytes + i), lookup);
            seen = vorrq_u8(seen, d);
            vst1q_u8(digits + i, d);
        }
        if ((vmaxvq_u8(seen) & 0x80) != 0) {
            return done;
        }
        std::uint32_t *to = out + done;
        for (std::size_t step = 0; step < count; step += 16) {
            const std::size_t s = last_step(step, count, 16);
            const std::uint8_t *d = digits + s;
            if (plan.narrow) {
                uint8x16_t first = vld1q_u8(d);
                uint16x8_t low = vmovl_u8(vget_low_u8(first)), high = vmovl_high_u8(first);
                for (std::size_t j = 1; j < k; ++j) {
                    const uint8x16_t next = vld1q_u8(d + j);
                    low = vorrq_u16(vshlq_u16(low, bits16), vmovl_u8(vget_low_u8(next)));
                    high = vorrq_u16(vshlq_u16(high, bits16), vmovl_high_u8(next));
                }
                vst1q_u32(to + s, vaddq_u32(vmovl_u16(vget_low_u16(low)), add));
                vst1q_u32(to + s + 4, vaddq_u32(vmovl_high_u16(low), add));
                vst1q_u32(to + s + 8, vaddq_u32(vmovl_u16(vget_low_u16(high)), add));
                vst1q_u32(to + s + 12, vaddq_u32(vmovl_high_u16(high), add));
            } else {
                uint32x4_t ids[4];
                for (std::size_t j = 0; j < k; ++j) {
                    const uint8x16_t next = vld1q_u8(d + j);
                    const uint16x8_t low = vmovl_u8(vget_low_u8(next)), high = vmovl_high_u8(next);
                    const uint32x4_t parts[4] = {vmovl_u16(vget_low_u16(low)), vmovl_high_u16(low),
                                                 vmovl_u16(vget_low_u16(high)), vmovl_high_u16(high)};
                    for (int q = 0; q < 4; ++q) {
                        ids[q] = j == 0 ? parts[q] : vorrq_u32(vshlq_u32(ids[q], bits32), parts[q]);
                    }
                }
                for (int q = 0; q < 4; ++q) {
                    vst1q_u32(to + s + 4 * static_cast<std::size_t>(q), vaddq_u32(ids[q], add));
                }
            }
        }
        done += count;
    }
    return done;
}

#endif

} // namespace codtok::detail
