#!/usr/bin/env bash
# What a user gets from `make install` and from the Debian packages: both
# programs, both man pages and the library (shared with its SONAME, static,
# header, CMake and pkg-config files) in the right folders; a shared library
# that exports only the public interface; and programs that run from there
# (version, help, compile a tiny list, answer a query, exit statuses).
#
#   package_test.sh install BUILD_DIR VERSION   cmake --install into a temporary prefix
#   package_test.sh deb BUILD_DIR VERSION       cpack both .debs, unpack them with dpkg-deb -x
#
# The deb mode also builds examples/ with CMake against the unpacked -dev
# package (tests/example_test.sh builds it against the install tree).
#
# Exits 77 (skipped) when a tool is missing, or fails when CI=true.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
version=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/tools.sh
source "$(dirname "$0")/tools.sh"

# The files of the nearword package, then those of nearword-dev, below the
# prefix.
runtime_files="bin/nearword
bin/nearword-compile
lib/libnearword.so.2
lib/libnearword.so.$version
share/doc/nearword/copyright
share/man/man1/nearword-compile.1.gz
share/man/man1/nearword.1.gz"
dev_files="include/nearword/nearword.h
lib/cmake/nearword/nearword-config-version.cmake
lib/cmake/nearword/nearword-config.cmake
lib/cmake/nearword/nearword-targets-release.cmake
lib/cmake/nearword/nearword-targets.cmake
lib/libnearword.a
lib/libnearword.so
lib/pkgconfig/nearword.pc
share/doc/nearword-dev/copyright"

need readelf binutils
need nm binutils

# The Enchant provider, where this build made it: in Enchant's folder of
# providers, in the package nearword-enchant.
provider=$(ls "$build"/enchant/enchant_nearword.so 2>/dev/null || true)
enchant_files=
if [ -n "$provider" ]; then
  enchant_dir=$(pkg-config --variable=libdir enchant-2 | sed 's|^/usr/||')/enchant-2
  enchant_files="$enchant_dir/enchant_nearword.so"
fi

case $mode in
  install)
    need cmake cmake
    cmake --install "$build" --prefix "$tmp/root" >"$tmp/install.log" 2>&1 ||
      fail "cmake --install: $(cat "$tmp/install.log")"
    root=$tmp/root
    # The Python module, where this build made one: installed beside the
    # library, where that prefix's Python looks.
    for module in "$build"/python/nearword.cpython-*.so; do
      [ -f "$module" ] || continue
      site=$(cd "$root" && ls -d lib/python3*/dist-packages 2>/dev/null | head -1)
      [ -n "$site" ] || fail "the Python module was built but not installed"
      dev_files="$dev_files
