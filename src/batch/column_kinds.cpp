#include "batch/column_kinds.hpp"

#include <string>

#include "batch/column_results.hpp"

namespace codtok::batch {

namespace {

// The module `name` when something has imported it, else None: never imports it. Through the C
// API alone, so a failed allocation raises MemoryError (every call of a pyarrow column comes here).
py::object imported(const char *name) {
    PyObject *module = nullptr;
    if (PyDict_GetItemStringRef(PyImport_GetModuleDict(), name, &module) < 0) {
        throw py::error_already_set();
    }
    return module == nullptr ? py::none() : py::reinterpret_steal<py::object>(module);
}

bool has_attribute(const py::handle &obj, const char *name) {
    const int found = PyObject_HasAttrStringWithError(obj.ptr(), name);
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

bool instance_of(const py::object &obj, const py::object &library, const char *type) {
    return !library.is_none() && py::isinstance(obj, library.attr(type));
}

[[noreturn]] void refuse(const char *what, const py::object &dtype) {
    throw py::type_error(std::string(what) + ", not " + py::str(dtype).cast<std::string>());
}

// A producer's conversion of its column to Arrow: what it cannot convert (an int among an object
// Series' strings) is the caller's column that is wrong, a TypeError chained from the producer's
// own error.
template <typename Convert> py::object converted(Convert &&convert, const char *what) {
    try {
        return convert();
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_MemoryError) || !e.matches(PyExc_Exception)) {
            throw;
        }
        py::raise_from(e, PyExc_TypeError, what);
        throw py::error_already_set();
    }
}

bool is_type(const py::object &types, const char *test, const py::object &type) {
    return types.attr(test)(type).cast<bool>();
}

} // namespace

column_kind::column_kind(const py::object &column) : column_(column), arrow_(column) {
    if (PyList_Check(column.ptr()) || PyTuple_Check(column.ptr())) {
        return;
    }
    if (py::object pd = imported("pandas"); instance_of(column, pd, "Series")) {
        kind_ = kind::pandas;
        library_ = pd;
        const char *accepted = "expected a pandas Series of dtype str, string, object (holding str, bytes and "
                               "None) or an ArrowDtype of a string or binary type";
        const py::object dtype = column.attr("dtype");
        const py::object pa = pyarrow();
        // The values in their own Arrow form (pyarrow's protocol, which pandas' export calls after
        // more work of its own): an Arrow-backed dtype's chunks as they are, with no copy.
        const auto own_arrow = [&] {
            return converted([&] { return column.attr("array").attr("__arrow_array__")(); },
                             "the pandas Series' values could not be given as Arrow");
        };
        if (py::isinstance(dtype, pd.attr("StringDtype"))) {
            str_dtype_ = dtype;
            arrow_ = own_arrow();
        } else if (py::isinstance(dtype, pd.attr("ArrowDtype"))) {
            const py::object types = pa.attr("types");
            const py::object type = dtype.attr("pyarrow_dtype");
            if (is_type(types, "is_string", type) || is_type(types, "is_large_string", type) ||
                is_type(types, "is_string_view", type)) {
                str_dtype_ = dtype;
            } else if (!is_type(types, "is_binary", type) && !is_type(types, "is_large_binary", type) &&
                       !is_type(types, "is_binary_view", type)) {
                refuse(accepted, dtype);
            }
            arrow_ = own_arrow();
        } else if (dtype.equal(py::str("O"))) {
            // pyarrow converts the objects, as pandas' own export does.
            arrow_ = converted([&] { return pa.attr("array")(column); },
                               "expected a pandas Series of dtype object to hold only str, bytes and None");
            // Only None (or nothing): pyarrow's null type, read as strings that are all null.
            if (is_type(pa.attr("types"), "is_null", arrow_.attr("type"))) {
                arrow_ = arrow_.attr("cast")(pa.attr("large_string")());
            }
            str_dtype_ = pd.attr("StringDtype")(py::arg("na_value") = py::float_(Py_NAN));
        } else {
            refuse(accepted, dtype);
        }
        return;
    }
    if (py::object pl = imported("polars"); instance_of(column, pl, "Series")) {
        kind_ = kind::polars;
        library_ = pl;
        const py::object dtype = column.attr("dtype");
        if (dtype.equal(pl.attr("Null"))) {
            // A Series of None alone: strings that are all null.
            arrow_ = column.attr("cast")(pl.attr("String"));
        } else if (!dtype.equal(pl.attr("String")) && !dtype.equal(pl.attr("Binary"))) {
            refuse("expected a polars Series of dtype String or Binary", dtype);
        }
        return;
    }
    if (!imported("datasets").is_none()) {
        const py::handle type = py::type::handle_of(column);
        const std::string module = py::str(type.attr("__module__"));
        if (module.starts_with("datasets.") && !has_attribute(column, "__arrow_c_stream__") &&
            !has_attribute(column, "__arrow_c_array__")) {
            throw py::type_error("a datasets " + py::str(type.attr("__name__")).cast<std::string>() +
                                 " gives Python objects row by row, not an Arrow column; take its Arrow "
                                 "form from ds.with_format(\"arrow\"): ds.with_format(\"arrow\")[\"seq\"], or "
                                 "the columns of the batches of ds.with_format(\"arrow\").map(..., batched=True)");
        }
    }
}

py::object column_kind::result(py::object arrow_result) const {
    if (kind_ == kind::other) {
        return arrow_result;
    }
    const py::object pa = pyarrow();
    if (!py::isinstance(arrow_result, pa.attr("Array")) && !py::isinstance(arrow_result, pa.attr("ChunkedArray"))) {
        return arrow_result;
    }
    return kind_ == kind::pandas ? pandas_result(arrow_result) : polars_result(arrow_result);
}

py::object column_kind::pandas_result(const py::object &arrow_result) const {
    const py::object type = arrow_result.attr("type");
    const py::object types = pyarrow().attr("types");
    const bool str = is_type(types, "is_large_string", type) || is_type(types, "is_string_view", type);
    // A str result takes the input's string dtype; every other result is Arrow-typed, as pandas
    // has no dtype of its own for bytes or lists, and its bool dtype has no null.
    const py::object dtype = str && str_dtype_ ? str_dtype_ : library_.attr("ArrowDtype")(type);
    // The dtype's own conversion from Arrow: no copy for an Arrow-backed dtype whose type is the
    // result's.
    const py::object values = dtype.attr("__from_arrow__")(arrow_result);
    return library_.attr("Series")(values, py::arg("index") = column_.attr("index"),
                                   py::arg("name") = column_.attr("name"), py::arg("copy") = false);
}

py::object column_kind::polars_result(const py::object &arrow_result) const {
    // polars reads a pyarrow object through pyarrow's Python API and joins its chunks into one;
    // its capsule import takes the chunks as they are (string_view with no copy), so the result
    // is handed over as a bare stream.
    py::object stream = has_attribute(arrow_result, "__arrow_c_array__")
                            ? pyarrow().attr("chunked_array")(py::make_tuple(arrow_result))
                            : arrow_result;
    const py::object bare = py::module_::import("types").attr("SimpleNamespace")(
        py::arg("__arrow_c_stream__") = stream.attr("__arrow_c_stream__"));
    return library_.attr("Series")(bare).attr("alias")(column_.attr("name"));
}

} // namespace codtok::batch
