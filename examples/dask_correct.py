#!/usr/bin/env python3
"""Answers a query file on a Dask cluster, byte for byte as `nearword DICT < QUERIES`;
with --text, corrects a file of text lines as `nearword --correct DICT < QUERIES`.

    dask_correct.py DICT QUERIES OUT [--text [--errors MODEL] [--context CONTEXT]] [--mmap]
                    [--scheduler ADDRESS [--timeout S] | --workers N]

QUERIES is read by the workers as a bag of lines in blocks (dask.bag.read_text),
so DICT and QUERIES must be readable at the same path on every worker: on each
machine, or on a shared folder. Each worker process opens DICT once, when it
joins (a worker plugin), and answers each block of lines with
Dictionary.lookup_many. The client writes the answer lines to OUT in input
order.

OUT is written as nearword-compile writes its outputs: a file (through a
symlink, the file it points to) is replaced only when every answer is in, by a
new file beside it that keeps the old one's mode, and is left as it was when
the run fails; a device or FIFO (/dev/stdout, /dev/null) is written straight
into; a folder, a file the user may not write, or DICT, QUERIES or MODEL
themselves, are refused before the run starts. The new file has no name until
the commit where the file system allows (O_TMPFILE), so a run killed even by
SIGKILL leaves nothing beside OUT; SIGTERM and SIGHUP end the run through its
cleanup. A temporary that a kill during the commit leaves (".OUT.PID.XXXXXX")
is removed by the next run that writes OUT.

With --text, each line of QUERIES is text: the workers correct it with
Dictionary.correct_many (with the error model of MODEL, written by
nearword-compile --learn-errors, or the built-in one, and with the context
model of CONTEXT, written by nearword-compile --learn-context or --pairs,
when given), and OUT gets each line corrected with its own line end, in
input order.

Each worker reads DICT into its own memory; with --mmap it maps DICT instead,
so that the workers of one machine share one copy, and DICT may then only be
replaced by renaming a new file over it, never by writing into it.

With --scheduler, the cluster is the one at ADDRESS (tcp://HOST:PORT, from
`dask scheduler`); without it, a local cluster of N worker processes of one
thread each (default: one per core). --timeout S bounds the wait for the
scheduler, and the wait for a worker when the cluster has none left.

Exit status: 0 done; 2 usage; 3 DICT is not a compiled dictionary (or MODEL
not an error model, CONTEXT not a context model); 4 OUT
cannot be written; 5 the cluster cannot be reached, a worker cannot open DICT,
or the cluster fails before the answers are in; 255 DICT or QUERIES cannot be
opened (or MODEL, or CONTEXT).
"""
import argparse
import collections
import concurrent.futures
import errno
import logging
import os
import random
import re
import signal
import stat
import sys
import time

import nearword
from distributed import Client, LocalCluster, get_worker
from distributed.diagnostics.plugin import WorkerPlugin

# What the query program reads: fgets pieces of at most 1023 bytes (a longer
# line arrives in pieces, each handled as a line of its own), each parsed
# with sscanf("approx %d %1023s"): "approx" at the very start, blanks
# optional before the number and the word, the word a run of non-blank
# bytes. sscanf reads up to a zero byte; the C locale's blanks are these six.
PIECE = 1023
QUERY = re.compile(rb"approx[ \t\n\v\f\r]*([+-]?[0-9]+)[ \t\n\v\f\r]*([^ \t\n\v\f\r]+)")
PLUGIN = "nearword-dictionary"
AHEAD = 3  # blocks fetched ahead of the one being written


def query_of(piece):
    """(distance, word) of a query piece, or None for a line with no answer.
    The distance is what %d stores: strtol's value, clamped to 64 bits, then
    cut to a 32-bit int."""
    found = QUERY.match(piece.split(b"\0", 1)[0])
    if found is None:
        return None
    distance = max(-(2**63), min(2**63 - 1, int(found.group(1))))
    distance = (distance + 2**31) % 2**32 - 2**31
    return distance, found.group(2)


def answer_lines(dictionary, lines, threads=1):
    """The answer lines of `lines` (bytes, each with its newline but perhaps
    the last), joined, as the query program writes them. The queries of each
    distance go to lookup_many together, which writes their answer lines."""
    queries = []
    for line in lines:
        for start in range(0, len(line), PIECE):
            query = query_of(line[start:start + PIECE])
            if query is not None:
                queries.append(query)
    by_distance = {}
    for i, (distance, word) in enumerate(queries):
        by_distance.setdefault(distance, []).append(i)
    answers = [b""] * len(queries)
    for distance, indices in by_distance.items():
        found = dictionary.lookup_many([queries[i][1] for i in indices], distance, threads=threads,
                                       json=True)
        for i, line in zip(indices, found):
            answers[i] = line
    return b"".join(answers)


