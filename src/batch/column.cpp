/*
 * Turns a Python column into chunks of raw row pointers that later code can read without the
 * interpreter. The constructor picks one reader by input kind. A list or tuple becomes a single
 * list chunk over `rows_`. An Arrow array or stream is type-checked in `add_array`, which moves it
 * into `held_.arrays` and records a chunk of its buffer pointers. `starts_` is filled last, so
 * `row_object` can map a whole-column row to a chunk. `owned_stream` and `owned_schema` release
 * the stream and schema when reading ends, normally or by an exception.
 */
#include "batch/column.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "batch/column_results.hpp"

namespace codtok::batch {

namespace {

const char *const accepted_types =
    "string, large_string, string_view, binary, large_binary or binary_view";

[[noreturn]] void unsupported_format(std::string_view format, bool dictionary) {
    throw py::type_error("expected an Arrow array of " + std::string(accepted_types) + ", not format '" +
                         std::string(format) + "'" + (dictionary ? " (dictionary-encoded)" : ""));
}

// Only "vu" and "vz" set `views`; any other unmatched format also falls to `layout::views`, so
// callers check the format before calling. For example, "U" gives `offsets64` with `views` false.
layout layout_of(std::string_view format, bool &views) {
    views = format == "vu" || format == "vz";
    if (format == "u" || format == "z") {
        return layout::offsets32;
    }
    if (format == "U" || format == "Z") {
        return layout::offsets64;
    }
    return layout::views;
}

template <typename T> T *capsule_pointer(PyObject *capsule, const char *name) {
    auto *pointer = static_cast<T *>(PyCapsule_GetPointer(capsule, name));
    // A wrong capsule name or a non-capsule leaves a Python error set, which is rethrown here.
    if (pointer == nullptr) {
        throw py::error_already_set();
    }
    return pointer;
}

// A stream moved out of its capsule, released when reading ends.
struct owned_stream {
    ArrowArrayStream stream{};
    ~owned_stream() {
        if (stream.release != nullptr) {
            stream.release(&stream);
        }
    }
    [[noreturn]] void fail(int code) {
        // The message is copied into the exception text before unwinding runs `~owned_stream`,
        // which releases the stream that owns the message.
        const char *message = stream.get_last_error(&stream);
        throw std::runtime_error("Arrow stream failed (error " + std::to_string(code) + ")" +
                                 (message != nullptr ? std::string(": ") + message : std::string()));
    }
};

struct owned_schema {
    ArrowSchema schema{};
    ~owned_schema() {
        if (schema.release != nullptr) {
            schema.release(&schema);
        }
    }
};

} // namespace

column::holdings::~holdings() {
    // The destructor body runs before the member vectors are destroyed, so each export is released
    // while `elements` still holds its bytearray.
    for (Py_buffer &view : exports) {
        PyBuffer_Release(&view);
    }
    for (ArrowArray &array : arrays) {
        if (array.release != nullptr) {
            array.release(&array);
        }
    }
}

namespace {
// Whether obj has the attribute; an error looking (MemoryError) is raised, not taken for a no.
bool has_attribute(PyObject *obj, const char *name) {
    const int found = PyObject_HasAttrStringWithError(obj, name);
    // A result of -1 means the lookup itself raised.
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}
} // namespace

column::column(const py::object &obj) {
    PyObject *o = obj.ptr();
    // A list or tuple is checked first, then the array protocol before the stream one, so an
    // object offering both is read as a single array.
    if (PyList_Check(o) || PyTuple_Check(o)) {
        read_list(o);
    } else if (has_attribute(o, "__arrow_c_array__")) {
        read_array_capsules(obj);
    } else if (has_attribute(o, "__arrow_c_stream__")) {
        stream_ = true;
        read_stream(obj);
    } else {
        throw py::type_error(std::string("expected an object with __arrow_c_array__ or __arrow_c_stream__, "
                                         "or a list or tuple of str, bytes, bytearray or None, not ") +
                             Py_TYPE(o)->tp_name);
    }
    // These are running totals, so chunk lengths 3, 0, 5 give starts 0, 3, 3.
    std::int64_t start = 0;
    starts_.reserve(chunks_.size());
    for (const chunk &c : chunks_) {
        starts_.push_back(start);
        start += c.length;
    }
}

void column::read_list(PyObject *list) {
    // First a reference to every element, so nothing done below (a bytearray subclass's buffer
    // export may run Python code) can change what the rows are.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
    // Borrowed items become owned references, so the rows stay alive even if the caller's list
    // changes later.
    held_.elements.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        held_.elements.push_back(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(list, i)));
    }
    rows_.reserve(static_cast<std::size_t>(n));
    held_.exports.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *element = held_.elements[static_cast<std::size_t>(i)].ptr();
        if (element == Py_None) {
            rows_.push_back({nullptr, 0, row_kind::null});
        } else if (PyUnicode_Check(element)) {
            Py_ssize_t size = 0;
            // The UTF-8 form is cached in the str, so `data` stays valid while `held_.elements`
            // holds the element.
            const char *data = PyUnicode_AsUTF8AndSize(element, &size);
            if (data == nullptr) {
                // Only a failed encoding becomes a row error; any other error, such as a
                // `MemoryError`, propagates.
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
                    throw py::error_already_set();
                }
                PyErr_Clear();
                rows_.push_back({nullptr, 0, row_kind::unencodable});
            } else {
                rows_.push_back({reinterpret_cast<const std::uint8_t *>(data), size, row_kind::value});
            }
        } else if (PyBytes_Check(element)) {
            rows_.push_back({reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(element)),
                             PyBytes_GET_SIZE(element), row_kind::value});
        } else if (PyByteArray_Check(element)) {
            // The export stops the bytearray from resizing while the lock is released.
            Py_buffer view;
            if (PyObject_GetBuffer(element, &view, PyBUF_SIMPLE) != 0) {
                throw py::error_already_set();
            }
            held_.exports.push_back(view);
            rows_.push_back({static_cast<const std::uint8_t *>(view.buf), view.len, row_kind::value});
        } else {
            throw py::type_error("row " + std::to_string(i) + ": expected str, bytes, bytearray or None, not " +
                                 Py_TYPE(element)->tp_name);
        }
    }
    // `rows_` was reserved for n entries and gets exactly n pushes, so `rows_.data()` never moves
    // after this chunk stores it.
    chunks_.push_back({layout::list, n, 0, nullptr, rows_.data(), nullptr, nullptr});
}

