"""Measures the Python module and the Dask example in one run, for docs/dask.md:

  - queries/s of Dictionary.lookup_many at d = 2 over the public misspellings
    against the threads it searches on;
  - queries/s of one `nearword` process over the misspellings twice over
    (74,198 lines) at d = 2, and of the Dask example over the same file
    against its local worker processes, with each run's output compared
    byte for byte with the process's;
  - what each Dask worker holds in memory;
  - the module's call overhead: a lookup with no match from Python, less the
    same lookup from C++ (nearword-lookup-loop), as two loops in this run.

    /usr/bin/python3 python/bench/scaling.py [--build build] [--data ../shared/data] [--out docs/dask]

The dictionary is freqwords-ascii.txt (1,553,509 words). Writes threads.tsv,
workers.tsv, memory.tsv, overhead.tsv and machine.txt to --out, then draws
scaling.png there with gnuplot when it is installed.
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def cores():
    return len(os.sched_getaffinity(0))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_name():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def counts(default):
    return lambda text: [int(x) for x in text.split(",")] if text else default


def main():
    n = cores()
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--data", default=os.environ.get("NEARWORD_DATA")
                        or os.path.join(REPO, "..", "shared", "data"))
    parser.add_argument("--out", default=os.path.join(REPO, "docs", "dask"))
    parser.add_argument("--threads", type=counts(None), default=None,
                        help="thread counts for lookup_many (default 1..cores)")
    parser.add_argument("--workers", type=counts(None), default=None,
                        help="worker processes for Dask (default 1, 2, 4, ..., half the cores, cores)")
    parser.add_argument("--queries", type=int, default=0, help="use only the first N misspellings")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import nearword

    threads = args.threads or list(range(1, n + 1))
    workers = args.workers or sorted({1, 2, 4, 8, n // 2, n} & set(range(1, n + 1)))
    os.makedirs(args.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="nearword-scaling-")
    try:
        machine = [
            "date: " + time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "cpu: %s, %d cores (sched_getaffinity)" % (cpu_name(), n),
            "memory: %.1f GiB" % (os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30),
            "kernel: " + platform.release(),
            "python: %s %s" % (sys.executable, platform.python_version()),
            "load average before: " + load(),
        ]
        dict_path = os.path.join(tmp, "dict.bin")
        summary = nearword.compile(os.path.join(args.data, "freqwords-ascii.txt"), dict_path)
        d = nearword.Dictionary(dict_path)
        with open(os.path.join(args.data, "queries-public.tsv"), "rb") as f:
            misspellings = [line.split(b"\t")[0] for line in f if line.strip()]
        if args.queries:
            misspellings = misspellings[:args.queries]
        machine.append("dictionary: freqwords-ascii.txt, %d words, %d records, %d bytes" % (
            summary["words_stored"], summary["records"], summary["bytes"]))

        # lookup_many against its threads: one call over every misspelling.
        rows = []
        reference = None
        for t in threads:
            start = time.perf_counter()
            answers = d.lookup_many(misspellings, 2, threads=t)
            seconds = time.perf_counter() - start
            matches = sum(map(len, answers))
            if reference is None:
                reference = answers
            elif answers != reference:
                raise SystemExit("lookup_many with %d threads answered differently" % t)
            del answers
            # The same with json=True: answer lines made on the threads, no
            # Python object per match.
            start = time.perf_counter()
            d.lookup_many(misspellings, 2, threads=t, json=True)
            json_seconds = time.perf_counter() - start
            rows.append((t, seconds, len(misspellings) / seconds, json_seconds,
                         len(misspellings) / json_seconds))
            print("lookup_many threads=%d: %.2f s, %.0f queries/s; json=True %.2f s, %.0f queries/s"
                  % rows[-1], file=sys.stderr)
        del reference
        one, json_one = rows[0][2], rows[0][4]
        with open(os.path.join(args.out, "threads.tsv"), "w") as f:
            f.write("threads\tseconds\tqueries_per_s\tspeedup\tper_thread"
                    "\tjson_seconds\tjson_queries_per_s\tjson_speedup\tjson_per_thread\n")
            for t, seconds, qps, json_seconds, json_qps in rows:
                f.write("%d\t%.3f\t%.0f\t%.2f\t%.2f\t%.3f\t%.0f\t%.2f\t%.2f\n" % (
                    t, seconds, qps, qps / one, qps / one / t,
                    json_seconds, json_qps, json_qps / json_one, json_qps / json_one / t))
        machine.append("lookup_many: %d misspellings of queries-public.tsv at d = 2, %d matches, "
                       "one call per thread count" % (len(misspellings), matches))

        # One nearword process, then the Dask example, over the same file.
        queries = os.path.join(tmp, "queries.txt")
        with open(queries, "wb") as f:
            for _ in range(2):
                f.write(b"".join(b"approx 2 " + w + b"\n" for w in misspellings))
        lines = 2 * len(misspellings)
        expected = os.path.join(tmp, "expected.txt")
        start = time.perf_counter()
        with open(queries, "rb") as i, open(expected, "wb") as o:
            subprocess.run([os.path.join(build, "nearword"), dict_path], stdin=i, stdout=o,
                           stderr=subprocess.DEVNULL, check=True)
        program_seconds = time.perf_counter() - start
        program_qps = lines / program_seconds
        print("nearword: %.2f s, %.0f queries/s" % (program_seconds, program_qps), file=sys.stderr)
        machine.append("queries file: %d lines (the misspellings twice over, d = 2), %d bytes; "
                       "answers %d bytes" % (lines, os.path.getsize(queries), os.path.getsize(expected)))

        from distributed import Client, LocalCluster

        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
        os.environ["PYTHONPATH"] = env["PYTHONPATH"]  # for the workers LocalCluster starts
        example = os.path.join(REPO, "examples", "dask_correct.py")
        dask_rows, memory_rows = [], []
        for w in workers:
            start = time.perf_counter()
            cluster = LocalCluster(n_workers=w, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
            client.wait_for_workers(w)
            startup = time.perf_counter() - start
            out = os.path.join(tmp, "dask.txt")
            start = time.perf_counter()
            subprocess.run([sys.executable, example, dict_path, queries, out, "--scheduler",
                            cluster.scheduler_address], env=env, check=True)
            seconds = time.perf_counter() - start
            if not filecmp(out, expected):
                raise SystemExit("the Dask example with %d workers answered differently" % w)
            os.unlink(out)
            memory = client.run(worker_memory)
            for name, (rss, uss, pss) in sorted(memory.items()):
                memory_rows.append((w, rss, uss, pss))
            client.close()
            cluster.close()
            qps = lines / seconds
            dask_rows.append((w, startup, seconds, qps))
            print("dask workers=%d: %.2f s (cluster start %.2f s), %.0f queries/s" % (
                w, seconds, startup, qps), file=sys.stderr)
        with open(os.path.join(args.out, "workers.tsv"), "w") as f:
            f.write("workers\tcluster_start_s\tseconds\tqueries_per_s\tvs_one_nearword\tper_worker\n")
            f.write("nearword\t0\t%.3f\t%.0f\t1.00\t1.00\n" % (program_seconds, program_qps))
            for w, startup, seconds, qps in dask_rows:
                f.write("%d\t%.2f\t%.3f\t%.0f\t%.2f\t%.2f\n" % (
                    w, startup, seconds, qps, qps / program_qps, qps / program_qps / w))
        with open(os.path.join(args.out, "memory.tsv"), "w") as f:
            f.write("workers\trss_mb\tuss_mb\tpss_mb\n")
            for w, rss, uss, pss in memory_rows:
                f.write("%d\t%.1f\t%.1f\t%.1f\n" % (w, rss / 2**20, uss / 2**20, pss / 2**20))

        # Call overhead: a word with no match, from C++ and from Python.
        loop = os.path.join(build, "python", "nearword-lookup-loop")
        word, iterations = "qzxjqzxjqz", 200000
        assert d.lookup(word, 1) == []
        lookup = d.lookup
        rounds = []
        for _ in range(5):
            cpp = float(subprocess.run([loop, dict_path, word, "1", str(iterations)], check=True,
                                       capture_output=True, text=True).stdout.split()[0])
            start = time.perf_counter()
            for _ in range(iterations):
                lookup(word, 1)
            python = (time.perf_counter() - start) / iterations * 1e9
            rounds.append((cpp, python))
        with open(os.path.join(args.out, "overhead.tsv"), "w") as f:
            f.write("round\tcpp_ns\tpython_ns\tdifference_ns\n")
            for i, (cpp, python) in enumerate(rounds, 1):
                f.write("%d\t%.0f\t%.0f\t%.0f\n" % (i, cpp, python, python - cpp))
            f.write("median\t%.0f\t%.0f\t%.0f\n" % (
                statistics.median(c for c, _ in rounds), statistics.median(p for _, p in rounds),
                statistics.median(p - c for c, p in rounds)))
        machine.append("overhead: lookup(%r, 1), no match, %d calls a loop, 5 rounds" % (word, iterations))
        machine.append("load average after: " + load())
        with open(os.path.join(args.out, "machine.txt"), "w") as f:
            f.write("\n".join(machine) + "\n")
        if shutil.which("gnuplot"):
            subprocess.run(["gnuplot", os.path.join(REPO, "docs", "dask", "plot.gp")], cwd=args.out,
                           check=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def worker_memory():
    import psutil

    info = psutil.Process().memory_full_info()
    return info.rss, info.uss, info.pss


def filecmp(a, b):
    import filecmp as fc

    return fc.cmp(a, b, shallow=False)


if __name__ == "__main__":
    main()
