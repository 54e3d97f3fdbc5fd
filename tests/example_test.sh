#!/usr/bin/env bash
# The installed library as a user builds on it: `cmake --install` into a
# temporary prefix, examples/lookup.cpp built against that tree, then run on a
# dictionary compiled by the installed nearword-compile.
#
#   example_test.sh MODE BUILD_DIR VERSION CXX SANITIZE
#
#   MODE cmake         find_package(nearword CONFIG), nearword::nearword
#   MODE cmake-static  find_package(nearword CONFIG), nearword::nearword_static
#   MODE pkg-config    CXX -std=c++20 lookup.cpp $(pkg-config --cflags --libs nearword)
#   MODE pkg-config-static   the same with -Wl,-Bstatic $(pkg-config --static --libs nearword)
#
# CXX is the build's compiler. SANITIZE is the build's NEARWORD_SANITIZE: a
# library built with the sanitizers needs its users to link their runtimes.
# Exits 77 (skipped) when a tool is missing, or fails when CI=true.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
version=$3
cxx=$4
sanitize=$5
examples=$(cd "$(dirname "$0")/../examples" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/tools.sh
source "$(dirname "$0")/tools.sh"

need cmake cmake
need readelf binutils
[[ $mode == pkg-config* ]] && need pkg-config pkg-config

flags=()
case $sanitize in
  ON | on | TRUE | true | 1) flags=(-fsanitize=address,undefined) ;;
esac

root=$tmp/root
cmake --install "$build" --prefix "$root" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$tmp/install.log")"

lookup=$tmp/lookup
case $mode in
  cmake | cmake-static)
    static=OFF
    [ "$mode" = cmake-static ] && static=ON
    cmake -S "$examples" -B "$tmp/example" -DCMAKE_PREFIX_PATH="$root" -DNEARWORD_STATIC=$static \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${flags[*]}" \
      -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >"$tmp/example.log" 2>&1 &&
      cmake --build "$tmp/example" >>"$tmp/example.log" 2>&1 ||
      fail "building the example with CMake: $(cat "$tmp/example.log")"
    cp "$tmp/example/lookup" "$lookup"
    ;;
  pkg-config | pkg-config-static)
    export PKG_CONFIG_PATH=$root/lib/pkgconfig
    [ "$(pkg-config --modversion nearword)" = "$version" ] ||
      fail "pkg-config --modversion nearword: $(pkg-config --modversion nearword 2>&1)"
    if [ "$mode" = pkg-config ]; then
      libs=$(pkg-config --libs nearword)
    else
      # Static: libnearword.a and what it needs (Libs.private), then the C++
      # runtime as usual.
      libs="-Wl,-Bstatic $(pkg-config --static --libs nearword) -Wl,-Bdynamic"
    fi
    # shellcheck disable=SC2046,SC2086 # the flags are words
    "$cxx" -std=c++20 "${flags[@]}" $(pkg-config --cflags nearword) "$examples/lookup.cpp" \
      -o "$lookup" $libs >"$tmp/example.log" 2>&1 ||
      fail "building the example with $mode: $(cat "$tmp/example.log")"
    # A user's program finds libnearword.so.2 where the loader looks; here
    # the prefix is a temporary one.
    export LD_LIBRARY_PATH=$root/lib
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

needed=$(readelf -d "$lookup" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [[ $mode == *-static ]]; then
  [[ $'\n'$needed$'\n' != *$'\nlibnearword'* ]] || fail "linked statically, yet needs: $needed"
else
  [[ $'\n'$needed$'\n' == *$'\nlibnearword.so.2\n'* ]] || fail "does not need libnearword.so.2: $needed"
fi

printf 'cat 120\ncart 7\ndog 50\ncast 30\nfrequent 20000000\n' >"$tmp/words.txt"
"$root/bin/nearword-compile" "$tmp/words.txt" "$tmp/words.bin" 2>"$tmp/compile.log" ||
  fail "nearword-compile exited $?: $(cat "$tmp/compile.log")"

# Ranked by distance, then frequency; a transposition costs 1.
{ "$lookup" "$tmp/words.bin" cat && "$lookup" "$tmp/words.bin" dgo 1 &&
  "$lookup" "$tmp/words.bin" frequnet 0; } >"$tmp/matches.txt" 2>"$tmp/lookup.log" ||
  fail "lookup exited $?: $(cat "$tmp/lookup.log")"
printf 'cat\t120\t0\ncast\t30\t1\ncart\t7\t1\ndog\t50\t1\n' >"$tmp/expected.txt"
diff "$tmp/expected.txt" "$tmp/matches.txt" >&2 || fail "matches differ"

# An Error thrown inside the library is caught as nearword::Error by the
# program, with its message and exit status.
status=0
"$lookup" "$tmp/missing.bin" cat >/dev/null 2>"$tmp/missing.log" || status=$?
[ $status -eq 255 ] || fail "a missing dictionary exited $status, not 255: $(cat "$tmp/missing.log")"
[ "$(cat "$tmp/missing.log")" = "File not found: $tmp/missing.bin" ] ||
  fail "missing dictionary: $(cat "$tmp/missing.log")"
status=0
"$lookup" "$tmp/words.txt" cat >/dev/null 2>"$tmp/invalid.log" || status=$?
[ $status -eq 3 ] || fail "a word list as dictionary exited $status, not 3: $(cat "$tmp/invalid.log")"
[[ $(cat "$tmp/invalid.log") == "Invalid dictionary: $tmp/words.txt: "* ]] ||
  fail "word list as dictionary: $(cat "$tmp/invalid.log")"

echo "PASS: the example built with $mode against $root runs"
