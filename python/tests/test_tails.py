"""Closed forms, far tails, the semantics of each argument, and every error."""

import math

import numpy as np
import pytest

import sorvin

LINE = [math.pi, 0.0]  # a straight line over the whole line, d = 1
LEVELS = np.array([0.5, 0.9, 0.95, 0.99, 0.999, 1 - 1e-6, 1 - 1e-10, 1 - 2**-52, 1 - 2**-53])


def line_tail(c, nu):
    # Working-Hotelling: P(chi2_2 > c^2) = exp(-c^2/2), and for the t
    # process P(F(2, nu) > c^2/2) = (1 + c^2/nu)^(-nu/2).
    if nu == math.inf:
        return math.exp(-c * c / 2)
    return math.exp(-nu / 2 * math.log1p(c * c / nu))


def line_critical(level, nu):
    alpha = 1 - level
    if nu == math.inf:
        return math.sqrt(-2 * math.log(alpha))
    return math.sqrt(nu * math.expm1(-2 / nu * math.log(alpha)))


def tail_tolerance(p):
    # Above 2^-20 the tails are 1 - P and lose log2(1/P) bits; below,
    # each term's upper tail is computed directly.
    return 1e-13 + 1e-16 / p


@pytest.mark.parametrize("nu", [math.inf, 2.0, 3.0, 7.0, 46.0])
def test_line_tails_have_their_closed_form_down_to_1e_300(nu):
    # The last threshold has the tail 1e-300.
    ln = 300 * math.log(10)
    far = math.sqrt(2 * ln if nu == math.inf else nu * math.expm1(2 * ln / nu))
    cs = [0.5, 1, 2, 3, 5, 8, 10, 20, 37, 37.5, 100, 1e10, 1e50, 1e100, 1e150, far]
    want = [line_tail(c, nu) for c in cs]
    got = sorvin.tail_probability(cs, LINE, df=nu)
    checked = [(c, g, w) for c, g, w in zip(cs, got, want) if w > 0]
    assert want[-1] == pytest.approx(1e-300, rel=1e-12)
    for c, g, w in checked:
        assert abs(g / w - 1) <= tail_tolerance(w), (c, g, w)
    # Where the closed form underflows, so does the tail: never a NaN.
    assert all(g == 0 for g, w in zip(got, want) if w == 0)


@pytest.mark.parametrize("nu", [math.inf, 3.0, 20.0, 46.0])
def test_line_critical_values_have_their_closed_form(nu):
    got = sorvin.critical_value(LINE, LEVELS, df=nu)
    want = [line_critical(lv, nu) for lv in LEVELS]
    # The solver's tolerance is 1e-10 on the tail; at alpha = 1e-6, by the
    # switch to the direct upper tails, the root moves most (2e-11 here).
    np.testing.assert_allclose(got, want, rtol=5e-11, atol=0)
    # The one-sided level L is the two-sided level 2L - 1, bit for bit.
    one = np.array([0.75, 0.95, 0.975, 0.995, 0.9995, 1 - 5e-7])
    up = sorvin.critical_value(LINE, one, df=nu, side="upper")
    two = sorvin.critical_value(LINE, 2 * one - 1, df=nu)
    assert [u.hex() for u in up] == [t.hex() for t in two]


@pytest.mark.parametrize("nu", [math.inf, 3.0, 46.0])
def test_line_critical_values_agree_with_scipy(nu):
    stats = pytest.importorskip("scipy.stats")
    lv = LEVELS[:6]
    want = np.sqrt(stats.chi2.ppf(lv, 2) if nu == math.inf else 2 * stats.f.ppf(lv, 2, nu))
    np.testing.assert_allclose(sorvin.critical_value(LINE, lv, df=nu), want, rtol=5e-11)


