"""The native part of the Python module, built by the project's CMake build.

setuptools packs the Python files (pyproject.toml says which); this file
gives it the release's version, read from CMakeLists.txt where it is
defined, and a build step for the extension testingshift1._native that
configures the project for the Python running the build (a virtual
environment's included), builds only the module's target and copies the
module to where setuptools packs it. The tests are left out, so GoogleTest
is not needed. CMAKE_BUILD_PARALLEL_LEVEL sets the number of compilers
(default: every CPU the process may run on).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def release_version():
    """The VERSION of the project() call in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(testingShift1 VERSION ([0-9.]+)", text).group(1)


def pybind11_args():
    """Where pybind11's CMake package is, when the pybind11 the build runs
    with says so (pip's isolated build); else CMake finds Debian's."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


def usable_cpus():
    """The CPUs this process may run on (taskset, a container's share)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class CMakeBuild(build_ext):
    """Builds each extension as the CMake target of the same module."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            # The release preset's optimisation (CMake's own Release is -O3).
            "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
            "-DTS1_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            *pybind11_args(),
        ]
        subprocess.run(configure, check=True)
        jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else ["--parallel", str(usable_cpus())]
        subprocess.run(["cmake", "--build", str(build), "--target", "testingshift1_native", *jobs], check=True)
        built = list((build / "python" / "package" / "testingshift1").glob("_native*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: the CMake build made {len(built)} _native modules, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=release_version(),
    ext_modules=[Extension("testingshift1._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
