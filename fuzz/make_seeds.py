#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus: the edge cases of each input
format, small enough to replay in every test run. Run from anywhere; the
files are committed, so this is only needed after changing a seed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def record(value, letter, last):
    return struct.pack("<I", value | letter << 24 | last << 31)


def dictionary(records, count=None):
    body = b"".join(records)
    return struct.pack("<i", len(records) if count is None else count) + body


def escape_word(freq):
    return struct.pack("<i", freq)


ROOT1 = record(1, ord("?"), 1)

loader = {
    # Sound files.
    "empty-dictionary": dictionary([record(0, ord("?"), 1)]),
    "word-a": dictionary([ROOT1, record(1, ord("a"), 1), record(5, 0, 1)]),
    "inline-frequency-max": dictionary([ROOT1, record(1, ord("a"), 1), record(0xFFFFFE, 0, 1)]),
    "escape-16777215": dictionary(
        [ROOT1, record(1, ord("a"), 1), record(0xFFFFFF, 0, 1), escape_word(16777215)]),
    # The group of b starts one index later because of the escape word.
    "escape-then-sibling-group": dictionary([
        ROOT1, record(2, ord("a"), 0), record(3, ord("b"), 1),
        record(0xFFFFFF, 0, 1), escape_word(20000000),
        record(7, 0, 1)]),
    "prefix-words-ab-a": dictionary([
        ROOT1, record(1, ord("a"), 1),
        record(2, ord("b"), 0), record(5, 0, 1),
        record(3, 0, 1)]),
    "empty-word-in-root-group": dictionary([ROOT1, record(1, ord("x"), 0), record(9, 0, 1),
                                             record(2, 0, 1)]),
    "letters-1-and-127": dictionary([
        ROOT1, record(2, 1, 0), record(2, 127, 1), record(1, 0, 1), record(2, 0, 1)]),
    # Refused files.
    "zero-bytes": b"",
    "three-bytes": b"\x01\x00\x00",
    "count-zero": dictionary([], count=0),
    "count-negative": dictionary([ROOT1], count=-1),
    "count-2147483647-in-8-bytes": dictionary([ROOT1], count=2147483647),
    "count-above-records": dictionary([ROOT1, record(1, ord("a"), 1), record(5, 0, 1)], count=4),
    "trailing-byte": dictionary([ROOT1, record(1, ord("a"), 1), record(5, 0, 1)]) + b"\x00",
    "root-group-outside": dictionary([record(5, ord("?"), 1), record(5, 0, 1)]),
    "child-offset-zero": dictionary([ROOT1, record(0, ord("a"), 1)]),
    "child-group-outside": dictionary([ROOT1, record(100, ord("a"), 1), record(5, 0, 1)]),
    "group-runs-off-the-end": dictionary([ROOT1, record(1, ord("a"), 0), record(1, ord("b"), 0)]),
    "end-of-word-not-last": dictionary([ROOT1, record(1, 0, 0), record(1, ord("a"), 1),
                                         record(1, 0, 1)]),
    "escape-word-missing": dictionary([ROOT1, record(1, ord("a"), 1), record(0xFFFFFF, 0, 1)]),
    "escape-word-negative": dictionary(
        [ROOT1, record(1, ord("a"), 1), record(0xFFFFFF, 0, 1), escape_word(-5)]),
    "group-at-escape-word": dictionary([
        ROOT1, record(1, ord("a"), 0), record(2, ord("b"), 1),
        record(0xFFFFFF, 0, 1), escape_word(1 << 24), record(1, 0, 1)]),
    # Two parents sharing one group: a DAG, whose paths multiply.
    "shared-group": dictionary([
        ROOT1, record(2, ord("a"), 0), record(1, ord("b"), 1), record(1, 0, 1)]),
    "group-inside-group": dictionary([
        ROOT1, record(1, ord("a"), 1), record(2, ord("b"), 0), record(2, ord("c"), 1),
        record(1, 0, 1), record(2, 0, 1)]),
    "duplicate-letter": dictionary([
        ROOT1, record(2, ord("a"), 0), record(2, ord("a"), 1), record(1, 0, 1), record(2, 0, 1)]),
}

