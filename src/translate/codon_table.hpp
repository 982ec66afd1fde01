// The standard genetic code: nucleotide codes, the 64-entry codon table and the codon rule that
// both translators share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace codtok {

// The nucleotide letters in the order of their codes: A is 0, T is 1, G is 2, C is 3. Only these
// four upper-case bytes have a code; lower case, U, N and every other byte have none.
inline constexpr std::string_view nucleotide_letters = "ATGC";

// The amino acid of each codon, indexed by 16 x code of the first base + 4 x code of the second
// + code of the third, with "*" for a stop codon (the standard code, NCBI table 1).
inline constexpr std::string_view codon_letters =
    "KNKNIIMIRSRSTTTT*Y*YLFLF*CWCSSSSEDEDVVVVGGGGAAAAQHQHLLLLRRRRPPPP";

// nucleotide_index[b]: the code of byte b, or -1 for a byte that is not a nucleotide letter.
constexpr std::array<std::int32_t, 256> make_nucleotide_index() {
    std::array<std::int32_t, 256> table{};
    table.fill(-1);
    for (std::size_t code = 0; code < nucleotide_letters.size(); ++code) {
        table[static_cast<std::uint8_t>(nucleotide_letters[code])] = static_cast<std::int32_t>(code);
    }
    return table;
}
inline constexpr std::array<std::int32_t, 256> nucleotide_index = make_nucleotide_index();

constexpr std::array<char, 64> make_codon_table() {
    std::array<char, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = codon_letters[i];
    }
    return table;
}
inline constexpr std::array<char, 64> codon_table = make_codon_table();

// The codon rule: the amino acid of three bytes, or X as soon as one of them has no code.
constexpr char translate_codon(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    const std::int32_t a = nucleotide_index[first];
    const std::int32_t b = nucleotide_index[second];
    const std::int32_t c = nucleotide_index[third];
    // One test for all three: a negative code sets the sign bit of the OR. The masked index keeps
    // the table read in bounds, so the compiler can select instead of branch.
    const char amino = codon_table[static_cast<std::size_t>(16 * a + 4 * b + c) & 63];
    return (a | b | c) < 0 ? 'X' : amino;
}

namespace detail {
constexpr int coded_bytes() {
    int count = 0;
    for (std::int32_t code : nucleotide_index) {
        count += code >= 0;
    }
    return count;
}
constexpr int stop_codons() {
    int count = 0;
    for (char amino : codon_table) {
        count += amino == '*';
    }
    return count;
}
constexpr std::size_t codon_of(std::string_view codon) {
    return static_cast<std::size_t>(16 * nucleotide_index[static_cast<std::uint8_t>(codon[0])] +
                                    4 * nucleotide_index[static_cast<std::uint8_t>(codon[1])] +
                                    nucleotide_index[static_cast<std::uint8_t>(codon[2])]);
}
} // namespace detail

static_assert(codon_letters.size() == 64, "one amino acid per codon");
static_assert(detail::coded_bytes() == 4, "exactly A, T, G and C have a code");
static_assert(nucleotide_index['A'] == 0 && nucleotide_index['T'] == 1 &&
              nucleotide_index['G'] == 2 && nucleotide_index['C'] == 3);
static_assert(detail::codon_of("TAA") == 16 && detail::codon_of("TAG") == 18 &&
              detail::codon_of("TGA") == 24, "the three stop codons");
static_assert(codon_table[16] == '*' && codon_table[18] == '*' && codon_table[24] == '*' &&
              detail::stop_codons() == 3);
static_assert(translate_codon('A', 'T', 'G') == 'M' && translate_codon('T', 'G', 'G') == 'W');
static_assert(translate_codon('a', 'T', 'G') == 'X' && translate_codon('A', 'U', 'G') == 'X' &&
              translate_codon('A', 'T', 0xFF) == 'X');

} // namespace codtok
