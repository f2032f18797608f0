"""Writes docs/python.md and docs/python-*.png: for each Python class (OLS
with a spline, binomial GLM, GLMGam, skmisc loess, and a surface) the
band's critical value beside a 10,000-draw simulation of the maximum,
Scheffe and Bonferroni; coverage by a seeded simulation; the time of a
band against get_prediction on the same grid.

usage: PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_bands.py [DOCS_DIR] [REPS]
"""

import math
import sys
import time
import warnings
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import statsmodels.api as sm  # noqa: E402
import statsmodels.formula.api as smf  # noqa: E402
from scipy import stats  # noqa: E402
from skmisc.loess import loess  # noqa: E402
from statsmodels.gam.api import BSplines, GLMGam  # noqa: E402

import sorvin  # noqa: E402

warnings.simplefilter("ignore")
DOCS = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1]
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 500
DRAWS = 10_000
GRID = 201
LEVEL = 0.95
ROOT = Path(__file__).resolve().parents[2]


def max_quantile(u, df, rng):
    # The LEVEL quantile of max_x |T(x)'Z| over the columns of u (p x m),
    # T = u / |u|, Z standard normal (divided by sqrt(chi2_df / df) for a t
    # process), and its Monte Carlo se from the order statistics' spread.
    t = u / np.linalg.norm(u, axis=0)
    m = np.empty(DRAWS)
    for i in range(0, DRAWS, 1000):
        z = rng.standard_normal((t.shape[0], 1000))
        m[i:i + 1000] = np.max(np.abs(t.T @ z), axis=0)
    if math.isfinite(df):
        m /= np.sqrt(rng.chisquare(df, DRAWS) / df)
    m.sort()
    k = LEVEL * DRAWS
    half = math.sqrt(DRAWS * LEVEL * (1 - LEVEL))
    q = m[int(round(k)) - 1]
    se = (m[int(round(k + half)) - 1] - m[int(round(k - half)) - 1]) / 2
    return q, se, t


def scheffe(t, df):
    s = np.linalg.svd(t, compute_uv=False)
    r = int(np.sum(s > 1e-9 * s[0]))
    if math.isfinite(df):
        return math.sqrt(r * stats.f.ppf(LEVEL, r, df)), r
    return math.sqrt(stats.chi2.ppf(LEVEL, r)), r


def bonferroni(df, m):
    p = 1 - (1 - LEVEL) / (2 * m)
    return float(stats.t.ppf(p, df) if math.isfinite(df) else stats.norm.ppf(p))


def timed(f, reps=5):
    # The best of a few runs (ms).
    best = math.inf
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return 1e3 * best


def covered(band, truth):
    return bool(np.all((band["lower"] <= truth) & (truth <= band["upper"])))


def directions(res, along, lower, upper):
    src = sorvin.band_source(res, along=along)
    v = src.data[along].to_numpy()
    x = np.linspace(v.min() if lower is None else lower, v.max() if upper is None else upper,
                    1001)
    return src.dirs(src.rows(x))


rows = []
coverage = []
bounds = []


def report(name, model, band, u, timing, cov_result, png):
    rng = np.random.default_rng(20261224 + len(rows))
    df = band.attrs["df"]
    q, se, t = max_quantile(u, df, rng)
    sch, r = scheffe(t, df)
    rows.append((name, model, "Gaussian" if not math.isfinite(df) else f"t, {df:.1f} df",
                 band.attrs["kappa"][0], band["critical"].iloc[0], q, se, sch, r,
                 bonferroni(df, GRID), *timing))
    coverage.append((name, *cov_result))
    bounds.append(band.attrs["bound"])
    print(rows[-1], coverage[-1], flush=True)
    png_path = DOCS / png
    plt.gcf().savefig(png_path, dpi=90, bbox_inches="tight")
    plt.close("all")


