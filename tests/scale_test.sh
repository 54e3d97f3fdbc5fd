#!/usr/bin/env bash
# nearword answers every line on its own, so a query file cut into chunks at
# line ends and answered by several processes with GNU parallel --pipe
# --keep-order must give exactly the bytes that one process gives.
#
#   scale_test.sh BUILD_DIR
#
# The word list and the queries are made here from a fixed seed (no data
# files needed). Exits 77 (skipped) without GNU parallel, or fails when CI=true.
set -euo pipefail

build=$(cd "$1" && pwd)
seed=${SCALE_TEST_SEED:-20240607}

if ! command -v parallel >/dev/null; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: GNU parallel is missing (apt-get install -y parallel)" >&2
    exit 1
  fi
  echo "SKIP: GNU parallel is missing (apt-get install -y parallel)"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL (seed $seed): $*" >&2
  exit 1
}

# 4000 words of 2 to 9 letters over a small alphabet, so that queries at
# distance 2 find many matches; and for each word a query with one or two
# edits at distance 0, 1 or 2. A 32-bit linear congruential generator keeps
# every product exact in awk's doubles.
awk -v seed="$seed" -v words="$tmp/words.txt" -v queries="$tmp/queries.txt" '
  function next_random() { x = (x * 69069 + 1) % 4294967296; return int(x / 65536) }
  function letter() { return substr("aeinorstlcdmpbgh", next_random() % 16 + 1, 1) }
  BEGIN {
    x = seed
    for (i = 0; i < 4000; i++) {
      n = 2 + next_random() % 8
      w = ""
      for (j = 0; j < n; j++) w = w letter()
      print w, next_random() * 300 % 30000000 > words
      q = w
      edits = next_random() % 3
      for (e = 0; e < edits; e++) {
        p = next_random() % (length(q) + 1)
        k = next_random() % 3
        if (k == 0) q = substr(q, 1, p) letter() substr(q, p + 1)          # insert
        else if (k == 1 && p > 0) q = substr(q, 1, p - 1) substr(q, p + 1)  # delete
        else q = substr(q, 1, p) letter() substr(q, p + 2)                  # substitute
      }
      if (q == "") q = "a"
      line = "approx " (next_random() % 3) " " q
      r = next_random() % 20
      # Lines the program must treat exactly as one process does: not
      # queries, CR LF endings, tabs, trailing words, and an over-long line
      # that is read in 1023-byte pieces.
      if (r == 0) print "" > queries
      else if (r == 1) print "Approx 1 " q > queries
      else if (r == 2) line = line "\r"
      else if (r == 3) line = "approx\t1\t" q " trailing words"
      else if (r == 4 && i % 7 == 0) { pad = "approx 1 " q; while (length(pad) < 2500) pad = pad " x"; line = pad }
      print line > queries
    }
    printf "approx 2 %s", w > queries  # a last line without a newline
  }'

"$build/nearword-compile" "$tmp/words.txt" "$tmp/dict.bin" 2>"$tmp/compile.log" ||
  fail "nearword-compile: $(cat "$tmp/compile.log")"

"$build/nearword" "$tmp/dict.bin" <"$tmp/queries.txt" >"$tmp/one.txt" 2>/dev/null ||
  fail "one process exited $?"
answers=$(wc -l <"$tmp/one.txt")
[ "$answers" -gt 3000 ] || fail "only $answers answers from one process"

for jobs in 2 4 7; do
  # Blocks of 4 KiB cut the 170 KiB of queries into about 40 chunks, each
  # answered by a process of its own.
  parallel --will-cite --pipe --keep-order --block 4k -j "$jobs" \
    "$build/nearword" "$tmp/dict.bin" <"$tmp/queries.txt" >"$tmp/many.txt" 2>"$tmp/many.log" ||
    fail "parallel -j $jobs exited $?: $(head -5 "$tmp/many.log")"
  chunks=$(grep -c '^\[Log\] Read: ' "$tmp/many.log" || true)
  [ "$chunks" -ge 20 ] || fail "-j $jobs ran only $chunks processes; the input was not split"
  cmp "$tmp/one.txt" "$tmp/many.txt" >&2 ||
    fail "-j $jobs over $chunks chunks differs from one process"
  echo "-j $jobs: $chunks processes, $answers answer lines, identical to one process"
done
