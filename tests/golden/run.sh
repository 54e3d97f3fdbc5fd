#!/usr/bin/env bash
# Golden runs of the query program:
#   run.sh CASE NEARWORD COMPILE_WORDS GOLDEN_DIR NEARWORD_COMPILE
#
# The dictionary is words.txt compiled by the test-only compile_words; the
# answers to queries.txt must be answers.txt byte for byte, and the load log
# on stderr log.txt. NEARWORD_COMPILE learns the error models of --suggest.
set -u
name=$1 nearword=$2 compile=$3 golden=$4 nearword_compile=${5:-}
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
SuggestsWithLearnedAndBuiltinModels)
  # A model learned by nearword-compile --learn-errors from misspellings
  # that drop the "al" of -ically ranks "basically" first; the built-in one,
  # by frequency and its own costs, "basic". Every line gets one answer.
  printf 'basic 90000\nbasically 12000\nbasics 11000\nthe 500\nworld 300\n' >"$tmp/words.txt"
  "$compile" "$tmp/words.txt" "$tmp/dict.bin" || fail "compile_words failed"
  printf 'musicly\tmusically\nlogicly\tlogically\r\nmagicly\tmagically\n\ntragicly\ttragically\n' >"$tmp/pairs.tsv"
  run "$nearword_compile" --learn-errors "$tmp/pairs.tsv" "$tmp/en.model"
  [ "$status" -eq 0 ] || fail "--learn-errors: status $status: $(cat "$tmp/err")"
  [ ! -s "$tmp/out" ] || fail "--learn-errors wrote to stdout"
  grep -qx 'Pairs read: 4' "$tmp/err" || fail "--learn-errors summary: $(cat "$tmp/err")"
  grep -qx "Bytes written: $(stat -c %s "$tmp/en.model") ($tmp/en.model)" "$tmp/err" ||
    fail "--learn-errors summary: $(cat "$tmp/err")"
  # An empty line, and a line of a zero byte alone (the word ends there, as
  # a lookup's does), get [].
  printf 'basicly\n  Teh \n\nWROLD\n\0\nthe\0x\n' >"$tmp/words.in"
  run "$nearword" --suggest --errors "$tmp/en.model" --limit 1 "$tmp/dict.bin" <"$tmp/words.in"
  [ "$status" -eq 0 ] || fail "--suggest: status $status: $(cat "$tmp/err")"
  sed 's/"score":[-0-9.]*/"score":S/g' "$tmp/out" >"$tmp/got"
  printf '%s\n' '[{"word":"basically","freq":12000,"distance":2,"score":S}]' \
    '[{"word":"The","freq":500,"distance":1,"score":S}]' '[]' \
    '[{"word":"WORLD","freq":300,"distance":1,"score":S}]' '[]' \
    '[{"word":"the","freq":500,"distance":0,"score":S}]' >"$tmp/want"
  same "--suggest --errors" "$tmp/got" "$tmp/want"
  grep -Eq '"score":[0-9]+\.[0-9]{3}[,}]' "$tmp/out" || fail "scores are not written with three decimals"
  run "$nearword" --suggest --limit 1 "$tmp/dict.bin" <"$tmp/words.in"
  case $(head -1 "$tmp/out") in
    '[{"word":"basic","freq":90000,"distance":2,"score":'*'}]') ;;
    *) fail "--suggest, built-in model: $(head -1 "$tmp/out")" ;;
  esac
  # Mistakes of the options and of the model, each with its own message.
  check_error() {  # check_error STATUS MESSAGE NEARWORD_ARGS...
    local want_status=$1 want=$2
    shift 2
    run "$nearword" "$@" </dev/null
    [ "$status" -eq "$want_status" ] || fail "$*: status $status, expected $want_status"
    [ ! -s "$tmp/out" ] || fail "$*: stdout is not empty"
    grep -qxF "$want" "$tmp/err" || { cat "$tmp/err" >&2; fail "$*: no line \"$want\""; }
  }
  check_error 1 'nearword: --errors is an option of --suggest and --correct' --errors "$tmp/en.model" "$tmp/dict.bin"
  check_error 1 'nearword: --suggest folds case already and takes no --closest' --suggest --closest "$tmp/dict.bin"
  check_error 1 'nearword: --max-distance needs a number of edits, 0 to 4, not "two"' \
    --suggest --max-distance two "$tmp/dict.bin"
  # Each edit more multiplies the candidates: the modes take at most 4.
  check_error 1 'nearword: --max-distance needs a number of edits, 0 to 4, not "5"' \
    --suggest --max-distance 5 "$tmp/dict.bin"
  check_error 1 'nearword: --max-distance needs a number of edits, 0 to 4, not "1023"' \
    --correct --max-distance 1023 "$tmp/dict.bin"
  check_error 255 "File not found: $tmp/none.model" --suggest --errors "$tmp/none.model" "$tmp/dict.bin"
  check_error 3 "Invalid error model: $tmp/dict.bin: not an error model (no NWERRMOD magic)" \
    --suggest --errors "$tmp/dict.bin" "$tmp/dict.bin"
  # A refused line leaves the model as it was.
  cp "$tmp/en.model" "$tmp/before.model"
  printf 'teh\tthe\nnotab\n' >"$tmp/bad.tsv"
  run "$nearword_compile" --learn-errors "$tmp/bad.tsv" "$tmp/en.model"
  [ "$status" -eq 2 ] || fail "bad pairs: status $status, expected 2"
  printf '%s:2: has no tab between the misspelling and the correction; nothing written\n' "$tmp/bad.tsv" >"$tmp/want"
  same "bad pairs stderr" "$tmp/err" "$tmp/want"
  cmp -s "$tmp/en.model" "$tmp/before.model" || fail "a refused list changed the model"
  ;;
