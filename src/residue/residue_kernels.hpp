// Byte kernels of the residue functions: one table lookup per byte, nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "residue/residue_tables.hpp"

namespace codtok {

// Rewrites `in` through the reduced alphabet into `out` (in.size() bytes) and returns the OR of
// all input bytes, so the caller learns for free whether the input was ASCII.
inline std::uint8_t reduce_into(std::span<const std::uint8_t> in, std::uint8_t *out) {
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        seen |= in[i];
        out[i] = reduce(in[i]);
    }
    return seen;
}

// True when every byte is a standard letter (and true for no bytes at all). Tests a block at a
// time without branching inside it and stops after the first block that holds another byte.
inline bool all_standard(std::span<const std::uint8_t> in) {
    constexpr std::size_t block = 32;
    std::size_t i = 0;
    for (; i + block <= in.size(); i += block) {
        std::uint8_t ok = 1;
        for (std::size_t j = 0; j < block; ++j) {
            ok &= standard_aa[in[i + j]];
        }
        if (!ok) {
            return false;
        }
    }
    std::uint8_t ok = 1;
    for (; i < in.size(); ++i) {
        ok &= standard_aa[in[i]];
    }
    return ok != 0;
}

inline bool is_coding_bytes(std::span<const std::uint8_t> in) {
    return !in.empty() && all_standard(in);
}

inline bool is_canonical_bytes(std::span<const std::uint8_t> in) {
    return in.size() >= 2 && in.front() == 'C' && (in.back() == 'F' || in.back() == 'W') &&
           all_standard(in);
}

} // namespace codtok
