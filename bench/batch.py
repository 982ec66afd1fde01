"""codtok_batch, the column module, timed against what its users write today and against
pyarrow's own string kernels, on generated data of fixed seed:

- 1,000,000 CDR3-like junctions (10 to 20 codons, one in eight with a base lost or gained) as a
  pyarrow large_string column, and the same as a pandas `str` Series (how users call codtok
  today: `Series.map(codtok.f)`) and as a list (`list(map(codtok.f, rows))`, reported beside);
  their translations for the residue functions and `tokenize_str`; the reduced alphabet of the
  canonical ones for `kmer_counts` (against a Counter over `codtok.tokenize_str`);
- 100,000 reads of 150 nt for `kmer_ids` k=6 (the language-model example's ids, offset 5 and
  unknown 1), against NumPy alone (bench/numpy_kmers.py: the reads as one 2-D array of letter
  codes, made before the timing, and sliding_window_view over it) and against a tokenizers
  WordLevel tokenizer's `encode_batch` of the space-joined k-mers (joined before the timing; its
  own threads on, as many as the process may use);
- threads: `translate_bidi`, `tokenize_str` and `kmer_ids` over the junctions in 4 chunks of
  250,000 rows, one chunk after another on one thread and by a 4-thread ThreadPoolExecutor, and
  beside them two controls that also let the lock go: hashlib's sha256 of each chunk's bytes (what
  the cores give four threads' computing at the time) and NumPy's copy of each chunk's kmer_ids
  ids (what their memory gives four threads' writing);
- memory: the most the module allocates in a call (tracemalloc sees its buffers, which come from
  PyMem_RawMalloc) against the size of the result it returns, each call in a process of its own.

Every subject's result is checked against codtok_batch's before anything is timed, on a
fiftieth of the data (pyarrow's kernels do other work and are only timed). Each round times every subject of a workload once, in
an order shuffled per round, on the wall clock (tokenizers and the thread pool use several
threads); a ratio is the median over the rounds of the ratio of one round's two times.

    python bench/batch.py                 full run (3 rounds), writes bench/batch.json; then
                                          python bench/readme.py puts its table into README.md
    python bench/batch.py --only one      the one-thread part alone (run it on one core:
                                          taskset -c 7 ...); --only threads the threads part; each
                                          keeps the other part of bench/batch.json as it was
    python bench/batch.py --quick         a hundredth of the data, 1 round, targets not judged,
                                          writes build/bench-quick/batch.json

bench/batch.sh installs what it needs (the arrow and examples extras) into .venv-bench and runs
it with the arguments given.
"""

from __future__ import annotations

import argparse
import functools
import hashlib
import itertools
import json
import os
import platform
import random
import statistics
import subprocess
import sys
import time
import tracemalloc
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

import codtok
import codtok_batch

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "examples"))
import lm_tokens  # noqa: E402  (the example's vocabulary and tokenizer)
import numpy_kmers  # noqa: E402

SEED = 20240607
JUNCTIONS, READS, READ_NT = 1_000_000, 100_000, 150
CHUNKS, THREADS = 4, 4
K_TOKENS, K_IDS, K_COUNTS = 3, 6, 3
# The letters of the reduced alphabet that the canonical CDR3s (standard letters only) map to.
REDUCED_LETTERS = "lscbmhFGPWY"
STANDARD = "ACDEFGHIKLMNPQRSTVWY"

