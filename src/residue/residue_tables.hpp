// What the module knows about amino-acid letters: the twenty standard letters and the reduced
// alphabet.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace codtok {

inline constexpr std::string_view standard_letters = "ACDEFGHIKLMNPQRSTVWY";

// standard_aa[b] is 1 when byte b is one of the twenty standard amino-acid letters, else 0.
constexpr std::array<std::uint8_t, 256> make_standard_aa() {
    std::array<std::uint8_t, 256> table{};
    for (char letter : standard_letters) {
        table[static_cast<std::uint8_t>(letter)] = 1;
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> standard_aa = make_standard_aa();

// The reduced alphabet: each group of input letters and the one byte it is written as. The
// self-mapped entries name the members of the alphabet that are not class letters; they include
// the "*", "X" and "_" that the translators write.
struct reduced_group {
    std::string_view letters;
    char output;
};
inline constexpr std::array<reduced_group, 14> reduced_groups{{
    {"AILV", 'l'},
    {"CM", 's'},
    {"DE", 'c'},
    {"HKR", 'b'},
    {"NQ", 'm'},
    {"ST", 'h'},
    {"F", 'F'},
    {"G", 'G'},
    {"P", 'P'},
    {"W", 'W'},
    {"Y", 'Y'},
    {"*", '*'},
    {"X", 'X'},
    {"_", '_'},
}};

// reduced_alphabet[b]: the output byte for input byte b, or 0 when b passes through unchanged.
constexpr std::array<std::uint8_t, 256> make_reduced_alphabet() {
    std::array<std::uint8_t, 256> table{};
    for (const reduced_group &group : reduced_groups) {
        for (char letter : group.letters) {
            table[static_cast<std::uint8_t>(letter)] = static_cast<std::uint8_t>(group.output);
        }
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> reduced_alphabet = make_reduced_alphabet();

// reduce_map[b]: the byte that b is rewritten as, b itself where reduced_alphabet has 0. The
// rewrite as one lookup, with no select.
constexpr std::array<std::uint8_t, 256> make_reduce_map() {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint8_t mapped = reduced_alphabet[byte];
        table[byte] = mapped != 0 ? mapped : static_cast<std::uint8_t>(byte);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> reduce_map = make_reduce_map();

namespace detail {
template <typename Table> constexpr int count_nonzero(const Table &table) {
    int count = 0;
    for (auto entry : table) {
        count += entry != 0;
    }
    return count;
}
constexpr bool reduced_entries_ascii() {
    for (std::uint8_t entry : reduced_alphabet) {
        if (entry >= 0x80) {
            return false;
        }
    }
    return true;
}
constexpr bool reduce_idempotent() {
    for (std::uint8_t once : reduce_map) {
        if (reduce_map[once] != once) {
            return false;
        }
    }
    return true;
}
} // namespace detail

static_assert(standard_letters.size() == 20 && detail::count_nonzero(standard_aa) == 20,
              "exactly twenty standard letters");
static_assert(detail::count_nonzero(reduced_alphabet) == 23, "exactly 23 rewritten bytes");
static_assert(detail::reduced_entries_ascii(), "the reduced alphabet is ASCII");
static_assert(detail::reduce_idempotent(), "rewriting twice equals rewriting once");

} // namespace codtok
