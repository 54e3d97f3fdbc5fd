#!/usr/bin/env bash
# What a user gets from `make install` and from the Debian package: both
# programs and both man pages in the right folders, and programs that run from
# there (version, help, compile a tiny list, answer a query, exit statuses).
#
#   package_test.sh install BUILD_DIR VERSION   cmake --install into a temporary prefix
#   package_test.sh deb BUILD_DIR VERSION       cpack the .deb, unpack it with dpkg-deb -x
#
# Exits 77 (skipped) when a tool is missing, or fails when CI=true.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
version=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null && return 0
  if [ "${CI:-}" = true ]; then fail "$1 is missing (apt-get install -y $2)"; fi
  echo "SKIP: $1 is missing (apt-get install -y $2)"
  exit 77
}

case $mode in
  install)
    need cmake cmake
    cmake --install "$build" --prefix "$tmp/root" >"$tmp/install.log" 2>&1 ||
      fail "cmake --install: $(cat "$tmp/install.log")"
    root=$tmp/root
    ;;
  deb)
    need cpack cmake
    need dpkg-deb dpkg
    need dpkg-shlibdeps dpkg-dev
    need file file
    (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out") \
      >"$tmp/cpack.log" 2>&1 || fail "cpack: $(cat "$tmp/cpack.log")"
    debs=("$tmp"/out/nearword_"$version"_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
      fail "expected one nearword_${version}_*.deb, found: $(ls "$tmp/out")"
    deb=${debs[0]}

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = nearword ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), build is $version"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
      fail "Architecture: $(field Architecture)"
    [ "$(field Maintainer)" = "The nearword project" ] || fail "Maintainer: $(field Maintainer)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    depends=$(field Depends)
    for lib in libc6 libstdc++6 libgcc-s1; do
      [[ ",$depends" == *", $lib ("* || ",$depends" == *",$lib ("* ]] ||
        fail "Depends lacks $lib: $depends"
    done
    [ -n "$(field Description)" ] || fail "no Description"

    dpkg-deb -x "$deb" "$tmp/root"
    root=$tmp/root/usr
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

# Exactly these files, nothing else (no test programs, no libraries).
expected="bin/nearword
bin/nearword-compile
share/doc/nearword/copyright
share/man/man1/nearword-compile.1.gz
share/man/man1/nearword.1.gz"
found=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "installed files differ:
$found
expected:
$expected"

cmp -s "$root/share/doc/nearword/copyright" "$(dirname "$0")/../LICENSE" ||
  fail "share/doc/nearword/copyright is not the licence"

nearword=$root/bin/nearword
compile=$root/bin/nearword-compile

[ "$("$compile" --version)" = "nearword-compile $version" ] ||
  fail "--version says '$("$compile" --version)'"
"$compile" --help >"$tmp/help.txt" || fail "--help exited $?"
grep -q '^Usage: nearword-compile ' "$tmp/help.txt" || fail "--help lacks the usage line"

printf 'cat 120\ncart 7\ndog 50\ncast 30\nfrequent 20000000\n' >"$tmp/words.txt"
"$compile" "$tmp/words.txt" "$tmp/words.bin" 2>"$tmp/compile.log" ||
  fail "compile exited $?: $(cat "$tmp/compile.log")"

printf 'approx 1 cat\napprox 0 frequent\napprox 0 nothing\nnot a query\n' >"$tmp/queries.txt"
"$nearword" "$tmp/words.bin" <"$tmp/queries.txt" >"$tmp/answers.txt" 2>"$tmp/query.log" ||
  fail "nearword exited $?: $(cat "$tmp/query.log")"
cat >"$tmp/expected.txt" <<'EOF'
[{"word":"cat","freq":120,"distance":0},{"word":"cast","freq":30,"distance":1},{"word":"cart","freq":7,"distance":1}]
[{"word":"frequent","freq":20000000,"distance":0}]
[]
EOF
diff "$tmp/expected.txt" "$tmp/answers.txt" >&2 || fail "answers differ"
[ "$(cat "$tmp/query.log")" = "[Log] Read: 25 entries." ] || fail "log: $(cat "$tmp/query.log")"

status=0
"$nearword" "$tmp/missing.bin" </dev/null >/dev/null 2>"$tmp/missing.log" || status=$?
[ $status -eq 255 ] || fail "a missing dictionary exited $status, not 255"
[ "$(cat "$tmp/missing.log")" = "File not found: $tmp/missing.bin" ] ||
  fail "missing dictionary: $(cat "$tmp/missing.log")"

# The man pages render without a warning.
if command -v groff >/dev/null; then
  for page in "$root"/share/man/man1/*.1.gz; do
    warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

echo "PASS: $mode of nearword $version runs from $root"
