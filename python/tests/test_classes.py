"""Bands of statsmodels' discrete, mixed, robust and array fits.

Each class's band is checked against statsmodels' own predict() and the
hand-built quadratic form b(x)' V b(x) of the design's coefficients'
covariance (statsmodels 0.13 has no get_prediction for these classes), its
process against the fit's own use_t and df_resid, and its critical value
against a seeded simulation of max |Z' T(x)| over the grid.  A MixedLM's
population curve is compared with R's lmer band (data/make_r_mixed.R).
"""

import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import scipy.stats
import statsmodels.api as sm
import statsmodels.formula.api as smf
from patsy import build_design_matrices

import sorvin

DATA = Path(__file__).parent / "data"


def class_frame():
    """The classes' data (also docs/tools/python_classes.py's): x in
    [0, 10]; k a two-level factor; g twelve groups; y binary; c an
    overdispersed count (NB2 with size 2); r a grouped Gaussian response
    with eight outliers."""
    rng = np.random.default_rng(20240611)
    n = 400
    d = pd.DataFrame({"x": rng.uniform(0, 10, n), "k": rng.choice(["a", "b"], n),
                      "g": rng.integers(0, 12, n)})
    eta = np.sin(d.x / 2) + 0.5 * (d.k == "b")
    d["y"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-eta))).astype(float)
    mu = np.exp(0.5 + 0.15 * d.x)
    d["c"] = rng.negative_binomial(2, 2 / (2 + mu))
    d["r"] = 3 * np.sin(d.x / 2) + rng.normal(0, 1, 12)[d.g] + rng.normal(0, 1, n)
    d.loc[rng.choice(n, 8, replace=False), "r"] += 15  # outliers for RLM
    return d


@pytest.fixture(scope="module")
def frame():
    return class_frame()


def _logistic_slope(eta):
    m = 1 / (1 + np.exp(-eta))
    return m * (1 - m)


# class -> (its fit, dmu/deta of its mean at eta (None: linear), the
# process's df where it is not Gaussian).  The formulas share bs(x, df=4)
# (rank 5 over x with the intercept) so that every band is the tube's.
CLASSES = {
    "logit": (lambda d: smf.logit("y ~ bs(x, df=4) + k", d).fit(disp=0), _logistic_slope),
    "probit": (lambda d: smf.probit("y ~ bs(x, df=4) + k", d).fit(disp=0),
               scipy.stats.norm.pdf),
    "poisson": (lambda d: smf.poisson("c ~ bs(x, df=4) + k", d).fit(disp=0), np.exp),
    "negativebinomial": (lambda d: smf.negativebinomial("c ~ bs(x, df=4) + k", d).fit(disp=0),
                         np.exp),
    "mixedlm": (lambda d: smf.mixedlm("r ~ bs(x, df=4) + k", d, groups=d.g).fit(), None),
    "rlm": (lambda d: smf.rlm("r ~ bs(x, df=4) + k", d).fit(), None),
    "logit, use_t": (lambda d: smf.logit("y ~ bs(x, df=4) + k", d).fit(disp=0, use_t=True),
                     _logistic_slope),
}


@pytest.fixture(scope="module")
def fits(frame):
    return {name: make(frame) for name, (make, _) in CLASSES.items()}


def _by_hand(fit, grid):
    # statsmodels' own estimate at the grid (k = "b") and the quadratic
    # form of the design's rows in the covariance of the exog's named
    # coefficients (a negative binomial's alpha, a MixedLM's variance
    # parameters are not among them).
    new = pd.DataFrame({"x": grid, "k": "b"})
    X = np.asarray(build_design_matrices([fit.model.data.design_info], new)[0])
    names = fit.model.data.design_info.column_names
    V = fit.cov_params().loc[names, names].to_numpy()
    se = np.sqrt(np.einsum("ij,jk,ik->i", X, V, X))
    if isinstance(fit.model, sm.MixedLM) or isinstance(fit.model, sm.RLM):
        return np.asarray(fit.predict(new)), se
    return np.asarray(fit.predict(new, linear=True)), se


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("which", ["linear", "mean"])
def test_mean_and_se_are_statsmodels_own(fits, name, which):
    fit, slope = fits[name], CLASSES[name][1]
    b = sorvin.simultaneous_band(fit, along="x", at={"k": "b"}, n=41, which=which)
    f = b.summary_frame()
    eta, se = _by_hand(fit, f.x.to_numpy())
    if which == "mean" and slope is not None:
        new = pd.DataFrame({"x": f.x, "k": "b"})
        np.testing.assert_allclose(f["mean"], fit.predict(new), rtol=1e-10)
        np.testing.assert_allclose(f.mean_se, slope(eta) * se, rtol=1e-10)
        assert b.which == "mean"
    else:
        np.testing.assert_allclose(f["mean"], eta, rtol=1e-10)
        np.testing.assert_allclose(f.mean_se, se, rtol=1e-10)
    # The simultaneous band is wider than the pointwise one, by c / z.
    assert b.critical > b.pointwise
    assert np.all(f.lower < f.pointwise_lower) and np.all(f.upper > f.pointwise_upper)


