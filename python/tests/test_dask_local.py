"""The Dask example on a LocalCluster of 4 worker processes, and its reading
of query lines against the query program's."""
import os
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

import nearword
from conftest import TINY_WORDS, run_program
from dask_support import EXAMPLE, ODD_LINES, SEED, expected_answers, load_example, query_file, run_example

example = load_example()


def vocabulary(small):
    with open(os.path.join(os.path.dirname(small), "small.txt")) as f:
        return [line.split()[0] for line in f if line.strip()]


@pytest.mark.parametrize("line", ODD_LINES + [b"approx 2 helo", b"approx 1 the\r"])
def test_each_line_is_answered_as_the_program_answers_it(small, line):
    status, want, err = run_program(small, line)
    assert status == 0, err
    d = nearword.Dictionary(small)
    assert example.answer_lines(d, [line]) == want, line


def test_example_on_a_local_cluster_of_four_processes(small, tmp_path):
    queries = tmp_path / "queries.txt"
    queries.write_bytes(query_file(vocabulary(small)))
    want = expected_answers(small, queries)
    status, err = run_example(small, queries, tmp_path / "out.txt", "--workers", "4")
    assert status == 0, err
    got = (tmp_path / "out.txt").read_bytes()
    assert got == want, "seed %d: the answers differ from the program's" % SEED
    assert len(got.splitlines()) > 3000
    assert sorted(os.listdir(tmp_path)) == ["out.txt", "queries.txt"]  # no temporary left


def test_each_worker_process_opens_the_dictionary_once(small, tmp_path):
    from distributed import Client, LocalCluster

    queries = tmp_path / "queries.txt"
    queries.write_bytes(query_file(vocabulary(small), lines=2000))
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            with open(tmp_path / "out.txt", "wb") as out:
                blocks = example.correct(client, str(small), str(queries), out)
            opens = client.run(lambda dask_worker: dask_worker.plugins[example.PLUGIN].opens)
            pids = client.run(os.getpid)
    assert (tmp_path / "out.txt").read_bytes() == expected_answers(small, queries)
    assert sorted(opens.values()) == [1, 1, 1, 1]
    assert len(set(pids.values())) == 4 and os.getpid() not in pids.values()
    assert blocks >= 8  # about four a worker


def test_empty_query_file_gives_empty_answers(small, tmp_path):
    (tmp_path / "empty.txt").write_bytes(b"")
    status, err = run_example(small, tmp_path / "empty.txt", tmp_path / "out.txt", "--workers", "2")
    assert status == 0, err
    assert (tmp_path / "out.txt").read_bytes() == b""


def test_out_is_written_as_the_compile_tool_writes_its_outputs(small, tmp_path):
    # A FIFO (and a symlink to one, as /dev/stdout is on a pipe) is written
    # into, a symlink to a file is followed and kept, a file keeps its mode;
    # a folder is refused before any worker starts. --mmap answers the same.
    queries = tmp_path / "queries.txt"
    queries.write_bytes(query_file(vocabulary(small), lines=300))
    want = expected_answers(small, queries)
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "stdout").symlink_to("fifo")
    got = {}
    reader = threading.Thread(target=lambda: got.setdefault("fifo", (tmp_path / "fifo").read_bytes()))
    reader.start()
    status, err = run_example(small, queries, tmp_path / "stdout", "--workers", "1")
    reader.join()
    assert status == 0, err
    assert got["fifo"] == want
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo").st_mode) and (tmp_path / "stdout").is_symlink()

    (tmp_path / "real.txt").write_bytes(b"old answers")
    os.chmod(tmp_path / "real.txt", 0o640)
    (tmp_path / "link.txt").symlink_to("real.txt")
    status, err = run_example(small, queries, tmp_path / "link.txt", "--workers", "1", "--mmap")
    assert status == 0, err
    assert (tmp_path / "link.txt").is_symlink()
    assert (tmp_path / "real.txt").read_bytes() == want
    assert stat.S_IMODE(os.stat(tmp_path / "real.txt").st_mode) == 0o640

    (tmp_path / "folder").mkdir()
    status, err = run_example(small, queries, tmp_path / "folder", "--workers", "1")
    assert (status, err) == (4, "Cannot write answers: %s: is a folder, not a file\n" % (tmp_path / "folder"))
    assert os.listdir(tmp_path / "folder") == []
    assert sorted(os.listdir(tmp_path)) == ["fifo", "folder", "link.txt", "queries.txt", "real.txt", "stdout"]


def test_errors_have_the_programs_messages_and_statuses(tmp_path):
    listing = tmp_path / "words.txt"
    listing.write_bytes(TINY_WORDS)
    queries = tmp_path / "queries.txt"
    queries.write_bytes(b"approx 1 te\n")
    out = tmp_path / "out.txt"
    out.write_bytes(b"old answers")
    # {DICT, QUERIES}: each fails before a worker starts
    for dict_path, query_path in [(tmp_path / "none.dict", queries), (listing, queries)]:
        status, _, err = run_program(dict_path, b"")
        got, message = run_example(dict_path, query_path, out)
        assert (got, message) == (status, err.decode()), dict_path
    nearword.compile(listing, tmp_path / "tiny.dict")
    got, message = run_example(tmp_path / "tiny.dict", tmp_path / "none.txt", out)
    assert (got, message) == (255, "File not found: %s\n" % (tmp_path / "none.txt"))
    got, message = run_example(tmp_path / "tiny.dict", queries, tmp_path / "no" / "out.txt")
    assert got == 4 and message.startswith("Cannot write answers: %s" % (tmp_path / "no" / "out.txt"))
    assert out.read_bytes() == b"old answers"
    got, message = run_example(tmp_path / "tiny.dict", queries, out, "--workers", "1", "--scheduler", "x")
    assert got == 2 and "not allowed with argument" in message


