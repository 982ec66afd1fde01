"""The benchmark tables of README.md and CONTRIBUTING.md are those of the committed run.

The run is shown twice, each table between two markers:

- in README.md, the speed table, for users: time per call of codtok and of the Python one would
  write instead, made here from bench/results.json (`speed_table`);
- in README.md, the scale-out table of bench/scaling.py's run (bench/scaling.json);
- in README.md, the column table of bench/batch.py's run (bench/batch.json);
- in CONTRIBUTING.md, the summary of the floors and targets, for contributors: written by
  bench.py into bench/results.md between the same markers, and copied from there.

A full run of bench.py calls `sync`:

    python bench/readme.py           put both tables of the committed run into their files
    python bench/readme.py --check   exit 1 when a file's table differs from the run's
"""

from __future__ import annotations

import json
import math
import re
import sys
import textwrap
from pathlib import Path

BEGIN = "<!-- benchmark summary: written by bench/bench.py, copied from bench/results.md -->"
END = "<!-- end of benchmark summary -->"
SPEED_BEGIN = "<!-- speed table: written by bench/readme.py from bench/results.json -->"
SPEED_END = "<!-- end of speed table -->"
LM_BEGIN = "<!-- language-model table: written by bench/readme.py from bench/lm.json -->"
LM_END = "<!-- end of language-model table -->"
BATCH_BEGIN = "<!-- column table: written by bench/readme.py from bench/batch.json -->"
BATCH_END = "<!-- end of column table -->"
SCALE_BEGIN = "<!-- scale-out table: written by bench/readme.py from bench/scaling.json -->"
SCALE_END = "<!-- end of scale-out table -->"
ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results.md"
README = ROOT / "README.md"
SCALE_RESULTS = ROOT / "bench" / "scaling.json"
LM_RESULTS = ROOT / "bench" / "lm.json"
BATCH_RESULTS = ROOT / "bench" / "batch.json"

