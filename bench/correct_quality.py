#!/usr/bin/python3
"""How well text comes back: correction of prose with real misspellings, and
segmentation of the same prose without its spaces.

The prose is Debian's fortunes (installed with apt-get when missing): the
lines of the plain fortune files that are mostly words. About one word in
twenty, among those that the public pairs misspell, is replaced by one of
its real misspellings (a fixed, printed seed), keeping its capitals. The
lines are corrected with a model learned from those pairs and the English
list, at maximum distance 2, and with aspell (aspell -a --sug-mode=normal:
each word it flags replaced by its first suggestion) beside it. Then every
space is taken out of the clean lines and the result segmented.

    PYTHONPATH=build/python /usr/bin/python3 bench/correct_quality.py \\
        DICT PAIRS.tsv [--lines N] [--seed S] [--no-aspell] \\
        [--model MODEL] [--context CONTEXT] [--held-out]

With --context, correction and segmentation are also measured with that
context model, and the failures of both runs are counted by class. With
--held-out, the prose is only every third plain fortune file (in the order
of their names), those that bench/english-setup --hold-out leaves out of
its context model. --model takes an error model file in place of one
learned from PAIRS.

Prints Markdown tables on standard output.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

import aspell
import nearword

FORTUNES = "/usr/share/games/fortunes"
WORD = re.compile(r"[A-Za-z]+(?:'[A-Za-z]+)?")


def fortune_lines(limit, held_out=False):
    if not os.path.isdir(FORTUNES):
        print("installing fortunes (apt-get install -y fortunes)", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-qq", "fortunes"], check=False,
                       stdout=subprocess.DEVNULL)
    lines = []
    names = [name for name in sorted(os.listdir(FORTUNES))
             if "." not in name and os.path.isfile(os.path.join(FORTUNES, name))
             and name not in ("art", "ascii-art")]
    for i, name in enumerate(names):
        path = os.path.join(FORTUNES, name)
        if held_out and i % 3 != 0:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                words = WORD.findall(line)
                # Prose: several words, few other characters.
                if line == "%" or len(words) < 4 or sum(map(len, words)) < 0.7 * len(line.replace(" ", "")):
                    continue
                lines.append(line)
    return lines[:limit]


def misspell(lines, pairs, rng, rate=20):
    """The lines with about one word in `rate` that has misspellings
    replaced by one; and per line the (start, end, clean, typo) of each
    word, in the misspelt line's bytes."""
    typos = {}
    for typed, intended in pairs:
        typos.setdefault(intended, []).append(typed)
    out, spans = [], []
    for line in lines:
        text, at, words = "", 0, []
        for m in WORD.finditer(line):
            text += line[at:m.start()]
            clean = m.group(0)
            word = clean
            choices = typos.get(clean.lower())
            if choices and rng.randrange(rate) == 0:
                word = rng.choice(choices)
                if clean[0].isupper():
                    word = word[0].upper() + word[1:]
            start = len(text.encode())
            text += word
            words.append((start, len(text.encode()), clean, word))
            at = m.end()
        text += line[at:]
        out.append(text)
        spans.append(words)
    return out, spans


def score(spans, changes):
    """fixed / misspelt, changed right words / right words. `changes` per
    line: (start, end, replacement) in the misspelt line's bytes."""
    fixed = misspelt = changed = right = 0
    for words, edits in zip(spans, changes):
        for start, end, clean, typo in words:
            touching = [e for e in edits if e[0] < end and e[1] > start]
            if typo != clean:
                misspelt += 1
                fixed += any(e[0] == start and e[1] == end and e[2] == clean for e in touching)
            else:
                right += 1
                changed += bool(touching)
    return fixed / max(misspelt, 1), changed / max(right, 1), misspelt, right


def failure_classes(d, spans, corrected):
    """The misspellings left unfixed and the right words changed, counted
    by why: a misspelling that is itself a word of the dictionary, one whose
    correction was offered only as an alternative, one given another
    replacement, one left alone; a right word the dictionary lacks, one
    joined or split, one of the dictionary taken for another."""
    classes = {}
    def count(key):
        classes[key] = classes.get(key, 0) + 1
    for words, c in zip(spans, corrected):
        for start, end, clean, typo in words:
            touching = [e for e in c.edits if e.offset < end and e.offset + e.length > start]
            exact = [e for e in touching if e.offset == start and e.offset + e.length == end]
            if typo != clean:
                if any(e.replacement == clean for e in exact):
                    continue
                if d.contains(typo, ignore_case=True):
                    count("misspelling: itself a word (real-word error)")
                elif any(clean in e.alternatives for e in exact) or any(
                        u.offset == start and (u.replacement == clean or clean in u.alternatives)
                        for u in c.unknown):
                    count("misspelling: right word among the alternatives")
                elif touching:
                    count("misspelling: another replacement")
                else:
                    count("misspelling: kept, nothing near enough")
            elif touching:
                if not exact or any(" " in e.replacement for e in touching):
                    count("right word: joined or split")
                elif not d.contains(clean, ignore_case=True):
                    count("right word: not in the dictionary")
                else:
                    count("right word: taken for another word")
    return classes


