#!/usr/bin/env bash
# dictionaries/build for one tag, from a small frequency list standing in
# for the data folder's and Debian's German word lists: TAG.dict installed
# where asked, its data package holding it in /usr/share/nearword, and the
# dictionary answering nearword -a -d de_DE from the unpacked package, the
# words of the word lists right beside the counted ones.
#   dictionaries_test.sh NEARWORD NEARWORD_COMPILE SCRIPT
set -u
nearword=$(realpath "$1") compile=$(realpath "$2") script=$(realpath "$3")
# shellcheck source=tests/tools.sh
source "$(dirname "$0")/tools.sh"
need_package hunspell-tools wngerman hunspell-de-de
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
printf 'die 1000\nstraße 300\nist 900\nlang 200\nstrafe 250\n' >"$work/data/de-100k.txt"
NEARWORD_DATA=$work/data bash "$script" --nearword-compile "$compile" --install "$work/inst" \
  --package "$work/debs" de_DE 2>"$work/log.txt" || fail "build: $(cat "$work/log.txt")"
[ -f "$work/inst/de_DE.dict" ] || fail "de_DE.dict not installed: $(ls "$work/inst")"
version=$("$compile" --version | awk '{print $2}')
deb=$work/debs/nearword-dict-de_${version}_all.deb
[ "$(dpkg-deb -f "$deb" Package)" = nearword-dict-de ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = all ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$listing" = "./usr/share/doc/nearword-dict-de/copyright
./usr/share/nearword/de_DE.dict" ] || fail "the package holds: $listing"
dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/nearword/de_DE.dict" "$work/inst/de_DE.dict" ||
  fail "the package's dictionary is not the installed one"
# Straße is counted, Tisch is a word of the word lists alone; Strase is
# wrong with Straße first.
out=$(printf 'Die Strase ist lang\nTisch\n' |
  NEARWORD_PATH=$work/root/usr/share/nearword XDG_DATA_HOME=$work/home "$nearword" -a -d de_DE 2>"$work/err.txt")
[ "$(sed -n 3p <<<"$out" | cut -d, -f1)" = "& Strase 10 4: Straße" ] || fail "-a -d de_DE: $out $(cat "$work/err.txt")"
[ "$(sed -n 2p <<<"$out")$(sed -n 4,5p <<<"$out" | tr -d '\n')$(sed -n 7p <<<"$out")" = '****' ] ||
  fail "right words: $out"
