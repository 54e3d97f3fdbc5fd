"""What the Dask tests share: the example, loaded as a module, and a query
file of real-looking misspellings mixed with every kind of line the query
program reads in its own way."""
import os
import random
import subprocess
import sys
import types

from conftest import SOURCE_DIR, run_program

EXAMPLE = os.path.join(SOURCE_DIR, "examples", "dask_correct.py")
SEED = int(os.environ.get("NEARWORD_TEST_SEED", "20240611"))


def load_example():
    """The example as a module object, run from its file: it is a program in
    examples/, not on the import path."""
    module = types.ModuleType("dask_correct")
    module.__file__ = EXAMPLE
    with open(EXAMPLE, encoding="utf-8") as f:
        exec(compile(f.read(), EXAMPLE, "exec"), module.__dict__)
    return module


# Lines that the query program reads in its own way, each with what it shows.
ODD_LINES = [
    b"approx 1 helo\r\n",                # CR LF: the CR is a blank
    b"approx\t2\tworld\n",               # tabs are blanks
    b"approx1 helo\n",                   # blanks are optional
    b"approx 1helo\n",
    b"approx 1 helo world\n",            # what follows the word is ignored
    b" approx 1 helo\n",                 # not a query: a blank first
    b"Approx 1 helo\n",                  # not a query: case
    b"approx 1\n",                       # not a query: no word
    b"approx x helo\n",                  # not a query: no number
    b"approx - 1 helo\n",                # not a query: a sign alone
    b"\n",                               # empty
    b"approx +2 thier\n",                # a signed distance
    b"approx -3 the\n",                  # below 0: the word itself
    b"approx 4294967297 helo\n",         # %d keeps the low 32 bits: 1
    b"approx 99999999999999999999 the\n",  # strtol's clamp, then -1
    b"approx -2147483649 an\n",          # wraps to 2147483647: every word
    b"approx 1 he\0lo\n",                # sscanf stops at the zero byte
    b"approx 1 caf\xc3\xa9\n",           # bytes of 128 or more
    b"approx 2 \xff\xfe\n",
    b"x" * 1023 + b"approx 1 helo\n",    # the second 1023-byte piece is a query
    b"approx 1 " + b"y" * 1014 + b"\n",  # exactly 1023 bytes, then the newline alone
    b"approx 2 " + b"z" * 1500 + b"\n",  # a long word, cut at 1023 bytes
    b"approx 3 \"quoted\\\n",
    b"\x00approx 1 helo\n",
    b"approx 0 the\x0b\n",               # a vertical tab is a blank
]


def query_file(vocabulary, lines=3000):
    """A query file made from a fixed seed: misspellings of `vocabulary` at
    distances 0 to 3, the odd lines spread through it, and a last line
    without its newline."""
    rng = random.Random(SEED)
    out = []
    for i in range(lines):
        if i % 100 == 50:
            out.append(ODD_LINES[(i // 100) % len(ODD_LINES)])
            continue
        word = list(rng.choice(vocabulary))
        for _ in range(rng.randint(0, 2)):
            at = rng.randrange(len(word))
            word[at] = rng.choice("abcdefghijklmnopqrstuvwxyz")
        out.append(b"approx %d %s\n" % (rng.choice((0, 1, 1, 2, 2, 3)), "".join(word).encode()))
    return b"".join(out + ODD_LINES) + b"approx 1 helo"


def run_example(dict_path, queries, out, *options, env=None, timeout=600):
    done = subprocess.run([sys.executable, EXAMPLE, str(dict_path), str(queries), str(out)] + list(options),
                          capture_output=True, timeout=timeout, env=env)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def expected_answers(dict_path, queries_path):
    with open(queries_path, "rb") as f:
        status, out, err = run_program(dict_path, f.read())
    assert status == 0, err
    return out
