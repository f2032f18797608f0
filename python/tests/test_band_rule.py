"""The band's rule through the public functions: exact for directions of
rank 1 or an arc of a great circle, the tube formula's or Scheffe's value
otherwise, and critical_value / tail_probability of a TubeKappa applying
the same rule at any level and side.  The rule itself is the engine's
(tested there against closed forms); here the hosts' use of it."""

import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import sorvin

DATA = Path(__file__).parent / "data"


def arc_rows(x):
    # Directions (cos x, sin x): an arc of a great circle of extent upper - lower.
    return np.column_stack([np.cos(x), np.sin(x)])


def radius_critical(level, df):
    # The two-sided value of an arc of at least a half turn: the radius R of
    # Z in the plane, R^2 / 2 ~ F(2, df), P(R > c) = (1 + c^2 / df)^(-df / 2)
    # (exp(-c^2 / 2) for the Gaussian process).
    a = 1 - level
    return math.sqrt(-2 * math.log(a)) if math.isinf(df) else math.sqrt(df * (a ** (-2 / df) - 1))


@pytest.mark.parametrize("df", [math.inf, 7.0])
def test_arc_identities(df):
    # Past a half turn the two-sided maximum is the radius: Scheffe's rank-2
    # value in closed form; a single direction is the pointwise value.
    k = sorvin.tube_kappa(arc_rows, cov=np.eye(2), lower=0, upper=3.5, df=df)
    assert k.rank == 2 and k.bound == "exact" and k.extent == pytest.approx(3.5, rel=1e-9)
    for lv in (0.9, 0.99):
        assert sorvin.critical_value(k, lv) == pytest.approx(radius_critical(lv, df), rel=1e-10)
    one = sorvin.tube_kappa(lambda x: np.column_stack([np.ones_like(x), 2 + 0 * x]),
                            cov=np.eye(2), lower=0, upper=1, df=df)
    assert one.rank == 1 and one.bound == "exact"
    assert one.critical == pytest.approx(sorvin.critical_value([1.0], 0.95, df=df, d=0),
                                         rel=1e-10)
    # One side, Gaussian: the tube formula with kappa = (theta, 1) is exact
    # for an arc (Craig's formula).
    if math.isinf(df):
        for theta in (0.4, 2.0, 3.0):
            a = sorvin.tube_kappa(arc_rows, cov=np.eye(2), lower=0, upper=theta, side="upper")
            assert a.critical == pytest.approx(
                sorvin.critical_value([theta, 1.0], 0.95, side="upper"), rel=1e-9)
    # The tail is the level's complement at the critical value, both sides.
    a = sorvin.tube_kappa(arc_rows, cov=np.eye(2), lower=0, upper=1.3, df=df, side="lower")
    c = sorvin.critical_value(a, [0.9, 0.95], side="lower")
    assert sorvin.tail_probability(c, a, side="lower") == pytest.approx([0.1, 0.05], rel=1e-9)


def test_arc_against_simulation():
    # 1e5 draws of a t process with 10 df over an arc of 2 radians, the
    # supremum of |<T, Z>| on 2001 points (spacing 1e-3 rad: the sup is
    # low by at most 1.3e-7 relative).  At the exact 95% value the
    # exceedance has MC se sqrt(0.05 * 0.95 / 1e5) = 6.9e-4; bound 4 se
    # on both sides (the value is exact, not only valid).
    rng = np.random.default_rng(20261224)
    theta, nu, n = 2.0, 10.0, 100_000
    k = sorvin.tube_kappa(arc_rows, cov=np.eye(2), lower=0, upper=theta, df=nu)
    assert k.bound == "exact"
    a = np.linspace(0.0, theta, 2001)
    t = np.vstack([np.cos(a), np.sin(a)])
    z = rng.standard_normal((n, 2)) / np.sqrt(rng.chisquare(nu, n) / nu)[:, None]
    sup = np.concatenate([np.max(np.abs(zb @ t), axis=1) for zb in np.split(z, 10)])
    p = float(np.mean(sup > k.critical))
    assert abs(p - 0.05) <= 4 * 6.9e-4
    # The tube formula's value for the same arc is larger.
    assert k.critical < sorvin.critical_value([theta, 1.0], 0.95, df=nu)


@pytest.fixture(scope="module")
def smf():
    return pytest.importorskip("statsmodels.formula.api")


@pytest.mark.parametrize("lower,upper,want", [(4, 25, 2.50164), (-100, 100, 2.52611)])
def test_cars_line_is_exact(smf, lower, upper, want):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ speed", cars).fit()
    b = sorvin.simultaneous_band(fit, along="speed", lower=lower, upper=upper, n=11)
    assert b.bound == "exact" and b.rank == 2
    assert b.critical == pytest.approx(want, abs=5e-6)
    k = sorvin.tube_kappa(fit, along="speed", lower=lower, upper=upper)
    assert k.bound == "exact" and k.critical == b.critical
    # critical_value of the TubeKappa applies the rule with its own df; a
    # plain sequence gets the tube formula's (larger) value.
    assert sorvin.critical_value(k) == pytest.approx(k.critical, rel=1e-12)
    assert sorvin.critical_value(k, [0.9, 0.95])[1] == pytest.approx(k.critical, rel=1e-12)
    with pytest.raises(ValueError, match="'d'"):
        sorvin.critical_value(k, d=2)
    assert sorvin.critical_value(k.kappa, df=48) > k.critical + 0.02
    # tail_probability of it is the exact tail, 0.05 at the critical value.
    assert sorvin.tail_probability(k.critical, k) == pytest.approx(0.05, rel=1e-9)


