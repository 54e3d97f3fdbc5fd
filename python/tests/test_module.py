"""The module nearword: lookups against the query program, errors and their
messages against the programs', compile against nearword-compile, and
lookup_many against lookup."""
import ast
import os
import pickle
import random
import re
import shutil
import subprocess
import sys

import pytest

import nearword
from conftest import PROGRAM, TINY_WORDS, answers, compile_list, parse_lines, run_compile_program, run_program

SEED = int(os.environ.get("NEARWORD_TEST_SEED", "20240611"))


def m(word, freq, distance):
    return nearword.Match(word, freq, distance)


# {word, max_distance, limit, expected}, on the README's six words.
TINY_CASES = [
    # one edit of "te": a substitution (to), two insertions (ten, tea)
    ("te", 1, None, [m("to", 40, 1), m("ten", 30, 1), m("tea", 12, 1)]),
    # distance 0: the word itself
    ("in", 0, None, [m("in", 55, 0)]),
    # equal distances ranked by frequency, largest first
    ("ent", 2, None, [m("in", 55, 2), m("ten", 30, 2), m("inn", 3, 2)]),
    # distance before frequency: inn (3) at 0 comes before in (55) at 1
    ("inn", 1, None, [m("inn", 3, 0), m("in", 55, 1)]),
    # bytes are the same query as str
    (b"inn", 1, None, [m("inn", 3, 0), m("in", 55, 1)]),
    # a limit keeps the first matches in rank order
    ("te", 1, 2, [m("to", 40, 1), m("ten", 30, 1)]),
    ("te", 1, 0, []),
    # a distance below 0 finds only the word itself
    ("in", -3, None, [m("in", 55, 0)]),
    ("ni", -1, None, []),
    # the empty word is one insertion from "i"
    ("", 1, None, [m("i", 70, 1)]),
    # a distance past int: every word, as at 2147483647
    ("in", 10**30, None, [m("in", 55, 0), m("i", 70, 1), m("inn", 3, 1), m("to", 40, 2),
                          m("ten", 30, 2), m("tea", 12, 3)]),
    # a limit past size_t is no limit
    ("te", 1, 10**30, [m("to", 40, 1), m("ten", 30, 1), m("tea", 12, 1)]),
    # a query byte of 128 or more matches no letter
    (b"t\xe9", 1, None, [m("to", 40, 1)]),
]


@pytest.mark.parametrize("word,max_distance,limit,expected", TINY_CASES)
def test_lookup_ranks_matches_like_the_worked_example(tiny, word, max_distance, limit, expected):
    d = nearword.Dictionary(tiny)
    assert d.lookup(word, max_distance, limit) == expected
    assert d.lookup(word, max_distance=max_distance, limit=limit) == expected


# Queries on data/words.txt whose answers are compared with the program's
# answer lines: the distances the protocol allows, a word longer than any in
# the list, and a limit that cuts inside a run of equal distances.
PROGRAM_CASES = [
    ("helo", 1), ("helo", 2), ("wrold", 2), ("dictonary", 3), ("a", 1), ("q", 0),
    ("acommodation", 2), ("zzzzzz", 2), ("the", -1), ("thw", 0), ("beleive", 1),
    ("internationalisation", 4), ("x" * 40, 3), ("recieve", 5),
]


def test_lookup_equals_query_program_answers(small):
    d = nearword.Dictionary(small)
    queries = b"".join(b"approx %d %s\n" % (dist, w.encode()) for w, dist in PROGRAM_CASES)
    status, out, err = run_program(small, queries)
    assert status == 0, err
    lines = parse_lines(out)
    assert len(lines) == len(PROGRAM_CASES)
    for (word, dist), line in zip(PROGRAM_CASES, lines):
        got = d.lookup(word, dist)
        assert answers([got]) == [line], (word, dist)
        assert all(type(x.word) is str for x in got)
        for limit in (1, 3, len(line) + 1):
            assert d.lookup(word, dist, limit) == got[:limit], (word, dist, limit)
    # The answer lines themselves, byte for byte, at each distance.
    for dist in sorted({dist for _, dist in PROGRAM_CASES}):
        words = [w for w, wd in PROGRAM_CASES if wd == dist]
        want = [line for (w, wd), line in zip(PROGRAM_CASES, out.splitlines(keepends=True)) if wd == dist]
        for threads in (1, 3):
            assert d.lookup_many(words, dist, threads=threads, json=True) == want, dist


def test_json_answer_lines_escape_like_the_program(tmp_path):
    # Words the list can hold that JSON must escape: a quote, a backslash,
    # control bytes; and a limit, which the line follows.
    words = b'a"b 5\na\\b 4\na\x01b 3\na\x7fb 2\na\x1fb 1\nab 9\n'
    path = tmp_path / "odd.dict"
    (tmp_path / "odd.txt").write_bytes(words)
    nearword.compile(tmp_path / "odd.txt", path)
    d = nearword.Dictionary(path)
    status, out, err = run_program(path, b"approx 1 ab\napprox 2 axb\napprox 0 zz\n")
    assert status == 0, err
    lines = out.splitlines(keepends=True)
    assert d.lookup_many(["ab", b"axb", "zz"], 1, json=True)[2:] == [lines[2]]
    assert d.lookup_many(["ab"], 1, json=True) == [lines[0]]
    assert d.lookup_many([b"axb"], 2, json=True) == [lines[1]]
    assert answers([d.lookup("axb", 2)]) == parse_lines(lines[1])
    assert d.lookup_many(["ab"], 1, limit=2, json=True) == [
        b'[{"word":"ab","freq":9,"distance":0},{"word":"a\\"b","freq":5,"distance":1}]\n']


def test_match_is_a_named_tuple(tiny):
    (first,) = nearword.Dictionary(tiny).lookup("in", 0)
    assert isinstance(first, tuple) and type(first) is nearword.Match
    assert nearword.Match._fields == ("word", "freq", "distance")
    word, freq, distance = first
    assert (word, freq, distance) == (first.word, first.freq, first.distance) == ("in", 55, 0)
    assert first._asdict() == {"word": "in", "freq": 55, "distance": 0}
    assert repr(first) == "Match(word='in', freq=55, distance=0)"
    assert pickle.loads(pickle.dumps(first)) == first
    assert hash(first) == hash(("in", 55, 0))


