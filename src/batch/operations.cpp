/*
 * Runs codtok's per-sequence operations over a whole Arrow column. Each public function checks its
 * arguments, wraps the input in a `column`, and passes `run` a per-chunk kernel that works with
 * the interpreter lock released. Every kernel first sizes its buffers from each row's length or
 * element count, then allocates them once, then fills them in a second pass. It returns either a
 * `result_array` or the chunk-relative row that is an error. `run` then exports the results to
 * pyarrow, or re-runs codtok's own single-row function on the first failing row so that the same
 * exception is raised. The families are str or bytes per row, bool per row and list per row, plus
 * k-mer ids (lists of ints) and k-mer counts, which are written straight into a NumPy array.
 */
#include "batch/operations.hpp"

#include <limits>
#include <optional>
#include <type_traits>
#include <stdexcept>
#include <utility>

#include "batch/column.hpp"
#include "batch/column_results.hpp"
#include "batch/row_errors.hpp"
#include "binding/results.hpp"
#include "binding/sequence_view.hpp"
#include "residue/residue.hpp"
#include "residue/residue_kernels.hpp"
#include "tokenize/kmer_kernels.hpp"
#include "tokenize/tokenize.hpp"
#include "tokenize/tokenize_kernels.hpp"
#include "tokenize/utf8_kernels.hpp"
#include "translate/translate.hpp"
#include "translate/translate_kernels.hpp"

