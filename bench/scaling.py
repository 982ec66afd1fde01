"""Scale-out of examples/dask_kmers.py, and the examples' reader against Biopython's.

On a generated study (16 AIRR rearrangement TSV files, half of them gzipped), the example's rate
in rearrangements per second, reading and the cluster's start-up included, with 1, 2 and 4
process workers of a LocalCluster and with 1, 2 and 4 threads of Dask's threaded scheduler;
beside the plain loop over the same files in one process (the example's own --check path, one
row at a time through codtok's functions) and beside the old per-row pipeline (the example as it
was before it counted Arrow columns with codtok_batch, kept in bench/old_dask_kmers/, on one
worker). The start-up alone; the client's peak memory at two sizes of the study. Then
examples/sequences.py against Bio.SeqIO.parse on a 5 Mb one-record FASTA and on a 200,000-record
FASTA. Every run of the example is a fresh process, its counts checked against the plain loop's.
The example counts as the old pipeline did: the reduced 3-mers of the canonical CDR3s.

    python bench/scaling.py            full run (about 5 min): writes bench/scaling.json; then
                                       python bench/readme.py puts its table into README.md
    python bench/scaling.py --quick    smoke run on a small study, written to
                                       build/scaling-quick/ (checks that it all runs; no targets)
    --repeats N                        N runs of each (default 3) instead of the full run's

Needs codtok, the dask extra and Biopython (bash bench/scaling.sh makes that environment).
The studies are generated once into build/scaling/ and reused. Run it with the CPUs it may use
limited as you mean it to be (taskset -c 0-5): the workers and the client share them.
"""

from __future__ import annotations

import gzip
import json
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
EXAMPLE = EXAMPLES / "dask_kmers.py"
sys.path.insert(0, str(EXAMPLES))
sys.path.insert(0, str(EXAMPLES / "data"))
import make_sample  # noqa: E402  (the sample's generator of CDR3-like junctions)
import sequences  # noqa: E402

FULL = dict(rows=2_000_000, small=500_000, workers=(1, 2, 4), threads=(1, 2, 4), repeats=3,
            genome=5_000_000, records=200_000, out=ROOT / "bench")
QUICK = dict(rows=40_000, small=10_000, workers=(1, 2), threads=(1, 2), repeats=1,
             genome=200_000, records=5_000, out=ROOT / "build" / "scaling-quick")
FILES = 16
K = 3
COUNT = ["--alphabet", "reduced", "--canonical-only", "--k", str(K)]
OLD = ROOT / "bench" / "old_dask_kmers" / "dask_kmers.py"
# Targets: one worker at least 5 times the old per-row pipeline's rate on one worker; 4 workers
# at least 3 times the rate of 1 (2 workers 1.6 times); 4 threads at least 2 times 1 thread (2
# threads 1.4 times); the client's peak memory at the large study within 1.25 times that at the
# small one; the reader at most SeqIO's time.
PER_ROW_TARGET = 5.0
SCALE_TARGETS = {4: 3.0, 2: 1.6}
THREAD_TARGETS = {4: 2.0, 2: 1.4}
MEMORY_TARGET = 1.25
READER_TARGET = 1.0

AIRR_COLUMNS = ["sequence_id", "sequence", "rev_comp", "productive", "v_call", "d_call", "j_call",
                "sequence_alignment", "germline_alignment", "junction", "junction_aa",
                "v_cigar", "d_cigar", "j_cigar"]
V_END = "GCAGCCCAGAGACTCAGCTGTGTACTTCTGTGCCAGCAGC"[:36]
J_START = "TTCGGGCCGGGCACCAGGCTCACGGTCACAG"


