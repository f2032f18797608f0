"""Bands for statsmodels fits and row functions: the fit and se against
get_prediction, kappa against closed forms and R's, the engine's errors
and a seeded coverage simulation."""

import csv
import math
from pathlib import Path

import numpy as np
import pytest

import sorvin
from sorvin import _core

pd = pytest.importorskip("pandas")
sm = pytest.importorskip("statsmodels.api")
smf = pytest.importorskip("statsmodels.formula.api")

DATA = Path(__file__).parent / "data"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(20261224)
    n = 80
    x = np.sort(rng.uniform(0, 10, n))
    z = rng.normal(size=n)
    g = rng.choice(["a", "b", "c"], n, p=[0.2, 0.5, 0.3])
    eta = -1 + 0.3 * x - 0.02 * x**2 + 0.4 * z
    d = pd.DataFrame({"x": x, "z": z, "g": g, "w": rng.uniform(0.5, 2, n)})
    d["y"] = np.sin(x / 2) + 0.5 * z + rng.normal(scale=0.4, size=n) / np.sqrt(d.w)
    d["s"] = rng.binomial(1, 1 / (1 + np.exp(-eta)))
    d["k"] = rng.poisson(np.exp(0.5 + 0.1 * x))
    return d


def fits(d):
    # name -> (results, which, newdata columns beside x)
    ar = np.array([0.6 ** abs(i - j) for i in range(len(d)) for j in range(len(d))])
    return {
        "ols spline": smf.ols("y ~ bs(x, df=5) + z + g", d).fit(),
        "ols centred, robust": smf.ols("y ~ center(x) + I(x**2)", d).fit(cov_type="HC3"),
        "wls": smf.wls("y ~ x + I(x**2) + z", d, weights=d.w).fit(),
        "gls": smf.gls("y ~ x + z", d, sigma=ar.reshape(len(d), len(d))).fit(),
        "glsar": smf.glsar("y ~ bs(x, df=5) + z", d, rho=1).iterative_fit(3),
        "binomial": smf.glm("s ~ x + I(x**2) + z", d, family=sm.families.Binomial()).fit(),
        "poisson": smf.glm("k ~ cr(x, df=4)", d, family=sm.families.Poisson()).fit(),
    }


@pytest.mark.parametrize("name, which", [
    ("ols spline", "mean"), ("ols centred, robust", "mean"), ("wls", "mean"), ("gls", "mean"),
    ("glsar", "mean"),
    ("binomial", "mean"), ("binomial", "linear"), ("poisson", "mean"), ("poisson", "linear")])
def test_fit_and_se_are_get_predictions(data, name, which):
    res = fits(data)[name]
    at = {"z": 0.3, "g": "c"} if name == "ols spline" else None
    band = sorvin.simultaneous_band(res, at=at, n=61, which=which)
    new = pd.DataFrame({"x": band["x"], "z": 0.3 if at else np.median(data.z), "g": "c"})
    pred = res.get_prediction(new)
    # statsmodels 0.13 ignores linear=True; the link scale is .linpred.
    linear = pred.linpred.summary_frame() if hasattr(pred, "linpred") else pred.summary_frame()
    pred = linear if which == "linear" else pred.summary_frame()
    np.testing.assert_allclose(band["mean"], pred["mean"], rtol=1e-10, atol=0)
    np.testing.assert_allclose(band["mean_se"], pred["mean_se"], rtol=1e-10, atol=0)
    c = band["critical"].iloc[0]
    assert c > 2.2  # simultaneous: above the pointwise 1.96 / t quantile
    glm_mean = hasattr(res.model, "family") and which == "mean"
    if glm_mean:
        lo = res.model.family.link.inverse(linear["mean"] - c * linear["mean_se"])
        hi = res.model.family.link.inverse(linear["mean"] + c * linear["mean_se"])
    else:
        lo, hi = band["mean"] - c * band["mean_se"], band["mean"] + c * band["mean_se"]
    np.testing.assert_allclose(band["lower"], lo, rtol=1e-12)
    np.testing.assert_allclose(band["upper"], hi, rtol=1e-12)
    # t with df_resid where use_t or an estimated scale; else Gaussian.
    gaussian = name in ("ols centred, robust", "binomial", "poisson")
    assert band.df == (math.inf if gaussian else res.df_resid)