# (workload, numerator, denominator, target, "min": ratio >= target | "max": ratio <= target);
# a target of None is reported only.
TARGETS = [
    *[row for name in ("translate_bidi", "translate_linear", "aa_to_reduced") for row in (
        (name, "Series.map", "codtok_batch", 5, "min"),
        (name, "list(map)", "codtok_batch", None, "min"),
        (name, "codtok_batch", "pc.utf8_upper", 2, "max"))],
    *[row for name in ("is_coding", "is_canonical") for row in (
        (name, "Series.map", "codtok_batch", 15, "min"),
        (name, "list(map)", "codtok_batch", None, "min"),
        (name, "codtok_batch", "pc.utf8_length", 2, "max"))],
    (f"tokenize_str k={K_TOKENS}", "Series.map", "codtok_batch", 20, "min"),
    (f"tokenize_str k={K_TOKENS}", "list(map)", "codtok_batch", None, "min"),
    (f"kmer_counts k={K_COUNTS}", "Counter", "codtok_batch", 50, "min"),
    (f"kmer_ids k={K_IDS}", "NumPy", "codtok_batch", 5, "min"),
    (f"kmer_ids k={K_IDS}", "tokenizers", "codtok_batch", 10, "min"),
]
THREAD_TARGET = 3
CONTROL = "hashlib.sha256 (control)"
MEMORY_CONTROL = f"NumPy copy of kmer_ids k={K_IDS}'s ids (control)"
CONTROLS = (CONTROL, MEMORY_CONTROL)
MEMORY_TARGET = 1.1


# --- data ------------------------------------------------------------------------------------------

def encodings() -> dict[str, list[str]]:
    """Each amino-acid letter's codons, by codtok's own table."""
    table: dict[str, list[str]] = {}
    for codon in map("".join, itertools.product("ACGT", repeat=3)):
        table.setdefault(codtok.translate_linear(codon), []).append(codon)
    return table


def junctions(n: int, rng: random.Random) -> list[str]:
    """CDR3 junctions: C, 8 to 18 residues, F or W, each residue by a random codon of it; one in
    eight with a base lost or gained inside (translate_bidi then puts a gap, and the CDR3 is not
    canonical)."""
    codons = encodings()
    out = []
    for _ in range(n):
        residues = "C" + "".join(rng.choices(STANDARD, k=rng.randint(8, 18))) + rng.choice("FW")
        nt = "".join(rng.choice(codons[r]) for r in residues)
        if rng.random() < 0.125:
            at = rng.randrange(6, len(nt) - 6)
            gained = rng.choice("ACGT") if rng.random() < 0.5 else ""
            nt = nt[:at] + gained + nt[at + (not gained):]
        out.append(nt)
    return out


