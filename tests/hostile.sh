#!/usr/bin/env bash
# The edges of the two processes, run for real: output that cannot be
# written (/dev/full, a pipe without a reader, a file size limit), a reader
# that stops early, input that cannot be read, and memory limits that a
# forged record count or a huge line must not break.
#
#   hostile.sh CASE NEARWORD NEARWORD_COMPILE SANITIZED
#
# SANITIZED is ON for an ASan build, which reserves terabytes of address
# space: a `ulimit -v` cannot be used there, so allocations are capped
# through ASAN_OPTIONS instead.
set -uo pipefail
case_name=$1 nearword=$2 compile=$3 sanitized=$4

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() { [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"; }

# Runs "$@" with the allocations of a single process capped at 256 MB.
with_memory_cap() {
  if [ "$sanitized" == ON ]; then
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=256" "$@"
  else
    (ulimit -v 262144 && exec "$@")
  fi
}

printf 'cat 120\ncart 7\nact 5\n' > words.txt
"$compile" words.txt dict.bin 2> /dev/null || fail "cannot compile the test dictionary"
printf 'approx 1 cat\napprox 0 act\n' > queries.txt
answers='[{"word":"cat","freq":120,"distance":0},{"word":"cart","freq":7,"distance":1},{"word":"act","freq":5,"distance":1}]
[{"word":"act","freq":5,"distance":0}]'
log='[Log] Read: 12 entries.'

case $case_name in
  query-dev-full)
    # The answers fit in stdio's buffer: only the flush can fail.
    "$nearword" dict.bin < queries.txt > /dev/full 2> err.txt
    expect_eq status 4 $?
    expect_eq stderr "$log
Cannot write answers: No space left on device" "$(cat err.txt)"
    ;;

  query-file-size-limit)
    # A full disk, as near as a test can get: the file may not grow beyond
    # one block, and SIGXFSZ is ignored so that the write fails instead.
    for i in $(seq 200); do echo 'approx 1 cat'; done > many.txt
    (ulimit -f 1 && exec env --ignore-signal=XFSZ "$nearword" dict.bin < many.txt > out.txt 2> err.txt)
    expect_eq status 4 $?
    expect_eq stderr "$log
Cannot write answers: File too large" "$(cat err.txt)"
    ;;

  query-closed-pipe-sigpipe-ignored)
    # The reader closes its end before the first query arrives: it tells the
    # writer of the queries to start only then, through a fifo.
    mkfifo go
    { read -r _ < go; cat queries.txt; } |
      env --ignore-signal=PIPE "$nearword" dict.bin 2> err.txt |
      { exec 0<&-; echo > go; }
    expect_eq status 4 "${PIPESTATUS[1]}"
    expect_eq stderr "$log
Cannot write answers: Broken pipe" "$(cat err.txt)"
    ;;

  query-reader-stops-early)
    # `| head -1` with SIGPIPE at its default: ended by the signal, quietly.
    for i in $(seq 20000); do echo 'approx 1 cat'; done > many.txt
    env --default-signal=PIPE "$nearword" dict.bin < many.txt 2> err.txt | head -1 > first.txt
    status=${PIPESTATUS[0]}
    expect_eq "first line" "$(head -1 <<< "$answers")" "$(cat first.txt)"
    expect_eq status 141 "$status"
    expect_eq stderr "$log" "$(cat err.txt)"
    ;;

  query-unreadable-input)
    # A folder opens for reading, but reading it fails.
    mkdir folder
    "$nearword" dict.bin < folder > out.txt 2> err.txt
    expect_eq status 2 $?
    expect_eq stderr "$log
Cannot read queries: Is a directory" "$(cat err.txt)"
    expect_eq stdout "" "$(cat out.txt)"
    ;;

  query-huge-line-bounded-memory)
    # 64 MB on one line, then a query: read in 1023-byte pieces, in a fixed
    # buffer, under the memory cap.
    { printf 'approx 1 '; head -c 67108864 /dev/zero | tr '\0' c; printf '\napprox 0 act\n'; } > big.txt
    with_memory_cap "$nearword" dict.bin < big.txt > out.txt 2> err.txt
    expect_eq status 0 $?
    expect_eq stdout "[]
$(tail -1 <<< "$answers")" "$(cat out.txt)"
    ;;

  loader-forged-count-bounded-memory)
    # 8 bytes that claim 2147483647 records (8 GB): refused from the file
    # size before the array is allocated, so the memory cap is never met.
    printf '\xff\xff\xff\x7f\x00\x00\x00\xbf' > forged.bin
    with_memory_cap "$nearword" forged.bin < queries.txt > out.txt 2> err.txt
    expect_eq status 3 $?
    expect_eq stderr "Invalid dictionary: forged.bin: file is 8 bytes, but 2147483647 records need 8589934592" \
      "$(cat err.txt)"
    expect_eq stdout "" "$(cat out.txt)"
    ;;

  compile-file-size-limit)
    # The write of DICT fails half-way: the old DICT stays, no temporary.
    for i in $(seq 2000); do echo "word$i $i"; done > long.txt
    cp dict.bin old.bin
    (ulimit -f 1 && exec env --ignore-signal=XFSZ "$compile" long.txt dict.bin 2> err.txt)
    expect_eq status 4 $?
    expect_eq "last stderr line" "dict.bin: write failed: File too large" "$(tail -1 err.txt)"
    cmp -s dict.bin old.bin || fail "DICT changed"
    expect_eq folder "dict.bin err.txt long.txt old.bin queries.txt words.txt" "$(echo $(ls -A))"
    ;;

  compile-parent-is-a-file)
    # No folder to write in: works the same for root, unlike permissions.
    "$compile" words.txt words.txt/dict.bin 2> err.txt
    expect_eq status 4 $?
    expect_eq "last stderr line" \
      "words.txt/dict.bin: cannot create a file beside it: Not a directory" "$(tail -1 err.txt)"
    expect_eq folder "dict.bin err.txt queries.txt words.txt" "$(echo $(ls -A))"
    ;;

  compile-unreadable-list)
    mkdir folder
    cp dict.bin old.bin
    "$compile" folder dict.bin 2> err.txt
    expect_eq status 2 $?
    expect_eq stderr "folder: read error: Is a directory" "$(cat err.txt)"
    cmp -s dict.bin old.bin || fail "DICT changed"
    ;;

  compile-stdout-dev-full)
    # The array dump's "Nodes: " line cannot be written.
    "$compile" --dump-array dict.bin dump.dot > /dev/full 2> err.txt
    status=$?
    expect_eq status 4 "$status"
    expect_eq "last stderr line" "nearword-compile: cannot write to standard output" "$(tail -1 err.txt)"
    ;;

  compile-megabyte-word-bounded-memory)
    # A word of a megabyte is skipped, not built into a million-node path.
    { head -c 1048576 /dev/zero | tr '\0' a; printf ' 5\nok 1\n'; } > huge.txt
    with_memory_cap "$compile" huge.txt huge.bin 2> err.txt
    expect_eq status 0 $?
    grep -q '^  is longer than 1023 bytes: 1 (line 1 "a' err.txt || fail "no skip reported: $(cat err.txt)"
    expect_eq answer '[{"word":"ok","freq":1,"distance":0}]' \
      "$(echo 'approx 0 ok' | "$nearword" huge.bin 2> /dev/null)"
    ;;

  *)
    fail "unknown case"
    ;;
esac
exit 0
