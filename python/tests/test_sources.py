"""The band-source contract (new_source, band_source for a class of one's
own), the results object, and the refusals and defaults of the
statsmodels adapters."""

import math
import warnings

import numpy as np
import pytest

import sorvin

pd = pytest.importorskip("pandas")
sm = pytest.importorskip("statsmodels.api")
smf = pytest.importorskip("statsmodels.formula.api")
scipy_linalg = pytest.importorskip("scipy.linalg")

from pathlib import Path  # noqa: E402

DATA = Path(__file__).parent / "data"


@pytest.fixture(scope="module")
def cars():
    return pd.read_csv(DATA / "cars.csv")


@pytest.fixture(scope="module")
def aq():
    return pd.read_csv(DATA / "airquality.csv")


# ---- a class of one's own ------------------------------------------------------


class Cubic:
    """A least-squares cubic kept as the R of its QR (a class sorvin does
    not know)."""

    def __init__(self, x, y):
        q, self.R = np.linalg.qr(np.vander(x, 4, increasing=True))
        self.beta = scipy_linalg.solve_triangular(self.R, q.T @ y)
        self.x, self.y, self.df = x, y, len(y) - 4
        resid = y - np.vander(x, 4, increasing=True) @ self.beta
        self.sigma = float(np.sqrt(resid @ resid / self.df))


@sorvin.band_source.register
def _cubic_source(fit: Cubic, along=None, at=None, term=None):
    return sorvin.new_source(
        rows=lambda x, deriv=0: (np.vander(x, 4, increasing=True) if deriv == 0 else
                                 np.column_stack([0 * x, 1 + 0 * x, 2 * x, 3 * x**2])),
        dirs=lambda B: scipy_linalg.solve_triangular(fit.R, B.T, trans="T"),
        coef=fit.beta, scale=fit.sigma, df=fit.df,
        data=pd.DataFrame({"speed": fit.x, "y": fit.y}), along="speed", response="dist")


