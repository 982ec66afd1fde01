// Counting rules and byte kernels of the tokenizers: spans in, bytes out, nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace codtok {

// Lengths and counts are signed and as wide as a pointer, as the interpreter's sizes are.
using size_type = std::ptrdiff_t;

// The k range rule of the windowed tokenizers: 1 <= k <= byte length of the sequence.
// Compared at full width, so every sequence length is served.
inline void check_k_range(int k, size_type n) {
    if (k < 1 || k > n) {
        throw std::invalid_argument("k must be between 1 and sequence length");
    }
}

// Windows of k bytes in a sequence of n bytes, once check_k_range holds.
constexpr size_type window_count(size_type n, int k) { return n - k + 1; }

// Elements of a gapped tokenization: k variants of each window, once check_k_range holds. A
// product beyond the size type is reported as the largest size, which no list can have, so
// creating the list fails as for any list too large for memory.
constexpr size_type gapped_count(size_type n, int k) {
    constexpr size_type largest = std::numeric_limits<size_type>::max();
    const size_type windows = window_count(n, k);
    return windows > largest / k ? largest : k * windows;
}
static_assert(gapped_count(10, 3) == 24 && gapped_count(1, 1) == 1);
static_assert(gapped_count(std::numeric_limits<size_type>::max(), 2) == std::numeric_limits<size_type>::max());
static_assert(gapped_count(std::numeric_limits<size_type>::max() / 2 + 1, 2) ==
              std::numeric_limits<size_type>::max() - 1, "the largest product that fits is exact");

// Copies the k bytes of a window. Windows are short: up to 16 bytes go as two overlapping moves
// of a fixed width, which compile to plain loads and stores instead of a call to memcpy.
inline void copy_window(const std::uint8_t *window, std::size_t k, char *out) {
    const auto two_moves = [&](auto word) {
        constexpr std::size_t width = sizeof(word);
        decltype(word) head;
        decltype(word) tail;
        std::memcpy(&head, window, width);
        std::memcpy(&tail, window + k - width, width);
        std::memcpy(out, &head, width);
        std::memcpy(out + k - width, &tail, width);
    };
    if (k > 16) {
        std::memcpy(out, window, k);
    } else if (k >= 8) {
        two_moves(std::uint64_t{});
    } else if (k >= 4) {
        two_moves(std::uint32_t{});
    } else if (k >= 2) {
        two_moves(std::uint16_t{});
    } else if (k == 1) {
        out[0] = static_cast<char>(window[0]);
    }
}

// Writes the k bytes at `window` to `out` with byte p replaced by the mask.
inline void masked_copy(const std::uint8_t *window, std::size_t k, std::size_t p, std::uint8_t mask,
                        char *out) {
    copy_window(window, k, out);
    out[p] = static_cast<char>(mask);
}

} // namespace codtok
