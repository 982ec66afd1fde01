// The dataframe libraries' columns around the core: a pandas Series or a polars Series goes in
// through its Arrow export and its result comes back as the same kind (a pandas Series with the
// same index and name, a polars Series with the same name); a Hugging Face datasets Column, which
// only gives Python objects row by row, is refused with the way to its Arrow form. Everything
// else reaches the core as it was given, and its pyarrow result is returned as it is.
//
// A library is only looked at when it is already imported (sys.modules): an object cannot be a
// pandas Series unless pandas is, so a pyarrow-only caller never imports pandas or polars.
#pragma once

#include <utility>

#include "binding/python.hpp"

namespace codtok::batch {

class column_kind {
public:
    // Recognises `column`; TypeError for a dataframe column of a dtype the core cannot read,
    // naming the dtype, or for a datasets Column.
    explicit column_kind(const py::object &column);
    // What the core reads.
    const py::object &arrow() const { return arrow_; }
    // The core's result as the input's kind. Anything but a pyarrow Array or ChunkedArray (the
    // NumPy counts of kmer_counts) is returned as it is.
    py::object result(py::object arrow_result) const;

private:
    enum class kind { other, pandas, polars };
    py::object pandas_result(const py::object &arrow_result) const;
    py::object polars_result(const py::object &arrow_result) const;

    kind kind_ = kind::other;
    py::object library_; // pandas or polars
    py::object column_;
    py::object arrow_;
    // pandas: the dtype of str results (the input's own for a string input, `str` for object);
    // none for an ArrowDtype of a binary type, whose str results keep their Arrow type.
    py::object str_dtype_;
};

// A bound function of the core wrapped so its column keeps its kind: same parameters, same
// argument conversion (so the signature pybind11 renders is the core's).
template <auto F> struct keeping_kind;
template <typename... Args, py::object (*F)(const py::object &, Args...)> struct keeping_kind<F> {
    static py::object call(const py::object &column, Args... args) {
        const column_kind kind(column);
        return kind.result(F(kind.arrow(), std::forward<Args>(args)...));
    }
};
template <auto F> inline constexpr auto keep_kind = &keeping_kind<F>::call;

} // namespace codtok::batch