# The pipeline's workloads in bench.py, over PIPELINE_CDR3S junctions.
PIPELINE_CDR3S = 5_000
PIPELINE_LOOP = f"pipeline {PIPELINE_CDR3S:,} CDR3s, for loop"
PIPELINE_SERIES = f"pipeline {PIPELINE_CDR3S:,} CDR3s, Series.map"
# Rows of the speed table: what a user does, the workload of bench.py that times it, and what
# one would write instead, each as (workload, subject of bench.py, how the README names it); a
# peer may come from another workload (Biopython takes whole codons only).
SPEED_ROWS = [
    ("translate a 45 nt CDR3 (`translate_linear`)", "translate_linear 45 nt str",
     [("translate_linear 45 nt str", "peer:biopython", "Biopython's `translate`"),
      ("translate_linear 45 nt str", "peer:dict", "a dict of codons")]),
    ("translate a 44 nt junction from both ends (`translate_bidi`)", "translate_bidi 44 nt str",
     [("translate_bidi 44 nt str", "peer:dict", "a dict of codons")]),
    ("reduce 15 aa (`aa_to_reduced`)", "aa_to_reduced 15 aa str",
     [("aa_to_reduced 15 aa str", "peer:translate", "`str.translate`")]),
    ("test 15 aa (`is_coding`)", "is_coding 15 aa str",
     [("is_coding 15 aa str", "peer:regex", "a compiled regex"),
      ("is_coding 15 aa str", "peer:set", "a set test")]),
    ("test 15 aa (`is_canonical`)", "is_canonical 15 aa str",
     [("is_canonical 15 aa str", "peer:regex", "a compiled regex"),
      ("is_canonical 15 aa str", "peer:set", "a set test")]),
    ("3-mers of 1,000 aa (`tokenize_str`)", "tokenize_str n=1000 k=3",
     [("tokenize_str n=1000 k=3", "peer:comprehension", "list-comprehension slicing")]),
    ("6-mers of 100 aa (`tokenize_str`)", "tokenize_str n=100 k=6",
     [("tokenize_str n=100 k=6", "peer:comprehension", "list-comprehension slicing")]),
    ("gapped 5-mers of 100 aa (`tokenize_gapped_str`)", "tokenize_gapped_str n=100 k=5",
     [("tokenize_gapped_str n=100 k=5", "peer:comprehension", "list-comprehension slicing")]),
    ("a masked copy per residue of 20 aa (`mask_positions`)", "mask_positions 20 aa",
     [("mask_positions 20 aa", "peer:comprehension", "list-comprehension slicing")]),
    # The long rows are warm (repeated calls on one input); the note under the table says what a
    # first call in a fresh process takes.
    ("translate 10 M nt, warm (`translate_linear`)", "translate_linear 10M nt str",
     [("translate_linear 9,999,999 nt str", "peer:biopython", "Biopython's `translate`"),
      ("translate_linear 10M nt str", "peer:dict", "a dict of codons")]),
    ("reduce 10 M aa, warm (`aa_to_reduced`)", "aa_to_reduced 10M aa str",
     [("aa_to_reduced 10M aa str", "peer:translate", "`str.translate`")]),
    ("test 10 M aa, warm (`is_coding`)", "is_coding 10M aa str",
     [("is_coding 10M aa str", "peer:regex", "a compiled regex"),
      ("is_coding 10M aa str", "peer:set", "a set test")]),
    # The examples' pipeline as a user writes it: each junction translated from both ends, tested
    # and rewritten into the reduced alphabet, in a for loop and through Series.map.
    (f"the examples' pipeline (`translate_bidi`, `is_canonical`, `aa_to_reduced`) over "
     f"{PIPELINE_CDR3S:,} CDR3s in a for loop", PIPELINE_LOOP,
     [(PIPELINE_LOOP, "peer:python", "the dict, the set test, `str.translate`")]),
    ("the same through `Series.map`", PIPELINE_SERIES,
     [(PIPELINE_SERIES, "peer:python", "the same")]),
]
# pandas may be missing where the benchmark ran: its row is left out then.
OPTIONAL = {PIPELINE_SERIES}
PIPELINE_SEQUENCES = 1_000_000


def block_pattern(begin: str, end: str) -> re.Pattern[str]:
    return re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)


BLOCK = block_pattern(BEGIN, END)
SPEED_BLOCK = block_pattern(SPEED_BEGIN, SPEED_END)
SCALE_BLOCK = block_pattern(SCALE_BEGIN, SCALE_END)
LM_BLOCK = block_pattern(LM_BEGIN, LM_END)
BATCH_BLOCK = block_pattern(BATCH_BEGIN, BATCH_END)


def summary(text: str, where: Path, block: re.Pattern[str] = BLOCK) -> str:
    """The one block of a file between the markers of `block`, markers included."""
    found = block.findall(text)
    if len(found) != 1:
        raise SystemExit(f"{where}: expected one block between the markers "
                         f"{block.pattern[:40]}..., found {len(found)}")
    return found[0]


def duration(seconds: float) -> str:
    for unit, scale in (("ns", 1e-9), ("µs", 1e-6), ("ms", 1e-3)):
        if seconds < 1000 * scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds:.3g} s"


def times(ratio: float) -> str:
    return f"{ratio:.1f} ×" if ratio < 10 else f"{ratio:,.0f} ×"


