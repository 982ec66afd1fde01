#pragma once

#include "module/python.hpp"

namespace codtok {

py::str translate_linear(const py::object &seq);
py::str translate_bidi(const py::object &seq);

} // namespace codtok
