#!/usr/bin/env bash
# The edges of the two processes, run for real: output that cannot be
# written (/dev/full, a pipe without a reader, a file size limit, closed
# streams), a reader that stops early, input that cannot be read, memory
# limits that a forged record count or a huge line must not break, a
# dictionary changed under the program that holds it, and outputs that may
# not be replaced (a bind mount, another user's file).
#
#   hostile.sh CASE NEARWORD NEARWORD_COMPILE SANITIZED
#
# SANITIZED is ON for an ASan build, which reserves terabytes of address
# space: a `ulimit -v` cannot be used there, so allocations are capped
# through ASAN_OPTIONS instead.
set -uo pipefail
case_name=$1 nearword=$2 compile=$3 sanitized=$4

work=$(mktemp -d)
unmount=  # a bind mount of the case, to be undone before the folder goes
trap '[ -z "$unmount" ] || umount "$unmount"; chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL [$case_name]: $*" >&2; exit 1; }
# A case that cannot run here says why and exits 77, which CTest shows as
# skipped.
skip() { echo "skipped [$case_name]: $*"; exit 77; }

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
    # one block. SIGXFSZ at its default would end the program mid-line; it
    # ignores the signal, so the write fails and is reported.
    for i in $(seq 200); do echo 'approx 1 cat'; done > many.txt
    (ulimit -f 1 && exec env --default-signal=XFSZ "$nearword" dict.bin < many.txt > out.txt 2> err.txt)
    expect_eq status 4 $?
    expect_eq stderr "$log
Cannot write answers: File too large" "$(cat err.txt)"
    ;;

  query-closed-pipe-sigpipe-ignored)
    # The answers go to a fifo whose one reader opens it and closes it again
    # before the first query arrives: it tells the writer of the queries to
    # start only then, through a second fifo. (No shell holds a copy of the
    # reading end, as one may for a moment in a pipeline.)
    mkfifo go out
    { read -r _ < go; cat queries.txt; } |
      env --ignore-signal=PIPE "$nearword" dict.bin > out 2> err.txt &
    writer=$!
    { exec 3< out; exec 3<&-; echo > go; }
    wait "$writer"
    expect_eq status 4 $?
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

  query-correct-long-line-bounded-memory)
    # 20 MB of punctuation, of one-letter words and of known words, each
    # on one line: corrected in pieces, under the memory cap, each line
    # given back whole. Then a word of 1024 bytes, too long to look up,
    # kept and reported unknown, and the line after it still corrected.
    for unit in ',.;' 'a ' 'cat act '; do
      python3 -c "import sys; sys.stdout.write(sys.argv[1] * (20000000 // len(sys.argv[1])) + '\n')" "$unit" > big.txt
      with_memory_cap "$nearword" --correct dict.bin < big.txt > out.txt 2> err.txt
      expect_eq "status of [$unit]" 0 $?
      cmp -s big.txt out.txt || fail "[$unit]: the line came back changed"
    done
    long=$(head -c 1024 /dev/zero | tr '\0' x)
    printf '%s\ncatt\n' "$long" | "$nearword" --correct --json dict.bin > out.txt 2> err.txt
    expect_eq status 0 $?
    expect_eq stdout "{\"text\":\"$long\",\"edits\":[],\"unknown\":[{\"offset\":0,\"length\":1024,\"original\":\"$long\",\"replacement\":\"$long\",\"score\":null,\"alternatives\":[]}]}" \
      "$(head -1 out.txt)"
    expect_eq "the next line" '{"text":"catt","edits":[],"unknown":[{"offset":0,"length":4,"original":"catt","replacement":"cat",' \
      "$(sed -n '2s/"score".*//p' out.txt)"
    ;;

  query-correct-json-any-bytes)
    # Lines of random bytes, the invalid UTF-8 among them: every line of
    # --correct --json is UTF-8 and JSON, and rebuilds the input's length.
    python3 - "$nearword" <<'PY' || fail "see above"
