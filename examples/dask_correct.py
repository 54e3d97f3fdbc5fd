#!/usr/bin/env python3
"""Answers a query file on a Dask cluster, byte for byte as `nearword DICT < QUERIES`.

    dask_correct.py DICT QUERIES OUT [--scheduler ADDRESS [--timeout S] | --workers N]

QUERIES is read by the workers as a bag of lines in blocks (dask.bag.read_text),
so DICT and QUERIES must be readable at the same path on every worker: on each
machine, or on a shared folder. Each worker process opens DICT once, when it
joins (a worker plugin), and answers each block of lines with
Dictionary.lookup_many. The client writes the answer lines to OUT in input
order, into a temporary file beside it that is renamed into place at the end.

With --scheduler, the cluster is the one at ADDRESS (tcp://HOST:PORT, from
`dask scheduler`); without it, a local cluster of N worker processes of one
thread each (default: one per core).

Exit status: 0 done; 2 usage; 3 DICT is not a compiled dictionary; 4 OUT
cannot be written; 5 the cluster cannot be reached or a worker cannot open
DICT; 255 DICT or QUERIES cannot be opened.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import sys
import tempfile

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


class DictionaryPlugin(WorkerPlugin):
    """Opens the dictionary once in each worker process, when it starts or
    joins; the blocks it answers use that one Dictionary."""

    name = PLUGIN

    def __init__(self, path):
        self.path = path
        self.dictionary = None
        self.opens = 0  # in this worker: 1 once it has joined

    def setup(self, worker):
        self.dictionary = nearword.Dictionary(self.path)
        self.opens += 1


def answer_block(lines):
    """One block of the bag: its lines (str, one char per byte) to answers."""
    dictionary = get_worker().plugins[PLUGIN].dictionary
    return [answer_lines(dictionary, [line.encode("latin-1") for line in lines])]


def blocks_for(client, queries):
    """Bytes per block: four blocks per worker thread, so that a slow block
    does not hold up the end."""
    threads = max(1, sum(client.nthreads().values()))
    return max(1, -(-os.path.getsize(queries) // (4 * threads)))


def correct(client, dict_path, queries, out):
    """Answers `queries` into the open binary file `out` on the cluster of
    `client`; returns the number of blocks."""
    import dask.bag

    if os.path.getsize(queries) == 0:
        return 0  # read_text finds no block in an empty file
    replies = client.register_worker_plugin(DictionaryPlugin(dict_path), name=PLUGIN)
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
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as fetcher:
        fetching = collections.deque()
        for future in futures:
            fetching.append((future, fetcher.submit(future.result)))
            if len(fetching) > AHEAD:
                write_block(out, *fetching.popleft())
        while fetching:
            write_block(out, *fetching.popleft())
    return len(futures)


def write_block(out, future, fetched):
    for part in fetched.result():
        out.write(part)
    future.release()


class ClusterError(Exception):
    """The cluster cannot be reached or cannot answer."""


def fail(status, message):
    print(message, file=sys.stderr)
    sys.exit(status)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Answers a query file on a Dask cluster, as nearword DICT < QUERIES would.")
    parser.add_argument("dict", metavar="DICT", help="a dictionary compiled by nearword-compile")
    parser.add_argument("queries", metavar="QUERIES", help="lines 'approx N WORD'")
    parser.add_argument("out", metavar="OUT", help="where the answer lines go")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster")
    where.add_argument("--workers", metavar="N", type=int,
                       help="a local cluster of N worker processes (default: one per core)")
    parser.add_argument("--timeout", metavar="S", type=float, default=30,
                        help="seconds to wait for the scheduler (default: 30)")
    args = parser.parse_args(argv)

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
    if not os.path.isfile(queries) or not os.access(queries, os.R_OK):
        fail(255, "File not found: %s" % args.queries)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    try:
        temporary = tempfile.NamedTemporaryFile(dir=out_dir, prefix=".dask_correct.", delete=False)
    except OSError as e:
        fail(4, "Cannot write answers: %s: %s" % (args.out, e.strerror))

    # Like a file the shell creates for `> OUT`.
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary.name, 0o666 & ~umask)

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
        with client, temporary:
            correct(client, dict_path, queries, temporary)
            temporary.flush()
            os.fsync(temporary.fileno())
        os.replace(temporary.name, args.out)
    except ClusterError as e:
        fail(5, "Cluster failed: %s" % e)
    except OSError as e:
        fail(4, "Cannot write answers: %s: %s" % (args.out, e.strerror or e))
    finally:
        if os.path.exists(temporary.name):
            os.unlink(temporary.name)
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main(sys.argv[1:])
