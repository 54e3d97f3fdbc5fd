#!/usr/bin/env bash
# The Enchant provider through clients that nearword did not write: enchant-2
# -a and -l (English, and German with its ß), enchant-lsmod-2 and pyenchant,
# with an ordering file that puts nearword first; broken dictionaries and
# odd tags answered without a crash.
# Enchant loads providers from its own folder only, so the test runs in a
# user and mount namespace where a folder of its own (the system's providers
# and this build's) is mounted there, and nothing outside is changed; where
# there are no namespaces, as root, the provider is put in that folder for
# the test and taken out after it.
#   enchant.sh PROVIDER NEARWORD_COMPILE WORDS.TXT
set -u
provider=$(realpath "$1") compile=$(realpath "$2") words=$(realpath "$3")
# shellcheck source=tests/tools.sh
source "$(dirname "$0")/tools.sh"
need enchant-2 enchant-2
need enchant-lsmod-2 enchant-2
/usr/bin/python3 -c 'import enchant' 2>/dev/null || skip "pyenchant is missing (apt-get install python3-enchant)"
modules=$(pkg-config --variable=libdir enchant-2 2>/dev/null)/enchant-2
[ -d "$modules" ] || modules=/usr/lib/x86_64-linux-gnu/enchant-2
work=$(mktemp -d)
placed=
trap 'rm -rf "$work"; [ -n "$placed" ] && rm -f "$placed"' EXIT
if unshare -rm true 2>/dev/null; then
  isolate=(unshare -rm)
elif [ "$(id -u)" = 0 ] && [ -w "$modules" ] && [ ! -e "$modules/enchant_nearword.so" ]; then
  isolate=()
  placed=$modules/enchant_nearword.so
  cp "$provider" "$placed"
else
  skip "no user and mount namespaces here (unshare -rm), and not root, to put the provider in $modules"
fi
mkdir -p "$work/dicts" "$work/modules" "$work/config/enchant" "$work/home"
"$compile" "$words" "$work/dicts/en_US.dict" 2>/dev/null || { echo "FAIL: cannot compile $words" >&2; exit 1; }
printf 'garbage\n' >"$work/dicts/xx_XX.dict"
# German, in the UTF-8 format: its nouns capitalised, ß to be suggested.
printf 'die 1000\nstraße 300\nist 900\nlang 200\nstrafe 250\n' >"$work/de.txt"
"$compile" --utf8 "$work/de.txt" "$work/dicts/de_DE.dict" 2>/dev/null || { echo "FAIL: cannot compile German" >&2; exit 1; }
cp "$modules"/*.so "$work/modules/" 2>/dev/null
cp "$provider" "$work/modules/"
# A tag's own line in Enchant's ordering wins over its * line.
printf '*:nearword,hunspell,aspell\nen_US:nearword,aspell,hunspell\nde_DE:nearword,hunspell\n' >"$work/config/enchant/enchant.ordering"
export NEARWORD_PATH=$work/dicts XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/home HOME=$work/home

cat >"$work/run.sh" <<'RUN'
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$ISOLATED" ] && { mount --bind "$WORK/modules" "$MODULES" || fail "cannot mount the providers' folder"; }
cd "$WORK"
enchant-lsmod-2 -list-dicts >lsmod.txt 2>err.txt
grep -qx 'en_US (nearword)' lsmod.txt || fail "enchant-lsmod-2 -list-dicts: $(cat lsmod.txt err.txt)"
printf 'Teh quick brwon fox\n' | enchant-2 -d en_US -a >pipe.txt 2>err.txt
sed -n 2p pipe.txt | grep -q '^& Teh [0-9]* 0: The, ' || fail "enchant-2 -a: $(cat pipe.txt err.txt)"
sed -n 3p pipe.txt | grep -qx '\*' || fail "enchant-2 -a, quick: $(cat pipe.txt)"
sed -n 4p pipe.txt | grep -q '^& brwon [0-9]* 10: brown, ' || fail "enchant-2 -a, brwon: $(cat pipe.txt)"
printf 'Die Strase ist lang.\n' | enchant-2 -d de_DE -a >de-answer.txt 2>err.txt
[ "$(sed -n 2,5p de-answer.txt | cut -d, -f1)" = "$(printf '*\n& Strase 2 4: Straße\n*\n*')" ] ||
  fail "enchant-2 -d de_DE -a: $(cat de-answer.txt err.txt)"
[ "$(printf 'Teh quick brwon fox\n' | enchant-2 -d en_US -l)" = "$(printf 'Teh\nbrwon')" ] ||
  fail "enchant-2 -l: $(printf 'Teh quick brwon fox\n' | enchant-2 -d en_US -l 2>&1)"
/usr/bin/python3 - <<'PY' || exit 1
import enchant
import enchant.errors

broker = enchant.Broker()
broker.set_ordering("en_US", "nearword")
d = broker.request_dict("en_US")
assert d.provider.name == "nearword", d.provider.name
assert d.check("the") and d.check("The") and d.check("don't") and not d.check("recieve")
assert d.suggest("recieve")[0] == "receive", d.suggest("recieve")
# Session words are right and suggested.
d.add_to_session("nearword")
assert d.check("nearword") and "nearword" in d.suggest("nearwrod"), d.suggest("nearwrod")
assert "en_US" in [tag for tag, _ in broker.list_dicts()]
# A broken dictionary is an error (nearword's, or that of the provider asked
# after it); odd tags are no dictionary; nothing crashes.
try:
    broker.request_dict("xx_XX")
    raise SystemExit("FAIL: a broken dictionary was opened")
except enchant.errors.Error:
    pass
for tag in ["zz_ZZ", "en_US/../../x", "a" * 200, "qq@x"]:
    try:
        assert not broker.dict_exists(tag), tag
        broker.request_dict(tag)
        raise SystemExit("FAIL: a dictionary for " + tag)
    except enchant.errors.Error:
        pass
PY
RUN
WORK=$work MODULES=$modules ISOLATED=${isolate[*]} "${isolate[@]}" bash "$work/run.sh" 2>"$work/stderr.txt" || {
  cat "$work/stderr.txt" >&2
  exit 1
}