def study(rows: int) -> list[Path]:
    """A study of FILES AIRR files of rows rearrangements in all, half of them gzipped, made once
    into build/scaling/: junctions from the sample's generator (a pool of 50,000, drawn with
    repeats, as in a repertoire), one row in twenty without one, as annotation tools leave it."""
    folder = ROOT / "build" / "scaling" / f"study-{rows}"
    paths = [folder / f"repertoire{i:02}.tsv{'.gz' if i % 2 else ''}" for i in range(FILES)]
    if (folder / "complete").exists():
        return paths
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(rows)
    pool = [make_sample.sequence(rng) for _ in range(50_000)]
    for i, path in enumerate(paths):
        lines = ["\t".join(AIRR_COLUMNS)]
        for n in range(rows * i // FILES, rows * (i + 1) // FILES):
            junction = "" if rng.random() < 0.05 else rng.choice(pool)
            fields = dict(sequence_id=f"s{i:02}-{n}", sequence=V_END + junction + J_START,
                          rev_comp="F", productive="T", v_call="TRBV7-9*01", d_call="TRBD1*01",
                          j_call="TRBJ2-7*01", junction=junction)
            lines.append("\t".join(fields.get(column, "") for column in AIRR_COLUMNS))
        data = ("\n".join(lines) + "\n").encode()
        path.write_bytes(gzip.compress(data, compresslevel=6) if i % 2 else data)
    (folder / "complete").touch()
    return paths


# A run of the example in a fresh process, as a user runs it, that also says its own peak
# resident memory: the client's alone, since the workers are processes of their own.
RUN = """
import resource, runpy, sys
sys.path.insert(0, {examples!r})
sys.argv = {argv!r}
runpy.run_path({script!r}, run_name="__main__")
print(f"client peak RSS: {{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}}")
"""
# The plain loop: the example's own --check path, timed alone.
PLAIN = """
import json, runpy, sys, time
sys.path.insert(0, {examples!r})
example = runpy.run_path({script!r}, run_name="dask_kmers")
options = example["Options"]({k}, "reduced", True, "none")
began = time.perf_counter()
table, tally = example["count_in_one_process"]({paths!r}, "auto", options)
took = time.perf_counter() - began
print(json.dumps(dict(seconds=took, rows=tally.rows, counted=tally.counted,
                      distinct=len(table), total=sum(table.values()))))
"""


def number(pattern: str, text: str) -> float:
    found = re.search(pattern, text)
    if not found:
        raise SystemExit(f"the example's output lacks {pattern!r}:\n{text}")
    return float(found.group(1).replace(",", ""))


def run_example(paths: list[Path], workers: int | None = None, threads: int | None = None,
                script: Path = EXAMPLE) -> dict:
    """One run of the example (or of the old pipeline), in a process of its own."""
    where = ["--threads", str(threads)] if threads else ["--workers", str(workers)]
    old = script == OLD
    argv = [str(script), *map(str, paths), *where, *(["--k", str(K)] if old else
                                                      [*COUNT, "--by", "none"])]
    load = os.getloadavg()[0]
    run = subprocess.run([sys.executable, "-c", RUN.format(examples=str(script.parent),
                                                           argv=argv, script=str(script))],
                         capture_output=True, text=True, timeout=3600)
    if run.returncode:
        raise SystemExit(f"the example failed:\n{run.stdout}\n{run.stderr}")
    out = run.stdout
    counted = (r"(?m)^([\d,]+) sequences?\b" if old else r"([\d,]+) counted\n")
    return dict(workers=workers, threads=threads, old=old, load=load,
                startup=number(r"started in ([\d.]+) s", out) if workers else 0.0,
                compute=number(r"counted in ([\d.]+) s", out),
                partitions=int(number(r"([\d,]+) partitions? read by", out)),
                counted=int(number(counted, out)) if not old else None,
                distinct=int(number(r"3-mers[^:]*: ([\d,]+) distinct", out)),
                total=int(number(r"distinct, ([\d,]+) in all", out)),
                client_peak=int(number(r"client peak RSS: (\d+)", out)))


def run_plain(paths: list[Path]) -> dict:
    load = os.getloadavg()[0]
    code = PLAIN.format(examples=str(EXAMPLES), script=str(EXAMPLE),
                        paths=list(map(str, paths)), k=K)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=3600, check=True)
    return dict(json.loads(run.stdout), load=load)


def same_counts(a: dict, b: dict) -> bool:
    keys = ("distinct", "total") if a.get("old") else ("counted", "distinct", "total")
    return all(a[key] == b[key] for key in keys)


