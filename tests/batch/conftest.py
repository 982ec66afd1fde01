"""What the column tests share: the input kinds and Arrow types a column comes in, codtok's own
function as the model of every row, and the rules that turn rows' outcomes into a column's.

The model of a column, for any function: a null row gives null; every other row gives exactly what
codtok's function returns for that row's element (a str for the string types, bytes for the binary
ones, the element itself for a list). Where codtok raises ValueError, UnicodeDecodeError or
UnicodeEncodeError for some rows, the call raises the same type for the lowest of them, its message
(or a Unicode error's reason) prefixed by "row N: ", with errors="raise"; with errors="null" those
rows are null.
"""

import os
import threading

import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

import codtok
from _sanitizer import SANITIZED
from conftest import WINE_NUMPY, address_space_limit_ignored, skip_or_fail, under_wine

if under_wine():
    # Importing pyarrow there ends the process, so no module of this folder is imported: each
    # stands as one test that skips for that reason.
    class _SkippedUnderWine(pytest.File):
        def collect(self):
            yield _SkipUnderWine.from_parent(self, name="under wine")

    class _SkipUnderWine(pytest.Item):
        def runtest(self):
            pytest.skip(WINE_NUMPY)

    def pytest_pycollect_makemodule(module_path, parent):
        return _SkippedUnderWine.from_parent(parent, path=module_path)

    pyarrow = None
else:
    try:
        import pyarrow
    except ImportError:
        pyarrow = None

# Each example is a column of up to 40 rows, and every function runs on every kind and type of
# column, so a dozen examples a combination make thousands of columns. Under qemu-user (known by
# the address-space limit it ignores) and in the sanitizer build every call is tens of times
# slower: there a third of them still reach every branch of the reader.
EMULATED = address_space_limit_ignored()
SLOW = EMULATED or SANITIZED
_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much]
settings.register_profile(
    "batch", max_examples=4 if SLOW else 12, derandomize=True, deadline=None, database=None,
    suppress_health_check=_QUIET, print_blob=True)
settings.register_profile(
    "batch-long", max_examples=3_000, deadline=None, database=None,
    suppress_health_check=_QUIET, print_blob=True)
PROFILE = settings.get_profile(
    "batch-long" if os.environ.get("CODTOK_HYPOTHESIS_PROFILE") == "long" else "batch")


@pytest.fixture(autouse=True)
def _needs_pyarrow(request):
    """Every call of a column function needs pyarrow, which the test extra installs; only a
    module that says it runs without it (by RUNS_WITHOUT_PYARROW) runs without it."""
    if pyarrow is None and not getattr(request.module, "RUNS_WITHOUT_PYARROW", False):
        skip_or_fail("pyarrow is not installed (the test extra has it)")


@pytest.fixture(scope="session")
def pa():
    """pyarrow, for the tests that build Arrow columns."""
    if pyarrow is None:
        skip_or_fail("pyarrow is not installed (the test extra has it)")
    return pyarrow


def run_in_threads(work, threads, timeout=300):
    """work(index) in `threads` threads started together; fails with the first thread's exception,
    or if one has not ended within the timeout."""
    start = threading.Barrier(threads)
    errors = []

    def run(index):
        try:
            start.wait()
            work(index)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout=timeout)
    assert not any(worker.is_alive() for worker in workers)
    if errors:
        raise errors[0]


# --- what a column comes in --------------------------------------------------------------------

ARROW_TYPES = ("string", "large_string", "string_view", "binary", "large_binary", "binary_view")
STRING_TYPES = {"string", "large_string", "string_view"}
VIEW_TYPES = {"string_view", "binary_view"}
# The kinds of Arrow input: a pyarrow Array; a ChunkedArray (a stream of chunks); objects that
# offer only one of the two PyCapsule methods, as other libraries' columns do.
ARROW_KINDS = ("array", "chunked", "array-only", "stream-only")
STREAM_KINDS = {"chunked", "stream-only"}
LIST_KINDS = ("list", "tuple")


class ArrayOnly:
    """A column that offers only __arrow_c_array__."""

    def __init__(self, array):
        self._array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self._array.__arrow_c_array__(requested_schema)


class StreamOnly:
    """A column that offers only __arrow_c_stream__."""

    def __init__(self, chunked):
        self._chunked = chunked

    def __arrow_c_stream__(self, requested_schema=None):
        return self._chunked.__arrow_c_stream__(requested_schema)


def sliced_array(pa, rows, arrow_type, before=(), after=()):
    """`rows` as an array of `arrow_type` that is a slice of a longer one (offset len(before)),
    unless before and after are empty."""
    whole = pa.array([*before, *rows, *after], type=getattr(pa, arrow_type)())
    return whole.slice(len(before), len(rows)) if before or after else whole


def arrow_column(pa, kind, arrow_type, pieces):
    """A column of one Arrow kind from `pieces`: (before, rows, after) for each chunk, each chunk
    a slice of a longer array. An Array kind gets the rows of every piece in one array, sliced by
    the first piece's padding and the last's."""
    if kind in STREAM_KINDS:
        chunks = [sliced_array(pa, rows, arrow_type, before, after) for before, rows, after in pieces]
        chunked = pa.chunked_array(chunks, type=getattr(pa, arrow_type)())
        return chunked if kind == "chunked" else StreamOnly(chunked)
    rows = [row for _, piece, _ in pieces for row in piece]
    before = pieces[0][0] if pieces else ()
    after = pieces[-1][2] if pieces else ()
    array = sliced_array(pa, rows, arrow_type, before, after)
    return array if kind == "array" else ArrayOnly(array)


