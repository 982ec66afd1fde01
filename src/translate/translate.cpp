#include "translate/translate.hpp"

#include "binding/results.hpp"
#include "binding/sequence_view.hpp"
#include "translate/translate_kernels.hpp"

namespace codtok {

namespace {

// The translation is ASCII by construction, so the kernel writes straight into the new str.
template <void (*kernel)(std::span<const std::uint8_t>, char *)>
py::str translate(const py::object &seq) {
    const sequence_view view = to_sequence_view(seq);
    auto result = new_ascii_str(static_cast<Py_ssize_t>(translation_length(view.bytes().size())));
    kernel(view.bytes(), result.data);
    return std::move(result.object);
}

} // namespace

py::str translate_linear(const py::object &seq) { return translate<translate_linear_into>(seq); }

py::str translate_bidi(const py::object &seq) { return translate<translate_bidi_into>(seq); }

} // namespace codtok
