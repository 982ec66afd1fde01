// The windows of a sequence as integers: each byte a digit through a 256-entry table of an
// alphabet, each window of k digits a number in base len(alphabet), most significant digit first.
// Spans in, integers out, nothing of Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace codtok {

// digit[b]: the position of byte b in the alphabet, or not_a_digit.
inline constexpr std::uint8_t not_a_digit = 0xFF;
using digit_table = std::array<std::uint8_t, 256>;

constexpr digit_table make_digit_table(std::string_view alphabet) {
    digit_table table{};
    for (std::uint8_t &digit : table) {
        digit = not_a_digit;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
static_assert(make_digit_table("ACGT")['G'] == 2 && make_digit_table("ACGT")['g'] == not_a_digit);

// Calls emit(start, known, id) for every window of `in` in order of its start (n - k + 1 of them,
// none when n < k): known is false for a window holding a byte outside the alphabet, whose id
// then means nothing. `power` is base**(k-1), which with the digits keeps every id below
// base**k: the id rolls, the leaving digit taken off and the new one added, no window read twice.
template <typename Emit>
inline void for_each_kmer_id(std::span<const std::uint8_t> in, std::size_t k, const digit_table &digit,
                             std::uint64_t base, std::uint64_t power, Emit &&emit) {
    const std::size_t n = in.size();
    if (n < k) {
        return;
    }
    std::uint64_t id = 0;
    std::size_t run = 0; // known digits ending at byte i
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t d = digit[in[i]];
        if (d == not_a_digit) {
            run = 0;
            id = 0;
        } else if (run < k) {
            id = id * base + d;
            ++run;
        } else {
            id = (id - digit[in[i - k]] * power) * base + d;
        }
        if (i + 1 >= k) {
            emit(i + 1 - k, run >= k, id);
        }
    }
}

} // namespace codtok
