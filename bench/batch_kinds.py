"""codtok_batch on pandas and polars columns: what keeping the column's kind costs over the pyarrow
call on the same Arrow data, and the per-row route users take today (Series.map, polars'
map_elements).

    python bench/batch_kinds.py [--rows 1000000] [--repeat 7] [--json FILE]

Run it on one core (taskset -c N) of a quiet machine. Each row of the table is the best of
--repeat calls; "wrapping" is the Series call over the pyarrow call on the very Arrow column the
Series exports (large_string for pandas' str, string_view for polars), so it is what the pandas or
polars layer adds: the export, and the result handed to the library. The target is at most 10%.

`measure(junctions, repeat)` gives the rows as dicts, for bench/batch.py to take in.
"""

from __future__ import annotations

import argparse
import json
import itertools
import os
import random
import time
from pathlib import Path

import pandas as pd
import polars as pl
import pyarrow as pa

import codtok
import codtok_batch

# The codons of each amino acid, by codtok's own code table.
ENCODINGS: dict[str, list[str]] = {}
for _codon in map("".join, itertools.product("ACGT", repeat=3)):
    ENCODINGS.setdefault(codtok.translate_linear(_codon), []).append(_codon)
RESIDUES = sorted(set(ENCODINGS) - {"*"})


def junctions(n: int, seed: int = 20261217) -> list[str]:
    """CDR3-like junctions, as bench/bench.py makes them: a C, 8 to 18 residues and an F or W in
    codons, one in eight with a base lost or gained inside."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        peptide = ["C", *rng.choices(RESIDUES, k=rng.randint(8, 18)), rng.choice("FW")]
        nt = "".join(rng.choice(ENCODINGS[a]) for a in peptide)
        if rng.random() < 0.125:
            at = rng.randrange(6, len(nt) - 6)
            gained = rng.choice("ACGT") if rng.random() < 0.5 else ""
            nt = nt[:at] + gained + nt[at + (not gained):]
        out.append(nt)
    return out


def best(call, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def measure(rows: list[str], repeat: int = 7) -> list[dict]:
    """For translate_bidi on the junctions and is_canonical on their translations: the pyarrow
    call, the pandas and polars Series calls, and the per-row baselines."""
    out = []
    series = pd.Series(rows, dtype="str")
    polars_series = pl.Series("junction", rows)
    for name, make_input in [
        ("translate_bidi", lambda: (series, polars_series)),
        ("is_canonical", lambda: (codtok_batch.translate_bidi(series), codtok_batch.translate_bidi(polars_series))),
    ]:
        function = getattr(codtok_batch, name)
        per_row = getattr(codtok, name)
        s, p = make_input()
        s_arrow = pa.chunked_array(s)  # what the Series exports: no copy of pandas' own column
        p_arrow = pa.chunked_array(p)
        assert function(s).tolist() == function(s_arrow).to_pylist()
        timings = {
            "pandas_arrow": best(lambda: function(s_arrow), repeat),
            "pandas_series": best(lambda: function(s), repeat),
            "series_map": best(lambda: s.map(per_row), max(1, repeat // 3)),
            "polars_arrow": best(lambda: function(p_arrow), repeat),
            "polars_series": best(lambda: function(p), repeat),
            "map_elements": best(lambda: p.map_elements(per_row, return_dtype=p.dtype if name.startswith("translate")
                                                        else pl.Boolean), max(1, repeat // 3)),
        }
        out.append({"function": name, "rows": len(rows), **timings})
    return out


def table(results: list[dict]) -> str:
    lines = ["| call on 1 column | pyarrow call | Series in and out | wrapping adds | per row | Series is faster by |",
             "| --- | ---: | ---: | ---: | --- | ---: |"]
    for r in results:
        for lib, arrow, series, baseline, label in [
            ("pandas str", "pandas_arrow", "pandas_series", "series_map", "`Series.map`"),
            ("polars String", "polars_arrow", "polars_series", "map_elements", "`map_elements`"),
        ]:
            added = r[series] / r[arrow] - 1
            lines.append(f"| `{r['function']}`, {lib}, {r['rows']:,} rows | {r[arrow] * 1e3:.2f} ms | "
                         f"{r[series] * 1e3:.2f} ms | {added:+.1%} | {label}: {r[baseline] * 1e3:.0f} ms | "
                         f"{r[baseline] / r[series]:.0f} x |")
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    results = measure(junctions(args.rows), args.repeat)
    cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
    print(f"CPUs {cpus}, load {os.getloadavg() if hasattr(os, 'getloadavg') else 'n/a'}")
    print(table(results))
    if args.json:
        args.json.write_text(json.dumps(results, indent=1) + "\n")


if __name__ == "__main__":
    main()