def speed_table(run: dict, measured_on: str) -> str:
    """The speed table of a run of bench.py (its results.json), markers included."""
    median = {name: {s: v["median"] for s, v in subjects.items()}
              for name, subjects in run["seconds_per_call"].items()}
    speedup = {(r["workload"], r["numerator"]): r["ratio"]
               for r in run["ratios"] if r["denominator"] == "codtok"}
    lines = [SPEED_BEGIN, "", measured_on, "",
             "| task | codtok | in Python instead | codtok is faster by |",
             "| --- | ---: | --- | --- |"]
    for task, workload, peers in SPEED_ROWS:
        if workload in OPTIONAL and workload not in median:
            continue
        instead = "; ".join(f"{label}: {duration(median[w][peer])}" for w, peer, label in peers)
        faster = "; ".join(times(speedup[w, peer]) for w, peer, _ in peers)
        lines.append(f"| {task} | {duration(median[workload]['codtok'])} | {instead} | {faster} |")
    per_cdr3 = {s: median[PIPELINE_LOOP][s] / PIPELINE_CDR3S
                for s in ("codtok", "peer:python")}
    lines += ["", f"So {PIPELINE_SEQUENCES:,} CDR3s take about "
              f"{duration(per_cdr3['codtok'] * PIPELINE_SEQUENCES)} through codtok's three calls in "
              f"a for loop, against {duration(per_cdr3['peer:python'] * PIPELINE_SEQUENCES)} in "
              "pure Python."]
    cold = run.get("cold")
    if cold:
        lines += ["", textwrap.fill(
            "The 10 M rows are warm (calls repeated on one input): a first `translate_linear` of "
            f"10 M nt in a fresh process took {duration(cold['first'])} (the median of "
            f"{cold['probes']} processes), the calls after it {duration(cold['warm'])}; its "
            "result goes into memory new to the process.", width=100)]
    lines += ["", SPEED_END]
    return "\n".join(lines)


def lm_table(run: dict) -> str:
    """The table of a run of bench/lm.py (its lm.json), markers included. Each row says which
    baseline its ratio is against; ratios are cut, not rounded, to two places, so that a target
    missed by a little does not show as met."""
    machine, seconds = run["machine"], run["seconds"]
    ratios = {(r["numerator"], r["denominator"]): r for r in run["ratios"]}
    k, batch = run["k"], run["batch_size"]
    rows = run["proteins"] * run["protein_aa"]
    dna = (f"DNA batches of {run['reads']:,} reads of {run['read_nt']} nt as {k}-mers "
           "(`input_ids`, `attention_mask`, `record`)")
    protein = (f"protein batches of {run['proteins']:,} proteins of {run['protein_aa']} aa, "
               f"{rows:,} pseudo-likelihood rows (`labels`, `record` and `position` too)")
    # (task, the example's subject, the baseline, how the README names it, ratio's key)
    tasks = [
        (dna, "codtok", "numpy alone", "NumPy alone: the reads as 4-letter codes, "
         "`sliding_window_view`, the same padding", ("numpy alone", "codtok")),
        ("the same", "codtok", "python join", f"the Python join (`\" \".join(seq[i:i+{k}] "
         "...)`) and tokenizers' `encode_batch`", ("python join", "codtok")),
        ("the same", "codtok", "codtok join", "codtok's k-mers joined and tokenizers' "
         "`encode_batch`", ("codtok join", "codtok")),
        (protein, "protein codtok", "protein numpy alone", "NumPy alone: the same function, k = 1; "
         "the same tile and masked diagonal", ("protein codtok", "protein numpy alone")),
        ("the same", "protein codtok", "protein tokenizer", "tokenizers' `encode_batch` on "
         f"copies made by slicing (timed on 1 in {run['tokenizer_share']}, scaled)",
         ("protein tokenizer", "protein codtok")),
    ]
    lines = [LM_BEGIN, "", textwrap.fill(
             f"Measured on {machine['cpu']} ({machine['usable_cpus']} of {machine['cpu_count']} "
             f"cores, load average {run['load_before']:.0f} before and {run['load_after']:.0f} "
             f"after, shared with other jobs), CPython {machine['python']}, NumPy "
             f"{machine['numpy']}, pyarrow {machine['pyarrow']}, tokenizers "
             f"{machine['tokenizers']}, batches of {batch}, from the list of sequences to the "
             f"arrays, the median of {run['rounds']} rounds:", width=100), "",
             "| task (`examples/lm_tokens.py`) | the example | against | ratio | target |",
             "| --- | ---: | --- | --- | --- |"]
    for task, subject, peer, label, key in tasks:
        r = ratios[key]
        cut = math.floor(r["ratio"] * 100) / 100
        if key[0] == subject:  # the example's time over the baseline's: how much slower at most
            ratio = f"{cut:.2f} × its time"
        else:
            ratio = f"{cut:.2f} × faster" if cut < 10 else f"{r['ratio']:,.0f} × faster"
        target = ""
        if r["target"] is not None:
            target = f"{'≥' if r['compare'] == 'at least' else '≤'} {r['target']:g} ×"
            target += "" if r["pass"] else " (missed)"
        lines.append(f"| {task} | {duration(seconds[subject])} | {label}: "
                     f"{duration(seconds[peer])} | {ratio} | {target} |")
    lines += ["", textwrap.fill(
        f"The tokenizer's own encoding is {duration(seconds['tokenizer alone'])} of the "
        f"{duration(seconds['python join'])} of the Python join and the tokenizer. The protein "
        f"batches are bound by the arrays that both the example and NumPy alone write: "
        f"{12 * rows * (run['protein_aa'] + 2) / 1e9:.1f} GB of int32 `input_ids`, "
        "`attention_mask` and `labels`; the ids themselves are a few percent of the work.",
        width=100), "", LM_END]
    return "\n".join(lines)


