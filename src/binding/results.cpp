#include "binding/results.hpp"

namespace codtok {

py::list new_list(Py_ssize_t size) { return py::list(size); }

} // namespace codtok