def fasta_files(genome: int, records: int) -> dict[str, Path]:
    folder = ROOT / "build" / "scaling"
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(genome)
    one = folder / f"genome-{genome}.fa"
    if not one.exists():
        seq = "".join(rng.choices("ACGT", k=genome))
        one.write_text(">chr1 a generated genome\n"
                       + "".join(seq[at:at + 60] + "\n" for at in range(0, genome, 60)))
    many = folder / f"reads-{records}.fa"
    if not many.exists():
        reads = ("".join(rng.choices("ACGT", k=rng.randint(30, 60))) for _ in range(records))
        many.write_text("".join(f">read{n} lane 1\n{read}\n" for n, read in enumerate(reads)))
    return {f"one record of {genome / 1e6:g} Mb": one, f"{records:,} records": many}


def reader_against_seqio(files: dict[str, Path], repeats: int = 5) -> list[dict]:
    """The best of repeats timings of each reader on each file, taken in turn."""
    from Bio import SeqIO

    readers = {"examples/sequences.py": lambda path: sum(len(r.seq) for r in sequences.read(path)),
               "Bio.SeqIO.parse": lambda path: sum(len(r.seq) for r in SeqIO.parse(path, "fasta"))}
    rows = []
    for label, path in files.items():
        best = dict.fromkeys(readers, float("inf"))
        lengths = set()
        for _ in range(repeats):
            for name, read in readers.items():
                began = time.perf_counter()
                lengths.add(read(path))
                best[name] = min(best[name], time.perf_counter() - began)
        assert len(lengths) == 1, f"the readers read different sequences from {path}"
        rows.append(dict(file=label, bytes=path.stat().st_size, seconds=best,
                         ratio=best["examples/sequences.py"] / best["Bio.SeqIO.parse"]))
    return rows


def machine() -> dict:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info
                       if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    import dask
    return dict(cpu=cpu, cpu_count=os.cpu_count(), usable_cpus=len(os.sched_getaffinity(0)),
                python=platform.python_version(),
                system=f"{platform.system()} {'.'.join(platform.release().split('.')[:2])}",
                dask=dask.__version__)


