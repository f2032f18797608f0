"""Builds sorvin._core from the library's own sources in ../src.

The numerics are not copied: the extension compiles the same C++ files as
the shared library and the geometry engine (../geometry), with the same
floating-point flags, so that its results are the library's bits.  Build
products go under ../build/python.
"""

import os
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

here = Path(__file__).resolve().parent
root = here.parent
if not (root / "src" / "tube" / "dispatch.cpp").is_file():
    raise SystemExit(
        f"sorvin: the library's sources are not at {root / 'src'}; "
        "build the Python package from the repository's python/ directory"
    )


def rel(path: Path) -> str:
    # setuptools takes source paths only relative to setup.py; the objects
    # of ../src then land in ../build/python/src.
    return os.path.relpath(path, here)


library_sources = sorted(rel(p) for p in (root / "src").rglob("*.cpp"))
# The geometry engine (curve and surface coefficients) beside the library.
geometry_sources = sorted(rel(p) for p in (root / "geometry").glob("*.cpp"))

core = Pybind11Extension(
    "sorvin._core",
    ["src/sorvin/_core.cpp", *library_sources, *geometry_sources],
    include_dirs=[rel(root / "include"), rel(root / "geometry")],
    cxx_std=20,
    # The library's own flags: binary64 in the order written, no fused
    # multiply-adds, no fast math.  They come after Python's CFLAGS.
    extra_compile_args=["-O2", "-ffp-contract=off", "-fno-fast-math",
                        "-Wall", "-Wextra", "-Wpedantic", "-Werror"],
)

build_base = str(root / "build" / "python")
os.makedirs(build_base, exist_ok=True)
setup(
    ext_modules=[core],
    options={
        "build": {"build_base": build_base},
        "egg_info": {"egg_base": build_base},
    },
)
