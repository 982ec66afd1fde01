// Lower bounds for the benchmark, each registered the way codtok registers its functions so that a
// ratio against one of them measures only what codtok does beyond it.
//
//   binding: every codtok function by name, parameters, default and docstring, returning a
//            constant of the same type: the price of the call alone.
//   alloc:   the bare C API loop that builds the same list of bytes or str objects a tokenizer
//            returns, with no argument checks and no handles; and one new 15-character str,
//            the result object of every short call.
//   memory:  one copy of the input into a new bytes object, the floor for a pass over a long input.
//
// Only for ASCII workloads: the str floors write the bytes straight into compact ASCII strs.
#include <cstring>
#include <span>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// The bytes of a str (its UTF-8 form), bytes or bytearray.
std::span<const char> bytes_of(const py::object &seq) {
    PyObject *obj = seq.ptr();
    Py_ssize_t size = 0;
    const char *data = nullptr;
    if (PyUnicode_Check(obj)) {
        data = PyUnicode_AsUTF8AndSize(obj, &size);
    } else if (PyBytes_Check(obj)) {
        data = PyBytes_AS_STRING(obj);
        size = PyBytes_GET_SIZE(obj);
    } else if (PyByteArray_Check(obj)) {
        data = PyByteArray_AS_STRING(obj);
        size = PyByteArray_GET_SIZE(obj);
    } else {
        throw py::type_error("expected str, bytes, or bytearray");
    }
    if (data == nullptr) {
        throw py::error_already_set();
    }
    return {data, static_cast<std::size_t>(size)};
}

// Constants live as long as the process: never destroyed, so never released after finalization.
const py::str &constant_str() {
    static const auto *value = new py::str("floor");
    return *value;
}

const py::list &constant_list() {
    static const auto *value = new py::list();
    return *value;
}

// --- element makers of the allocation floors: one C API object each, filled in place ---

PyObject *new_bytes_element(const char *data, Py_ssize_t k) {
    return PyBytes_FromStringAndSize(data, k);
}

PyObject *new_ascii_element(const char *data, Py_ssize_t k) {
    PyObject *obj = PyUnicode_New(k, 127);
    if (obj != nullptr) {
        std::memcpy(PyUnicode_DATA(obj), data, static_cast<std::size_t>(k));
    }
    return obj;
}

PyObject *new_masked_bytes(const char *data, Py_ssize_t k, Py_ssize_t p, char mask) {
    PyObject *obj = PyBytes_FromStringAndSize(nullptr, k);
    if (obj != nullptr) {
        char *out = PyBytes_AS_STRING(obj);
        std::memcpy(out, data, static_cast<std::size_t>(k));
        out[p] = mask;
    }
    return obj;
}

PyObject *new_masked_ascii(const char *data, Py_ssize_t k, Py_ssize_t p, char mask) {
    PyObject *obj = PyUnicode_New(k, 127);
    if (obj != nullptr) {
        auto *out = static_cast<char *>(PyUnicode_DATA(obj));
        std::memcpy(out, data, static_cast<std::size_t>(k));
        out[p] = mask;
    }
    return obj;
}

// A list of `count` elements made by `make(i)`; the list owns each element as it is stored.
template <typename Make> py::list build_list(Py_ssize_t count, Make make) {
    auto list = py::reinterpret_steal<py::list>(PyList_New(count));
    if (!list) {
        throw py::error_already_set();
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = make(i);
        if (item == nullptr) {
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), i, item);
    }
    return list;
}

template <PyObject *(*make)(const char *, Py_ssize_t)> py::list windows(const py::object &seq, int k) {
    const auto in = bytes_of(seq);
    const auto n = static_cast<Py_ssize_t>(in.size());
    return build_list(n - k + 1, [&](Py_ssize_t i) { return make(in.data() + i, k); });
}

template <PyObject *(*make)(const char *, Py_ssize_t, Py_ssize_t, char)>
py::list gapped(const py::object &seq, int k, int mask_byte) {
    const auto in = bytes_of(seq);
    const auto n = static_cast<Py_ssize_t>(in.size());
    const auto mask = static_cast<char>(mask_byte);
    return build_list((n - k + 1) * k,
                      [&](Py_ssize_t i) { return make(in.data() + i / k, k, i % k, mask); });
}

