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


# A worker in this very process (no nanny), for whom codtok cannot be imported.
WITHOUT_CODTOK = ("import sys; sys.modules['codtok'] = None; sys.argv[0] = 'dask-worker'; "
                  "from distributed.cli.dask_worker import main; main()")


def start(args, folder, log, python=("-m", "dask")):
    return subprocess.Popen([sys.executable, *python, *args], cwd=folder,
                            stdout=log, stderr=subprocess.STDOUT)


def worker_args(address):
    return [address, "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard"]


@pytest.fixture
def cluster(request, tmp_path):
    """A running scheduler with two connected workers, one thread each, without a nanny so that
    a test can kill one by its PID (or, with the parameter "without-codtok", one worker that
    cannot import codtok): its address and the worker processes."""
    for module in ("dask", "distributed"):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}: python3.13 -m pip install '.[dask]' in the checkout")
    from distributed import Client

    broken = getattr(request, "param", None) == "without-codtok"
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
        if broken:
            workers = [start([*worker_args(address), "--no-nanny"], folder, log,
                             ("-c", WITHOUT_CODTOK))]
        else:
            workers = [start(["worker", *worker_args(address), "--no-nanny"], folder, log)
                       for _ in range(2)]
        processes += workers
        with Client(address, timeout=START_TIMEOUT) as client:
            client.wait_for_workers(len(workers), timeout=START_TIMEOUT)
            # Nothing of the examples is importable there.
            assert client.run(importlib.util.find_spec, "sequences") == {
                worker: None for worker in client.scheduler_info()["workers"]}
        yield address, workers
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
    run = run_example(tmp_path, "dask_kmers.py", *paths, "--scheduler", cluster[0],
                      "--blocksize", "8kB", "--check")
    assert run.returncode == 0, run.stderr
    assert "4 files (AIRR rearrangement TSV, 2 compressed)" in run.stdout
    assert "3,000 rows read, 300 without a junction" in run.stdout
    assert "the cluster's table equals the plain loop's" in run.stdout
    read = re.search(r"(\d+) partitions read by 2 workers \((\d+), (\d+)\)", run.stdout)
    assert read, run.stdout
    partitions, *each = map(int, read.groups())
    assert partitions >= 8 and min(each) >= 1 and sum(each) == partitions


@pytest.mark.parametrize("cluster", ["without-codtok"], indirect=True)
def test_a_worker_without_codtok_is_named_before_any_work(tmp_path, cluster):
    address, (worker,) = cluster
    started = time.monotonic()
    run = run_example(tmp_path, "dask_kmers.py", SAMPLE, "--scheduler", address, "--timeout", 20)
    assert time.monotonic() - started < 60
    assert run.returncode == 1, run.stdout
    assert re.fullmatch(r"error: worker tcp://127\.0\.0\.1:\d+ cannot import codtok \(.*\): "
                        r"install the dask extra there\n", run.stderr), run.stderr
    assert worker.poll() is None  # named, and left running: it is not the example's to stop


def test_a_worker_lost_mid_run_is_reported_and_its_work_done_again(tmp_path, cluster):
    address, workers = cluster
    data = tmp_path / "data"
    data.mkdir()
    paths = study(data)[:2]  # the plain files, in many small partitions
    run = run_example(tmp_path, "dask_kmers.py", *paths, "--scheduler", address,
                      "--blocksize", "1kB", "--check", stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE)
    try:
        assert run.stdout.readline().startswith("2 files")
        assert run.stdout.readline().startswith("cluster: 2 workers")
        time.sleep(0.5)
        workers[0].kill()
        out, errors = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 0, errors
    assert re.search(r"1 worker lost during the run \(tcp://127\.0\.0\.1:\d+\): Dask "
                     r"computed their partitions again", out), out
    assert "1,500 rows read, 150 without a junction" in out
    assert "the cluster's table equals the plain loop's" in out
