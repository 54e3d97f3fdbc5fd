#!/usr/bin/env bash
# The Python module as pip users get it: a wheel built from a copy of the
# sources with `python3 -m build --wheel --no-isolation` (setup.py drives the
# CMake build), installed into a fresh virtual environment (its system site
# packages are there for pytest and mypy alone), and the module's tests run
# from that environment with no PYTHONPATH, the build folder out of reach.
#
#   wheel_test.sh SOURCE_DIR BUILD_DIR
#
# Exits 77 (skipped) when a tool is missing, or fails when CI=true.
set -euo pipefail

source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=tests/tools.sh
source "$(dirname "$0")/tools.sh"
python=/usr/bin/python3
need "$python" python3
skip_or_fail() {
  if [ "${CI:-}" = true ]; then fail "$1"; fi
  echo "SKIP: $1"
  exit 77
}
"$python" -c 'import build' 2>/dev/null || skip_or_fail "python3 -m build is missing (apt-get install -y python3-build)"
"$python" -c 'import wheel' 2>/dev/null || skip_or_fail "wheel is missing (apt-get install -y python3-wheel)"
"$python" -c 'import ensurepip' 2>/dev/null || skip_or_fail "venv cannot make pip (apt-get install -y python3-venv)"
"$python" -c 'import pybind11' 2>/dev/null || [ -d /usr/lib/cmake/pybind11 ] ||
  skip_or_fail "pybind11 is missing (apt-get install -y pybind11-dev)"

# A copy of the sources without any build folder, as a fresh clone has them.
mkdir "$tmp/src"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tmp/src" -xf -
(cd "$tmp/src" && "$python" -m build --wheel --no-isolation --outdir "$tmp/dist") >"$tmp/build.log" 2>&1 ||
  fail "python3 -m build --wheel: $(tail -20 "$tmp/build.log")"
wheel=$(ls "$tmp"/dist/nearword-*.whl)
listing=$("$python" -m zipfile -l "$wheel")
for file in nearword/__init__.pyi nearword/py.typed; do
  grep -q " *$file " <<<"$listing" || grep -q "^$file " <<<"$listing" || fail "the wheel lacks $file: $listing"
done
grep -q 'nearword/__init__\.cpython-.*\.so' <<<"$listing" || fail "the wheel lacks the module: $listing"

"$python" -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/pip" install --no-index --no-deps --quiet "$wheel" >"$tmp/pip.log" 2>&1 ||
  fail "pip install of the wheel: $(cat "$tmp/pip.log")"
rm -rf "$tmp/src"  # the module must need nothing of its sources or build

cd "$tmp"
where=$(env -u PYTHONPATH "$tmp/venv/bin/python" -c 'import nearword; print(nearword.__file__)')
case $where in
  "$tmp/venv/"*) ;;
  *) fail "import nearword found $where, not the wheel's module" ;;
esac
# The module's own tests and the stub's, from the environment (the test of
# cmake --install, which needs the build folder, is left to the build's run).
env -u PYTHONPATH NEARWORD_PROGRAM="$build/nearword" NEARWORD_COMPILE_PROGRAM="$build/nearword-compile" \
  NEARWORD_SOURCE_DIR="$source_dir" \
  PYTHONDONTWRITEBYTECODE=1 \
  "$tmp/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$source_dir/python/tests/test_module.py" "$source_dir/python/tests/test_stub.py" >"$tmp/pytest.log" 2>&1 ||
  fail "the module's tests from the virtual environment: $(tail -30 "$tmp/pytest.log")"
tail -1 "$tmp/pytest.log"
