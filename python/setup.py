"""Builds aulo._native: the binding and the library compiled from the repository's sources.

The library's sources get the flags of CMake's aulo_objects target (C++20, no exceptions or
RTTI, hidden names, -O3 as a Release build), so the extension decodes to the bits of the C
library; the binding gets exceptions, which pybind11 needs. pybind11's headers come from
Debian's pybind11-dev (/usr/include) or an installed pybind11 package.
"""

import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
LIBRARY_SOURCES = sorted(str(p) for p in (ROOT / "src").glob("*.cpp")) + sorted(
    str(p) for p in (ROOT / "src" / "x86").glob("*.cpp"))
HEADERS = sorted(str(p) for p in [*(ROOT / "include").glob("*.h"), *(ROOT / "src").glob("**/*.h")])
LIBRARY_FLAGS = ["-std=c++20", "-O3", "-Wall", "-Wextra", "-fno-exceptions", "-fno-rtti",
                 "-fno-threadsafe-statics", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
BINDING_FLAGS = ["-std=c++20", "-O2", "-Wall", "-Wextra", "-fvisibility=hidden"]


def pybind11_includes():
    try:
        import pybind11
    except ImportError:
        return []
    return [pybind11.get_include()]


class BuildWithLibrary(build_ext):
    """Compiles the library's sources with their own flags, in parallel, then links them in."""

    def build_extension(self, ext):
        if not LIBRARY_SOURCES:
            raise RuntimeError(f"no library sources under {ROOT / 'src'}: build from the repository")
        flags = list(LIBRARY_FLAGS)
        if "clang" not in self.compiler.compiler_so[0]:
            flags.append("-fno-gnu-unique")  # as CMake's gcc build: keep inline tables local

        def compile_one(source):
            return self.compiler.compile(
                [source], output_dir=self.build_temp, macros=[("AULO_BUILDING", None)],
                include_dirs=[str(ROOT / "include"), str(ROOT / "src")], extra_postargs=flags)

        jobs = min(8, os.cpu_count() or 1)
        with ThreadPoolExecutor(jobs) as pool:
            ext.extra_objects = [o for objs in pool.map(compile_one, LIBRARY_SOURCES) for o in objs]
        # Only the module's entry point is exported: the library's names stay the extension's
        # own, whatever other aulo a process has loaded.
        exports = Path(self.build_temp) / "exports.map"
        exports.parent.mkdir(parents=True, exist_ok=True)
        exports.write_text("{ global: PyInit__native; local: *; };\n")
        ext.extra_link_args = [f"-Wl,--version-script={exports}"]
        super().build_extension(ext)


setup(
    packages=["aulo"],
    package_data={"aulo": ["py.typed"]},
    ext_modules=[Extension(
        "aulo._native", sources=["src/native.cpp"],
        # A change to the library relinks the extension (its objects are compiled every time).
        depends=LIBRARY_SOURCES + HEADERS,
        include_dirs=[str(ROOT / "include")] + pybind11_includes(),
        extra_compile_args=BINDING_FLAGS, language="c++")],
    cmdclass={"build_ext": BuildWithLibrary},
)
