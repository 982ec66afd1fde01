// The conventions every operation uses to build its result: str results decoded strictly from
// their bytes (or written straight into a new ASCII str when ASCII by construction), bytes
// results as copies, and lists created at their final length and filled by index.
#pragma once

#include <cstring>
#include <utility>

#include "binding/python.hpp"

namespace codtok {

// A str decoded strictly from the given UTF-8 bytes: UnicodeDecodeError surfaces unchanged.
inline py::str make_str(const char *data, Py_ssize_t size) { return py::str(data, size); }

// Raises RuntimeError `what`, caused by the MemoryError the interpreter has pending: what
// pybind11's own constructors raise when an allocation fails, but without its pybind11_fail(),
// which asserts that no error is pending and so ends a build with assertions on.
[[noreturn]] void allocation_failed(const char *what);

// A new object together with its storage, which the caller fills before the object is shared.
template <typename Object> struct writable {
    Object object;
    char *data;
};

// The makers of result elements are inline: the tokenizers call them once per element.

// A new compact ASCII str of `size` characters. Only for output that is ASCII by construction;
// it skips the decoder and any scratch copy.
inline writable<py::str> new_ascii_str(Py_ssize_t size) {
    PyObject *obj = PyUnicode_New(size, 127);
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    return {py::reinterpret_steal<py::str>(obj), static_cast<char *>(PyUnicode_DATA(obj))};
}

// A new bytes object of `size` bytes.
inline writable<py::bytes> new_bytes(Py_ssize_t size) {
    PyObject *obj = PyBytes_FromStringAndSize(nullptr, size);
    if (obj == nullptr) {
        allocation_failed("Could not allocate bytes object!");
    }
    return {py::reinterpret_steal<py::bytes>(obj), PyBytes_AS_STRING(obj)};
}

// A str from bytes the caller knows to be ASCII.
inline py::str make_ascii_str(const char *data, Py_ssize_t size) {
    // The interpreter keeps the empty and the one-character strings as shared objects; its own
    // constructor hands those out.
    if (size <= 1) {
        return make_str(data, size);
    }
    auto result = new_ascii_str(size);
    std::memcpy(result.data, data, static_cast<std::size_t>(size));
    return std::move(result.object);
}

// A list of `size` empty slots, each to be filled exactly once by set_item.
py::list new_list(Py_ssize_t size);

// Stores a new element into an empty slot; the list takes over the reference.
inline void set_item(py::list &list, Py_ssize_t index, py::object &&item) {
    PyList_SET_ITEM(list.ptr(), index, item.release().ptr());
}

} // namespace codtok
