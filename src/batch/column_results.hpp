// The results of a column operation: buffers sized once from the input's lengths (a first pass
// gives each row's length, then the buffers are allocated, then one pass fills them), then
// exported through the Arrow C data interface and imported by pyarrow, which owns them from then
// on. Every buffer comes from PyMem_RawMalloc or PyMem_RawCalloc, which need no interpreter lock,
// and is owned by a raw_buffer until the exported array's release callback frees it (or keeps a
// large one for the next result, batch/buffer_cache.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "batch/arrow_abi.hpp"
#include "binding/python.hpp"

namespace codtok::batch {

// Frees a buffer of `capacity` bytes, or keeps it for reuse (batch/buffer_cache.hpp).
struct raw_free {
    std::size_t capacity = 0;
    void operator()(std::uint8_t *p) const;
};
using raw_buffer = std::unique_ptr<std::uint8_t[], raw_free>;

// Throws std::bad_alloc (MemoryError) when the memory is not there; callable without the lock.
raw_buffer allocate(std::int64_t bytes, bool zeroed = false);
// a + b and a * b, or std::bad_alloc where the size type cannot hold the size.
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);

// An array before export: its Arrow format, its buffers in Arrow's order (an empty raw_buffer
// for an absent one), and for a list its one child.
struct result_array {
    const char *format = nullptr;
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<raw_buffer> buffers;
    std::unique_ptr<result_array> child;
};

// The validity bitmap of `n` rows, given with no buffer at all when no row is null.
class validity_builder {
public:
    explicit validity_builder(std::int64_t n) : bits_(allocate((n + 7) / 8, true)) {}
    void set(std::int64_t i, bool valid) {
        if (valid) {
            bits_[static_cast<std::size_t>(i >> 3)] |= static_cast<std::uint8_t>(1u << (i & 7));
        } else {
            ++nulls_;
        }
    }
    bool valid(std::int64_t i) const { return bits_[static_cast<std::size_t>(i >> 3)] >> (i & 7) & 1; }
    std::int64_t nulls() const { return nulls_; }
    raw_buffer take() { return nulls_ == 0 ? raw_buffer() : std::move(bits_); }

private:
    raw_buffer bits_;
    std::int64_t nulls_ = 0;
};

// Values of a str or bytes result: large offsets and one data buffer, or (for a view input)
// 16-byte views, short values inline and the longer ones in data buffers of at most 2 GiB each,
// as a view's int32 offset requires. set_length for every element in order, then allocate, then
// fill each element once.
class values_builder {
public:
    values_builder(bool views, std::int64_t n);
    void set_length(std::int64_t i, std::int64_t length);
    void allocate_data();
    // Calls write(out) with where element i's bytes go.
    template <typename Write> void fill(std::int64_t i, Write &&write) {
        if (!views_) {
            write(data_[0].get() + offsets()[i]);
            return;
        }
        arrow_view &view = views()[i];
        if (view.length <= view_inline_max) {
            write(view.inline_data);
            return;
        }
        std::uint8_t *out =
            data_[static_cast<std::size_t>(view_buffer_index(view))].get() + view_offset(view);
        write(out);
        std::memcpy(view.inline_data, out, 4);
    }
    // Elements first to last - 1 all of `length` bytes: one check for the whole run.
    void set_lengths(std::int64_t first, std::int64_t last, std::int64_t length) {
        if (views_) {
            for (std::int64_t e = first; e < last; ++e) {
                set_length(e, length);
            }
            return;
        }
        std::int64_t *o = offsets();
        checked_add(o[first], checked_mul(last - first, length));
        for (std::int64_t e = first; e < last; ++e) {
            o[e + 1] = o[e] + length;
        }
    }
    // Calls write(j, out) for element first + j of those, j from 0 to last - first - 1.
    template <typename Write> void fill_run(std::int64_t first, std::int64_t last, std::int64_t length, Write &&write) {
        if (!views_) {
            std::uint8_t *out = data_[0].get() + offsets()[first];
            for (std::int64_t j = 0; j < last - first; ++j, out += length) {
                write(j, out);
            }
            return;
        }
        for (std::int64_t e = first; e < last; ++e) {
            fill(e, [&](std::uint8_t *out) { write(e - first, out); });
        }
    }
    result_array finish(const char *format, validity_builder *validity);

private:
    std::int64_t *offsets() { return reinterpret_cast<std::int64_t *>(index_.get()); }
    arrow_view *views() { return reinterpret_cast<arrow_view *>(index_.get()); }

    bool views_;
    std::int64_t n_;
    raw_buffer index_; // offsets or views
    std::vector<std::int64_t> sizes_; // of each data buffer
    std::vector<raw_buffer> data_;
};

// f(args...) through the C API. pybind11's own call operator builds its argument tuple with a
// constructor that, when the allocation fails, asserts that no error is pending (pybind11_fail),
// which would end a build with assertions on instead of raising MemoryError.
template <typename... Args> py::object call_python(const py::handle &f, const Args &...args) {
    PyObject *argv[] = {nullptr, args.ptr()...};
    PyObject *result =
        PyObject_Vectorcall(f.ptr(), argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

// pyarrow, imported at the first call: ModuleNotFoundError saying what to install without it.
py::object pyarrow();
py::object numpy();

// The result as a pyarrow Array, its buffers now pyarrow's.
py::object to_pyarrow(result_array &&result);
// The pyarrow type of such a result (for a stream of no chunks, whose result still has one).
py::object pyarrow_type(const result_array &result);

} // namespace codtok::batch