def test_len_is_the_number_of_words_and_path_is_kept(tiny, small):
    assert len(nearword.Dictionary(tiny)) == 6
    with open(os.path.join(os.path.dirname(small), "small.txt"), "rb") as f:
        stored = len(set(line.split()[0] for line in f if line.strip()))
    d = nearword.Dictionary(os.fsencode(small))
    assert len(d) == stored
    assert d.path == os.fsencode(small)
    assert nearword.Dictionary(str(small)).path == str(small)
    assert repr(nearword.Dictionary(small)) == "<nearword.Dictionary %r, %d words>" % (str(small), stored)


def test_words_that_are_not_utf8_round_trip(tmp_path):
    # A dictionary holds bytes; the module decodes them with surrogateescape
    # and encodes str queries the same way. With 7-bit dictionaries the
    # non-ASCII cases are queries.
    d = nearword.Dictionary(nearword_compile(tmp_path, b"caf 5\ncafe 7\n"))
    # "café" in UTF-8 is two bytes past "caf"
    assert d.lookup("caf\u00e9", 2) == d.lookup(b"caf\xc3\xa9", 2) == [m("cafe", 7, 2), m("caf", 5, 2)]
    # a lone byte 0xe9, as surrogateescape decodes it
    assert d.lookup("caf\udce9", 1) == d.lookup(b"caf\xe9", 1) == [m("cafe", 7, 1), m("caf", 5, 1)]
    with pytest.raises(UnicodeEncodeError):
        d.lookup("caf\ud800", 1)  # a surrogate that stands for no byte


def nearword_compile(folder, words, name="list", **options):
    listing = folder / (name + ".txt")
    listing.write_bytes(words)
    dict_path = folder / (name + ".dict")
    nearword.compile(listing, dict_path, **options)
    return dict_path


# {query, max_distance, expected} on a dictionary of the UTF-8 format, where
# distances count characters.
UTF8_CASES = [
    ("cafe", 1, [m("cafe", 9, 0), m("caf\u00e9", 3, 1)]),
    ("cafe\u0301", 0, [m("caf\u00e9", 3, 0)]),  # decomposed, normalised to NFC
    ("\u0436\u0438\u0432", 1, [m("\u0436\u0438", 4, 1)]),
    ("\u4e2d", 1, [m("\u4e2d\u6587", 2, 1)]),
]


@pytest.mark.parametrize("query,max_distance,expected", UTF8_CASES)
def test_lookup_on_a_utf8_dictionary(tmp_path, query, max_distance, expected):
    words = "caf\u00e9 3\ncafe 9\n\u0436\u0438 4\n\u4e2d\u6587 2\n".encode()
    d = nearword.Dictionary(nearword_compile(tmp_path, words, utf8=True))
    assert len(d) == 4
    assert d.lookup(query, max_distance) == expected
    assert d.lookup_many([query], max_distance) == [expected]


# {argument, exception, message}: bad arguments to lookup and lookup_many.
BAD_LOOKUPS = [
    (lambda d: d.lookup(5, 1), TypeError, "word must be str or bytes, not int"),
    (lambda d: d.lookup(None, 1), TypeError, "word must be str or bytes, not NoneType"),
    (lambda d: d.lookup("in", 1.0), TypeError, "max_distance must be an int, not float"),
    (lambda d: d.lookup("in", 1, -1), ValueError, "limit must be at least 0, not -1"),
    (lambda d: d.lookup("in", 1, -(10**30)), ValueError, "limit must be at least 0"),
    (lambda d: d.lookup("in", 1, "2"), TypeError, "limit must be an int or None, not str"),
    (lambda d: d.lookup("i\0n", 1), ValueError, "word holds a zero byte"),
    (lambda d: d.lookup("x" * 1024, 1), ValueError, "word has 1024 bytes; a dictionary word has at most 1023"),
    (lambda d: d.lookup("\u00e9" * 512, 1), ValueError, "word has 1024 bytes"),
    (lambda d: d.lookup_many(["in", b"to", 3], 1), TypeError, "words[2] must be str or bytes, not int"),
    (lambda d: d.lookup_many(["in", "y" * 2000], 1), ValueError, "words[1] has 2000 bytes"),
    (lambda d: d.lookup_many(5, 1), TypeError, ""),
    (lambda d: d.lookup_many(["in"], 1, threads=-1), ValueError, "threads must be at least 0"),
    (lambda d: d.lookup_many(["in"], 1, threads=-2**70), ValueError, "threads must be at least 0"),
    (lambda d: d.lookup_many(["in"], 1, threads="2"), TypeError, "threads must be an int, not str"),
    (lambda d: d.lookup_many(["in"], "1"), TypeError, "max_distance must be an int, not str"),
]


@pytest.mark.parametrize("call,error,message", BAD_LOOKUPS)
def test_bad_arguments_raise_with_a_message(tiny, call, error, message):
    d = nearword.Dictionary(tiny)
    with pytest.raises(error) as raised:
        call(d)
    assert message in str(raised.value)


def test_longest_word_is_looked_up(tiny):
    d = nearword.Dictionary(tiny)
    assert d.lookup("x" * 1023, 1) == []
    assert d.lookup_many([b"x" * 1023, "in"], 0) == [[], [m("in", 55, 0)]]


def test_missing_file_raises_file_not_found_with_the_programs_message(tmp_path):
    for path in (tmp_path / "none.dict", tmp_path):  # nothing there; a folder
        status, _, err = run_program(path, b"")
        assert status == 255
        with pytest.raises(FileNotFoundError) as raised:
            nearword.Dictionary(path)
        assert str(raised.value) == err.decode().strip() == "File not found: %s" % path


def test_dictionary_keeps_its_answers_when_the_file_is_rewritten_in_place(tmp_path):
    # Read into memory by default: the file truncated, then rewritten in
    # place with another dictionary, changes nothing. mmap=True maps it and
    # answers the same while the file stays as it is.
    path = compile_list(tmp_path, "tiny", TINY_WORDS)
    other = compile_list(tmp_path, "other", b"dog 3\ndot 4\n").read_bytes()
    d = nearword.Dictionary(path)
    mapped = nearword.Dictionary(path, mmap=True)
    expected = [m("to", 40, 1), m("ten", 30, 1), m("tea", 12, 1)]
    assert d.lookup("te", 1) == mapped.lookup("te", 1) == expected
    del mapped
    with open(path, "r+b") as f:
        f.truncate(0)
        assert d.lookup("te", 1) == expected
        f.write(other)
    assert d.lookup("te", 1) == expected
    assert len(d) == 6