void column::read_array_capsules(const py::object &obj) {
    py::object pair = call_python(obj.attr("__arrow_c_array__"));
    // Anything but a 2-tuple is rejected before either item is read as a capsule.
    if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
        throw py::type_error("__arrow_c_array__ must return a tuple of two capsules");
    }
    const auto *schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(pair.ptr(), 0), "arrow_schema");
    auto *array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(pair.ptr(), 1), "arrow_array");
    // The schema stays with its capsule, which releases it; the array moves here.
    add_array(*schema, *array);
}

void column::read_stream(const py::object &obj) {
    py::object capsule = call_python(obj.attr("__arrow_c_stream__"));
    auto *source = capsule_pointer<ArrowArrayStream>(capsule.ptr(), "arrow_array_stream");
    owned_stream owned;
    // The struct is copied and the source's `release` is nulled, so the capsule's destructor skips
    // it and only `owned` releases the stream.
    owned.stream = *source;
    source->release = nullptr;
    owned_schema schema;
    if (const int code = owned.stream.get_schema(&owned.stream, &schema.schema); code != 0) {
        owned.fail(code);
    }
    for (;;) {
        ArrowArray next{};
        if (const int code = owned.stream.get_next(&owned.stream, &next); code != 0) {
            owned.fail(code);
        }
        // A null `release` on a successful `get_next` marks the end of the stream.
        if (next.release == nullptr) {
            break;
        }
        // Every chunk is checked against the one schema the stream gave.
        add_array(schema.schema, next);
    }
    // Even with no chunk, the type decides the results' type.
    bool views = false;
    const std::string_view format = schema.schema.format;
    // With no chunk, `add_array` never ran, so the format is checked and `views_` is set here
    // instead.
    if (chunks_.empty()) {
        if (schema.schema.dictionary != nullptr ||
            (format != "u" && format != "U" && format != "vu" && format != "z" && format != "Z" && format != "vz")) {
            unsupported_format(format, schema.schema.dictionary != nullptr);
        }
        layout_of(format, views);
        views_ = views;
    }
}