def test_text_mode_corrects_lines_as_the_program_does(small, tmp_path):
    # Lines of text, CR LF and LF, the last without an end, corrected across
    # the workers in input order, as nearword --correct writes them.
    words = vocabulary(small)
    rng = __import__("random").Random(SEED)
    lines = []
    for i in range(400):
        picked = [rng.choice(words) for _ in range(rng.randrange(1, 8))]
        if picked and rng.randrange(3) == 0:
            w = picked[0]
            picked[0] = w[1:] + w[:1] if len(w) > 2 else w
        lines.append(" ".join(picked) + ("\r\n" if i % 7 == 0 else "\n"))
    text = tmp_path / "text.txt"
    text.write_bytes("".join(lines).encode()[:-1])
    from conftest import PROGRAM
    import subprocess
    want = subprocess.run([PROGRAM, "--correct", str(small)], stdin=open(text, "rb"),
                          capture_output=True, check=True).stdout
    status, err = run_example(small, text, tmp_path / "out.txt", "--text", "--workers", "4")
    assert status == 0, err
    assert (tmp_path / "out.txt").read_bytes() == want, "seed %d" % SEED
    status, err = run_example(small, text, tmp_path / "out.txt", "--text", "--errors",
                              tmp_path / "none.model", "--workers", "1")
    assert status == 255 and "File not found" in err
    # With a context model, as nearword --correct --context.
    (tmp_path / "prose.txt").write_bytes("".join(lines).encode())
    context = tmp_path / "en.ctx"
    from conftest import COMPILE_PROGRAM
    subprocess.run([COMPILE_PROGRAM, "--learn-context", str(tmp_path / "prose.txt"),
                    str(context)], capture_output=True, check=True)
    want = subprocess.run([PROGRAM, "--correct", "--context", str(context), str(small)],
                          stdin=open(text, "rb"), capture_output=True, check=True).stdout
    status, err = run_example(small, text, tmp_path / "out.txt", "--text", "--context", context,
                              "--workers", "2")
    assert status == 0, err
    assert (tmp_path / "out.txt").read_bytes() == want, "seed %d" % SEED
    status, err = run_example(small, text, tmp_path / "out.txt", "--text", "--context", small,
                              "--workers", "1")
    assert status == 3 and "Invalid context model" in err


def test_out_that_is_an_input_or_empty_is_refused(small, tmp_path):
    # OUT naming DICT or QUERIES (by any path) would replace it with the
    # answers: refused with the compile tool's message and status.
    queries = tmp_path / "queries.txt"
    queries.write_bytes(b"approx 1 helo\n")
    (tmp_path / "q-link.txt").symlink_to("queries.txt")
    before = small.read_bytes()
    for out, given in [(small, small), (tmp_path / "q-link.txt", queries), (tmp_path / "." / "queries.txt", queries)]:
        status, err = run_example(small, queries, out, "--workers", "1")
        assert (status, err) == (4, "%s: is the same file as the input %s; nothing written\n" % (out, given))
    assert small.read_bytes() == before and queries.read_bytes() == b"approx 1 helo\n"
    status, err = run_example(small, queries, "", "--workers", "1")
    assert (status, err) == (4, "Cannot write answers: : No such file or directory\n")


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGKILL])
def test_a_killed_run_leaves_out_and_its_folder_as_they_were(small, tmp_path, number):
    # The answers go to a file without a name until the commit; a signal
    # before it leaves OUT as it was and nothing beside it, and what a
    # killed run left earlier (a temporary named for a process that is gone)
    # is removed by the next run.
    queries = tmp_path / "queries.txt"
    # Enough lines that the run is still answering them when the signal
    # comes, however fast the machine.
    queries.write_bytes(query_file(vocabulary(small), lines=300) * 2000)
    out = tmp_path / "out.txt"
    out.write_bytes(b"old answers")
    gone = subprocess.Popen(["true"])
    gone.wait()
    (tmp_path / (".out.txt.%d.0a1b2c" % gone.pid)).write_bytes(b"left by a kill")
    run = subprocess.Popen([sys.executable, EXAMPLE, str(small), str(queries), str(out), "--workers", "1"],
                           stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (tmp_path / (".out.txt.%d.0a1b2c" % gone.pid)).exists():
        time.sleep(0.01)
    run.send_signal(number)
    run.communicate(timeout=60)
    assert run.returncode == -number
    assert out.read_bytes() == b"old answers"
    assert sorted(os.listdir(tmp_path)) == ["out.txt", "queries.txt"]