# A path of 1024 letters: one beyond the longest word.
deep = [ROOT1] + [record(1, ord("a"), 1) for _ in range(1024)] + [record(1, 0, 1)]
loader["path-1024-letters"] = dictionary(deep)
loader["path-1023-letters"] = dictionary(deep[:1] + deep[2:])

wordlist = {
    "empty": b"",
    "blanks-only": b" \t\r\n\v\f",
    "pairs": b"cat 120\ncart 7\nact 5\n",
    "no-final-newline": b"cat 120\ncart 7",
    "word-without-frequency": b"cat 120\ncart",
    "frequency-not-a-number": b"apple x pear 3\n",
    "digits-then-word": b"apple 12pear 3\n",
    "duplicate-first-wins": b"a 5\na 9\n",
    "prefix-order-a-ab": b"a 5\nab 3\n",
    "prefix-order-ab-a": b"ab 3\na 5\n",
    "frequency-limits": b"a 16777214\nb 16777215\nc 2147483647\nd 0\ne -0\nf +7\n",
    "frequency-2147483648": b"big 2147483648\nsmall 1\n",
    "frequency-negative": b"neg -4\nmin -2147483648\npos 1\n",
    "frequency-sign-only": b"a -\n",
    "high-bytes": "caf\u00e9 3\nna\u00efve 2\nplain 1\n".encode(),
    "bom": b"\xef\xbb\xbfthe 100\nof 50\n",
    "zero-byte-in-word": b"ab\x00c 5\n\x00 6\nab 7\n",
    "crlf": b"cat 1\r\ndog 2\r\n",
    "several-per-line": b"a 1 b 2\tc 3\n\nd\n4\n",
    "quotes-and-backslash": b"\"q 1\nback\\slash 2\n",
    "word-1023": b"a" * 1023 + b" 5\nb 1\n",
    "word-1024": b"a" * 1024 + b" 5\nb 1\n",
    "hex-and-exponent": b"a 0x10\nb 1e5\n",
}

query = {
    "basic": b"approx 1 cat\napprox 0 cart\napprox 2 ab\n",
    "no-match": b"approx 0 zzz\n",
    "not-queries": b" approx 1 cat\nApprox 1 cat\napprox 1\napprox x cat\n\n   \n",
    "glued": b"approx1 cat\napprox 1cat\n",
    "trailing-words": b"approx 1 cat dog\n",
    "crlf-and-tabs": b"approx\t1\tcat\r\napprox 1 at\r\n",
    "signs": b"approx +1 cat\napprox -1 cat\napprox -2147483648 a\napprox 2147483647 a\n",
    "overflowing-distance": b"approx 99999999999 a\napprox -99999999999 a\n",
    "last-line-without-newline": b"approx 1 cat",
    "same-query-twice": b"approx 1 ba\napprox 1 ba\n",
    "escapes-in-answers": b"approx 1 \"q\napprox 2 back\\slash\napprox 1 xy\napprox 1 del\n"
                          b"approx 1 tabx\napprox 1 nlx\n",
    "high-bytes-in-query": "approx 1 c\u00e4t\napprox 2 \u00e9\n".encode(),
    "frequency-escape": b"approx 1 bi\napprox 1 escap\napprox 1 max\napprox 0 edge\n",
    "zero-byte": b"approx 1 ca\x00t\napprox\x001 a\n",
    "long-line": b"approx 1 " + b"a" * 2000 + b"\n",
    "piece-boundary": b"x" * 1022 + b"\napprox 1 cat\n" + b"y" * 1023 + b"approx 1 at\n",
    "long-word": b"approx 3 abcdefghijabcdefghijabcdefghijabcdefghi\n",
}


