"""codtok_batch on pandas and polars Series, datasets and Dask: the result keeps the input's kind
(index, name, a dtype that follows from the input's dtype and the function alone), each row what
codtok gives for it, and the idioms of each library as their users write them."""

import re
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pytest

import codtok
import codtok_batch as cb
from ._kinds import library

ROWS = ["ATGTTTGGG", None, "CASSLGQAYEQYF", "", "ACGTAC", "TGTGCC"]

# name, extra arguments, what a row's result is: "str", "bool", or a list of "str", "bytes",
# "int32".
CALLS = [
    ("translate_bidi", (), "str"),
    ("aa_to_reduced", (), "str"),
    ("is_canonical", (), "bool"),
    ("tokenize_str", (2,), "list str"),
    ("tokenize_gapped_bytes", (2, ord("_")), "list bytes"),
    ("kmer_ids", (3,), "list int32"),
]
CALL_IDS = [f"{name}{args}" for name, args, _ in CALLS]


def codtok_rows(name, rows, args, errors="null"):
    """codtok's function on each row (kmer_ids by its definition), None for null or an error."""
    out = []
    for row in rows:
        if row is None:
            out.append(None)
        elif name == "kmer_ids":
            k = args[0]
            out.append([sum("ACGT".index(c) * 4 ** (k - 1 - i) if c in "ACGT" else -(4**k) for i, c in
                            enumerate(row[j : j + k])) for j in range(len(row) - k + 1)])
            out[-1] = [v if v >= 0 else -1 for v in out[-1]]
        else:
            try:
                out.append(getattr(codtok, name)(row, *args))
            except ValueError:
                assert errors == "null"
                out.append(None)
    return out


def call(name, column, args):
    """The function on the column, a row error null (kmer_ids has none)."""
    errors = {} if name.startswith("kmer") else {"errors": "null"}
    return getattr(cb, name)(column, *args, **errors)


def plain(values):
    """A Series' values as Python objects, every missing value None."""
    import pandas as pd

    out = []
    for v in values:
        if isinstance(v, np.ndarray):
            v = v.tolist()
        out.append(None if not isinstance(v, list) and pd.isna(v) else v)
    return out


# --- pandas ---------------------------------------------------------------------------------------

def pandas_inputs():
    """(label, dtype, whether rows are given as bytes) of every pandas dtype the module reads."""
    return [
        ("str", "str", False),
        ("string", "string", False),
        ("string[python]", "string[python]", False),
        ("ArrowDtype(string)", pa.string(), False),
        ("ArrowDtype(large_string)", pa.large_string(), False),
        ("ArrowDtype(string_view)", pa.string_view(), False),
        ("ArrowDtype(binary)", pa.binary(), True),
        ("ArrowDtype(large_binary)", pa.large_binary(), True),
        ("ArrowDtype(binary_view)", pa.binary_view(), True),
        ("object of str", object, False),
        ("object of bytes", object, True),
    ]


def pandas_series(pd, rows, dtype, as_bytes, index, name="junction"):
    values = [None if r is None else r.encode() if as_bytes else r for r in rows]
    if isinstance(dtype, pa.DataType):
        dtype = pd.ArrowDtype(dtype)
    return pd.Series(values, dtype=dtype, index=index, name=name)


def pandas_dtype(pd, input_dtype, result):
    """The result's dtype from the input's dtype and the kind of result alone: a str result takes
    a string input's own dtype (str for object), every other result an ArrowDtype, view types
    for a view input."""
    arrow = input_dtype.pyarrow_dtype if isinstance(input_dtype, pd.ArrowDtype) else None
    view = arrow is not None and arrow in (pa.string_view(), pa.binary_view())
    if result == "str":
        if isinstance(input_dtype, pd.StringDtype) or (arrow is not None and pa.types.is_string(arrow)
                                                        or arrow in (pa.large_string(), pa.string_view())):
            return input_dtype
        if arrow is not None:
            return pd.ArrowDtype(pa.string_view() if view else pa.large_string())
        return pd.StringDtype(na_value=np.nan)
    if result == "bool":
        return pd.ArrowDtype(pa.bool_())
    item = {"str": pa.string_view() if view else pa.large_string(),
            "bytes": pa.binary_view() if view else pa.large_binary(), "int32": pa.int32()}
    return pd.ArrowDtype(pa.large_list(item[result.split()[1]]))