# ---- OLS with a B-spline -----------------------------------------------------------
rng = np.random.default_rng(1)
x = np.linspace(0, 10, 80)
ols_truth = lambda t: np.sin(t) + 0.1 * t  # noqa: E731
d = pd.DataFrame({"x": x, "y": ols_truth(x) + rng.normal(0, 0.4, x.size)})
form = "y ~ bs(x, df=8)"
res = smf.ols(form, d).fit()
band = sorvin.simultaneous_band(res, n=GRID)
grid = pd.DataFrame({"x": band["x"]})
t_band = timed(lambda: sorvin.simultaneous_band(res, n=GRID))
t_pred = timed(lambda: res.get_prediction(grid).summary_frame())
# Coverage of the model's best approximation to the truth on the grid
# (the projection of the truth onto the spline space, what the fit estimates).
target = smf.ols(form, pd.DataFrame({"x": x, "y": ols_truth(x)})).fit().predict(grid)
rng = np.random.default_rng(11)
hits = sum(covered(sorvin.simultaneous_band(
    smf.ols(form, pd.DataFrame({"x": x, "y": ols_truth(x) + rng.normal(0, 0.4, x.size)})).fit(),
    n=GRID), target.to_numpy()) for _ in range(REPS))
ax = sorvin.plot_band(band, data=d)
ax.set_title(f"OLS {form}: c = {band['critical'].iloc[0]:.4f}")
report("OLS", f"`{form}`, n = 80", band, directions(res, "x", None, None), (t_band, t_pred),
       (hits / REPS,), "python-ols.png")

# ---- binomial GLM ------------------------------------------------------------------
x = np.linspace(-2, 2, 150)
eta = lambda t: -0.3 + 1.2 * t - 0.4 * t**2  # noqa: E731
rng = np.random.default_rng(2)
form = "s ~ x + I(x**2)"


def binomial(rng):
    return pd.DataFrame({"x": x, "s": rng.binomial(1, 1 / (1 + np.exp(-eta(x))))})


d = binomial(rng)
res = smf.glm(form, d, family=sm.families.Binomial()).fit()
band = sorvin.simultaneous_band(res, n=GRID)
grid = pd.DataFrame({"x": band["x"]})
t_band = timed(lambda: sorvin.simultaneous_band(res, n=GRID))
t_pred = timed(lambda: res.get_prediction(grid).summary_frame())
rng = np.random.default_rng(12)
truth = 1 / (1 + np.exp(-eta(band["x"].to_numpy())))
hits = sum(covered(sorvin.simultaneous_band(
    smf.glm(form, binomial(rng), family=sm.families.Binomial()).fit(), n=GRID), truth)
    for _ in range(REPS))
ax = sorvin.plot_band(band, data=d)
ax.set_title(f"binomial GLM {form}: c = {band['critical'].iloc[0]:.4f}")
report("binomial GLM", f"`{form}`, n = 150, response scale", band,
       directions(res, "x", None, None), (t_band, t_pred), (hits / REPS,), "python-glm.png")

# ---- GLMGam --------------------------------------------------------------------------
x = np.linspace(0, 10, 120)
gam_truth = lambda t: 1 + 0.3 * t  # noqa: E731  (in the penalty's null space: no bias)
rng = np.random.default_rng(3)
smoother = BSplines(pd.DataFrame({"x": x}), df=[10], degree=[3])


def gam_fit(yv):
    return GLMGam(yv, np.ones((x.size, 1)), smoother=smoother, alpha=[1.0]).fit()


yv = gam_truth(x) + np.sin(x) + rng.normal(0, 0.5, x.size)
res = gam_fit(yv)
band = sorvin.simultaneous_band(res, along="x", n=GRID)
t_band = timed(lambda: sorvin.simultaneous_band(res, along="x", n=GRID))
t_pred = timed(lambda: res.get_prediction(exog=np.ones((GRID, 1)),
                                          exog_smooth=band[["x"]].to_numpy()).summary_frame())
rng = np.random.default_rng(13)
truth = gam_truth(band["x"].to_numpy())
hits = sum(covered(sorvin.simultaneous_band(gam_fit(gam_truth(x) + rng.normal(0, 0.5, x.size)),
                                            along="x", n=GRID), truth) for _ in range(REPS))
u = directions(res, "x", None, None)
ax = sorvin.plot_band(band, data=(x, yv))
ax.set_title(f"GLMGam, BSplines(df=10), alpha = 1: c = {band['critical'].iloc[0]:.4f}")
report("GLMGam", "Gaussian, `BSplines(x, df=10, degree=3)`, alpha = 1, n = 120", band, u,
       (t_band, t_pred), (hits / REPS,), "python-gam.png")

