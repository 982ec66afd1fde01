// The row-error rules. An operation first judges every row with the lock released and notes the
// lowest row where codtok's function would raise. With errors="raise" the call then raises what
// codtok's own function raises for that row, found by calling it on that row with the lock held,
// the message or reason prefixed with "row N: " (N counted over the whole column); with
// errors="null" such a row is null instead. Null rows are never errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "batch/column.hpp"
#include "binding/python.hpp"

namespace codtok::batch {

// errors="raise" gives false, errors="null" true; anything else is a ValueError.
bool null_on_error(const std::string &errors);

// Calls codtok's function on the row: it raises there, and so does this.
using codtok_call = std::function<void(const py::object &)>;
[[noreturn]] void raise_row_error(const column &col, std::int64_t row, const codtok_call &call);

} // namespace codtok::batch
