"""The stub against the module at run time: mypy's stubtest finds every
name, signature and default of nearword.pyi in the module, and nothing of
the module missing from it."""
import os
import subprocess
import sys


def test_stub_matches_the_module():
    here = os.path.dirname(os.path.abspath(__file__))
    allowlist = os.path.join(here, "..", "stubtest-allowlist.txt")
    # The stub beside the module in a build (PYTHONPATH); an installed wheel's
    # package carries it with py.typed, where mypy finds it by itself.
    env = dict(os.environ, MYPYPATH=os.environ.get("PYTHONPATH", ""))
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "nearword", "--allowlist", allowlist],
        env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
