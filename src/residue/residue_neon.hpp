// The NEON residue loops: the reduced alphabet and the standard-letter class each as one 64-entry
// lookup of a byte's offset from 0x40 (every rewritten byte and every standard letter lies in
// 0x40..0x7F), with the proofs over all 256 bytes. The tables and proofs compile in every build;
// the loops where NEON is compiled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "residue/residue_tables.hpp"
#include "simd/vectors.hpp"

namespace codtok::detail {

// reduce_neon[i] is reduce_map[0x40 + i]; tbx keeps every byte outside the window as it is.
constexpr simd::table64 make_reduce_neon() {
    simd::table64 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = reduce_map[simd::neon_window + i];
    }
    return table;
}
inline constexpr simd::table64 reduce_neon = make_reduce_neon();

constexpr bool reduce_lookup_matches_map() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (simd::tbx_model(b, reduce_neon, simd::window_offset(byte)) != reduce_map[b]) {
            return false;
        }
    }
    return true;
}
static_assert(reduce_lookup_matches_map(), "the NEON lookup is reduce_map");

// standard_neon[i] is 0xFF when 0x40 + i is a standard letter, else 0; tbl gives 0 outside the window.
constexpr simd::table64 make_standard_neon() {
    simd::table64 table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = standard_aa[simd::neon_window + i] != 0 ? 0xFF : 0;
    }
    return table;
}
inline constexpr simd::table64 standard_neon = make_standard_neon();

constexpr bool standard_lookup_matches_table() {
    for (int byte = 0; byte < 256; ++byte) {
        if ((simd::tbl_model(standard_neon, simd::window_offset(byte)) != 0) != (standard_aa[byte] != 0)) {
            return false;
        }
    }
    return true;
}
static_assert(standard_lookup_matches_table(), "the NEON lookup is standard_aa");

// Four vectors a step for both loops, one branch a block for the test.
inline constexpr std::size_t reduce_block_neon = 64;
inline constexpr std::size_t standard_block_neon = 64;

#if defined(CODTOK_HAVE_NEON)

// Rewrites the whole blocks of in[0, n), ORs their bytes into `seen` (only its top bit is kept)
// and returns the bytes done.
inline std::size_t reduce_blocks_neon(const std::uint8_t *in, std::size_t n, std::uint8_t *out, std::uint8_t &seen) {
    constexpr std::size_t block = reduce_block_neon;
    const std::size_t blocks = n / block;
    const uint8x16x4_t map = simd::load_table64(reduce_neon);
    uint8x16_t all = vdupq_n_u8(0);
    for (std::size_t i = 0; i < block * blocks; i += block) {
        for (std::size_t j = 0; j < block; j += 16) {
            const uint8x16_t x = vld1q_u8(in + i + j);
            vst1q_u8(out + i + j, vqtbx4q_u8(x, map, simd::window_index(x)));
            all = vorrq_u8(all, x);
        }
    }
    seen |= vmaxvq_u8(all) & 0x80;
    return block * blocks;
}

// The bytes of in[0, n) before the first whole block that holds a byte other than a standard
// letter (all whole blocks when none does).
inline std::size_t standard_blocks_neon(const std::uint8_t *in, std::size_t n) {
    constexpr std::size_t block = standard_block_neon;
    const std::size_t blocks = n / block;
    const uint8x16x4_t standard = simd::load_table64(standard_neon);
    for (std::size_t i = 0; i < block * blocks; i += block) {
        uint8x16_t ok = vdupq_n_u8(0xFF);
        for (std::size_t j = 0; j < block; j += 16) {
            ok = vandq_u8(ok, vqtbl4q_u8(standard, simd::window_index(vld1q_u8(in + i + j))));
        }
        if (vminvq_u8(ok) == 0) {
            return i;
        }
    }
    return block * blocks;
}
#endif

} // namespace codtok::detail
