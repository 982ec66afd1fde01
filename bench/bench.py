"""codtok against its peers and its floors.

Every number this script reports is a ratio of two timings taken in the same run. Within a
workload, every subject (codtok, its floors, its peers) is timed in turn for a few milliseconds,
round after round, and a ratio is the median over the rounds of the ratio of the two timings of
one round: they are taken milliseconds apart, under nearly the same load from other jobs, so the
load cancels. The ratio of the two minimums is kept beside it. On a small shared machine the
minimum is a rare event (a moment when nothing else ran on the same core), so a ratio of two
minimums is decided by which side met that moment; the median of paired ratios is the stable
number. A timing is the process's CPU time, which leaves out the moments the process waits for
a core. A subject is timed only after its result has been checked equal to codtok's.

Why not pyperf's Runner: it times one benchmark after another, each in its own worker processes,
so on a machine shared with other jobs the two sides of a ratio can be measured seconds apart
under different load. pyperf still provides the machine metadata and, with --raw, the format of
the raw timings (so `python -m pyperf stats` and `compare_to` work on them).

Usage: python bench/bench.py [--quick] [--only TEXT] [--out DIR] [--raw FILE] [--compare BUILD]
(bench/run.sh builds what it needs first). Exits non-zero when a peer or floor disagrees with
codtok, or when a long scan takes more than SCAN_LIMIT times the memory floor (its vector loop is
not running); not when a target is missed: that is what the table reports. A full run into bench/
also copies its summary table into CONTRIBUTING.md (bench/readme.py).
"""

from __future__ import annotations

import argparse
import dataclasses
import importlib.util
import json
import math
import random
import re
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import timeit
import tracemalloc
from collections.abc import Callable
from pathlib import Path

import codtok
import codtok_floors as floors
import pyperf
from Bio.Data import CodonTable
from Bio.Seq import translate as bio_translate

import compare
import readme

SEED = 20240607
LONG = 10_000_000

# --- targets --------------------------------------------------------------------------------

# Every target of the benchmark, once. A key names a ratio (numerator, denominator) and the
# workloads it holds for: a group ("short", "long", "tokenizers") or the start of a workload's
# name. A floor ratio (codtok's time over a floor's) must stay at or below its target; a speed-up
# (a peer's time over codtok's) must reach it. Ratios without a target are shown for context.
TARGETS: dict[tuple[str, str, str], float] = {
    ("short", "codtok", "floor:binding"): 1.15,
    ("translate_linear 45 nt", "peer:dict", "codtok"): 20,
    ("translate_linear 45 nt str", "peer:biopython", "codtok"): 30,
    ("long", "codtok", "floor:memory"): 1.5,
    ("aa_to_reduced 10M aa str", "peer:translate", "codtok"): 2,
    ("tokenizers", "codtok", "floor:alloc"): 1.1,
    ("tokenizers", "peer:comprehension", "codtok"): 4,
}
# translate_linear on 10M nt: its peak memory above the input, over the size of its result.
MEMORY_TARGET = 1.1
# A long scan that takes more than this many times the memory floor (one copy of its input) is
# not running its vector loop: the run fails, a quick one included. Measured here in quick runs:
# healthy 0.6 to 1.5; with the run-time AVX2 check answering false, the translators 1.3 to 3.9
# and aa_to_reduced 2.9 to 7.4 (is_coding keeps its SSE2 loop).
SCAN_LIMIT = 2

# --- data -----------------------------------------------------------------------------------

rng = random.Random(SEED)
NUCLEOTIDES = "ACGT"
STANDARD = "ACDEFGHIKLMNPQRSTVWY"


def random_text(alphabet: str, n: int) -> str:
    # Random bytes mapped onto the alphabet: fast enough for ten million letters.
    table = bytes(ord(alphabet[b % len(alphabet)]) for b in range(256))
    return rng.randbytes(n).translate(table).decode("ascii")


def peptide(n: int) -> str:
    """A CDR3-like peptide: starts with C, ends with F or W, all standard letters."""
    return "C" + random_text(STANDARD, n - 2) + rng.choice("FW")


# --- peers ----------------------------------------------------------------------------------

# The standard code from Biopython's own table, so the peers share nothing with codtok.
_dna = CodonTable.standard_dna_table
CODONS = dict(_dna.forward_table) | dict.fromkeys(_dna.stop_codons, "*")
CODONS_B = {codon.encode(): amino for codon, amino in CODONS.items()}


def dict_linear(seq, table):
    n = len(seq)
    out = "".join([table.get(seq[i : i + 3], "X") for i in range(0, n - 2, 3)])
    return out + "_" if n % 3 else out


