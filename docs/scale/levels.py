#!/usr/bin/env python3
"""Per-level figures of a compiled dictionary: how many records each level of
the trie takes and the largest child offset leaving it, against the 24-bit
limit of 16,777,214 records.

    python3 docs/scale/levels.py DICT
"""
import struct
import sys
from array import array

LIMIT = 0xFFFFFE
ESCAPE = 0xFFFFFF


def main(path):
    with open(path, "rb") as f:
        (count,) = struct.unpack("<i", f.read(4))
        words = array("I")
        words.frombytes(f.read(4 * count))
    if sys.byteorder != "little":
        words.byteswap()
    # depth_at[start] = depth of the group starting there (root's group: 1).
    depth_at = {}
    if words[0] & 0xFFFFFF:
        depth_at[words[0] & 0xFFFFFF] = 1
    records = {}   # depth -> records (escape words included)
    offsets = {}   # depth -> largest child offset of a record at that depth
    depth = 0
    i = 1
    while i < count:
        w = words[i]
        depth = depth_at.pop(i, depth)
        value, letter, last = w & 0xFFFFFF, (w >> 24) & 0x7F, w >> 31
        size = 1
        if letter:
            depth_at[i + value] = depth + 1
            if value > offsets.get(depth, 0):
                offsets[depth] = value
        elif value == ESCAPE:
            size = 2
        records[depth] = records.get(depth, 0) + size
        i += size
    widest = max(records, key=records.get)
    worst = max(offsets, key=offsets.get)
    print(f"{path}: {count} records, {len(records)} levels")
    print("level  records  largest child offset")
    for d in sorted(records):
        print(f"{d:5}  {records[d]:8}  {offsets.get(d, 0):8}")
    print(f"widest level: {widest} with {records[widest]} records")
    print(f"largest child offset: {offsets[worst]} (from level {worst}), "
          f"{offsets[worst] / LIMIT:.1%} of {LIMIT}; headroom x{LIMIT / offsets[worst]:.1f}")


if __name__ == "__main__":
    main(sys.argv[1])
