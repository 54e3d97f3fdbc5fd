"""The Dask example on a cluster started as one is across machines: a
`dask scheduler` process and three `dask worker` processes that join it over
TCP on 127.0.0.1, each started and ended here by its process id."""
import os
import subprocess
import sys
import time

import pytest

from dask_support import SEED, expected_answers, load_example, query_file, run_example

example = load_example()
START_TIMEOUT = 120  # seconds for the scheduler and the workers to come up


def dask_command(*args):
    # `dask scheduler`, `dask worker` of the interpreter under test
    return [sys.executable, "-m", "dask"] + list(args)


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=30)


@pytest.fixture
def cluster(tmp_path):
    """The scheduler's address, once three workers have joined it."""
    from distributed import Client

    processes = []
    logs = []

    def start(name, *args):
        log = open(tmp_path / (name + ".log"), "wb")
        logs.append(log)
        processes.append(subprocess.Popen(dask_command(*args), stdout=log, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL, cwd=tmp_path))

    try:
        address_file = tmp_path / "scheduler.json"
        start("scheduler", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
              "--scheduler-file", str(address_file))
        deadline = time.monotonic() + START_TIMEOUT
        while not address_file.exists() or address_file.stat().st_size == 0:
            assert processes[0].poll() is None, (tmp_path / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        import json

        time.sleep(0.2)  # the file is written whole, but allow its last flush
        address = json.loads(address_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for i in range(3):
            start("worker%d" % i, "worker", address, "--host", "127.0.0.1", "--nthreads", "1",
                  "--no-nanny", "--no-dashboard", "--name", "worker%d" % i,
                  "--local-directory", str(tmp_path / ("worker%d" % i)))
        with Client(address, timeout=START_TIMEOUT) as client:
            client.wait_for_workers(3, timeout=START_TIMEOUT)
        yield address, processes
    finally:
        for process in reversed(processes):
            end(process)
        for log in logs:
            log.close()


def test_example_on_a_scheduler_and_three_workers(small, tmp_path, cluster):
    from distributed import Client

    address, processes = cluster
    with open(os.path.join(os.path.dirname(small), "small.txt")) as f:
        vocabulary = [line.split()[0] for line in f if line.strip()]
    queries = tmp_path / "queries.txt"
    queries.write_bytes(query_file(vocabulary))
    status, err = run_example(small, queries, tmp_path / "out.txt", "--scheduler", address)
    assert status == 0, err
    assert (tmp_path / "out.txt").read_bytes() == expected_answers(small, queries), (
        "seed %d: the answers differ from the program's" % SEED)
    with Client(address, timeout=START_TIMEOUT) as client:
        opens = client.run(lambda dask_worker: dask_worker.plugins[example.PLUGIN].opens)
        pids = client.run(os.getpid)
    assert sorted(opens.values()) == [1, 1, 1]
    # the workers are the processes started here
    assert sorted(pids.values()) == sorted(p.pid for p in processes[1:])
    # a second run on the same cluster gives the same bytes
    status, err = run_example(small, queries, tmp_path / "again.txt", "--scheduler", address)
    assert status == 0, err
    assert (tmp_path / "again.txt").read_bytes() == (tmp_path / "out.txt").read_bytes()


def test_cluster_without_workers_fails_with_status_5(small, tmp_path, cluster):
    # The workers are gone for good: after --timeout seconds without one,
    # the run ends with one line and status 5, and OUT is left as it was.
    address, processes = cluster
    for worker in processes[1:]:
        end(worker)
    (tmp_path / "q.txt").write_bytes(b"approx 1 helo\n" * 100)
    (tmp_path / "out.txt").write_bytes(b"old answers")
    status, err = run_example(small, tmp_path / "q.txt", tmp_path / "out.txt", "--scheduler", address,
                              "--timeout", "3", timeout=300)
    assert (status, err) == (5, "Cluster failed: no worker left for 3 seconds\n")
    assert (tmp_path / "out.txt").read_bytes() == b"old answers"


def test_unreachable_scheduler_fails_with_status_5(small, tmp_path):
    (tmp_path / "q.txt").write_bytes(b"approx 1 helo\n")
    status, err = run_example(small, tmp_path / "q.txt", tmp_path / "out.txt", "--scheduler",
                              "tcp://127.0.0.1:9", "--timeout", "2", timeout=300)
    assert status == 5, err
    assert err.startswith("Cluster failed: cannot reach the scheduler tcp://127.0.0.1:9")
    assert not (tmp_path / "out.txt").exists()
