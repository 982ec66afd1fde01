"""The language-model example (examples/lm_tokens.py) timed against what its users write today.

DNA: the ids of 100,000 generated reads of 150 nt, 6-mers, in the example's padded batches, by
the example's NumPy path and by its --hf path (codtok's k-mers handed to a Hugging Face WordLevel
tokenizer, joined for its whitespace split, and as pre-tokenized lists), beside the Python join
(`" ".join(seq[i:i+k] for i in ...)`) handed to the same tokenizer, each end to end from the list
of reads to the arrays; the tokenizer alone, on texts joined beforehand, says how much of that is
its own encoding. Protein: the pseudo-likelihood batches of 10,000 generated proteins of 300 aa
from mask_positions, beside the same batches from copies built by slicing in a Python loop, and
the copies alone.

Every subject's batches are checked equal to the NumPy path's before anything is timed. The
subjects run in turn, round after round, on the wall clock (the tokenizer encodes on several
threads, so the process's CPU time would count those); a ratio is the median over the rounds of
the ratio of one round's two times. Needs NumPy and tokenizers (the examples extra).

    python bench/lm.py             full run (5 rounds), writes bench/lm.json; then
                                   python bench/readme.py puts its table into README.md
    python bench/lm.py --quick     a tenth of the data, 1 round, writes build/bench-quick/lm.json
"""

from __future__ import annotations

import argparse
import itertools
import json
import os
import platform
import random
import statistics
import sys
import time
from pathlib import Path

import codtok
import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
import lm_tokens  # noqa: E402  (the example, with its reader beside it)

K, READ_NT, PROTEIN_AA = 6, 150, 300
BATCH = 256  # the example's default --batch-size
DNA_SUBJECTS = ["numpy", "hf join", "hf pretokenized", "python join", "tokenizer alone"]
PROTEIN_SUBJECTS = ["mask_positions", "slicing", "mask_positions copies", "slicing copies"]
# (numerator, denominator, target): the slower over the faster, so each ratio is a speed-up.
RATIOS = [("python join", "numpy", 3.0), ("python join", "hf join", 1.0),
          ("python join", "hf pretokenized", None), ("slicing", "mask_positions", 3.0),
          ("slicing copies", "mask_positions copies", None)]


def generated(n: int, length: int, letters: str, seed: int) -> list[str]:
    rng = random.Random(seed)
    return ["".join(rng.choices(letters, k=length)) for _ in range(n)]


def python_join_rows(reads):
    for seq in reads:
        yield " ".join(seq[i:i + K] for i in range(len(seq) - K + 1))


def sliced(seq: str) -> list[str]:
    mask = lm_tokens.MASK_CHAR
    return [seq[:i] + mask + seq[i + 1:] for i in range(len(seq))]


def slicing_rows(proteins):
    for seq in proteins:
        yield from sliced(seq)


def subjects(reads: list[str], proteins: list[str]) -> dict:
    """Each subject as a function that gives its batches, one pair of arrays at a time."""
    tokenizer = lm_tokens.hf_tokenizer(lm_tokens.vocabulary("dna", K))
    texts = list(lm_tokens.rows(reads, "dna", K, " "))

    def numpy_path():
        for batch in itertools.batched(lm_tokens.rows(reads, "dna", K), BATCH):
            yield lm_tokens.arrays(batch, "dna", K)

    def through(tokenizer_rows):
        for batch in itertools.batched(tokenizer_rows, BATCH):
            yield lm_tokens.hf_arrays(tokenizer, batch)

    def pretokenized():
        for batch in itertools.batched(reads, BATCH):
            encodings = tokenizer.encode_batch_fast([codtok.tokenize_str(seq, K) for seq in batch],
                                                    is_pretokenized=True)
            yield (np.array([e.ids for e in encodings], np.int32),
                   np.array([e.attention_mask for e in encodings], np.int32))

    def protein_batches(rows):
        for batch in itertools.batched(rows, BATCH):
            yield lm_tokens.arrays(batch, "protein", 1)

    return {
        "numpy": numpy_path,
        "hf join": lambda: through(lm_tokens.rows(reads, "dna", K, " ")),
        "hf pretokenized": pretokenized,
        "python join": lambda: through(python_join_rows(reads)),
        "tokenizer alone": lambda: through(texts),
        "mask_positions": lambda: protein_batches(lm_tokens.rows(proteins, "protein", 1)),
        "slicing": lambda: protein_batches(slicing_rows(proteins)),
        "mask_positions copies": lambda: (codtok.mask_positions(seq, lm_tokens.MASK_CHAR)
                                          for seq in proteins),
        "slicing copies": lambda: map(sliced, proteins),
    }