namespace codtok::batch {

namespace {

// aa_to_reduced keeps every byte's class (ASCII to ASCII, the others unchanged), so its result is
// valid UTF-8 exactly when its input is: the input is what gets checked.
constexpr bool reduce_keeps_utf8_validity() {
    for (int b = 0; b < 256; ++b) {
        // An ASCII byte must map to ASCII, and a byte of 0x80 or above must map to itself, so a
        // UTF-8 lead or continuation byte stays where it was and multibyte sequences survive
        // intact.
        if (b < 0x80 ? reduce_map[b] >= 0x80 : reduce_map[b] != b) {
            return false;
        }
    }
    return true;
}
// Compilation fails if reduce_map ever breaks this. aa_to_reduced relies on it both in its fails
// test, which only checks the input, and in rewrite_chunk's whole-buffer pass.
static_assert(reduce_keeps_utf8_validity());

// The outcome of one chunk: its result, or the lowest row (within the chunk) that is an error.
struct chunk_result {
    result_array array;
    // -1 means the chunk succeeded; otherwise `array` is left empty and is never read.
    std::int64_t error_row = -1;
};

// A view input gives string_view results ("vu"); every other layout gives large_string ("U") with
// 64-bit offsets.
const char *str_format(const column &col) { return col.has_views() ? "vu" : "U"; }
// The same choice for bytes results: binary_view ("vz") or large_binary ("Z").
const char *bytes_format(const column &col) { return col.has_views() ? "vz" : "Z"; }

// Runs per_chunk over every chunk with the lock released, then raises the first row error, or
// exports the results.
template <typename PerChunk>
py::object run(const column &col, PerChunk &&per_chunk, const codtok_call &call) {
    std::vector<result_array> results;
    std::int64_t error_row = -1;
    {
        // Everything inside this scope must avoid Python objects; buffer allocation needs no lock
        // (allocate).
        py::gil_scoped_release unlocked;
        results.reserve(col.chunks().size());
        std::int64_t start = 0;
        for (const chunk &c : col.chunks()) {
            // Chunks are processed in order, so the first error found is the lowest row of the
            // whole column.
            chunk_result r = per_chunk(c);
            if (r.error_row >= 0) {
                // The chunk-relative row becomes a column row by adding the lengths of the earlier
                // chunks. For chunks of 5 and 3 rows, an error at row 1 of the second chunk gives
                // row 6.
                error_row = start + r.error_row;
                // Later chunks are never processed, and the results gathered so far are dropped
                // when the error is raised.
                break;
            }
            results.push_back(std::move(r.array));
            start += c.length;
        }
    }
    if (error_row >= 0) {
        // This happens only after the lock is taken back, because building the exception calls
        // codtok's function on a Python row.
        raise_row_error(col, error_row, call);
    }
    if (!col.is_stream()) {
        // A plain (non-stream) input gives back a plain pyarrow Array, built from the first
        // chunk's result.
        return to_pyarrow(std::move(results.front()));
    }
    py::list arrays = new_list(static_cast<Py_ssize_t>(results.size()));
    for (std::size_t i = 0; i < results.size(); ++i) {
        set_item(arrays, static_cast<Py_ssize_t>(i), to_pyarrow(std::move(results[i])));
    }
    py::object type;
    if (results.empty()) {
        // A stream with no chunks still needs a type for chunked_array. The kernel is run on an
        // empty dummy chunk only to learn the type its result would have.
        const chunk none{layout::list, 0, 0, nullptr, nullptr, nullptr, nullptr};
        type = pyarrow_type(per_chunk(none).array);
    } else {
        // Otherwise the first exported array's type is used, and every chunk shares it because all
        // chunks come from the same kernel and format.
        type = py::handle(PyList_GET_ITEM(arrays.ptr(), 0)).attr("type");
    }
    return call_python(pyarrow().attr("chunked_array"), arrays, type);
}

// --- the three families of results ------------------------------------------------------------

// A str or bytes a row: fails(row) says whether codtok raises for it, length(row) how many bytes
// it gives, fill(row, out) writes them.
template <typename Fails, typename Length, typename Fill> struct value_op {
    // Each field is a callable taking the row's bytes.
    Fails fails;
    Length length;
    Fill fill;
};
// This deduction guide lets a value_op be built straight from lambdas, without naming their types.
template <typename... F> value_op(F...) -> value_op<F...>;

template <typename Op>
chunk_result value_chunk(const chunk &c, bool views, bool nulls, const char *format, const Op &op) {
    // The lambda is generic, so it is instantiated once for each row reader that with_rows hands
    // it for the chunk's layout.
    return with_rows(c, [&](auto rows) -> chunk_result {
        const std::int64_t n = c.length;
        validity_builder valid(n);
        values_builder values(views, n);
        for (std::int64_t i = 0; i < n; ++i) {
            const row_kind kind = rows.kind(i);
            // A row counts as ok only when it holds a value and the operation does not fail on it.
            const bool ok = kind == row_kind::value && !op.fails(rows.bytes(i));
            // Null rows always become null results. An unencodable or failing row becomes null
            // only with nulls set; otherwise the chunk stops at that row.
            if (!ok && kind != row_kind::null && !nulls) {
                return {{}, i};
            }
            valid.set(i, ok);
            // A row that is not ok gets length 0, so it occupies no bytes and the offsets stay
            // non-decreasing.
            values.set_length(i, ok ? static_cast<std::int64_t>(op.length(rows.bytes(i))) : 0);
        }
        // Allocation waits until every length is known, so each data buffer is allocated exactly
        // once at its final size.
        values.allocate_data();
        for (std::int64_t i = 0; i < n; ++i) {
            // Only valid rows are written, since every other row was given zero length.
            if (valid.valid(i)) {
                values.fill(i, [&](std::uint8_t *out) { op.fill(rows.bytes(i), out); });
            }
        }
        // If no row turned out null, take() drops the bitmap and the result has no validity
        // buffer.
        return {values.finish(format, &valid)};
    });
}

// A rewrite that keeps every byte in its place (aa_to_reduced's): where a chunk's rows sit end to
// end in one data buffer (string, large_string, binary, large_binary) and all of its bytes are
// ASCII, no row can fail, so the chunk's whole data region is rewritten in one pass and its
// offsets carry over, rebased to 0. A null row keeps its bytes, rewritten too, as pyarrow's own
// string kernels keep them. Any other chunk goes row by row (value_chunk).
template <typename Op, typename Rewrite>
chunk_result rewrite_chunk(const chunk &c, bool views, bool nulls, const char *format, const Op &op,
                           const Rewrite &rewrite) {
    const auto whole = [&](const auto *in_offsets) -> std::optional<chunk_result> {
        const std::int64_t n = c.length;
        // c.offset is the chunk's starting row within its buffers, so the rows' bytes lie between
        // at[0] and at[n]. For offsets [3, 5, 9] and n = 2, first is 3 and the region is 6 bytes
        // long.
        const auto *at = in_offsets + c.offset;
        const std::int64_t first = at[0];
        const byte_span bytes{c.data + first, static_cast<std::size_t>(at[n] - first)};
        // A single non-ASCII byte anywhere sends the chunk to the row-by-row path, which checks
        // each row's UTF-8 separately.
        if (!bytes_are_ascii(bytes)) {
            return std::nullopt;
        }
        validity_builder valid(n);
        // Without an input bitmap no bit is ever set, but nulls stays 0, so take() yields no
        // buffer at all, meaning every row is valid.
        if (c.validity != nullptr) {
            const offset_rows<std::int32_t> rows{c};
            for (std::int64_t i = 0; i < n; ++i) {
                valid.set(i, rows.kind(i) == row_kind::value);
            }
        }
        raw_buffer offsets_buffer = allocate(checked_mul(n + 1, 8));
        auto *offsets = reinterpret_cast<std::int64_t *>(offsets_buffer.get());
        for (std::int64_t i = 0; i <= n; ++i) {
            // Offsets are rebased to 0 and widened to 64 bits for the large format, so [3, 5, 9]
            // becomes [0, 2, 6].
            offsets[i] = static_cast<std::int64_t>(at[i]) - first;
        }
        raw_buffer data = allocate(static_cast<std::int64_t>(bytes.size()));
        // The region is rewritten byte for byte, including the bytes of null rows, so each row's
        // offsets still point at its own rewritten bytes.
        rewrite(bytes, data.get());
        result_array result;
        result.format = format;
        result.length = n;
        result.null_count = valid.nulls();
        result.buffers.push_back(valid.take());
        result.buffers.push_back(std::move(offsets_buffer));
        result.buffers.push_back(std::move(data));
        return chunk_result{std::move(result)};
    };
    // An empty chunk's buffers may be absent altogether.
    if (c.length == 0) {
        return value_chunk(c, views, nulls, format, op);
    }
    // Only offset layouts read without views qualify for the whole-buffer pass; view layouts
    // always go row by row.
    if (!views && c.kind == layout::offsets32) {
        if (auto done = whole(static_cast<const std::int32_t *>(c.offsets))) {
            return std::move(*done);
        }
    } else if (!views && c.kind == layout::offsets64) {
        if (auto done = whole(static_cast<const std::int64_t *>(c.offsets))) {
            return std::move(*done);
        }
    }
    return value_chunk(c, views, nulls, format, op);
}

// A bool a row; such tests never raise.
template <typename Test> chunk_result bool_chunk(const chunk &c, bool nulls, const Test &test) {
    return with_rows(c, [&](auto rows) -> chunk_result {
        const std::int64_t n = c.length;
        validity_builder valid(n);
        // The bits are zeroed, so false rows and null rows need no write.
        raw_buffer bits = allocate((n + 7) / 8, true);
        for (std::int64_t i = 0; i < n; ++i) {
            const row_kind kind = rows.kind(i);
            // Only an unencodable row can be an error here; a null row just becomes null, and the
            // test itself never fails.
            if (kind == row_kind::unencodable && !nulls) {
                return {{}, i};
            }
            valid.set(i, kind == row_kind::value);
            if (kind == row_kind::value && test(rows.bytes(i))) {
                // Bit i lives in byte i / 8, least significant bit first: row 10 sets bit 2 of
                // byte 1.
                bits[static_cast<std::size_t>(i >> 3)] |= static_cast<std::uint8_t>(1u << (i & 7));
            }
        }
        result_array result;
        // Arrow's boolean format: a validity buffer followed by the bit-packed values.
        result.format = "b";
        result.length = n;
        result.null_count = valid.nulls();
        result.buffers.push_back(valid.take());
        result.buffers.push_back(std::move(bits));
        return {std::move(result)};
    });
}

// A list a row, of count(row) elements of size(row) bytes each; fill(row, j, out) writes element j.
template <typename Fails, typename Count, typename Size, typename Fill> struct list_op {
    // fails and count take the row; size gives the byte width shared by every element of that row.
    Fails fails;
    Count count;
    Size size;
    Fill fill;
};
template <typename... F> list_op(F...) -> list_op<F...>;

// The list level of a list result: validity and large offsets, from each row's element count.
// Gives the error row instead where a row is one (with errors="raise").
template <typename Rows, typename Fails, typename Count>
std::int64_t list_offsets(const Rows &rows, std::int64_t n, bool nulls, validity_builder &valid,
                          std::int64_t *offsets, const Fails &fails, const Count &count) {
    // Each offset is the running total of element counts. Counts 3, then a null row, then 2, give
    // offsets 0, 3, 3, 5. checked_add turns an overflowing total into MemoryError.
    offsets[0] = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const row_kind kind = rows.kind(i);
        const bool ok = kind == row_kind::value && !fails(rows.bytes(i));
        if (!ok && kind != row_kind::null && !nulls) {
            return i;
        }
        valid.set(i, ok);
        offsets[i + 1] = checked_add(offsets[i], ok ? static_cast<std::int64_t>(count(rows.bytes(i))) : 0);
    }
    return -1;
}

// Builds a large list ("+L") over the child, moving both the validity bitmap and the offsets into
// it.
result_array list_of(std::int64_t n, validity_builder &valid, raw_buffer offsets, result_array &&child) {
    result_array result;
    result.format = "+L";
    result.length = n;
    result.null_count = valid.nulls();
    result.buffers.push_back(valid.take());
    result.buffers.push_back(std::move(offsets));
    result.child = std::make_unique<result_array>(std::move(child));
    return result;
}

template <typename Op>
chunk_result list_chunk(const chunk &c, bool views, bool nulls, const char *child_format, const Op &op) {
    return with_rows(c, [&](auto rows) -> chunk_result {
        const std::int64_t n = c.length;
        validity_builder valid(n);
        raw_buffer offsets_buffer = allocate(checked_mul(n + 1, 8));
        auto *offsets = reinterpret_cast<std::int64_t *>(offsets_buffer.get());
        if (const std::int64_t error = list_offsets(rows, n, nulls, valid, offsets, op.fails, op.count); error >= 0) {
            return {{}, error};
        }
        // The child's element count is the last offset, known only after every row has been
        // counted.
        values_builder elements(views, offsets[n]);
        // A null row has no elements, and its bytes need not be any (a null view may hold anything).
        for (std::int64_t i = 0; i < n; ++i) {
            if (valid.valid(i)) {
                // Every element of a row has the same size, so the row's whole run of elements is
                // sized at once.
                elements.set_lengths(offsets[i], offsets[i + 1], static_cast<std::int64_t>(op.size(rows.bytes(i))));
            }
        }
        elements.allocate_data();
        for (std::int64_t i = 0; i < n; ++i) {
            if (valid.valid(i)) {
                const byte_span row = rows.bytes(i);
                // The size is computed again here, because fill_run needs it to step from one
                // element to the next.
                elements.fill_run(offsets[i], offsets[i + 1], static_cast<std::int64_t>(op.size(row)),
                                  [&](std::int64_t j, std::uint8_t *out) { op.fill(row, j, out); });
            }
        }
        // Elements never hold nulls, so the child gets no validity builder.
        return {list_of(n, valid, std::move(offsets_buffer), elements.finish(child_format, nullptr))};
    });
}

// --- when codtok raises for a row ---------------------------------------------------------------

bool is_ascii(byte_span row) { return bytes_are_ascii(row); }

// tokenize_str decodes each window by itself, unless the whole row is ASCII.
bool some_window_invalid(byte_span row, std::size_t k) {
    // An all-ASCII row makes every window valid, so the per-window scan is skipped.
    if (is_ascii(row)) {
        return false;
    }
    // Each k-byte window must be valid UTF-8 on its own, so a window that splits a multibyte
    // character fails the row. A row of one two-byte character with k = 1 fails, because both
    // one-byte windows are invalid.
    for (std::size_t j = 0; j + k <= row.size(); ++j) {
        if (!is_valid_utf8(row.subspan(j, k))) {
            return true;
        }
    }
    return false;
}

// tokenize_gapped_str and mask_positions decode each masked copy, unless mask and row are ASCII.
bool some_masked_copy_invalid(byte_span row, std::size_t k, std::uint8_t mask) {
    // Both the row and the mask must be ASCII for the shortcut, since a non-ASCII mask byte can
    // make a masked copy of an ASCII row invalid.
    if (mask < 0x80 && is_ascii(row)) {
        return false;
    }
    for (std::size_t j = 0; j + k <= row.size(); ++j) {
        // In window j, each position p is replaced by the mask in turn, and every such copy has to
        // decode.
        for (std::size_t p = 0; p < k; ++p) {
            if (!is_valid_utf8_masked(row.data() + j, k, p, mask)) {
                return true;
            }
        }
    }
    return false;
}

// Argument checks before any row, with codtok's exceptions and messages.
std::size_t checked_k(int k) {
    // Only k < 1 is refused up front; a k longer than some row is that row's failure, checked in
    // the row's fails test.
    if (k < 1) {
        throw std::invalid_argument("k must be between 1 and sequence length");
    }
    return static_cast<std::size_t>(k);
}

// Everything but the column: pyarrow present, the errors argument.
bool prepare(const std::string &errors) {
    // Every caller runs this before building its column, so argument errors are raised ahead of
    // anything about the column.
    const bool nulls = null_on_error(errors);
    pyarrow();
    return nulls;
}

template <void (*kernel)(std::span<const std::uint8_t>, char *)>
py::object translate(const py::object &obj, const std::string &errors,
                     py::str (*codtok_function)(const py::object &)) {
    const bool nulls = prepare(errors);
    const column col(obj);
    // Translation never fails on a value row, so only unencodable rows can be errors. Each output
    // length comes from the input length alone.
    const value_op op{[](byte_span) { return false; }, [](byte_span row) { return translation_length(row.size()); },
                      [](byte_span row, std::uint8_t *out) { kernel(row, reinterpret_cast<char *>(out)); }};
    return run(col, [&](const chunk &c) { return value_chunk(c, col.has_views(), nulls, str_format(col), op); },
               [&](const py::object &row) { codtok_function(row); });
}

template <bool (*test)(std::span<const std::uint8_t>, simd::best_loop)>
py::object residue_test(const py::object &obj, const std::string &errors,
                        py::bool_ (*codtok_function)(const py::object &)) {
    const bool nulls = prepare(errors);
    const column col(obj);
    // The {} argument is the default-constructed best_loop tag the kernels take.
    return run(col, [&](const chunk &c) { return bool_chunk(c, nulls, [](byte_span row) { return test(row, {}); }); },
               [&](const py::object &row) { codtok_function(row); });
}

template <bool as_str> py::object tokenize(const py::object &obj, int k_arg, const std::string &errors) {
    const bool nulls = prepare(errors);
    const std::size_t k = checked_k(k_arg);
    const column col(obj);
    // A row fails when it is shorter than k or, for str results, when some window is not valid
    // UTF-8. Otherwise it has size - k + 1 windows of k bytes, and window j starts at byte j.
    // "ACGT" with k = 3 gives "ACG" and "CGT".
    const list_op op{
        [k](byte_span row) { return row.size() < k || (as_str && some_window_invalid(row, k)); },
        [k](byte_span row) { return row.size() - k + 1; }, [k](byte_span) { return k; },
        [k](byte_span row, std::int64_t j, std::uint8_t *out) {
            copy_window(row.data() + j, k, reinterpret_cast<char *>(out));
        }};
    const char *format = as_str ? str_format(col) : bytes_format(col);
    return run(col, [&](const chunk &c) { return list_chunk(c, col.has_views(), nulls, format, op); },
               [&](const py::object &row) {
                   // Only the exception matters here; any result the call returns is discarded.
                   as_str ? codtok::tokenize_str(row, k_arg) : codtok::tokenize_bytes(row, k_arg);
               });
}

template <bool as_str>
py::object tokenize_gapped(const py::object &obj, int k_arg, int mask_byte, const std::string &errors) {
    const bool nulls = prepare(errors);
    const std::size_t k = checked_k(k_arg);
    const auto mask = static_cast<std::uint8_t>(mask_byte);
    const column col(obj);
    // Element j is window j / k, with position j % k masked. For k = 3, elements 0, 1 and 2 are
    // window 0 with positions 0, 1 and 2 masked, and element 3 starts window 1.
    const list_op op{
        [k, mask](byte_span row) { return row.size() < k || (as_str && some_masked_copy_invalid(row, k, mask)); },
        [k](byte_span row) { return gapped_count(static_cast<size_type>(row.size()), static_cast<int>(k)); },
        [k](byte_span) { return k; },
        [k, mask](byte_span row, std::int64_t j, std::uint8_t *out) {
            const auto e = static_cast<std::size_t>(j);
            masked_copy(row.data() + e / k, k, e % k, mask, reinterpret_cast<char *>(out));
        }};
    const char *format = as_str ? str_format(col) : bytes_format(col);
    return run(col, [&](const chunk &c) { return list_chunk(c, col.has_views(), nulls, format, op); },
               [&](const py::object &row) {
                   as_str ? codtok::tokenize_gapped_str(row, k_arg, mask_byte)
                          : codtok::tokenize_gapped_bytes(row, k_arg, mask_byte);
               });
}

// --- k-mer ids ------------------------------------------------------------------------------

struct kmer_args {
    kmer_plan plan;
    // When this is 0, plan is left default-constructed and callers refuse the arguments before any
    // use of it.
    std::uint64_t ids; // base**k, or 0 when beyond 64 bits
};

kmer_args kmer_arguments(int k_arg, const py::str &alphabet_arg) {
    const std::size_t k = checked_k(k_arg);
    const std::string alphabet = alphabet_arg.cast<std::string>();
    const digit_table digits = make_digit_table(alphabet);
    std::size_t distinct = 0;
    // The table maps each alphabet character to a digit, so a repeated character leaves distinct
    // smaller than the alphabet's length.
    for (std::uint8_t digit : digits) {
        distinct += digit != not_a_digit;
    }
    bool ascii = true;
    for (char c : alphabet) {
        ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
    }
    if (alphabet.size() < 2 || alphabet.size() > 64 || distinct != alphabet.size() || !ascii) {
        throw py::value_error("alphabet must be a str of 2 to 64 distinct ASCII characters, not " +
                              py::repr(alphabet_arg).cast<std::string>());
    }
    std::uint64_t ids = 1;
    for (std::size_t i = 0; i < k; ++i) {
        // The overflow check runs before each multiplication. With 4 letters, k = 31 gives 2**62,
        // while at k = 32 the check trips at the last step because 2**64 needs 65 bits.
        if (ids > std::numeric_limits<std::uint64_t>::max() / alphabet.size()) {
            return {{}, 0};
        }
        ids *= alphabet.size();
    }
    // Only now: the plan's base**(k-1) takes k steps, and k is at most 63 here.
    return {make_kmer_plan(alphabet, k), ids};
}

std::int64_t int64_argument(const py::int_ &value, const char *name) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // A -1 result with an error pending means the conversion itself failed, and that Python error
    // is rethrown as it stands.
    if (v == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    // An out-of-range int sets only the overflow flag, which becomes a ValueError naming the
    // argument.
    if (overflow != 0) {
        throw py::value_error(std::string(name) + " must fit in int64");
    }
    return v;
}

template <typename Id>
chunk_result kmer_chunk(const chunk &c, const kmer_args &args, std::int64_t offset, std::int64_t unknown) {
    return with_rows(c, [&](auto rows) -> chunk_result {
        const std::int64_t n = c.length;
        validity_builder valid(n);
        raw_buffer offsets_buffer = allocate(checked_mul(n + 1, 8));
        auto *offsets = reinterpret_cast<std::int64_t *>(offsets_buffer.get());
        const std::size_t k = args.plan.k;
        // A row shorter than k gives an empty list rather than an error.
        const auto windows = [k](byte_span row) { return row.size() >= k ? row.size() - k + 1 : 0; };
        // The test never fails and nulls is false, so only unencodable rows stop the chunk; such
        // rows are never nulled.
        if (const std::int64_t error =
                list_offsets(rows, n, false, valid, offsets, [](byte_span) { return false; }, windows);
            error >= 0) {
            return {{}, error};
        }
        // One id for each window of every valid row, each sizeof(Id) bytes wide.
        raw_buffer ids_buffer = allocate(checked_mul(offsets[n], sizeof(Id)));
        Id *ids = reinterpret_cast<Id *>(ids_buffer.get());
        // The ids fit Id's width (the arguments were checked for that), and so does their sum with
        // the offset, which wraps in the unsigned type to the signed value. Copies in the loop's
        // own scope: a store of Id may alias anything reached by reference.
        using U = std::make_unsigned_t<Id>;
        // The offset is added in unsigned arithmetic. For a 32-bit Id, offset -1 becomes
        // 0xFFFFFFFF, and id 5 plus that wraps to 4, which is 5 + offset as a signed number.
        const auto shift = static_cast<U>(offset);
        const auto unknown_id = static_cast<U>(unknown);
        for (std::int64_t i = 0; i < n; ++i) {
            if (!valid.valid(i)) {
                continue;
            }
            // A row's ids begin at its list offset, so each window's id lands at its start index
            // within that run.
            U *const out = reinterpret_cast<U *>(ids + offsets[i]);
            if constexpr (sizeof(Id) == 4) {
                kmer_ids32_into(rows.bytes(i), args.plan, shift, unknown_id, out);
            } else {
                for_each_kmer_id(rows.bytes(i), args.plan,
                                 [out, shift, unknown_id](std::size_t start, bool known, std::uint64_t id) {
                                     // Windows with a character outside the alphabet get the
                                     // unknown value, which is not shifted.
                                     out[start] = known ? static_cast<U>(id) + shift : unknown_id;
                                 });
            }
        }
        result_array child;
        // int32 or int64 elements, never null, so the child's validity buffer is absent.
        child.format = sizeof(Id) == 4 ? "i" : "l";
        child.length = offsets[n];
        child.buffers.push_back(raw_buffer());
        child.buffers.push_back(std::move(ids_buffer));
        return {list_of(n, valid, std::move(offsets_buffer), std::move(child))};
    });
}

// Whether offset + max_id stays within [low, high], computed without overflow.
bool sum_fits(std::int64_t offset, std::uint64_t max_id, std::int64_t high) {
    // A negative result for high - offset means there is no room for even id 0.
    if (offset > high) {
        return false;
    }
    // high - offset as an unsigned number, exact since offset <= high.
    const std::uint64_t room = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(offset);
    return max_id <= room;
}

} // namespace

