#!/bin/sh
# Builds the Python package from python/ and the library's own sources
# (the extension compiles ../src; build products go to build/python) and
# installs it into a directory for PYTHONPATH, build/py by default.
# usage: py-package.sh [DIR]
# Debian's interpreter: the system's numpy and pybind11 are its packages.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build/py}
python=${PYTHON:-/usr/bin/python3}
mkdir -p "$dir"
# The build tree's copy of the package and an earlier install keep modules
# that have since been removed from python/: start both afresh.
rm -rf "$top/build/python/lib"* "$dir/sorvin"
# --target installs beside nothing else, so Debian's externally-managed
# system site-packages is not touched; --upgrade replaces an earlier install.
"$python" -m pip install --no-build-isolation --no-deps --no-index --no-cache-dir \
  --disable-pip-version-check --root-user-action=ignore --quiet \
  --upgrade --target "$dir" "$top/python"