@pytest.mark.parametrize(("name", "args", "result"), CALLS, ids=CALL_IDS)
@pytest.mark.parametrize(("label", "dtype", "as_bytes"), pandas_inputs(), ids=lambda v: str(v))
def test_a_pandas_series_gives_a_series_of_the_dtype_its_own_dtype_decides(label, dtype, as_bytes, name,
                                                                            args, result):
    pd = library("pandas")
    series = pandas_series(pd, ROWS, dtype, as_bytes, index=[10, 3, 7, 8, 1, 2])
    out = call(name, series, args)
    assert type(out) is pd.Series
    assert out.name == "junction" and out.index.equals(series.index)
    assert out.dtype == pandas_dtype(pd, series.dtype, result)
    assert plain(out) == codtok_rows(name, ROWS, args)


@pytest.mark.parametrize("start", [1, 2, 5])
def test_a_sliced_series_counts_rows_from_its_start(start):
    pd = library("pandas")
    series = pd.Series(["ATG", "A", "ACGT", None, "GG", "T"], dtype="str", name="s").iloc[start:]
    rows = [None if pd.isna(r) else r for r in series]
    assert plain(cb.tokenize_str(series, 2, errors="null")) == codtok_rows("tokenize_str", rows, (2,))
    assert list(cb.tokenize_str(series, 2, errors="null").index) == list(series.index)
    # The first row too short for k=2, counted from the slice's start.
    first = next(i for i, r in enumerate(rows) if r is not None and len(r) < 2)
    with pytest.raises(ValueError, match=rf"^row {first}: k must be between 1 and sequence length$"):
        cb.tokenize_str(series, 2)


def test_an_empty_series_and_one_of_nulls_keep_their_dtype():
    pd = library("pandas")
    for series in [pd.Series([], dtype="str"), pd.Series([None, None], dtype="string"),
                   pd.Series([None, None], dtype=object), pd.Series([], dtype=object)]:
        out = cb.translate_linear(series)
        assert out.dtype == pandas_dtype(pd, series.dtype, "str")
        assert plain(out) == [None] * len(series)


def test_an_object_series_reads_pandas_missing_values_as_null_and_str_and_bytes_alike():
    pd = library("pandas")
    series = pd.Series(["ATGTTT", np.nan, pd.NA, None, b"TTTGGG", bytearray(b"TGT")], dtype=object)
    out = cb.translate_bidi(series)
    assert out.dtype == pd.StringDtype(na_value=np.nan)
    assert plain(out) == ["MF", None, None, None, "FG", "C"]


@pytest.mark.parametrize("values", [["ATG", 3, None], ["ATG", 1.5], [b"A", object()]],
                         ids=["int", "float", "object"])
def test_an_object_series_of_other_objects_raises_type_error_chained_from_the_conversion(values):
    pd = library("pandas")
    with pytest.raises(TypeError, match="dtype object to hold only str, bytes and None") as raised:
        cb.translate_bidi(pd.Series(values, dtype=object))
    assert isinstance(raised.value.__cause__, pa.lib.ArrowException)


@pytest.mark.parametrize(("make", "named"), [
    (lambda pd: pd.Series([1, 2]), "int64"),
    (lambda pd: pd.Series(["A", "B"], dtype="category"), "category"),
    (lambda pd: pd.Series([1], dtype=pd.ArrowDtype(pa.int8())), "int8[pyarrow]"),
], ids=["int64", "category", "ArrowDtype(int8)"])
def test_a_series_of_another_dtype_raises_type_error_naming_it(make, named):
    pd = library("pandas")
    with pytest.raises(TypeError, match=rf"^expected a pandas Series of dtype str, .*, not {re.escape(named)}$"):
        cb.is_coding(make(pd))


def test_kmer_counts_of_a_series_is_the_count_of_its_arrow_column():
    pd = library("pandas")
    series = pd.Series(ROWS, dtype="str")
    assert (cb.kmer_counts(series, 2) == cb.kmer_counts(pa.array(ROWS), 2)).all()


def test_pandas_assignment_keeps_the_dtype():
    pd = library("pandas")
    df = pd.DataFrame({"junction": pd.Series(ROWS, dtype="str", index=list("abcdef"))})
    df["aa"] = cb.translate_bidi(df["junction"])
    df["canonical"] = cb.is_canonical(df["aa"])
    df["kmers"] = cb.tokenize_str(df["aa"], 1, errors="null")
    assert df.dtypes.to_dict() == {"junction": df["junction"].dtype, "aa": df["junction"].dtype,
                                   "canonical": pd.ArrowDtype(pa.bool_()),
                                   "kmers": pd.ArrowDtype(pa.large_list(pa.large_string()))}
    assert plain(df["aa"]) == codtok_rows("translate_bidi", ROWS, ())


# --- polars ---------------------------------------------------------------------------------------

def polars_dtype(pl, result, binary_input):
    if result == "str":
        return pl.String
    if result == "bool":
        return pl.Boolean
    return pl.List({"str": pl.String, "bytes": pl.Binary, "int32": pl.Int32}[result.split()[1]])