def check(reads: list[str], proteins: list[str]) -> None:
    """Every subject gives the batches of the example's NumPy path."""
    made = {name: list(make()) for name, make in subjects(reads, proteins).items()}
    for group in (DNA_SUBJECTS, PROTEIN_SUBJECTS[:2], PROTEIN_SUBJECTS[2:]):
        expected = made[group[0]]
        for name in group[1:]:
            same = len(made[name]) == len(expected) and all(
                got == want if isinstance(got, list) else
                all(np.array_equal(a, b) for a, b in zip(got, want))
                for got, want in zip(made[name], expected))
            if not same:
                raise SystemExit(f"{name} does not give the batches of {group[0]}")


def seconds(make) -> float:
    start = time.perf_counter()
    for _ in make():
        pass
    return time.perf_counter() - start


def machine() -> dict:
    cpu = platform.processor() or platform.machine()
    if Path("/proc/cpuinfo").exists():
        names = [line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                 if line.startswith("model name")]
        cpu = names[0] if names else cpu
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return {"cpu": cpu, "cpu_count": os.cpu_count(), "usable_cpus": usable,
            "python": platform.python_version(), "system": f"{platform.system()} "
            f"{'.'.join(platform.release().split('.')[:2])}",
            "numpy": np.__version__, "tokenizers": __import__("tokenizers").__version__,
            "load_avg_1min": round(os.getloadavg()[0], 2) if hasattr(os, "getloadavg") else None,
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    scale = 10 if args.quick else 1
    rounds = args.rounds or (1 if args.quick else 5)
    out = ROOT / "build" / "bench-quick" / "lm.json" if args.quick else ROOT / "bench" / "lm.json"

    reads = generated(100_000 // scale, READ_NT, "ACGT", seed=1)
    proteins = generated(10_000 // scale, PROTEIN_AA, lm_tokens.RESIDUES, seed=2)
    check(reads[:2_000], proteins[:100])
    timed = subjects(reads, proteins)
    times = {name: [] for name in timed}
    for round_ in range(rounds):
        # Each round in another order, so no subject always follows the same one.
        names = list(timed)
        random.Random(round_).shuffle(names)
        for name in names:
            times[name].append(seconds(timed[name]))
        print(f"round {round_ + 1} of {rounds}: "
              + ", ".join(f"{n} {times[n][-1]:.2f} s" for n in timed), flush=True)

    ratios = []
    for num, den, target in RATIOS:
        ratio = statistics.median(a / b for a, b in zip(times[num], times[den]))
        ratios.append({"numerator": num, "denominator": den, "ratio": ratio, "target": target,
                       "pass": None if target is None else ratio >= target})
    run = {"machine": machine(), "reads": len(reads), "read_nt": READ_NT, "k": K,
           "proteins": len(proteins), "protein_aa": PROTEIN_AA, "batch_size": BATCH,
           "rounds": rounds, "seconds": {n: statistics.median(t) for n, t in times.items()},
           "all_seconds": times, "ratios": ratios}
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(run, indent=1) + "\n", encoding="utf-8")
    for r in ratios:
        print(f"{r['numerator']} / {r['denominator']}: {r['ratio']:.2f}"
              + (f" (target >= {r['target']:g}: {'met' if r['pass'] else 'missed'})"
                 if r["target"] else ""))
    print(f"wrote {out.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
