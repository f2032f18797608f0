"""Serial against threaded bands: the time of a batch of bands one after
another and on a ThreadPoolExecutor of 4 workers.

Three kinds of band.  A direct loess band's rows are compiled (the
engine computes kappa from the data, no Python callback): with the GIL
released the workers run in parallel throughout.  A kernel smoother's
operator rows come from a Python function the engine calls back: the
workers run in parallel in the engine and in numpy's large array
operations (which release the GIL too), and take turns in the Python
code.  An OLS spline band's rows are compiled splines called back from
Python (a few array operations each), the rest of its band Python.  Each batch is
timed as the best of a few runs; the threaded results are checked equal
to the serial ones.

usage: PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_threads.py [DOCS]
Prints the section as Markdown; with DOCS, writes it into DOCS/python.md
as its "## Threads" section (replaced if there, else appended).
"""

import os
import sys
import time
from pathlib import Path
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import statsmodels.formula.api as smf

import sorvin

DOCS = Path(sys.argv[1]) if len(sys.argv) > 1 else None
WORKERS = 4
BATCH = 16  # bands per batch, each on its own data
REPS = 3


def loess_jobs():
    from skmisc.loess import loess

    jobs = []
    for seed in range(BATCH):
        rng = np.random.default_rng(seed)
        x = np.sort(rng.uniform(0, 10, 1000))
        fit = loess(x, np.sin(x) + rng.normal(0, 0.3, x.size), span=0.5, degree=2,
                    surface="direct")
        fit.fit()
        jobs.append(lambda fit=fit: sorvin.loess_band(fit, n=101))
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
    # The frames equal, and the facts (their data frames by equals()).
    def facts_equal(p, q):
        return p.keys() == q.keys() and all(
            p[k].equals(q[k]) if isinstance(p[k], pd.DataFrame) else
            np.array_equal(np.asarray(p[k], dtype=object), np.asarray(q[k], dtype=object))
            for k in p)

    return all(x.summary_frame().equals(y.summary_frame()) and facts_equal(x.attrs, y.attrs)
               for x, y in zip(a, b))


lines = [
    "## Threads",
    "",
    f"Made by `PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_threads.py docs` "
    f"({os.cpu_count()} CPUs, sorvin {sorvin.__version__}): {BATCH} bands, each on its own "
    f"seeded data, one after another and on a `ThreadPoolExecutor` of {WORKERS} workers, the "
    f"best of {REPS} runs.  The extension releases the GIL while the engine runs and takes it "
    "back for each Python row callback, so compiled rows run in parallel throughout and "
    "Python rows in their compiled parts (the engine, numpy's large array operations); an OLS "
    "band's compiled spline rows come through a short Python callback, and the rest of its band "
    "(the source, the frame) is Python, where threads take turns.  equal: the threaded frames "
    "and attrs equal the serial ones (python/tests/test_threads.py checks the bits).",
    "",
    "| bands | rows | serial s | threads s | serial / threads | equal |",
    "|---|---|---:|---:|---:|---|",
]
for name, rows, make in [
        ("skmisc loess, direct, n = 1,000, span 0.5, degree 2", "compiled", loess_jobs),
        ("kernel smoother, n = 400", "Python callback (numpy)", kernel_jobs),
        ("OLS `y ~ bs(x, df=12)`, n = 200", "Python callback (compiled splines)", ols_jobs)]:
    jobs = make()
    ts, s = best(serial, jobs)
    tt, t = best(threaded, jobs)
    lines.append(f"| {name} | {rows} | {ts:.3f} | {tt:.3f} | {ts / tt:.2f} | "
                 f"{'yes' if same(s, t) else 'NO'} |")
section = "\n".join(lines) + "\n"
print(section)
if DOCS is not None:
    page = DOCS / "python.md"
    text = page.read_text()
    start = text.find("\n## Threads\n")
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        end = text.find("\n## ", start + 1)
        text = text[:start + 1] + section + (text[end:] if end >= 0 else "")
    page.write_text(text)
    print("wrote", page)