@pytest.mark.parametrize("deriv", [0, 1])
def test_a_class_of_ones_own_bands_as_statsmodels_does(cars, deriv):
    # The same cubic through OLS: the same band (the OLS slope by the
    # engine's differences, the class's by its exact rows).
    fit = Cubic(cars.speed.to_numpy(float), cars.dist.to_numpy(float))
    ols = smf.ols("dist ~ speed + I(speed**2) + I(speed**3)", cars).fit()
    mine = sorvin.simultaneous_band(fit, deriv=deriv, n=21)
    theirs = sorvin.simultaneous_band(ols, along="speed", deriv=deriv, n=21)
    assert mine.along == "speed" and list(mine.summary_frame().columns)[0] == "speed"
    assert mine.df == theirs.df == 46
    assert mine.critical == pytest.approx(theirs.critical, rel=1e-8)
    np.testing.assert_allclose(mine["mean"], theirs["mean"], rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(mine["mean_se"], theirs["mean_se"], rtol=1e-6)
    k = sorvin.tube_kappa(fit, deriv=deriv)
    assert k.critical == mine.critical


def test_plot_of_a_class_of_ones_own_uses_its_response(cars):
    import matplotlib

    matplotlib.use("Agg")
    fit = Cubic(cars.speed.to_numpy(float), cars.dist.to_numpy(float))
    ax = sorvin.simultaneous_band(fit).plot(data=cars)
    (pts,) = [ln for ln in ax.get_lines() if ln.get_label() == "data"]
    np.testing.assert_array_equal(pts.get_xdata(), cars.speed)
    np.testing.assert_array_equal(pts.get_ydata(), cars.dist)
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("speed", "dist")


def test_an_unknown_class_is_refused_naming_the_way_out():
    with pytest.raises(TypeError, match="no band source for object.*band_source.register"):
        sorvin.simultaneous_band(object())
    with pytest.raises(TypeError, match="must return sorvin.new_source"):
        class Odd:
            pass

        sorvin.band_source.register(Odd, lambda fit, **kw: {"rows": None})
        sorvin.simultaneous_band(Odd())


def _line(**kw):
    args = dict(rows=lambda x: np.column_stack([np.ones_like(x), x]), dirs=lambda B: B.T,
                coef=[1.0, 2.0])
    args.update(kw)
    return sorvin.new_source(**args)


@pytest.mark.parametrize("x, ends", [
    ([0.5, 2.0, 1.0], (0.5, 2.0)),                        # finite: min and max
    ([np.nan, 0.5, 2.0, -np.inf], (0.5, 2.0)),            # the non-finite left out
    ([np.inf, 1.0, np.nan, 3.0], (1.0, 3.0)),
    ([np.nan, np.inf], "has no finite values"),
    ([1.5, np.nan, 1.5], "takes the single value 1.5"),
])
def test_the_default_range_is_the_finite_datas(x, ends):
    src = _line(data=pd.DataFrame({"x": x}))
    if isinstance(ends, str):
        with pytest.raises(ValueError, match=ends):
            sorvin.simultaneous_band(src, n=3)
        return
    b = sorvin.simultaneous_band(src, n=3)
    assert (b["x"].iloc[0], b["x"].iloc[-1]) == ends


@pytest.mark.parametrize("field, value", [
    ("rows", None), ("dirs", np.eye(2)), ("coef", []), ("coef", [1.0, np.nan]),
    ("scale", 0.0), ("scale", "1"), ("df", -1.0), ("df", math.nan),
    ("family", "logit"), ("along", ("x", "x")), ("along", 3),
    ("data", pd.DataFrame({"z": [1.0, 2.0]})), ("at", [1, 2]), ("what", "term"),
    ("breaks", [0.5, math.inf]), ("accuracy", {"degre": 3}), ("accuracy", {"degree": 15}),
    ("accuracy", {"degree": 2.5}), ("estimate", 3.0), ("response", 1),
])
def test_new_source_names_the_bad_field(field, value):
    with pytest.raises(ValueError, match=f"new_source\\(\\): '{field}' must be"):
        _line(**{field: value})


def test_a_surface_source_needs_a_pair_of_breaks():
    with pytest.raises(ValueError, match="'breaks' must be .* pair"):
        _line(along=("x", "z"), breaks=[0.5])
    src = _line(along=("x", "z"), breaks=[[0.5], []])
    assert src.surface and src.breaks == ((0.5,), ())


def test_a_source_without_data_needs_its_range():
    src = _line()
    with pytest.raises(ValueError, match="'lower' and 'upper' must be given"):
        sorvin.simultaneous_band(src)
    b = sorvin.simultaneous_band(src, lower=-1, upper=1, n=3)
    assert b.bound == "exact" and b.critical == pytest.approx(2.3516, abs=5e-5)
    with pytest.raises(ValueError, match="'along', 'at' and 'term' are a fit's"):
        sorvin.simultaneous_band(src, along="x", lower=-1, upper=1)


def test_directions_of_the_wrong_shape_are_refused():
    src = _line(dirs=lambda B: B)  # points as rows: one column per coefficient
    with pytest.raises(ValueError, match="one column per point"):
        sorvin.simultaneous_band(src, lower=-1, upper=1)


# ---- the results object --------------------------------------------------------


def test_results_name_the_covariate_and_survive_pandas(aq):
    res = smf.ols("Ozone ~ bs(Wind, df=5) + Temp", aq).fit()
    b = sorvin.simultaneous_band(res, along="Wind", n=41)
    f = b.summary_frame()
    assert list(f.columns) == ["Wind", "mean", "mean_se", "lower", "upper", "critical",
                               "pointwise_lower", "pointwise_upper"]
    both = pd.concat([f, f])  # drops a frame's attrs: every column is per point
    assert len(both) == 82 and np.all(both["critical"] == b.critical)
    assert np.all(f["pointwise_upper"] < f["upper"]) and np.all(f["lower"] < f["mean"])
    assert b.pointwise < b.critical
    # The band's rule at another level, from its own coefficients and shape.
    assert sorvin.critical_value(b.tube_kappa, 0.95) == pytest.approx(b.critical, rel=1e-12)
    assert sorvin.critical_value(b.tube_kappa, 0.99) > b.critical
    np.testing.assert_allclose(f["pointwise_upper"] - f["mean"], b.pointwise * f["mean_se"],
                               rtol=1e-12)


def test_plot_of_a_row_subset_draws_that_subset(aq):
    import matplotlib

    matplotlib.use("Agg")
    res = smf.ols("Ozone ~ bs(Wind, df=5) + Temp", aq).fit()
    b = sorvin.simultaneous_band(res, along="Wind")
    f = b.summary_frame()
    part = f[f.Wind > 5]
    # The frame's subset, the same without attrs, and the band's own rows.
    for frame in (part, pd.concat([part]), b[b["Wind"] > 5]):
        ax = sorvin.plot_band(frame)
        fit = [ln for ln in ax.get_lines() if ln.get_label() == "fit"][0]
        np.testing.assert_array_equal(fit.get_xdata(), part.Wind)
        dashed = [ln for ln in ax.get_lines() if ln.get_linestyle() == "--"]
        np.testing.assert_array_equal(dashed[0].get_ydata(), part.pointwise_lower)
        assert ax.get_xlabel() == "Wind"


def test_plot_with_data_draws_the_covariate_against_the_response(aq):
    # The band's covariate and the response, not the frame's first columns.
    import matplotlib

    matplotlib.use("Agg")
    res = smf.ols("Ozone ~ bs(Wind, df=5) + Temp", aq).fit()
    ax = sorvin.plot_band(sorvin.simultaneous_band(res, along="Wind"), data=aq)
    (pts,) = [ln for ln in ax.get_lines() if ln.get_label() == "data"]
    np.testing.assert_array_equal(pts.get_xdata(), aq.Wind)
    np.testing.assert_array_equal(pts.get_ydata(), aq.Ozone)
    assert max(pts.get_xdata()) < 25 and ax.get_ylabel() == "Ozone"
    with pytest.raises(ValueError, match="'data' must have a column 'Wind'"):
        sorvin.plot_band(sorvin.simultaneous_band(res, along="Wind"), data=aq[["Ozone"]])


@pytest.mark.parametrize("side", ["upper", "lower"])
def test_plot_of_a_one_sided_band_draws_its_bound(cars, side):
    import matplotlib

    matplotlib.use("Agg")
    b = sorvin.simultaneous_band(smf.ols("dist ~ speed", cars).fit(), side=side, n=11)
    ax = sorvin.plot_band(b)
    (shade,) = ax.collections
    ys = np.concatenate([p.vertices[:, 1] for p in shade.get_paths()])
    end = b["upper"] if side == "upper" else b["lower"]
    assert np.all(np.isfinite(ys))
    assert (ys.max() if side == "upper" else ys.min()) == pytest.approx(
        end.max() if side == "upper" else end.min(), rel=1e-12)
    bound = [ln for ln in ax.get_lines() if ln.get_label() == "_bound"]
    np.testing.assert_array_equal(bound[0].get_ydata(), end)


@pytest.mark.parametrize("kw, level", [({"alpha": 0.1}, 0.9), ({"level": 0.9}, 0.9),
                                       ({"level": 0.9, "alpha": 0.1}, 0.9), ({}, 0.95)])
def test_alpha_is_one_minus_level(cars, kw, level):
    res = smf.ols("dist ~ speed", cars).fit()
    b = sorvin.simultaneous_band(res, n=5, **kw)
    assert b.level == pytest.approx(level, abs=1e-15) and b.alpha == pytest.approx(1 - level)
    assert b.critical == sorvin.simultaneous_band(res, n=5, level=level).critical
    assert sorvin.tube_kappa(res, **kw).level == pytest.approx(level, abs=1e-15)


def test_alpha_and_level_that_disagree_are_refused(cars):
    res = smf.ols("dist ~ speed", cars).fit()
    with pytest.raises(ValueError, match="'level' .* and 'alpha' .* disagree"):
        sorvin.simultaneous_band(res, level=0.95, alpha=0.1)
    with pytest.raises(ValueError, match="'alpha' must lie"):
        sorvin.simultaneous_band(res, alpha=1.5)


# ---- the process: each result's own --------------------------------------------


def test_a_glm_that_estimates_its_scale_is_a_t_process():
    # R's quasipoisson: t with the residual df (R gives 3.048308 for this
    # fit; test_parity checks it to 1e-10 beside R); the Poisson fit with
    # its scale fixed (by the family or a number) is Gaussian, below it.
    mt = pd.read_csv(DATA / "mtcars.csv")
    fixed = smf.glm("carb ~ bs(wt, df=4)", mt, family=sm.families.Poisson()).fit()
    quasi = smf.glm("carb ~ bs(wt, df=4)", mt, family=sm.families.Poisson()).fit(scale="X2")
    given = smf.glm("carb ~ bs(wt, df=4)", mt, family=sm.families.Poisson()).fit(scale=2.0)
    bq = sorvin.simultaneous_band(quasi, along="wt", n=5)
    assert bq.df == quasi.df_resid == 27
    assert bq.critical == pytest.approx(3.048308, abs=5e-6)
    bf = sorvin.simultaneous_band(fixed, along="wt", n=5)
    assert math.isinf(bf.df) and bf.critical < bq.critical - 0.1
    assert math.isinf(sorvin.simultaneous_band(given, along="wt", n=5).df)
    # use_t asks for t whatever the family.
    t = smf.glm("carb ~ bs(wt, df=4)", mt, family=sm.families.Poisson()).fit(use_t=True)
    assert sorvin.simultaneous_band(t, along="wt", n=5).critical == pytest.approx(bq.critical,
                                                                                 rel=1e-7)


def test_a_robust_covariance_without_use_t_is_gaussian(cars):
    res = smf.ols("dist ~ speed + I(speed**2)", cars).fit(cov_type="HC3")
    assert math.isinf(sorvin.simultaneous_band(res, n=5).df)
    res_t = smf.ols("dist ~ speed + I(speed**2)", cars).fit(cov_type="HC3", use_t=True)
    assert sorvin.simultaneous_band(res_t, n=5).df == 47


# ---- defaults and refusals of the statsmodels adapters -------------------------


@pytest.fixture(scope="module")
def grouped():
    rng = np.random.default_rng(11)
    n = 60
    d = pd.DataFrame({"x": np.sort(rng.uniform(0, 10, n)), "z": rng.normal(size=n),
                      "g": rng.choice([1, 2, 3, 4], n, p=[0.2, 0.2, 0.5, 0.1])})
    d["y"] = np.sin(d.x / 2) + 0.3 * d.g + 0.2 * d.z + rng.normal(0, 0.3, n)
    return d


def test_an_integer_factor_defaults_to_its_most_frequent_level(grouped):
    # C(g) on integers: the mode (3), not the median (2.5, no level).
    res = smf.ols("y ~ x + z + C(g)", grouped).fit()
    b = sorvin.simultaneous_band(res, n=11)
    mode = int(grouped.g.mode().iloc[0])
    assert b.attrs["at"]["g"] == mode == 3
    new = pd.DataFrame({"x": b["x"], "z": np.median(grouped.z), "g": mode})
    pred = res.get_prediction(new).summary_frame()
    np.testing.assert_allclose(b["mean"], pred["mean"], rtol=1e-10)
    np.testing.assert_allclose(b["mean_se"], pred["mean_se"], rtol=1e-10)
    assert sorvin.simultaneous_band(res, along="z", n=5).attrs["at"]["g"] == 3
    with pytest.raises(ValueError, match="'at': 'g' = 5 is not one of its levels"):
        sorvin.simultaneous_band(res, at={"g": 5})


def test_refusals_name_the_argument(grouped):
    d = grouped
    ols = smf.ols("y ~ bs(x, df=5) + z", d).fit()
    logx = smf.ols("y ~ np.log(x) + z", d).fit()
    const = d.assign(c=1.5)
    cases = [
        (lambda: sorvin.simultaneous_band(ols, at={"z": np.nan}), "'at': 'z' must be a finite"),
        (lambda: sorvin.simultaneous_band(ols, at={"z": [1, 2]}), "'at': 'z' must be a single"),
        (lambda: sorvin.simultaneous_band(ols, upper=d.x.max() + 1), r"'upper' \("),
        (lambda: sorvin.simultaneous_band(ols, lower=d.x.min() - 1), r"'lower' \("),
        (lambda: sorvin.simultaneous_band(logx, lower=-1), r"'lower' \(-1\).* not finite"),
        (lambda: sorvin.simultaneous_band(logx, lower=0), r"'lower' \(0\).* not finite"),
        (lambda: sorvin.simultaneous_band(smf.ols("y ~ x + z", d)), "unfitted OLS model"),
        (lambda: sorvin.simultaneous_band(smf.ols("y ~ c * x", const).fit(), along="c"),
         "'along' \\('c'\\) takes the single value 1.5"),
        (lambda: sorvin.simultaneous_band(smf.ols("y ~ x", d.iloc[:1]).fit()),
         "'results' has no residual degrees of freedom"),
        (lambda: sorvin.simultaneous_band(smf.ols("y ~ x", d.iloc[:1]).fit(use_t=False)),
         "'results' has a covariance .* not finite"),
        (lambda: sorvin.simultaneous_band(ols, along=("x", "z"), region=[[0, 0], [20, 0],
                                                                          [20, 1]]),
         "'region': the fit's rows are not finite at a vertex"),  # past bs()'s knots
        (lambda: sorvin.simultaneous_band(logx, along=("x", "z"), region=[[-1, 0], [2, 0],
                                                                           [2, 1]]),
         "'region': the fit's rows are not finite"),
        (lambda: sorvin.simultaneous_band(ols, tol=-1), "'tol' must be"),
        (lambda: sorvin.tube_kappa(ols, tol=math.inf), "'tol' must be"),
        (lambda: sorvin.simultaneous_band(smf.ols("y ~ x + z", d).fit(), along=None, at=None,
                                          term="x"), "'term' is for GLMGam"),
        (lambda: sorvin.band_source(ols, unconditional=True), None),
    ]
    for call, message in cases:
        if message is None:
            with pytest.raises(TypeError, match="unexpected keyword argument 'unconditional'"):
                call()
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a saturated fit's statsmodels warnings
            with pytest.raises(ValueError, match=message):
                call()


def test_a_dict_as_data_gives_the_frames_band(grouped):
    as_dict = {k: grouped[k].to_numpy() for k in ("x", "y", "z")}
    a = sorvin.simultaneous_band(smf.ols("y ~ bs(x, df=4) + z", as_dict).fit(), n=11)
    b = sorvin.simultaneous_band(smf.ols("y ~ bs(x, df=4) + z", grouped).fit(), n=11)
    pd.testing.assert_frame_equal(a.summary_frame(), b.summary_frame())
    assert a.critical == b.critical


@pytest.mark.parametrize("n", [30, 200, 1000])
def test_an_unidentified_gam_is_refused_and_a_centred_one_is_not(n):
    # A cyclic smooth beside the intercept without constraints: the
    # penalized covariance has a direction of variance ~1e11 that every row
    # cancels, so its se are rounding (7e-5 to 1% apart between b' V b and
    # |L' b|^2 on these data, or the directions reverse): refused.  With constraints="center" the band is
    # get_prediction's.
    from statsmodels.gam.api import CyclicCubicSplines, GLMGam

    rng = np.random.default_rng(n)
    x = np.sort(rng.uniform(0, 1, n))
    d = pd.DataFrame({"x": x, "y": np.sin(2 * np.pi * x) + rng.normal(0, 0.3, n)})
    loose = GLMGam.from_formula("y ~ 1", d, smoother=CyclicCubicSplines(d[["x"]], df=[8]),
                                alpha=[1.0]).fit()
    with pytest.raises(ValueError, match="'results' has a covariance .* not identified.*"
                                         "constraints='center'"):
        sorvin.simultaneous_band(loose, along="x")
    ok = GLMGam.from_formula("y ~ 1", d, smoother=CyclicCubicSplines(
        d[["x"]], df=[8], constraints="center"), alpha=[1.0]).fit()
    b = sorvin.simultaneous_band(ok, along="x", n=21)
    rows = np.column_stack([np.ones(21), ok.model.smoother.transform(b["x"].to_numpy())])
    se = np.sqrt(np.einsum("ij,jk,ik->i", rows, np.asarray(ok.cov_params()), rows))
    np.testing.assert_allclose(b["mean_se"], se, rtol=1e-10)


def test_a_surface_has_a_modest_default_grid(aq):
    res = smf.ols("Ozone ~ Wind * Temp", aq).fit()
    s = sorvin.simultaneous_band(res, along=("Wind", "Temp"))
    gx, gy = s.attrs["grid"]
    assert (len(gx), len(gy)) == (51, 51) and len(s) == 51 * 51
    assert list(s.summary_frame().columns[:2]) == ["Wind", "Temp"]
    assert s.critical == sorvin.simultaneous_band(res, along=("Wind", "Temp"),
                                                  n=(31, 31)).critical


def test_a_term_band_from_its_vanishing_knot_covers():
    # A GLMGam term over the default range starts 1e-6 of the range inside
    # the left knot, where its rows vanish.  What it leaves out, the curve
    # T over [min, min + 1e-6 range], has a length below 1e-4 (measured
    # here), so the band's exceedance over the whole range, sliver
    # included, is that of the band itself: seeded, 20,000 t draws, Monte
    # Carlo se sqrt(0.05 * 0.95 / 20000) = 0.0015; the bound 0.05 + 3 se.
    from statsmodels.gam.api import BSplines, GLMGam

    rng = np.random.default_rng(12)
    x = np.sort(rng.uniform(0, 10, 120))
    d = pd.DataFrame({"x": x, "y": np.sin(x) + rng.normal(0, 0.4, 120)})
    res = GLMGam.from_formula("y ~ 1", d, smoother=BSplines(d[["x"]], df=[9], degree=[3]),
                              alpha=[1.0]).fit()
    b = sorvin.simultaneous_band(res, along="x", term="x")
    lo, hi = x.min(), x.max()
    assert b["x"].iloc[0] == pytest.approx(lo + 1e-6 * (hi - lo), rel=1e-12)
    sliver = sorvin.tube_kappa(res, along="x", term="x", lower=lo + 1e-12 * (hi - lo),
                               upper=lo + 1e-6 * (hi - lo))
    assert sliver.kappa[0] < 1e-4
    src = sorvin.band_source(res, along="x", term="x")
    pts = np.concatenate([lo + (hi - lo) * np.geomspace(1e-12, 1e-6, 20),
                          np.linspace(lo + 1e-6 * (hi - lo), hi, 2001)])
    u = np.linalg.cholesky(np.asarray(res.cov_params())).T @ src.rows(pts).T
    t = u / np.linalg.norm(u, axis=0)
    draws = 20000
    z = rng.standard_normal((draws, t.shape[0])) / np.sqrt(
        rng.chisquare(b.df, draws) / b.df)[:, None]
    exceed = float(np.mean(np.max(np.abs(z @ t), axis=1) > b.critical))
    assert exceed <= 0.05 + 3 * 0.0015
    assert exceed > 0.025  # not a band far wider than it needs (0.036 here)
