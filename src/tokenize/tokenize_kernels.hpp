// Counting rules and byte kernels of the tokenizers, nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <Python.h>

namespace codtok {

// The k range rule of the windowed tokenizers: 1 <= k <= byte length of the sequence.
// Compared at full width, so every sequence length is served.
inline void check_k_range(int k, Py_ssize_t n) {
    if (k < 1 || k > n) {
        throw std::invalid_argument("k must be between 1 and sequence length");
    }
}

// Windows of k bytes in a sequence of n bytes, once check_k_range holds.
constexpr Py_ssize_t window_count(Py_ssize_t n, int k) { return n - k + 1; }

// Elements of a gapped tokenization: k variants of each window. A product beyond the size type
// is reported as the largest size, which no list can have, so creating the list fails as for any
// list too large for memory.
constexpr Py_ssize_t gapped_count(Py_ssize_t n, int k) {
    Py_ssize_t count = 0;
    if (__builtin_mul_overflow(static_cast<Py_ssize_t>(k), window_count(n, k), &count)) {
        return PY_SSIZE_T_MAX;
    }
    return count;
}

// Writes the k bytes at `window` to `out` with byte p replaced by the mask.
inline void masked_copy(const std::uint8_t *window, std::size_t k, std::size_t p, std::uint8_t mask,
                        char *out) {
    std::memcpy(out, window, k);
    out[p] = static_cast<char>(mask);
}

} // namespace codtok