import json, random, subprocess, sys, os
seed = int(os.environ.get("NEARWORD_SEED", random.randrange(1 << 30)))
rng = random.Random(seed)
pieces = [b"cat", b"catt", b"act", b" ", b",", b"\xe9", b"\xff", b"\xc3\xa9", b"\xe2\x82", b"\"", b"\\", b"\t", b"\x01", b"\x7f"]
lines = [b"".join(rng.choice(pieces) if rng.random() < 0.8 else bytes([rng.randrange(1, 256)]).replace(b"\n", b"")
                  for _ in range(rng.randrange(12))) for _ in range(2000)]
out = subprocess.run([sys.argv[1], "--correct", "--json", "dict.bin"], input=b"\n".join(lines) + b"\n",
                     capture_output=True, check=True).stdout.split(b"\n")
assert out[-1] == b"" and len(out) == len(lines) + 1, f"seed {seed}: {len(out) - 1} lines for {len(lines)}"
for line, got in zip(lines, out):
    try:
        answer = json.loads(got.decode("utf-8"))
    except ValueError as e:
        sys.exit(f"seed {seed}: not JSON in UTF-8 ({e}): {line!r} gave {got!r}")
    for e in answer["edits"] + answer["unknown"]:
        assert e["offset"] + e["length"] <= len(line), f"seed {seed}: {line!r}: {e}"
PY
    ;;

  loader-reads-a-pipe)
    # A dictionary that arrives through a pipe is read to its end and then
    # checked like a file; a forged count takes no more memory than the
    # bytes that arrive.
    expect_eq answers "$answers" "$("$nearword" <(cat dict.bin) < queries.txt 2> /dev/null)"
    "$nearword" <(head -c 10 dict.bin) < queries.txt > out.txt 2> err.txt
    expect_eq status 3 $?
    expect_eq stderr "Invalid dictionary: PIPE: file is 10 bytes, but 12 records need 52" \
      "$(sed 's|/dev/fd/[0-9]*|PIPE|' err.txt)"
    "$nearword" <(cat dict.bin dict.bin) < queries.txt > out.txt 2> err.txt
    expect_eq status 3 $?
    expect_eq stderr "Invalid dictionary: PIPE: file is more than 52 bytes, but 12 records need 52" \
      "$(sed 's|/dev/fd/[0-9]*|PIPE|' err.txt)"
    with_memory_cap "$nearword" <(printf '\xff\xff\xff\x7f'; head -c 1000000 /dev/zero) < queries.txt > out.txt 2> err.txt
    expect_eq status 3 $?
    expect_eq stderr "Invalid dictionary: PIPE: file is 1000004 bytes, but 2147483647 records need 8589934592" \
      "$(sed 's|/dev/fd/[0-9]*|PIPE|' err.txt)"
    "$compile" --dump-array <(cat dict.bin) dump.dot > out.txt 2> err.txt
    expect_eq status 0 $?
    expect_eq stdout "Nodes: 12" "$(cat out.txt)"
    expect_eq "first line of the dump" "digraph G {" "$(head -1 dump.dot)"
    ;;

  query-dictionary-changed-in-place)
    # The dictionary is changed in place between queries, two ways: cut to
    # nothing, then rewritten with another one (as cp does), or overwritten
    # with one of the same size (dd conv=notrunc), whose bytes would answer
    # as a valid dictionary. Read into memory (the default), the answers go
    # on unchanged; mapped (--mmap), no answer of the new bytes is written:
    # the program says so in one line with status 3, in both formats. The
    # file's time is set back first, so that a write cannot fall in the
    # clock tick of its last change.
    printf 'dog 3\ndot 4\n' > other.txt
    printf 'cot 120\ncort 7\noct 5\n' > same-size.txt
    trap '' PIPE  # a mapped run has ended by the time the last queries are sent
    for format in "" --utf8; do
      "$compile" $format words.txt first.bin 2> /dev/null
      "$compile" $format other.txt second.bin 2> /dev/null
      "$compile" $format same-size.txt third.bin 2> /dev/null
      [ "$(wc -c < first.bin)" == "$(wc -c < third.bin)" ] || fail "same-size.txt compiles to another size"
      for change in cp dd; do
        for mode in "" --mmap; do
          what="${format:-bytes} ${mode:-read} $change"
          cp first.bin d.bin
          touch -d '1 hour ago' d.bin
          # No answers of the run before: the shell truncates out.txt only
          # once the program has started, and a stale answer seen before that
          # would let the dictionary change before the first query is read.
          rm -f q out.txt err.txt
          mkfifo q
          "$nearword" $mode d.bin < q > out.txt 2> err.txt &
          reader=$!
          exec 3> q
          echo 'approx 1 cat' >&3
          for _ in $(seq 200); do [ -s out.txt ] && break; sleep 0.05; done
          if [ $change == cp ]; then
            : > d.bin
            echo 'approx 1 cat' >&3 2> /dev/null
            # Answered (read), or ended (mapped), before the rewrite.
            for _ in $(seq 200); do
              [ "$(wc -l < out.txt)" -ge 2 ] || ! kill -0 $reader 2> /dev/null && break
              sleep 0.05
            done
            cp second.bin d.bin
          else
            dd if=third.bin of=d.bin conv=notrunc status=none
            echo 'approx 1 cat' >&3 2> /dev/null
          fi
          echo 'approx 1 cat' >&3 2> /dev/null
          exec 3>&-
          wait $reader
          status=$?
          if [ -z "$mode" ]; then
            expect_eq "$what status" 0 "$status"
            expect_eq "$what answers" "$(head -1 <<< "$answers")
