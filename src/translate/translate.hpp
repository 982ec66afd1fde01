// The two translators. Each reads every byte of `seq` (a str's UTF-8 form, bytes or bytearray)
// and returns a new str of one letter per codon: X for a codon with a byte other than A, C, G, T,
// and one "_" for the bytes that belong to no codon. They never fail but for the argument's kind
// or memory.
#pragma once

#include "binding/python.hpp"

namespace codtok {

// Codons back to back from the first byte; one or two bytes left over give a final "_".
py::str translate_linear(const py::object &seq);
// Up to four codons in the frame of the first byte, "_" for the one or two bytes that fit neither
// frame, the rest in the frame of the last byte; the linear result when the length is a multiple
// of 3.
py::str translate_bidi(const py::object &seq);

} // namespace codtok