def corrected_lines(dictionary, lines, model=None, threads=1, context=None):
    """`lines` (bytes, each with its newline but perhaps the last) corrected,
    joined, as `nearword --correct` writes them: each with its own line end
    (LF or CR LF), a last line without one given a newline."""
    texts, ends = [], []
    for line in lines:
        end = b"\r\n" if line.endswith(b"\r\n") else b"\n"
        texts.append(line[:-len(end)] if line.endswith(end) else line)
        ends.append(end)
    found = dictionary.correct_many(texts, 2, threads=threads, model=model, context=context)
    return b"".join(c.text.encode("utf-8", "surrogateescape") + end for c, end in zip(found, ends))


class DictionaryPlugin(WorkerPlugin):
    """Opens the dictionary (and the models of --text) once in each
    worker process, when it starts or joins; the blocks it answers use that
    one Dictionary."""

    name = PLUGIN

    def __init__(self, path, mmap=False, text=False, errors=None, context=None):
        self.path = path
        self.mmap = mmap
        self.text = text
        self.errors = errors
        self.context_path = context
        self.dictionary = None
        self.model = None
        self.context = None
        self.opens = 0  # in this worker: 1 once it has joined

    def setup(self, worker):
        self.dictionary = nearword.Dictionary(self.path, mmap=self.mmap)
        if self.errors is not None:
            self.model = nearword.ErrorModel(self.errors)
        if self.context_path is not None:
            self.context = nearword.ContextModel(self.context_path)
        self.opens += 1


def answer_block(lines):
    """One block of the bag: its lines (str, one char per byte) to answers,
    or with --text to corrected lines."""
    plugin = get_worker().plugins[PLUGIN]
    raw = [line.encode("latin-1") for line in lines]
    if plugin.text:
        return [corrected_lines(plugin.dictionary, raw, plugin.model, context=plugin.context)]
    return [answer_lines(plugin.dictionary, raw)]


