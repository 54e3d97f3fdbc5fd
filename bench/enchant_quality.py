#!/usr/bin/python3
"""Suggestions through Enchant, as applications get them: each misspelling
of a list of pairs (misspelling TAB correction) on a line of its own through
`enchant-2 -d TAG -a`, once with each provider first in an ordering file of
a temporary configuration folder; how often the first suggestion is the
correction (case folded), how often it is among the first five, and the
words checked a second.

    bench/enchant_quality.py [--tag en_US] [--pairs FILE] [--count N] PROVIDER...

PROVIDER is an Enchant provider's name (nearword, hunspell, aspell). The
pairs are the data folder's queries-public.tsv unless named (NEARWORD_DATA,
else ../shared/data); the first N of them (all by default), each word once.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def read_pairs(path, count):
    seen, pairs = set(), []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 2 or not parts[0] or " " in parts[0] or parts[0] in seen:
                continue
            seen.add(parts[0])
            pairs.append((parts[0], parts[1]))
            if count and len(pairs) == count:
                break
    return pairs


def run(provider, tag, words):
    with tempfile.TemporaryDirectory() as config:
        os.makedirs(os.path.join(config, "enchant"))
        with open(os.path.join(config, "enchant", "enchant.ordering"), "w") as f:
            f.write("%s:%s\n*:%s\n" % (tag, provider, provider))
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        lsmod = subprocess.run(["enchant-lsmod-2", "-lang", tag], env=env, capture_output=True,
                               text=True, check=False).stdout.strip()
        text = "".join("^" + w + "\n" for w in words)
        start = time.perf_counter()
        out = subprocess.run(["enchant-2", "-d", tag, "-a"], input=text, env=env, capture_output=True,
                             text=True, check=True).stdout
        seconds = time.perf_counter() - start
    answers, current = [], None
    for line in out.split("\n")[1:]:
        if line == "":
            answers.append(current)
            current = None
        elif line.startswith("&"):
            current = [s.strip() for s in line.split(":", 1)[1].split(",")]
        elif line.startswith("*"):
            current = "right"
        elif line.startswith("#"):
            current = []
    return answers[: len(words)], seconds, lsmod


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = os.environ.get("NEARWORD_DATA", os.path.join(here, "..", "..", "shared", "data"))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tag", default="en_US")
    p.add_argument("--pairs", default=os.path.join(data, "queries-public.tsv"))
    p.add_argument("--count", type=int, default=0)
    p.add_argument("providers", nargs="+")
    args = p.parse_args()
    pairs = read_pairs(args.pairs, args.count)
    words = [w for w, _ in pairs]
    print("| provider (dictionary) | pairs | first | in first five | taken as right | words/s |")
    print("|---|---|---|---|---|---|")
    for provider in args.providers:
        answers, seconds, lsmod = run(provider, args.tag, words)
        if len(answers) != len(words):
            sys.exit("%s answered %d of %d words" % (provider, len(answers), len(words)))
        first = five = right = 0
        for (_, correct), a in zip(pairs, answers):
            if a == "right":
                right += 1
                continue
            s = [x.casefold() for x in (a or [])]
            first += bool(s) and s[0] == correct.casefold()
            five += correct.casefold() in s[:5]
        n = len(pairs)
        print("| %s (%s) | %d | %.1f%% | %.1f%% | %.1f%% | %.0f |" %
              (provider, lsmod, n, 100 * first / n, 100 * five / n, 100 * right / n, n / seconds))


if __name__ == "__main__":
    main()