def test_default_at_is_median_and_most_frequent_level(data):
    res = fits(data)["ols spline"]
    band = sorvin.simultaneous_band(res, n=11)
    same = sorvin.simultaneous_band(res, n=11, at={"z": np.median(data.z), "g": "b"})
    other = sorvin.simultaneous_band(res, n=11, at={"z": np.median(data.z), "g": "a"})
    pd.testing.assert_frame_equal(band.summary_frame(), same.summary_frame())
    assert not np.allclose(band["mean"], other["mean"])


def line_angle(x, a, b):
    # y ~ x: u(x) is proportional to R^-T (1, x) with X = QR, and the
    # curve is the great-circle arc between its ends.
    r = np.linalg.qr(np.column_stack([np.ones_like(x), x]), mode="r")
    ua, ub = (np.linalg.solve(r.T, [1.0, t]) for t in (a, b))
    return math.atan2(abs(ua[0] * ub[1] - ua[1] * ub[0]), ua @ ub)


@pytest.mark.parametrize("a, b", [(0.0, 10.0), (2.0, 3.0), (-40.0, 60.0), (-1e3, 1e3)])
def test_line_kappa_is_the_arc_angle(data, a, b):
    res = smf.ols("y ~ x", data).fit()
    k = sorvin.tube_kappa(res, lower=a, upper=b)
    assert k.kappa[0] == pytest.approx(line_angle(data.x.to_numpy(), a, b), rel=1e-9)
    assert k.kappa[1] == 1 and k.df == res.df_resid
    assert k.critical == sorvin.critical_value(k, 0.95, df=res.df_resid)


def test_slope_band_of_a_quadratic_is_exact(data):
    # d/dx of b0 + b1 x + b2 x^2 is (0, 1, 2x) . b: an arc again, through
    # the one-sided differences at both ends.
    res = smf.ols("y ~ x + I(x**2)", data).fit()
    band = sorvin.simultaneous_band(res, deriv=1, n=41, lower=0.5, upper=9.5)
    b, v = res.params.to_numpy(), res.cov_params().to_numpy()
    rows = np.column_stack([np.zeros(41), np.ones(41), 2 * band["x"]])
    np.testing.assert_allclose(band["mean"], rows @ b, rtol=1e-8)
    np.testing.assert_allclose(band["mean_se"], np.sqrt(np.sum(rows @ v * rows, 1)), rtol=1e-8)
    lt = np.linalg.cholesky(v).T
    ua, ub = lt @ rows[0], lt @ rows[-1]
    angle = math.acos(ua @ ub / np.linalg.norm(ua) / np.linalg.norm(ub))
    assert band.kappa[0] == pytest.approx(angle, rel=1e-7)


def test_slope_band_of_a_line_is_pointwise(data):
    # The slope of y ~ x has one direction: c is the t quantile, though the
    # differenced rows are constant only to rounding.
    import warnings

    res = smf.ols("y ~ x + z", data).fit()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # not a quadrature that failed to settle
        band = sorvin.simultaneous_band(res, deriv=1, n=5)
    # kappa0 is the rows' rounding noise; the rank, 1, makes c exact.
    assert band.kappa[0] < 1e-9 and band.kappa[1] == 1
    assert band.rank == 1 and band.bound == "exact"
    t975 = sorvin.critical_value([1.0], 0.95, df=res.df_resid, d=0)
    assert band["critical"].iloc[0] == pytest.approx(t975, rel=1e-12)
    np.testing.assert_allclose(band["mean"], res.params["x"], rtol=1e-8)


def r_cases():
    with open(DATA / "r_kappa.csv", newline="") as f:
        return list(csv.DictReader(f))


@pytest.mark.parametrize("case", r_cases(), ids=lambda r: r["case"])
def test_kappa_is_rs(case):
    # R's tube_kappa() on the same data and design (make_r_kappa.R).
    d = pd.read_csv(DATA / f"{case['data']}.csv")
    fam = case["family"]
    if fam == "gaussian":
        res = smf.ols(case["formula"], d).fit()
    else:
        family = {"binomial": sm.families.Binomial(), "poisson": sm.families.Poisson()}[fam]
        res = smf.glm(case["formula"], d, family=family).fit(tol=1e-14)
    k = sorvin.tube_kappa(res, along=case["along"], lower=float.fromhex(case["lower"]),
                          upper=float.fromhex(case["upper"]), deriv=int(case["deriv"]))
    assert k.kappa[0] == pytest.approx(float.fromhex(case["kappa0"]), rel=1e-6)
    want_df = math.inf if case["df"] == "Inf" else float.fromhex(case["df"])
    assert k.df == want_df