def blocks_for(client, queries):
    """Bytes per block: four blocks per worker thread, so that a slow block
    does not hold up the end."""
    threads = max(1, sum(client.nthreads().values()))
    return max(1, -(-os.path.getsize(queries) // (4 * threads)))


def correct(client, dict_path, queries, out, mmap=False, patience=30, text=False, errors=None,
            context=None):
    """Answers `queries` into `out` (a binary file, or anything with a write
    method) on the cluster of `client`; returns the number of blocks. Raises
    ClusterError when the cluster has had no worker for `patience` seconds
    while answers are awaited."""
    import dask.bag

    if os.path.getsize(queries) == 0:
        return 0  # read_text finds no block in an empty file
    replies = client.register_worker_plugin(DictionaryPlugin(dict_path, mmap, text, errors, context),
                                            name=PLUGIN)
    for worker, reply in sorted(replies.items()):
        if reply.get("status") != "OK":
            raise ClusterError("worker %s cannot open the dictionary: %s" % (worker, reply.get("exception")))
    # latin-1 turns each byte into one char and back, and a line ends at
    # "\n" alone, as for fgets; "\r" stays in the line.
    lines = dask.bag.read_text(queries, blocksize=blocks_for(client, queries),
                               encoding="latin-1", linedelimiter="\n")
    futures = client.compute(lines.map_partitions(answer_block).to_delayed())
    # Blocks are fetched a few ahead of the one being written, so that the
    # transfer of the next overlaps the writing of this one; at most AHEAD
    # answered blocks wait in the client's memory.
    fetcher = concurrent.futures.ThreadPoolExecutor(max_workers=2)
    try:
        fetching = collections.deque()
        for future in futures:
            fetching.append((future, fetcher.submit(future.result)))
            if len(fetching) > AHEAD:
                write_block(client, out, patience, *fetching.popleft())
        while fetching:
            write_block(client, out, patience, *fetching.popleft())
    except BaseException:
        # The fetches still waiting end with the cancellation.
        client.cancel(futures)
        raise
    finally:
        fetcher.shutdown(wait=True)
    return len(futures)


def write_block(client, out, patience, future, fetched):
    idle_since = None  # when the cluster was first seen without a worker
    while True:
        try:
            parts = fetched.result(timeout=1)
            break
        except concurrent.futures.TimeoutError:
            # A cluster whose workers are gone waits for new ones for ever.
            if client.nthreads():
                idle_since = None
            elif idle_since is None:
                idle_since = time.monotonic()
            elif time.monotonic() - idle_since >= patience:
                raise ClusterError("no worker left for %g seconds" % patience)
    for part in parts:
        out.write(part)
    future.release()


class ClusterError(Exception):
    """The cluster cannot be reached or cannot answer."""


def temporary_name(name):
    """A fresh name for a temporary of the file `name`: ".NAME.PID.XXXXXX",
    the id of this process in it, as nearword-compile names its own."""
    return ".%s.%d.%06x" % (name, os.getpid(), random.getrandbits(24))


def remove_stale_temporaries(folder, name):
    """Removes the temporaries of `name` that a run killed by SIGKILL left
    in `folder`: those whose process no longer runs."""
    pattern = re.compile(r"\.%s\.([0-9]+)\.[0-9a-f]{6}\Z" % re.escape(name))
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        found = pattern.match(entry)
        if found is None or int(found.group(1)) == os.getpid():
            continue
        try:
            os.kill(int(found.group(1)), 0)
        except ProcessLookupError:
            try:
                os.unlink(os.path.join(folder, entry))
            except OSError:
                pass
        except OSError:
            pass  # a process of another user: it runs


class OutputError(Exception):
    """OUT cannot be opened, written or put in place; the message says why."""


class Output:
    """OUT, opened for the answers as nearword-compile opens its outputs:
    write() the answers, then commit() to put them in place; discard() (or a
    failure) leaves OUT as it was."""

    def __init__(self, path):
        self.path = path
        self.temporary = None
        self.unnamed = False
        if not path:
            raise OutputError(": %s" % os.strerror(errno.ENOENT))
        self.target = os.path.realpath(path)  # through every symlink
        try:
            st = os.stat(self.target)
        except FileNotFoundError:
            st = None
        except OSError as e:
            self.fail(e)
        if st is not None and stat.S_ISDIR(st.st_mode):
            raise OutputError("%s: is a folder, not a file" % path)
        try:
            if st is not None and not stat.S_ISREG(st.st_mode):
                # A device or FIFO cannot be replaced: written straight into.
                self.file = os.fdopen(os.open(self.target, os.O_WRONLY | os.O_NOCTTY), "wb")
                return
            if st is not None:
                # A file the user could not open for writing is not theirs to
                # replace, as `> OUT` would refuse it.
                os.close(os.open(self.target, os.O_WRONLY | os.O_NOCTTY))
            folder, name = os.path.split(self.target)
            remove_stale_temporaries(folder, name)
            self.file = self.open_temporary(folder, name)
            if st is None:
                umask = os.umask(0)  # as the shell creates a file for `> OUT`
                os.umask(umask)
                os.fchmod(self.file.fileno(), 0o666 & ~umask)
            else:
                try:  # the owner first: a change of owner clears the set-id bits
                    os.fchown(self.file.fileno(), st.st_uid, st.st_gid)
                except PermissionError:
                    pass
                os.fchmod(self.file.fileno(), stat.S_IMODE(st.st_mode))
        except OSError as e:
            self.discard()
            self.fail(e)

    def open_temporary(self, folder, name):
        """The file the answers go to until the commit: without a name
        (O_TMPFILE) where the file system allows, so that not even SIGKILL
        leaves it behind; elsewhere named temporary_name(name)."""
        if hasattr(os, "O_TMPFILE") and os.path.isdir("/proc/self/fd"):
            try:
                fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600)
                self.unnamed = True
                return os.fdopen(fd, "wb")
            except OSError as e:
                if e.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                    raise
        for _ in range(100):
            candidate = os.path.join(folder, temporary_name(name))
            try:
                fd = os.open(candidate, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
            except FileExistsError:
                continue
            self.temporary = candidate
            return os.fdopen(fd, "wb")
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))

    def fail(self, error):
        raise OutputError("%s: %s" % (self.path, error.strerror or error))

    def write(self, data):
        try:
            self.file.write(data)
        except OSError as e:
            self.fail(e)

    def commit(self):
        """Every answer synced to the file, then the file put in place and
        its folder synced, so that a power cut cannot lose the new name."""
        try:
            self.file.flush()
            if self.temporary is None and not self.unnamed:
                self.file.close()  # a device or FIFO, written straight into
                return
            os.fsync(self.file.fileno())
            if self.unnamed:
                # A name only for the moment of the rename.
                # (A folder descriptor makes os.link call linkat, which
                # follows the descriptor's link to the file.)
                folder, name = os.path.split(self.target)
                folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    for _ in range(100):
                        candidate = temporary_name(name)
                        try:
                            os.link("/proc/self/fd/%d" % self.file.fileno(), candidate,
                                    dst_dir_fd=folder_fd, follow_symlinks=True)
                        except FileExistsError:
                            continue
                        self.temporary = os.path.join(folder, candidate)
                        break
                    else:
                        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST))
                finally:
                    os.close(folder_fd)
            self.file.close()
            os.replace(self.temporary, self.target)
            self.temporary = None
            folder = os.open(os.path.dirname(self.target), os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)
        except OSError as e:
            self.fail(e)

    def discard(self):
        try:
            self.file.close()
        except (OSError, AttributeError):
            pass
        if self.temporary is not None:
            os.unlink(self.temporary)
            self.temporary = None


