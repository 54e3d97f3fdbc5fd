#!/usr/bin/env bash
# Golden runs of the query program: run.sh CASE NEARWORD COMPILE_WORDS GOLDEN_DIR
#
# The dictionary is words.txt compiled by the test-only compile_words; the
# answers to queries.txt must be answers.txt byte for byte, and the load log
# on stderr log.txt.
set -u
name=$1 nearword=$2 compile=$3 golden=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ulimit -c 0  # the usage case aborts

fail() {
  echo "FAIL: $name: $*" >&2
  exit 1
}

# same WHAT ACTUAL_FILE EXPECTED_FILE
same() {
  cmp -s "$3" "$2" || { diff -u "$3" "$2" >&2; fail "$1 differs from the expected"; }
}

# run CMD...: runs with stdout, stderr and the status in $tmp/out, $tmp/err, $status.
run() {
  "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
}

compile() {
  "$compile" "$golden/words.txt" "$tmp/dict.bin" || fail "compile_words failed"
}

case $name in
NoArgumentPrintsUsageAndAborts)
  # The program name is printed as it was passed, then the abort (SIGABRT).
  run bash -c 'exec -a some/name "$0" </dev/null' "$nearword"
  [ "$status" -eq 134 ] || fail "status $status, expected 134 (SIGABRT)"
  printf 'Usage: some/name /path/to/compiled/dict.bin\n' >"$tmp/want"
  same stdout "$tmp/out" "$tmp/want"
  run "$nearword" </dev/null
  [ "$status" -eq 134 ] || fail "status $status, expected 134 (SIGABRT)"
  printf 'Usage: %s /path/to/compiled/dict.bin\n' "$nearword" >"$tmp/want"
  same stdout "$tmp/out" "$tmp/want"
  ;;
MissingDictionaryExits255)
  # A path that does not exist, and one that is a folder.
  for path in "$tmp/missing.bin" "$tmp"; do
    run "$nearword" "$path" <"$golden/queries.txt"
    [ "$status" -eq 255 ] || fail "$path: status $status, expected 255"
    [ ! -s "$tmp/out" ] || fail "$path: stdout is not empty"
    printf 'File not found: %s\n' "$path" >"$tmp/want"
    same stderr "$tmp/err" "$tmp/want"
  done
  ;;
InvalidDictionaryExits3)
  # A count of 2 records with no record behind it.
  printf '\002\000\000\000' >"$tmp/bad.bin"
  run "$nearword" "$tmp/bad.bin" <"$golden/queries.txt"
  [ "$status" -eq 3 ] || fail "status $status, expected 3"
  [ ! -s "$tmp/out" ] || fail "stdout is not empty"
  printf 'Invalid dictionary: %s: file is 4 bytes, but 2 records need 12\n' "$tmp/bad.bin" >"$tmp/want"
  same stderr "$tmp/err" "$tmp/want"
  ;;
HelpAndVersionExit0)
  # --help and --version as the first argument; a file of that name is
  # reached as ./--help, and the answers are those of any dictionary.
  run "$nearword" --help </dev/null
  [ "$status" -eq 0 ] || fail "--help: status $status, expected 0"
  head -1 "$tmp/out" | grep -qx 'Usage: nearword \[--mmap\] \[--ignore-case\] \[--ignore-accents\] \[--closest\] \[--limit K\]' || fail "--help: $(head -1 "$tmp/out")"
  grep -q 'nearword(1)' "$tmp/out" || fail "--help does not point to the man page"
  [ ! -s "$tmp/err" ] || fail "--help: stderr is not empty"
  run "$nearword" --version </dev/null
  [ "$status" -eq 0 ] || fail "--version: status $status, expected 0"
  grep -qx 'nearword [0-9][0-9.]*' "$tmp/out" || fail "--version: $(cat "$tmp/out")"
  compile
  cp "$tmp/dict.bin" "$tmp/--help"
  (cd "$tmp" && "$nearword" ./--help <"$golden/queries.txt" >"$tmp/out" 2>"$tmp/err")
  same stdout "$tmp/out" "$golden/answers.txt"
  ;;
