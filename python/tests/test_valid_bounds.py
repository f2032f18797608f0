"""Bands where the tube formula's premises fail, against simulation.

A closed curve of directions (a cyclic smooth, sin and cos over one
period) has kappa1 = 0, and the tube formula alone then misses the event
that the process exceeds c along the whole curve; directions that jump at
knots (the derivative of a degree-1 spline) must be read piece by piece,
never differenced across a knot; and the critical value is a property of
the whole curve, not of the grid the band is printed on.

Each simulation draws Z, Gaussian or t with the band's df, takes the
maximum of |T(x)'Z| over a fine grid of the directions T the package uses
(the fit's rows times the covariance factor), and checks the band's c:
its exceedance is at most 0.05 + 3 MC se, and c is never below the
pointwise value.  For a value that used to be wrong, the old value's
exceedance is far above 0.05 too, so the simulation can tell them apart.
"""

import math
from types import SimpleNamespace
import warnings

import numpy as np
import pytest

import sorvin
from sorvin._bands import _factor

pd = pytest.importorskip("pandas")
smf = pytest.importorskip("statsmodels.formula.api")
gam = pytest.importorskip("statsmodels.gam.api")


@pytest.fixture(autouse=True)
def quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' convergence warnings
        yield


def adapted(results, along, lower=None, upper=None):
    # The fit's band source with its covariance and range (the data's by
    # default), as the band uses them.
    src = sorvin.band_source(results, along=along)
    x = src.data[along].to_numpy()
    return SimpleNamespace(rows=src.rows, cov=np.asarray(results.cov_params(), dtype=float),
                           lower=x.min() if lower is None else lower,
                           upper=x.max() if upper is None else upper, df=src.df,
                           breaks=list(src.breaks or ()), coef=src.coef)


def unit_directions(rows, cov, x):
    # T(x) = L' b(x) / |L' b(x)| with cov = L L', as the package builds them.
    b = np.asarray(rows(np.asarray(x, dtype=float)), dtype=float)
    u = _factor(cov, b.shape[1]) @ b.T
    return u / np.linalg.norm(u, axis=0)


def exceedance(t, df, cs, draws, seed):
    # P(max_x |T(x)'Z| > c) for each c in cs, Z standard Gaussian (df inf)
    # or t with df degrees of freedom, by `draws` seeded draws.
    rng = np.random.default_rng(seed)
    cs = np.asarray(cs, dtype=float)
    hits = np.zeros(cs.size)
    left = draws
    while left:
        m = min(left, 5000)
        z = rng.standard_normal((m, t.shape[0]))
        if math.isfinite(df):
            z /= np.sqrt(rng.chisquare(df, m) / df)[:, None]
        top = np.max(np.abs(z @ t), axis=1)
        hits += np.sum(top[:, None] > cs[None, :], axis=0)
        left -= m
    return hits / draws


def mc_se(draws):
    return math.sqrt(0.05 * 0.95 / draws)


def pointwise(df):
    return sorvin.critical_value([1.0], 0.95, df=df, d=0)


@pytest.fixture(scope="module")
def circle_data():
    # t ~ U(0, 1), y = cos(2 pi t) + N(0, 0.5^2): a periodic signal.
    rng = np.random.default_rng(20260301)
    t = rng.uniform(0, 1, 300)
    return pd.DataFrame({"t": t, "y": np.cos(2 * np.pi * t) + rng.normal(0, 0.5, 300)})


def cyclic_gam(d, df, alpha):
    cc = gam.CyclicCubicSplines(d[["t"]], df=[df], constraints="center")
    return gam.GLMGam.from_formula("y ~ 1", d, smoother=cc, alpha=[alpha]).fit()


