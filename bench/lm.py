"""The language-model example (examples/lm_tokens.py) timed against the best its users would
write without codtok.

DNA: the batches of 100,000 generated reads of 150 nt as 6-mers (input_ids, attention_mask,
record), from the list of reads to the arrays: the example (codtok_batch.kmer_ids, then NumPy's
padding); the same with the ids from NumPy alone (bench/numpy_kmers.py, bench/batch.py's
baseline too: a chunk's reads as one 2-D array of 4-letter codes, sliding_window_view, the same
padding); and a Hugging Face WordLevel tokenizer's encode_batch (the example's tokenizer.json)
fed the Python join (`" ".join(seq[i:i+k] for i in ...)`), or codtok's k-mers joined. The
tokenizer alone, on texts joined beforehand, says how much of that is its own encoding.
Protein: the pseudo-likelihood batches (input_ids, attention_mask, labels, record, position) of
10,000 generated proteins of 300 aa, by the example and with the ids from NumPy alone (the same
function, k = 1); the tokenizer's encode_batch on the masked copies (slicing, "[MASK]" in place
of the residue) is timed on a fiftieth of the proteins and its time scaled up: all 90 million
tokens would take ten minutes.

Every subject's arrays are checked equal to the example's before anything is timed. The
subjects run in turn, round after round, on the wall clock (the tokenizer encodes on several
threads, so the process's CPU time would count those); a ratio is the median over the rounds of
the ratio of one round's two times. Needs NumPy, pyarrow and tokenizers (the lm extra).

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
import numpy_kmers  # noqa: E402  (beside this file)

K, READ_NT, PROTEIN_AA = 6, 150, 300
BATCH = 256  # the example's default --batch-size
# The tokenizer encodes the protein copies of this share of the proteins; its time is scaled up.
TOKENIZER_SHARE = 50
DNA_SUBJECTS = ["codtok", "numpy alone", "python join", "codtok join", "tokenizer alone"]
PROTEIN_SUBJECTS = ["protein codtok", "protein numpy alone", "protein tokenizer"]
# (numerator, denominator, target, how the target compares): each ratio the slower over the
# faster, so a speed-up; "at most" bounds how much slower the example may be.
RATIOS = [("numpy alone", "codtok", 2.0, "at least"),
          ("python join", "codtok", 10.0, "at least"),
          ("codtok join", "codtok", None, None),
          ("protein codtok", "protein numpy alone", 1.1, "at most"),
          ("protein tokenizer", "protein codtok", None, None)]


def generated(n: int, length: int, letters: str, seed: int) -> list[str]:
    rng = random.Random(seed)
    return ["".join(rng.choices(letters, k=length)) for _ in range(n)]


def numpy_ids(seqs, kind, k):
    """The example's ids function by NumPy alone: the sequences (of one length here) as letter
    codes, the windows' ids by sliding_window_view, flattened with their offsets."""
    alphabet = lm_tokens.BASES if kind == "dna" else lm_tokens.RESIDUES
    codes = numpy_kmers.letter_codes(seqs, alphabet)
    ids = numpy_kmers.kmer_ids(codes, k, len(alphabet), offset=lm_tokens.OFFSET)
    # The windows holding a letter outside the alphabet by a running count of such letters, in
    # one pass over the codes rather than a test of every window's k codes.
    outside = np.zeros((len(codes), codes.shape[1] + 1), np.int32)
    np.cumsum(codes >= len(alphabet), axis=1, out=outside[:, 1:])
    ids[outside[:, k:] != outside[:, :-k]] = lm_tokens.UNK
    return ids.ravel(), np.arange(len(seqs) + 1, dtype=np.int64) * ids.shape[1]


def python_join_rows(reads):
    for seq in reads:
        yield " ".join(seq[i:i + K] for i in range(len(seq) - K + 1))


def codtok_join_rows(reads):
    for seq in reads:
        yield " ".join(codtok.tokenize_str(seq, K))


def masked_copies(proteins):
    for seq in proteins:
        yield from (seq[:i] + "[MASK]" + seq[i + 1:] for i in range(len(seq)))


