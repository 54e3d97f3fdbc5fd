"""The module's answers against the query program's answer lines on real
data: the English word list of SymSpell (82,834 words, clamped as it needs)
and the 1.55M words of FrequencyWords, queried with real misspellings."""
import os

import pytest

import nearword
from conftest import DATA_DIR, answers, parse_lines, run_compile_program, run_program


def misspellings(count):
    with open(os.path.join(DATA_DIR, "queries-public.tsv"), "rb") as f:
        words = [line.split(b"\t")[0] for line in f if line.strip()]
    return words[:count]


@pytest.fixture(scope="module")
def english(tmp_path_factory):
    path = tmp_path_factory.mktemp("en") / "en.dict"
    listing = os.path.join(DATA_DIR, "frequency_dictionary_en_82_765.txt")
    status, _, err = run_compile_program("--clamp", listing, path)
    assert status == 0, err
    return path, err.decode()


@pytest.fixture(scope="module")
def freqwords(tmp_path_factory):
    path = tmp_path_factory.mktemp("fw") / "fw.dict"
    summary = nearword.compile(os.path.join(DATA_DIR, "freqwords-ascii.txt"), path)
    return path, summary


def compare_with_program(dict_path, words, distances):
    d = nearword.Dictionary(dict_path)
    queries = [(dist, w) for dist in distances for w in words]
    status, out, err = run_program(dict_path, b"".join(b"approx %d %s\n" % q for q in queries))
    assert status == 0, err
    lines = parse_lines(out)
    assert len(lines) == len(queries)
    matched = 0
    for dist in distances:
        expected = [line for (qd, _), line in zip(queries, lines) if qd == dist]
        got = d.lookup_many(words, dist)
        raw = [raw for (qd, _), raw in zip(queries, out.splitlines(keepends=True)) if qd == dist]
        assert d.lookup_many(words, dist, json=True) == raw, dist
        for word, line, many in zip(words, expected, got):
            one = d.lookup(word, dist)
            assert answers([one]) == [line], (word, dist)
            assert many == one, (word, dist)
            matched += len(line)
    return matched


def test_english_answers_equal_the_programs(english):
    dict_path, log = english
    assert "Words stored: %d\n" % len(nearword.Dictionary(dict_path)) in log
    assert compare_with_program(dict_path, misspellings(2000), (0, 1, 2)) > 10000
    assert compare_with_program(dict_path, misspellings(200), (3,)) > 10000


def test_freqwords_answers_equal_the_programs(freqwords):
    dict_path, summary = freqwords
    assert summary["words_stored"] == len(nearword.Dictionary(dict_path)) == 1553509
    assert compare_with_program(dict_path, misspellings(300), (1, 2)) > 10000
