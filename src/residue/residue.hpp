#pragma once

#include "module/python.hpp"

namespace codtok {

py::str aa_to_reduced(const py::object &seq);
py::bool_ is_coding(const py::object &seq);
py::bool_ is_canonical(const py::object &seq);

} // namespace codtok