@pytest.mark.parametrize(("name", "args", "result"), CALLS, ids=CALL_IDS)
@pytest.mark.parametrize("as_bytes", [False, True], ids=["String", "Binary"])
@pytest.mark.parametrize("shape", ["one chunk", "two chunks", "sliced"])
def test_a_polars_series_gives_a_polars_series(shape, as_bytes, name, args, result):
    pl = library("polars")
    values = [None if r is None else r.encode() if as_bytes else r for r in ["GGG", *ROWS]]
    series = pl.Series("junction", values, dtype=pl.Binary if as_bytes else pl.String)
    if shape == "two chunks":
        series = pl.concat([series[:3], series[3:]], rechunk=False)
    elif shape == "sliced":
        series = series[1:]
    rows = [None if v is None else v.decode() if as_bytes else v for v in series.to_list()]
    out = call(name, series, args)
    assert type(out) is pl.Series and out.name == "junction"
    assert out.dtype == polars_dtype(pl, result, as_bytes)
    # Through polars' capsule import: its chunks as they were, not joined into one.
    assert out.n_chunks() == series.n_chunks()
    assert out.to_list() == codtok_rows(name, rows, args)


def test_a_polars_series_of_nulls_alone_is_read_as_strings():
    pl = library("polars")
    out = cb.translate_bidi(pl.Series("x", [None, None]))
    assert out.dtype == pl.String and out.to_list() == [None, None] and out.name == "x"


def test_a_polars_series_of_another_dtype_raises_type_error_naming_it():
    pl = library("polars")
    with pytest.raises(TypeError, match=r"^expected a polars Series of dtype String or Binary, not Int64$"):
        cb.translate_bidi(pl.Series([1, 2]))


def test_polars_with_columns_eager_and_lazy():
    pl = library("polars")
    df = pl.DataFrame({"junction": ROWS})
    eager = df.with_columns(cb.translate_bidi(df["junction"]).alias("aa"))
    # polars first calls a batch function with return_dtype=, and calls again without it only
    # after a TypeError that says so in Python's own words: a lambda's, not a native function's.
    lazy = df.lazy().with_columns(
        aa=pl.col("junction").map_batches(lambda s: cb.translate_bidi(s), return_dtype=pl.String)).collect()
    for frame in (eager, lazy):
        assert frame.schema["aa"] == pl.String
        assert frame["aa"].to_list() == codtok_rows("translate_bidi", ROWS, ())


# --- datasets ---------------------------------------------------------------------------------------

def test_datasets_arrow_batches_take_the_result_and_a_column_object_is_refused():
    datasets = library("datasets")
    datasets.disable_progress_bars()
    ds = datasets.Dataset.from_dict({"seq": ROWS})
    mapped = ds.with_format("arrow").map(
        lambda t: t.append_column("aa", cb.translate_bidi(t["seq"])), batched=True, batch_size=4)
    assert mapped.with_format(None)["aa"] == codtok_rows("translate_bidi", ROWS, ())
    assert cb.is_coding(ds.with_format("arrow")["seq"]).to_pylist() == codtok_rows("is_coding", ROWS, ())
    with pytest.raises(TypeError, match=r'^a datasets Column .*ds\.with_format\("arrow"\)'):
        cb.translate_bidi(ds["seq"])


# --- Dask -------------------------------------------------------------------------------------------

def call_on_partition(partition, name, args):
    return call(name, partition, args)


@pytest.mark.parametrize(("name", "args", "result"), CALLS, ids=CALL_IDS)
def test_dask_map_partitions_with_the_meta_the_input_dtype_decides(name, args, result):
    pd = library("pandas")
    dd = library("dask.dataframe")
    ddf = dd.from_pandas(pd.DataFrame({"junction": ROWS}), npartitions=3)
    # The meta comes from the partitions' dtype and the function alone, never from the data.
    meta = pandas_dtype(pd, ddf["junction"].dtype, result)
    out = ddf["junction"].map_partitions(call_on_partition, name, args, meta=("junction", meta))
    computed = out.compute(scheduler="sync")
    assert computed.dtype == meta
    assert plain(computed) == codtok_rows(name, ROWS, args)


# --- what is not imported -----------------------------------------------------------------------------

def test_a_pyarrow_caller_imports_neither_pandas_nor_polars():
    # pyarrow itself may import pandas when it is installed; the calls import nothing more.
    code = ("import sys, pyarrow as pa, codtok_batch as cb\n"
            "column = pa.chunked_array([['ATG']]); before = set(sys.modules)\n"
            "cb.translate_bidi(column); cb.is_coding(['C']); cb.kmer_counts(['A'], 1)\n"
            "print(sorted(m for m in set(sys.modules) - before if m.split('.')[0] in "
            "('pandas', 'polars', 'datasets', 'dask')))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"
