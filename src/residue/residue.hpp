// The residue functions. aa_to_reduced returns a new str, one byte rewritten for each input byte
// (UnicodeDecodeError when the result is not valid UTF-8); the two tests return True or False and
// never fail but for the argument's kind.
#pragma once

#include "binding/python.hpp"

namespace codtok {

py::str aa_to_reduced(const py::object &seq);
// True when seq is non-empty and every byte is one of the twenty standard letters.
py::bool_ is_coding(const py::object &seq);
// is_coding, and at least two bytes, the first C and the last F or W.
py::bool_ is_canonical(const py::object &seq);

} // namespace codtok