def aspell_changes(lines):
    """Per line, (start, end, first suggestion) of each word aspell flags;
    None without aspell."""
    checked = aspell.check_lines(lines)
    if checked is None:
        return None
    return [[(at, at + len(word.encode()), s[0]) for word, at, s in found if s]
            for found in checked]


def segmentation(d, lines, context=None):
    """Words recovered exactly (both ends right) when the spaces are gone."""
    got = total = 0
    for line in lines:
        joined = line.replace(" ", "")
        def spans(text):
            # Runs of letters between spaces and other characters, as spans
            # of the text without its spaces.
            out, at = set(), 0
            for token in re.findall(r"[A-Za-z']+|[^A-Za-z' ]+| ", text):
                if token == " ":
                    continue
                if re.match(r"[A-Za-z']", token):
                    out.add((at, at + len(token)))
                at += len(token)
            return out
        want = spans(line)
        total += len(want)
        got += len(want & spans(d.segment(joined, context=context)))
    return got / max(total, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dictionary")
    parser.add_argument("pairs")
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=31)
    parser.add_argument("--no-aspell", action="store_true")
    parser.add_argument("--model")
    parser.add_argument("--context")
    parser.add_argument("--held-out", action="store_true")
    args = parser.parse_args()
    d = nearword.Dictionary(args.dictionary)
    with open(args.pairs, encoding="utf-8") as f:
        pairs = [tuple(line.rstrip("\r\n").split("\t")) for line in f if line.strip()]
    model = nearword.ErrorModel(args.model) if args.model else nearword.ErrorModel.learn(pairs)
    start = time.perf_counter()
    context = nearword.ContextModel(args.context) if args.context else None
    load = time.perf_counter() - start
    lines = fortune_lines(args.lines, args.held_out)
    rng = random.Random(args.seed)
    typo_lines, spans = misspell(lines, pairs, rng)
    words = sum(len(w) for w in spans)
    print("%d lines of fortunes, %d words, seed %d" % (len(lines), words, args.seed), file=sys.stderr)

    start = time.perf_counter()
    corrected = d.correct_many(typo_lines, 2, threads=1, model=model)
    seconds = time.perf_counter() - start
    ours = [[(e.offset, e.offset + e.length, e.replacement) for e in c.edits] for c in corrected]
    rows = [("nearword correct, learned model", score(spans, ours))]
    runs = [("without a context model", corrected, words / seconds)]
    if context is not None:
        start = time.perf_counter()
        in_context = d.correct_many(typo_lines, 2, threads=1, model=model, context=context)
        rate = words / (time.perf_counter() - start)
        rows.append(("nearword correct, learned model and context model",
                     score(spans, [[(e.offset, e.offset + e.length, e.replacement) for e in c.edits]
                                   for c in in_context])))
        runs.append(("with the context model", in_context, rate))
    if not args.no_aspell:
        theirs = aspell_changes(typo_lines)
        if theirs is not None:
            rows.append(("aspell --sug-mode=normal, first suggestion", score(spans, theirs)))
    print("| corrector | misspellings fixed | right words changed |")
    print("|---|---:|---:|")
    for name, (fixed, changed, misspelt, right) in rows:
        print("| %s | %.1f%% | %.2f%% |" % (name, 100 * fixed, 100 * changed))
    misspelt = [typo for words in spans for _, _, clean, typo in words if typo != clean]
    real = sum(1 for typo in misspelt if d.contains(typo, ignore_case=True))
    print("\n%d misspelt words, %d right ones; %d of the misspellings (%.1f%%) are words of the "
          "dictionary themselves." % (rows[0][1][2], rows[0][1][3], real, 100 * real / max(len(misspelt), 1)))
    for name, _, rate in runs:
        print("\nSpeed %s: %.0f words a second on one thread (correct_many, threads=1)."
              % (name, rate))
    if context is not None:
        print("\nThe context model loaded in %.0f ms (%d words, %d pairs)."
              % (1000 * load, context.words, context.pairs))
        classes = [failure_classes(d, spans, c) for _, c, _ in runs]
        print("\n| failure | without context | with context |\n|---|---:|---:|")
        for key in sorted(set(classes[0]) | set(classes[1])):
            print("| %s | %d | %d |" % (key, classes[0].get(key, 0), classes[1].get(key, 0)))
    base = None
    # The lines four times over, so that a pass on many threads lasts long
    # enough to time.
    many = typo_lines * 4
    print("\n| threads | words/s | per thread against one |\n|---:|---:|---:|")
    for threads in (1, 2, 4, max(1, (os.cpu_count() or 2) // 2)):
        start = time.perf_counter()
        d.correct_many(many, 2, threads=threads, model=model)
        rate = 4 * words / (time.perf_counter() - start)
        base = base or rate
        print("| %d | %.0f | %.2f |" % (threads, rate, rate / (base * threads)))
    print("\nSegmentation at distance 0: %.1f%% of the words recovered exactly."
          % (100 * segmentation(d, lines)))
    if context is not None:
        print("With the context model: %.1f%%." % (100 * segmentation(d, lines, context)))


if __name__ == "__main__":
    main()
