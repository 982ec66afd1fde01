"""The batches of examples/lm_tokens.py through a PyTorch DataLoader, into a small model.

Each .npz file of the folder is one batch, already padded, so the DataLoader's items are the
files themselves (batch_size=None): a worker loads a file and hands over its arrays as tensors,
the ids and labels cast to int64 (.long()), which embeddings and cross_entropy take. The files
come in manifest.json's order, or shuffled each epoch with --shuffle. The workers start by spawn,
as on macOS and Windows, so the loading is a named function of this module (a lambda does not
pickle) and the run sits under `if __name__ == "__main__"`.

A protein folder's batches carry their labels (the true residue at the masked column, -100
elsewhere, which cross_entropy ignores). A DNA folder's carry none: here 15% of each row's
tokens are masked at random as they arrive, the usual masked-language-model recipe, with
labels made to match. The model is a token embedding and a linear layer back to the vocabulary:
enough to see the loss fall, not a model to keep.

    python3.13 examples/lm_dataloader.py FOLDER [--workers 2] [--epochs 1] [--shuffle]
                                         [--steps N] [--seed 0]

Needs NumPy and PyTorch. PyTorch is not among the examples' extras (its wheel for this Python
is several GB): python3.13 -m pip install torch.
"""

import argparse
import json
import math
import sys
from pathlib import Path

import numpy as np
import torch

IGNORED = -100  # cross_entropy's ignore_index, the label of the columns a loss leaves out
UNK, MASK = 1, 4  # [UNK] and [MASK], as lm_tokens.py numbers the specials
FIRST_TOKEN = 5  # ids from here are k-mers or residues; below, the specials
MASKED_SHARE = 0.15


def load_batch(path):
    """A batch file's arrays as tensors, ids and labels as int64 (the DataLoader's collate_fn:
    named, so that a spawned worker can unpickle it)."""
    with np.load(path) as arrays:
        batch = {name: torch.from_numpy(arrays[name]) for name in arrays.files}
    batch["input_ids"] = batch["input_ids"].long()
    if "labels" in batch:
        batch["labels"] = batch["labels"].long()
    return batch


def mask_tokens(batch, generator):
    """A DNA batch as a masked-language-model batch: a share of its k-mer tokens ([UNK] too,
    never [CLS], [SEP] or [PAD]) turned to [MASK], their ids the labels."""
    input_ids = batch["input_ids"]
    tokens = (input_ids >= FIRST_TOKEN) | (input_ids == UNK)
    chosen = tokens & (torch.rand(input_ids.shape, generator=generator) < MASKED_SHARE)
    labels = torch.where(chosen, input_ids, torch.full_like(input_ids, IGNORED))
    return batch | {"input_ids": input_ids.masked_fill(chosen, MASK), "labels": labels}


class TinyModel(torch.nn.Module):
    def __init__(self, vocab_size):
        super().__init__()
        self.embed = torch.nn.Embedding(vocab_size, 32, padding_idx=0)
        self.out = torch.nn.Linear(32, vocab_size)

    def forward(self, input_ids):
        return self.out(self.embed(input_ids))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path, help="a folder written by lm_tokens.py")
    parser.add_argument("--workers", type=int, default=2, help="loading processes (0: here)")
    parser.add_argument("--epochs", type=int, default=1)
    parser.add_argument("--shuffle", action="store_true", help="the files in a new order each "
                        "epoch")
    parser.add_argument("--steps", type=int, help="stop after this many batches")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    manifest_path = args.folder / "manifest.json"
    if not manifest_path.is_file():
        sys.exit(f"error: {args.folder} holds no manifest.json: not a folder of lm_tokens.py")
    manifest = json.loads(manifest_path.read_text(encoding="utf-8"))
    files = [str(args.folder / batch["file"]) for batch in manifest["batches"]]

    torch.manual_seed(args.seed)
    generator = torch.Generator().manual_seed(args.seed)
    loader = torch.utils.data.DataLoader(
        files, batch_size=None, shuffle=args.shuffle, collate_fn=load_batch,
        num_workers=args.workers, multiprocessing_context="spawn" if args.workers else None,
        persistent_workers=args.workers > 0)  # spawned once, not again each epoch
    model = TinyModel(manifest["vocab_size"])
    optimizer = torch.optim.Adam(model.parameters(), lr=1e-2)
    steps = rows = 0
    losses = []
    for _ in range(args.epochs):
        for batch in loader:
            if "labels" not in batch:
                batch = mask_tokens(batch, generator)
            logits = model(batch["input_ids"])
            loss = torch.nn.functional.cross_entropy(
                logits.flatten(0, 1), batch["labels"].flatten(), ignore_index=IGNORED)
            optimizer.zero_grad()
            if not math.isnan(loss.item()):  # a DNA batch may, rarely, mask nothing
                loss.backward()
                optimizer.step()
                losses.append(loss.item())
            steps, rows = steps + 1, rows + len(batch["input_ids"])
            if args.steps is not None and steps >= args.steps:
                break
        if args.steps is not None and steps >= args.steps:
            break
    if not losses:
        sys.exit("error: no batch had a token to predict")
    print(f"{steps:,} batches, {rows:,} rows ({manifest['kind']}), "
          f"{args.workers} worker{'s' if args.workers != 1 else ''}: loss {losses[0]:.3f} "
          f"first, {losses[-1]:.3f} last")


if __name__ == "__main__":
    main()
