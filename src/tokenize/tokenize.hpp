#pragma once

#include "module/python.hpp"

namespace codtok {

py::list tokenize_bytes(const py::object &seq, int k);
py::list tokenize_str(const py::object &seq, int k);
py::list tokenize_gapped_bytes(const py::object &seq, int k, int mask_byte);
py::list tokenize_gapped_str(const py::object &seq, int k, int mask_byte);
py::list mask_positions(const py::object &seq, char mask_char);

} // namespace codtok
