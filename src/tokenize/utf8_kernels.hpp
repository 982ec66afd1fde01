// Strict UTF-8 validation, byte by byte, as the interpreter's decoder judges: no overlong forms,
// no surrogates, nothing beyond U+10FFFF, no truncated sequence. Lets a whole column learn which
// elements would fail to decode without making a str of any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace codtok {

// The state between bytes: how many continuation bytes are still due, and the range the next one
// must lie in (narrower after E0, ED, F0 and F4).
class utf8_checker {
public:
    // False as soon as `b` cannot continue valid UTF-8.
    constexpr bool feed(std::uint8_t b) {
        if (due_ != 0) {
            if (b < low_ || b > high_) {
                return false;
            }
            --due_;
            low_ = 0x80;
            high_ = 0xBF;
            return true;
        }
        if (b < 0x80) {
            return true;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            due_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            due_ = 2;
            low_ = b == 0xE0 ? 0xA0 : 0x80;
            high_ = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            due_ = 3;
            low_ = b == 0xF0 ? 0x90 : 0x80;
            high_ = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        return true;
    }
    constexpr bool complete() const { return due_ == 0; }

private:
    std::uint8_t due_ = 0;
    std::uint8_t low_ = 0x80;
    std::uint8_t high_ = 0xBF;
};

constexpr bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    utf8_checker checker;
    for (std::uint8_t b : bytes) {
        if (!checker.feed(b)) {
            return false;
        }
    }
    return checker.complete();
}

// Whether the k bytes at `window`, with byte p replaced by `mask`, are valid UTF-8 (p == k: none
// replaced).
constexpr bool is_valid_utf8_masked(const std::uint8_t *window, std::size_t k, std::size_t p,
                                    std::uint8_t mask) {
    utf8_checker checker;
    for (std::size_t i = 0; i < k; ++i) {
        if (!checker.feed(i == p ? mask : window[i])) {
            return false;
        }
    }
    return checker.complete();
}

namespace detail {
constexpr bool valid(std::initializer_list<std::uint8_t> bytes) {
    return is_valid_utf8({bytes.begin(), bytes.size()});
}
} // namespace detail
static_assert(detail::valid({'a'}) && detail::valid({0xC3, 0xA9}) && detail::valid({0xE2, 0x82, 0xAC}) &&
              detail::valid({0xF0, 0x9F, 0x98, 0x80}) && detail::valid({0xF4, 0x8F, 0xBF, 0xBF}));
static_assert(!detail::valid({0xC3}) && !detail::valid({0xC0, 0x80}) && !detail::valid({0xE0, 0x80, 0x80}) &&
              !detail::valid({0xED, 0xA0, 0x80}) && !detail::valid({0xF4, 0x90, 0x80, 0x80}) &&
              !detail::valid({0xF5, 0x80, 0x80, 0x80}) && !detail::valid({0x80}),
              "truncated, overlong, surrogate, beyond U+10FFFF and stray bytes are refused");

} // namespace codtok
