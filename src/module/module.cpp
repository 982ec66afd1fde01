// The module entry and its function table.
#include "binding/python.hpp"
#include "residue/residue.hpp"
#include "tokenize/tokenize.hpp"
#include "translate/translate.hpp"

// The table, in registration order. Each function takes `seq` as a plain object and decides for
// itself which kinds it accepts; pybind11 converts the integer and character arguments.
PYBIND11_MODULE(codtok, m) {
    using namespace codtok;
    m.doc() = "C-native sequence translation and tokenization";

    m.def("translate_linear", &translate_linear, py::arg("seq"),
          "Translate nucleotide sequence to amino acids (linear, incomplete codon \u2192 '_')");
    m.def("translate_bidi", &translate_bidi, py::arg("seq"),
          "Translate nucleotide sequence to amino acids (bidirectional, gap '_' inserted)");
    m.def("aa_to_reduced", &aa_to_reduced, py::arg("seq"),
          "Convert amino acid sequence to reduced alphabet");
    m.def("tokenize_bytes", &tokenize_bytes, py::arg("seq"), py::arg("k"),
          "Sliding window k-mers as list[bytes]");
    m.def("tokenize_str", &tokenize_str, py::arg("seq"), py::arg("k"),
          "Sliding window k-mers as list[str]");
    m.def("tokenize_gapped_bytes", &tokenize_gapped_bytes, py::arg("seq"), py::arg("k"),
          py::arg("mask_byte"), "Gapped k-mers (each position masked) as list[bytes]");
    m.def("tokenize_gapped_str", &tokenize_gapped_str, py::arg("seq"), py::arg("k"),
          py::arg("mask_byte"), "Gapped k-mers (each position masked) as list[str]");
    m.def("mask_positions", &mask_positions, py::arg("seq"), py::arg("mask_char") = 'X',
          "Return list[str] with each position replaced by mask_char");
    m.def("is_coding", &is_coding, py::arg("seq"),
          "Return True iff all characters are standard amino-acid letters");
    m.def("is_canonical", &is_canonical, py::arg("seq"),
          "Return True iff seq starts with C, ends with F or W, all standard AA");
}