@pytest.mark.parametrize("name, df", [("logit", math.inf), ("poisson", math.inf),
                                      ("negativebinomial", math.inf), ("mixedlm", math.inf),
                                      ("rlm", math.inf), ("logit, use_t", "df_resid")])
def test_the_process_follows_the_fits_use_t(fits, name, df):
    fit = fits[name]
    b = sorvin.simultaneous_band(fit, along="x", n=5)
    assert b.df == (fit.df_resid if df == "df_resid" else df)
    assert b.pointwise == pytest.approx(
        scipy.stats.t.ppf(0.975, b.df) if b.df < math.inf else scipy.stats.norm.ppf(0.975),
        rel=1e-9)


def test_a_negative_binomials_alpha_stays_out_of_the_design(fits):
    # alpha, the last of params, is the dispersion: not a coefficient of
    # the design, its row and column of cov_params() not in the band's.
    fit = fits["negativebinomial"]
    assert fit.params.index[-1] == "alpha"
    src = sorvin.band_source(fit, along="x", at={"k": "b"})
    assert src.p == len(fit.params) - 1
    np.testing.assert_array_equal(src.coef, fit.params.to_numpy()[:-1])
    x = np.linspace(0.5, 9.5, 7)
    np.testing.assert_allclose(np.linalg.norm(src.dirs(src.rows(x)), axis=0),
                               _by_hand(fit, x)[1], rtol=1e-10)


