/*
 * Builds the borrowed view for the arguments the header's inline path passes over: str subclasses,
 * str that is not compact ASCII, bytes subclasses and bytearray. Any other kind raises.
 */
#include "binding/sequence_view.hpp"

namespace codtok {

sequence_view detail::to_sequence_view_slow(PyObject *obj) {
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(obj, &size);
        if (data == nullptr) {
            throw py::error_already_set();
        }
        // The interpreter caches the UTF-8 form on the str, so the pointer lives as long as the
        // str. ascii_text comes from the str's own flag, so no scan is needed.
        return {reinterpret_cast<const std::uint8_t *>(data), size, PyUnicode_IS_ASCII(obj) != 0};
    }
    if (PyBytes_Check(obj)) {
        char *data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(obj, &data, &size) != 0) {
            throw py::error_already_set();
        }
        // Bytes are never marked ascii_text, so all_ascii scans them when asked.
        return {reinterpret_cast<const std::uint8_t *>(data), size, false};
    }
    if (PyByteArray_Check(obj)) {
        // PyByteArray_AS_STRING gives the shared empty buffer for an empty bytearray.
        return {reinterpret_cast<const std::uint8_t *>(PyByteArray_AS_STRING(obj)),
                PyByteArray_GET_SIZE(obj), false};
    }
    throw py::type_error("expected str, bytes, or bytearray");
}

} // namespace codtok
