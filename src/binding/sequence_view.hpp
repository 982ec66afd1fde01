// sequence_view: the bytes of a `seq` argument, borrowed for the length of one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "binding/python.hpp"

namespace codtok {

using byte_span = std::span<const std::uint8_t>;

// A borrowed, read-only span over the storage of a str (its UTF-8 form), bytes or bytearray.
// Owns nothing; valid while the argument is alive and unchanged, which the dispatcher's
// reference guarantees for the call, since no operation runs Python code before its last read.
struct sequence_view {
    const std::uint8_t *data;
    Py_ssize_t size;
    // True when the argument is a str whose characters are all ASCII, known without a scan: then
    // every byte range of the view is valid UTF-8 by itself.
    bool ascii_text;

    byte_span bytes() const { return {data, static_cast<std::size_t>(size)}; }
    // True when every byte is below 0x80; free for a str, one scan otherwise.
    bool all_ascii() const;
};

// True when every byte is below 0x80.
inline bool bytes_are_ascii(byte_span bytes) {
    std::uint8_t seen = 0;
    for (std::uint8_t b : bytes) {
        seen |= b;
    }
    return seen < 0x80;
}

inline bool sequence_view::all_ascii() const { return ascii_text || bytes_are_ascii(bytes()); }

namespace detail {
// Every other str, bytes and bytearray, and the errors.
sequence_view to_sequence_view_slow(PyObject *obj);
} // namespace detail

// Throws py::type_error "expected str, bytes, or bytearray" for any other kind of object and
// py::error_already_set (UnicodeEncodeError) for a str that has no UTF-8 form.
//
// Inline for the two kinds that short calls mostly pass: the UTF-8 form of a compact ASCII str is
// its own character data (the pointer the interpreter's UTF-8 accessor returns), and a bytes
// object's buffer needs no call.
inline sequence_view to_sequence_view(const py::object &seq) {
    PyObject *obj = seq.ptr();
    if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj)) {
        return {static_cast<const std::uint8_t *>(PyUnicode_DATA(obj)), PyUnicode_GET_LENGTH(obj), true};
    }
    if (PyBytes_CheckExact(obj)) {
        return {reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(obj)), PyBytes_GET_SIZE(obj),
                false};
    }
    return detail::to_sequence_view_slow(obj);
}

} // namespace codtok