$site/$(basename "$module")
$site/nearword.pyi"
    done
    ;;
  deb)
    need cpack cmake
    need dpkg-deb dpkg
    need dpkg-shlibdeps dpkg-dev
    need file file
    (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out") \
      >"$tmp/cpack.log" 2>&1 || fail "cpack: $(cat "$tmp/cpack.log")"
    arch=$(dpkg --print-architecture)
    debs=$(cd "$tmp/out" && ls ./*.deb | sed 's|^\./||' | LC_ALL=C sort)
    # python3-nearword where this build made the Python module.
    expected_debs="nearword-dev_${version}_$arch.deb
nearword_${version}_$arch.deb"
    module=$(ls "$build"/python/nearword.cpython-*.so 2>/dev/null | head -1 || true)
    if [ -n "$module" ]; then
      expected_debs="$expected_debs
python3-nearword_${version}_$arch.deb"
    fi
    if [ -n "$provider" ]; then
      expected_debs=$(LC_ALL=C sort <<<"$expected_debs
nearword-enchant_${version}_$arch.deb")
    fi
    [ "$debs" = "$expected_debs" ] || fail "expected $expected_debs, found: $debs"
    deb=$tmp/out/nearword_${version}_$arch.deb
    dev=$tmp/out/nearword-dev_${version}_$arch.deb

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = nearword ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), build is $version"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    [ "$(field Maintainer)" = "The nearword project" ] || fail "Maintainer: $(field Maintainer)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    depends=$(field Depends)
    for lib in libc6 libstdc++6 libgcc-s1; do
      [[ ",$depends" == *", $lib ("* || ",$depends" == *",$lib ("* ]] ||
        fail "Depends lacks $lib: $depends"
    done
    [ -n "$(field Description)" ] || fail "no Description"
    # What dpkg-shlibdeps reads for a package linked against libnearword.so.2.
    dpkg-deb -e "$deb" "$tmp/control"
    [ "$(cat "$tmp/control/shlibs")" = "libnearword 2 nearword (>= $version)" ] ||
      fail "shlibs: $(cat "$tmp/control/shlibs" 2>&1)"

    devfield() { dpkg-deb -f "$dev" "$1"; }
    [ "$(devfield Package)" = nearword-dev ] || fail "-dev Package: $(devfield Package)"
    [ "$(devfield Version)" = "$version" ] || fail "-dev Version: $(devfield Version)"
    [ "$(devfield Architecture)" = "$arch" ] || fail "-dev Architecture: $(devfield Architecture)"
    [ "$(devfield Section)" = libdevel ] || fail "-dev Section: $(devfield Section)"
    [ "$(devfield Depends)" = "nearword (= $version), libutf8proc-dev, libicu-dev" ] ||
      fail "-dev Depends: $(devfield Depends)"
    [ "$(devfield Description | head -1)" != "$(field Description | head -1)" ] ||
      fail "-dev has the summary of nearword: $(devfield Description | head -1)"

    # Each package's own files, then both unpacked into one tree as dpkg
    # would install them.
    listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort; }
    [ "$(listing "$deb")" = "$(echo "$runtime_files" | LC_ALL=C sort)" ] ||
      fail "nearword holds:
$(listing "$deb")
expected:
$runtime_files"
    [ "$(listing "$dev")" = "$(echo "$dev_files" | LC_ALL=C sort)" ] ||
      fail "nearword-dev holds:
$(listing "$dev")
expected:
$dev_files"
    dpkg-deb -x "$deb" "$tmp/root"
    dpkg-deb -x "$dev" "$tmp/root"
    # The static library as shipped defines nothing of its own outside the
    # namespace nearword.
    bash "$(dirname "$0")/symbols_test.sh" "$tmp/root/usr/lib/libnearword.a" ||
      fail "the packaged libnearword.a defines symbols outside namespace nearword"
    if [ -n "$module" ]; then
      # The module's package: where Debian's Python looks, depending on
      # nearword and on this Python, and importable once unpacked.
      py=$tmp/out/python3-nearword_${version}_$arch.deb
      pyfield() { dpkg-deb -f "$py" "$1"; }
      [ "$(pyfield Section)" = python ] || fail "python3-nearword Section: $(pyfield Section)"
      [[ "$(pyfield Depends)" == "nearword (= $version), python3 (>= "* ]] ||
        fail "python3-nearword Depends: $(pyfield Depends)"
      [ "$(listing "$py")" = "lib/python3/dist-packages/$(basename "$module")
lib/python3/dist-packages/nearword.pyi" ] || fail "python3-nearword holds: $(listing "$py")"
      dpkg-deb -x "$py" "$tmp/pyroot"
      printf 'hello 5\nhelp 7\n' >"$tmp/py-words.txt"
      out=$(cd "$tmp" && env -u PYTHONPATH PYTHONPATH="$tmp/pyroot/usr/lib/python3/dist-packages" \
        /usr/bin/python3 -c 'import sys, nearword
assert nearword.__file__.startswith(sys.argv[1]), nearword.__file__
nearword.compile("py-words.txt", "py.dict")
print(nearword.Dictionary("py.dict").lookup("helo", 1))' "$tmp/pyroot" 2>&1) ||
        fail "import from the unpacked python3-nearword: $out"
      [ "$out" = "[Match(word='help', freq=7, distance=1), Match(word='hello', freq=5, distance=1)]" ] ||
        fail "python3-nearword answered: $out"
    fi
    if [ -n "$provider" ]; then
      # The provider's package: depending on the library's and on Enchant's,
      # holding the module alone, which needs libnearword.so.2 and gives
      # Enchant its one entry point.
      en=$tmp/out/nearword-enchant_${version}_$arch.deb
      [ "$(dpkg-deb -f "$en" Depends)" = "nearword (= $version), libenchant-2-2, libglib2.0-0" ] ||
        fail "nearword-enchant Depends: $(dpkg-deb -f "$en" Depends)"
      [ "$(listing "$en")" = "$enchant_files" ] || fail "nearword-enchant holds: $(listing "$en")"
      dpkg-deb -x "$en" "$tmp/root"
      module_file=$tmp/root/usr/$enchant_files
      readelf -d "$module_file" | grep -q 'NEEDED.*\[libnearword.so.2\]' ||
        fail "the provider does not link libnearword.so.2"
      [ "$(nm -D --defined-only "$module_file" | awk '$2 == "T" {print $3}')" = init_enchant_provider ] ||
        fail "the provider exports: $(nm -D --defined-only "$module_file" | awk '$2 == "T"')"
    fi
    grep -qx 'prefix=/usr' "$tmp/root/usr/lib/pkgconfig/nearword.pc" ||
      fail "nearword.pc: $(grep '^prefix=' "$tmp/root/usr/lib/pkgconfig/nearword.pc")"
    root=$tmp/root/usr
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

# Exactly these files and links, nothing else (no test programs, no internal
# libraries).
expected=$(LC_ALL=C sort <<<"$runtime_files
$dev_files${enchant_files:+
$enchant_files}")
found=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "installed files differ:
$found
expected:
$expected"

for doc in nearword nearword-dev; do
  cmp -s "$root/share/doc/$doc/copyright" "$(dirname "$0")/../LICENSE" ||
    fail "share/doc/$doc/copyright is not the licence"
done

# libnearword.so -> libnearword.so.2 (the SONAME) -> libnearword.so.VERSION.
lib=$root/lib
[ "$(readlink "$lib/libnearword.so")" = libnearword.so.2 ] ||
  fail "libnearword.so -> $(readlink "$lib/libnearword.so")"
[ "$(readlink "$lib/libnearword.so.2")" = "libnearword.so.$version" ] ||
  fail "libnearword.so.2 -> $(readlink "$lib/libnearword.so.2")"
soname=$(readelf -d "$lib/libnearword.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libnearword.so.2 ] || fail "SONAME: $soname"
# Its interface is the header's: each function and object it defines for
# others is Dictionary's, Matches', ErrorModel's, ContextModel's, compile or Error's type
# information, none of the
# internals it is made of. Weak and unique symbols of the standard library's
# templates may be shared too: its headers give them default visibility.
exported=$(nm -D --defined-only -C "$lib/libnearword.so.$version" | cut -d' ' -f2-)
for symbol in 'nearword::Dictionary::open(' 'nearword::Dictionary::fromBuffer(' \
              'nearword::Dictionary::lookup(' 'nearword::Matches::size(' 'nearword::compile(' \
              'nearword::ContextModel::open(' 'typeinfo for nearword::Error'; do
  grep -qF "$symbol" <<<"$exported" || fail "libnearword.so does not export $symbol"
done
stray=$(grep -vE '^. (nearword::Dictionary::|nearword::Matches::|nearword::ErrorModel::|nearword::ContextModel::|nearword::compile\(|nearword::version\(|(typeinfo|typeinfo name|vtable) for nearword::Error$)' \
  <<<"$exported" | grep -vE '^[WVu] .*std::' || true)
[ -z "$stray" ] || fail "libnearword.so exports more than the header declares:
$stray"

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

# The -dev package is all a CMake build needs: the example, built against
# the unpacked tree (the CMake files find the library relative to
# themselves), runs with the shared library of the nearword package.
if [ "$mode" = deb ]; then
  example=$(cd "$(dirname "$0")/../examples" && pwd)
  cmake -S "$example" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$root" >"$tmp/example.log" 2>&1 &&
    cmake --build "$tmp/example" >>"$tmp/example.log" 2>&1 ||
    fail "building the example against the packages: $(cat "$tmp/example.log")"
  readelf -d "$tmp/example/lookup" | grep -qF '[libnearword.so.2]' ||
    fail "the example does not link libnearword.so.2"
  "$tmp/example/lookup" "$tmp/words.bin" cat 1 >"$tmp/matches.txt" 2>"$tmp/lookup.log" ||
    fail "the example exited $?: $(cat "$tmp/lookup.log")"
  printf 'cat\t120\t0\ncast\t30\t1\ncart\t7\t1\n' | diff - "$tmp/matches.txt" >&2 ||
    fail "the example's matches differ"
fi

echo "PASS: $mode of nearword $version runs from $root"
