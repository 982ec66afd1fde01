"""examples/dask_kmers.py against a cluster that already runs: Dask's own `dask scheduler` and two
`dask worker` processes on the loopback address, started in a folder of their own that holds
neither the examples nor the files' reader, so that the example must ship its code to them. The
study is several AIRR files, plain and gzipped (one gzipped under a name that does not say so),
in enough partitions that both workers reading some of them cannot be luck."""

import gzip
import importlib.util
import json
import re
import subprocess
import sys
import time

import pytest

from conftest import address_space_limit_ignored
from test_examples import AIRR_COLUMNS, EXAMPLES, SAMPLE, run_example

# The cluster's start-up and the run are each bounded; the processes are stopped by their PID.
START_TIMEOUT = 60
PLATFORM = ("emulated (qemu-user)" if address_space_limit_ignored()
            else "Windows" if sys.platform == "win32"
            else "CPython's debug build" if hasattr(sys, "gettotalrefcount") else None)

pytestmark = [
    pytest.mark.slow,
    pytest.mark.skipif(PLATFORM is not None,
                       reason=f"a cluster of worker processes over TCP is not what {PLATFORM} "
                              "tests, and takes minutes there"),
]


def start(args, folder, log):
    return subprocess.Popen([sys.executable, "-m", "dask", *args], cwd=folder,
                            stdout=log, stderr=subprocess.STDOUT)


@pytest.fixture
def cluster(tmp_path):
    """The address of a running scheduler with two connected workers, one thread each."""
    for module in ("dask", "distributed"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[examples]' in the checkout")
    from distributed import Client

    folder = tmp_path / "cluster"
    folder.mkdir()
    file = folder / "scheduler.json"
    log = open(folder / "cluster.log", "wb")
    processes = [start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                        "--scheduler-file", str(file)], folder, log)]
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while not file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert file.exists(), (folder / "cluster.log").read_text(errors="replace")
        address = json.loads(file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:"), address
        processes += [start(["worker", address, "--host", "127.0.0.1", "--nworkers", "1",
                             "--nthreads", "1", "--no-dashboard"], folder, log)
                      for _ in range(2)]
        with Client(address, timeout=START_TIMEOUT) as client:
            client.wait_for_workers(2, timeout=START_TIMEOUT)
            # Nothing of the examples is importable there.
            assert client.run(importlib.util.find_spec, "sequences") == {
                worker: None for worker in client.scheduler_info()["workers"]}
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def study(folder):
    """Four AIRR files of the sample's junctions, every tenth row without one: two plain and two
    gzipped, one of those named .tsv."""
    junctions = SAMPLE.read_text().split()
    header = "\t".join(AIRR_COLUMNS) + "\n"
    paths = []
    for i in range(4):
        rows = [dict(sequence_id=f"r{i}-{n}", junction="" if n % 10 == 0 else nt)
                for n, nt in enumerate(junctions[i::4])]
        text = header + "".join("\t".join(row.get(c, "") for c in AIRR_COLUMNS) + "\n"
                                for row in rows)
        path = folder / f"repertoire{i}.tsv{'.gz' if i == 3 else ''}"
        path.write_bytes(gzip.compress(text.encode()) if i >= 2 else text.encode())
        paths.append(path)
    return paths


def test_example_on_a_running_cluster(tmp_path, cluster):
    data = tmp_path / "data"
    data.mkdir()
    paths = study(data)
    run = run_example(tmp_path, "dask_kmers.py", *paths, "--scheduler", cluster,
                      "--blocksize", "8kB", "--check")
    assert run.returncode == 0, run.stderr
    assert "4 files (AIRR rearrangement TSV, 2 compressed)" in run.stdout
    assert "2,700 sequences, 300 rows without a junction" in run.stdout
    assert "the cluster's counts equal the single-process counts" in run.stdout
    read = re.search(r"(\d+) partitions read by 2 workers \((\d+), (\d+)\)", run.stdout)
    assert read, run.stdout
    partitions, *each = map(int, read.groups())
    assert partitions >= 8 and min(each) >= 1 and sum(each) == partitions