CorrectsLinesOfText)
  # Each line corrected, its line end kept (CR LF, LF, none at the end);
  # with --json, one object a line with the edits and the unknown words.
  printf 'the 90000000\nquick 500000\nbrown 400000\nfox 300000\njumped 200000\nover 5000000\nlazy 100000\ndog 600000\n' >"$tmp/words.txt"
  "$compile" "$tmp/words.txt" "$tmp/dict.bin" || fail "compile_words failed"
  printf 'Teh quick brwon fox\r\njumpd ovr thelazy dog.\n\nZaphod, NASA and 2024' >"$tmp/text.in"
  run "$nearword" --correct "$tmp/dict.bin" <"$tmp/text.in"
  [ "$status" -eq 0 ] || fail "--correct: status $status: $(cat "$tmp/err")"
  printf 'The quick brown fox\r\njumped over the lazy dog.\n\nZaphod, NASA and 2024\n' >"$tmp/want"
  same "--correct" "$tmp/out" "$tmp/want"
  printf 'Teh fox\nZaphod\n' | "$nearword" --correct --json "$tmp/dict.bin" >"$tmp/out" 2>/dev/null ||
    fail "--correct --json failed"
  sed 's/"score":[-0-9.]*/"score":S/g' "$tmp/out" >"$tmp/got"
  printf '%s\n' '{"text":"The fox","edits":[{"offset":0,"length":3,"original":"Teh","replacement":"The","score":S,"alternatives":[]}],"unknown":[]}' >"$tmp/want"
  head -1 "$tmp/got" >"$tmp/first"
  same "--correct --json" "$tmp/first" "$tmp/want"
  case $(sed -n 2p "$tmp/got") in
    '{"text":"Zaphod","edits":[],"unknown":[{"offset":0,"length":6,"original":"Zaphod","replacement":"Zaphod",'*) ;;
    *) fail "--correct --json, an unknown word: $(sed -n 2p "$tmp/got")" ;;
  esac
  for args in "--json" "--suggest --correct" "--correct --limit 2" "--correct --ignore-case"; do
    # shellcheck disable=SC2086
    run "$nearword" $args "$tmp/dict.bin" </dev/null
    [ "$status" -eq 1 ] || fail "$args: status $status, expected 1"
    [ -s "$tmp/err" ] && [ ! -s "$tmp/out" ] || fail "$args: no message, or an answer"
  done
  ;;
