#!/usr/bin/env bash
# bench/fetch-data's checksums against the data folder itself: every file
# there is the one the script would fetch or make (NEARWORD_DATA, else the
# build's default, given as $1). Skipped (77) without the data, failing
# instead under CI=true.
set -euo pipefail
data=${NEARWORD_DATA:-$1}
script=$(dirname "$0")/../bench/fetch-data
if [ ! -d "$data" ]; then
  if [ "${CI:-}" = true ]; then echo "FAIL: the data folder $data is missing" >&2; exit 1; fi
  echo "SKIP: the data folder $data is missing"
  exit 77
fi
out=$(/usr/bin/python3 "$script" --check "$data") || { echo "FAIL: $out" >&2; exit 1; }
if grep -q "DIFFERS" <<<"$out"; then echo "FAIL: $out" >&2; exit 1; fi
echo "$out"