# ---- loess (skmisc) ------------------------------------------------------------------
x = np.sort(np.random.default_rng(4).uniform(0, 10, 100))
lo_truth = lambda t: np.sin(t)  # noqa: E731
rng = np.random.default_rng(5)
yv = lo_truth(x) + rng.normal(0, 0.3, x.size)
fit = loess(x, yv, span=0.3)
fit.fit()
band = sorvin.loess_band(fit, n=GRID)
g = band["x"].to_numpy()
t_band = timed(lambda: sorvin.loess_band(fit, n=GRID), reps=2)
t_pred = timed(lambda: fit.predict(g, stderror=True))
# The band covers E[fit] = l(x) . f: loess of the truth itself.  kappa and c
# depend on x only, so each replicate needs only loess's fit and se.
noiseless = loess(x, lo_truth(x), span=0.3)
noiseless.fit()
target = noiseless.predict(g).values
c = band["critical"].iloc[0]
rng = np.random.default_rng(14)
hits = 0
for _ in range(REPS):
    f = loess(x, lo_truth(x) + rng.normal(0, 0.3, x.size), span=0.3)
    f.fit()
    p = f.predict(g, stderror=True)
    hits += bool(np.all(np.abs(p.values - target) <= c * p.stderr))
ones = []
for i in range(x.size):
    e = np.zeros(x.size)
    e[i] = 1.0
    fi = loess(x, e, span=0.3)
    fi.fit()
    ones.append(fi.predict(np.linspace(x[0], x[-1], 1001)).values)
ax = sorvin.plot_band(band, data=(x, yv))
ax.set_title(f"skmisc loess, span 0.3: c = {c:.4f}")
report("loess", "`skmisc.loess.loess(x, y, span=0.3)`, n = 100", band, np.array(ones),
       (t_band, t_pred), (hits / REPS,), "python-loess.png")

# ---- a surface ---------------------------------------------------------------------
aq = pd.read_csv(ROOT / "python" / "tests" / "data" / "airquality.csv")
sform = "Ozone ~ Wind + Temp + I(Wind**2) + I(Wind*Temp) + I(Temp**2)"
sres = smf.ols(sform, aq).fit()
surface = sorvin.simultaneous_band(sres, along=("Wind", "Temp"), region="hull", n=(31, 31))
t_surf = timed(lambda: sorvin.simultaneous_band(sres, along=("Wind", "Temp"), region="hull",
                                                n=(31, 31)), reps=3)
t_spred = timed(lambda: sres.get_prediction(surface[["Wind", "Temp"]]).summary_frame())
fig, axes = plt.subplots(1, 2, figsize=(11, 4.2))
sorvin.plot_surface(surface, ax=axes[0])
sorvin.plot_surface(surface, ax=axes[1], value="width")
fig.savefig(DOCS / "python-surface.png", dpi=90, bbox_inches="tight")
plt.close("all")

# ---- the page ------------------------------------------------------------------------
out = [
    "## Python bands beside simulation, Scheffe and Bonferroni",
    "",
    "Made by `PYTHONPATH=build/py /usr/bin/python3 docs/tools/python_bands.py` "
    f"(statsmodels {sm.__version__ if hasattr(sm, '__version__') else ''}, "
    f"sorvin {sorvin.__version__}). One machine, one run: the times are indicative.",
    "",
    "### Critical values",
    "",
    f"The {100 * LEVEL:g}% two-sided band on a grid of {GRID} points over the data's range. "
    f"Simulation: the {100 * LEVEL:g}% quantile of max |T(x)'Z| over 1001 points, "
    f"{DRAWS:,} draws (for a t process each divided by an independent sqrt(chi^2/df)), "
    "with its Monte Carlo standard error; Scheffe's sqrt(r F(r, df)) (sqrt of the chi^2_r "
    f"quantile for a Gaussian process) with r the rank of the directions; Bonferroni over "
    f"the {GRID} points. Times per band (ms, the best of a few runs) against statsmodels' "
    "`get_prediction(...).summary_frame()` on the same grid (for loess skmisc's "
    "`predict(..., stderror=True)`).",
    "",
    "| class | model | process | kappa0 | band | simulation | Scheffe (r) | Bonferroni "
    "| band ms | get_prediction ms | ratio |",
    "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
]
for (name, model, proc, k0, c, q, se, sch, r, bon, tb, tp) in rows:
    out.append(f"| {name} | {model} | {proc} | {k0:.3f} | {c:.4f} | {q:.4f} ± {se:.4f} | "
               f"{sch:.4f} ({r}) | {bon:.4f} | {tb:.2f} | {tp:.2f} | {tb / tp:.1f} |")
