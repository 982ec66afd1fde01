// The tokenizers. Each returns a new list created at its final length, every element a new bytes
// or a str decoded strictly by itself, or raises and returns nothing: ValueError for a k outside
// 1 to the byte length of seq, UnicodeDecodeError for a str element that is not valid UTF-8.
#pragma once

#include "binding/python.hpp"

namespace codtok {

// The windows of k bytes in order of their start.
py::list tokenize_bytes(const py::object &seq, int k);
py::list tokenize_str(const py::object &seq, int k);
// For every window, k copies with one position replaced by the low byte of mask_byte.
py::list tokenize_gapped_bytes(const py::object &seq, int k, int mask_byte);
py::list tokenize_gapped_str(const py::object &seq, int k, int mask_byte);
// One copy of the whole sequence per position, with that position replaced by mask_char.
py::list mask_positions(const py::object &seq, char mask_char);

} // namespace codtok
