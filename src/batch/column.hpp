// A column as the operations read it: chunks of rows, each row null or a span of bytes, readable
// with the interpreter lock released. Made from an object with the Arrow PyCapsule interface
// (its C structs moved out of the capsules, so they are released exactly once, here) or from a
// list or tuple (a reference to every element, and a buffer export of each bytearray, held until
// the column goes).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "batch/arrow_abi.hpp"
#include "binding/python.hpp"

namespace codtok::batch {

using byte_span = std::span<const std::uint8_t>;

// What a row is before any operation looks at it. A str element that has no UTF-8 form (it holds
// a lone surrogate) is a row error of its own, as codtok raises for it before anything else.
enum class row_kind : std::uint8_t { value, null, unencodable };

// One row of a list input.
struct list_row {
    const std::uint8_t *data;
    std::int64_t size;
    row_kind kind;
};

enum class layout : std::uint8_t { offsets32, offsets64, views, list };

// One chunk's rows, as plain pointers into buffers the column keeps alive.
struct chunk {
    layout kind;
    std::int64_t length;
    std::int64_t offset;             // of the first row in the buffers (Arrow's array offset)
    const std::uint8_t *validity;    // null when no row is null
    const void *offsets;             // int32 or int64 offsets, arrow_view[] or list_row[]
    const std::uint8_t *data;        // offsets layouts: the bytes
    const std::uint8_t *const *variadic; // views: the data buffers
};

// Readers of each layout: kind(i) and bytes(i) of row i (0-based within the chunk).
template <typename Offset> struct offset_rows {
    const chunk &c;
    row_kind kind(std::int64_t i) const {
        const std::int64_t at = c.offset + i;
        return c.validity == nullptr || (c.validity[at >> 3] >> (at & 7) & 1) ? row_kind::value : row_kind::null;
    }
    byte_span bytes(std::int64_t i) const {
        const auto *offsets = static_cast<const Offset *>(c.offsets) + c.offset + i;
        return {c.data + offsets[0], static_cast<std::size_t>(offsets[1] - offsets[0])};
    }
};

struct view_rows {
    const chunk &c;
    row_kind kind(std::int64_t i) const { return offset_rows<std::int32_t>{c}.kind(i); }
    byte_span bytes(std::int64_t i) const {
        const arrow_view &view = static_cast<const arrow_view *>(c.offsets)[c.offset + i];
        const auto size = static_cast<std::size_t>(view.length);
        if (view.length <= view_inline_max) {
            return {view.inline_data, size};
        }
        return {c.variadic[view_buffer_index(view)] + view_offset(view), size};
    }
};

struct list_rows {
    const chunk &c;
    const list_row &row(std::int64_t i) const { return static_cast<const list_row *>(c.offsets)[i]; }
    row_kind kind(std::int64_t i) const { return row(i).kind; }
    byte_span bytes(std::int64_t i) const { return {row(i).data, static_cast<std::size_t>(row(i).size)}; }
};

// Calls f with the reader of the chunk's layout, so each operation's loop is compiled per layout.
template <typename F> decltype(auto) with_rows(const chunk &c, F &&f) {
    switch (c.kind) {
    case layout::offsets32:
        return f(offset_rows<std::int32_t>{c});
    case layout::offsets64:
        return f(offset_rows<std::int64_t>{c});
    case layout::views:
        return f(view_rows{c});
    case layout::list:
        break;
    }
    return f(list_rows{c});
}

class column {
public:
    // Reads `obj`: TypeError for anything but the kinds above, naming what it was given.
    explicit column(const py::object &obj);
    column(const column &) = delete;
    column &operator=(const column &) = delete;

    const std::vector<chunk> &chunks() const { return chunks_; }
    // A stream gives a ChunkedArray of as many chunks; an array or a list gives an Array.
    bool is_stream() const { return stream_; }
    // A string_view or binary_view input gives view results.
    bool has_views() const { return views_; }
    // Row `row` (counted over the whole column) as codtok takes it: the list's element itself,
    // or a new bytes object of an Arrow row's bytes.
    py::object row_object(std::int64_t row) const;

private:
    void read_list(PyObject *list);
    void read_array_capsules(const py::object &obj);
    void read_stream(const py::object &obj);
    void add_array(const ArrowSchema &schema, ArrowArray &array);

    // What the chunks point into, released when the column goes, or when its reading fails
    // half-way (a member's destructor runs then, the column's would not).
    struct holdings {
        std::vector<ArrowArray> arrays; // moved out of their capsules or stream
        std::vector<py::object> elements;
        std::vector<Py_buffer> exports;
        holdings() = default;
        holdings(const holdings &) = delete;
        holdings &operator=(const holdings &) = delete;
        ~holdings();
    };
    holdings held_;
    std::vector<list_row> rows_;
    std::vector<chunk> chunks_;
    std::vector<std::int64_t> starts_; // the first row of each chunk in the whole column
    bool stream_ = false;
    bool views_ = false;
};

} // namespace codtok::batch