// The kernel writes the translation, and codtok's own function supplies the error for a failing
// row.
py::object translate_linear(const py::object &column, const std::string &errors) {
    return translate<translate_linear_into>(column, errors, codtok::translate_linear);
}

py::object translate_bidi(const py::object &column, const std::string &errors) {
    return translate<translate_bidi_into>(column, errors, codtok::translate_bidi);
}

py::object aa_to_reduced(const py::object &obj, const std::string &errors) {
    const bool nulls = prepare(errors);
    const column col(obj);
    // A row fails only when it is non-ASCII and not valid UTF-8; the checked ASCII case is the
    // fast path.
    const value_op op{[](byte_span row) { return !is_ascii(row) && !is_valid_utf8(row); },
                      [](byte_span row) { return row.size(); },
                      [](byte_span row, std::uint8_t *out) { reduce_into(row, out); }};
    // The same kernel applied to a chunk's whole data region in one pass, whenever rewrite_chunk
    // can take that path.
    const auto rewrite = [](byte_span bytes, std::uint8_t *out) { reduce_into(bytes, out); };
    return run(col,
               [&](const chunk &c) { return rewrite_chunk(c, col.has_views(), nulls, str_format(col), op, rewrite); },
               [](const py::object &row) { codtok::aa_to_reduced(row); });
}

