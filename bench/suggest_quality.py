#!/usr/bin/python3
"""How often suggestions hold the word that was meant.

Scores pairs of (misspelling, correction) against a compiled dictionary:
the share of pairs whose first suggestion is the correction (top 1) and
whose first five hold it (top 5), for

- the learned model, by k-fold cross-validation: the pairs are shuffled
  (a fixed, printed seed) and cut into k folds; each fold is scored with a
  model learned from the others, so no pair is scored by a model that saw it;
- the built-in model;
- the ranking of a plain lookup (distance, then frequency);
- aspell, when it is installed (aspell -a --sug-mode=normal), on the same
  pairs;

and how many corrections lie within the distance at all.

    PYTHONPATH=build/python /usr/bin/python3 bench/suggest_quality.py \\
        DICT PAIRS.tsv [--max-distance 3] [--folds 5] [--sample N] [--seed S]

Prints a Markdown table on standard output.
"""
import argparse
import os
import random
import sys
import time

import aspell
import nearword


def read_pairs(path):
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            typed, intended = line.split("\t")
            pairs.append((typed, intended))
    return pairs


def score(answers, pairs):
    first = sum(1 for a, (_, want) in zip(answers, pairs) if a[:1] == [want])
    five = sum(1 for a, (_, want) in zip(answers, pairs) if want in a[:5])
    return first / len(pairs), five / len(pairs)


def aspell_answers(typed_words):
    """aspell's suggestions for each word, in order; None without aspell. A
    word aspell knows is its own first suggestion."""
    checked = aspell.check_lines(typed_words)
    if checked is None:
        return None
    answers = []
    for found, typed in zip(checked, typed_words):
        suggestions = []
        for _, _, s in found:
            suggestions.extend([typed] if s is None else s)
        # Compared as the pairs are written, in lower case: aspell gives
        # names their capitals (Te, Th).
        answers.append([w.lower() for w in suggestions])
    return answers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("dictionary")
    parser.add_argument("pairs")
    parser.add_argument("--max-distance", type=int, default=3)
    parser.add_argument("--folds", type=int, default=5)
    parser.add_argument("--sample", type=int, default=0, help="score only this many pairs")
    parser.add_argument("--seed", type=int, default=30)
    parser.add_argument("--no-aspell", action="store_true")
    args = parser.parse_args()

    d = nearword.Dictionary(args.dictionary)
    pairs = read_pairs(args.pairs)
    rng = random.Random(args.seed)
    rng.shuffle(pairs)
    if args.sample:
        pairs = pairs[: args.sample]
    print("%d pairs of %s, %s, max distance %d, %d folds, seed %d"
          % (len(pairs), os.path.basename(args.pairs), os.path.basename(args.dictionary),
             args.max_distance, args.folds, args.seed), file=sys.stderr)
    typed = [t for t, _ in pairs]
    dist = args.max_distance

    rows = []
    # The learned model, fold by fold.
    start = time.time()
    learned = [None] * len(pairs)
    for k in range(args.folds):
        train = [p for i, p in enumerate(pairs) if i % args.folds != k]
        test = [i for i in range(len(pairs)) if i % args.folds == k]
        model = nearword.ErrorModel.learn(train)
        answers = d.suggest_many([typed[i] for i in test], dist, 5, model=model)
        for i, a in zip(test, answers):
            learned[i] = [s.word for s in a]
    rows.append(("learned model, %d-fold cross-validation" % args.folds, score(learned, pairs)))
    print("learned: %.1f s" % (time.time() - start), file=sys.stderr)

    builtin = [[s.word for s in a] for a in d.suggest_many(typed, dist, 5)]
    rows.append(("built-in model", score(builtin, pairs)))

    plain = [[m.word for m in a] for a in d.lookup_many(typed, dist, 5)]
    rows.append(("lookup ranking (distance, then frequency)", score(plain, pairs)))

    if not args.no_aspell:
        aspell = aspell_answers(typed)
        if aspell is not None:
            rows.append(("aspell --sug-mode=normal (its own dictionary)", score(aspell, pairs)))

    within = [[m.word for m in a] for a in d.lookup_many(typed, dist, None)]
    reach = sum(1 for a, (_, want) in zip(within, pairs) if want in a) / len(pairs)

    print("| ranking | top 1 | top 5 |")
    print("|---|---:|---:|")
    for name, (one, five) in rows:
        print("| %s | %.1f%% | %.1f%% |" % (name, 100 * one, 100 * five))
    print("\nThe correction lies within distance %d for %.1f%% of the pairs." % (dist, 100 * reach))


if __name__ == "__main__":
    main()