def verdict(r: dict) -> str:
    """A ratio with its target, cut rather than rounded (two places below 10), so that a target
    missed by a little never shows as met; a quick run's ratios are not judged."""
    cut = (f"{math.floor(r['ratio'] * 100) / 100:.2f}" if r["ratio"] < 10
           else f"{math.floor(r['ratio']):,}")
    if r["target"] is None:
        return f"{cut} ×"
    sign = "≤" if r.get("kind") == "max" else "≥"
    missed = ", missed" if r["pass"] is False else ""
    return f"{cut} × ({sign} {r['target']:g}{missed})"


def batch_table(run: dict) -> str:
    """The table of a run of bench/batch.py (its batch.json), markers included."""
    one, threads = run["one"], run["threads"]
    m = one["machine"]
    median = one["seconds"]
    ratio = {(r["workload"], r["numerator"], r["denominator"]): r for r in one["ratios"]}
    lines = [BATCH_BEGIN, "", textwrap.fill(
        f"Measured on {m['cpu']} ({m['usable_cpus']} of {m['cpu_count']} cores, load average "
        f"{m['load_avg_1min']:.0f}), CPython {m['python']}, pyarrow {m['pyarrow']}, pandas "
        f"{m['pandas']}: {run['junctions']:,} junctions as a large_string column (and as a pandas "
        f"`str` Series or a list for codtok's own calls), their translations for the residue "
        f"functions and the tokenizer:", width=100), "",
        "| task | `codtok_batch` | `Series.map(codtok.f)`; `list(map(...))` | faster by | "
        "against pyarrow's kernel |", "| --- | ---: | --- | --- | --- |"]
    for name, native in (("translate_bidi", "utf8_upper"), ("translate_linear", "utf8_upper"),
                         ("aa_to_reduced", "utf8_upper"), ("is_coding", "utf8_length"),
                         ("is_canonical", "utf8_length"), ("tokenize_str k=3", None)):
        s = median[name]
        mine = f"`{name.split()[0]}`" + (f" ({name.split()[1]})" if " " in name else "")
        against = "" if native is None else (
            f"`pc.{native}` {duration(s['pc.' + native])}: "
            f"{verdict(ratio[name, 'codtok_batch', 'pc.' + native])}")
        lines.append(
            f"| {mine} | {duration(s['codtok_batch'])} | {duration(s['Series.map'])}; "
            f"{duration(s['list(map)'])} | {verdict(ratio[name, 'Series.map', 'codtok_batch'])}; "
            f"{times(ratio[name, 'list(map)', 'codtok_batch']['ratio'])} | {against} |")
    counts, ids = median["kmer_counts k=3"], median["kmer_ids k=6"]
    lines.append(f"| `kmer_counts` (k=3) of the {run['canonical']:,} canonical CDR3s, reduced | "
                 f"{duration(counts['codtok_batch'])} | a `Counter` over `tokenize_str`: "
                 f"{duration(counts['Counter'])} | "
                 f"{verdict(ratio['kmer_counts k=3', 'Counter', 'codtok_batch'])} | |")
    lines.append(f"| `kmer_ids` (k=6) of {run['reads']:,} reads of {run['read_nt']} nt | "
                 f"{duration(ids['codtok_batch'])} | NumPy's `sliding_window_view`: "
                 f"{duration(ids['NumPy'])}; tokenizers' `encode_batch` ({one['tokenizer_threads']} "
                 f"thread{'s' if one['tokenizer_threads'] > 1 else ''}): "
                 f"{duration(ids['tokenizers'])} | "
                 f"{verdict(ratio['kmer_ids k=6', 'NumPy', 'codtok_batch'])}; "
                 f"{verdict(ratio['kmer_ids k=6', 'tokenizers', 'codtok_batch'])} | |")
    t = threads["ratios"]
    # The two controls, by the first word of their names.
    control = {r["workload"].split()[0]: verdict(r) for r in t if not r["target"]}
    memory = "; ".join(f"`{r['workload'].split()[0]}` {r['peak_bytes'] / 1e6:.0f} MB for "
                       f"{r['result_bytes'] / 1e6:.0f} MB" for r in one["memory"])
    lines += ["", textwrap.fill(
        f"{threads['chunks']} chunks of {threads['rows_per_chunk']:,} junctions on "
        f"{threads['threads']} threads against one (on {threads['machine']['usable_cpus']} cores, "
        f"load average {threads['load_before'][0]:.0f} before): "
        + ", ".join(f"`{r['workload'].split()[0]}` {verdict(r)}" for r in t if r["target"])
        + "; of two controls that let the lock go too, hashlib's `sha256` of each chunk (computing) "
        + f"{control['hashlib.sha256']} and NumPy's copy of each chunk's ids (writing) {control['NumPy']}"
        + f". The most a call allocates, against its result: {memory}.", width=100), "",
        BATCH_END]
    return "\n".join(lines)