py::object is_coding(const py::object &column, const std::string &errors) {
    // Both residue tests share residue_test, differing only in kernel and fallback.
    return residue_test<is_coding_bytes<simd::best_loop>>(column, errors, codtok::is_coding);
}

py::object is_canonical(const py::object &column, const std::string &errors) {
    return residue_test<is_canonical_bytes<simd::best_loop>>(column, errors, codtok::is_canonical);
}

py::object tokenize_bytes(const py::object &column, int k, const std::string &errors) {
    return tokenize<false>(column, k, errors);
}

py::object tokenize_str(const py::object &column, int k, const std::string &errors) {
    return tokenize<true>(column, k, errors);
}

py::object tokenize_gapped_bytes(const py::object &column, int k, int mask_byte, const std::string &errors) {
    return tokenize_gapped<false>(column, k, mask_byte, errors);
}

py::object tokenize_gapped_str(const py::object &column, int k, int mask_byte, const std::string &errors) {
    return tokenize_gapped<true>(column, k, mask_byte, errors);
}

py::object mask_positions(const py::object &obj, char mask_char, const std::string &errors) {
    const bool nulls = prepare(errors);
    const auto mask = static_cast<std::uint8_t>(mask_char);
    const column col(obj);
    // Each row gives one copy of itself per position, the whole row with that position masked:
    // "ACG" with mask 'N' gives "NCG", "ANG", "ACN". An empty row gives an empty list.
    const list_op op{[mask](byte_span row) { return some_masked_copy_invalid(row, row.size(), mask); },
                     [](byte_span row) { return row.size(); }, [](byte_span row) { return row.size(); },
                     [mask](byte_span row, std::int64_t j, std::uint8_t *out) {
                         masked_copy(row.data(), row.size(), static_cast<std::size_t>(j), mask,
                                     reinterpret_cast<char *>(out));
                     }};
    return run(col, [&](const chunk &c) { return list_chunk(c, col.has_views(), nulls, str_format(col), op); },
               [mask_char](const py::object &row) { codtok::mask_positions(row, mask_char); });
}

