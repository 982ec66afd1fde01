/*
 * Builds Python lists of windows, gapped window variants and per-position masked copies from a
 * sequence's bytes. Each public function takes a sequence_view of seq, applies the shared k rule,
 * creates the list at its final length with new_list and fills every slot in order with set_item.
 * Str results skip decoding and go straight into ASCII strs when the bytes are known to be ASCII;
 * otherwise each element is decoded on its own with make_str. The masking paths all build on
 * masked_copy from tokenize_kernels.hpp.
 */
#include "tokenize/tokenize.hpp"

#include <string>
#include <type_traits>

#include "binding/results.hpp"
#include "binding/sequence_view.hpp"
#include "tokenize/tokenize_kernels.hpp"

namespace codtok {

// The kernels' counts are handed to the interpreter unconverted, so both size types must be the
// same width and signed.
static_assert(sizeof(size_type) == sizeof(Py_ssize_t) && std::is_signed_v<Py_ssize_t>,
              "the kernels count in the interpreter's size type");

namespace {

// Every element of a result is decoded strictly by itself. When the elements are ASCII by
// construction (an ASCII sequence, masked with an ASCII byte) decoding cannot fail and is
// skipped: the bytes go straight into new ASCII strs.
py::object ascii_masked(const std::uint8_t *window, Py_ssize_t k, Py_ssize_t p, std::uint8_t mask) {
    // With k == 1 the only position is p = 0, so the element is the mask byte alone.
    if (k == 1) {
        return make_ascii_str(reinterpret_cast<const char *>(&mask), 1);
    }
    auto element = new_ascii_str(k);
    // The masked bytes are written straight into the new str's buffer, with no decode step.
    masked_copy(window, static_cast<std::size_t>(k), static_cast<std::size_t>(p), mask, element.data);
    return std::move(element.object);
}

py::object bytes_masked(const std::uint8_t *window, Py_ssize_t k, Py_ssize_t p, std::uint8_t mask) {
    auto element = new_bytes(k);
    masked_copy(window, static_cast<std::size_t>(k), static_cast<std::size_t>(p), mask, element.data);
    return std::move(element.object);
}

template <bool as_str> py::list tokenize(const py::object &seq, int k) {
    const sequence_view view = to_sequence_view(seq);
    check_k_range(k, view.size);
    // For example, 5 bytes and k = 3 give 3 windows, starting at 0, 1 and 2.
    const Py_ssize_t windows = window_count(view.size, k);
    py::list result = new_list(windows);
    const char *data = reinterpret_cast<const char *>(view.data);
    if constexpr (as_str) {
        const bool ascii = view.all_ascii();
        // Non-ASCII sequences take the decoding branch even for k == 1, because a lone byte of a
        // multi-byte character is not valid UTF-8 by itself.
        if (ascii && k > 1) {
            for (Py_ssize_t i = 0; i < windows; ++i) {
                auto element = new_ascii_str(k);
                copy_window(view.data + i, static_cast<std::size_t>(k), element.data);
                set_item(result, i, std::move(element.object));
            }
        } else if (ascii) {
            // The one-character strs are the interpreter's shared objects.
            for (Py_ssize_t i = 0; i < windows; ++i) {
                set_item(result, i, make_ascii_str(data + i, k));
            }
        } else {
            // A window that splits a multi-byte character fails to decode and raises, leaving the
            // list unreturned.
            for (Py_ssize_t i = 0; i < windows; ++i) {
                set_item(result, i, make_str(data + i, k));
            }
        }
    } else {
        for (Py_ssize_t i = 0; i < windows; ++i) {
            auto element = new_bytes(k);
            copy_window(view.data + i, static_cast<std::size_t>(k), element.data);
            set_item(result, i, std::move(element.object));
        }
    }
    return result;
}

template <bool as_str> py::list tokenize_gapped(const py::object &seq, int k, int mask_byte) {
    const sequence_view view = to_sequence_view(seq);
    check_k_range(k, view.size);
    const auto mask = static_cast<std::uint8_t>(mask_byte);
    const Py_ssize_t windows = window_count(view.size, k);
    // For example, 5 bytes and k = 2 give 4 windows and 8 elements.
    py::list result = new_list(gapped_count(view.size, k));

    const auto fill = [&](auto make_element) {
        // Window-major order: element j * k + p is window j with position p masked.
        Py_ssize_t index = 0;
        for (Py_ssize_t j = 0; j < windows; ++j) {
            for (Py_ssize_t p = 0; p < k; ++p) {
                set_item(result, index++, make_element(view.data + j, p));
            }
        }
    };
    if constexpr (!as_str) {
        fill([&](const std::uint8_t *window, Py_ssize_t p) { return bytes_masked(window, k, p, mask); });
    } else if (mask < 0x80 && view.all_ascii()) {
        fill([&](const std::uint8_t *window, Py_ssize_t p) { return ascii_masked(window, k, p, mask); });
    } else {
        // One k-byte buffer serves every element, since each element is fully rewritten by
        // masked_copy before make_str reads it.
        std::string scratch(static_cast<std::size_t>(k), '\0');
        fill([&](const std::uint8_t *window, Py_ssize_t p) -> py::object {
            masked_copy(window, static_cast<std::size_t>(k), static_cast<std::size_t>(p), mask,
                        scratch.data());
            return make_str(scratch.data(), k);
        });
    }
    return result;
}

} // namespace

py::list tokenize_bytes(const py::object &seq, int k) { return tokenize<false>(seq, k); }

py::list tokenize_str(const py::object &seq, int k) { return tokenize<true>(seq, k); }

py::list tokenize_gapped_bytes(const py::object &seq, int k, int mask_byte) {
    return tokenize_gapped<false>(seq, k, mask_byte);
}

py::list tokenize_gapped_str(const py::object &seq, int k, int mask_byte) {
    return tokenize_gapped<true>(seq, k, mask_byte);
}

py::list mask_positions(const py::object &seq, char mask_char) {
    const sequence_view view = to_sequence_view(seq);
    const auto mask = static_cast<std::uint8_t>(mask_char);
    const Py_ssize_t n = view.size;
    py::list result = new_list(n);
    // Treats the whole sequence as a single window of length n, so each element is an n-byte copy.
    if (mask < 0x80 && view.all_ascii()) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            set_item(result, i, ascii_masked(view.data, n, i, mask));
        }
        return result;
    }
    // One working copy for the whole call: each position is masked, decoded and restored.
    std::string copy(reinterpret_cast<const char *>(view.data), static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char saved = copy[static_cast<std::size_t>(i)];
        copy[static_cast<std::size_t>(i)] = static_cast<char>(mask);
        set_item(result, i, make_str(copy.data(), n));
        // Restoring the byte keeps exactly one masked position per element; without it, earlier
        // masks would accumulate into later copies.
        copy[static_cast<std::size_t>(i)] = saved;
    }
    return result;
}

} // namespace codtok
