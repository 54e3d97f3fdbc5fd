#!/usr/bin/env bash
# Stands for a Python test that cannot run in this build: says why and skips
# (77), or fails under CI=true, where everything the tests need is installed.
if [ "${CI:-}" = true ]; then
  echo "FAIL: $1" >&2
  exit 1
fi
echo "SKIP: $1"
exit 77