def test_band_for_a_row_function_and_a_semidefinite_cov():
    # A repeated column makes cov singular: the eigen factor drops its
    # null space, and the band is the one of the reduced fit.
    rows2 = lambda x: np.column_stack([np.ones_like(x), x])  # noqa: E731
    rows3 = lambda x: np.column_stack([np.ones_like(x), x, x])  # noqa: E731
    m = np.array([[1.0, 0, 0], [0, 0.5, 0.5]])  # (b0, b1, b1) = (b0, b1) M
    v2 = np.array([[2.0, 0.3], [0.3, 1.0]])
    one = sorvin.band(rows2, v2, [1.0, 2.0], df=10, lower=-2, upper=3, n=9)
    two = sorvin.band(rows3, m.T @ v2 @ m, [1.0, 1.0, 1.0], df=10, lower=-2, upper=3, n=9)
    np.testing.assert_allclose(two["mean_se"], one["mean_se"], rtol=1e-12)
    assert two.kappa[0] == pytest.approx(one.kappa[0], rel=1e-9)
    np.testing.assert_allclose(two["critical"], one["critical"], rtol=1e-9)


def test_callback_errors_propagate_unchanged():
    calls = []

    def rows(x):
        calls.append(len(x))
        if len(calls) > 2:
            raise KeyError("late failure")
        return np.column_stack([np.ones_like(x), np.sin(3 * x)])

    with pytest.raises(KeyError, match="late failure"):
        sorvin.band(rows, np.eye(2), [0.0, 0.0], lower=0, upper=2)
    assert len(calls) == 3  # the engine stopped at the first failure
    with pytest.raises(ValueError, match="p x n array"):
        _core.curve_kappa(lambda x: np.ones((2, len(x) + 1)), 0.0, 1.0, [], -1, 1e-7,
                          math.inf, 2, 0.95, 0.0)


def test_surface_of_a_plane_over_a_square():
    # T(x, y) = (1, x, y)/|.| over [0, 1]^2: the solid angle pi/6 of the
    # square seen from distance 1 above a corner; its edges are great
    # circle arcs of pi/4, pi/4 and twice acos(2/sqrt(6)).
    square = np.array([[0.0, 0], [1, 0], [1, 1], [0, 1]])
    r = _core.surface_kappa(lambda p: np.vstack([np.ones(len(p)), p[:, 0], p[:, 1]]), square,
                            1e-7, math.inf, 2, 0.95, 0.0)
    half = math.pi / 4 + math.acos(2 / math.sqrt(6))
    np.testing.assert_allclose(r["kappa"], [math.pi / 6, half, 1 - 1 / 12], rtol=1e-6)
    assert r["settled"]