$(head -1 <<< "$answers")
$(head -1 <<< "$answers")" "$(cat out.txt)"
          else
            expect_eq "$what status" 3 "$status"
            expect_eq "$what answers" "$(head -1 <<< "$answers")" "$(cat out.txt)"
            expect_eq "$what stderr" "Dictionary changed while in use: d.bin" "$(tail -1 err.txt)"
          fi
        done
      done
    done
    ;;

  loader-copied-over-while-loading)
    # cp runs over the dictionary again and again while the program starts:
    # each load either succeeds or is refused in one line, whether the file
    # is read or mapped; none dies by a signal.
    awk 'BEGIN { for (i = 0; i < 60000; i++) printf "w%dx%d %d\n", i * 7919 % 100003, i % 97, i }' > big.txt
    awk 'BEGIN { for (i = 0; i < 50000; i++) printf "q%dy %d\n", i * 31 % 100003, i }' > big2.txt
    for format in "" --utf8; do
      "$compile" $format big.txt b1.bin 2> /dev/null
      "$compile" $format big2.txt b2.bin 2> /dev/null
      cp b1.bin d.bin
      for mode in "" --mmap; do
        what="${format:-bytes} ${mode:-read}"
        (while :; do cp b2.bin d.bin; cp b1.bin d.bin; done) &
        copier=$!
        for _ in $(seq 60); do
          echo 'approx 1 w5x5' | "$nearword" $mode d.bin > /dev/null 2> err.txt
          status=$?
          case $status in
            0) ;;
            3) grep -qE '^(Invalid dictionary: d\.bin: |Dictionary changed while in use: d\.bin$)' err.txt ||
                 { kill $copier; fail "$what: status 3 with $(cat err.txt)"; } ;;
            *) kill $copier; fail "$what: status $status, stderr $(cat err.txt)" ;;
          esac
        done
        kill $copier
        wait $copier 2> /dev/null
      done
    done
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
    (ulimit -f 1 && exec env --default-signal=XFSZ "$compile" long.txt dict.bin 2> err.txt)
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
    # The array dump's "Nodes: " line cannot be written: reported before any
    # output is put in place, so DICT and the dumps stay as they were.
    "$compile" --dump-array dict.bin dump.dot > /dev/full 2> err.txt
    expect_eq status 4 $?
    expect_eq stderr "nearword-compile: cannot write to standard output" "$(cat err.txt)"
    [ ! -e dump.dot ] || fail "dump.dot written"
    cp dict.bin old.bin
    echo 'old dump' > old.dot
    cp old.dot e.dot
    "$compile" --dot-trie t.dot --dot-array e.dot words.txt dict.bin > /dev/full 2> err.txt
    expect_eq status 4 $?
    expect_eq "last stderr line" "nearword-compile: cannot write to standard output" "$(tail -1 err.txt)"
    cmp -s dict.bin old.bin || fail "DICT changed"
    cmp -s e.dot old.dot || fail "the array dump changed"
    expect_eq folder "dict.bin e.dot err.txt old.bin old.dot queries.txt words.txt" "$(echo $(ls -A))"
    ;;

  compile-closed-stdout)
    # With standard output closed, no output file may take descriptor 1 and
    # receive the "Nodes: " line, and the line cannot be written: the run
    # fails before any output is put in place.
    "$compile" --dot-array a.dot words.txt a.bin >&- 2> err.txt
    expect_eq status 4 $?
    expect_eq "last stderr line" "nearword-compile: cannot write to standard output" "$(tail -1 err.txt)"
    [ ! -e a.dot ] && [ ! -e a.bin ] || fail "an output was written: $(ls)"
    "$compile" --dump-array dict.bin a.dot >&- 2> err.txt
    expect_eq "--dump-array status" 4 $?
    [ ! -e a.dot ] || fail "the dump was written"
    ;;

  compile-summary-unwritable)
    # The summary is the run's report: when standard error is closed or full,
    # the run fails (status 4) before any output is written.
    for where in closed full; do
      if [ $where == closed ]; then
        "$compile" --dot-trie t.dot words.txt a.bin 2>&-
      else
        "$compile" --dot-trie t.dot words.txt a.bin 2> /dev/full
      fi
      expect_eq "$where stderr status" 4 $?
      [ ! -e t.dot ] && [ ! -e a.bin ] || fail "$where stderr: an output was written: $(ls)"
    done
    ;;

  query-closed-streams)
    # A closed standard output fails every write of an answer (status 4), a
    # closed standard input every read (status 2), as on the closed
    # descriptors themselves; no answer is lost silently to /dev/null.
    "$nearword" dict.bin < queries.txt >&- 2> err.txt
    expect_eq "closed stdout status" 4 $?
    expect_eq "closed stdout stderr" "$log