def _exceedance(src, grid, c, df, draws, rng):
    # The share of draws with max over the grid of |Z' T(x)| above c, T the
    # unit directions, Z ~ N(0, I) (over an independent sqrt(chi2/df) for
    # a t process).
    U = np.asarray(src.dirs(src.rows(grid)))
    T = U / np.linalg.norm(U, axis=0)
    hits = 0
    for _ in range(draws // 5000):
        m = np.max(np.abs(rng.standard_normal((5000, T.shape[0])) @ T), axis=1)
        if df < math.inf:
            m = m / np.sqrt(rng.chisquare(df, 5000) / df)
        hits += int(np.sum(m > c))
    return hits / draws


@pytest.mark.parametrize("name", CLASSES)
def test_the_critical_value_covers_by_simulation(fits, name):
    # 20,000 draws: at exceedance 0.05 the Monte Carlo se is
    # sqrt(0.05 * 0.95 / 20000) = 0.0015.  The band's c must exceed no more
    # than 0.05 + 3 se (a grid of 801 points, finer than the band's); the
    # pointwise value's exceedance is far above it.
    fit = fits[name]
    src = sorvin.band_source(fit, along="x", at={"k": "b"})
    b = sorvin.simultaneous_band(src, n=3)
    grid = np.linspace(b.summary_frame().x.iloc[0], b.summary_frame().x.iloc[-1], 801)
    rng = np.random.default_rng(100 + list(CLASSES).index(name))
    se = math.sqrt(0.05 * 0.95 / 20000)
    assert _exceedance(src, grid, b.critical, b.df, 20000, rng) <= 0.05 + 3 * se
    assert _exceedance(src, grid, b.pointwise, b.df, 20000, rng) > 0.15


# ---- a MixedLM's population curve beside R's lmer band ---------------------------


def _r_mixed():
    r = pd.read_csv(DATA / "r_mixed.csv")
    for c in ["x", "fit", "se", "lower", "upper", "critical", "df"]:
        r[c] = r[c].map(float.fromhex)
    v = pd.read_csv(DATA / "r_mixed_vcov.csv")
    v["value"] = v["value"].map(float.fromhex)
    return r, v


@pytest.fixture(scope="module")
def sleep():
    return pd.read_csv(DATA / "sleepstudy.csv")


@pytest.mark.parametrize("re, re_formula", [("intercept", None), ("slope", "~Days")])
@pytest.mark.parametrize("process", ["gaussian", "t"])
def test_a_mixedlm_band_is_lmers(sleep, re, re_formula, process):
    # Same data, REML both.  The fixed effects agree to 1e-12, but the two
    # optimizers' variance components leave the covariances 2e-7 (random
    # intercept) and 3e-6 (random slope) apart relative: with statsmodels'
    # covariance the se agrees to that, c (a function of the covariance's
    # shape) to 1e-6; with R's vcov in the same rows, everything to 1e-9.
    # lmer's band is a t process with n - p df, statsmodels' z a Gaussian
    # one: use_t on the results gives R's.
    r, vc = _r_mixed()
    want = r[(r.re == re) & (r.process == process)]
    fit = smf.mixedlm("Reaction ~ Days + I(Days**2)", sleep, groups="Subject",
                      re_formula=re_formula).fit(reml=True)
    fit.use_t = process == "t"
    b = sorvin.simultaneous_band(fit, n=10)
    f = b.summary_frame()
    assert b.df == want.df.iloc[0]
    np.testing.assert_array_equal(f.Days, want.x)
    np.testing.assert_allclose(f["mean"], want.fit, rtol=1e-10)
    np.testing.assert_allclose(f.mean_se, want.se, rtol=1e-5)
    assert b.critical == pytest.approx(want.critical.iloc[0], rel=1e-6)

    part = vc[vc.re == re]
    V = np.zeros((3, 3))
    V[part.i, part.j] = part.value
    src = sorvin.band_source(fit)
    same = sorvin.new_source(rows=src.rows, dirs=lambda B: np.linalg.cholesky(V).T @ B.T,
                             coef=src.coef, df=src.df, data=src.data, along="Days")
    g = sorvin.simultaneous_band(same, n=10)
    np.testing.assert_allclose(g.summary_frame().mean_se, want.se, rtol=1e-9)
    np.testing.assert_allclose(g.summary_frame().lower, want.lower, rtol=1e-9)
    assert g.critical == pytest.approx(want.critical.iloc[0], rel=1e-9)


# ---- fits from arrays -------------------------------------------------------------


def _cubic(x, deriv=0):
    if deriv:
        return np.column_stack([0 * x, 1 + 0 * x, 2 * x, 3 * x**2])
    return np.column_stack([np.ones_like(x), x, x**2, x**3])


# An array fit -> its formula twin (the same columns): the bands must agree.
TWINS = {
    "ols": (lambda d, X: sm.OLS(d.r.to_numpy(), X).fit(),
            lambda d: smf.ols("r ~ x + I(x**2) + I(x**3)", d).fit()),
    "binomial glm": (lambda d, X: sm.GLM(d.y.to_numpy(), X, family=sm.families.Binomial()).fit(),
                     lambda d: smf.glm("y ~ x + I(x**2) + I(x**3)", d,
                                       family=sm.families.Binomial()).fit()),
    "logit": (lambda d, X: sm.Logit(d.y.to_numpy(), X).fit(disp=0),
              lambda d: smf.logit("y ~ x + I(x**2) + I(x**3)", d).fit(disp=0)),
    "rlm": (lambda d, X: sm.RLM(d.r.to_numpy(), X).fit(),
            lambda d: smf.rlm("r ~ x + I(x**2) + I(x**3)", d).fit()),
}


@pytest.mark.parametrize("name", TWINS)
@pytest.mark.parametrize("deriv", [0, 1])
def test_an_array_fit_with_rows_bands_as_its_formula_twin(frame, name, deriv):
    on_arrays, on_formula = TWINS[name]
    fit = on_arrays(frame, _cubic(frame.x.to_numpy()))
    which = "linear" if deriv else "mean"
    b = sorvin.simultaneous_band(fit, rows=_cubic, lower=0.5, upper=9.5, n=21, deriv=deriv,
                                 which=which)
    t = sorvin.simultaneous_band(on_formula(frame), lower=0.5, upper=9.5, n=21, deriv=deriv,
                                 which=which)
    assert b.df == t.df and b.which == t.which
    assert b.critical == pytest.approx(t.critical, rel=1e-9)
    f, g = b.summary_frame(), t.summary_frame()
    for col in ["mean", "mean_se", "lower", "upper"]:
        np.testing.assert_allclose(f[col], g[col], rtol=1e-8, atol=1e-12)


@pytest.mark.parametrize("kw, error, words", [
    ({}, ValueError, "'rows' must be given"),
    ({"rows": "x"}, TypeError, "'rows' must be a function"),
    ({"rows": _cubic, "at": {"k": "a"}}, ValueError, "'at' is for a formula fit"),
    ({"rows": _cubic}, ValueError, "'lower' and 'upper' must be given"),
    ({"rows": lambda x: _cubic(x)[:, :3], "lower": 0, "upper": 1}, ValueError, "m x p array"),
])
def test_an_array_fit_is_refused_without_proper_rows(frame, kw, error, words):
    fit = sm.OLS(frame.r.to_numpy(), _cubic(frame.x.to_numpy())).fit()
    with pytest.raises(error, match=words):
        sorvin.simultaneous_band(fit, **kw)


def test_rows_are_refused_for_a_formula_fit(fits):
    with pytest.raises(ValueError, match="'rows' is for a fit from arrays"):
        sorvin.simultaneous_band(fits["poisson"], rows=_cubic, lower=0, upper=1)


@pytest.mark.parametrize("make, words", [
    (lambda d: smf.mnlogit("g ~ x", d).fit(disp=0), "not MNLogit"),
    (lambda d: sm.GeneralizedPoisson(d.c.to_numpy(), sm.add_constant(d.x.to_numpy())).fit(
        disp=0), "not GeneralizedPoisson"),
])
def test_other_discrete_models_are_refused_by_name(frame, make, words):
    with pytest.raises(ValueError, match=f"logit, probit, Poisson or negative binomial fit, "
                                         f"{words}"):
        sorvin.simultaneous_band(make(frame), rows=_cubic, lower=0, upper=1)


def test_term_is_refused_outside_a_gam(fits):
    with pytest.raises(ValueError, match="'term' is for GLMGam fits only"):
        sorvin.simultaneous_band(fits["mixedlm"], along="x", term="x")