def chunk_lengths(pieces):
    return [len(rows) for _, rows, _ in pieces]


# --- hypothesis: rows ----------------------------------------------------------------------------

# Letters the functions treat specially, and characters of two to four UTF-8 bytes.
TEXT_PIECES = ("A", "C", "G", "T", "N", "a", "g", "C", "F", "W", "Y", "S", "L", "Q", "X", "*", "_",
               "\u00e9", "\u20ac", "\U0001d11e")
# Bytes that are not UTF-8 by themselves: a stray continuation byte, 0xFF, and leads cut short.
INVALID_PIECES = (b"\xff", b"\x80", b"\xc3", b"\xe2\x82")
BYTES_PIECES = tuple(p.encode() for p in TEXT_PIECES) + INVALID_PIECES

# Up to 24 pieces: rows from empty to past string_view's 12 inline bytes.
texts = st.lists(st.sampled_from(TEXT_PIECES), max_size=24).map("".join)
byte_strings = st.lists(st.sampled_from(BYTES_PIECES), max_size=24).map(b"".join)


def rows_of(element, max_rows=10):
    return st.lists(st.one_of(st.none(), element), max_size=max_rows)


# A list column mixes every element kind it may hold.
list_elements = st.one_of(texts, byte_strings, byte_strings.map(bytearray))


@st.composite
def pieces_of(draw, element):
    """(before, rows, after) for 1 to 4 chunks (some empty), each padded so that it is a slice."""
    count = draw(st.integers(1, 4))
    return [(draw(rows_of(element, 3)), draw(rows_of(element)), draw(rows_of(element, 3)))
            for _ in range(count)]


def column_strategy(pa, kind, arrow_type=None):
    """(column, rows as codtok sees them, chunk lengths or None) for one kind and type."""
    if kind in LIST_KINDS:
        container = list if kind == "list" else tuple
        return rows_of(list_elements, 16).map(lambda rows: (container(rows), list(rows), None))
    element = texts if arrow_type in STRING_TYPES else byte_strings
    return pieces_of(element).map(lambda pieces: (
        arrow_column(pa, kind, arrow_type, pieces),
        [row for _, rows, _ in pieces for row in rows],
        chunk_lengths(pieces) if kind in STREAM_KINDS else None))


# --- the model ------------------------------------------------------------------------------------

# Exceptions of codtok's for one sequence that are a row's error in a column.
ROW_ERRORS = (ValueError, UnicodeDecodeError, UnicodeEncodeError)


def row_outcome(name, element, args):
    """("ok", codtok's result) or ("error", codtok's exception) for one non-null row."""
    try:
        return ("ok", getattr(codtok, name)(element, *args))
    except ROW_ERRORS as error:
        return ("error", error)


def expected_column(name, rows, args):
    """codtok's outcome of every row: None for a null row."""
    return [None if row is None else row_outcome(name, row, args) for row in rows]


def first_error(outcomes):
    """(row, exception) of the lowest row that fails, or None."""
    return next(((i, o[1]) for i, o in enumerate(outcomes) if o is not None and o[0] == "error"),
                None)


def null_rule(outcomes):
    """The values of a column with errors="null": failing rows and null rows give None."""
    return [o[1] if o is not None and o[0] == "ok" else None for o in outcomes]


def assert_row_error(got, row, want):
    """`got` is codtok's exception `want` for row `row`, as a column call raises it."""
    assert type(got) is type(want), f"{type(got).__name__}: {got}, expected {type(want).__name__}: {want}"
    if isinstance(want, UnicodeError):
        assert (got.encoding, got.object, got.start, got.end) == (
            want.encoding, want.object, want.start, want.end)
        assert got.reason == f"row {row}: {want.reason}"
        assert got.args == (*want.args[:4], got.reason)
    else:
        assert str(got) == f"row {row}: {want}"


def same_values(got, want):
    """Equal lists of values, element types included (str is never bytes, a bool never an int)."""
    def same(a, b):
        if type(a) is not type(b):
            return False
        if isinstance(a, list):
            return len(a) == len(b) and all(map(same, a, b))
        return a == b
    return len(got) == len(want) and all(map(same, got, want))


# What each function returns for one sequence: str, bytes, bool, or a list of str or bytes.
RESULT_KIND = {
    "translate_linear": "str", "translate_bidi": "str", "aa_to_reduced": "str",
    "is_coding": "bool", "is_canonical": "bool",
    "tokenize_bytes": "list-bytes", "tokenize_gapped_bytes": "list-bytes",
    "tokenize_str": "list-str", "tokenize_gapped_str": "list-str", "mask_positions": "list-str",
}


def result_type(pa, name, view):
    """The Arrow type of a function's result, from the input's type alone: the large types, or
    the view types for a view input."""
    text = pa.string_view() if view else pa.large_string()
    data = pa.binary_view() if view else pa.large_binary()
    return {"str": text, "bool": pa.bool_(), "list-str": pa.large_list(text),
            "list-bytes": pa.large_list(data)}[RESULT_KIND[name]]


def check_result_shape(pa, result, kind, want_type, lengths):
    """An Array for an array or a list, a ChunkedArray with the input's chunks for a stream; of
    the type given."""
    if kind in STREAM_KINDS:
        assert isinstance(result, pa.ChunkedArray), type(result)
        assert [len(chunk) for chunk in result.chunks] == lengths
    else:
        assert isinstance(result, pa.Array), type(result)
    assert result.type == want_type, f"{result.type}, expected {want_type}"
    result.validate(full=True)
