#!/usr/bin/env bash
# The static library defines no symbol of its own outside the namespace
# nearword: a program that links it and has its own Node or insert() must
# not meet the library's. What the standard library's templates and the
# compiler add (std::, __gnu_cxx::, DW.ref.) is not the project's.
#   symbols_test.sh LIBNEARWORD_A
set -u
command -v nm >/dev/null || { echo "skipped: nm is missing (binutils)"; exit 77; }
own=$(nm -g --defined-only "$1" | awk 'NF == 3 { print $3 }' |
  grep -vE '^(_Z[A-Z]*(8nearword|9__gnu_cxx|S[tabiod])|DW\.ref\.)')
if [ -n "$own" ]; then
  echo "FAIL: symbols of the project outside namespace nearword in $1:" >&2
  c++filt <<< "$own" | head -40 >&2
  exit 1
fi
