// Byte kernels of the two translators: spans in, characters out, nothing of Python.
//
// The codon rule of codon_table.hpp is the one definition. The scalar loop reads it through two
// derived tables, one of the first two bases and one of that pair and the third; long runs of
// codons go through the vector loop this CPU runs best (codon_scan below), whose tables and proofs
// live in its own header. Every derived table is built from nucleotide_index and codon_table and
// checked against the codon rule at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "simd/dispatch.hpp"
#include "translate/codon_table.hpp"
#include "translate/codons_avx2.hpp"
#include "translate/codons_avx512.hpp"
#include "translate/codons_neon.hpp"

namespace codtok {

// One character per codon, and one "_" for an incomplete last codon.
constexpr std::size_t translation_length(std::size_t n) { return n / 3 + (n % 3 != 0); }

namespace detail {

// The scalar codon rule in two lookups instead of four. base_pair[b0 + 256 b1] is 1 + 4 a + b
// for the sixteen pairs of nucleotide letters and 0 for every other pair of bytes;
// pair_and_third[256 p + b2] is the amino acid of pair p and third byte b2, with the whole row of
// pair 0 and every byte without a code X. The 65,536-entry table starts as zeros and gets only
// its sixteen pairs written, which keeps its construction within any compiler's budget for
// compile-time evaluation.
inline constexpr int pair_count = 16;

constexpr std::array<std::uint8_t, 65536> make_base_pair() {
    std::array<std::uint8_t, 65536> table{};
    for (char first : nucleotide_letters) {
        for (char second : nucleotide_letters) {
            const auto b0 = static_cast<std::uint8_t>(first);
            const auto b1 = static_cast<std::uint8_t>(second);
            table[b0 | b1 << 8] = static_cast<std::uint8_t>(1 + 4 * nucleotide_index[b0] + nucleotide_index[b1]);
        }
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 65536> base_pair = make_base_pair();

constexpr std::array<char, (1 + pair_count) * 256> make_pair_and_third() {
    std::array<char, (1 + pair_count) * 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const std::int32_t c = nucleotide_index[byte];
        table[byte] = 'X';
        for (int pair = 0; pair < pair_count; ++pair) {
            table[256 * (1 + pair) + byte] = c < 0 ? 'X' : codon_table[static_cast<std::size_t>(4 * pair + c)];
        }
    }
    return table;
}
inline constexpr std::array<char, (1 + pair_count) * 256> pair_and_third = make_pair_and_third();

constexpr char translate_codon_by_pair(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    return pair_and_third[256u * base_pair[first | second << 8] + third];
}

// Every codon of nucleotide letters and of bytes without a code in any position.
constexpr bool pair_rule_matches_codon_rule() {
    constexpr std::array<std::uint8_t, 10> bytes = {'A', 'T', 'G', 'C', 'a', 'U', 'N', 0, 0x80, 0xFF};
    for (auto first : bytes) {
        for (auto second : bytes) {
            for (auto third : bytes) {
                if (translate_codon_by_pair(first, second, third) != translate_codon(first, second, third)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(pair_rule_matches_codon_rule(), "the pair tables are the codon rule");

// Every other entry is 0: counted sixteen rows (values of the second byte) at a time, each slice
// in a constant evaluation of its own, since the whole table at once takes more steps than MSVC
// allows one evaluation by default (100,000).
inline constexpr std::size_t base_pair_rows = 16;
inline constexpr std::size_t base_pair_slices = 256 / base_pair_rows;

constexpr int written_pairs(std::size_t slice) {
    int count = 0;
    const std::size_t first = slice * base_pair_rows * 256;
    for (std::size_t i = first; i < first + base_pair_rows * 256; ++i) {
        count += base_pair[i] != 0;
    }
    return count;
}
template <std::size_t Slice> inline constexpr int written_pairs_in = written_pairs(Slice);

// What the construction writes in a slice: a pair for each letter whose row lies in it.
constexpr int letter_pairs(std::size_t slice) {
    int count = 0;
    for (char second : nucleotide_letters) {
        if (static_cast<std::uint8_t>(second) / base_pair_rows == slice) {
            count += static_cast<int>(nucleotide_letters.size());
        }
    }
    return count;
}

template <std::size_t... Slices> constexpr bool only_letter_pairs(std::index_sequence<Slices...>) {
    return ((written_pairs_in<Slices> == letter_pairs(Slices)) && ...) &&
           (letter_pairs(Slices) + ...) == pair_count;
}
static_assert(only_letter_pairs(std::make_index_sequence<base_pair_slices>()),
              "only pairs of nucleotide letters have a pair code");

} // namespace detail

namespace detail {
// The plain loop does nothing before the scalar loop that finishes every scan.
inline std::size_t translate_blocks_plain(const std::uint8_t *, std::size_t, char *) { return 0; }
} // namespace detail

// The codon scan's loops, best first: each translates whole blocks of codons and returns the
// codons done.
using codon_scan = simd::family<
    CODTOK_IF_AVX512(simd::kernel<simd::loop::avx512vbmi, detail::translate_blocks_avx512, simd::translate_min_codons>)
    CODTOK_IF_AVX2(simd::kernel<simd::loop::avx2, detail::translate_blocks_avx2, simd::translate_min_codons>)
        CODTOK_IF_NEON(simd::kernel<simd::loop::neon, detail::translate_blocks_neon, simd::translate_min_codons>)
            simd::kernel<simd::loop::plain, detail::translate_blocks_plain>>;

// Writes the amino acid of each of the `codons` whole codons starting at `in` to `out`. The kernel
// tests pass a choice of loop; everything else takes the best.
template <typename Choice = simd::best_loop>
inline void translate_codons(const std::uint8_t *in, std::size_t codons, char *out, Choice choice = {}) {
    std::size_t i = codon_scan::run(choice, in, codons, out);
    in += 3 * i;
    for (; i < codons; ++i, in += 3) {
        out[i] = detail::translate_codon_by_pair(in[0], in[1], in[2]);
    }
}

// Reading frame of the first byte; the one or two bytes left over become a single "_".
template <typename Choice>
inline void translate_linear_into(std::span<const std::uint8_t> in, char *out, Choice choice) {
    const std::size_t q = in.size() / 3;
    translate_codons(in.data(), q, out, choice);
    if (in.size() % 3 != 0) {
        out[q] = '_';
    }
}

// The position of "_" in a bidirectional translation: half of the whole codons go to the 5' side,
// but never more than four.
constexpr std::size_t bidi_gap_index(std::size_t n) { return std::min<std::size_t>(4, n / 3 / 2); }

// Both ends in frame: g codons from the first byte, "_" for the r = n mod 3 bytes after them
// (never read), then the remaining codons in the frame of the last byte. As if filler bytes were
// inserted at the gap, but each codon is read straight from where it lies in the input.
template <typename Choice>
inline void translate_bidi_into(std::span<const std::uint8_t> in, char *out, Choice choice) {
    const std::size_t n = in.size();
    const std::size_t r = n % 3;
    if (r == 0) {
        translate_codons(in.data(), n / 3, out, choice);
        return;
    }
    const std::size_t q = n / 3;
    const std::size_t g = bidi_gap_index(n);
    translate_codons(in.data(), g, out, choice);
    out[g] = '_';
    translate_codons(in.data() + 3 * g + r, q - g, out + g + 1, choice);
}

// The translators as the module calls them, with the best loop: plain functions, so that a
// pointer to one can be a template argument.
inline void translate_linear_into(std::span<const std::uint8_t> in, char *out) {
    translate_linear_into(in, out, simd::best_loop{});
}
inline void translate_bidi_into(std::span<const std::uint8_t> in, char *out) {
    translate_bidi_into(in, out, simd::best_loop{});
}

} // namespace codtok
