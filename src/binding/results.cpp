#include "binding/results.hpp"

#include <stdexcept>

namespace codtok {

// The dispatcher translates the exception into RuntimeError, raised from the pending error.
void allocation_failed(const char *what) { throw std::runtime_error(what); }

py::list new_list(Py_ssize_t size) {
    PyObject *obj = PyList_New(size);
    if (obj == nullptr) {
        allocation_failed("Could not allocate list object!");
    }
    return py::reinterpret_steal<py::list>(obj);
}

} // namespace codtok
