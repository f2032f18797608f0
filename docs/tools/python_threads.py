"""Serial against threaded bands: the time of a batch of bands one after
another and on a ThreadPoolExecutor of 4 workers.

Three kinds of band.  A lowess band's rows are compiled (the engine
computes kappa from the data, no Python callback): with the GIL released
the workers run in parallel throughout.  A kernel smoother's operator rows
come from a Python function the engine calls back: the workers run in
parallel in the engine and in numpy's large array operations (which
release the GIL too), and take turns in the Python code.  An OLS spline
band's rows come from patsy, mostly Python: there the threads take turns
almost throughout and gain nothing.  Each batch is timed as the best of a
few runs; the threaded results are checked equal to the serial ones.

usage: PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_threads.py [WORKERS]
Prints a Markdown table.
"""

import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import statsmodels.formula.api as smf

import sorvin

WORKERS = int(sys.argv[1]) if len(sys.argv) > 1 else 4
BATCH = 16  # bands per batch, each on its own data
REPS = 3


def lowess_jobs():
    jobs = []
    for seed in range(BATCH):
        rng = np.random.default_rng(seed)
        x = np.sort(rng.uniform(0, 10, 1000))
        y = np.sin(x) + rng.normal(0, 0.3, x.size)
        jobs.append(lambda x=x, y=y: sorvin.lowess_band(x, y, frac=0.3, n=101))
    return jobs


def kernel_jobs():
    jobs = []
    for seed in range(BATCH):
        rng = np.random.default_rng(seed)
        x = np.sort(rng.uniform(0, 10, 400))
        y = np.sin(x) + rng.normal(0, 0.3, x.size)

        def rows(t, x=x):
            # Nadaraya-Watson rows, Gaussian kernel of bandwidth 0.5.
            w = np.exp(-0.5 * ((np.asarray(t)[:, None] - x[None, :]) / 0.5) ** 2)
            return w / w.sum(axis=1, keepdims=True)

        jobs.append(lambda rows=rows, x=x, y=y: sorvin.smoother_band(rows, y, 0.3, 100.0, x,
                                                                     n=101))
    return jobs


def ols_jobs():
    jobs = []
    for seed in range(BATCH):
        rng = np.random.default_rng(seed)
        d = pd.DataFrame({"x": np.linspace(0, 10, 200)})
        d["y"] = np.sin(d.x) + rng.normal(scale=0.3, size=d.shape[0])
        fit = smf.ols("y ~ bs(x, df=12)", d).fit()
        jobs.append(lambda fit=fit: sorvin.simultaneous_band(fit, n=101))
    return jobs


def serial(jobs):
    return [job() for job in jobs]


def threaded(jobs):
    with ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(lambda job: job(), jobs))


def best(run, jobs):
    out, t = None, float("inf")
    for _ in range(REPS):
        t0 = time.perf_counter()
        out = run(jobs)
        t = min(t, time.perf_counter() - t0)
    return t, out


def same(a, b):
    return all(x.equals(y) and x.attrs == y.attrs for x, y in zip(a, b))


print(f"{BATCH} bands per batch, best of {REPS} runs, {WORKERS} workers, "
      f"{os.cpu_count()} CPUs, sorvin {sorvin.__version__}\n")
print("| bands | rows | serial s | threads s | serial / threads | equal |")
print("|---|---|---:|---:|---:|---|")
for name, rows, make in [("lowess, n = 1,000, frac 0.3", "compiled", lowess_jobs),
                         ("kernel smoother, n = 400", "Python callback (numpy)", kernel_jobs),
                         ("OLS `y ~ bs(x, df=12)`, n = 200", "Python callback (patsy)",
                          ols_jobs)]:
    jobs = make()
    ts, s = best(serial, jobs)
    tt, t = best(threaded, jobs)
    print(f"| {name} | {rows} | {ts:.3f} | {tt:.3f} | {ts / tt:.2f} | {same(s, t)} |")