// Takes the array over (its release set to null where it was), checking its type first.
void column::add_array(const ArrowSchema &schema, ArrowArray &array) {
    const std::string_view format = schema.format;
    const bool text_or_binary =
        format == "u" || format == "U" || format == "vu" || format == "z" || format == "Z" || format == "vz";
    // Dictionary-encoded arrays are refused even when their value type is text or binary.
    if (schema.dictionary != nullptr || !text_or_binary) {
        unsupported_format(format, schema.dictionary != nullptr);
    }
    // The array is stored before any check that can throw, and its source `release` is nulled. If
    // the buffer-count check fails, `~holdings` still releases it exactly once.
    held_.arrays.emplace_back();
    held_.arrays.back() = array;
    array.release = nullptr;
    const ArrowArray &a = held_.arrays.back();
    bool views = false;
    const layout kind = layout_of(format, views);
    views_ = views;
    const auto buffer = [&](std::int64_t i) { return static_cast<const std::uint8_t *>(a.buffers[i]); };
    // The view layout needs validity, views and variadic sizes, plus zero or more data buffers, so
    // at least 3. The offset layouts need validity, offsets and data, so exactly 3.
    if (kind == layout::views ? a.n_buffers < 3 : a.n_buffers != 3) {
        throw py::value_error("Arrow array of format '" + std::string(format) + "' with " +
                              std::to_string(a.n_buffers) + " buffers");
    }
    // The bitmap is dropped only when `null_count` is 0; any other count, including -1 for
    // unknown, keeps it.
    chunk c{kind, a.length, a.offset, a.null_count == 0 ? nullptr : buffer(0), a.buffers[1], nullptr, nullptr};
    if (kind == layout::views) {
        // Buffers: validity, views, the data buffers, then their sizes.
        c.variadic = reinterpret_cast<const std::uint8_t *const *>(a.buffers + 2);
    } else {
        // An array of empty rows may come without a data buffer; its rows point at no bytes.
        static constexpr std::uint8_t no_bytes = 0;
        // A null data buffer is replaced by a one-byte static, so rows of zero length still get a
        // non-null pointer.
        c.data = buffer(2) != nullptr ? buffer(2) : &no_bytes;
    }
    chunks_.push_back(c);
}

py::object column::row_object(std::int64_t row) const {
    // A non-empty `rows_` means the column came from a list, so the element itself is returned.
    if (!rows_.empty()) {
        return held_.elements[static_cast<std::size_t>(row)];
    }
    // `upper_bound` minus one picks the last chunk starting at or before `row`. With starts 0, 3,
    // 3 and row 3, it lands on the third chunk and skips the empty second one; `local` is then 0.
    const auto at = std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin() - 1;
    const chunk &c = chunks_[static_cast<std::size_t>(at)];
    const std::int64_t local = row - starts_[static_cast<std::size_t>(at)];
    const byte_span bytes = with_rows(c, [&](auto rows) { return rows.bytes(local); });
    // Not pybind11's bytes constructor: on a failed allocation it asserts that no error is pending.
    PyObject *copy = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size()));
    if (copy == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(copy);
}

} // namespace codtok::batch
