# Sourced by the test scripts that use outside tools.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# need COMMAND PACKAGE: the test is skipped (status 77) when COMMAND is
# missing, and fails when CI=true, naming the Debian package to install.
need() {
  command -v "$1" >/dev/null && return 0
  if [ "${CI:-}" = true ]; then fail "$1 is missing (apt-get install -y $2)"; fi
  echo "SKIP: $1 is missing (apt-get install -y $2)"
  exit 77
}
