"""The README's "Whole columns" lines, run as written, each against its own library's data: a
line per library, tagged by its comment (`# pandas: ...`); a line without a tag belongs to the
next tagged one. They are not doctests, since the README's doctest runs where only pyarrow is."""

import re
from pathlib import Path

import pyarrow as pa
import pytest

import codtok
import codtok_batch
from ._kinds import library

README = Path(__file__).resolve().parents[2] / "README.md"
ROWS = ["TGTGCCAGCAGTTTAGGGCAGGCTTACGAGCAGTACTTC", None, "ATGTTTAA", ""]
EXPECTED = [None if r is None else codtok.translate_bidi(r) for r in ROWS]


def readme_lines():
    """{library: its lines} of the section's first python block."""
    section = README.read_text(encoding="utf-8").split("## Whole columns\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    found, pending = {}, []
    for line in block.splitlines():
        code, _, comment = line.partition("  # ")
        pending.append(code)
        if comment:
            found[comment.split(":")[0].strip()] = "\n".join(pending)
            pending = []
    assert not pending, "a line after the last tagged one"
    return found


def pandas_frame():
    pd = library("pandas")
    return {"df": pd.DataFrame({"junction": pd.Series(ROWS, dtype="str", index=[4, 3, 2, 1])})}


def pandas_outcome(names):
    df = names["df"]
    assert df["aa"].dtype == df["junction"].dtype and list(df["aa"].index) == [4, 3, 2, 1]
    return [None if v != v else v for v in df["aa"]]


def polars_frame():
    pl = library("polars")
    return {"pf": pl.DataFrame({"junction": ROWS})}


def polars_outcome(names):
    assert names["pf"].schema["aa"] == library("polars").String
    return names["pf"]["aa"].to_list()


def pyarrow_table():
    return {"table": pa.table({"junction": pa.chunked_array([ROWS[:2], ROWS[2:]])})}


def pyarrow_outcome(names):
    assert isinstance(names["aa"], pa.ChunkedArray) and names["aa"].num_chunks == 2
    return names["aa"].to_pylist()


def datasets_dataset():
    datasets = library("datasets")
    datasets.disable_progress_bars()
    return {"ds": datasets.Dataset.from_dict({"junction": ROWS})}


def datasets_outcome(names):
    return names["ds"]["aa"].to_pylist()


def dask_frame():
    pd = library("pandas")
    dd = library("dask.dataframe")
    return {"ddf": dd.from_pandas(pd.DataFrame({"junction": ROWS}), npartitions=2)}


def dask_outcome(names):
    computed = names["ddf"].compute(scheduler="sync")
    assert computed["aa"].dtype == names["ddf"]["aa"].dtype == "string"
    return [None if v is library("pandas").NA else v for v in computed["aa"]]


LIBRARIES = {
    "pandas": (pandas_frame, pandas_outcome),
    "polars": (polars_frame, polars_outcome),
    "pyarrow": (pyarrow_table, pyarrow_outcome),
    "datasets": (datasets_dataset, datasets_outcome),
    "Dask": (dask_frame, dask_outcome),
}


def test_the_section_has_a_line_for_each_library():
    assert sorted(readme_lines()) == sorted(LIBRARIES)


@pytest.mark.parametrize("name", list(LIBRARIES))
def test_the_line_does_what_the_readme_says(name):
    setup, outcome = LIBRARIES[name]
    names = {"codtok_batch": codtok_batch, **setup()}
    exec(readme_lines()[name], names)
    assert outcome(names) == EXPECTED
