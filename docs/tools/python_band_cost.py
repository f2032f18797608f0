"""The cost of OLS spline bands against get_prediction on the same 201
points, at n = 1e3, 1e4, 1e5 and 1e6 rows: ``y ~ bs(x, df=8)``, and ``y ~
bs(x, df=8) * C(g) + z`` at g = "b" (z at its median; to 1e5 rows), each
fitted once per n, then the band (sorvin.simultaneous_band) and the peer
(``get_prediction(exog=frame).summary_frame()``, the frame built in the
call as a user would) timed in alternation, so that the machine's load
falls on both alike.  Prints a Markdown table: the medians (ms), their
ratio, the path the band's rows took (compiled or patsy) and, for ``y ~
bs(x, df=8)``, whether the band meets its goal of at most 1.5 times
get_prediction.

usage: PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_band_cost.py [ROUNDS]
"""

import statistics
import sys
import time
import warnings

import numpy as np
import pandas as pd
import statsmodels.formula.api as smf

import sorvin

warnings.simplefilter("ignore")
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
GRID = 201


def clock(f):
    t0 = time.perf_counter()
    f()
    return 1e3 * (time.perf_counter() - t0)


GOAL = 1.5
print("| formula | n | band (ms) | get_prediction (ms) | ratio | rows | band / get_prediction <= 1.5 |")
print("|---|---:|---:|---:|---:|:---|---|")
for formula, at, sizes in (
    ("y ~ bs(x, df=8)", None, (1_000, 10_000, 100_000, 1_000_000)),
    ("y ~ bs(x, df=8) * C(g) + z", {"g": "b"}, (1_000, 10_000, 100_000)),
):
    for n in sizes:
        rng = np.random.default_rng(n)
        x = rng.uniform(0, 10, n)
        d = pd.DataFrame({"x": x, "g": rng.choice(["a", "b", "c"], n), "z": rng.normal(size=n)})
        d["y"] = np.sin(x) + 0.3 * d.z + rng.normal(0, 0.3, n)
        res = smf.ols(formula, d).fit()
        g = np.linspace(x.min(), x.max(), GRID)
        z = float(np.median(d.z))

        def band():
            sorvin.simultaneous_band(res, at=at, n=GRID)

        def pred():
            new = {"x": g} if at is None else {"x": g, "g": at["g"], "z": z}
            res.get_prediction(exog=pd.DataFrame(new)).summary_frame()

        for _ in range(10):  # warm both
            band()
            pred()
        tb, tp = [], []
        for _ in range(ROUNDS):
            tb.append(clock(band))
            tp.append(clock(pred))
        mb, mp = statistics.median(tb), statistics.median(tp)
        path = getattr(sorvin.band_source(res, at=at).rows, "path", "patsy")
        goal = "-" if at is not None else ("met" if mb / mp <= GOAL else "**not met**")
        print(f"| `{formula}` | {n:.0e} | {mb:.2f} | {mp:.2f} | {mb / mp:.2f} | {path} | {goal} |",
              flush=True)
