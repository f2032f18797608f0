"""Writes docs/local-regression.md: the time of a lowess band and of
skmisc loess bands (direct and interpolated) beside the fit itself
(statsmodels' lowess at it = 0; skmisc's loess fit), in one run, as
ratios.  A benchmark, not a test: nothing here is asserted.

usage: PYTHONPATH=build/py R_LIBS=build/r/lib /usr/bin/python3 docs/tools/local_regression.py
           [DOCS_DIR] [MAX_SECONDS]

A band whose size is expected (from the one before it, time growing as
n^2) to exceed MAX_SECONDS (default 120) is not run and is marked so.
"""

import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np
from skmisc.loess import loess
from statsmodels.nonparametric.smoothers_lowess import lowess

import sorvin


def data(n, seed=1):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(0, 10, n))
    return x, np.sin(x) + rng.normal(0, 0.3, n)


def best(f, reps):
    # The best of reps runs (the machine is shared: the least disturbed).
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


# R's direct loess band of one covariate (simultaneous_band, 201 points)
# beside loess() itself, best of 3 fits and one band, as lines
# "n band fit"; run only where Rscript finds the installed package.
R_TIMES = """
suppressMessages(library(sorvin))
for (n in c(300, 1000, 3000)) {
  set.seed(1)
  x <- sort(runif(n, 0, 10))
  d <- data.frame(x = x, y = sin(x) + rnorm(n, 0, 0.3))
  ctl <- loess.control(surface = "direct")
  fit <- min(replicate(3, system.time(
    loess(y ~ x, d, span = 2 / 3, degree = 1, control = ctl))[["elapsed"]]))
  lo <- loess(y ~ x, d, span = 2 / 3, degree = 1, control = ctl)
  band <- system.time(simultaneous_band(lo))[["elapsed"]]
  cat(n, band, fit, "\n")
}
"""


def r_rows():
    try:
        out = subprocess.run(["Rscript", "-e", R_TIMES], capture_output=True, text=True,
                             timeout=600, check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return []
    rows = []
    for line in out.splitlines():
        n, band, fit = line.split()
        rows.append(("R loess, direct, span 2/3, degree 1", int(n), float(band),
                     max(float(fit), 1e-3), None))
    return rows


def main():
    docs = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1]
    cap = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    rows = []
    last = None
    for n in (1000, 3000, 10000):
        x, y = data(n)
        fit = best(lambda: lowess(y, x, frac=2 / 3, it=0), 3)
        est = None if last is None else last[1] * (n / last[0]) ** 2
        if est is not None and est > cap:
            rows.append(("lowess_band, frac 2/3", n, None, fit, est))
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            band = best(lambda: sorvin.lowess_band(y, x, frac=2 / 3), 1)
        rows.append(("lowess_band, frac 2/3", n, band, fit, None))
        last = (n, band)
    for surface, sizes in (("direct", (500, 1000, 2000)), ("interpolate", (500, 1000))):
        for n in sizes:
            x, y = data(n)

            def fitted():
                lo = loess(x, y, span=0.5, degree=2, surface=surface)
                lo.fit()
                return lo

            fit = best(fitted, 3)
            lo = fitted()
            band = best(lambda: sorvin.loess_band(lo), 1)
            name = "direct" if surface == "direct" else "interpolated"
            rows.append((f"skmisc loess, {name}, span 0.5, degree 2", n, band, fit, None))
    rows += r_rows()
    lines = [
        "# Local-regression bands: time beside the fit",
        "",
        "The time of a simultaneous band (201 points, level 0.95) for lowess and for",
        "skmisc's loess, beside the time of the fit alone, from one run of",
        "`PYTHONPATH=build/py R_LIBS=build/r/lib /usr/bin/python3",
        "docs/tools/local_regression.py`",
        "(best of 3 runs for a fit, one run for a band).  lowess and the direct loess",
        "run in the engine from the data (`local_curve_kappa` in `geometry/local.cpp`):",
        "the rows and their exact derivative from a sorted-window search of the knn",
        "window, handed to the quadrature together (`Source::both`), no Python",
        "callback; each batch of rows shared among up to four threads (every row the",
        "same bits whatever the threads).  The radius's kinks (about 2 (n - q)",
        "breaks for q neighbours) are continuous, so no jump checks, and each piece,",
        "short beside the bandwidth, takes Gauss's 3 nodes: about 2.2 points per",
        "observation for lowess at frac 2/3.",
        "",
        "lowess also needs the lookup degrees of freedom, an exact O(n^2 q) product of",
        "the n x n operator at the data over pairs of row blocks (BLAS, up to four",
        "threads: 0.42 s at n = 3,000).  The quadrature does not wait for it: the unit",
        "directions do not depend on sigma and its coarse pass needs no df, so it",
        "starts on the engine's threads (`_core.LocalKappaJob`) while the lookup runs,",
        "and takes the df once known, giving the same bits as at that df from the",
        "start.  A loess band takes skmisc's own df.  The interpolated loess refits",
        "loess on the n unit responses (skmisc exposes neither the operator nor its",
        "kd tree), so its cost grows as n fits.",
        "",
        "Before: lowess at n = 3,000 took 1.39 s (quadrature 0.72 s on one thread,",
        "then the lookup 0.54 s); with the rows on four threads, the lookup beside",
        "the quadrature and u, u' in one call, the table's (0.61-0.67 s over runs),",
        "the critical value the same bits (2.6901805108637977).  Earlier still:",
        "6.60 s (Gauss-Kronrod with jump checks) and 19.04 s (rows through a",
        "Python callback).",
        "",
        "R (the rows below, when the installed package is on `R_LIBS`; R's",
        "`system.time()` counts in milliseconds, so a fit is at least 0.001 s): a",
        "direct loess of one covariate takes the same compiled kappa",
        "(`sorvin_local_curve_kappa`), where the R callback path took 0.87 s for",
        "`tube_kappa()` at n = 300 and gave no critical value from n = 1,000 on.",
        "R's interpolated loess curve needs no refits (its vertex operator from the",
        "kd tree): 0.03 s at n = 3,000.",
        "",
        "| band | n | band (s) | fit (s) | band / fit |",
        "| --- | ---: | ---: | ---: | ---: |",
    ]
    for name, n, band, fit, est in rows:
        if band is None:
            lines.append(f"| {name} | {n:,} | not run (about {est:.0f} s expected) | "
                         f"{fit:.4f} | |")
        else:
            lines.append(f"| {name} | {n:,} | {band:.2f} | {fit:.4f} | {band / fit:,.0f} |")
    lines.append("")
    (docs / "local-regression.md").write_text("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