@pytest.mark.parametrize("nu", [math.inf, 7.0])
def test_one_point_gives_the_pointwise_quantiles(nu):
    stats = pytest.importorskip("scipy.stats")
    dist = stats.norm if nu == math.inf else stats.t(nu)
    lv = np.array([0.8, 0.95, 0.99, 1 - 1e-9])
    # 1 - lv is exact.  scipy's t quantile is good to about 3e-10 here, its
    # upper tail to 1e-14: the roots are checked through the tail.
    two = sorvin.critical_value([1.0], lv, df=nu, d=0)
    np.testing.assert_allclose(two, dist.isf((1 - lv) / 2), rtol=1e-9)
    np.testing.assert_allclose(2 * dist.sf(two), 1 - lv, rtol=1e-12)
    for side in ("upper", "lower"):
        one = sorvin.critical_value([1.0], lv, df=nu, d=0, side=side)
        np.testing.assert_allclose(dist.sf(one), 1 - lv, rtol=1e-12)
    np.testing.assert_allclose(sorvin.tail_probability([1.0, 2.5], [1.0], d=0, df=nu),
                               2 * dist.sf([1.0, 2.5]), rtol=1e-12)


def test_critical_value_and_tail_are_inverse():
    k = [6.0, 2.0, 1.0]
    cv = sorvin.critical_value(k, [0.9, 0.99], df=30, d=2)
    np.testing.assert_allclose(sorvin.tail_probability(cv, k, d=2, df=30), [0.1, 0.01],
                               rtol=1e-9)
    up = sorvin.critical_value(k, 0.99, df=30, d=2, side="lower")
    assert sorvin.tail_probability(up, k, d=2, df=30, side="upper") == pytest.approx(0.01,
                                                                                     rel=1e-9)


def test_shapes_scalars_and_nan():
    k = [3.0, 1.0]
    assert type(sorvin.critical_value(k)) is float
    assert type(sorvin.tail_probability(np.float64(3.0), k)) is float
    lv = np.array([[0.9, np.nan], [0.95, 0.99]])
    got = sorvin.critical_value(k, lv)
    assert got.shape == (2, 2) and math.isnan(got[0, 1])
    assert got[1, 0] == sorvin.critical_value(k, 0.95)
    assert math.isnan(sorvin.critical_value(k, math.nan))
    tails = sorvin.tail_probability([math.inf, -math.inf, math.nan, -1.0, 0.0], k)
    np.testing.assert_array_equal(tails, [0.0, 1.0, math.nan, 1.0, 1.0])
    assert sorvin.tail_probability([], k).shape == (0,)


def test_the_tail_is_at_most_one():
    k = [40.0, 1.0]
    assert sorvin._core.stailp(np.array([0.3]), np.array(k), 1, 0.0)[0] > 1
    np.testing.assert_array_equal(sorvin.tail_probability([0.3, 1.0], k), [1.0, 1.0])
    assert sorvin.tail_probability(5.0, k) < 1e-3


def test_gaussian_df_and_the_defaults():
    k = [3.0, 1.0]
    g = sorvin.critical_value(k, 0.95)
    assert sorvin.critical_value(k, 0.95, df=0) == g
    assert sorvin.critical_value(k, 0.95, df=2e9) == g
    assert sorvin.critical_value(k, 0.95, df=10**400) == g
    assert sorvin.critical_value(k, 0.95, df=sorvin.GAUSSIAN_DF) != g  # still t
    # c(df) - c(inf) is about 4.2178 / df.
    assert sorvin.critical_value(k, 0.95, df=1e6) - g == pytest.approx(4.2178e-6, rel=1e-3)
    t46 = sorvin.critical_value(k, 0.95, df=46.0, d=1)
    assert sorvin.critical_value(k, 0.95, df=np.int64(46), d=np.int32(1)) == t46
    assert sorvin.critical_value(k, 0.95, df=np.array(46.0), d=np.array(1.0)) == t46
    assert sorvin.critical_value(k, 0.95, d=1) == g  # d defaults to a curve
    assert sorvin.critical_value(k, 0.95, side="two.sided") == g
    assert sorvin.tail_probability(g, k, side="lower") == sorvin.tail_probability(g, k) / 2


