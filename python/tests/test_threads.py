"""One Dictionary shared by Python threads: the same answers as from one
thread, and searches that leave the GIL to the other threads."""
import bisect
import os
import random
import sys
import threading
import time

import nearword

SEED = int(os.environ.get("NEARWORD_TEST_SEED", "20240611"))


def vocabulary(small):
    with open(os.path.join(os.path.dirname(small), "small.txt")) as f:
        return [line.split()[0] for line in f if line.strip()]


def run_threads(count, target):
    """Runs target(i) on `count` threads started together; their results."""
    results = [None] * count
    errors = []
    start = threading.Barrier(count)

    def body(i):
        try:
            start.wait(timeout=60)
            results[i] = target(i)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
        assert not t.is_alive(), "a thread did not finish"
    assert not errors, errors
    return results


def test_threads_sharing_one_dictionary_get_one_threads_answers(small):
    rng = random.Random(SEED)
    d = nearword.Dictionary(small)
    words = rng.sample(vocabulary(small), 150) + ["", "qqq", "x" * 50]
    expected = {(w, dist): d.lookup(w, dist) for w in words for dist in (0, 1, 2)}
    orders = [rng.sample(sorted(expected), len(expected)) for _ in range(8)]

    def lookups(i):
        return [(key, d.lookup(*key)) for key in orders[i]]

    for i, got in enumerate(run_threads(8, lookups)):
        for key, answer in got:
            assert answer == expected[key], "seed %d, thread %d, %r" % (SEED, i, key)


def test_lookup_many_from_several_threads_at_once(small):
    rng = random.Random(SEED + 1)
    d = nearword.Dictionary(small)
    words = rng.sample(vocabulary(small), 200)
    expected = [d.lookup(w, 2) for w in words]

    def many(i):
        return d.lookup_many(words, 2, threads=1 + i % 3)

    for i, got in enumerate(run_threads(4, many)):
        assert got == expected, "seed %d, thread %d" % (SEED + 1, i)


def seen_inside(call, calls=10):
    """In how many of `calls` runs of call() another Python thread ran in the
    middle of the call (from a tenth to six tenths of its time): all of them
    when call() releases the GIL, none when it holds it, since a thread that
    holds the GIL gives it up only between bytecodes, at the ends of the call.
    The switch interval is made short so that a thread that gets the GIL just
    before the call cannot keep it into the middle."""
    stamps = []
    stop = threading.Event()

    def spin():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 64 == 0:
                stamps.append(time.perf_counter())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    spinner = threading.Thread(target=spin)
    spinner.start()
    spans = []
    try:
        for _ in range(calls):
            start = time.perf_counter()
            call()
            spans.append((start, time.perf_counter()))
    finally:
        stop.set()
        spinner.join(timeout=60)
        sys.setswitchinterval(interval)
    inside = 0
    for start, end in spans:
        low, high = start + 0.1 * (end - start), start + 0.6 * (end - start)
        i = bisect.bisect_left(stamps, low)
        inside += i < len(stamps) and stamps[i] <= high
    return inside


def seen_inside_most(call, tries=3):
    """seen_inside, tried again while another thread was seen inside fewer
    than 8 of the 10 calls: on a loaded machine the spinning thread may not be
    scheduled during some calls even when the GIL is free."""
    best = 0
    for _ in range(tries):
        best = max(best, seen_inside(call))
        if best >= 8:
            break
    return best


def slow_dictionary(tmp_path):
    """A dictionary and a query slow enough that a call lasts milliseconds."""
    rng = random.Random(SEED + 2)
    words = {"".join(rng.choice("abcdefgh") for _ in range(rng.randint(3, 12))) for _ in range(60000)}
    listing = tmp_path / "slow.txt"
    listing.write_text("".join("%s %d\n" % (w, rng.randint(1, 1000)) for w in sorted(words)))
    nearword.compile(listing, tmp_path / "slow.dict")
    return nearword.Dictionary(tmp_path / "slow.dict")


def test_lookup_releases_the_gil_while_it_searches(tmp_path):
    d = slow_dictionary(tmp_path)
    # The detector itself: a C call that holds the GIL is never seen inside
    # (the least of three tries: on a loaded machine the sampling thread's
    # stamps can land late).
    assert min(seen_inside(lambda: sum(range(2 * 10**6))) for _ in range(3)) <= 2
    # No word lies within 6 of this query (8 of its letters are in no word),
    # so the search goes to the end of every distance up to 6 and answers
    # nothing: a long search and no Python objects to make.
    inside = seen_inside_most(lambda: d.lookup("abcdefghzzzzzzzz", 6, limit=1))
    assert inside >= 8, "another thread ran inside only %d of 10 lookups" % inside


def test_lookup_many_releases_the_gil_while_it_searches(tmp_path):
    d = slow_dictionary(tmp_path)
    inside = seen_inside_most(
        lambda: d.lookup_many(["abcdefghzzzzzzzz", "hgfedcbazzzzzzzz"] * 8, 6, limit=1, threads=2))
    assert inside >= 8, "another thread ran inside only %d of 10 calls" % inside