Cannot write answers: Bad file descriptor" "$(cat err.txt)"
    "$nearword" dict.bin <&- > out.txt 2> err.txt
    expect_eq "closed stdin status" 2 $?
    # A standard error that cannot take the load log (closed, full) ends
    # the run before any answer, as the compile tool's summary does.
    "$nearword" dict.bin < queries.txt > out.txt 2>&-
    expect_eq "closed stderr status" 4 $?
    expect_eq "closed stderr stdout" "" "$(cat out.txt)"
    "$nearword" dict.bin < queries.txt > out.txt 2> /dev/full
    expect_eq "full stderr status" 4 $?
    expect_eq "full stderr stdout" "" "$(cat out.txt)"
    expect_eq "closed stdin stderr" "$log
Cannot read queries: Bad file descriptor" "$(cat err.txt)"
    ;;

  compile-output-kinds)
    # A symlink is followed and kept; an existing file keeps its mode; a FIFO
    # (and a symlink to one, as /dev/stdout is on a pipe) is written straight
    # into; a folder is refused. A fake /dev stands in for the real one.
    "$compile" words.txt real.bin 2> /dev/null
    chmod 600 real.bin
    ln -s real.bin link.bin
    printf 'dog 3\n' > dog.txt
    "$compile" dog.txt link.bin 2> err.txt
    expect_eq status 0 $?
    [ -L link.bin ] || fail "the symlink was replaced"
    expect_eq answer '[{"word":"dog","freq":3,"distance":0}]' \
      "$(echo 'approx 0 dog' | "$nearword" link.bin 2> /dev/null)"
    expect_eq mode 600 "$(stat -c %a real.bin)"
    "$compile" dog.txt dog.bin 2> /dev/null
    mkdir dev
    mkfifo dev/fifo
    ln -s fifo dev/stdout
    cat dev/fifo > from-fifo.bin &
    reader=$!
    "$compile" dog.txt dev/stdout 2> err.txt
    expect_eq status 0 $?
    wait $reader
    cmp -s from-fifo.bin dog.bin || fail "the FIFO did not get the dictionary"
    [ -p dev/fifo ] && [ -L dev/stdout ] || fail "the fake /dev was replaced: $(ls -l dev)"
    if [ "$(id -u)" != 0 ]; then
      # The real devices, tried only where /dev cannot be written: as root, a
      # fault here would replace the machine's /dev/stdout or /dev/null.
      "$compile" dog.txt /dev/stdout 2> err.txt | cmp -s - dog.bin || fail "/dev/stdout did not get the dictionary"
      "$compile" dog.txt /dev/null 2> err.txt
      expect_eq status 0 $?
    fi
    mkdir folder
    "$compile" dog.txt folder 2> err.txt
    expect_eq status 4 $?
    expect_eq "last stderr line" "folder: is a folder, not a file" "$(tail -1 err.txt)"
    expect_eq folder "dev dict.bin dog.bin dog.txt err.txt folder from-fifo.bin link.bin queries.txt real.bin words.txt" \
      "$(echo $(ls -A))"
    expect_eq "files in the folder" "" "$(ls -A folder)"
    ;;

  compile-signal-mid-write)
    # SIGINT, SIGTERM and SIGHUP while the outputs are being written: caught
    # by polling for the process's descriptor of its temporary file (named
    # or not), then the signal. Nothing may stay beside DICT.
    awk 'BEGIN { for (i = 0; i < 400000; i++) printf "w%d%s %d\n", i * 7919 % 1000003, substr("qxzjkv", i % 6 + 1, i % 5), i }' > big.txt
    cp dict.bin old.bin
    for sig in INT TERM HUP; do
      env --default-signal="$sig" "$compile" --dot-trie trie.dot big.txt dict.bin 2> /dev/null &
      pid=$!
      caught=
      for _ in $(seq 20000); do
        for fd in /proc/$pid/fd/*; do
          target=$(readlink "$fd" 2> /dev/null) || continue
          case $target in "$work"/big.txt | "$work"/old.bin) ;; "$work"/*) caught=$target ;; esac
        done
        [ -n "$caught" ] && break
        kill -0 $pid 2> /dev/null || break
      done
      [ -n "$caught" ] || fail "SIG$sig: the compile was not caught writing"
      kill -s "$sig" $pid
      wait $pid
      status=$?
      expect_eq "SIG$sig status" $((128 + $(kill -l "$sig"))) "$status"
      cmp -s dict.bin old.bin || fail "SIG$sig: DICT changed"
      expect_eq "SIG$sig folder" "big.txt dict.bin old.bin queries.txt words.txt" "$(echo $(ls -A))"
    done
    ;;

  context-learn-interrupted)
    # A context model learned over an old one: a write past the file-size
    # limit, and SIGTERM at any time while it learns, leave the old file
    # whole and nothing beside it.
    awk 'function w(n, s) { s = ""; do { s = s sprintf("%c", 97 + n % 26); n = int(n / 26) } while (n > 0); return s }
         BEGIN { for (i = 0; i < 300000; i++) printf "%s %s %s. ", w(i % 5003), w(i % 7919), w(i % 104729) }' > text.txt
    printf 'the cat sat.\n' > small.txt
    "$compile" --learn-context small.txt old.ctx 2> /dev/null || fail "cannot learn the small model"
    cp old.ctx model.ctx
    (ulimit -f 64 && exec env --default-signal=XFSZ "$compile" --learn-context text.txt model.ctx 2> err.txt)
    expect_eq status 4 $?
    expect_eq "last stderr line" "model.ctx: write failed: File too large" "$(tail -1 err.txt)"
    cmp -s model.ctx old.ctx || fail "CONTEXT changed by a failed write"
    for delay in 0.05 0.2 0.5; do
      env --default-signal=TERM "$compile" --learn-context text.txt model.ctx 2> /dev/null &
      pid=$!
      sleep $delay
      kill -s TERM $pid 2> /dev/null
      wait $pid
      status=$?
      if [ $status -eq 0 ]; then
        "$compile" --learn-context small.txt model.ctx 2> /dev/null  # done first: start again
      else
        expect_eq "SIGTERM after ${delay}s status" 143 "$status"
        cmp -s model.ctx old.ctx || fail "SIGTERM after ${delay}s: CONTEXT changed"
      fi
    done
    expect_eq folder "dict.bin err.txt model.ctx old.ctx queries.txt small.txt text.txt words.txt" "$(echo $(ls -A))"
    ;;

  compile-busy-last-output)
    # The last output to be put in place cannot be replaced (a bind mount
    # over it: EBUSY): the outputs put in place before it are taken back, so
    # DICT and the trie dump stay as they were.
    [ "$(id -u)" == 0 ] || skip "a bind mount needs root"
    cp dict.bin old.bin
    echo 'old trie' > t.dot
    echo 'old array' > a.dot
    echo 'mounted' > m.txt
    mount --bind m.txt a.dot 2> /dev/null || skip "mount --bind is refused here"
    unmount="$work/a.dot"
    printf 'dog 3\n' > dog.txt
    "$compile" --dot-trie t.dot --dot-array a.dot dog.txt dict.bin > /dev/null 2> err.txt
    status=$?
    umount a.dot && unmount=
    expect_eq status 4 $status
    expect_eq "last stderr line" "a.dot: cannot replace it with the new file: Device or resource busy" \
      "$(tail -1 err.txt)"
    cmp -s dict.bin old.bin || fail "DICT changed"
    expect_eq "trie dump" "old trie" "$(cat t.dot)"
    expect_eq "array dump" "old array" "$(cat a.dot)"
    expect_eq folder "a.dot dict.bin dog.txt err.txt m.txt old.bin queries.txt t.dot words.txt" "$(echo $(ls -A))"
    ;;

  compile-read-only-output)
    # An existing DICT that the user may not write is refused as a shell's
    # redirection refuses it, though its folder lets anyone replace it. As
    # root, the run is made as nobody on a file of root's.
    printf 'dog 3\n' > dog.txt
    cp dict.bin old.bin
    chmod 444 dict.bin
    as_user=()
    if [ "$(id -u)" == 0 ]; then
      command -v setpriv > /dev/null || skip "setpriv is missing (util-linux), needed to run as nobody"
      id nobody > /dev/null 2>&1 || skip "no user nobody to run as"
      mkdir bin && cp "$compile" bin/ && compile=$work/bin/$(basename "$compile")
      chmod 777 "$work"  # not sticky: anyone may replace the files in it
      as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    "${as_user[@]}" "$compile" dog.txt dict.bin 2> err.txt
    expect_eq status 4 $?
    expect_eq "last stderr line" "dict.bin: cannot open it for writing: Permission denied" "$(tail -1 err.txt)"
    cmp -s dict.bin old.bin || fail "DICT changed"
    expect_eq "mode and owner" "444 $(id -u)" "$(stat -c '%a %u' dict.bin)"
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