def encoded(tokenizer, rows):
    """input_ids and attention_mask of each batch of rows, by the tokenizer's encode_batch (the
    fast variant leaves out the offsets, which ids do not need)."""
    for batch in itertools.batched(rows, BATCH):
        encodings = tokenizer.encode_batch_fast(list(batch))
        yield {"input_ids": np.array([e.ids for e in encodings], np.int32),
               "attention_mask": np.array([e.attention_mask for e in encodings], np.int32)}


def subjects(reads: list[str], proteins: list[str]) -> dict:
    """Each subject as a function that gives its batches, a dict of arrays at a time."""
    dna = lm_tokens.hf_tokenizer(lm_tokens.vocabulary("dna", K), "dna")
    protein = lm_tokens.hf_tokenizer(lm_tokens.vocabulary("protein", 1), "protein")
    texts = list(python_join_rows(reads))
    share = proteins[:max(1, len(proteins) // TOKENIZER_SHARE)]

    def example(seqs, kind, k, ids=lm_tokens.kmer_ids):
        return lambda: lm_tokens.batches(enumerate(seqs), kind, k, BATCH, ids=ids)

    return {
        "codtok": example(reads, "dna", K),
        "numpy alone": example(reads, "dna", K, numpy_ids),
        "python join": lambda: encoded(dna, python_join_rows(reads)),
        "codtok join": lambda: encoded(dna, codtok_join_rows(reads)),
        "tokenizer alone": lambda: encoded(dna, texts),
        "protein codtok": example(proteins, "protein", 1),
        "protein numpy alone": example(proteins, "protein", 1, numpy_ids),
        "protein tokenizer": lambda: encoded(protein, masked_copies(share)),
    }


def check(reads: list[str], proteins: list[str]) -> None:
    """Every subject gives the example's arrays (the tokenizer's: input_ids and attention_mask)."""
    made = {name: list(make()) for name, make in subjects(reads, proteins).items()}
    for group in (DNA_SUBJECTS, PROTEIN_SUBJECTS):
        expected = made[group[0]]
        for name in group[1:]:
            got, want = made[name], expected
            if name == "protein tokenizer":  # a share: its last batch ends short of the example's
                got = got[:-1]
                want = want[:len(got)]
            same = len(got) == len(want) and all(
                all(np.array_equal(a[array], b[array]) for array in a)
                for a, b in zip(got, want))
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
            "pyarrow": __import__("pyarrow").__version__,
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def load() -> float | None:
    return round(os.getloadavg()[0], 2) if hasattr(os, "getloadavg") else None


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
    before = load()
    timed = subjects(reads, proteins)
    times = {name: [] for name in timed}
    for round_ in range(rounds):
        # Each round in another order, so no subject always follows the same one.
        names = list(timed)
        random.Random(round_).shuffle(names)
        for name in names:
            took = seconds(timed[name])
            times[name].append(took * TOKENIZER_SHARE if name == "protein tokenizer" else took)
        print(f"round {round_ + 1} of {rounds}: "
              + ", ".join(f"{n} {times[n][-1]:.2f} s" for n in timed), flush=True)

    ratios = []
    for num, den, target, compare in RATIOS:
        ratio = statistics.median(a / b for a, b in zip(times[num], times[den]))
        met = None if target is None else ratio >= target if compare == "at least" else (
            ratio <= target)
        ratios.append({"numerator": num, "denominator": den, "ratio": ratio, "target": target,
                       "compare": compare, "pass": met})
    run = {"machine": machine(), "load_before": before, "load_after": load(),
           "reads": len(reads), "read_nt": READ_NT, "k": K, "proteins": len(proteins),
           "protein_aa": PROTEIN_AA, "batch_size": BATCH, "tokenizer_share": TOKENIZER_SHARE,
           "rounds": rounds, "seconds": {n: statistics.median(t) for n, t in times.items()},
           "all_seconds": times, "ratios": ratios}
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(run, indent=1) + "\n", encoding="utf-8")
    for r in ratios:
        print(f"{r['numerator']} / {r['denominator']}: {r['ratio']:.2f}"
              + (f" (target {r['compare']} {r['target']:g}: {'met' if r['pass'] else 'missed'})"
                 if r["target"] else ""))
    print(f"load average {before} before, {run['load_after']} after; wrote "
          f"{out.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