OptionsFoldAndStopEarly)
  # --ignore-case, --closest and --limit before DICT change the answers; after
  # DICT, as any further argument, they are ignored.
  printf 'the 90\nThe 4\nten 30\ntea 12\nhelp 50\nhello 40\nhelot 2\n' >"$tmp/words.txt"
  "$compile" "$tmp/words.txt" "$tmp/dict.bin" || fail "compile_words failed"
  printf 'approx 1 Teh\napprox 2 helo\n' >"$tmp/q.txt"
  check() {  # check WHAT EXPECTED NEARWORD_ARGS...
    local what=$1 want=$2
    shift 2
    run "$nearword" "$@" <"$tmp/q.txt"
    [ "$status" -eq 0 ] || fail "$what: status $status"
    printf '%s' "$want" >"$tmp/want"
    same "$what" "$tmp/out" "$tmp/want"
  }
  check "--ignore-case --limit 2" '[{"word":"the","freq":90,"distance":1},{"word":"ten","freq":30,"distance":1}]
[{"word":"help","freq":50,"distance":1},{"word":"hello","freq":40,"distance":1}]
' --ignore-case --limit 2 "$tmp/dict.bin"
  check "--closest" '[{"word":"The","freq":4,"distance":1}]
[{"word":"help","freq":50,"distance":1},{"word":"hello","freq":40,"distance":1},{"word":"helot","freq":2,"distance":1}]
' --closest "$tmp/dict.bin"
  check "options after DICT" '[{"word":"The","freq":4,"distance":1}]
[{"word":"help","freq":50,"distance":1},{"word":"hello","freq":40,"distance":1},{"word":"helot","freq":2,"distance":1}]
' "$tmp/dict.bin" --ignore-case --limit 1
  run "$nearword" --limit -1 "$tmp/dict.bin" <"$tmp/q.txt"
  [ "$status" -eq 1 ] || fail "--limit -1: status $status, expected 1"
  printf 'nearword: --limit needs a count of matches, 0 or more, not "-1"\n' >"$tmp/want"
  same "--limit -1 stderr" "$tmp/err" "$tmp/want"
  ;;
WordListGetsAHint)
  # The word list itself, given where the compiled file belongs.
  run "$nearword" "$golden/words.txt" <"$golden/queries.txt"
  [ "$status" -eq 3 ] || fail "status $status, expected 3"
  grep -q '^Invalid dictionary: .*(it looks like a word list: compile it with nearword-compile first)$' \
    "$tmp/err" || fail "no hint: $(cat "$tmp/err")"
  ;;
AnswersQueryFileLikeGoldenFile)
  compile
  # Read into memory (the default) or mapped, the same answers and log.
  for mode in "" --mmap; do
    run "$nearword" $mode "$tmp/dict.bin" <"$golden/queries.txt"
    [ "$status" -eq 0 ] || fail "${mode:-read}: status $status, expected 0"
    same stdout "$tmp/out" "$golden/answers.txt"
    same stderr "$tmp/err" "$golden/log.txt"
  done
  ;;
ExtraArgumentsChangeNothing)
  compile
  run "$nearword" "$tmp/dict.bin" "$tmp/missing.bin" --help -x <"$golden/queries.txt"
  [ "$status" -eq 0 ] || fail "status $status, expected 0"
  same stdout "$tmp/out" "$golden/answers.txt"
  same stderr "$tmp/err" "$golden/log.txt"
  ;;
FailedWriteExits4)
  [ -w /dev/full ] || { echo "no /dev/full" >&2; exit 77; }
  compile
  "$nearword" "$tmp/dict.bin" <"$golden/queries.txt" >/dev/full 2>"$tmp/err"
  status=$?
  [ "$status" -eq 4 ] || fail "status $status, expected 4"
  { cat "$golden/log.txt"; printf 'Cannot write answers: No space left on device\n'; } >"$tmp/want"
  same stderr "$tmp/err" "$tmp/want"
  ;;
*)
  fail "no such case"
  ;;
esac
exit 0
