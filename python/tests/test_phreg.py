"""Bands of statsmodels' PHReg fits: the log hazard ratio against a
reference and the hazard ratio, against R's coxph bands on survival's
lung (data/make_r_survival.R, ties = "breslow" as PHReg's), the curve
through its reference, the refusals, and a seeded simulation of
coverage."""

import dataclasses
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
smf = pytest.importorskip("statsmodels.formula.api")

import sorvin  # noqa: E402

DATA = Path(__file__).parent / "data"
FORMULAS = {"linear": ("time ~ age + sex + ph_ecog", None),
            "quadratic": ("time ~ age + I(age**2) + sex + ph_ecog", None),
            "strata": ("time ~ age + I(age**2) + ph_ecog", "sex")}
SIDES = {"two.sided": "two-sided", "upper": "upper", "lower": "lower"}
WHICH = {"link": "linear", "response": "mean"}


@pytest.fixture(scope="module")
def lung():
    return pd.read_csv(DATA / "lung.csv")


def _fit(lung, model):
    formula, strata = FORMULAS[model]
    return smf.phreg(formula, lung, status="status", strata=strata, ties="breslow").fit()


def _r_cox():
    r = pd.read_csv(DATA / "r_cox.csv")
    for c in ("x", "fit", "se", "lower", "upper", "critical", "reference"):
        r[c] = r[c].map(float.fromhex)
    return r


R_CASES = list(_r_cox().groupby(["model", "side", "type"], sort=False))


@pytest.mark.parametrize("key,r", R_CASES, ids=["-".join(k) for k, _ in R_CASES])
def test_band_equals_r_coxph(lung, key, r):
    # The same partial likelihood (Breslow ties), both fits run to
    # convergence: the coefficients and covariance agree to rounding, so
    # fit, se, the ends and c agree to 1e-8 relative (1e-12 absolute where
    # the fit passes 0 near the reference).
    model, side, typ = key
    b = sorvin.simultaneous_band(_fit(lung, model), along="age", n=10, side=SIDES[side],
                                 which=WHICH[typ])
    f = b.summary_frame()
    assert b.attrs["reference"] == pytest.approx(r["reference"].iloc[0], abs=0)
    np.testing.assert_allclose(f["age"], r["x"], rtol=1e-14)
    for col, rcol in (("mean", "fit"), ("mean_se", "se"), ("lower", "lower"),
                      ("upper", "upper")):
        np.testing.assert_allclose(f[col], r[rcol], rtol=1e-8, atol=1e-12, err_msg=col)
    assert b.critical == pytest.approx(r["critical"].iloc[0], rel=1e-8)
    assert b.df == np.inf


