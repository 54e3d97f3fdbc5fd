"""The Python module nearword, built by the project's CMake build for the
interpreter that runs this (pyproject.toml says how pip calls it).

The extension is installed as the package nearword (its __init__ is the
extension itself), so that the package can carry its stub, __init__.pyi,
and py.typed, which type checkers look for. The C++ library is linked into
it statically; utf8proc and ICU stay shared libraries of the system.
"""
import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DNEARWORD_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable]
        subprocess.check_call(configure)
        jobs = os.environ.get("NEARWORD_JOBS") or str(len(os.sched_getaffinity(0)))
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "nearword_python"])
        built = os.path.join(build, "python", "nearword" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(target)
        os.makedirs(package, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(os.path.join(HERE, "python", "nearword.pyi"),
                        os.path.join(package, "__init__.pyi"))
        with open(os.path.join(package, "py.typed"), "w"):
            pass


setup(
    ext_modules=[Extension("nearword.__init__", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Away from build/, the folder of `make build`.
    options={"build": {"build_base": "build-python"}},
)