def scale_table(run: dict) -> str:
    """The table of a run of bench/scaling.py (its scaling.json), markers included."""
    m, memory = run["machine"], run["memory"]
    # Ratios cut, not rounded, to two places: a target missed by a little does not show as met.
    verdict = {t["what"]: f"{math.floor(t['ratio'] * 100) / 100:.2f} (target "
                          f"{'≤' if t.get('most') else '≥'} "
                          f"{t['target']:g}{'' if t['pass'] else ', missed'})"
               for t in run["targets"]}
    lines = [SCALE_BEGIN, "", textwrap.fill(
        f"Measured on {m['cpu']} ({m['usable_cpus']} of {m['cpu_count']} cores, load average "
        f"{run['load_before'][0]:.0f} before, {run['load_after'][0]:.0f} after), CPython "
        f"{m['python']}, Dask {m['dask']}: {run['files']} AIRR files, {run['rows']:,} "
        f"rearrangements ({run['bytes'] / 1e6:.0f} MB, half gzipped), the median of "
        f"{len(run['plain']['runs'])} run{'s' if len(run['plain']['runs']) > 1 else ''}:",
        width=100), "",
        "| run | rearrangements/s, start-up included | seconds (start-up) | partitions | "
        "against 1 of its kind |", "| --- | ---: | ---: | ---: | --- |",
        f"| the plain loop in one process (`--check`'s) | {run['plain']['rate']:,.0f} | "
        f"{run['rows'] / run['plain']['rate']:.1f} | | |",
        f"| the old per-row pipeline, 1 worker | {run['old']['rate']:,.0f} | "
        f"{run['old']['seconds']:.1f} | | |"]
    for s in run["summary"]:
        if s.get("workers"):
            kind = f"{s['workers']} worker{'s' if s['workers'] > 1 else ''}"
            label = f"LocalCluster of {kind}"
            against = verdict.get(f"{s['workers']} workers against 1", "")
        else:
            kind = f"{s['threads']} thread{'s' if s['threads'] > 1 else ''}"
            label = f"threaded scheduler, {kind}"
            against = verdict.get(f"{s['threads']} threads against 1", "")
        lines.append(f"| {label} | {s['rate']:,.0f} | {s['seconds']:.1f} ({s['startup']:.1f}) | "
                     f"{s['partitions']} | {against} |")
    lines += ["", textwrap.fill(
        f"1 worker against the old per-row pipeline on 1: "
        f"{verdict['1 worker against the old per-row pipeline on 1']}. The "
        f"client's peak memory: {memory['small'] / 2**20:.0f} MiB at {memory['small_rows']:,} "
        f"rearrangements, {memory['large'] / 2**20:.0f} MiB at {memory['large_rows']:,}.",
        width=100), "",
        "| reading FASTA | `examples/sequences.py` | `Bio.SeqIO.parse` | ratio |",
        "| --- | ---: | ---: | --- |"]
    for r in run["readers"]:
        lines.append(f"| {r['file']} | {duration(r['seconds']['examples/sequences.py'])} | "
                     f"{duration(r['seconds']['Bio.SeqIO.parse'])} | "
                     f"{verdict['reader against SeqIO, ' + r['file']]} |")
    lines += ["", SCALE_END]
    return "\n".join(lines)


