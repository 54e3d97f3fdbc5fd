#!/usr/bin/env bash
# The ispell pipe (nearword -a) beside aspell's on the same word list: every
# line's words get the same verdicts (right, or wrong with or without
# suggestions) at the same offsets; the commands and terse mode; and
# nearword -l lists the words that -a finds wrong.
#   ispell_pipe.sh NEARWORD NEARWORD_COMPILE WORDS.TXT
set -u
nearword=$(realpath "$1") compile=$(realpath "$2") words=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }

"$compile" "$words" dict.bin 2>/dev/null || fail "cannot compile $words"
cat >text.txt <<'TEXT'
The quick brwon fox jumps over teh lazy dog.
It was the best of times, it was the wrost of times.
Their freind will come becuase of the wether, sayd John's mother.
^-starts with a caret and a dash: no mode, just words
co-operate and well-known words, and a wrod.
TEXT

# nearword's verdicts: "*" right, "&" or "#" wrong, with the word and its
# offset; a line's end is "|".
"$nearword" -a dict.bin <text.txt 2>/dev/null >ours.txt || fail "nearword -a failed"
head -1 ours.txt | grep -q '^@(#) International Ispell Version 3.1.20 (but really nearword ' ||
  fail "banner: $(head -1 ours.txt)"
verdicts() { tail -n +2 "$1" | awk '$1 == "*" { printf "* " } $1 == "&" { printf "x %s %s ", $2, $4 }
  $1 == "#" { printf "x %s %s: ", $2, $3 } NF == 0 { print "|" }'; }
verdicts ours.txt >ours.v

if command -v aspell >/dev/null; then
  # aspell with a master list of the same words.
  cut -d' ' -f1 "$words" | aspell --lang=en create master ./list.rws 2>/dev/null ||
    fail "aspell cannot make a master list"
  aspell -a --master=./list.rws --lang=en <text.txt >theirs.txt 2>/dev/null || fail "aspell -a failed"
  verdicts theirs.txt >theirs.v
  cmp -s ours.v theirs.v || fail "verdicts differ from aspell's:
$(diff ours.v theirs.v)"
elif [ "${CI:-}" = true ]; then
  fail "aspell is missing (apt-get install aspell aspell-en)"
else
  echo "aspell is missing: only nearword's own answers are checked"
fi

# The commands: *word adds to the personal list (saved by #), @word for the
# session, ! and % terse mode, the modes answered with nothing.
printf 'wrod\n*wrod\nwrod\n@Zaphod\nZaphod met\n!\nthe dog\n%%\nthe\n-\n+\n#\n' |
  "$nearword" -a --personal personal.txt dict.bin 2>/dev/null | tail -n +2 >commands.txt
# (wrod; wrod once added; Zaphod met; the dog in terse mode; the)
want=$(printf '& wrod\n\n*\n\n*\n*\n\n\n*\n')
[ "$(cut -c1-6 commands.txt)" = "$want" ] ||
  fail "commands: $(cat commands.txt)"
[ "$(cat personal.txt)" = wrod ] || fail "personal list: $(cat personal.txt 2>&1)"
# A personal list that cannot be written is said, and the pipe goes on.
printf '*wrod\n#\nwrod\n' | "$nearword" -a --personal "$work/text.txt/p.txt" dict.bin 2>err.txt |
  tail -n +2 >saved.txt
grep -q "cannot write $work/text.txt/p.txt" err.txt || fail "unwritable list: $(cat err.txt)"
[ "$(cat saved.txt)" = "*" ] || fail "after a failed save: $(cat saved.txt)"
# Personal and session words are suggested too, and -l takes them as right.
printf '@Zaphod\nZaphdo\n' | "$nearword" -a dict.bin 2>/dev/null | sed -n 2p >session.txt
grep -q '^& Zaphdo [0-9]* 0: .*Zaphod' session.txt || fail "session word not suggested: $(cat session.txt)"
printf 'wrod Zaphod\n' | "$nearword" -l --personal personal.txt dict.bin 2>/dev/null >plist.txt
[ "$(cat plist.txt)" = Zaphod ] || fail "-l with the personal list: $(cat plist.txt)"

# nearword -l: the wrong words, one a line.
"$nearword" -l dict.bin <text.txt 2>/dev/null >list.txt || fail "nearword -l failed"
grep -o 'x [^ ]*' ours.v | cut -c3- >wrong.txt
cmp -s list.txt wrong.txt || fail "-l lists $(cat list.txt), -a finds $(cat wrong.txt)"
# Dictionaries by language: -d TAG in the search path, its region's or
# language's when the tag has none, its error model and personal list.
mkdir -p first second home
cp dict.bin first/en_US.dict
# (zz, a language no system folder has a dictionary of.)
cp dict.bin second/zz.dict
cp dict.bin second/en_GB.dict
export NEARWORD_PATH=$work/first:$work/second XDG_DATA_HOME=$work/home
want=$(printf 'en_GB\t%s/second/en_GB.dict\nen_US\t%s/first/en_US.dict\nzz\t%s/second/zz.dict' "$work" "$work" "$work")
# (The system's folders may hold dictionaries of their own.)
listed=$("$nearword" --list-dictionaries | grep -F "$work/")
[ "$listed" = "$want" ] || fail "--list-dictionaries: $listed"
for tag in en_US en zz_ZZ zz; do
  printf 'the wrod\n' | "$nearword" -a -d "$tag" 2>/dev/null | sed -n 2p | grep -qx '\*' ||
    fail "-d $tag: no answer"
done
"$nearword" -a -d qq_QQ </dev/null 2>err.txt
status=$?
[ $status -eq 255 ] || fail "-d qq_QQ: status $status"
[ "$(cat err.txt)" = "nearword: no dictionary for qq_QQ (qq_QQ.dict) in $work/first:$work/second:$work/home/nearword:/usr/local/share/nearword:/usr/share/nearword" ] ||
  fail "-d qq_QQ: $(cat err.txt)"
# TAG.errors beside the dictionary is its error model (a broken one says so).
echo broken >first/en_US.errors
printf 'wrod\n' | "$nearword" -a -d en_US >/dev/null 2>err.txt
grep -q "^Invalid error model: $work/first/en_US.errors: " err.txt || fail "TAG.errors not taken: $(cat err.txt)"
rm first/en_US.errors
# A keyboard that is not one of the four is refused by name.
"$nearword" --suggest --keyboard dvorak dict.bin </dev/null 2>err.txt
status=$?
[ $status -eq 1 ] && [ "$(cat err.txt)" = 'nearword: --keyboard is qwerty, qwertz, azerty or jcuken, not "dvorak"' ] ||
  fail "--keyboard dvorak: status $status, $(cat err.txt)"
# German by its tag: QWERTZ, where z lies beside t, ranks kurz before kurs
# (QWERTY has neither beside t, and the tie falls to the word), and
# correction takes capitals for nouns; the same file under another tag
# does neither.
printf 'kurz 100\nkurs 100\ndie 5000\nstra\303\237e 4000\nist 3000\nlang 2000\n' >de.txt
"$compile" --utf8 de.txt first/de_DE.dict 2>/dev/null || fail "cannot compile de.txt"
cp first/de_DE.dict first/zz_ZZ.dict
first() { grep -o '"word":"[^"]*"' | head -1; }
[ "$(printf 'kurt\n' | "$nearword" --suggest -d de_DE 2>/dev/null | first)" = '"word":"kurz"' ] ||
  fail "-d de_DE does not take QWERTZ"
[ "$(printf 'kurt\n' | "$nearword" --suggest --keyboard qwerty -d de_DE 2>/dev/null | first)" = '"word":"kurs"' ] ||
  fail "--keyboard qwerty does not override the tag's"
[ "$(printf 'kurt\n' | "$nearword" --suggest -d zz_ZZ 2>/dev/null | first)" = '"word":"kurs"' ] ||
  fail "-d zz_ZZ takes another keyboard than QWERTY"
[ "$(printf 'Die Strase ist lang.\n' | "$nearword" --correct -d de_DE 2>/dev/null)" = "$(printf 'Die Stra\303\237e ist lang.')" ] ||
  fail "-d de_DE does not correct a capitalised noun"
[ "$(printf 'Die Strase ist lang.\n' | "$nearword" --correct -d zz_ZZ 2>/dev/null)" = "Die Strase ist lang." ] ||
  fail "-d zz_ZZ corrects a word that looks like a name"
# The personal list of the tag, saved in the user's folder and read back.
printf '*wrod\n#\n' | "$nearword" -a -d en_US >/dev/null 2>&1
[ "$(cat home/nearword/en_US.personal 2>&1)" = wrod ] || fail "TAG.personal: $(cat home/nearword/en_US.personal 2>&1)"
[ "$(printf 'wrod\n' | "$nearword" -a -d en_US 2>/dev/null | sed -n 2p)" = "*" ] ||
  fail "TAG.personal not read back"
echo "ok"
