/*
 * Turns the errors argument into a choice, and re-raises for one row judged bad the exception
 * codtok's own function gives for it, with "row N: " in front. raise_row_error runs the given call
 * on that row's object, then rewrites what it throws.
 */
#include "batch/row_errors.hpp"

#include <stdexcept>

namespace codtok::batch {

bool null_on_error(const std::string &errors) {
    if (errors == "raise") {
        return false;
    }
    if (errors == "null") {
        return true;
    }
    throw py::value_error("errors must be 'raise' or 'null', not '" + errors + "'");
}

// The call is expected to raise; if it returns, the judgement and codtok's function disagree,
// which the final logic_error reports.
void raise_row_error(const column &col, std::int64_t row, const codtok_call &call) {
    const std::string prefix = "row " + std::to_string(row) + ": ";
    py::object element = col.row_object(row);
    try {
        call(element);
    } catch (const std::invalid_argument &e) {
        // How codtok's functions report a ValueError (its dispatcher converts it).
        throw py::value_error(prefix + e.what());
    } catch (py::error_already_set &e) {
        // Only Unicode errors have a separate reason to prefix; any other Python exception is
        // rethrown unchanged by the bare throw.
        const bool decode = e.matches(PyExc_UnicodeDecodeError);
        if (decode || e.matches(PyExc_UnicodeEncodeError)) {
            PyObject *exc = e.value().ptr();
            PyObject *reason = decode ? PyUnicodeDecodeError_GetReason(exc) : PyUnicodeEncodeError_GetReason(exc);
            // A null reason means the getter has set a Python error, which error_already_set picks
            // up.
            if (reason == nullptr) {
                throw py::error_already_set();
            }
            const std::string text = prefix + py::reinterpret_steal<py::str>(reason).cast<std::string>();
            if ((decode ? PyUnicodeDecodeError_SetReason(exc, text.c_str())
                        : PyUnicodeEncodeError_SetReason(exc, text.c_str())) != 0) {
                throw py::error_already_set();
            }
            // The arguments say the same, so the exception's repr and a copy of it do too.
            py::handle e_obj(exc);
            // With reason "invalid start byte" at row 3, both reason and args end up saying "row
            // 3: invalid start byte".
            py::object encoding = e_obj.attr("encoding"), object = e_obj.attr("object"),
                       start = e_obj.attr("start"), end = e_obj.attr("end"), new_reason = e_obj.attr("reason");
            PyObject *args = PyTuple_Pack(5, encoding.ptr(), object.ptr(), start.ptr(), end.ptr(), new_reason.ptr());
            if (args == nullptr) {
                throw py::error_already_set();
            }
            e_obj.attr("args") = py::reinterpret_steal<py::object>(args);
        }
        throw;
    }
    throw std::logic_error(prefix + "judged an error, but codtok's function accepts it");
}

} // namespace codtok::batch
