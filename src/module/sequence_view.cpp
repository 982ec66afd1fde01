/*
 * Turns str, bytes and bytearray arguments into borrowed byte views, and makes result objects.
 * new_ascii_str and new_bytes return an owned object together with a pointer to its storage, which
 * is left unfilled and must be written before the object reaches Python code. make_ascii_str
 * copies given bytes into a new ASCII str.
 */
#include "module/sequence_view.hpp"

#include <cstring>

namespace codtok {

sequence_view detail::to_sequence_view_slow(PyObject *obj) {
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(obj, &size);
        if (data == nullptr) {
            throw py::error_already_set();
        }
        return {reinterpret_cast<const std::uint8_t *>(data), size, PyUnicode_IS_ASCII(obj) != 0};
    }
    if (PyBytes_Check(obj)) {
        char *data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(obj, &data, &size) != 0) {
            throw py::error_already_set();
        }
        return {reinterpret_cast<const std::uint8_t *>(data), size, false};
    }
    if (PyByteArray_Check(obj)) {
        // PyByteArray_AS_STRING gives the shared empty buffer for an empty bytearray.
        return {reinterpret_cast<const std::uint8_t *>(PyByteArray_AS_STRING(obj)),
                PyByteArray_GET_SIZE(obj), false};
    }
    throw py::type_error("expected str, bytes, or bytearray");
}

writable<py::str> new_ascii_str(Py_ssize_t size) {
    // A maximum character of 127 makes a compact ASCII str, whose character data is one byte per
    // character, written through the returned pointer.
    PyObject *obj = PyUnicode_New(size, 127);
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    // Owning the new reference releases the str if a later step throws.
    auto object = py::reinterpret_steal<py::str>(obj);
    return {std::move(object), static_cast<char *>(PyUnicode_DATA(obj))};
}

writable<py::bytes> new_bytes(Py_ssize_t size) {
    PyObject *obj = PyBytes_FromStringAndSize(nullptr, size);
    if (obj == nullptr) {
        py::pybind11_fail("Could not allocate bytes object!");
    }
    auto object = py::reinterpret_steal<py::bytes>(obj);
    return {std::move(object), PyBytes_AS_STRING(obj)};
}

py::str make_ascii_str(const char *data, Py_ssize_t size) {
    // The interpreter keeps the empty and the one-character strings as shared objects; its own
    // constructor hands those out.
    if (size <= 1) {
        return make_str(data, size);
    }
    auto result = new_ascii_str(size);
    // The caller must pass size bytes that are all ASCII: the str is flagged ASCII and its
    // contents are never checked.
    std::memcpy(result.data, data, static_cast<std::size_t>(size));
    return std::move(result.object);
}

py::list new_list(Py_ssize_t size) { return py::list(size); }

} // namespace codtok
