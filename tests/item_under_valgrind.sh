#!/usr/bin/env bash
# Under valgrind the result items come from the general heap rather than the
# item pool, so that memcheck checks each one: an item that is never freed is
# reported as lost, with the allocation it came from.
#
#   item_under_valgrind.sh LEAK_ONE_ITEM
#
# Exits 77 (skipped) where valgrind is not installed.
set -u
helper=$1
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (sudo apt-get install -y valgrind): skipped"
  exit 77
fi
report=$(valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=7 \
  "$helper" 2>&1)
status=$?
if [ "$status" -ne 7 ]; then
  echo "memcheck did not report the lost item (exit status $status, expected 7):"
  echo "$report"
  exit 1
fi
if ! grep -q "definitely lost" <<<"$report" || ! grep -q "ResultItem::operator new" <<<"$report"; then
  echo "the report does not show the lost item and its allocation:"
  echo "$report"
  exit 1
fi
