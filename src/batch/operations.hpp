// codtok's ten functions over whole columns, and the k-mer ids and counts. Each reads its column
// (batch/column.hpp), judges and sizes every row, then fills the result's buffers with the lock
// released, through the same kernels as codtok, and returns a pyarrow Array (a ChunkedArray for
// a stream).
#pragma once

#include <string>

#include "binding/python.hpp"

namespace codtok::batch {

py::object translate_linear(const py::object &column, const std::string &errors);
py::object translate_bidi(const py::object &column, const std::string &errors);
py::object aa_to_reduced(const py::object &column, const std::string &errors);
py::object is_coding(const py::object &column, const std::string &errors);
py::object is_canonical(const py::object &column, const std::string &errors);
py::object tokenize_bytes(const py::object &column, int k, const std::string &errors);
py::object tokenize_str(const py::object &column, int k, const std::string &errors);
py::object tokenize_gapped_bytes(const py::object &column, int k, int mask_byte, const std::string &errors);
py::object tokenize_gapped_str(const py::object &column, int k, int mask_byte, const std::string &errors);
py::object mask_positions(const py::object &column, char mask_char, const std::string &errors);
py::object kmer_ids(const py::object &column, int k, const py::str &alphabet, const py::int_ &offset,
                    const py::int_ &unknown);
py::object kmer_counts(const py::object &column, int k, const py::str &alphabet);

} // namespace codtok::batch