# The tube formula with kappa1 = 0 gave 1.1937 and 1.9120 on these fits
# (kappa0 0.320 and 0.966), both below or near the pointwise 1.968.
@pytest.mark.parametrize("df, alpha, old", [(8, 100.0, 1.1937), (6, 10.0, 1.9120)])
def test_short_closed_gam_curve_covers(circle_data, df, alpha, old):
    res = cyclic_gam(circle_data, df, alpha)
    band = sorvin.simultaneous_band(res, along="t", n=11)
    c, nu = band.critical, band.df
    assert band.kappa[1] == 0  # the curve closes
    assert c >= pointwise(nu)
    fit = adapted(res, "t")
    t = unit_directions(fit.rows, fit.cov, np.linspace(0, 1, 2001))
    # 20,000 draws: MC se of an exceedance near 0.05 is 0.0015.
    draws = 20_000
    p_new, p_old = exceedance(t, nu, [c, old], draws, seed=11)
    assert p_new <= 0.05 + 3 * mc_se(draws)
    # The old values' exceedances are 0.22 and 0.084.
    assert p_old >= 0.05 + 10 * mc_se(draws)


@pytest.fixture(scope="module")
def period_fit():
    rng = np.random.default_rng(20260302)
    x = rng.uniform(0, 2 * np.pi, 120)
    d = pd.DataFrame({"x": x, "y": np.sin(x) + rng.normal(0, 0.5, 120)})
    return smf.ols("y ~ np.sin(x) + np.cos(x)", d).fit()


def test_long_closed_ols_curve_covers(period_fit):
    # (1, sin x, cos x) over one period: a closed circle of length 5.13 on
    # the sphere (a long curve: the joint-exceedance term is small).
    band = sorvin.simultaneous_band(period_fit, along="x", lower=0, upper=2 * np.pi, n=11)
    c, nu = band.critical, band.df
    assert band.kappa[1] == 0
    assert c >= pointwise(nu)
    fit = adapted(period_fit, "x", lower=0, upper=2 * np.pi)
    t = unit_directions(fit.rows, fit.cov, np.linspace(0, 2 * np.pi, 2001))
    # 20,000 draws: MC se 0.0015.
    draws = 20_000
    (p,) = exceedance(t, nu, [c], draws, seed=12)
    assert p <= 0.05 + 3 * mc_se(draws)


@pytest.mark.parametrize("s, old", [(0.25, 2.1938), (0.15, 1.9299)])
def test_short_closed_circle_of_rows_covers(s, old):
    # Rows (1, sin x, cos x) with cov diag(1, s^2, s^2): a circle of radius
    # s / sqrt(1 + s^2) around (1, 0, 0), kappa0 = 2 pi s / sqrt(1 + s^2)
    # (1.524 and 0.929).  The old values are the tube formula's with
    # kappa1 = 0.
    def rows(x):
        return np.column_stack([np.ones_like(x), np.sin(x), np.cos(x)])

    cov = np.diag([1.0, s * s, s * s])
    band = sorvin.band(rows, cov, [0.0, 0.0, 0.0], df=40, lower=0, upper=2 * np.pi, n=5)
    c = band.critical
    assert band.kappa[0] == pytest.approx(2 * np.pi * s / math.sqrt(1 + s * s),
                                                   rel=1e-7)
    assert band.kappa[1] == 0
    assert c >= pointwise(40)
    t = unit_directions(rows, cov, np.linspace(0, 2 * np.pi, 2001))
    # 40,000 draws: MC se 0.0011.
    draws = 40_000
    p_new, p_old = exceedance(t, 40, [c, old], draws, seed=13)
    assert p_new <= 0.05 + 3 * mc_se(draws)
    assert p_old >= 0.05 + 8 * mc_se(draws)


@pytest.fixture(scope="module")
def linear_spline_fit():
    rng = np.random.default_rng(20260303)
    x = rng.uniform(0, 10, 200)
    d = pd.DataFrame({"x": x, "y": np.sin(x) + rng.normal(0, 0.5, 200)})
    return smf.ols("y ~ bs(x, df=5, degree=1)", d).fit()


def linear_spline_slopes(fit):
    # The knots inside the range with its ends, and the slope rows on each
    # piece: exact from the rows at its ends (they are linear there).
    knots = np.array([fit.lower] + [b for b in fit.breaks if fit.lower < b < fit.upper]
                     + [fit.upper])
    b = np.asarray(fit.rows(knots), dtype=float)
    return knots, np.diff(b, axis=0) / np.diff(knots)[:, None]


