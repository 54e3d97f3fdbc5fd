"""Runs one test file of the Python module under pytest, for CTest.

    run.py --needs pytest,dask,distributed,data TEST_FILE

Exits 77 (skipped, with the reason) when something the file needs is
missing: a Python package (named with the Debian package that brings it) or
the data folder (NEARWORD_DATA, else the build's NEARWORD_DATA_DEFAULT);
under CI=true that is a failure instead.
In a sanitizer build (NEARWORD_SANITIZE=1) the tests run with the
sanitizer's runtime preloaded (NEARWORD_ASAN_RUNTIME), which an
AddressSanitizer-built extension needs in a Python built without it.
"""
import importlib
import os
import sys

DEBIAN = {
    "pytest": "python3-pytest",
    "dask": "python3-dask",
    "distributed": "python3-distributed",
    "mypy": "mypy",
    "nearword": "pybind11-dev python3-dev, then build",
}


def importable(name):
    """Whether this interpreter can import the module `name`."""
    try:
        importlib.import_module(name)
    except ImportError:
        return False
    return True


def missing(needs):
    found = []
    for need in needs:
        if need == "data":
            data = os.environ.get("NEARWORD_DATA") or os.environ.get("NEARWORD_DATA_DEFAULT", "")
            if not os.path.isdir(data):
                found.append(f"the data folder {data} is missing")
        elif not importable(need):
            found.append(f"{sys.executable} cannot import {need} (apt-get install -y {DEBIAN[need]})")
    return found


def main():
    args = sys.argv[1:]
    needs = ["nearword"]
    if args[:1] == ["--needs"]:
        needs += [n for n in args[1].split(",") if n]
        args = args[2:]
    if os.environ.get("NEARWORD_SANITIZE") == "1" and "LD_PRELOAD" not in os.environ:
        runtime = os.environ.get("NEARWORD_ASAN_RUNTIME", "")
        # libstdc++ too: the sanitizer finds the __cxa_throw it intercepts
        # only in a library loaded before it starts.
        env = dict(os.environ, LD_PRELOAD=runtime + " libstdc++.so.6",
                   ASAN_OPTIONS="detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""))
        os.execve(sys.executable, [sys.executable] + sys.argv, env)
    problems = missing(needs)
    if problems:
        if os.environ.get("CI") == "true":
            print("FAIL: " + "; ".join(problems), file=sys.stderr)
            return 1
        print("SKIP: " + "; ".join(problems))
        return 77
    import pytest
    return pytest.main(["-q", "-p", "no:cacheprovider", "-rs"] + args)


if __name__ == "__main__":
    sys.exit(main())