py::object kmer_ids(const py::object &obj, int k, const py::str &alphabet, const py::int_ &offset_arg,
                    const py::int_ &unknown_arg) {
    // pyarrow is required before any argument is checked, matching prepare's order.
    pyarrow();
    const kmer_args args = kmer_arguments(k, alphabet);
    const std::int64_t offset = int64_argument(offset_arg, "offset");
    const std::int64_t unknown = int64_argument(unknown_arg, "unknown");
    constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
    // Ids run from offset to offset + base**k - 1; a base**k beyond 64 bits, marked by ids == 0,
    // is refused too.
    if (args.ids == 0 || !sum_fits(offset, args.ids - 1, int64_max)) {
        throw py::value_error("offset + len(alphabet)**k - 1 does not fit in int64");
    }
    constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
    // Int32 ids are chosen only when the whole shifted range and the unknown value both fit int32,
    // which halves the ids buffer. With 4 letters and k = 15 at offset 0, the largest id is
    // 1073741823, so 32 bits suffice.
    const bool narrow = offset >= int32_min && sum_fits(offset, args.ids - 1, int32_max) && unknown >= int32_min &&
                        unknown <= int32_max;
    const column col(obj);
    return run(col,
               [&](const chunk &c) {
                   return narrow ? kmer_chunk<std::int32_t>(c, args, offset, unknown)
                                 : kmer_chunk<std::int64_t>(c, args, offset, unknown);
               },
               // A list's str with no UTF-8 form: the error codtok raises for it.
               [](const py::object &row) { codtok::translate_linear(row); });
}