def model(letters, entries, defaults=(1000, 2000, 3000, 4000), first=500, no_error=250):
    """An error model file: letters (code points) and entries (kind, six
    letter bytes, cost in thousandths), its checksum filled in."""
    import zlib
    body = struct.pack("<6H", *defaults, first, no_error)
    body += b"".join(struct.pack("<I", c) for c in letters)
    body += b"".join(bytes([k, *six, 0]) + struct.pack("<H", cost) for k, six, cost in entries)
    head = b"NWERRMOD" + struct.pack("<IIII", 1, 0, len(letters), len(entries))
    crc = zlib.crc32(head + body)
    return b"NWERRMOD" + struct.pack("<IIII", 1, crc, len(letters), len(entries)) + body


error_model = {
    "tiny": model([ord("a"), ord("b")], [(1, (1, 2, 0, 0, 0, 0), 1250), (5, (1, 2, 0, 2, 0, 0), 750)]),
    "empty": model([], []),
    "start-contexts": model([ord("a")], [(2, (0, 1, 0, 0, 0, 0), 100), (3, (0, 1, 0, 0, 0, 0), 0)]),
    "three-letter-replacement": model([ord("a"), ord("b"), ord("c")],
                                      [(5, (1, 2, 3, 3, 0, 0), 10), (5, (3, 0, 0, 1, 2, 3), 65535)]),
    "bad-checksum": model([ord("a")], [])[:12] + b"\0\0\0\0" + model([ord("a")], [])[16:],
    "truncated": model([ord("a"), ord("b")], [(1, (1, 2, 0, 0, 0, 0), 1250)])[:-3],
    "pairs": "teh\tthe\r\nrecieve\treceive\n\nÉcole\técole\nbasicly\tbasically\nph\tf\n".encode(),
    "pairs-bad-line": b"teh\tthe\nnotab\n",
    "pairs-not-utf8": b"t\xffh\tthe\n",
}


def crc32c(data):
    """CRC-32C (Castagnoli), reflected, as the context file's checksum."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def context(words, counts, rows, tokens=0):
    """A context file: words after the two sentence tokens (bytes, in
    order), their counts (the sentence tokens' first), each word's row of
    (second word, count) pairs, its checksum filled in."""
    allwords = [b"", b""] + words
    text = b"".join(allwords)
    offsets, at = [], 0
    for w in allwords:
        offsets.append(at)
        at += len(w)
    offsets.append(at)
    starts, seconds, pcounts = [0], [], []
    for row in rows:
        for second, count in row:
            seconds.append(second)
            pcounts.append(count)
        starts.append(len(seconds))
    body = b"".join(struct.pack("<Q", c) for c in counts)
    body += struct.pack("<%dI" % len(offsets), *offsets)
    body += struct.pack("<%dI" % len(starts), *starts)
    body += struct.pack("<%dI" % len(seconds), *seconds)
    body += struct.pack("<%df" % len(pcounts), *pcounts)
    body += text + b"\0" * (-len(text) % 4)
    head = b"NWCX" + struct.pack("<IIII", 1, len(allwords), len(seconds), len(text))
    rest = struct.pack("<Q", tokens) + body
    crc = crc32c(head + rest)
    return head + struct.pack("<I", crc) + rest


context_seeds = {
    "a-b": context([b"a", b"b"], [1, 1, 1, 1], [[(2, 1)], [], [(3, 1)], [(1, 1)]], 2),
    "no-words": context([], [0, 0], [[], []]),
    "counts": context([b"caf\xc3\xa9", b"the"], [5, 5, 2, 9],
                      [[(2, 1.5), (3, 3.5)], [], [(3, 2)], [(1, 5), (2, 1e9)]], 11),
    "bad-checksum": context([b"a"], [1, 1, 1], [[(2, 1)], [], [(1, 1)]])[:20] + b"\0\0\0\0" +
                    context([b"a"], [1, 1, 1], [[(2, 1)], [], [(1, 1)]])[24:],
    "truncated": context([b"a", b"b"], [1, 1, 1, 1], [[(2, 1)], [], [(3, 1)], [(1, 1)]])[:-5],
    "text": "The cat sat on the mat. A dog, 3 cats!\n\nCaf\u00e9 au lait?".encode(),
    "text-not-utf8": b"the \xff cat \xc3 sat.",
}


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


write("loader", loader)
write("wordlist", wordlist)
write("query", query)
write("error_model", error_model)
write("context", context_seeds)
