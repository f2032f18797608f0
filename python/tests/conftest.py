"""Fixtures shared by the test modules: running R beside Python."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]


def r_library() -> str:
    """R_LIBS as given, else this tree's build/r/lib."""
    return os.environ.get("R_LIBS") or str(TOP / "build" / "r" / "lib")


@pytest.fixture(scope="session")
def run_r():
    """A function running an R script with arguments (the R package found
    through r_library()), asserting it succeeds; the test is skipped
    without Rscript or the R package."""
    rscript = shutil.which("Rscript")
    if rscript is None:
        pytest.skip("Rscript is not installed")
    env = dict(os.environ, R_LIBS=r_library())
    probe = subprocess.run([rscript, "-e", "library(sorvin)"], env=env, capture_output=True)
    if probe.returncode != 0:
        pytest.skip("the R package sorvin is not installed (R_LIBS or build/r/lib)")

    def run(script, *args):
        done = subprocess.run([rscript, str(script), *map(str, args)], env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr

    return run
