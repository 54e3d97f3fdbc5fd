#!/usr/bin/env bash
# skipped.sh BUILD: one line for each test that the last ctest run in BUILD
# skipped, with its reason, so that `make test` says why beside the count.
# The reason is what the test printed: a GoogleTest case's message after
# "Skipped", or the "SKIP: ..." line of a test that exits 77.
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; skipped = 0; next }
  /: Skipped$/ { if ((getline line) > 0) reason = line; next }
  /^SKIP: / { reason = substr($0, 7); skipped = 1; next }
  /^\[  SKIPPED \] / { skipped = 1; next }
  /^<end of output>$/ { if (skipped) printf "Skipped %s: %s\n", name, reason; skipped = 0 }
' "$log"