def test_derivative_of_a_linear_spline_covers(linear_spline_fit):
    # The slope of a degree-1 spline is constant between its knots and
    # jumps at them: T takes one direction per piece (five here).  Joining
    # the pieces by geodesics bounds the maximum over that finite set (the
    # tube formula on kappa0 = the sum of the jump angles, 8.98: c 2.905),
    # and so does the union of the five pieces (kappa = (0, 5)); the band
    # takes the smaller (the simulated 95% point is about 2.55).
    res = linear_spline_fit
    band = sorvin.simultaneous_band(res, along="x", deriv=1, n=5)
    c, nu = band.critical, band.df
    fit = adapted(res, "x")
    knots, slopes = linear_spline_slopes(fit)
    u = _factor(fit.cov, slopes.shape[1]) @ slopes.T
    t = u / np.linalg.norm(u, axis=0)
    jumps = np.arccos(np.clip(np.sum(t[:, 1:] * t[:, :-1], axis=0), -1, 1))
    geodesic = sorvin.critical_value([float(np.sum(jumps)), 1.0], 0.95, df=nu)
    union = sorvin.critical_value([0.0, float(slopes.shape[0])], 0.95, df=nu)
    assert pointwise(nu) <= c <= min(geodesic, union) * (1 + 1e-6)
    # 40,000 draws over the finite set: MC se 0.0011.
    draws = 40_000
    (p,) = exceedance(t, nu, [c], draws, seed=14)
    assert p <= 0.05 + 3 * mc_se(draws)


def test_derivative_of_a_linear_spline_at_and_near_its_knots(linear_spline_fit):
    # A band's slope at a knot is the right piece's (the left one's at the
    # upper end), and next to a knot its own piece's: a difference across
    # the knot would mix the two slopes there (by up to 60% of the se on
    # this fit, from a five-point stencil 1e-4 of the range wide).
    res = linear_spline_fit
    fit = adapted(res, "x")
    knots, slopes = linear_spline_slopes(fit)
    se = np.sqrt(np.einsum("ij,jk,ik->i", slopes, fit.cov, slopes))
    slope = slopes @ fit.coef
    for j in range(1, knots.size - 1):
        a = knots[j]
        h = 1e-5 * (knots[-1] - knots[0])
        # Grids whose middle point is the knot, or 1e-5 of the range beside it.
        for x0, piece in [(a, j), (a - h, j - 1), (a + h, j)]:
            band = sorvin.simultaneous_band(res, along="x", deriv=1, n=3,
                                            lower=x0 - 0.5, upper=x0 + 0.5)
            assert band["x"][1] == x0
            assert band["mean"][1] == pytest.approx(slope[piece], rel=1e-7, abs=1e-9)
            assert band["mean_se"][1] == pytest.approx(se[piece], rel=1e-7)
    band = sorvin.simultaneous_band(res, along="x", deriv=1, n=2)
    assert band["mean_se"].iloc[-1] == pytest.approx(se[-1], rel=1e-7)
    assert band["mean_se"].iloc[0] == pytest.approx(se[0], rel=1e-7)


@pytest.mark.parametrize("case", ["cyclic", "period", "line", "spline slope"])
def test_critical_value_does_not_depend_on_the_grid(case, circle_data, period_fit,
                                                    linear_spline_fit):
    # The rule reads the rank and the extent of the directions from the
    # whole curve, so the band's c is the same, to the bit, on grids of 2,
    # 3, 5 and 201 points.
    if case == "cyclic":
        res, kw = cyclic_gam(circle_data, 8, 100.0), {"along": "t"}
    elif case == "period":
        res, kw = period_fit, {"along": "x", "lower": 0.3, "upper": 0.3 + 2 * np.pi}
    elif case == "line":
        d = circle_data.assign(x=circle_data.t * 10)
        res, kw = smf.ols("y ~ x", d).fit(), {"along": "x", "lower": -3.0, "upper": 7.7}
    else:
        res, kw = linear_spline_fit, {"along": "x", "deriv": 1}
    cs = {n: sorvin.simultaneous_band(res, n=n, **kw).critical for n in (2, 3, 5, 201)}
    assert len({v.hex() for v in cs.values()}) == 1, cs
