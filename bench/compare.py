"""Another build of codtok, timed beside this one (bench.py --compare BUILD).

The other build's module runs in the same process as this build's, as one more subject of every
workload, timed right beside codtok in each round; its result is checked equal to codtok's first.
The table gives, per workload, the median time per call of each build and the median over the
rounds of the ratio other / this, with a 95 % interval of that median.
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import math
import statistics
import zipfile
from pathlib import Path
from types import ModuleType

NAME = "compared.codtok"
# An interval that reaches further than this from its median is reported as too coarse.
COARSE = 0.05


def load(build: Path, scratch: Path) -> ModuleType:
    """The codtok module of another build: a wheel, a folder that holds the module, or its file.

    It is loaded under a name of its own: pybind11 keeps every module it made by the name it was
    imported as and hands that module out again, whichever file it comes from, so a second file
    loaded as "codtok" would give back this build's module. The init function is looked up by the
    last part of the name, PyInit_codtok, so the file loads unchanged. A wheel is unpacked whole
    into scratch, with any libraries that auditwheel placed beside the module."""
    if build.suffix == ".whl":
        with zipfile.ZipFile(build) as wheel:
            wheel.extractall(scratch)
        folder = scratch
    elif build.is_dir():
        folder = build
    else:
        folder = None
    if folder is not None:
        found = [path for suffix in importlib.machinery.EXTENSION_SUFFIXES
                 for path in sorted(folder.glob("codtok" + suffix))]
        if len(found) != 1:
            raise SystemExit(f"--compare {build}: expected one codtok module in it, found "
                             f"{[str(p) for p in found] or 'none'}")
        build = found[0]
    if not build.is_file():
        raise SystemExit(f"--compare {build}: no such file")
    loader = importlib.machinery.ExtensionFileLoader(NAME, str(build))
    found = importlib.util.spec_from_file_location(NAME, build, loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def median_interval(values: list[float]) -> tuple[float, float]:
    """A 95 % interval of the median: the order statistics about 1.96 sqrt(n) / 2 ranks either
    side of the middle (the count of values below the true median is binomial, n and 1/2)."""
    ordered = sorted(values)
    n = len(ordered)
    half = 0.98 * math.sqrt(n)
    low = max(0, math.floor((n - 1) / 2 - half))
    high = min(n - 1, math.ceil((n - 1) / 2 + half))
    return ordered[low], ordered[high]


def rows(results: dict[str, dict[str, list[float]]]) -> list[dict]:
    out = []
    for workload, times in results.items():
        this, other = times["codtok"], times["other"]
        ratios = [a / b for a, b in zip(other, this)]
        low, high = median_interval(ratios)
        out.append({"workload": workload, "this": statistics.median(this),
                    "other": statistics.median(other), "ratio": statistics.median(ratios),
                    "low": low, "high": high, "rounds": len(ratios)})
    return out


def duration(seconds: float) -> str:
    for scale, unit in ((1e-6, "ns"), (1e-3, "µs"), (1, "ms")):
        if seconds < scale:
            value = seconds / scale * 1000
            return f"{value:.0f} {unit}" if value >= 100 else f"{value:.3g} {unit}"
    return f"{seconds:.3g} s"


def markdown(table: list[dict], this: str, other: str) -> str:
    lines = [
        f"this build: `{this}`  ",
        f"other build: `{other}`",
        "",
        "Median time per call of each build, and the median over the rounds of the ratio of the "
        "two timings of one round (other / this: above 1 the other build is slower), with a 95 % "
        "interval of that median.",
        "",
        "| workload | this build | other build | other/this | 95 % interval | rounds |",
        "| --- | ---: | ---: | ---: | --- | ---: |",
    ]
    for row in table:
        lines.append(f"| {row['workload']} | {duration(row['this'])} | {duration(row['other'])} | "
                     f"{row['ratio']:.3f} | {row['low']:.3f} – {row['high']:.3f} | "
                     f"{row['rounds']} |")
    if table:
        low = min(table, key=lambda r: r["ratio"])
        high = max(table, key=lambda r: r["ratio"])
        wide = max(table, key=lambda r: r["high"] - r["low"])
        lines += ["", f"other/this from {low['ratio']:.3f} ({low['workload']}) to "
                      f"{high['ratio']:.3f} ({high['workload']}); the widest interval is "
                      f"{wide['low']:.3f} – {wide['high']:.3f} ({wide['workload']})."]
        coarse = [r["workload"] for r in table
                  if r["high"] > r["ratio"] * (1 + COARSE) or r["low"] < r["ratio"] * (1 - COARSE)]
        if coarse:
            lines += ["", f"The interval of {len(coarse)} workload(s) reaches further than "
                          f"{COARSE:.0%} from its median: too coarse to tell builds apart by "
                          "a few per cent (a full run has 100 rounds, a quick one 10)."]
    return "\n".join(lines) + "\n"