py::list masks(const py::object &seq, char mask_char) {
    const auto in = bytes_of(seq);
    const auto n = static_cast<Py_ssize_t>(in.size());
    return build_list(n, [&](Py_ssize_t i) { return new_masked_ascii(in.data(), n, i, mask_char); });
}

} // namespace

PYBIND11_MODULE(codtok_floors, m) {
    m.doc() = "Floors for the codtok benchmark";

    py::module_ binding = m.def_submodule("binding", "codtok's signatures, returning constants");
    const auto str_floor = [](const py::object &) -> py::str { return constant_str(); };
    const auto list_floor_k = [](const py::object &, int) -> py::list { return constant_list(); };
    const auto list_floor_mask = [](const py::object &, int, int) -> py::list {
        return constant_list();
    };
    const auto bool_floor = [](const py::object &) -> py::bool_ { return py::bool_(true); };
    binding.def("translate_linear", str_floor, py::arg("seq"),
                "Translate nucleotide sequence to amino acids (linear, incomplete codon \u2192 '_')");
    binding.def("translate_bidi", str_floor, py::arg("seq"),
                "Translate nucleotide sequence to amino acids (bidirectional, gap '_' inserted)");
    binding.def("aa_to_reduced", str_floor, py::arg("seq"),
                "Convert amino acid sequence to reduced alphabet");
    binding.def("tokenize_bytes", list_floor_k, py::arg("seq"), py::arg("k"),
                "Sliding window k-mers as list[bytes]");
    binding.def("tokenize_str", list_floor_k, py::arg("seq"), py::arg("k"),
                "Sliding window k-mers as list[str]");
    binding.def("tokenize_gapped_bytes", list_floor_mask, py::arg("seq"), py::arg("k"),
                py::arg("mask_byte"), "Gapped k-mers (each position masked) as list[bytes]");
    binding.def("tokenize_gapped_str", list_floor_mask, py::arg("seq"), py::arg("k"),
                py::arg("mask_byte"), "Gapped k-mers (each position masked) as list[str]");
    binding.def(
        "mask_positions", [](const py::object &, char) -> py::list { return constant_list(); },
        py::arg("seq"), py::arg("mask_char") = 'X',
        "Return list[str] with each position replaced by mask_char");
    binding.def("is_coding", bool_floor, py::arg("seq"),
                "Return True iff all characters are standard amino-acid letters");
    binding.def("is_canonical", bool_floor, py::arg("seq"),
                "Return True iff seq starts with C, ends with F or W, all standard AA");

    py::module_ alloc = m.def_submodule("alloc", "the bare loops that build the same results");
    alloc.def("tokenize_bytes", &windows<new_bytes_element>, py::arg("seq"), py::arg("k"));
    alloc.def("tokenize_str", &windows<new_ascii_element>, py::arg("seq"), py::arg("k"));
    alloc.def("tokenize_gapped_bytes", &gapped<new_masked_bytes>, py::arg("seq"), py::arg("k"),
              py::arg("mask_byte"));
    alloc.def("tokenize_gapped_str", &gapped<new_masked_ascii>, py::arg("seq"), py::arg("k"),
              py::arg("mask_byte"));
    alloc.def("mask_positions", &masks, py::arg("seq"), py::arg("mask_char") = 'X');
    // The result object of every short workload: one new ASCII str of 15 characters (15 codons
    // of 45 nt; 14 codons and the gap of 44 nt; 15 aa rewritten).
    alloc.def(
        "short_result",
        [](const py::object &) -> py::str {
            constexpr Py_ssize_t size = 15;
            auto result = py::reinterpret_steal<py::str>(PyUnicode_New(size, 127));
            if (!result) {
                throw py::error_already_set();
            }
            std::memset(PyUnicode_DATA(result.ptr()), 'A', size);
            return result;
        },
        py::arg("seq"));

    py::module_ memory = m.def_submodule("memory", "one copy of the input");
    memory.def(
        "copy",
        [](const py::object &seq) -> py::bytes {
            const auto in = bytes_of(seq);
            auto result = py::reinterpret_steal<py::bytes>(
                PyBytes_FromStringAndSize(in.data(), static_cast<Py_ssize_t>(in.size())));
            if (!result) {
                throw py::error_already_set();
            }
            return result;
        },
        py::arg("seq"));
}