CorrectsInContext)
  # With a context model, a right word typed for another is changed as the
  # words around it say; the model's faults and the options' own.
  printf 'i 90000\nwant 40000\nto 100000\ntoo 30000\ngo 50000\nhome 30000\nwe 60000\nthere 30000\n' >"$tmp/words.txt"
  "$compile" "$tmp/words.txt" "$tmp/dict.bin" || fail "compile_words failed"
  for _ in $(seq 30); do printf 'I want to go home. We want to go there. '; done >"$tmp/prose.txt"
  run "$nearword_compile" --learn-context "$tmp/prose.txt" "$tmp/en.ctx"
  [ "$status" -eq 0 ] || fail "--learn-context: status $status: $(cat "$tmp/err")"
  printf 'Words: 7\nPairs: 10\nBytes written: %s (%s)\n' "$(stat -c %s "$tmp/en.ctx")" "$tmp/en.ctx" >"$tmp/want"
  same "--learn-context summary" "$tmp/err" "$tmp/want"
  printf 'I want too go home.\n' >"$tmp/text.in"
  run "$nearword" --correct "$tmp/dict.bin" <"$tmp/text.in"
  same "--correct without context" "$tmp/out" "$tmp/text.in"
  # (So little text is weak evidence: a margin below the default lets it
  # speak.)
  run "$nearword" --correct --context "$tmp/en.ctx" --margin 1 "$tmp/dict.bin" <"$tmp/text.in"
  [ "$status" -eq 0 ] || fail "--context: status $status: $(cat "$tmp/err")"
  printf 'I want to go home.\n' >"$tmp/want"
  same "--correct --context" "$tmp/out" "$tmp/want"
  # A margin so large that no change gains it keeps the text.
  run "$nearword" --correct --context "$tmp/en.ctx" --margin 100 "$tmp/dict.bin" <"$tmp/text.in"
  same "--margin 100" "$tmp/out" "$tmp/text.in"
  check_error 255 "File not found: $tmp/none.ctx" --correct --context "$tmp/none.ctx" "$tmp/dict.bin"
  check_error 3 "Invalid context model: $tmp/dict.bin: the file does not start with \"NWCX\"" \
    --correct --context "$tmp/dict.bin" "$tmp/dict.bin"
  check_error 1 'nearword: --context is an option of --correct' --suggest --context "$tmp/en.ctx" "$tmp/dict.bin"
  check_error 1 'nearword: --margin is an option of --correct' --margin 2 "$tmp/dict.bin"
  check_error 1 'nearword: --margin needs a number of nats, not "x"' --correct --margin x "$tmp/dict.bin"
  # A refused pair list leaves the model as it was.
  cp "$tmp/en.ctx" "$tmp/before.ctx"
  printf 'want to 5\nto go\n' >"$tmp/bad.txt"
  run "$nearword_compile" --pairs "$tmp/bad.txt" "$tmp/en.ctx"
  [ "$status" -eq 2 ] || fail "bad pairs: status $status, expected 2"
  printf '%s:2: is not two words and a count; nothing written\n' "$tmp/bad.txt" >"$tmp/want"
  same "bad pairs stderr" "$tmp/err" "$tmp/want"
  cmp -s "$tmp/en.ctx" "$tmp/before.ctx" || fail "a refused list changed the model"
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
CountsBeyond31BitsRankByValue)
  # A UTF-8 list of counts beyond 2^31 - 1 (as word counts of large corpora
  # are): stored as they are and ranked by them in the answer line; the
  # first format refuses them.
  printf 'de 4480895281\nle 2147483648\nla 2147483647\nle\xcc\x81 9223372036854775807\nl\xc3\xa0 5\n' \
    >"$tmp/fr.txt"
  run "$nearword_compile" --utf8 "$tmp/fr.txt" "$tmp/fr.dict"
  [ "$status" -eq 0 ] || fail "compile: status $status: $(cat "$tmp/err")"
  grep -qx 'Frequencies clamped to 9223372036854775807: 0' "$tmp/err" || fail "$(cat "$tmp/err")"
  run "$nearword" "$tmp/fr.dict" <<<'approx 1 le'
  [ "$status" -eq 0 ] || fail "query: status $status"
  printf '[{"word":"le","freq":2147483648,"distance":0},{"word":"l\xc3\xa9","freq":9223372036854775807,"distance":1},{"word":"de","freq":4480895281,"distance":1},{"word":"la","freq":2147483647,"distance":1},{"word":"l\xc3\xa0","freq":5,"distance":1}]\n' \
    >"$tmp/want"
  same stdout "$tmp/out" "$tmp/want"
  run "$nearword_compile" "$tmp/fr.txt" "$tmp/first.dict"
  [ "$status" -eq 2 ] || fail "first format: status $status, expected 2"
  grep -q 'frequency of "de" is outside the 32-bit range' "$tmp/err" || fail "$(cat "$tmp/err")"
  ;;
UnknownOptionsAreRefused)
  # An option the program does not know, where DICT would be, is a usage
  # error with a pointer to --help (not "File not found"); -h is --help.
  compile
  for option in --frobnicate -x --limit=2; do
    run "$nearword" "$option" "$tmp/dict.bin" <"$golden/queries.txt"
    [ "$status" -eq 1 ] || fail "$option: status $status, expected 1"
    [ ! -s "$tmp/out" ] || fail "$option: answers on stdout"
    printf "nearword: unknown option %s\nTry 'nearword --help'.\n" "$option" >"$tmp/want"
    same "$option stderr" "$tmp/err" "$tmp/want"
  done
  run "$nearword" -h
  [ "$status" -eq 0 ] || fail "-h: status $status, expected 0"
  head -1 "$tmp/out" | grep -q '^Usage: nearword ' || fail "-h: no help on stdout"
  # A dictionary whose name starts with a dash is reached as ./NAME.
  cp "$tmp/dict.bin" "$tmp/-dict.bin"
  (cd "$tmp" && "$nearword" ./-dict.bin <"$golden/queries.txt" >out 2>/dev/null) ||
    fail "./-dict.bin: status $?"
  same "./-dict.bin answers" "$tmp/out" "$golden/answers.txt"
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