def interrupted(number, frame):
    """SIGTERM or SIGHUP: the run stops through its cleanup, then ends by
    the signal."""
    raise Interrupted(number)


class Interrupted(BaseException):
    """A signal that ends the run."""


def fail(status, message):
    print(message, file=sys.stderr)
    sys.exit(status)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Answers a query file on a Dask cluster, as nearword DICT < QUERIES would.")
    parser.add_argument("dict", metavar="DICT", help="a dictionary compiled by nearword-compile")
    parser.add_argument("queries", metavar="QUERIES", help="lines 'approx N WORD' (with --text: text)")
    parser.add_argument("out", metavar="OUT", help="where the answer lines go")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster")
    where.add_argument("--workers", metavar="N", type=int,
                       help="a local cluster of N worker processes (default: one per core)")
    parser.add_argument("--timeout", metavar="S", type=float, default=30,
                        help="seconds to wait for the scheduler, or for a worker when none is left "
                             "(default: 30)")
    parser.add_argument("--mmap", action="store_true",
                        help="map DICT in each worker instead of reading it (replace DICT only by renaming)")
    parser.add_argument("--text", action="store_true",
                        help="QUERIES is text: correct each line, as nearword --correct does")
    parser.add_argument("--errors", metavar="MODEL",
                        help="with --text, the error model of MODEL instead of the built-in one")
    parser.add_argument("--context", metavar="CONTEXT",
                        help="with --text, choose each sentence's words by the context model of CONTEXT")
    args = parser.parse_args(argv)
    if args.errors is not None and not args.text:
        parser.error("--errors is an option of --text")
    if args.context is not None and not args.text:
        parser.error("--context is an option of --text")
    # A failure is reported in one line below; Dask's own log lines of it
    # (a lost connection, a retry) would come first.
    logging.getLogger("distributed").setLevel(logging.CRITICAL)

    # The client checks what it can before any worker starts, with the
    # messages and statuses of the query program.
    dict_path = os.path.abspath(args.dict)
    queries = os.path.abspath(args.queries)
    try:
        nearword.Dictionary(dict_path)
    except FileNotFoundError as e:
        fail(255, str(e))
    except nearword.InvalidDictionary as e:
        fail(3, str(e))
    # The models, opened once here for their messages and statuses.
    errors = os.path.abspath(args.errors) if args.errors is not None else None
    context = os.path.abspath(args.context) if args.context is not None else None
    for path, kind, invalid in ((errors, nearword.ErrorModel, nearword.InvalidErrorModel),
                                (context, nearword.ContextModel, nearword.InvalidContextModel)):
        if path is None:
            continue
        try:
            kind(path)
        except FileNotFoundError as e:
            fail(255, str(e))
        except invalid as e:
            fail(3, str(e))
    if not os.path.isfile(queries) or not os.access(queries, os.R_OK):
        fail(255, "File not found: %s" % args.queries)
    # OUT is refused, as nearword-compile refuses its own outputs, when it
    # is one of the inputs: the answers would replace them.
    for given, path in ((args.dict, dict_path), (args.queries, queries), (args.errors, errors),
                        (args.context, context)):
        try:
            same = path is not None and os.path.samefile(args.out, path)
        except OSError:
            same = False
        if same:
            fail(4, "%s: is the same file as the input %s; nothing written" % (args.out, given))
    try:
        out = Output(args.out)
    except OutputError as e:
        fail(4, "Cannot write answers: %s" % e)
    # SIGTERM and SIGHUP end the run as Ctrl-C does, through the cleanup
    # below, so that OUT stays as it was and no temporary is left.
    for number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) is not signal.SIG_IGN:
            signal.signal(number, interrupted)

    cluster = None
    try:
        try:
            if args.scheduler:
                client = Client(args.scheduler, timeout=args.timeout)
            else:
                workers = args.workers or len(os.sched_getaffinity(0))
                cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
                client = Client(cluster)
        except OSError as e:
            raise ClusterError("cannot reach the scheduler %s: %s" % (args.scheduler, e))
        with client:
            correct(client, dict_path, queries, out, args.mmap, args.timeout, args.text, errors, context)
        out.commit()
    except OutputError as e:
        fail(4, "Cannot write answers: %s" % e)
    except ClusterError as e:
        fail(5, "Cluster failed: %s" % e)
    except Interrupted as e:
        number = e.args[0]
        out.discard()
        if cluster is not None:
            cluster.close()
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        raise
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as e:  # noqa: B036 - Dask's cancellations are BaseExceptions
        # Whatever the cluster raised (a worker lost for good, the scheduler
        # gone, the answers cancelled) ends the run before the answers are in.
        fail(5, "Cluster failed: %s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else "no message"))
    finally:
        out.discard()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main(sys.argv[1:])
