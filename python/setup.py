"""Builds the extension module with the project's own CMake build, from the folder above."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(Vistrel VERSION ([0-9.]+)", text)
    if not found:
        raise RuntimeError("no version in the project's CMakeLists.txt")
    return found.group(1)


def usable_cores():
    # The cores this process may run on (a container's or taskset's share), not the machine's.
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        module_dir = Path(self.get_ext_fullpath(ext.name)).parent.resolve()
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DVISTREL_PYTHON_MODULE_DIR={module_dir}",
            "-DVISTREL_BUILD_PYTHON=ON",
            "-DVISTREL_BUILD_TESTS=OFF", "-DVISTREL_BUILD_DEMO=OFF",
            "-DVISTREL_BUILD_TOOLS=OFF", "-DVISTREL_BUILD_CLI=OFF",
            "-DVISTREL_INSTALL=OFF",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        build = ["cmake", "--build", str(build_dir), "--target", "_vistrel"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(self.parallel or usable_cores())]
        subprocess.run(build, check=True)


setup(
    version=version(),
    ext_modules=[CMakeExtension("vistrel._vistrel")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
