"""examples/lm_dataloader.py run for real on folders that examples/lm_tokens.py writes: the
DataLoader's spawned workers load every batch file (a named function, which spawn can pickle),
the labels arrive as int64 for cross_entropy, and a small model trains on them. PyTorch is not
among the extras that the suite and CI install (its wheel here is several GB), so these tests
run where `import torch` works and skip elsewhere."""

import importlib.util
import json
import math
import re

import pytest

from test_examples import EXAMPLES, run_example, write
from test_lm_tokens import DNA, PROTEIN

pytestmark = pytest.mark.skipif(importlib.util.find_spec("torch") is None,
                                reason="torch not installed")


def folder(tmp_path, kind, *args):
    text = DNA if kind == "dna" else PROTEIN
    run = run_example(tmp_path, "lm_tokens.py", write(tmp_path, f"{kind}.fa", text),
                      "--kind", kind, "--out", kind, *args)
    assert run.returncode == 0, run.stderr
    return tmp_path / kind


@pytest.mark.parametrize(
    ("kind", "tokens_args", "args", "epochs"),
    [
        pytest.param("protein", ["--batch-size", 4], ["--workers", 2, "--shuffle"], 1,
                     id="protein-spawned-workers-shuffled"),
        pytest.param("protein", ["--max-len", 6, "--stride", 2, "--batch-size", 5],
                     ["--workers", 1, "--epochs", 2], 2, id="protein-windows-two-epochs"),
        pytest.param("dna", ["--k", 3, "--batch-size", 2], ["--workers", 0, "--epochs", 3], 3,
                     id="dna-masked-here-no-workers"),
        pytest.param("dna", ["--k", 2, "--max-len", 6, "--stride", 3],
                     ["--workers", 2], 1, id="dna-windows-spawned-workers"),
    ],
)
def test_every_batch_reaches_the_model(tmp_path, kind, tokens_args, args, epochs):
    out = folder(tmp_path, kind, *tokens_args)
    manifest = json.loads((out / "manifest.json").read_text())
    run = run_example(tmp_path, "lm_dataloader.py", out, *args)
    assert run.returncode == 0, run.stderr
    found = re.search(r"([\d,]+) batches, ([\d,]+) rows \((\w+)\), .*: loss ([\d.]+) first, "
                      r"([\d.]+) last", run.stdout)
    assert found, run.stdout
    batches, rows = (int(found[i].replace(",", "")) for i in (1, 2))
    assert (batches, rows, found[3]) == (epochs * len(manifest["batches"]),
                                         epochs * manifest["rows"], kind)
    assert all(math.isfinite(float(found[i])) for i in (4, 5))


def test_steps_stop_early(tmp_path):
    out = folder(tmp_path, "protein", "--batch-size", 2)
    run = run_example(tmp_path, "lm_dataloader.py", out, "--workers", 0, "--steps", 3)
    assert run.returncode == 0 and run.stdout.startswith("3 batches, 6 rows"), run.stderr


def test_a_folder_without_a_manifest_is_refused(tmp_path):
    run = run_example(tmp_path, "lm_dataloader.py", tmp_path, "--workers", 0)
    assert run.returncode == 1
    assert run.stderr == f"error: {tmp_path} holds no manifest.json: not a folder of lm_tokens.py\n"


@pytest.fixture
def lm_dataloader():
    found = importlib.util.spec_from_file_location("lm_dataloader", EXAMPLES / "lm_dataloader.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.mark.parametrize(("kind", "int64"), [("protein", {"input_ids", "labels"}),
                                             ("dna", {"input_ids"})])
def test_loaded_batches_are_tensors_of_the_file(tmp_path, lm_dataloader, kind, int64):
    """The arrays of the file, the ids and labels cast to int64 and nothing else changed."""
    import numpy as np
    import torch

    out = folder(tmp_path, kind)
    path = out / json.loads((out / "manifest.json").read_text())["batches"][0]["file"]
    batch = lm_dataloader.load_batch(str(path))
    with np.load(path) as arrays:
        assert set(batch) == set(arrays.files)
        for name, tensor in batch.items():
            assert tensor.tolist() == arrays[name].tolist()
            wanted = torch.int64 if name in int64 else torch.from_numpy(arrays[name]).dtype
            assert tensor.dtype == wanted, name