def test_mapped_dictionary_refuses_to_answer_once_written_in_place(tmp_path):
    # The same words at other frequencies: a file of the same size, copied
    # in place (its time set back first, so that the write cannot fall in
    # the clock tick of its last change).
    path = compile_list(tmp_path, "tiny", TINY_WORDS)
    other = compile_list(tmp_path, "other", TINY_WORDS.replace(b"40", b"41")).read_bytes()
    assert len(other) == path.stat().st_size
    os.utime(path, (0, 0))
    mapped = nearword.Dictionary(path, mmap=True)
    assert mapped.lookup("to", 0) == [m("to", 40, 0)]
    with open(path, "r+b") as f:
        f.write(other)
    calls = [lambda: mapped.lookup("to", 0), lambda: mapped.lookup_many(["to"], 0),
             lambda: mapped.suggest("to"), lambda: mapped.suggest_many(["to"]),
             lambda: mapped.correct("to"), lambda: mapped.correct_many(["to"]),
             lambda: mapped.get("to"), lambda: mapped.segment("to")]
    for call in calls:
        with pytest.raises(nearword.InvalidDictionary, match="^Dictionary changed while in use: "):
            call()


@pytest.mark.parametrize("call", [
    lambda t: nearword.Dictionary(str(t / "tiny.dict") + "\0b"),
    lambda t: nearword.Dictionary(os.fsencode(t / "tiny.dict") + b"\0b", mmap=True),
    lambda t: nearword.compile(str(t / "tiny.txt") + "\0x", t / "out.dict"),
    lambda t: nearword.compile(t / "tiny.txt", str(t / "out.dict") + "\0x"),
])
def test_paths_with_a_zero_byte_raise_value_error(tmp_path, call):
    # As Python's own open(): the path is not cut short at the zero byte.
    compile_list(tmp_path, "tiny", TINY_WORDS)
    with pytest.raises(ValueError, match="embedded null byte"):
        call(tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tiny.dict", "tiny.txt"]


FOLD_WORDS = ("straße 50\nstrasse 3\nмосква 40\nmüller 30\ncafé 20\ntelé" "fono 10\nthe 90\nus 7\nUS 5\n"
              ).encode()

# {query, max_distance, keywords, expected}: the cases users report
FOLD_CASES = [
    ("Straße", 0, {"ignore_case": True}, [m("straße", 50, 0), m("strasse", 3, 0)]),
    ("МОСКВА", 0, {"ignore_case": True}, [m("москва", 40, 0)]),
    ("MÜLLER", 0, {"ignore_case": True}, [m("müller", 30, 0)]),
    # caseless, ß and ss are one spelling; without the fold, two edits apart
    ("STRASSE", 2, {"ignore_case": True}, [m("straße", 50, 0), m("strasse", 3, 0)]),
    ("strasse", 2, {}, [m("strasse", 3, 0), m("straße", 50, 2)]),
    ("cafe", 0, {"ignore_accents": True}, [m("café", 20, 0)]),
    ("TELEFONO", 0, {"ignore_accents": True, "ignore_case": True}, [m("teléfono", 10, 0)]),
    ("Teh", 1, {"ignore_case": True}, [m("the", 90, 1)]),
    ("Us", 0, {"ignore_case": True}, [m("us", 7, 0), m("US", 5, 0)]),
    ("Straße", 1, {}, [m("straße", 50, 1)]),
    ("strase", 2, {"closest": True}, [m("straße", 50, 1), m("strasse", 3, 1)]),
    ("strase", 2, {"limit": 1}, [m("straße", 50, 1)]),
]


@pytest.mark.parametrize("word,max_distance,keywords,expected", FOLD_CASES)
def test_folds_and_closest_answer_as_the_program_does(tmp_path, word, max_distance, keywords, expected):
    listing = tmp_path / "fold.txt"
    listing.write_bytes(FOLD_WORDS)
    nearword.compile(listing, tmp_path / "fold.dict", utf8=True)
    d = nearword.Dictionary(tmp_path / "fold.dict")
    assert d.lookup(word, max_distance, **keywords) == expected
    assert d.lookup_many([word], max_distance, **keywords) == [expected]
    flags = ["--" + k.replace("_", "-") for k, v in keywords.items() if v is True]
    if "limit" in keywords:
        flags += ["--limit", str(keywords["limit"])]
    done = subprocess.run([PROGRAM] + flags + [str(tmp_path / "fold.dict")],
                          input=("approx %d %s\n" % (max_distance, word)).encode(), capture_output=True)
    assert parse_lines(done.stdout) == answers([expected])


def test_exact_lookups_fold_as_asked(tmp_path):
    listing = tmp_path / "fold.txt"
    listing.write_bytes(FOLD_WORDS)
    nearword.compile(listing, tmp_path / "fold.dict", utf8=True)
    d = nearword.Dictionary(tmp_path / "fold.dict")
    assert "straße" in d and "Straße" not in d and b"the" in d
    assert d.contains("Straße", ignore_case=True) and not d.contains("strase")
    assert d.frequency("US") == 5 and d.frequency("Us") is None
    assert d.frequency("Us", ignore_case=True) == 7  # the more frequent of us and US
    assert d.frequency("CAFE", ignore_case=True, ignore_accents=True) == 20
    with pytest.raises(TypeError):
        d.lookup_many("teh", 1)  # a str is one word, not an iterable of words


def malformed_files(tiny):
    good = tiny.read_bytes()
    count = int.from_bytes(good[:4], "little")
    return {
        # {name: bytes}: each file fails one of the loader's checks
        "empty": b"",
        "short-count": good[:3],
        "count-zero": (0).to_bytes(4, "little") + good[4:],
        "truncated": good[:-2],
        "one-record-short": good[:-4],
        "count-too-large": (count + 1).to_bytes(4, "little") + good[4:],
        "trailing-bytes": good + b"\0\0\0\0",
        "word-list": TINY_WORDS,
        "garbage-records": good[:4] + bytes(range(200, 256)) + bytes(4),
    }


def test_invalid_file_raises_invalid_dictionary_with_the_loaders_message(tiny, tmp_path):
    assert issubclass(nearword.InvalidDictionary, ValueError)
    seen = set()
    for name, content in malformed_files(tiny).items():
        path = tmp_path / (name + ".dict")
        path.write_bytes(content)
        status, _, err = run_program(path, b"")
        if status == 0:
            nearword.Dictionary(path)  # the loader takes it: so must the module
            continue
        assert status == 3, (name, err)
        with pytest.raises(nearword.InvalidDictionary) as raised:
            nearword.Dictionary(path)
        message = err.decode().strip()
        assert str(raised.value) == message, name
        assert message.startswith("Invalid dictionary: %s: " % path)
        seen.add(message.split(": ", 2)[2])
    assert len(seen) >= 6  # the cases reach different checks


REASON_TEXT = {
    "zero_byte": "holds a zero byte",
    "high_byte": "holds a byte of 128 or more",
    "too_long": "is longer than 1023 bytes",
    "negative_frequency": "has a negative frequency",
    "invalid_utf8": "is not valid UTF-8",
}


def summary_text(summary, dict_path):
    """The summary nearword-compile writes, rebuilt from compile()'s dict."""
    lines = [
        "Words read: %d" % summary["words_read"],
        "Words stored: %d" % summary["words_stored"],
        "Duplicates (first frequency kept): %d" % summary["duplicates"],
        "Words skipped: %d" % summary["words_skipped"],
    ]
    for key, text in REASON_TEXT.items():
        count = summary["skipped"][key]
        if count:
            some = ", ".join("line %d %s" % example for example in summary["examples"][key])
            lines.append("  %s: %d (%s%s)" % (text, count, some, ", ..." if count > 3 else ""))
    lines.append("Frequencies clamped to %d: %d" % (summary["clamped_to"], summary["clamped"]))
    lines.append("Records written: %d" % summary["records"])
    lines.append("Bytes written: %d (%s)" % (summary["bytes"], dict_path))
    return "\n".join(lines) + "\n"


# Word lists whose compile succeeds: {name, list, options}.
GOOD_LISTS = [
    ("worked-example", TINY_WORDS, {}),
    # duplicates keep their first entry; a BOM is ignored
    ("duplicates", b"\xef\xbb\xbfpear 3\napple 12\npear 9\napple 1\n", {}),
    # every skip reason, one of them four times (three examples, then "...")
    ("skips", b"ok 1\ncaf\xc3\xa9 3\nnul\0byte 2\nminus -4\n" + b"x" * 1100 + b" 5\n"
     b"na\xc3\xafve 1\n\xce\xb1 2\nd\xc3\xa9j\xc3\xa0 3\nlast 9\n", {}),
    # frequencies past 32 bits, clamped
    ("clamped", b"big 3000000000\nsmall 1\nhuge 99999999999\n", {"clamp": True}),
    # the UTF-8 format: NFC (the decomposed cafe\u0301 is a duplicate of
    # caf\u00e9), invalid UTF-8 skipped
    ("utf8", b"caf\xc3\xa9 3\ncafe\xcc\x81 2\nna\xefve 1\n\xd0\xb6\xd0\xb8 4\ncafe 9\n",
     {"utf8": True}),
]


@pytest.mark.parametrize("name,words,options", GOOD_LISTS)
def test_compile_returns_the_tools_summary(tmp_path, name, words, options):
    listing = tmp_path / "words.txt"
    listing.write_bytes(words)
    by_tool = tmp_path / "tool.dict"
    by_module = tmp_path / "module.dict"
    flags = ["--" + option for option in options]
    status, _, err = run_compile_program(*flags, listing, by_tool)
    assert status == 0, err
    summary = nearword.compile(listing, by_module, **options)
    # The tool may end a reason's line with a hint of its own ("; --utf8 ...").
    printed = re.sub(r"\); [^\n]*$", ")", err.decode("utf-8", "surrogateescape"), flags=re.M)
    assert summary_text(summary, by_tool) == printed
    assert by_module.read_bytes() == by_tool.read_bytes()
    assert summary["bytes"] == by_module.stat().st_size
    assert len(nearword.Dictionary(by_module)) == summary["words_stored"]


# Word lists whose compile fails: {name, list, options, dict path in tmp}.
BAD_COMPILES = [
    ("unreadable-frequency", b"apple 12\nplum x\n", {}, "out.dict"),
    ("frequency-past-32-bits", b"big 3000000000\n", {}, "out.dict"),
    ("missing-frequency", b"apple 12\npear\n", {}, "out.dict"),
    ("strict-refuses-a-skip", b"ok 1\ncaf\xc3\xa9 3\n", {"strict": True}, "out.dict"),
    ("output-folder-missing", b"ok 1\n", {}, "no/such/folder/out.dict"),
    ("output-is-a-folder", b"ok 1\n", {}, "."),
    # the refused word's bytes are not UTF-8: escaped in the message
    ("bad-frequency-of-a-latin-1-word", b"ok 1\ncaf\xe9 x\n", {}, "out.dict"),
    ("missing-frequency-of-a-latin-1-word", b"ok 1\ncaf\xe9\n", {}, "out.dict"),
    ("out-of-range-latin-1-word", b"caf\xe9 3000000000\n", {}, "out.dict"),
    ("strict-refuses-a-latin-1-word", b"ok 1\ncaf\xe9 3\n", {"strict": True}, "out.dict"),
]


@pytest.mark.parametrize("name,words,options,target", BAD_COMPILES)
def test_failed_compile_raises_the_tools_message_and_keeps_the_old_file(tmp_path, name, words,
                                                                      options, target):
    listing = tmp_path / "words.txt"
    listing.write_bytes(words)
    dict_path = tmp_path / target
    old = b"an existing file, to be kept"
    if not dict_path.is_dir() and dict_path.parent.is_dir():
        dict_path.write_bytes(old)
    flags = ["--strict"] if options.get("strict") else []
    status, _, err = run_compile_program(*flags, listing, dict_path)
    assert status in (2, 4, 5), err
    with pytest.raises(nearword.CompileError) as raised:
        nearword.compile(listing, dict_path, **options)
    assert raised.value.exit_status == status
    assert str(raised.value) == err.decode("utf-8").splitlines()[-1]
    if dict_path.is_file():
        assert dict_path.read_bytes() == old
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        {"words.txt"} | ({dict_path.name} if dict_path.parent == tmp_path else set()))


