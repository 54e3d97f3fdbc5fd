# Sourced by the test scripts that use outside tools.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# skip REASON: the test is skipped (status 77), saying why, except when
# CI=true, where what it lacks is required and it fails.
skip() {
  if [ "${CI:-}" = true ]; then fail "$*"; fi
  echo "SKIP: $*"
  exit 77
}

# need COMMAND PACKAGE: skip when COMMAND is missing, naming the Debian
# package to install.
need() {
  command -v "$1" >/dev/null && return 0
  skip "$1 is missing (apt-get install -y $2)"
}

# need_package PACKAGE...: skip when a Debian package is not installed.
need_package() {
  local pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || skip "$pkg is missing (apt-get install -y $*)"
  done
}