class Data:
    def __init__(self, scale: int):
        rng = random.Random(SEED)
        self.junctions = junctions(JUNCTIONS // scale, rng)
        self.column = pa.array(self.junctions, pa.large_string())
        self.series = pd.Series(self.junctions, dtype="str")
        self.aa = codtok_batch.translate_bidi(self.column)
        self.aa_list = self.aa.to_pylist()
        self.aa_series = pd.Series(self.aa_list, dtype="str")
        canonical = pc.filter(self.aa, codtok_batch.is_canonical(self.aa))
        self.reduced = codtok_batch.aa_to_reduced(canonical)
        self.reduced_list = self.reduced.to_pylist()
        self.reads = ["".join(rng.choices("ACGT", k=READ_NT)) for _ in range(READS // scale)]
        self.reads_column = pa.array(self.reads, pa.large_string())
        self.codes = numpy_kmers.letter_codes(self.reads)
        self.tokenizer = lm_tokens.hf_tokenizer(lm_tokens.vocabulary("dna", K_IDS))
        self.texts = [" ".join(codtok.tokenize_str(read, K_IDS)) for read in self.reads]
        rows = len(self.junctions)
        step = -(-rows // CHUNKS)
        self.chunked = pa.chunked_array([self.column.slice(i, step) for i in range(0, rows, step)])


# --- subjects --------------------------------------------------------------------------------------

def counter_of_tokens(rows: list[str], k: int) -> Counter:
    """What one writes today for k-mer counts: a Counter fed by codtok's tokenizer."""
    counts: Counter = Counter()
    for row in rows:
        counts.update(codtok.tokenize_str(row, k))
    return counts


def workloads(d: Data) -> dict[str, dict]:
    """Each workload's subjects, as functions of no arguments."""
    out = {}
    for name, column, series, rows, native in (
            ("translate_bidi", d.column, d.series, d.junctions, pc.utf8_upper),
            ("translate_linear", d.column, d.series, d.junctions, pc.utf8_upper),
            ("aa_to_reduced", d.aa, d.aa_series, d.aa_list, pc.utf8_upper),
            ("is_coding", d.aa, d.aa_series, d.aa_list, pc.utf8_length),
            ("is_canonical", d.aa, d.aa_series, d.aa_list, pc.utf8_length)):
        one = getattr(codtok, name)
        out[name] = {
            "codtok_batch": functools.partial(getattr(codtok_batch, name), column),
            "Series.map": functools.partial(series.map, one),
            "list(map)": lambda one=one, rows=rows: list(map(one, rows)),
            f"pc.{native.__name__}": functools.partial(native, column),
        }
    tokens = functools.partial(codtok.tokenize_str, k=K_TOKENS)
    out[f"tokenize_str k={K_TOKENS}"] = {
        "codtok_batch": functools.partial(codtok_batch.tokenize_str, d.aa, K_TOKENS),
        "Series.map": functools.partial(d.aa_series.map, tokens),
        "list(map)": lambda: list(map(tokens, d.aa_list)),
    }
    out[f"kmer_counts k={K_COUNTS}"] = {
        "codtok_batch": functools.partial(codtok_batch.kmer_counts, d.reduced, K_COUNTS,
                                          REDUCED_LETTERS),
        "Counter": functools.partial(counter_of_tokens, d.reduced_list, K_COUNTS),
    }
    out[f"kmer_ids k={K_IDS}"] = {
        "codtok_batch": functools.partial(codtok_batch.kmer_ids, d.reads_column, K_IDS, offset=5,
                                          unknown=1),
        "NumPy": functools.partial(numpy_kmers.kmer_ids, d.codes, K_IDS, offset=5),
        "tokenizers": functools.partial(d.tokenizer.encode_batch, d.texts,
                                        add_special_tokens=False),
    }
    return out


def check(d: Data, subjects: dict[str, dict]) -> None:
    """Every subject but pyarrow's kernels gives codtok_batch's result."""
    for name in ("translate_bidi", "translate_linear", "aa_to_reduced", "is_coding",
                 "is_canonical", f"tokenize_str k={K_TOKENS}"):
        s = subjects[name]
        want = s["codtok_batch"]().to_pylist()
        if s["Series.map"]().tolist() != want or s["list(map)"]() != want:
            raise SystemExit(f"{name}: Series.map or list(map) differs from codtok_batch")
    counts = subjects[f"kmer_counts k={K_COUNTS}"]["codtok_batch"]()
    digit = {letter: i for i, letter in enumerate(REDUCED_LETTERS)}
    from_counter = np.zeros_like(counts)
    for kmer, count in subjects[f"kmer_counts k={K_COUNTS}"]["Counter"]().items():
        if all(letter in digit for letter in kmer):
            from_counter[functools.reduce(lambda v, c: v * len(digit) + digit[c], kmer, 0)] = count
    if not np.array_equal(counts, from_counter):
        raise SystemExit("kmer_counts differs from the Counter over tokenize_str")
    ids = subjects[f"kmer_ids k={K_IDS}"]
    got = ids["codtok_batch"]()
    flat = got.values.to_numpy()
    if not np.array_equal(flat, ids["NumPy"]().ravel()):
        raise SystemExit("kmer_ids differs from NumPy's")
    encoded = ids["tokenizers"]()
    if [e.ids for e in encoded[:1000]] != got.slice(0, 1000).to_pylist():
        raise SystemExit("kmer_ids differs from the tokenizer's ids")


# --- timing ----------------------------------------------------------------------------------------

def seconds(call) -> float:
    start = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def time_workloads(subjects: dict[str, dict], rounds: int) -> dict[str, dict[str, list[float]]]:
    times = {w: {s: [] for s in subs} for w, subs in subjects.items()}
    for round_ in range(rounds):
        for workload, subs in subjects.items():
            names = list(subs)
            random.Random(round_).shuffle(names)
            for name in names:
                subs[name]()  # untimed first: the memory of the result is the process's then
                times[workload][name].append(seconds(subs[name]))
            print(f"round {round_ + 1} of {rounds}, {workload}: " + ", ".join(
                f"{n} {times[workload][n][-1] * 1000:.1f} ms" for n in subs), flush=True)
    return times


def ratio_rows(times: dict[str, dict[str, list[float]]], judged: bool) -> list[dict]:
    rows = []
    for workload, num, den, target, kind in TARGETS:
        ratio = statistics.median(a / b for a, b in zip(times[workload][num], times[workload][den]))
        met = None
        if judged and target is not None:
            met = ratio >= target if kind == "min" else ratio <= target
        rows.append({"workload": workload, "numerator": num, "denominator": den, "ratio": ratio,
                     "target": target, "kind": kind, "pass": met})
    return rows


def thread_part(d: Data, rounds: int, judged: bool) -> dict:
    calls = {"translate_bidi": lambda c: codtok_batch.translate_bidi(c),
             f"tokenize_str k={K_TOKENS}": lambda c: codtok_batch.tokenize_str(c, K_TOKENS),
             f"kmer_ids k={K_IDS}": lambda c: codtok_batch.kmer_ids(c, K_IDS),
             # The control: hashlib releases the lock while it hashes, so its ratio is what these
             # cores give four threads at the time, whatever the module does.
             CONTROL: lambda c: hashlib.sha256(c.buffers()[2]).digest(),
             # The other control: NumPy's copy of each chunk's ids (made before) into an array
             # of its own, also with the lock released: as many bytes written as kmer_ids
             # writes, and nothing computed, so its ratio is what these cores' memory gives four
             # threads.
             MEMORY_CONTROL: lambda c: np.copyto(copies[c.offset], ids[c.offset])}
    chunks = d.chunked.chunks
    ids = {c.offset: codtok_batch.kmer_ids(c, K_IDS).values.to_numpy() for c in chunks}
    copies = {offset: np.ones_like(values) for offset, values in ids.items()}
    load_before = os.getloadavg()
    rows = []
    with ThreadPoolExecutor(THREADS) as pool:
        for name, call in calls.items():
            one_thread, four = [], []
            # The pool's results are the one thread's, chunk for chunk.
            if not all(a == b if name in CONTROLS else a.equals(b)
                       for a, b in zip(pool.map(call, chunks), map(call, chunks))):
                raise SystemExit(f"{name}: the threads' results differ from one thread's")
            for _ in range(rounds):
                list(pool.map(call, chunks))
                one_thread.append(seconds(lambda: [call(c) for c in chunks]))
                four.append(seconds(lambda: list(pool.map(call, chunks))))
            ratio = statistics.median(a / b for a, b in zip(one_thread, four))
            rows.append({"workload": name, "one_thread": statistics.median(one_thread),
                         "threads": statistics.median(four), "ratio": ratio,
                         "target": None if name in CONTROLS else THREAD_TARGET,
                         "pass": ratio >= THREAD_TARGET if judged and name not in CONTROLS else None})
            print(f"{name}: one thread {rows[-1]['one_thread'] * 1000:.1f} ms, {THREADS} threads "
                  f"{rows[-1]['threads'] * 1000:.1f} ms, {ratio:.2f}x", flush=True)
    return {"machine": machine(), "threads": THREADS, "chunks": len(chunks),
            "rows_per_chunk": len(chunks[0]),
            "load_before": load_before, "load_after": os.getloadavg(), "ratios": rows}


# The calls of the memory part: which of Data's columns each takes.
MEMORY_CALLS = {
    "translate_bidi": ("column", lambda c: codtok_batch.translate_bidi(c)),
    f"tokenize_str k={K_TOKENS}": ("aa", lambda c: codtok_batch.tokenize_str(c, K_TOKENS)),
    f"kmer_ids k={K_IDS}": ("reads_column", lambda c: codtok_batch.kmer_ids(c, K_IDS)),
}


def memory_part(d: Data) -> list[dict]:
    """The most the module holds during a call, over the size of its result. Each call is measured
    in a process of its own (its column written to a file for it): the module keeps large released
    buffers for the next result, and those of an earlier call would be held but not traced."""
    out = []
    folder = ROOT / "build" / "bench-memory"
    folder.mkdir(parents=True, exist_ok=True)
    for name, (attribute, _) in MEMORY_CALLS.items():
        path = folder / f"{attribute}.arrow"
        column = getattr(d, attribute)
        with pa.ipc.new_file(path, pa.schema([("column", column.type)])) as writer:
            writer.write_table(pa.table({"column": column}))
        child = subprocess.run([sys.executable, __file__, "--memory-of", name, str(path)],
                               capture_output=True, text=True, check=False)
        if child.returncode != 0:
            raise SystemExit(f"the memory part of {name} failed:\n{child.stderr[-3000:]}")
        row = json.loads(child.stdout.splitlines()[-1])
        out.append(row)
        print(f"{name}: peak {row['peak_bytes'] / 1e6:.1f} MB for a result of "
              f"{row['result_bytes'] / 1e6:.1f} MB (input {row['input_bytes'] / 1e6:.1f} MB)", flush=True)
    return out


def memory_of(name: str, path: str) -> dict:
    """One call's memory, in a process where the module has not run yet: traced from before a first
    call, released at once, so that the first call's buffers that the second one takes count as
    held (and, were they not taken, so would both calls' buffers)."""
    with pa.memory_map(path) as source:
        column = pa.ipc.open_file(source).read_all().column(0).chunk(0)
    call = MEMORY_CALLS[name][1]
    tracemalloc.start()
    try:
        call(column)
        tracemalloc.reset_peak()
        result = call(column)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    return {"workload": name, "input_bytes": column.nbytes, "result_bytes": result.nbytes,
            "peak_bytes": peak, "ratio": peak / result.nbytes, "target": MEMORY_TARGET,
            "pass": peak / result.nbytes <= MEMORY_TARGET}


def machine() -> dict:
    cpu = platform.processor() or platform.machine()
    if Path("/proc/cpuinfo").exists():
        names = [line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                 if line.startswith("model name")]
        cpu = names[0] if names else cpu
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return {"cpu": cpu, "cpu_count": os.cpu_count(), "usable_cpus": usable,
            "python": platform.python_version(), "pyarrow": pa.__version__,
            "pandas": pd.__version__, "numpy": np.__version__,
            "tokenizers": __import__("tokenizers").__version__,
            "load_avg_1min": round(os.getloadavg()[0], 2),
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--only", choices=["one", "threads"])
    parser.add_argument("--memory-of", nargs=2, metavar=("WORKLOAD", "ARROW_FILE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_of:
        print(json.dumps(memory_of(*args.memory_of)))
        return 0
    scale = 100 if args.quick else 1
    rounds = args.rounds or (1 if args.quick else 3)
    judged = not args.quick
    out = ROOT / "build" / "bench-quick" / "batch.json" if args.quick else ROOT / "bench" / "batch.json"
    run = json.loads(out.read_text(encoding="utf-8")) if args.only and out.exists() else {}

    d = Data(scale)
    run |= {"junctions": len(d.junctions), "reads": len(d.reads), "read_nt": READ_NT,
            "canonical": len(d.reduced), "rounds": rounds}
    if args.only != "threads":
        # Checked on a fiftieth of the data (the same generator): the whole of it as Python
        # objects, three times over, would take gigabytes.
        small = Data(scale * 50)
        check(small, workloads(small))
        subjects = workloads(d)
        times = time_workloads(subjects, rounds)
        run["one"] = {"machine": machine(),
                      "tokenizer_threads": len(os.sched_getaffinity(0)),
                      "seconds": {w: {s: statistics.median(t) for s, t in subs.items()}
                                  for w, subs in times.items()},
                      "all_seconds": times, "ratios": ratio_rows(times, judged),
                      "memory": memory_part(d)}
    if args.only != "one":
        run["threads"] = thread_part(d, rounds, judged)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(run, indent=1) + "\n", encoding="utf-8")
    for r in run.get("one", {}).get("ratios", []) + run.get("threads", {}).get("ratios", []):
        verdict = "" if r["pass"] is None else " met" if r["pass"] else " MISSED"
        print(f"{r['workload']}: {r.get('numerator', 'one thread')} / "
              f"{r.get('denominator', f'{THREADS} threads')} {r['ratio']:.2f}"
              + (f" (target {'<=' if r.get('kind') == 'max' else '>='} {r['target']:g}{verdict})"
                 if r["target"] else ""))
    print(f"wrote {out.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