# The file each block goes into, where it is not README.md: the floors are the contributors'.
HOMES = {BLOCK: ROOT / "CONTRIBUTING.md"}


def home(pattern: re.Pattern[str]) -> Path:
    return HOMES.get(pattern, README)


def tables(results: Path) -> dict[re.Pattern[str], str]:
    """The blocks of the run in results (results.md, with results.json beside it), the
    language-model table of bench/lm.json and the column table of bench/batch.json."""
    block = summary(results.read_text(encoding="utf-8"), results)
    measured_on = next(line for line in block.splitlines() if line.startswith("Measured on"))
    run = json.loads(results.with_suffix(".json").read_text(encoding="utf-8"))
    return {BLOCK: block, SPEED_BLOCK: speed_table(run, measured_on),
            LM_BLOCK: lm_table(json.loads(LM_RESULTS.read_text(encoding="utf-8"))),
            BATCH_BLOCK: batch_table(json.loads(BATCH_RESULTS.read_text(encoding="utf-8"))),
            SCALE_BLOCK: scale_table(json.loads(SCALE_RESULTS.read_text(encoding="utf-8")))}


def sync(results: Path = RESULTS) -> bool:
    """Puts every table of the run in results into its file; True when a file changed."""
    changed = False
    for pattern, block in tables(results).items():
        path = home(pattern)
        text = path.read_text(encoding="utf-8")
        summary(text, path, pattern)
        new = pattern.sub(lambda _: block, text)
        if new != text:
            path.write_text(new, encoding="utf-8")
            changed = True
    return changed


def main() -> int:
    if sys.argv[1:] == ["--check"]:
        stale = sorted({home(pattern).name for pattern, block in tables(RESULTS).items()
                        if summary(home(pattern).read_text(encoding="utf-8"), home(pattern),
                                   pattern) != block})
        for name in stale:
            print(f"{name}: its benchmark tables are not those of "
                  f"{RESULTS.relative_to(ROOT)} and results.json; run python bench/readme.py",
                  file=sys.stderr)
        return 1 if stale else 0
    if sys.argv[1:]:
        raise SystemExit(__doc__)
    print(f"the benchmark tables: {'updated' if sync() else 'already up to date'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
