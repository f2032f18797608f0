"""The table of docs/python.md's "More statsmodels classes": per class, the
band's critical value beside a simulation's, and the band's time against
statsmodels' own standard errors on the same grid.

usage: PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_classes.py

Simulation: the 95% quantile of max |T(x)'Z| over 1001 points of the
band's range, T = u / |u| the source's unit directions, 20,000 draws of
Z ~ N(0, I) (over sqrt(chi2_df / df) for a t process), with its Monte
Carlo se from the order statistics a binomial sd either side of it.  The
reference: get_prediction(...).summary_frame() where statsmodels 0.13
has it (the array OLS and GLM), else predict(newdata) and the design's
b' V b (patsy's rows at the grid, V the coefficients' block of
cov_params()).  Times: the best of 7 runs, one machine, indicative.
"""

import math
import sys
import timeit
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import statsmodels
import statsmodels.api as sm
import statsmodels.formula.api as smf
from patsy import build_design_matrices

import sorvin

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from test_classes import class_frame  # noqa: E402  (the tests' data)

warnings.simplefilter("ignore")
DRAWS = 20_000
GRID = 201


def simulated(src, lo, hi, df, rng):
    t = np.asarray(src.dirs(src.rows(np.linspace(lo, hi, 1001))))
    t = t / np.linalg.norm(t, axis=0)
    m = np.concatenate([np.max(np.abs(rng.standard_normal((5000, t.shape[0])) @ t), axis=1)
                        for _ in range(DRAWS // 5000)])
    if math.isfinite(df):
        m /= np.sqrt(rng.chisquare(df, DRAWS) / df)
    m.sort()
    k, half = 0.95 * DRAWS, math.sqrt(DRAWS * 0.95 * 0.05)
    return m[round(k) - 1], (m[round(k + half) - 1] - m[round(k - half) - 1]) / 2


def best_ms(f, reps=7):
    return 1e3 * min(timeit.Timer(f).repeat(reps, 1))


def by_hand(fit, grid):
    def run():
        new = pd.DataFrame({"x": grid, "k": "b"})
        info = fit.model.data.design_info
        X = np.asarray(build_design_matrices([info], new)[0])
        V = fit.cov_params().loc[info.column_names, info.column_names].to_numpy()
        return fit.predict(new), np.sqrt(np.einsum("ij,jk,ik->i", X, V, X))
    return run


def cubic(x):
    return np.column_stack([np.ones_like(x), x, x**2, x**3])


def main():
    d = class_frame()
    spline = "bs(x, df=4) + k"
    cases = [
        ("logit", f"`smf.logit('y ~ {spline}')`", smf.logit(f"y ~ {spline}", d).fit(disp=0)),
        ("probit", f"`smf.probit('y ~ {spline}')`", smf.probit(f"y ~ {spline}", d).fit(disp=0)),
        ("Poisson", f"`smf.poisson('c ~ {spline}')`", smf.poisson(f"c ~ {spline}", d).fit(disp=0)),
        ("negative binomial", f"`smf.negativebinomial('c ~ {spline}')`",
         smf.negativebinomial(f"c ~ {spline}", d).fit(disp=0)),
        ("MixedLM", f"`smf.mixedlm('r ~ {spline}', groups=g)`, population curve",
         smf.mixedlm(f"r ~ {spline}", d, groups=d.g).fit()),
        ("RLM", f"`smf.rlm('r ~ {spline}')`, Huber", smf.rlm(f"r ~ {spline}", d).fit()),
        ("OLS from arrays", "`sm.OLS(r, X)`, X a cubic in x, `rows=`",
         sm.OLS(d.r.to_numpy(), cubic(d.x.to_numpy())).fit()),
        ("binomial GLM from arrays", "`sm.GLM(y, X, Binomial())`, `rows=`",
         sm.GLM(d.y.to_numpy(), cubic(d.x.to_numpy()), family=sm.families.Binomial()).fit()),
    ]
    rng = np.random.default_rng(7)
    print(f"statsmodels {statsmodels.__version__}, sorvin {sorvin.__version__}; n = {len(d)}, "
          f"a grid of {GRID} points over x in [0.5, 9.5], k = 'b'\n")
    print("| class | model | process | band | simulation | band ms | reference ms | ratio |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    grid = np.linspace(0.5, 9.5, GRID)
    for name, model, fit in cases:
        array = getattr(fit.model.data, "design_info", None) is None
        kw = {"rows": cubic} if array else {"at": {"k": "b"}}
        band = lambda: sorvin.simultaneous_band(fit, lower=0.5, upper=9.5, n=GRID, **kw)
        b = band()
        if array:
            ref = lambda: fit.get_prediction(cubic(grid)).summary_frame()
        else:
            ref = by_hand(fit, grid)
        q, se = simulated(sorvin.band_source(fit, **kw), 0.5, 9.5, b.df, rng)
        proc = "Gaussian" if b.df == math.inf else f"t, {b.df:g} df"
        tb, tr = best_ms(band), best_ms(ref)
        print(f"| {name} | {model} | {proc} | {b.critical:.4f} | {q:.4f} ± {se:.4f} | "
              f"{tb:.2f} | {tr:.2f} | {tb / tr:.1f} |")


if __name__ == "__main__":
    main()