py::object kmer_counts(const py::object &obj, int k, const py::str &alphabet) {
    pyarrow();
    const kmer_args args = kmer_arguments(k, alphabet);
    constexpr std::uint64_t most = std::uint64_t{1} << 28;
    // 2**28 int64 counts make at most a 2 GiB array.
    if (args.ids == 0 || args.ids > most) {
        throw py::value_error("kmer_counts counts at most 2**28 distinct k-mers (len(alphabet)**k); "
                              "for more, use kmer_ids");
    }
    const column col(obj);
    // The id count, as a Python int, gives numpy.zeros the array's length.
    PyObject *size = PyLong_FromUnsignedLongLong(args.ids);
    if (size == nullptr) {
        throw py::error_already_set();
    }
    py::object counts =
        call_python(numpy().attr("zeros"), py::reinterpret_steal<py::object>(size), numpy().attr("int64"));
    Py_buffer view;
    // A writable C-contiguous view lets the unlocked loop add into the array's memory directly.
    if (PyObject_GetBuffer(counts.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        throw py::error_already_set();
    }
    auto *slots = static_cast<std::int64_t *>(view.buf);
    std::int64_t error_row = -1;
    {
        py::gil_scoped_release unlocked;
        std::int64_t start = 0;
        for (const chunk &c : col.chunks()) {
            with_rows(c, [&](auto rows) {
                // After the first unencodable row, error_row stops the row loop of every later
                // chunk as well, while start keeps advancing.
                for (std::int64_t i = 0; i < c.length && error_row < 0; ++i) {
                    const row_kind kind = rows.kind(i);
                    if (kind == row_kind::unencodable) {
                        error_row = start + i;
                    } else if (kind == row_kind::value) {
                        for_each_kmer_id(rows.bytes(i), args.plan,
                                         [slots](std::size_t, bool known, std::uint64_t id) { slots[id] += known; });
                    }
                }
            });
            start += c.length;
        }
    }
    // The view is released before any error is raised, so the array does not stay exported.
    PyBuffer_Release(&view);
    if (error_row >= 0) {
        // On an error the partly filled counts are discarded, and codtok's exception for that row
        // is raised instead.
        raise_row_error(col, error_row, [](const py::object &row) { codtok::translate_linear(row); });
    }
    return counts;
}

} // namespace codtok::batch
