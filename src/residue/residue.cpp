#include "residue/residue.hpp"

#include "binding/results.hpp"
#include "binding/sequence_view.hpp"
#include "residue/residue_kernels.hpp"

namespace codtok {

py::str aa_to_reduced(const py::object &seq) {
    const sequence_view view = to_sequence_view(seq);
    // Only ASCII bytes are rewritten, and only into ASCII bytes, so an ASCII input gives an ASCII
    // output: write it straight into a new ASCII str. Otherwise that buffer serves as scratch for
    // the strict decoding, which fails for a bytes argument that is not valid UTF-8.
    auto result = new_ascii_str(view.size);
    const std::uint8_t seen = reduce_into(view.bytes(), reinterpret_cast<std::uint8_t *>(result.data));
    if (seen < 0x80) {
        return std::move(result.object);
    }
    return make_str(result.data, view.size);
}

py::bool_ is_coding(const py::object &seq) {
    return py::bool_(is_coding_bytes(to_sequence_view(seq).bytes()));
}

py::bool_ is_canonical(const py::object &seq) {
    return py::bool_(is_canonical_bytes(to_sequence_view(seq).bytes()));
}

} // namespace codtok