def main() -> int:
    args = sys.argv[1:]
    quick = "--quick" in args
    repeats = None
    if "--repeats" in args and args.index("--repeats") + 1 < len(args):
        repeats = int(args.pop(args.index("--repeats") + 1))
        args.remove("--repeats")
    if [a for a in args if a != "--quick"]:
        raise SystemExit(__doc__)
    settings = dict(QUICK if quick else FULL)
    if repeats:
        settings["repeats"] = repeats
    began = time.perf_counter()
    result = dict(machine=machine(), quick=quick, files=FILES, k=K, load_before=os.getloadavg())
    sizes = {}
    for rows in (settings["small"], settings["rows"]):
        paths = study(rows)
        sizes[rows] = paths
        print(f"== study of {rows:,} rearrangements: {FILES} files, "
              f"{sum(p.stat().st_size for p in paths) / 1e6:.0f} MB, "
              f"{sum(p.suffix == '.gz' for p in paths)} gzipped", flush=True)
    paths = sizes[settings["rows"]]
    result["rows"], result["small_rows"] = settings["rows"], settings["small"]
    result["bytes"] = sum(p.stat().st_size for p in paths)

    runs, plain, old = [], [], []
    for repeat in range(settings["repeats"]):
        plain.append(run_plain(paths))
        print(f"plain loop: {plain[-1]['seconds']:.2f} s (load {plain[-1]['load']:.1f})",
              flush=True)
        old.append(run_example(paths, 1, script=OLD))
        print(f"old per-row pipeline, 1 worker: counted in {old[-1]['compute']:.2f} s "
              f"(load {old[-1]['load']:.1f})", flush=True)
        for workers, threads in [*((w, None) for w in settings["workers"]),
                                 *((None, t) for t in settings["threads"])]:
            runs.append(run_example(paths, workers, threads))
            r = runs[-1]
            label = (sequences.plural(workers, "worker") if workers
                     else sequences.plural(threads, "thread"))
            print(f"{label}: start-up {r['startup']:.2f} s, counted in {r['compute']:.2f} s, "
                  f"{r['partitions']} partitions, client peak "
                  f"{r['client_peak'] / 2**20:.0f} MiB (load {r['load']:.1f})", flush=True)
        for r in [*runs[-len(settings['workers']) - len(settings['threads']):], old[-1]]:
            if not same_counts(r, plain[0]):
                raise SystemExit(f"the counts differ from the plain loop's: {r}, {plain[0]}")
    small = run_example(sizes[settings["small"]], max(settings["workers"]))
    print(f"{settings['small']:,} rearrangements, {small['workers']} workers: client peak "
          f"{small['client_peak'] / 2**20:.0f} MiB", flush=True)

    rows = settings["rows"]
    plain_rate = rows / statistics.median(p["seconds"] for p in plain)
    old_seconds = statistics.median(r["startup"] + r["compute"] for r in old)
    old_rate = rows / old_seconds

    def summarise(mine, **kind):
        seconds = statistics.median(r["startup"] + r["compute"] for r in mine)
        return dict(kind, rate=rows / seconds, seconds=seconds,
                    startup=statistics.median(r["startup"] for r in mine),
                    compute=statistics.median(r["compute"] for r in mine),
                    partitions=mine[0]["partitions"],
                    client_peak=max(r["client_peak"] for r in mine))

    summary = [summarise([r for r in runs if r["workers"] == w], workers=w, threads=None)
               for w in settings["workers"]]
    summary += [summarise([r for r in runs if r["threads"] == t], workers=None, threads=t)
                for t in settings["threads"]]
    one = summary[0]["rate"]
    one_thread = next(s["rate"] for s in summary if s["threads"] == 1)
    targets = [dict(what="1 worker against the old per-row pipeline on 1", ratio=one / old_rate,
                    target=PER_ROW_TARGET)]
    for s in summary:
        if s["workers"] in SCALE_TARGETS:
            targets.append(dict(what=f"{s['workers']} workers against 1", ratio=s["rate"] / one,
                                target=SCALE_TARGETS[s["workers"]]))
        if s["threads"] in THREAD_TARGETS:
            targets.append(dict(what=f"{s['threads']} threads against 1",
                                ratio=s["rate"] / one_thread, target=THREAD_TARGETS[s["threads"]]))
    large = summary[len(settings["workers"]) - 1]["client_peak"]
    memory = dict(small_rows=settings["small"], small=small["client_peak"], large_rows=rows,
                  large=large, ratio=large / small["client_peak"])
    targets.append(dict(what="client peak memory, large study against small",
                        ratio=memory["ratio"], target=MEMORY_TARGET, most=True))
    try:
        readers = reader_against_seqio(fasta_files(settings["genome"], settings["records"]))
    except ImportError:
        if not quick:
            raise
        readers = []  # Biopython is not installed: the smoke run leaves its comparison out
    for r in readers:
        targets.append(dict(what=f"reader against SeqIO, {r['file']}", ratio=r["ratio"],
                            target=READER_TARGET, most=True))
    for t in targets:
        # A smoke run's study is too small for the targets, which are for the full run.
        t["pass"] = None if quick else (t["ratio"] <= t["target"] if t.get("most")
                                        else t["ratio"] >= t["target"])
    result.update(plain=dict(rate=plain_rate, runs=plain),
                  old=dict(rate=old_rate, seconds=old_seconds, runs=old), summary=summary,
                  runs=runs,
                  memory=memory, readers=readers, targets=targets, load_after=os.getloadavg(),
                  duration=time.perf_counter() - began)

    out = settings["out"]
    out.mkdir(parents=True, exist_ok=True)
    (out / "scaling.json").write_text(json.dumps(result, indent=1) + "\n", encoding="utf-8")
    print(f"\nplain loop: {plain_rate:,.0f} rearrangements/s")
    print(f"old per-row pipeline, 1 worker: {old_rate:,.0f} rearrangements/s")
    for s in summary:
        label = (sequences.plural(s["workers"], "worker") if s["workers"]
                 else sequences.plural(s["threads"], "thread"))
        print(f"{label}: {s['rate']:,.0f} rearrangements/s (start-up {s['startup']:.2f} s)")
    for r in readers:
        print(f"reader / SeqIO, {r['file']}: {r['ratio']:.2f}")
    for t in targets:
        verdict = {True: "ok", False: "MISSED", None: "(smoke run: not judged)"}[t["pass"]]
        print(f"{t['what']}: {t['ratio']:.2f} (target {'≤' if t.get('most') else '≥'} "
              f"{t['target']:g}) {verdict}")
    print(f"written to {out / 'scaling.json'} in {result['duration']:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
