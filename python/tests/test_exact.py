"""The band's critical value by the rule R's band_critical() applies:
exact for directions of rank 1 or 2 along a curve, otherwise the smaller
of the tube formula's and Scheffe's."""

import csv
import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import sorvin
from sorvin import _exact

DATA = Path(__file__).parent / "data"


def load_exact():
    with open(DATA / "r_exact.csv", newline="") as f:
        return [(r["fn"], float.fromhex(r["a"]), float.fromhex(r["df"]), r["side"],
                 float.fromhex(r["x"]), float.fromhex(r["value"])) for r in csv.DictReader(f)]


EXACT = load_exact()


def test_agrees_with_r_on_the_shared_table():
    # Written by data/make_r_exact.R: arc tails and critical values over
    # angles 0 to 2 pi, Gaussian and t, both sides, and Scheffe's values
    # for ranks 1 to 200.  At 1e9 df R's t and F functions are normal and
    # chi-square approximations (qf(0.95, 200, 1e9) is qchisq(0.95, 200) /
    # 200 to the last bit), off by up to 3e-8 relative; ours there agree
    # with 40-digit incomplete beta ratios to 1.2e-10.
    assert {r[0] for r in EXACT} == {"arc_critical", "arc_tail", "scheffe_critical"}
    for fn, a, df, side, x, want in EXACT:
        if fn == "arc_critical":
            got = _exact.arc_critical(x, a, df, side)
        elif fn == "arc_tail":
            got = _exact.arc_tail(x, a, df, side)
        else:
            got = _exact.scheffe_critical(x, int(a), df)
        rel = abs(got - want) / abs(want) if want else abs(got)
        assert rel <= (1e-10 if df < 1e6 or math.isinf(df) else 1e-7), (fn, a, df, side, x,
                                                                         got, want)


def test_arc_tail_against_simulation():
    # 1e5 draws of a t process with 10 df over an arc of 2 radians, the
    # supremum of |<T, Z>| on 2001 points (spacing 1e-3 rad: the sup is
    # low by at most 1.3e-7 relative).  At the exact 95% value the
    # exceedance has MC se sqrt(0.05 * 0.95 / 1e5) = 6.9e-4; bound 4 se.
    rng = np.random.default_rng(20261224)
    theta, nu, n = 2.0, 10.0, 100_000
    c = _exact.arc_critical(0.95, theta, df=nu)
    a = np.linspace(0.0, theta, 2001)
    t = np.vstack([np.cos(a), np.sin(a)])
    z = rng.standard_normal((n, 2)) / np.sqrt(rng.chisquare(nu, n) / nu)[:, None]
    sup = np.concatenate([np.max(np.abs(zb @ t), axis=1) for zb in np.split(z, 10)])
    p = float(np.mean(sup > c))
    assert abs(p - 0.05) <= 4 * 6.9e-4
    # The tube formula's value for the same arc is larger: its band covers
    # more than 95%.
    tube = sorvin.critical_value([theta, 1.0], 0.95, df=nu)
    assert c < tube


@pytest.fixture(scope="module")
def smf():
    return pytest.importorskip("statsmodels.formula.api")


@pytest.mark.parametrize("lower,upper,want", [(4, 25, 2.50164), (-100, 100, 2.52611)])
def test_cars_line_is_exact(smf, lower, upper, want):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ speed", cars).fit()
    b = sorvin.simultaneous_band(fit, along="speed", lower=lower, upper=upper, n=11)
    assert b.attrs["bound"] == "exact" and b.attrs["rank"] == 2
    assert b.critical[0] == pytest.approx(want, abs=5e-6)
    k = sorvin.tube_kappa(fit, along="speed", lower=lower, upper=upper)
    assert k.bound == "exact" and k.critical == b.critical[0]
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
    assert b.attrs["bound"] == "exact" and math.isinf(b.attrs["df"])
    assert b.critical[0] == pytest.approx(2.4454, abs=5e-5)
    assert b.critical[0] < _exact.scheffe_critical(0.95, 2)


