// What the k-mer kernels know of an alphabet and a k: each byte's digit, the base and its powers,
// and the lookup tables of the vector loops, all derived from the alphabet's letters.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace codtok {

// digit[b]: the position of byte b in the alphabet, or not_a_digit (the only digit with its top
// bit set: every alphabet has at most 64 letters).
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

// The largest k any alphabet allows: base**k must fit in 64 bits, and the base is at least 2.
inline constexpr std::size_t kmer_max_k = 63;
// The vector loops' windows a block (and up to 15 more in a last block), whose digits sit in a
// buffer on the stack: kmer_block_windows + 16 + kmer_max_k bytes hold them all.
inline constexpr std::size_t kmer_block_windows = 256;

// The windows of the vector loops' next block where `left` are left: 256, or all of them where
// fewer than 256 + lanes are left, so that every block holds at least one whole step.
constexpr std::size_t kmer_block(std::size_t left, std::size_t lanes) {
    return left < kmer_block_windows + lanes ? left : kmer_block_windows;
}

// Where the vector loops' step from window `step` of a block of `count` starts: there, or for a
// last step that would pass the block's end, `lanes` windows before that end, overlapping the step
// before (whose ids it writes again, the same).
constexpr std::size_t last_step(std::size_t step, std::size_t count, std::size_t lanes) {
    return step + lanes <= count ? step : count - lanes;
}
static_assert(last_step(16, 40, 16) == 16 && last_step(32, 40, 16) == 24 && last_step(0, 16, 16) == 0);

struct kmer_plan {
    digit_table digit{};
    std::size_t k = 0;
    std::uint64_t base = 0;
    std::uint64_t power = 0; // base**(k-1)
    int bits = 0;            // log2(base) where the base is a power of two, else 0
    // The vector loops' digit lookup for ASCII letters: nibble_digits[h][l] is the digit of byte
    // 16 h + l, and bit h of `nibbles` says some letter lies in 16 h .. 16 h + 15.
    std::array<std::array<std::uint8_t, 16>, 8> nibble_digits{};
    std::uint8_t nibbles = 0;
    // Whether a vector loop may make this plan's ids: a power-of-two base of ASCII letters and
    // ids of at most 32 bits (those of 16 bits or fewer take the narrower, faster lanes).
    bool vector = false;
    bool narrow = false;
};

// The plan of an alphabet of 2 to 64 distinct letters and a k from 1 to where base**k - 1 still
// fits in 64 bits, which the caller has checked.
constexpr kmer_plan make_kmer_plan(std::string_view alphabet, std::size_t k) {
    kmer_plan plan;
    plan.digit = make_digit_table(alphabet);
    plan.k = k;
    plan.base = alphabet.size();
    plan.power = 1;
    for (std::size_t i = 1; i < k; ++i) {
        plan.power *= plan.base;
    }
    plan.bits = std::has_single_bit(plan.base) ? std::countr_zero(plan.base) : 0;
    bool ascii = true;
    for (char letter : alphabet) {
        const auto byte = static_cast<std::uint8_t>(letter);
        ascii = ascii && byte < 0x80;
        if (byte < 0x80) {
            plan.nibbles = static_cast<std::uint8_t>(plan.nibbles | 1u << (byte >> 4));
        }
    }
    for (std::size_t h = 0; h < 8; ++h) {
        for (std::size_t l = 0; l < 16; ++l) {
            plan.nibble_digits[h][l] = plan.digit[16 * h + l];
        }
    }
    const std::size_t id_bits = static_cast<std::size_t>(plan.bits) * k;
    plan.vector = ascii && plan.bits != 0 && id_bits <= 32;
    plan.narrow = id_bits <= 16;
    return plan;
}
// The vector loops' lookup of byte b: its high nibble's table where a letter has that nibble,
// not_a_digit elsewhere (and so for every byte of 0x80 or more).
constexpr std::uint8_t nibble_lookup(const kmer_plan &plan, std::uint8_t b) {
    const int high = b >> 4;
    return high < 8 && (plan.nibbles >> high & 1) != 0 ? plan.nibble_digits[static_cast<std::size_t>(high)][b & 15]
                                                        : not_a_digit;
}
constexpr bool nibble_lookup_is_digit_table(std::string_view alphabet) {
    const kmer_plan plan = make_kmer_plan(alphabet, 1);
    for (int byte = 0; byte < 256; ++byte) {
        if (nibble_lookup(plan, static_cast<std::uint8_t>(byte)) != plan.digit[static_cast<std::size_t>(byte)]) {
            return false;
        }
    }
    return true;
}
static_assert(nibble_lookup_is_digit_table("ACGT") && nibble_lookup_is_digit_table("\x01\x7f") &&
                  nibble_lookup_is_digit_table("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              "the nibble tables look up the digit table");
static_assert(make_kmer_plan("ACGT", 6).vector && make_kmer_plan("ACGT", 6).narrow &&
              make_kmer_plan("ACGT", 6).power == 1024 && make_kmer_plan("ACGT", 6).nibbles == 0b110000);
static_assert(make_kmer_plan("ACGT", 16).vector && !make_kmer_plan("ACGT", 17).vector &&
              !make_kmer_plan("ACG", 4).vector && make_kmer_plan("ACG", 4).power == 27);

} // namespace codtok