def test_compile_refuses_two_outputs_in_one_place_and_quotes_bytes_escaped(tmp_path):
    listing = tmp_path / "words.txt"
    listing.write_bytes(b"ok 1\n")
    new = tmp_path / "new.dict"
    with pytest.raises(nearword.CompileError) as raised:
        nearword.compile(listing, new, dot_trie=new)
    assert raised.value.exit_status == 4 and "is the same file as the output" in str(raised.value)
    with pytest.raises(nearword.CompileError) as raised:
        nearword.compile_words([("ok", 1)], new, dot_array=tmp_path / "." / "new.dict")
    assert raised.value.exit_status == 4
    assert sorted(p.name for p in tmp_path.iterdir()) == ["words.txt"]
    with pytest.raises(nearword.CompileError) as raised:
        nearword.compile_words([(b"caf\xe9", 1)], new, strict=True)
    assert raised.value.exit_status == 2 and '"caf\\xe9"' in str(raised.value)


def test_compile_of_a_missing_list_raises_file_not_found(tmp_path):
    status, _, err = run_compile_program(tmp_path / "none.txt", tmp_path / "out.dict")
    assert status == 255
    with pytest.raises(FileNotFoundError) as raised:
        nearword.compile(tmp_path / "none.txt", tmp_path / "out.dict")
    assert str(raised.value) == err.decode().strip()
    assert not (tmp_path / "out.dict").exists()


