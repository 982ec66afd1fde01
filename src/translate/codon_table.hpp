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

// codon_table[16 a + 4 b + c]: the amino acid of the codon whose bases have the codes a, b and c,
// with "*" for a stop codon (the standard code, NCBI table 1). The 64 letters are the table.
inline constexpr std::string_view codon_table =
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

// The codon rule: the amino acid of three bytes, or X as soon as one of them has no code. It is
// the definition the kernels' lookup tables are derived from and checked against at compile time.
constexpr char translate_codon(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    const std::int32_t a = nucleotide_index[first];
    const std::int32_t b = nucleotide_index[second];
    const std::int32_t c = nucleotide_index[third];
    if (a < 0 || b < 0 || c < 0) {
        return 'X';
    }
    return codon_table[static_cast<std::size_t>(16 * a + 4 * b + c)];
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

static_assert(codon_table.size() == 64, "one amino acid per codon");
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