def test_strata_leave_the_curve_unchanged(lung):
    # A stratified fit's rows are the design's without the strata (age,
    # age^2, ph_ecog) less their value at the reference: its band's fit and
    # se are those of the stratified fit's coefficients and covariance on
    # those rows.
    fit = _fit(lung, "strata")
    b = sorvin.simultaneous_band(fit, along="age", n=7, which="linear", reference=60.0)
    x = b["age"].to_numpy()
    rows = np.column_stack([x - 60, x ** 2 - 3600, np.zeros_like(x)])
    V = fit.cov_params()
    np.testing.assert_allclose(b["mean"], rows @ fit.params, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(b["mean_se"], np.sqrt(np.einsum("ij,jk,ik->i", rows, V, rows)),
                               rtol=1e-10, atol=1e-15)
    assert b.tube_kappa.reversals == 1


@pytest.fixture(scope="module")
def quadratic(lung):
    return _fit(lung, "quadratic")


def test_the_band_runs_through_its_reference(quadratic):
    # A grid through the reference: fit and se 0 there, the ends 0 (1 for
    # the hazard ratio); the one-sided band is pinched there, so its c
    # lies above the one-sided value of the curve continued through the
    # reference without it (the rule on the same kappa, no reversal) and
    # at most at the two-sided band's (the one-sided directions are a
    # part of the two-sided ones: T past x0, -T before it).
    two = sorvin.simultaneous_band(quadratic, along="age", lower=50, upper=70, n=21, reference=60,
                                   which="linear")
    at = two["age"] == 60
    assert at.sum() == 1
    assert two["mean"][at].item() == 0 and two["mean_se"][at].item() == 0
    assert two["lower"][at].item() == 0 and two["upper"][at].item() == 0
    assert np.all(two["mean_se"][~at] > 0)
    hr = sorvin.simultaneous_band(quadratic, along="age", lower=50, upper=70, n=21, reference=60)
    np.testing.assert_allclose(hr["mean"], np.exp(two["mean"]), rtol=1e-14)
    np.testing.assert_allclose(hr["lower"], np.exp(two["lower"]), rtol=1e-14)
    assert hr.attrs["response"] == "hazard ratio against age = 60"
    up = sorvin.simultaneous_band(quadratic, along="age", lower=50, upper=70, n=21, reference=60,
                                  side="upper", which="linear")
    assert up.tube_kappa.reversals == 1
    unpinched = sorvin.critical_value(dataclasses.replace(up.tube_kappa, reversals=0), 0.95,
                                      side="upper")
    assert up.pointwise < unpinched < up.critical - 0.1
    assert up.critical <= two.critical
    # tube_kappa takes the reference too: the same kappa and c.
    k = sorvin.tube_kappa(quadratic, along="age", lower=50, upper=70, reference=60,
                          side="upper")
    assert k.reversals == 1 and k.critical == up.critical
    np.testing.assert_array_equal(k.kappa, up.kappa)
    # A grid point a rounding away from the reference (linspace(39.1,
    # 82.7, 5) gives 60.9 + 7e-15): its se is 0 to rounding, not refused.
    near = sorvin.simultaneous_band(quadratic, along="age", lower=39.1, upper=82.7, n=5,
                                    reference=60.9, which="linear")
    assert abs(near["age"][2] - 60.9) > 0 and abs(near["mean"][2]) < 1e-12
    assert near["mean_se"][2] < 1e-12 * near["mean_se"].max()
    # The reference at an end: one piece, no pinch; outside the range the
    # directions never vanish.
    end = sorvin.simultaneous_band(quadratic, along="age", lower=60, upper=70, reference=60,
                                   side="upper", which="linear")
    assert end.tube_kappa.reversals == 0 and end.critical < up.critical
    out = sorvin.simultaneous_band(quadratic, along="age", lower=61, upper=70, reference=60,
                                   side="upper", which="linear")
    assert out.tube_kappa.reversals == 0 and np.all(out["mean_se"] > 0)


def test_default_reference_and_the_rows_themselves(lung, quadratic):
    # By default the median of age over the rows the fit used (ph_ecog
    # has a missing value); reference=nan gives the rows b(x) themselves,
    # the linear predictor with the others at their medians.
    b = sorvin.simultaneous_band(quadratic, along="age", n=5, which="linear")
    used = lung.dropna(subset=["age", "sex", "ph_ecog"])
    x0 = np.median(used["age"])
    assert len(used) == len(lung) - 1 and b.attrs["reference"] == x0
    raw = sorvin.simultaneous_band(quadratic, along="age", n=5, which="linear",
                                   reference=float("nan"))
    assert raw.attrs["reference"] is None and raw.tube_kappa.reversals == 0
    sex, ecog = np.median(used["sex"]), np.median(used["ph_ecog"])

    def eta(x):
        x = np.asarray(x, float)
        return np.column_stack([x, x ** 2, np.full(x.size, sex), np.full(x.size, ecog)]) \
            @ quadratic.params

    np.testing.assert_allclose(raw["mean"], eta(raw["age"]), rtol=1e-12)
    np.testing.assert_allclose(b["mean"], eta(b["age"]) - eta([x0]), rtol=1e-10, atol=1e-14)


@pytest.mark.parametrize("kwargs,match", [
    ({"reference": "60"}, "'reference' must be a single finite value of 'age'"),
    ({"reference": np.inf}, "'reference' must be a single finite value"),
    ({"along": ("age", "ph_ecog"), "reference": 60}, "'reference' is for a curve"),
    ({"term": "age"}, "'term' is for GLMGam fits only"),
    ({"versus_": 1}, "unexpected keyword argument 'versus_'"),
])
def test_refusals(quadratic, kwargs, match):
    with pytest.raises((TypeError, ValueError), match=match):
        sorvin.simultaneous_band(quadratic, **{"along": "age", **kwargs})


def test_a_curve_flat_at_its_reference_is_refused(lung):
    # (age - 60)^2 alone: its rows' slope vanishes at 60, so the se has
    # a double zero there and no band holds through it.
    fit = smf.phreg("time ~ I((age - 60)**2) + sex", lung, status="status").fit()
    with pytest.raises(ValueError, match="flat at its reference 60; choose another"):
        sorvin.simultaneous_band(fit, along="age", reference=60)
    # At 55 the rows (x - 60)^2 - 25 vanish with a slope: up to 62
    # (before their other zero, 65) the curve continued through 55 is one
    # direction, and the band's c the pointwise value, exact.
    b = sorvin.simultaneous_band(fit, along="age", reference=55, upper=62, n=5)
    assert b.bound == "exact" and b.critical == pytest.approx(1.959964, abs=1e-6)


def test_from_arrays_is_refused(lung):
    from statsmodels.duration.hazard_regression import PHReg

    d = lung.dropna(subset=["age"])
    fit = PHReg(d["time"].to_numpy(), d[["age"]].to_numpy(), status=d["status"]).fit()
    with pytest.raises(ValueError, match="PHReg fit from arrays"):
        sorvin.simultaneous_band(fit, lower=40, upper=80)


def test_coverage_simulation():
    # log hazard 0.5 x - 0.15 x^2, x ~ U(0, 4), n = 400, censoring
    # U(0, 3) (about a quarter censored); the band of the log hazard ratio
    # against x0 = 2 over [0.5, 3.5] on a grid of 61 (exceedance on the
    # grid is at most the curve's), two-sided and upper (pinched at x0).
    # 250 replicates: se of an exceedance near 0.05 is
    # sqrt(0.05 * 0.95 / 250) = 0.014, so each band's is at most
    # 0.05 + 3 se = 0.091; the pointwise band's, over the same curves, is
    # far above it (about 0.15).
    rng = np.random.default_rng(20261226)
    n, reps = 400, 250
    grid = np.linspace(0.5, 3.5, 61)

    def f(x):
        return 0.5 * x - 0.15 * x ** 2

    truth = f(grid) - f(2.0)
    miss = {"two-sided": 0, "upper": 0}
    pointwise = 0
    for _ in range(reps):
        x = rng.uniform(0, 4, n)
        t = rng.exponential(size=n) / np.exp(f(x))
        c = rng.uniform(0, 3, n)
        d = pd.DataFrame({"x": x, "time": np.minimum(t, c), "status": (t <= c) * 1.0})
        # Newton from the truth: the same maximum, fewer steps.
        fit = smf.phreg("time ~ x + I(x**2)", d, status="status").fit(
            start_params=[0.5, -0.15])
        for side in miss:
            b = sorvin.simultaneous_band(fit, lower=0.5, upper=3.5, n=61, reference=2.0,
                                         side=side, which="linear")
            lo, hi = b["lower"].to_numpy(), b["upper"].to_numpy()
            miss[side] += np.any((truth < lo - 1e-12) | (truth > hi + 1e-12))
            if side == "two-sided":
                plo, phi = b["pointwise_lower"].to_numpy(), b["pointwise_upper"].to_numpy()
                pointwise += np.any((truth < plo - 1e-12) | (truth > phi + 1e-12))
    se = np.sqrt(0.05 * 0.95 / reps)
    for side, m in miss.items():
        assert m / reps <= 0.05 + 3 * se, side
    assert pointwise / reps > 0.05 + 3 * se