def edits(rng, word, letters="abcdefghijklmnopqrstuvwxyz'"):
    """`word` with up to three random substitutions, insertions, deletions and
    transpositions."""
    w = list(word)
    for _ in range(rng.randint(0, 3)):
        op = rng.randrange(4)
        i = rng.randrange(len(w) + 1)
        if op == 0 and i < len(w):
            w[i] = rng.choice(letters)
        elif op == 1:
            w.insert(i, rng.choice(letters))
        elif op == 2 and i < len(w):
            del w[i]
        elif op == 3 and i + 1 < len(w):
            w[i], w[i + 1] = w[i + 1], w[i]
    return "".join(w)


def test_lookup_many_equals_lookup_in_input_order(small):
    rng = random.Random(SEED)
    d = nearword.Dictionary(small)
    with open(os.path.join(os.path.dirname(small), "small.txt")) as f:
        vocabulary = [line.split()[0] for line in f if line.strip()]
    words = [edits(rng, rng.choice(vocabulary)) for _ in range(300)]
    words += ["", "q", "x" * 30, "caf\u00e9"]
    rng.shuffle(words)
    # str and bytes mixed
    mixed = [w.encode() if i % 3 == 0 else w for i, w in enumerate(words)]
    for dist, limit in [(0, None), (1, None), (2, 5), (3, 1), (-1, None), (2, 0)]:
        expected = [d.lookup(w, dist, limit) for w in words]
        for threads in (1, 2, 3, 0, 64):
            got = d.lookup_many(mixed, dist, limit, threads)
            assert got == expected, "seed %d, distance %d, limit %s, threads %d" % (
                SEED, dist, limit, threads)
        lines = d.lookup_many(mixed, dist, limit, threads=2, json=True)
        assert [parse_lines(line)[0] for line in lines] == answers(expected), "seed %d" % SEED
    # any iterable; an empty one
    assert d.lookup_many((w for w in words[:20]), 1) == [d.lookup(w, 1) for w in words[:20]]
    assert d.lookup_many((), 2) == []
    assert d.lookup_many(words[:5], max_distance=1, limit=2, threads=2) == [
        d.lookup(w, 1, 2) for w in words[:5]]


def test_stub_declares_what_the_module_has():
    # Beside the module in a build or an install; the package's __init__.pyi
    # in a wheel.
    folder = os.path.dirname(nearword.__file__)
    stub_path = next(p for p in (os.path.join(folder, "nearword.pyi"), os.path.join(folder, "__init__.pyi"))
                     if os.path.exists(p))
    with open(stub_path) as f:
        tree = ast.parse(f.read())
    declared = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    public = {n for n in dir(nearword) if not n.startswith("_")}
    assert {n for n in declared if not n.startswith("_")} == public
    # every function and method: the same parameters as the module's signature
    def params(node):
        keywords = [a.arg for a in node.args.kwonlyargs]
        return [a.arg for a in node.args.args] + (["*"] + keywords if keywords else [])

    def module_params(obj):
        first = obj.__doc__.splitlines()[0]
        inside = re.match(r"\w+\((.*)\) ->", first).group(1)
        return [p.split(":")[0].split("=")[0].strip() for p in inside.split(", ") if p]

    dictionary = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Dictionary")
    for node in dictionary.body:
        if isinstance(node, ast.FunctionDef) and node.name in ("lookup", "lookup_many"):
            assert params(node) == module_params(getattr(nearword.Dictionary, node.name))
    function = next(n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "compile")
    assert params(function) == module_params(nearword.compile)


