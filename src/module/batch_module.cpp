// The entry of codtok_batch and its function table: codtok's functions over whole columns.
#include "batch/buffer_cache.hpp"
#include "batch/column_kinds.hpp"
#include "batch/operations.hpp"
#include "binding/python.hpp"
#include "simd/chosen_loops.hpp"

// Each function takes `column` as a plain object (batch/column.hpp decides which kinds it
// accepts); pybind11 converts the other arguments exactly as codtok's module does. keep_kind
// (batch/column_kinds.hpp) gives a pandas or polars column's result back as that kind.
PYBIND11_MODULE(codtok_batch, m) {
    using namespace codtok::batch;
    m.doc() = "codtok's functions over whole columns: Arrow arrays and lists in, pyarrow arrays out";

    m.def("translate_linear", keep_kind<&translate_linear>, py::arg("column"), py::kw_only(), py::arg("errors") = "raise",
          "Translate each nucleotide sequence to amino acids (linear, incomplete codon \u2192 '_')");
    m.def("translate_bidi", keep_kind<&translate_bidi>, py::arg("column"), py::kw_only(), py::arg("errors") = "raise",
          "Translate each nucleotide sequence to amino acids (bidirectional, gap '_' inserted)");
    m.def("aa_to_reduced", keep_kind<&aa_to_reduced>, py::arg("column"), py::kw_only(), py::arg("errors") = "raise",
          "Convert each amino acid sequence to reduced alphabet");
    m.def("tokenize_bytes", keep_kind<&tokenize_bytes>, py::arg("column"), py::arg("k"), py::kw_only(),
          py::arg("errors") = "raise", "Sliding window k-mers of each row as list[bytes]");
    m.def("tokenize_str", keep_kind<&tokenize_str>, py::arg("column"), py::arg("k"), py::kw_only(),
          py::arg("errors") = "raise", "Sliding window k-mers of each row as list[str]");
    m.def("tokenize_gapped_bytes", keep_kind<&tokenize_gapped_bytes>, py::arg("column"), py::arg("k"), py::arg("mask_byte"),
          py::kw_only(), py::arg("errors") = "raise", "Gapped k-mers (each position masked) of each row as list[bytes]");
    m.def("tokenize_gapped_str", keep_kind<&tokenize_gapped_str>, py::arg("column"), py::arg("k"), py::arg("mask_byte"),
          py::kw_only(), py::arg("errors") = "raise", "Gapped k-mers (each position masked) of each row as list[str]");
    m.def("mask_positions", keep_kind<&mask_positions>, py::arg("column"), py::arg("mask_char") = 'X', py::kw_only(),
          py::arg("errors") = "raise", "Each row as list[str] with each position replaced by mask_char");
    m.def("is_coding", keep_kind<&is_coding>, py::arg("column"), py::kw_only(), py::arg("errors") = "raise",
          "True for each row whose characters are all standard amino-acid letters");
    m.def("is_canonical", keep_kind<&is_canonical>, py::arg("column"), py::kw_only(), py::arg("errors") = "raise",
          "True for each row that starts with C, ends with F or W, all standard AA");
    m.def("kmer_ids", keep_kind<&kmer_ids>, py::arg("column"), py::arg("k"), py::arg("alphabet") = "ACGT", py::kw_only(),
          py::arg("offset") = 0, py::arg("unknown") = -1,
          "The windows of k bytes of each row as integers in base len(alphabet), plus offset");
    m.def("kmer_counts", keep_kind<&kmer_counts>, py::arg("column"), py::arg("k"), py::arg("alphabet") = "ACGT",
          "The count of each k-mer id over the whole column, as a NumPy int64 array");
    // The same choice the kernels make, so a bug report (or a wheel's own test) says which loops run.
    m.def(
        "loops",
        [] {
            py::dict report;
            for (const auto &[family, loop] : codtok::simd::chosen_loops()) {
                report[py::str(family.data(), family.size())] = py::str(loop.data(), loop.size());
            }
            return report;
        },
        "The loop each kernel family runs on this CPU, as {'codon': ..., 'reduce': ..., 'standard': ..., 'kmer': ...}");
    // The buffers kept for reuse go back at exit, while the interpreter (and its allocator) is
    // still whole; results released after that free their buffers at once.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { buffer_cache::close(); }));
}