def test_errors_name_the_argument(data):
    d = data.copy()
    d["t"] = d.x + 0.0
    ols = smf.ols("y ~ x + g", data).fit()
    through0 = smf.ols("y ~ x - 1", data).fit()
    arrays = sm.OLS(data.y.to_numpy(), sm.add_constant(data.x.to_numpy())).fit()
    quantreg = smf.quantreg("y ~ x", data).fit(q=0.5)
    cases = [
        (dict(results=ols, along="q"), "'along' must name"),
        (dict(results=ols, along="g"), "'along' .* categorical"),
        (dict(results=ols, along="z"), "'along' .* does not enter"),
        (dict(results=ols, lower=5, upper=2), "'lower' .* below 'upper'"),
        (dict(results=ols, lower=math.nan), "'lower' must be finite"),
        (dict(results=ols, n=1), "'n' must be at least 2"),
        (dict(results=ols, level=1.0), "'level' must lie"),
        (dict(results=ols, side="upper", level=0.4), "'level' must be at least 0.5"),
        (dict(results=ols, side="both"), "'side' must be"),
        (dict(results=ols, deriv=2), "'deriv' must be 0 or 1"),
        (dict(results=ols, which="response"), "'which' must be"),
        (dict(results=ols, at={"q": 1}), "'at': 'q' is not"),
        (dict(results=ols, at={"x": 1}), "'at' must not set 'along'"),
        (dict(results=through0, lower=0, upper=1), r"standard error is 0 at x = 0\.0"),
        (dict(results=through0, lower=-1, upper=1), r"at x = (0\.0|-?[0-9.e-]+)"),
        (dict(results=arrays), "'rows' must be given: 'results' was fitted from arrays"),
        (dict(results=quantreg), "'results' must be an OLS, WLS, GLS, GLSAR or GLM fit, not "
                                 "QuantReg"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            sorvin.simultaneous_band(**kwargs)
    with pytest.raises(TypeError, match="'results': no band source for str"):
        sorvin.simultaneous_band("fit")
    saturated = smf.ols("y ~ x", data.iloc[:2]).fit()
    with pytest.raises(ValueError, match="no residual degrees of freedom"):
        sorvin.simultaneous_band(saturated)
    with pytest.raises(ValueError, match="'cov' must be positive semi-definite"):
        sorvin.band(lambda x: np.column_stack([np.ones_like(x), x]), [[1, 0], [0, -1]],
                    [0, 0], lower=0, upper=1)
    with pytest.raises(ValueError, match="'lower' and 'upper' must be given"):
        sorvin.band(lambda x: np.column_stack([np.ones_like(x), x]), np.eye(2), [0, 0])
    with pytest.raises(ValueError, match="'cov' must be a square k x k matrix"):
        sorvin.tube_kappa(lambda x: np.ones((len(x), 2)), cov=[1.0, 2.0], lower=0, upper=1)
    with pytest.raises(ValueError, match="'cov' must be given with a row function"):
        sorvin.tube_kappa(lambda x: np.ones((len(x), 2)), lower=0, upper=1)
    with pytest.raises(ValueError, match=r"'rows' must return an n x k array .* \(1, 3\)"):
        sorvin.band(lambda x: np.ones((len(x), 3)), np.eye(2), [0, 0], lower=0, upper=1)


def test_coverage_of_an_ols_spline_band():
    # 300 seeded replicates of y = f(x) + e with f in the span of the
    # spline basis: the band must hold everywhere on the grid.  MC se of a
    # 0.95 coverage: sqrt(0.95 * 0.05 / 300) = 0.0126; accepted
    # [0.95 - 3 se, 0.95 + 3 se] = [0.912, 0.988].  The pointwise band
    # (c = the t quantile) covers about 0.7 here and must stay below 0.85.
    from patsy import dmatrix

    stats = pytest.importorskip("scipy.stats")

    rng = np.random.default_rng(7)
    x = np.sort(rng.uniform(0, 1, 60))
    d = pd.DataFrame({"x": x, "y": 0.0})
    design = smf.ols("y ~ bs(x, df=5)", d).fit().model.data.design_info
    truth_b = np.array([1.0, -2.0, 3.0, 0.5, -1.0, 2.0])
    f = np.asarray(dmatrix(design, d)) @ truth_b
    grid = np.linspace(x.min(), x.max(), 101)
    # The knots depend on x alone, the same in every replicate.
    truth = np.asarray(dmatrix(design, pd.DataFrame({"x": grid}))) @ truth_b
    reps, inside, pointwise = 300, 0, 0
    for _ in range(reps):
        d["y"] = f + rng.normal(scale=0.5, size=x.size)
        res = smf.ols("y ~ bs(x, df=5)", d).fit()
        band = sorvin.simultaneous_band(res, n=101)
        err = np.abs(truth - band["mean"]) / band["mean_se"]
        inside += bool(np.all(err <= band["critical"]))
        pointwise += bool(np.all(err <= stats.t.ppf(0.975, res.df_resid)))
    se = math.sqrt(0.95 * 0.05 / reps)
    assert 0.95 - 3 * se <= inside / reps <= 0.95 + 3 * se, inside / reps
    assert pointwise / reps < 0.85, pointwise / reps


# statsmodels warns that 1/eta may leave the Gamma's domain; not here.
@pytest.mark.filterwarnings("ignore:The inverse_power link")
@pytest.mark.parametrize("family, side", [
    ("poisson", "upper"), ("poisson", "lower"), ("gamma", "upper"), ("gamma", "lower")])
def test_one_sided_bands_bound_the_mean_from_the_side_asked(data, family, side):
    # Poisson's log link rises; the Gamma's inverse link falls, so an upper
    # bound on its mean is the lower bound on the linear predictor.
    if family == "poisson":
        res = smf.glm("k ~ x", data, family=sm.families.Poisson()).fit()
    else:
        d = data.assign(m=np.exp(data.y / 2))
        res = smf.glm("m ~ x", d, family=sm.families.Gamma()).fit()
    one = sorvin.simultaneous_band(res, side=side, n=21)
    lin = sorvin.simultaneous_band(res, side=side, n=21, which="linear")
    two = sorvin.simultaneous_band(res, n=21)
    c = one["critical"].iloc[0]
    assert c < two["critical"].iloc[0]
    assert one.df == (math.inf if family == "poisson" else res.df_resid)
    inv = res.model.family.link.inverse
    falls = family == "gamma"
    bound_eta = lin["mean"] - c * lin["mean_se"] if (side == "upper") == falls else \
        lin["mean"] + c * lin["mean_se"]
    bounded = "upper" if side == "upper" else "lower"
    np.testing.assert_allclose(one[bounded], inv(bound_eta), rtol=1e-12)
    free = one["lower" if side == "upper" else "upper"]
    limit = {("poisson", "upper"): 0.0, ("poisson", "lower"): math.inf,
             ("gamma", "upper"): 0.0, ("gamma", "lower"): math.inf}[family, side]
    assert np.all(free == limit) and np.all(one["lower"] < one["mean"])
    assert np.all(one["mean"] < one["upper"])


@pytest.mark.parametrize("formula, degree", [
    ("y ~ x + z", 1), ("y ~ x + I(x**2)", 2), ("y ~ bs(x, df=6)", 3),
    ("y ~ bs(x, df=5, degree=1)", 1), ("y ~ cr(x, df=5) + g", 3), ("y ~ x:bs(x, df=4)", 4),
    ("y ~ x * g", 1), ("y ~ np.log(x + 1)", None), ("y ~ np.sin(x) + x", None),
])
def test_formula_rows_declare_their_degree(data, formula, degree):
    # The rows' degree in x between the knots, read from the terms; the
    # engine then interpolates each piece, and a degree too low would give
    # a wrong length: kappa0 must be the one of the same rows given as a
    # plain function (no degree: arc sums).
    res = smf.ols(formula, data).fit()
    src = sorvin.band_source(res, along="x")
    assert src.accuracy.get("degree") == degree
    k = sorvin.tube_kappa(res, along="x")
    plain = sorvin.tube_kappa(src.rows, cov=res.cov_params(), lower=data.x.min(),
                              upper=data.x.max(), df=src.df)
    assert k.kappa[0] == pytest.approx(plain.kappa[0], rel=1e-6)


def test_rows_vanishing_at_a_reference_pinch_one_side():
    # Rows (x - x0) v: T~ is one direction.  Two-sided the band is the
    # pointwise one; one-sided max T'Z over both sides of x0 is |v'Z| / |v|,
    # the two-sided pointwise value (qnorm(0.975)), not qnorm(0.95).  The
    # two-sided kappa carries the reversal, so the one-sided value follows
    # from it.
    v = np.array([1.0, 2.0, -0.5])

    def rows(x):
        return np.outer(v, np.asarray(x) - 0.3)

    z975, z95 = 1.9599639845400536, 1.6448536269514715
    for sides in (1, 2):
        r = _core.curve_kappa(rows, 0.0, 1.0, [], -1, 1e-7, math.inf, sides, 0.95, 0.0,
                              reference=0.3)
        assert r["shape"]["reversals"] == 1
        assert r["critical"] == pytest.approx(z975, rel=1e-9)
    tk = sorvin._bands.curve_kappa_of(r, math.inf, 0.95, "two-sided", 0.0, 1.0)
    assert tk.reversals == 1
    assert float(sorvin.critical_value(tk, side="upper")) == pytest.approx(z975, rel=1e-9)
    # A reference at an end: one piece, the one-sided pointwise value.
    r = _core.curve_kappa(lambda x: np.outer(v, np.asarray(x)), 0.0, 1.0, [], -1, 1e-7,
                          math.inf, 1, 0.95, 0.0, reference=0.0)
    assert r["shape"]["reversals"] == 0
    assert r["critical"] == pytest.approx(z95, rel=1e-9)
    # Without the reference the rows reverse at x0: refused there.
    with pytest.raises(ValueError, match="reverse"):
        _core.curve_kappa(rows, 0.0, 1.0, [], -1, 1e-7, math.inf, 2, 0.95, 0.0)
