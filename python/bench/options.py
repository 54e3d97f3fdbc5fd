#!/usr/bin/env python3
"""Queries per second of lookups with and without their options, one thread:
ignore_case against the plain search at distances 1, 2 and 3, on the English
list (first format) with the public misspellings, on subtlex-en.txt (first
format, a list that keeps the capitals of names) with the same misspellings,
and on de-100k.txt (UTF-8) with words of its own edited at random; and
limit=1 and closest against the full answer at distance 2 on the English
list. Lists without a capital are searched without the fold (for the folded
query), so their ratio is that of the plain search; subtlex-en's is the
folded engines'.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/options.py BUILD DATA

Each figure comes from passes of lookup_many(threads=1, json=True) over the
same words, the plain one and the one with the option in turn, nine pairs:
the medians of each side and of the pairs' ratios.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import nearword


def once(d, words, distance, **options):
    start = time.perf_counter()
    d.lookup_many(words, distance, threads=1, json=True, **options)
    return len(words) / (time.perf_counter() - start)


def paired(d, words, distance, options, rounds=9):
    """The plain pass and the pass with `options`, in turn, `rounds` times:
    the median of each one's queries per second and of the pairs' ratios,
    so that a drift of the machine's speed falls on both sides of a pair."""
    plain, other, ratios = [], [], []
    for _ in range(rounds):
        a = once(d, words, distance)
        b = once(d, words, distance, **options)
        plain.append(a)
        other.append(b)
        ratios.append(b / a)
    return statistics.median(plain), statistics.median(other), statistics.median(ratios)


def main(build, data):
    tmp = tempfile.mkdtemp()
    compile_tool = os.path.join(build, "nearword-compile")
    en_path, de_path = os.path.join(tmp, "en.dict"), os.path.join(tmp, "de.dict")
    subprocess.run([compile_tool, "--clamp", os.path.join(data, "frequency_dictionary_en_82_765.txt"), en_path],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run([compile_tool, "--utf8", "--clamp", os.path.join(data, "de-100k.txt"), de_path],
                   check=True, stderr=subprocess.DEVNULL)
    subtlex_path = os.path.join(tmp, "subtlex.dict")
    subprocess.run([compile_tool, "--clamp", os.path.join(data, "subtlex-en.txt"), subtlex_path],
                   check=True, stderr=subprocess.DEVNULL)
    with open(os.path.join(data, "queries-public.tsv"), encoding="utf-8") as f:
        misspellings = [line.split("\t")[0] for line in f if line.strip()][:5000]
    rng = random.Random(29)
    with open(os.path.join(data, "de-100k.txt"), encoding="utf-8") as f:
        german = [line.split()[0] for line in f if line.strip()][:50000]

    def edited(word):
        w = list(word)
        for _ in range(rng.randint(1, 2)):
            i = rng.randrange(len(w))
            op = rng.randrange(3)
            if op == 0:
                w[i] = rng.choice("abcdefghijklmnopqrstuvwxyzäöüß")
            elif op == 1:
                w.insert(i, rng.choice("abcdefghijklmnopqrstuvwxyz"))
            elif len(w) > 1:
                del w[i]
        return "".join(w)

    german_queries = [edited(rng.choice(german)) for _ in range(5000)]
    en, de = nearword.Dictionary(en_path), nearword.Dictionary(de_path)
    subtlex = nearword.Dictionary(subtlex_path)
    print("list\td\tplain_qps\tignore_case_qps\tratio (median of 9 pairs)")
    for name, d, words in (("en-82k", en, misspellings), ("subtlex-en", subtlex, misspellings),
                           ("de-100k", de, german_queries)):
        for distance in (1, 2, 3):
            # A pass at d = 1 takes a few tens of milliseconds: four times
            # the words, so that the machine's noise weighs less.
            passes = words * 4 if distance == 1 else words
            plain, folded, ratio = paired(d, passes, distance, {"ignore_case": True})
            print("%s\t%d\t%.0f\t%.0f\t%.2f" % (name, distance, plain, folded, ratio), flush=True)
    for name, options in (("limit=1", {"limit": 1}), ("closest", {"closest": True})):
        full, fast, ratio = paired(en, misspellings, 2, options)
        print("en-82k\t2\tfull %.0f\t%s %.0f\t%.2f" % (full, name, fast, ratio))
    same = sum(en.lookup(w, 2, limit=1) == en.lookup(w, 2)[:1] for w in misspellings)
    print("limit=1 first answer equal to the full answer's first: %d of %d" % (same, len(misspellings)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build",
         sys.argv[2] if len(sys.argv) > 2 else os.environ.get("NEARWORD_DATA", "../shared/data"))