def dict_bidi(seq, table):
    n = len(seq)
    r = n % 3
    if r == 0:
        return dict_linear(seq, table)
    g = min(4, n // 3 // 2)
    head = "".join([table.get(seq[i : i + 3], "X") for i in range(0, 3 * g, 3)])
    tail = "".join([table.get(seq[i : i + 3], "X") for i in range(3 * g + r, n, 3)])
    return head + "_" + tail


REDUCED_GROUPS = {"AILV": "l", "CM": "s", "DE": "c", "HKR": "b", "NQ": "m", "ST": "h"}
REDUCE_STR = {ord(a): out for letters, out in REDUCED_GROUPS.items() for a in letters}
REDUCE_BYTES = bytes(REDUCE_STR.get(b, chr(b)).encode("latin-1")[0] for b in range(256))
STANDARD_SET = frozenset(STANDARD)
STANDARD_SET_B = frozenset(STANDARD.encode())
CODING_RE = re.compile("[ACDEFGHIKLMNPQRSTVWY]+")
CODING_RE_B = re.compile(b"[ACDEFGHIKLMNPQRSTVWY]+")
CANONICAL_RE = re.compile("C[ACDEFGHIKLMNPQRSTVWY]*[FW]")
CANONICAL_RE_B = re.compile(b"C[ACDEFGHIKLMNPQRSTVWY]*[FW]")


def set_coding(seq, letters):
    return len(seq) > 0 and letters.issuperset(seq)


def set_canonical(seq, letters, first, last):
    return len(seq) >= 2 and seq[0] == first and seq[-1] in last and letters.issuperset(seq)


def windows(seq, k):
    return [seq[i : i + k] for i in range(len(seq) - k + 1)]


def gapped(seq, k, mask):
    return [
        seq[j : j + p] + mask + seq[j + p + 1 : j + k]
        for j in range(len(seq) - k + 1)
        for p in range(k)
    ]


def masked(seq, mask):
    return [seq[:i] + mask + seq[i + 1 :] for i in range(len(seq))]


# --- the examples' pipeline, as a user's loop ---------------------------------------------------

PIPELINE_CDR3S = 5_000
ENCODINGS: dict[str, list[str]] = {}
for _codon, _amino in CODONS.items():
    ENCODINGS.setdefault(_amino, []).append(_codon)


def junction() -> str:
    """A CDR3 junction as repertoires hold them: in frame, or one time in eight a base lost or
    gained inside it (translate_bidi then puts a gap, and the CDR3 is not canonical)."""
    nt = "".join(rng.choice(ENCODINGS[amino]) for amino in peptide(rng.randint(10, 20)))
    if rng.random() < 0.125:
        at = rng.randrange(6, len(nt) - 6)
        gained = rng.choice(NUCLEOTIDES) if rng.random() < 0.5 else ""
        nt = nt[:at] + gained + nt[at + (not gained) :]
    return nt


# The loop of examples/dask_kmers.py's single-process count, up to the k-mers, written as a user
# writes it: codtok's three calls, or the dict, the set test and str.translate of the rows above.
def codtok_loop(junctions, module=codtok):
    reduced = []
    for nt in junctions:
        aa = module.translate_bidi(nt)
        if module.is_canonical(aa):
            reduced.append(module.aa_to_reduced(aa))
    return reduced


def python_loop(junctions):
    reduced = []
    for nt in junctions:
        aa = dict_bidi(nt, CODONS)
        if set_canonical(aa, STANDARD_SET, "C", "FW"):
            reduced.append(aa.translate(REDUCE_STR))
    return reduced


# The same steps through Series.map, as examples/pandas_column.py makes them; a list at the end,
# so that the results compare.
def codtok_series(series, module=codtok):
    aa = series.map(module.translate_bidi)
    return aa[aa.map(module.is_canonical)].map(module.aa_to_reduced).tolist()


def python_series(series):
    aa = series.map(lambda nt: dict_bidi(nt, CODONS))
    canonical = aa.map(lambda a: set_canonical(a, STANDARD_SET, "C", "FW"))
    return aa[canonical].map(lambda a: a.translate(REDUCE_STR)).tolist()


# --- workloads ------------------------------------------------------------------------------


@dataclasses.dataclass
class Subject:
    name: str  # codtok, floor:binding, floor:result, floor:alloc, floor:memory, peer:...
    fn: Callable
    args: tuple
    checked: bool = True  # its result must equal codtok's


@dataclasses.dataclass
class Workload:
    name: str
    group: str  # short, long, tokenizers, pipeline
    subjects: list[Subject]
    # (numerator, denominator): a speed-up when the denominator is codtok, else a floor ratio.
    # Their targets are in TARGETS.
    ratios: list[tuple[str, str]]


def kind_of(denominator: str) -> str:
    """ "min" for a speed-up (a peer's time over codtok's), "max" for a floor ratio."""
    return "min" if denominator == "codtok" else "max"


def target_of(workload: Workload, numerator: str, denominator: str) -> float | None:
    found = [target for (scope, num, den), target in TARGETS.items()
             if (num, den) == (numerator, denominator)
             and (scope == workload.group or workload.name.startswith(scope))]
    if len(found) > 1:
        raise SystemExit(f"{workload.name}: {numerator} / {denominator} has {len(found)} targets")
    return found[0] if found else None


def check_targets(workloads: list[Workload]) -> None:
    """Every entry of TARGETS applies to some ratio: a misspelt one would silently drop a target."""
    for scope, num, den in TARGETS:
        if not any((num, den) in w.ratios and (scope == w.group or w.name.startswith(scope))
                   for w in workloads):
            raise SystemExit(f"TARGETS: ({scope!r}, {num!r}, {den!r}) matches no ratio")


# A short call that returns a str: against the binding floor, against the binding floor plus one
# new str, and how much of the call that new str is by itself.
STR_RESULT_RATIOS = [
    ("codtok", "floor:binding"),
    ("codtok", "floor:result"),
    ("floor:result", "floor:binding"),
]


def short_workloads() -> list[Workload]:
    nt45 = random_text(NUCLEOTIDES, 45)
    nt44 = random_text(NUCLEOTIDES, 44)
    aa15 = peptide(15)
    out: list[Workload] = []
    for kind, conv in (("str", str), ("bytes", str.encode)):
        b = kind == "bytes"
        table = CODONS_B if b else CODONS

        def subjects(fn, seq, *peers):
            return [
                Subject("codtok", getattr(codtok, fn), (seq,)),
                Subject("floor:binding", getattr(floors.binding, fn), (seq,), checked=False),
                *peers,
            ]

        result = lambda seq: Subject("floor:result", floors.alloc.short_result, (seq,), False)
        seq = conv(nt45)
        peers = [result(seq), Subject("peer:dict", dict_linear, (seq, table))]
        if not b:
            peers.append(Subject("peer:biopython", bio_translate, (seq,)))
        ratios = [*STR_RESULT_RATIOS, ("peer:dict", "codtok")]
        if not b:
            ratios.append(("peer:biopython", "codtok"))
        out.append(Workload(f"translate_linear 45 nt {kind}", "short",
                            subjects("translate_linear", seq, *peers), ratios))

        seq = conv(nt44)
        out.append(Workload(
            f"translate_bidi 44 nt {kind}", "short",
            subjects("translate_bidi", seq, result(seq), Subject("peer:dict", dict_bidi, (seq, table))),
            [*STR_RESULT_RATIOS, ("peer:dict", "codtok")]))

        seq = conv(aa15)
        translate_peer = (
            Subject("peer:translate", lambda s: s.translate(REDUCE_BYTES).decode("ascii"), (seq,))
            if b else Subject("peer:translate", str.translate, (seq, REDUCE_STR)))
        out.append(Workload(
            f"aa_to_reduced 15 aa {kind}", "short",
            subjects("aa_to_reduced", seq, result(seq), translate_peer),
            [*STR_RESULT_RATIOS, ("peer:translate", "codtok")]))

        letters = STANDARD_SET_B if b else STANDARD_SET
        regex = CODING_RE_B if b else CODING_RE
        out.append(Workload(
            f"is_coding 15 aa {kind}", "short",
            subjects("is_coding", seq,
                     Subject("peer:regex", lambda s, r=regex: r.fullmatch(s) is not None, (seq,)),
                     Subject("peer:set", set_coding, (seq, letters))),
            [("codtok", "floor:binding"), ("peer:regex", "codtok"), ("peer:set", "codtok")]))

        regex = CANONICAL_RE_B if b else CANONICAL_RE
        first, last = (ord("C"), b"FW") if b else ("C", "FW")
        out.append(Workload(
            f"is_canonical 15 aa {kind}", "short",
            subjects("is_canonical", seq,
                     Subject("peer:regex", lambda s, r=regex: r.fullmatch(s) is not None, (seq,)),
                     Subject("peer:set", set_canonical, (seq, letters, first, last))),
            [("codtok", "floor:binding"), ("peer:regex", "codtok"), ("peer:set", "codtok")]))
    return out


def long_workloads() -> list[Workload]:
    nt = random_text(NUCLEOTIDES, LONG)
    aa = random_text(STANDARD, LONG)
    out: list[Workload] = []
    for kind, conv in (("str", str), ("bytes", str.encode)):
        b = kind == "bytes"
        regex = CODING_RE_B if b else CODING_RE
        # The peers of each workload, given its input: every subject reads the same object.
        for fn, text, peers in (
            ("translate_linear", nt,
             lambda seq: [] if b else [Subject("peer:dict", dict_linear, (seq, CODONS))]),
            ("translate_bidi", nt,
             lambda seq: [] if b else [Subject("peer:dict", dict_bidi, (seq, CODONS))]),
            ("aa_to_reduced", aa,
             lambda seq: [Subject("peer:translate",
                                  lambda s: s.translate(REDUCE_BYTES).decode("ascii"), (seq,))]
             if b else [Subject("peer:translate", str.translate, (seq, REDUCE_STR))]),
            ("is_coding", aa,
             lambda seq: [Subject("peer:regex", lambda s, r=regex: r.fullmatch(s) is not None, (seq,))]
             + ([] if b else [Subject("peer:set", set_coding, (seq, STANDARD_SET))])),
        ):
            seq = conv(text)
            unit = "aa" if fn in ("aa_to_reduced", "is_coding") else "nt"
            others = peers(seq)
            out.append(Workload(
                f"{fn} 10M {unit} {kind}", "long",
                [Subject("codtok", getattr(codtok, fn), (seq,)),
                 Subject("floor:memory", floors.memory.copy, (seq,), checked=False), *others],
                [("codtok", "floor:memory"), *((peer.name, "codtok") for peer in others)]))
    # Biopython translates whole codons only: the same input cut to a multiple of three.
    whole = nt[: LONG - LONG % 3]
    out.append(Workload(
        f"translate_linear {len(whole):,} nt str", "long",
        [Subject("codtok", codtok.translate_linear, (whole,)),
         Subject("peer:biopython", bio_translate, (whole,))],
        [("peer:biopython", "codtok")]))
    return out


def tokenizer_workloads() -> list[Workload]:
    out: list[Workload] = []

    def workload(name, fn, args, peer):
        return Workload(
            name, "tokenizers",
            [Subject("codtok", getattr(codtok, fn), args),
             Subject("floor:alloc", getattr(floors.alloc, fn), args),
             Subject("floor:binding", getattr(floors.binding, fn), args, checked=False),
             Subject("peer:comprehension", peer, args)],
            [("codtok", "floor:alloc"), ("peer:comprehension", "codtok"), ("codtok", "floor:binding")])

    for n, k in ((1000, 3), (100, 6)):
        nt = random_text(NUCLEOTIDES, n)
        out.append(workload(f"tokenize_bytes n={n} k={k}", "tokenize_bytes", (nt.encode(), k), windows))
        out.append(workload(f"tokenize_str n={n} k={k}", "tokenize_str", (nt, k), windows))
    aa = random_text(STANDARD, 100)
    out.append(workload("tokenize_gapped_bytes n=100 k=5", "tokenize_gapped_bytes",
                        (aa.encode(), 5, ord("X")), lambda s, k, m: gapped(s, k, bytes([m]))))
    out.append(workload("tokenize_gapped_str n=100 k=5", "tokenize_gapped_str",
                        (aa, 5, ord("X")), lambda s, k, m: gapped(s, k, chr(m))))
    for n in (300, 20):
        out.append(workload(f"mask_positions {n} aa", "mask_positions", (peptide(n), "X"), masked))
    return out


def pipeline_workloads() -> list[Workload]:
    junctions = [junction() for _ in range(PIPELINE_CDR3S)]
    out = [Workload(f"pipeline {PIPELINE_CDR3S:,} CDR3s, for loop", "pipeline",
                    [Subject("codtok", codtok_loop, (junctions,)),
                     Subject("peer:python", python_loop, (junctions,))],
                    [("peer:python", "codtok")])]
    # pandas is there in a full run (run.sh installs it), not necessarily elsewhere.
    if importlib.util.find_spec("pandas"):
        import pandas

        series = pandas.Series(junctions)
        out.append(Workload(f"pipeline {PIPELINE_CDR3S:,} CDR3s, Series.map", "pipeline",
                            [Subject("codtok", codtok_series, (series,)),
                             Subject("peer:python", python_series, (series,))],
                            [("peer:python", "codtok")]))
    return out


# --- timing ---------------------------------------------------------------------------------


def timer_for(subject: Subject) -> timeit.Timer:
    """A timer of the process's CPU time: on a machine shared with other jobs, the wall clock also
    counts the moments this process waits for a core, and those came and went within a round (a
    build of codtok against itself measured up to 2 times slower on the wall clock, within 2 %
    in CPU time). Windows counts CPU time in scheduler ticks of 15.6 ms, longer than a quick run's
    repetitions, so there it is the wall clock."""
    names = [f"a{i}" for i in range(len(subject.args))]
    env = {"f": subject.fn, **dict(zip(names, subject.args))}
    clock = time.perf_counter if sys.platform == "win32" else time.process_time
    return timeit.Timer(f"f({', '.join(names)})", globals=env, timer=clock)


def calibrate(timer: timeit.Timer, min_time: float) -> tuple[int, float]:
    """Loops per repetition so that one repetition takes at least min_time, and one call's time."""
    loops = 1
    while True:
        elapsed = timer.timeit(loops)
        if elapsed >= min_time:
            return loops, elapsed / loops
        loops *= 2 if elapsed * 10 >= min_time else 10


@dataclasses.dataclass
class Config:
    rounds: int
    min_time: float  # seconds per repetition
    slow_rounds: int  # rounds for a subject whose single call takes longer than slow_call
    slow_call: float = 0.05
    warm_time: float = 0.008  # seconds of untimed calls before each repetition of a long call


def measure(workload: Workload, config: Config) -> dict[str, list[float]]:
    expected = workload.subjects[0].fn(*workload.subjects[0].args)
    for subject in workload.subjects[1:]:
        if subject.checked:
            got = subject.fn(*subject.args)
            if got != expected:
                raise SystemExit(f"{workload.name}: {subject.name} differs from codtok")
            del got
    del expected
    timers = [timer_for(s) for s in workload.subjects]
    loops = []
    warm = []
    rounds = []
    for timer in timers:
        n, per_call = calibrate(timer, config.min_time)
        loops.append(n)
        slow = per_call > config.slow_call
        rounds.append(config.slow_rounds if slow else config.rounds)
        # Untimed calls before each timed repetition: for a long input, a few milliseconds' worth
        # (after another subject's long run, the first calls of a scan measured up to 2.5 times
        # slower for 2 to 4 ms on the shared machine); otherwise one repetition.
        warm.append(0 if slow else max(n, math.ceil(config.warm_time / per_call))
                    if per_call > 1e-4 else n)
    times: dict[str, list[float]] = {s.name: [] for s in workload.subjects}
    # Each round starts with the next unit, so none always runs first or after another. A unit is
    # one subject, or codtok and another build of it (--compare): those two run side by side,
    # each first in every other round, so that the two timings of their ratio are the closest.
    names = [s.name for s in workload.subjects]
    units = [[i] for i in range(len(names))]
    if "other" in names:
        units.remove([names.index("other")])
        units[0] = [0, names.index("other")]  # codtok is the first subject
    for r in range(max(rounds)):
        start = r % len(units)
        for unit in units[start:] + units[:start]:
            for i in unit if r % 2 == 0 else unit[::-1]:
                if r < rounds[i]:
                    if warm[i]:
                        timers[i].timeit(warm[i])
                    times[names[i]].append(timers[i].timeit(loops[i]) / loops[i])
    return times


# --- memory ---------------------------------------------------------------------------------


def rss_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(field)


def resident_probe(kind: str) -> None:
    """In a fresh process: how far the resident high-water mark rises during one call.

    Native scratch memory is invisible to tracemalloc; the resident size sees it. The input is
    made in one allocation and nothing large has been freed before, so every page of the call's
    allocations is new to the process."""
    seq = b"ACGT" * (LONG // 4)
    if kind == "str":
        seq = seq.decode("ascii")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # resets the high-water mark to the current resident size
    rss = rss_kib("VmRSS")
    result = codtok.translate_linear(seq)
    grown = (rss_kib("VmHWM") - rss) * 1024
    print(json.dumps({"peak": grown, "result": sys.getsizeof(result)}))


def memory_check() -> list[dict]:
    """translate_linear on 10M nt allocates its result and no scratch copy of it."""
    checks = []
    seq_str = random_text(NUCLEOTIDES, LONG)
    for kind, seq in (("str", seq_str), ("bytes", seq_str.encode())):
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        result = codtok.translate_linear(seq)
        peak = tracemalloc.get_traced_memory()[1] - before
        tracemalloc.stop()
        size = sys.getsizeof(result)
        del result
        checks.append({"name": f"translate_linear 10M nt {kind}: traced peak / result size",
                       "peak": peak, "result": size, "ratio": peak / size, "target": MEMORY_TARGET})
        probe = subprocess.run([sys.executable, __file__, "--resident-probe", kind],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            got = json.loads(probe.stdout)
            checks.append({"name": f"translate_linear 10M nt {kind}: resident growth / result size",
                           **got, "ratio": got["peak"] / got["result"], "target": MEMORY_TARGET})
        else:
            print(f"resident probe skipped: {probe.stderr.strip()[-200:]}", file=sys.stderr)
    return checks


COLD_PROBES = 5


def cold_probe() -> None:
    """In a fresh process: the first translate_linear call on a 10M nt str made just before, and
    the median of the ten calls after it. The repeated calls of the timed rounds are warm: the
    first call writes its result into memory new to the process, the later ones into memory the
    allocator keeps from the call before."""
    seq = random_text(NUCLEOTIDES, LONG)
    clock = time.perf_counter if sys.platform == "win32" else time.process_time
    calls = []
    for _ in range(11):
        start = clock()
        codtok.translate_linear(seq)
        calls.append(clock() - start)
    print(json.dumps({"first": calls[0], "warm": statistics.median(calls[1:])}))


def cold_check() -> dict:
    """The first call in a fresh process against the warm ones, the medians of COLD_PROBES."""
    probes = [json.loads(subprocess.run([sys.executable, __file__, "--cold-probe"], check=True,
                                        capture_output=True, text=True).stdout)
              for _ in range(COLD_PROBES)]
    return {"workload": "translate_linear 10M nt str", "probes": COLD_PROBES,
            **{key: statistics.median(p[key] for p in probes) for key in ("first", "warm")}}


# --- report ---------------------------------------------------------------------------------


def paired_ratio(numerator: list[float], denominator: list[float]) -> float:
    """The median of the ratios of the timings of each round (a slow subject has fewer rounds)."""
    return statistics.median(a / b for a, b in zip(numerator, denominator))


def ratio_rows(workload: Workload, times: dict[str, list[float]]) -> list[dict]:
    rows = []
    for num, den in workload.ratios:
        target, kind = target_of(workload, num, den), kind_of(den)
        ratio = paired_ratio(times[num], times[den])
        of_minimums = min(times[num]) / min(times[den])
        passed = None if target is None else (ratio <= target if kind == "max" else ratio >= target)
        rows.append({"workload": workload.name, "group": workload.group, "numerator": num,
                     "denominator": den, "ratio": ratio, "ratio_of_minimums": of_minimums,
                     "target": target, "kind": kind, "pass": passed})
    return rows


def describe(row: dict) -> str:
    num, den = row["numerator"], row["denominator"]
    if row["kind"] == "max":
        return f"{num} / {den}"
    return f"{num} / {den} (speed-up)"


def markdown(rows: list[dict], memory: list[dict], machine: dict) -> str:
    lines = [
        f"Measured on {machine['cpu_model_name']} ({machine['cpu_count']} cores), "
        f"Python {machine['python_version']}, {machine['platform']}; "
        f"{'quick run' if machine['quick'] else 'full run'}, {machine['date'][:16]}, "
        f"load average {machine['load_avg_1min']} (other jobs share the machine).",
        "",
        "Each value is the median over the rounds of one run of the ratio of two timings taken in "
        "the same round (beside it, the ratio of the two minimum times). A floor ratio is "
        "codtok's time over the floor's (lower is better); a speed-up is the peer's time over "
        "codtok's.",
        "",
        "| workload | ratio | value | of minimums | target | result |",
        "| --- | --- | ---: | ---: | --- | --- |",
    ]
    for row in rows:
        if row["target"] is None:
            target, verdict = "", ""
        else:
            target = f"{'≤' if row['kind'] == 'max' else '≥'} {row['target']:g}"
            verdict = "pass" if row["pass"] else "**fail**"
        lines.append(f"| {row['workload']} | {describe(row)} | {row['ratio']:.2f} | "
                     f"{row['ratio_of_minimums']:.2f} | {target} | {verdict} |")
    for check in memory:
        verdict = "pass" if check["ratio"] <= check["target"] else "**fail**"
        lines.append(f"| {check['name']} | {check['peak']:,} B / {check['result']:,} B | "
                     f"{check['ratio']:.2f} | | ≤ {check['target']:g} | {verdict} |")
    # A short call that returns a str cannot come closer to the binding floor than the new str
    # it returns: say so where that alone misses the target.
    result_cost = {r["workload"]: r["ratio"] for r in rows
                   if (r["numerator"], r["denominator"]) == ("floor:result", "floor:binding")}
    missed = [r for r in rows if r["pass"] is False and r["denominator"] == "floor:binding"
              and result_cost.get(r["workload"], 0) > r["target"]]
    if missed:
        lines += ["", "Where a short call misses the binding floor target, making and freeing its "
                  "15-character result str alone (floor:result, the binding floor plus one new "
                  "str) costs more than the target allows:", ""]
        lines += [f"- {r['workload']}: floor:result / floor:binding = "
                  f"{result_cost[r['workload']]:.2f} > {r['target']:g}" for r in missed]
    lines += ["", "The summary table, from this run (a full run copies it into CONTRIBUTING.md):", "",
              summary(rows, memory, machine)]
    return "\n".join(lines)


# --- summary: the README's table ------------------------------------------------------------


@dataclasses.dataclass
class Part:
    label: str  # the ratio, in the README's words
    names: str  # a pattern that the names of its workloads start with
    numerator: str
    denominator: str
    each: bool = False  # every value in order (str / bytes) rather than their range


# One line per kind of workload: its first column ({n}: how many workloads) and its ratios. The
# memory checks are the ratio "peak" / "result".
SUMMARY: list[tuple[str, list[Part]]] = [
    *((f"`{fn}` {n} (str / bytes)",
       [Part("codtok / binding floor", f"{fn} {n}", "codtok", "floor:binding", each=True)])
      for fn, n in (("translate_linear", "45 nt"), ("translate_bidi", "44 nt"),
                    ("aa_to_reduced", "15 aa"))),
    ("the three above",
     [Part("binding floor + one new 15-char str / binding floor", "", "floor:result",
           "floor:binding")]),
    ("`is_coding`, `is_canonical` 15 aa",
     [Part("codtok / binding floor", "(is_coding|is_canonical) 15 aa", "codtok", "floor:binding")]),
    ("`translate_linear` 45 nt str",
     [Part("dict translation / codtok", "translate_linear 45 nt str", "peer:dict", "codtok"),
      Part("Biopython / codtok", "translate_linear 45 nt str", "peer:biopython", "codtok")]),
    ("`translate_linear`, `translate_bidi` 10 M nt",
     [Part("codtok / memory floor", "translate_(linear|bidi) 10M", "codtok", "floor:memory")]),
    ("`aa_to_reduced` 10 M aa",
     [Part("codtok / memory floor", "aa_to_reduced 10M", "codtok", "floor:memory"),
      Part("`str.translate` / codtok", "aa_to_reduced 10M aa str", "peer:translate", "codtok")]),
    ("`is_coding` 10 M aa",
     [Part("codtok / memory floor", "is_coding 10M", "codtok", "floor:memory")]),
    ("tokenizers and `mask_positions` ({n} workloads)",
     [Part("codtok / allocation floor", "tokenize_|mask_positions", "codtok", "floor:alloc")]),
    ("tokenizers and `mask_positions` ({n} workloads)",
     [Part("list comprehension / codtok", "tokenize_|mask_positions", "peer:comprehension",
           "codtok")]),
    ("`translate_linear` 10 M nt",
     [Part("peak memory above the input / result size", "translate_linear 10M", "peak", "result")]),
]


def ratio_text(ratio: float, kind: str) -> str:
    if kind == "max":
        return f"{ratio:.2f}"
    return f"{ratio:.1f}×" if ratio < 20 else f"{ratio:.0f}×"


def value_text(part: Part, rows: list[dict]) -> str:
    texts = [ratio_text(r["ratio"], r["kind"]) for r in rows]
    if part.each:
        return " / ".join(texts)
    low = ratio_text(min(r["ratio"] for r in rows), rows[0]["kind"])
    high = ratio_text(max(r["ratio"] for r in rows), rows[0]["kind"])
    return low if low == high else f"{low} – {high}"


def target_text(rows: list[dict]) -> str:
    targets = {r["target"] for r in rows} - {None}
    if not targets:
        return ""
    if len(targets) > 1:
        raise SystemExit(f"SUMMARY: one line holds ratios of different targets: {rows}")
    target = targets.pop()
    return f"≤ {target:g}" if rows[0]["kind"] == "max" else f"≥ {target:g}×"


def measured_on(machine: dict) -> str:
    # "Intel(R) Xeon(R) CPU @ 2.00GHz" or "... Processor": the maker and the family.
    cpu = re.sub(r"\((R|TM|tm)\)|\bProcessor\b|\bCPU\b|@.*", "",
                 machine["cpu_model_name"] or "unknown CPU")
    cpu = " ".join(cpu.split())
    cores = f"{machine['cpu_count']} cores"
    clock = re.fullmatch(r"[0-9,-]+=(\d+) MHz", machine["cpu_freq"] or "")
    if clock:
        cores += f" at {int(clock[1]) / 1000:.1f} GHz"
    system = re.match(r"([A-Za-z]+)-(\d+\.\d+)", machine["platform"])
    where = f", {system[1]} {system[2]}" if system else ""
    return (f"Measured on {cpu} ({cores}, shared with other jobs), "
            f"CPython {machine['python_version'].split()[0]}{where}:")


def result_note(rows: list[dict]) -> str:
    """Why the short calls that return a str miss the binding floor target, where the new str
    alone costs more than the target allows."""
    def ratios(num, den):
        return {r["workload"]: r for r in rows if (r["numerator"], r["denominator"]) == (num, den)}

    cost, near = ratios("floor:result", "floor:binding"), ratios("codtok", "floor:result")
    missed = [r for r in ratios("codtok", "floor:binding").values()
              if r["pass"] is False and r["workload"] in cost
              and cost[r["workload"]]["ratio"] > r["target"]]
    if not missed:
        return ""
    who = ("The short calls that return a new `str`" if len(missed) == len(cost) else
           "The short calls " + ", ".join(r["workload"] for r in missed))
    costs = [cost[r["workload"]]["ratio"] for r in missed]
    nears = [near[r["workload"]]["ratio"] for r in missed]
    return textwrap.fill(
        f"{who} miss the {missed[0]['target']:g} × binding-floor target, and cannot meet it: "
        f"making and freeing the 15-character result alone costs {min(costs):.2f} to "
        f"{max(costs):.2f} × a call that returns a constant. codtok is within {min(nears):.2f} to "
        f"{max(nears):.2f} × of that binding-plus-result floor.", width=100)


def summary(rows: list[dict], memory: list[dict], machine: dict) -> str:
    """The README's table: each line of SUMMARY, from the ratios of this run."""
    rows = rows + [{"workload": m["name"], "numerator": "peak", "denominator": "result",
                    "ratio": m["ratio"], "target": m["target"], "kind": "max",
                    "pass": m["ratio"] <= m["target"]} for m in memory]
    note = result_note(rows)
    lines = [readme.BEGIN, "", measured_on(machine), "",
             "| workload | ratio | measured | target |", "| --- | --- | ---: | --- |"]
    see_below = bool(note)
    for label, parts in SUMMARY:
        chosen = [(part, [r for r in rows if re.match(part.names, r["workload"]) and
                          (r["numerator"], r["denominator"]) == (part.numerator, part.denominator)])
                  for part in parts]
        chosen = [(part, found) for part, found in chosen if found]
        if not chosen:  # a run of some workloads only (--only)
            continue
        targets = "; ".join(t for t in (target_text(found) for _, found in chosen) if t)
        if any(r["pass"] is False for _, found in chosen for r in found):
            targets += " (missed, see below)" if see_below else " (missed)"
            see_below = False
        workloads = {r["workload"] for _, found in chosen for r in found}
        lines.append(f"| {label.format(n=len(workloads))} | "
                     f"{'; '.join(part.label for part, _ in chosen)} | "
                     f"{'; '.join(value_text(part, found) for part, found in chosen)} |"
                     + (f" {targets} |" if targets else " |"))
    if note:
        lines += ["", note]
    return "\n".join(lines + ["", readme.END]) + "\n"


# --- checks ---------------------------------------------------------------------------------


def dead_scans(workloads: list[Workload], results: dict[str, dict[str, list[float]]],
               config: Config) -> list[str]:
    """The long scans that take more than SCAN_LIMIT times the memory floor. One above it is
    timed again, codtok and the floor alone for 30 more rounds, and counts only if the median of
    all its rounds stays above: a quick run's few rounds can meet a burst of load."""
    failures = []
    for workload in workloads:
        if ("codtok", "floor:memory") not in workload.ratios:
            continue
        times = results[workload.name]
        pairs = [a / b for a, b in zip(times["codtok"], times["floor:memory"])]
        if statistics.median(pairs) > SCAN_LIMIT:
            print(f"  {workload.name}: {statistics.median(pairs):.2f} times the memory floor, "
                  "timing it again", file=sys.stderr, flush=True)
            alone = dataclasses.replace(workload, subjects=[
                s for s in workload.subjects if s.name in ("codtok", "floor:memory")])
            again = measure(alone, dataclasses.replace(config, rounds=30))
            pairs += [a / b for a, b in zip(again["codtok"], again["floor:memory"])]
        ratio = statistics.median(pairs)
        if ratio > SCAN_LIMIT:
            failures.append(f"{workload.name} takes {ratio:.1f} times the memory floor (one copy "
                            f"of its input), more than {SCAN_LIMIT:g}: its vector loop is not "
                            "running")
    return failures


STYLE = {
    "codtok": ("C3", "o", "codtok"),
    "floor:binding": ("0.35", "|", "binding floor"),
    "floor:result": ("0.55", "d", "binding + new str"),
    "floor:alloc": ("0.35", "s", "allocation floor"),
    "floor:memory": ("0.35", "^", "memory floor (one copy)"),
    "peer:dict": ("C0", "v", "dict of codons"),
    "peer:biopython": ("C2", "P", "Biopython"),
    "peer:translate": ("C4", "X", "str/bytes.translate"),
    "peer:regex": ("C1", "<", "compiled regex"),
    "peer:set": ("C8", ">", "set test"),
    "peer:comprehension": ("C9", "*", "list comprehension"),
    "peer:python": ("C5", "x", "the same loop in pure Python"),
    "other": ("C6", "D", "other build (--compare)"),
}


def plot(results: dict[str, dict[str, list[float]]], path: Path, machine: dict) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(results)
    fig, ax = plt.subplots(figsize=(9, 0.32 * len(names) + 1.6))
    seen = set()
    for y, name in enumerate(names):
        base = results[name]["codtok"]
        for subject, values in results[name].items():
            color, marker, label = STYLE[subject]
            ax.scatter(paired_ratio(values, base), y, color=color, marker=marker, s=36, zorder=3,
                       label=None if subject in seen else label)
            seen.add(subject)
    ax.set_yticks(range(len(names)), names, fontsize=8)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.axvline(1, color="C3", lw=0.8, zorder=1)
    ax.grid(axis="x", which="both", alpha=0.3)
    ax.set_xlabel("time per call relative to codtok (log scale; left of the red line is faster)")
    ax.set_title(f"codtok vs peers and floors: {machine['cpu_model_name']}, "
                 f"Python {machine['python_version'].split()[0]}", fontsize=9)
    ax.legend(fontsize=7, loc="lower right", framealpha=0.9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="few rounds, for a smoke run")
    parser.add_argument("--out", type=Path,
                        help="where results.json, results.md and results.png go (default: bench/, "
                             "and the README's table; build/bench-quick/ for --quick or --only, "
                             "build/bench-compare/ for --compare, which leave them alone)")
    parser.add_argument("--raw", type=Path, help="also write every timing as a pyperf suite")
    parser.add_argument("--only", metavar="TEXT", help="only the workloads whose name holds TEXT")
    parser.add_argument("--compare", metavar="BUILD", type=Path,
                        help="also time another build of codtok beside this one (a wheel, a folder "
                             "that holds the module, or the module file) and write compare.md "
                             "and compare.json with the ratio other / this of every workload")
    parser.add_argument("--resident-probe", choices=("str", "bytes"), help=argparse.SUPPRESS)
    parser.add_argument("--cold-probe", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.resident_probe:
        resident_probe(args.resident_probe)
        return 0
    if args.cold_probe:
        cold_probe()
        return 0
    here = Path(__file__).resolve().parent
    if args.out is None:
        args.out = (here.parent / "build" / ("bench-compare" if args.compare else "bench-quick")
                    if args.quick or args.only or args.compare else here)
    # Many short rounds: the two timings of a ratio are close in time, and the median of many
    # pairs is steady.
    config = (Config(rounds=10, min_time=0.001, slow_rounds=1) if args.quick
              else Config(rounds=100, min_time=0.002, slow_rounds=3))

    started = time.perf_counter()
    workloads = short_workloads() + long_workloads() + tokenizer_workloads() + pipeline_workloads()
    check_targets(workloads)
    if args.only:
        workloads = [w for w in workloads if args.only in w.name]
    with tempfile.TemporaryDirectory(prefix="codtok-compare-") as scratch:
        other = compare.load(args.compare.resolve(), Path(scratch)) if args.compare else None
        if other is not None:
            print(f"this build:  {codtok.__file__}\nother build: {other.__file__}", file=sys.stderr)
            for workload in workloads:
                first = workload.subjects[0]
                # A pipeline's loop takes the module it calls; every other subject is a function.
                workload.subjects.insert(1, Subject("other", first.fn, (*first.args, other))
                                         if workload.group == "pipeline" else
                                         Subject("other", getattr(other, first.fn.__name__),
                                                 first.args))
        results: dict[str, dict[str, list[float]]] = {}
        rows: list[dict] = []
        suite = []
        for workload in workloads:
            print(f"  {workload.name}", file=sys.stderr, flush=True)
            times = measure(workload, config)
            results[workload.name] = times
            rows += ratio_rows(workload, times)
            for subject, values in times.items():
                run = pyperf.Run(values, metadata={"name": f"{workload.name}: {subject}",
                                                   "unit": "second"}, collect_metadata=False)
                suite.append(pyperf.Benchmark([run]))
        dead = dead_scans(workloads, results, config)
    memory = memory_check()
    # A full run's: the README says how the warm 10M timings compare with a first call.
    cold = cold_check() if not args.quick and any(w.group == "long" for w in workloads) else None

    # pyperf's metadata of the machine and interpreter, taken the way its own runs take them.
    meta = pyperf.Run([1.0], metadata={"name": "machine"}).get_metadata()
    machine = {key: meta.get(key) for key in
               ("cpu_model_name", "cpu_count", "cpu_freq", "python_version", "platform", "date",
                "load_avg_1min")}
    machine["quick"] = args.quick
    machine["seconds"] = round(time.perf_counter() - started, 1)

    args.out.mkdir(parents=True, exist_ok=True)
    table = markdown(rows, memory, machine)
    (args.out / "results.md").write_text(table, encoding="utf-8")
    (args.out / "results.json").write_text(json.dumps(
        {"machine": machine, "ratios": rows, "memory": memory, "cold": cold,
         "seconds_per_call": {name: {s: {"min": min(v), "median": statistics.median(v), "n": len(v)}
                                     for s, v in times.items()} for name, times in results.items()}},
        indent=1) + "\n")
    # The plot needs matplotlib, which the check under wine leaves out (NumPy calls a function of
    # the UCRT that wine 8 lacks).
    if importlib.util.find_spec("matplotlib"):
        plot(results, args.out / "results.png", machine)
    if args.raw:
        pyperf.BenchmarkSuite(suite).dump(str(args.raw), replace=True)
    print(table)
    if other is not None:
        compared = compare.rows(results)
        text = compare.markdown(compared, codtok.__file__, other.__file__)
        (args.out / "compare.md").write_text(text, encoding="utf-8")
        (args.out / "compare.json").write_text(json.dumps(
            {"machine": machine, "this": codtok.__file__, "other": other.__file__,
             "workloads": compared}, indent=1) + "\n")
        print(text)
    if args.out.resolve() == here and not (args.quick or args.only or other):
        readme.sync(args.out / "results.md")
        print("README.md and CONTRIBUTING.md: their benchmark tables are this run's", file=sys.stderr)
    failed = [r for r in rows if r["pass"] is False] + [m for m in memory if m["ratio"] > m["target"]]
    print(f"{len(failed)} target(s) missed; {machine['seconds']} s; results in {args.out}",
          file=sys.stderr)
    for message in dead:
        print(f"error: {message}", file=sys.stderr)
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