def test_spline_keeps_the_tube_value(smf):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ cr(speed, df=4)", cars).fit()
    k = sorvin.tube_kappa(fit, along="speed")
    assert k.bound == "tube" and k.rank > 2 and k.extent is None
    assert k.critical == sorvin.critical_value(k.kappa, df=k.df)
    assert k.critical < _exact.scheffe_critical(0.95, k.rank, k.df)


def test_plane_over_a_rectangle_takes_scheffe(smf):
    # R: lm(Ozone ~ Wind + Temp) over the data's rectangle gets 2.8381.
    aq = pd.read_csv(DATA / "airquality.csv").dropna()
    fit = smf.ols("Ozone ~ Wind + Temp", aq).fit()
    s = sorvin.simultaneous_band(fit, along=("Wind", "Temp"), n=(5, 5))
    assert s.attrs["bound"] == "scheffe" and s.attrs["rank"] == 3
    c = s.critical.iloc[0]
    assert c == pytest.approx(2.8381, abs=5e-5)
    assert c == _exact.scheffe_critical(0.95, 3, fit.df_resid)
    assert c < sorvin.critical_value(s.attrs["kappa"], df=fit.df_resid, d=2)


def test_derivative_of_a_line_is_pointwise(smf):
    cars = pd.read_csv(DATA / "cars.csv")
    fit = smf.ols("dist ~ speed", cars).fit()
    b = sorvin.simultaneous_band(fit, along="speed", deriv=1, n=5, side="upper")
    assert b.attrs["bound"] == "exact" and b.attrs["rank"] == 1
    assert b.critical[0] == pytest.approx(_exact.arc_critical(0.95, 0.0, 48, "upper"),
                                          rel=1e-12)
    assert b.critical[0] == pytest.approx(sorvin.critical_value([1.0], 0.95, df=48, d=0,
                                                                side="upper"), rel=1e-9)


@pytest.mark.parametrize("call,err,match", [
    (lambda: _exact.arc_tail(1.0, 7.0), ValueError, "'theta'"),
    (lambda: _exact.arc_critical(1.0, 1.0), ValueError, "'level'"),
    (lambda: _exact.arc_critical(0.4, 1.0, side="upper"), ValueError, "0.5"),
    (lambda: _exact.arc_tail(1.0, 1.0, df=-1), ValueError, "'df'"),
    (lambda: _exact.scheffe_critical(0.95, 0), ValueError, "'rank'"),
    (lambda: _exact.scheffe_critical(0.95, 2.5), ValueError, "'rank'"),
    (lambda: _exact.arc_extent(np.eye(3)), ValueError, "3 dimensions"),
    (lambda: _exact.arc_tail(1.0, 1.0, side="both"), ValueError, "'side'"),
])
def test_errors_name_the_argument(call, err, match):
    with pytest.raises(err, match=match):
        call()


@pytest.mark.parametrize("df", [math.inf, 7.0])
def test_identities_of_the_arc(df):
    # Past a half turn the two-sided sup is the radius: Scheffe's rank-2
    # value; theta = 0 is the pointwise value, Scheffe's rank 1.
    for lv in (0.9, 0.99):
        assert _exact.arc_critical(lv, 3.5, df) == pytest.approx(
            _exact.scheffe_critical(lv, 2, df), rel=1e-12)
        assert _exact.arc_critical(lv, 0.0, df) == pytest.approx(
            _exact.scheffe_critical(lv, 1, df), rel=1e-12)
    # One side, Gaussian: the tube formula with kappa = (theta, 1) is exact
    # (Craig's formula), so the quadrature must reproduce the library's tail.
    if math.isinf(df):
        for theta in (0.4, 2.0, 3.0):
            assert _exact.arc_critical(0.95, theta, df, "upper") == pytest.approx(
                sorvin.critical_value([theta, 1.0], 0.95, side="upper"), rel=1e-9)
    # The tail is the level's complement at the critical value, both sides.
    c = _exact.arc_critical([0.9, 0.95], 1.3, df, "lower")
    assert _exact.arc_tail(c, 1.3, df, "lower") == pytest.approx([0.1, 0.05], rel=1e-12)