def test_cmake_install_puts_the_module_where_pythonpath_finds_it(tmp_path):
    import subprocess
    import sys

    build = os.environ.get("NEARWORD_BUILD_DIR")
    if not build:
        pytest.skip("NEARWORD_BUILD_DIR is not set")
    prefix = tmp_path / "prefix"
    done = subprocess.run([os.environ.get("NEARWORD_CMAKE", "cmake"), "--install", build, "--component",
                           "python", "--prefix", str(prefix)], capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    site = prefix / "lib" / ("python%d.%d" % sys.version_info[:2]) / "dist-packages"
    assert sorted(p.name for p in site.iterdir()) == sorted(
        [os.path.basename(nearword.__file__), "nearword.pyi"])
    env = dict(os.environ, PYTHONPATH=str(site))
    script = "import nearword; print(nearword.__file__); print(nearword.Dictionary.__name__)"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, env=env, cwd=tmp_path,
                          timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().splitlines() == [str(site / os.path.basename(nearword.__file__)), "Dictionary"]


SUGGEST_WORDS = b"basic 90000\nbasically 12000\nbasics 11000\nthe 500\nworld 300\nus 7\nUS 5\n"
DROPPED_AL = [("musicly", "musically"), ("logicly", "logically"), ("magicly", "magically"),
              ("tragicly", "tragically")]


def test_suggestions_are_named_tuples_ranked_by_score(tmp_path):
    d = nearword.Dictionary(nearword_compile(tmp_path, SUGGEST_WORDS))
    got = d.suggest("basicly")
    assert got and all(isinstance(s, nearword.Suggestion) for s in got)
    assert got[0]._fields == ("word", "freq", "distance", "score")
    assert [s.score for s in got] == sorted((s.score for s in got), reverse=True)
    assert len(d.suggest("basicly", limit=1)) == 1
    assert d.suggest("basicly", max_distance=1) == []
    # keep_case, and words that fold alike recased into one
    assert d.suggest("Teh")[0].word == "The"
    assert d.suggest("Teh", keep_case=False)[0].word == "the"
    assert [s.word for s in d.suggest("UZ")].count("US") == 1
    # suggest_many: the answers of suggest, in order, on any number of threads
    words = ["basicly", "Teh", "WROLD", "xyzzy", "us"]
    for threads in (1, 3, 0):
        assert d.suggest_many(words, 2, 3, threads) == [d.suggest(w, 2, 3) for w in words]


def test_learned_models_rank_the_correction_first_and_round_trip(tmp_path):
    d = nearword.Dictionary(nearword_compile(tmp_path, SUGGEST_WORDS))
    pairs = tmp_path / "pairs.tsv"
    pairs.write_text("".join("%s\t%s\n" % p for p in DROPPED_AL))
    learned = nearword.ErrorModel.learn(pairs)
    assert d.suggest("basicly", model=learned)[0].word == "basically"
    # the same pairs given as tuples give the same bytes; save and open keep them
    assert nearword.ErrorModel.learn(DROPPED_AL).to_bytes() == learned.to_bytes()
    learned.save(tmp_path / "m.model")
    opened = nearword.ErrorModel(tmp_path / "m.model")
    assert opened.to_bytes() == learned.to_bytes() == (tmp_path / "m.model").read_bytes()
    assert d.suggest_many(["basicly"], model=opened) == [d.suggest("basicly", model=learned)]
    assert learned.cost("basicly", "basically") < learned.cost("basicly", "basic")
    assert nearword.ErrorModel.builtin().cost("teh", "the") < nearword.ErrorModel.builtin().cost("teh", "tea")
    qwertz = nearword.ErrorModel.builtin("qwertz")
    assert qwertz.cost("kurt", "kurz") < nearword.ErrorModel.builtin().cost("kurt", "kurz")
    with pytest.raises(ValueError, match="not 'dvorak'"):
        nearword.ErrorModel.builtin("dvorak")
    # the query program gives the same answers from the same model file
    done = subprocess.run([PROGRAM, "--suggest", "--errors", str(tmp_path / "m.model"),
                           str(tmp_path / "list.dict")], input=b"basicly\n", capture_output=True)
    assert done.returncode == 0, done.stderr
    first = parse_lines(done.stdout)[0][0]
    assert first["word"] == "basically" and abs(first["score"] - d.suggest("basicly", model=opened)[0].score) < 1e-3


def test_error_models_refuse_bad_files_and_arguments(tmp_path):
    d = nearword.Dictionary(nearword_compile(tmp_path, SUGGEST_WORDS))
    bad = tmp_path / "bad.model"
    bad.write_bytes(b"NWERRMOD")
    with pytest.raises(nearword.InvalidErrorModel, match="^Invalid error model: .*bad.model: file is 8 bytes"):
        nearword.ErrorModel(bad)
    with pytest.raises(FileNotFoundError, match="File not found"):
        nearword.ErrorModel(tmp_path / "none.model")
    pairs = tmp_path / "pairs.tsv"
    pairs.write_text("teh\tthe\nnotab\n")
    with pytest.raises(ValueError, match=r"pairs.tsv:2: has no tab between the misspelling and the correction$"):
        nearword.ErrorModel.learn(pairs)
    with pytest.raises(ValueError, match=r"^pair 1: has an empty correction$"):
        nearword.ErrorModel.learn([("teh", "")])
    with pytest.raises(TypeError, match=r"pairs\[0\] must be a \(misspelling, correction\) pair"):
        nearword.ErrorModel.learn([("teh",)])
    with pytest.raises(TypeError, match="model must be a nearword.ErrorModel or None"):
        d.suggest("teh", model="en.model")
    with pytest.raises(TypeError, match="words must be an iterable of words"):
        d.suggest_many("teh")
    with pytest.raises(OSError):
        nearword.ErrorModel.builtin().save(tmp_path / "no" / "such" / "folder.model")


TEXT_WORDS = (b"the 90000000\nquick 500000\nbrown 400000\nfox 300000\njumped 200000\nover 5000000\n"
              b"lazy 100000\ndog 600000\nthere 4000000\nfore 20000\ntherefore 9000000\n")


def test_correct_gives_the_text_and_edits_that_rebuild_it(tmp_path):
    d = nearword.Dictionary(nearword_compile(tmp_path, TEXT_WORDS))
    text = "Teh quick brwon fox jumpd ovr thelazy dog, there fore Zaphod."
    c = d.correct(text)
    assert isinstance(c, nearword.Correction)
    assert c.text == "The quick brown fox jumped over the lazy dog, therefore Zaphod."
    rebuilt, at, raw = "", 0, text.encode()
    for e in c.edits:
        assert isinstance(e, nearword.Edit)
        assert raw[e.offset:e.offset + e.length].decode() == e.original
        rebuilt += raw[at:e.offset].decode() + e.replacement
        at = e.offset + e.length
    assert rebuilt + raw[at:].decode() == c.text
    assert [u.original for u in c.unknown] == ["Zaphod"]
    assert d.correct("there fore", segment=False).text == "there fore"
    # bytes that are not UTF-8 are kept as they are, on a str or bytes input
    assert d.correct(b"te\xffh dgo").text == "te\udcffh dog"
    # a word too long to look up is kept and reported, in one text or many
    long = "x" * 1024
    c = d.correct(f"teh {long}")
    assert c.text == f"the {long}" and [(u.offset, u.original) for u in c.unknown] == [(4, long)]
    texts = [text, "", "brwon", "teh\r\nfox", long, "\u00e9" * 512]
    for threads in (1, 3, 0, 2**70):
        assert d.correct_many(texts, 2, threads) == [d.correct(t) for t in texts]
    assert d.segment("thequickbrownfox") == "the quick brown fox"
    with pytest.raises(TypeError, match="text must be str or bytes"):
        d.correct(5)
    # each edit more multiplies the candidates: at most 4
    assert d.correct("teh", 4).text == "the"
    for call in (lambda: d.correct("teh", 5), lambda: d.correct_many(["teh"], 2**70),
                 lambda: d.suggest("teh", 1023), lambda: d.suggest_many(["teh"], 5)):
        with pytest.raises(ValueError, match="max_distance must be at most 4 edits"):
            call()
    with pytest.raises(TypeError, match="texts must be an iterable of texts"):
        d.correct_many("teh")


CONTEXT_WORDS = (b"i 90000\nwant 40000\nto 100000\ntoo 30000\ntwo 20000\ngo 50000\n"
                 b"home 30000\nthere 30000\nwe 60000\nwill 40000\nsee 20000\ntomorrow 9000\n")
CONTEXT_PROSE = ("I want to go home. We want to go there tomorrow. I want to see. "
                 "We will go there. I will go there too. ") * 30


def test_context_model_learns_saves_and_corrects_in_context(tmp_path):
    d = nearword.Dictionary(nearword_compile(tmp_path, CONTEXT_WORDS))
    (tmp_path / "prose.txt").write_text(CONTEXT_PROSE)
    (tmp_path / "pairs.txt").write_bytes(b"want to 50\nto go 40\n")
    learned = nearword.ContextModel.learn([tmp_path / "prose.txt"], [str(tmp_path / "pairs.txt")])
    assert (learned.words, learned.pairs) == (11, 19)
    in_memory = nearword.ContextModel.from_texts([CONTEXT_PROSE])
    assert in_memory.to_bytes() == nearword.ContextModel.learn([tmp_path / "prose.txt"]).to_bytes()
    in_memory.save(tmp_path / "m.ctx")
    opened = nearword.ContextModel(tmp_path / "m.ctx")
    assert opened.to_bytes() == in_memory.to_bytes()
    typed = "I want too go home."
    assert d.correct(typed).text == typed
    c = d.correct(typed, context=opened)
    assert c.text == "I want to go home." and [e.original for e in c.edits] == ["too"]
    assert d.correct_many([typed] * 3, 2, 2, context=opened) == [c] * 3
    assert d.segment("iwanttogohome", context=opened) == "i want to go home"
    assert d.segment("go2home") == "go 2 home"
    # faults: a file that is no model, a missing one, a refused pair list,
    # a context of the wrong type, one path for many
    (tmp_path / "bad.ctx").write_bytes(b"NWCX" + bytes(40))
    with pytest.raises(nearword.InvalidContextModel, match="Invalid context model: .*bad.ctx: "):
        nearword.ContextModel(tmp_path / "bad.ctx")
    with pytest.raises(FileNotFoundError):
        nearword.ContextModel(tmp_path / "missing.ctx")
    (tmp_path / "badpairs.txt").write_bytes(b"want to 5\nto go\n")
    with pytest.raises(ValueError, match=r"badpairs.txt:2: is not two words and a count"):
        nearword.ContextModel.learn(pairs=[tmp_path / "badpairs.txt"])
    with pytest.raises(TypeError, match="context must be a nearword.ContextModel or None"):
        d.correct(typed, context="m.ctx")
    with pytest.raises(TypeError, match="texts must be an iterable of paths, not one path"):
        nearword.ContextModel.learn(tmp_path / "prose.txt")


def test_many_fall_back_to_fewer_threads_under_a_process_limit(tmp_path):
    # As a user whose process limit allows no more threads: every *_many
    # call still answers, on the threads it could start or on its own.
    # (Root is not held to the limit: the child runs as nobody.)
    path = nearword_compile(tmp_path, TEXT_WORDS)
    script = (
        "import resource, sys, nearword\n"
        "d = nearword.Dictionary('/proc/self/fd/' + sys.argv[1])\n"
        "texts = ['teh quick brwon fox'] * 300\n"
        "resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))\n"
        "assert d.correct_many(texts, 2, 5000) == [d.correct(t) for t in texts]\n"
        "assert d.suggest_many(['brwon'] * 300, 2, threads=5000) == [d.suggest('brwon')] * 300\n"
        "assert d.lookup_many(['fox'] * 300, 1, threads=5000) == [d.lookup('fox', 1)] * 300\n")
    # The dictionary as a descriptor: nobody may not search the test's folder.
    dictionary = os.open(path, os.O_RDONLY)
    command = [sys.executable, "-c", script, str(dictionary)]
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("running as root, and setpriv is missing to run as nobody")
        folder = os.path.dirname(os.path.abspath(nearword.__file__))
        while folder != os.path.dirname(folder):
            if not os.stat(folder).st_mode & 0o001:
                pytest.skip("nobody may not reach the module in %s" % folder)
            folder = os.path.dirname(folder)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        done = subprocess.run(command, capture_output=True, env=env, timeout=120, pass_fds=[dictionary])
    finally:
        os.close(dictionary)
    assert done.returncode == 0, done.stderr.decode()


def pairs_of(words):
    """The (word, frequency) pairs of a word list's bytes, in list order."""
    tokens = words.split()
    return [(w, int(f)) for w, f in zip(tokens[::2], tokens[1::2])]


@pytest.mark.parametrize("name,words,options", GOOD_LISTS)
def test_compile_words_writes_the_bytes_of_the_same_list(tmp_path, name, words, options):
    listing = tmp_path / "words.txt"
    listing.write_bytes(words)
    pairs = pairs_of(words.replace(b"\xef\xbb\xbf", b""))  # a list's BOM is no word
    # A mapping holds a word once: its list's first entry, in list order.
    first = {}
    for w, f in pairs:
        first.setdefault(w, f)
    outputs = {}
    for way, source in (("file", listing), ("pairs", pairs), ("mapping", first)):
        dict_path = tmp_path / (way + ".dict")
        trie, array = tmp_path / (way + ".trie.dot"), tmp_path / (way + ".array.dot")
        compile_ = nearword.compile if way == "file" else nearword.compile_words
        summary = compile_(source, dict_path, dot_trie=trie, dot_array=array, **options)
        outputs[way] = [dict_path.read_bytes(), trie.read_bytes(), array.read_bytes(), summary]
    assert outputs["pairs"] == outputs["file"]
    # The mapping's summary reads fewer words, so only the files are the same.
    assert outputs["mapping"][:3] == outputs["file"][:3]


# The module's behaviours beside lookups: {what, call, expected}; a type in
# expected is the exception the call raises.
def test_the_dictionary_behaves_as_a_python_container_should(tiny, tmp_path):
    d = nearword.Dictionary(tiny)
    cases = [
        ("in", lambda: ("ten" in d, "tem" in d, b"ten" in d), (True, False, True)),
        ("[]", lambda: d["ten"], 30),
        ("[] of an absent word", lambda: d["tem"], KeyError),
        ("get", lambda: (d.get("ten"), d.get("tem"), d.get("tem", -1)), (30, None, -1)),
        ("get folded", lambda: d.get("TEN", ignore_case=True), 30),
        ("a bare str for many words", lambda: d.lookup_many("teh", 1), TypeError),
        ("a bare str for suggestions", lambda: d.suggest_many("teh"), TypeError),
        ("a bare str for pairs", lambda: nearword.compile_words("teh 1", tmp_path / "x.dict"), TypeError),
        ("a pair without an int", lambda: nearword.compile_words([("a", "1")], tmp_path / "x.dict"),
         TypeError),
        ("the version", lambda: nearword.__version__,
         subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout.split()[1]),
    ]
    for what, call, expected in cases:
        if isinstance(expected, type) and issubclass(expected, Exception):
            with pytest.raises(expected):
                call()
        else:
            assert call() == expected, what
    assert not (tmp_path / "x.dict").exists()


@pytest.mark.parametrize("mmap", [False, True])
def test_with_closes_and_pickle_reopens_by_path(tiny, mmap):
    with nearword.Dictionary(tiny, mmap=mmap) as d:
        answer = d.lookup("te", 1)
        copy = pickle.loads(pickle.dumps(d))
        assert not d.closed
    assert d.closed and "closed" in repr(d)
    with pytest.raises(ValueError, match="the dictionary is closed"):
        d.lookup("te", 1)
    d.close()  # again: nothing
    # The copy was opened anew from the path, with the same options.
    assert copy.path == d.path and copy.lookup("te", 1) == answer
    with pytest.raises(ValueError):
        pickle.dumps(d)


def test_missing_files_name_themselves_in_filename(tmp_path):
    missing = tmp_path / "none"
    for call in (lambda: nearword.Dictionary(missing), lambda: nearword.compile(missing, tmp_path / "x"),
                 lambda: nearword.ErrorModel(missing), lambda: nearword.ErrorModel.learn(missing)):
        with pytest.raises(FileNotFoundError) as raised:
            call()
        assert raised.value.filename == str(missing)
        assert str(raised.value) == "File not found: %s" % missing


@pytest.mark.parametrize("utf8", [False, True])
def test_with_words_answers_as_the_words_compiled_in(tmp_path, utf8):
    """Words given beside a file rank as the same words compiled after its
    own; the dictionary they were added to is unchanged, and a pickle keeps them."""
    rng = random.Random(SEED)
    letters = "abcdé" if utf8 else "abcdE"
    def word():
        return "".join(rng.choice(letters) for _ in range(rng.randint(1, 6)))
    base = [(word(), rng.randrange(9)) for _ in range(120)]
    added = {}
    for _ in range(40):
        added.setdefault(word(), rng.choice([0, 3, 4000]))
    added = list(added.items()) + [(base[0][0], 99)]
    nearword.compile_words(base, tmp_path / "base.dict", utf8=utf8)
    nearword.compile_words(base + added, tmp_path / "all.dict", utf8=utf8)
    together = nearword.Dictionary(tmp_path / "all.dict")
    file = nearword.Dictionary(tmp_path / "base.dict")
    beside = file.with_words(dict(added[:20])).with_words(added[20:])
    assert len(beside) == len(together) and len(file) < len(together)
    copy = pickle.loads(pickle.dumps(beside))
    for _ in range(60):
        q = word()
        for d in (beside, copy):
            assert d.lookup(q, 2) == together.lookup(q, 2), q
            assert d.lookup(q, 3, 2, ignore_case=True) == together.lookup(q, 3, 2, ignore_case=True)
            assert d.suggest(q) == together.suggest(q), q
            text = q + " " + word()
            assert d.correct(text) == together.correct(text), text
    assert beside.frequency(base[0][0]) == together.frequency(base[0][0])
    assert [w for w, _ in beside.added_words][:2] == [w.encode() for w, _ in added[:2]]
    assert file.added_words == [] and "caf" not in file


def test_with_words_takes_words_with_one_count_and_refuses_what_cannot_be_stored(tiny):
    d = nearword.Dictionary(tiny).with_words(["nearword", b"grep"], freq=5)
    assert d.frequency("nearword") == 5 and "grep" in d
    assert d.suggest("nearwrod")[0].word == "nearword"
    with pytest.raises(ValueError, match="holds a byte of 128 or more"):
        d.with_words(["caf\u00e9"])
    with pytest.raises(ValueError, match="at most 2147483647"):
        d.with_words(["big"], freq=2**31)
    with pytest.raises(TypeError):
        d.with_words("word")
    with pytest.raises(TypeError):
        d.with_words([("word", "1")])


def test_counts_of_64_bits_round_trip(tmp_path):
    """The UTF-8 format keeps counts past 2^31 - 1 as they are and ranks by
    them, as the words were given, added beside the file or read back; past
    2^63 - 1 a count refuses the list, or is clamped; the first format holds
    31 bits."""
    counts = {"de": 4480895281, "le": 2147483648, "la": 2147483647, "là": 9223372036854775807}
    listing = tmp_path / "fr.txt"
    listing.write_text("".join("%s %d\n" % item for item in counts.items()), encoding="utf-8")
    summary = nearword.compile(listing, tmp_path / "fr.dict", utf8=True)
    assert summary["clamped"] == 0 and summary["clamped_to"] == 9223372036854775807
    d = nearword.Dictionary(tmp_path / "fr.dict")
    for word, count in counts.items():
        assert d.frequency(word) == count
    assert [m.word for m in d.lookup("le", 1)] == ["le", "là", "de", "la"]
    beside = d.with_words({"du": 3000000000})
    assert [m.freq for m in beside.lookup("de", 1)] == [4480895281, 3000000000, 2147483648]
    assert pickle.loads(pickle.dumps(beside)).frequency("du") == 3000000000
    listing.write_text("de 9223372036854775808\n")
    with pytest.raises(nearword.CompileError, match="outside the 64-bit range"):
        nearword.compile(listing, tmp_path / "over.dict", utf8=True)
    summary = nearword.compile(listing, tmp_path / "over.dict", utf8=True, clamp=True)
    assert summary["clamped"] == 1
    assert nearword.Dictionary(tmp_path / "over.dict").frequency("de") == 9223372036854775807
    with pytest.raises(nearword.CompileError, match="outside the 32-bit range"):
        nearword.compile(listing, tmp_path / "first.dict")