BAD = [
    # (function, arguments, exception, message)
    ("cv", dict(kappa="a"), TypeError, "'kappa'"),
    ("cv", dict(kappa=[True, False]), TypeError, "'kappa'"),
    ("cv", dict(kappa=[1 + 0j]), TypeError, "'kappa'"),
    ("cv", dict(kappa=[1.0, None]), TypeError, "'kappa'"),
    ("cv", dict(kappa=[]), ValueError, "'kappa' must be non-empty"),
    ("cv", dict(kappa=[[3.0, 1.0]]), ValueError, "'kappa' must be one-dimensional"),
    ("cv", dict(kappa=[1.0, math.nan]), ValueError, "'kappa' must be finite"),
    ("cv", dict(kappa=[1.0, math.inf]), ValueError, "'kappa' must be finite"),
    ("cv", dict(kappa=[1.0, 1.0, 1.0], d=0), ValueError, r"d \+ 2"),
    ("cv", dict(kappa=[-1.0, 1.0]), ValueError, r"'kappa\[0\]'"),
    ("cv", dict(kappa=[0.0, 0.0]), ValueError, "positive coefficient"),
    ("cv", dict(d=-1), ValueError, "'d'"),
    ("cv", dict(d=1.5), ValueError, "'d'"),
    ("cv", dict(d=math.inf), ValueError, "'d'"),
    ("cv", dict(d=2**40), ValueError, "'d' is too large"),
    ("cv", dict(d=10**400), ValueError, "'d' is too large"),
    ("cv", dict(d="1"), TypeError, "'d'"),
    ("cv", dict(d=True), TypeError, "'d'"),
    ("cv", dict(level=1.0), ValueError, "'level' must lie strictly between 0 and 1"),
    ("cv", dict(level=0.0), ValueError, "'level'"),
    ("cv", dict(level=[0.9, 1.5]), ValueError, "'level'"),
    ("cv", dict(level=-math.inf), ValueError, "'level'"),
    ("cv", dict(level="0.95"), TypeError, "'level'"),
    ("cv", dict(level=[0.9, "a"]), TypeError, "'level'"),
    ("cv", dict(level=None), TypeError, "'level'"),
    ("cv", dict(level=0.4, side="upper"), ValueError, "one-sided"),
    ("cv", dict(level=0.5, side="lower"), ValueError, "one-sided"),
    ("cv", dict(df=-1), ValueError, "'df' must not be negative"),
    ("cv", dict(df=math.nan), ValueError, "'df'"),
    ("cv", dict(df="10"), TypeError, "'df'"),
    ("cv", dict(df=[10.0]), TypeError, "'df'"),
    ("cv", dict(df=None), TypeError, "'df'"),
    ("cv", dict(df=True), TypeError, "'df'"),
    ("cv", dict(side="both"), ValueError, "'side'"),
    ("cv", dict(side="Upper"), ValueError, "'side'"),
    ("cv", dict(side=2), TypeError, "'side'"),
    # The library answers these with a sentinel (2.0, or a tiny root of a
    # tail that is 0): no critical value has the tail asked for.
    ("cv", dict(kappa=[0.01, 0.0, -5.0], d=2), ValueError,
     "no critical value found for 'level' 0.95 "),
    ("cv", dict(kappa=[0.0, 0.0, 1.0]), ValueError, "no critical value found"),
    ("cv", dict(kappa=[1e-300], d=0, level=[0.9, 0.95]), ValueError, "for 'level' 0.9 "),
    ("tp", dict(c="2"), TypeError, "'c'"),
    ("tp", dict(c=[1.0, None]), TypeError, "'c'"),
    ("tp", dict(kappa=[1.0, math.nan]), ValueError, "'kappa'"),
    ("tp", dict(kappa=[1.0], d=-2), ValueError, "'d'"),
    ("tp", dict(df=-3), ValueError, "'df'"),
    ("tp", dict(side="two_sided"), ValueError, "'side'"),
]


@pytest.mark.parametrize("fn, args, error, message", BAD)
def test_bad_arguments_are_errors_naming_them(fn, args, error, message):
    if fn == "cv":
        call = dict(kappa=[3.0, 1.0], level=0.95) | args
        with pytest.raises(error, match=message):
            sorvin.critical_value(**call)
    else:
        call = dict(c=2.0, kappa=[3.0, 1.0]) | args
        with pytest.raises(error, match=message):
            sorvin.tail_probability(**call)