def test_binomial_glm_is_exact_below_scheffe(smf):
    sm = pytest.importorskip("statsmodels.api")
    mt = pd.read_csv(DATA / "mtcars.csv")
    fit = smf.glm("am ~ wt", mt, family=sm.families.Binomial()).fit()
    b = sorvin.simultaneous_band(fit, along="wt", n=11)
    assert b.bound == "exact" and math.isinf(b.df)
    assert b.critical == pytest.approx(2.4454, abs=5e-5)
    assert b.critical < radius_critical(0.95, math.inf)  # Scheffe's rank-2 value


def test_spline_keeps_the_tube_value(smf):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ cr(speed, df=4)", cars).fit()
    k = sorvin.tube_kappa(fit, along="speed")
    assert k.bound == "tube" and k.rank > 2 and k.extent == 0 and not k.closed
    assert k.critical == pytest.approx(sorvin.critical_value(k.kappa, df=k.df), rel=1e-12)
    assert k.pointwise < k.critical < k.scheffe


def test_plane_over_a_rectangle_takes_scheffe(smf):
    # R: lm(Ozone ~ Wind + Temp) over the data's rectangle gets 2.8381.
    aq = pd.read_csv(DATA / "airquality.csv").dropna()
    fit = smf.ols("Ozone ~ Wind + Temp", aq).fit()
    s = sorvin.simultaneous_band(fit, along=("Wind", "Temp"), n=(5, 5))
    assert s.bound == "scheffe" and s.rank == 3
    c = s.critical
    assert c == pytest.approx(2.8381, abs=5e-5)
    assert c < sorvin.critical_value(s.kappa, df=fit.df_resid, d=2)


def test_derivative_of_a_line_is_pointwise(smf):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ speed", cars).fit()
    b = sorvin.simultaneous_band(fit, along="speed", deriv=1, n=5, side="upper")
    assert b.bound == "exact" and b.rank == 1
    assert b.critical == pytest.approx(sorvin.critical_value([1.0], 0.95, df=48, d=0,
                                                                side="upper"), rel=1e-9)


def test_closed_curve_carries_its_shape():
    # (1, sin x, cos x) with cov diag(1, s^2, s^2) over a period: a closed
    # circle of rank 3; its spread is the circle's angular diameter,
    # 2 atan(s).
    s = 0.25
    k = sorvin.tube_kappa(lambda x: np.column_stack([np.ones_like(x), np.sin(x), np.cos(x)]),
                          cov=np.diag([1.0, s * s, s * s]), lower=0, upper=2 * np.pi, df=40)
    assert k.closed and k.kappa[1] == 0 and k.rank == 3 and k.bound == "closed"
    assert k.spread == pytest.approx(2 * math.atan(s), rel=1e-6)
    assert k.critical >= k.pointwise
    # The rule at another level and side, from the same shape.
    c = sorvin.critical_value(k, 0.9, side="upper")
    assert sorvin.tail_probability(c, k, side="upper") == pytest.approx(0.1, rel=1e-7)
    assert c >= sorvin.critical_value([1.0], 0.9, df=40, d=0, side="upper")


def test_matrix_shape_of_sampled_directions():
    from sorvin import _core

    a = np.linspace(0.2, 1.9, 40)
    s = _core.matrix_shape(np.vstack([np.cos(a), np.sin(a), 0 * a]), True)
    assert s["rank"] == 2 and s["points"] == 40
    assert s["extent"] == pytest.approx(1.7, rel=1e-12)
    assert s["spread"] == pytest.approx(1.7, rel=1e-12)
    assert _core.matrix_shape(np.eye(3), False)["rank"] == 3
    with pytest.raises(ValueError, match="zero column at index 1"):
        _core.matrix_shape(np.array([[1.0, 0.0, 1.0], [0.0, 0.0, 1.0]]), True)


def test_derivative_rows_keep_to_each_piece():
    from sorvin._bands import derivative_rows

    def rows(x):
        # Smooth, and a kink at 1: (1, x, x^2, |x - 1|).
        return np.column_stack([np.ones_like(x), x, x * x, np.abs(x - 1)])

    d = derivative_rows(rows, 0.0, 2.0, [1.0])
    x = np.array([0.0, 0.5, 1.0 - 1e-6, 1.0, 1.0 + 1e-6, 2.0])
    want = np.column_stack([0 * x, 1 + 0 * x, 2 * x, np.where(x < 1, -1.0, 1.0)])
    np.testing.assert_allclose(d(x), want, atol=1e-8)
    # Without the break the kink is differenced across.
    assert abs(derivative_rows(rows, 0.0, 2.0)(np.array([1.0]))[0, 3]) < 0.5
    with pytest.raises(ValueError, match=r"\[lower, upper\]"):
        d(np.array([2.5]))
