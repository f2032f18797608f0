"""The cost of an OLS spline band against get_prediction on the same 201
points, at n = 1e3, 1e4 and 1e5 rows: ``y ~ bs(x, df=8)`` fitted once per
n, then the band (sorvin.simultaneous_band) and the peer
(``get_prediction(exog=frame).summary_frame()``, the frame built in the
call as a user would) timed in alternation, so that the machine's load
falls on both alike.  Prints a Markdown table: the medians (ms), their
ratio and the path the band's rows took (compiled or patsy).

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


print("| n | band (ms) | get_prediction (ms) | ratio | rows |")
print("|---:|---:|---:|---:|:---|")
for n in (1_000, 10_000, 100_000):
    rng = np.random.default_rng(n)
    x = rng.uniform(0, 10, n)
    d = pd.DataFrame({"x": x, "y": np.sin(x) + rng.normal(0, 0.3, n)})
    res = smf.ols("y ~ bs(x, df=8)", d).fit()
    g = np.linspace(x.min(), x.max(), GRID)

    def band():
        sorvin.simultaneous_band(res, n=GRID)

    def pred():
        res.get_prediction(exog=pd.DataFrame({"x": g})).summary_frame()

    for _ in range(10):  # warm both
        band()
        pred()
    tb, tp = [], []
    for _ in range(ROUNDS):
        tb.append(clock(band))
        tp.append(clock(pred))
    mb, mp = statistics.median(tb), statistics.median(tp)
    path = getattr(sorvin.band_source(res).rows, "path", "patsy")
    print(f"| {n:.0e} | {mb:.2f} | {mp:.2f} | {mb / mp:.2f} | {path} |")
