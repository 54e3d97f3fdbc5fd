"""What the Python tests share: the programs they compare with, and small
dictionaries compiled with nearword-compile in a temporary folder."""
import os
import subprocess

import pytest

PROGRAM = os.environ.get("NEARWORD_PROGRAM", "")
COMPILE_PROGRAM = os.environ.get("NEARWORD_COMPILE_PROGRAM", "")
SOURCE_DIR = os.environ.get("NEARWORD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The shared word lists: NEARWORD_DATA, else the build's default.
DATA_DIR = (os.environ.get("NEARWORD_DATA") or os.environ.get("NEARWORD_DATA_DEFAULT")
            or os.path.join(SOURCE_DIR, "..", "shared", "data"))

# The README's worked example.
TINY_WORDS = b"to 40\ntea 12\nten 30\ni 70\nin 55\ninn 3\n"


def run_program(dict_path, queries):
    """nearword DICT < queries: (status, stdout bytes, stderr bytes)."""
    done = subprocess.run([PROGRAM, str(dict_path)], input=queries, capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def run_compile_program(*args):
    """nearword-compile ARGS...: (status, stdout bytes, stderr bytes)."""
    done = subprocess.run([COMPILE_PROGRAM] + [str(a) for a in args], capture_output=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def compile_list(folder, name, words):
    """Compiles the word list `words` (bytes) with nearword-compile; the path."""
    listing = folder / (name + ".txt")
    listing.write_bytes(words)
    dict_path = folder / (name + ".dict")
    status, _, err = run_compile_program(listing, dict_path)
    assert status == 0, err.decode()
    return dict_path


def answers(matches_list):
    """Module answers as the plain lists that an answer line parses into."""
    return [[{"word": m.word, "freq": m.freq, "distance": m.distance} for m in ms] for ms in matches_list]


def parse_lines(stdout):
    """The program's answer lines, parsed; words decoded like the module's."""
    import json

    return [json.loads(line.decode("utf-8", "surrogateescape")) for line in stdout.splitlines()]


@pytest.fixture(scope="session")
def tiny(tmp_path_factory):
    return compile_list(tmp_path_factory.mktemp("tiny"), "tiny", TINY_WORDS)


@pytest.fixture(scope="session")
def small(tmp_path_factory):
    """data/words.txt: 3,558 common English words."""
    with open(os.path.join(SOURCE_DIR, "data", "words.txt"), "rb") as f:
        words = f.read()
    return compile_list(tmp_path_factory.mktemp("small"), "small", words)