mc = math.sqrt(LEVEL * (1 - LEVEL) / REPS)
out += [
    "",
    "Each band takes the engine's rule for its directions: exact for rank 1 or a curve of "
    "rank 2, a closed curve's own bound, else the smaller of the tube formula's and "
    f"Scheffe's, never below the pointwise value; here `.bound` is {', '.join(sorted(set(bounds)))} for every "
    "class (their ranks exceed 2 and Scheffe's value is larger).",
    "",
    "The loess band (skmisc's default interpolated surface) refits loess on each of the "
    "n = 100 unit responses for its operator rows (skmisc gives no operator): its time is "
    "that of 100 fits and of their predictions at each batch of the engine's points. "
    "A direct surface's rows come from the local fit's definition instead.",
    "",
    "### Coverage",
    "",
    f"{REPS} seeded replicates per class, each refitted to new noise around a known curve; "
    "a replicate covers when the target lies inside the band at every grid point "
    f"(Monte Carlo se {mc:.4f}; the accepted range [{LEVEL - 3 * mc:.4f}, "
    f"{LEVEL + max(0.02, 3 * mc):.4f}]). Targets: OLS the truth's projection on the "
    "spline space; the binomial GLM its true mean; the GLMGam a line (in the "
    "penalty's null space, so no smoothing bias); loess E[fit], the loess of the "
    "noiseless truth (kappa and c depend on x only, so each replicate uses loess's own "
    "fit and se, equal to the band's to 1e-10). The GLMGam band uses the penalized "
    "covariance cov_params() = sigma^2 (X'X + alpha S)^-1, which exceeds the fit's "
    "sampling covariance sigma^2 (X'X + alpha S)^-1 X'X (X'X + alpha S)^-1: for a truth "
    "the penalty leaves alone, the band is conservative.",
    "",
    "| class | coverage | within range |",
    "|---|---:|---|",
]
for name, cv in coverage:
    ok = LEVEL - 3 * mc <= cv <= LEVEL + max(0.02, 3 * mc)
    out.append(f"| {name} | {cv:.4f} | {'yes' if ok else 'no'} |")
ks = surface.attrs["kappa"]
out += [
    "",
    "### A surface",
    "",
    f"`ols(\"{sform}\", airquality)` (the rows with Ozone; the column space of R's "
    "`poly(Wind, Temp, degree = 2)`) over the convex hull of (Wind, Temp), 31 x 31 grid: "
    f"kappa = ({ks[0]:.4f}, {ks[1]:.4f}, {ks[2]:.4f}), c = {surface['critical'].iloc[0]:.4f} "
    "(R: kappa = (10.4226, 4.6497, -0.6588), c = 3.1453); "
    f"{len(surface)} grid points inside the hull; band {t_surf:.1f} ms, get_prediction "
    f"{t_spred:.1f} ms.",
    "",
    "![surface](python-surface.png)",
    "",
    "### Plots",
    "",
]
for png in ("python-ols.png", "python-glm.png", "python-gam.png", "python-loess.png"):
    out.append(f"![{png[7:-4]}]({png})")
    out.append("")
# The hand-written part above the marker is kept as it is, and so is the
# "## Threads" section (docs/tools/python_threads.py's).
MARK = "<!-- Below: written by docs/tools/python_bands.py (everything above is kept). -->"
page = DOCS / "python.md"
old = page.read_text() if page.exists() else ""
kept = old.split(MARK)[0] + MARK + "\n\n" if MARK in old else ""
start = old.find("\n## Threads\n")
if start >= 0:
    end = old.find("\n## ", start + 1)
    out += [old[start + 1:end if end >= 0 else len(old)].rstrip("\n"), ""]
page.write_text(kept + "\n".join(out))
print("wrote", DOCS / "python.md")
