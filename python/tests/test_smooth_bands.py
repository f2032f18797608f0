"""GLMGam, lowess, loess and operator-row bands, surfaces and plots: fits
and se against statsmodels' and skmisc's own, kappa against R's, errors
naming the argument, and seeded coverage simulations."""

import math
import warnings
from pathlib import Path

import numpy as np
import pytest

import sorvin

pd = pytest.importorskip("pandas")
sm = pytest.importorskip("statsmodels.api")
smf = pytest.importorskip("statsmodels.formula.api")
gam = pytest.importorskip("statsmodels.gam.api")

DATA = Path(__file__).parent / "data"


@pytest.fixture(autouse=True)
def quiet():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' convergence and domain warnings
        yield


@pytest.fixture(scope="module")
def d():
    rng = np.random.default_rng(20261224)
    n = 150
    x = np.sort(rng.uniform(0, 10, n))
    out = pd.DataFrame({"x": x, "z": rng.normal(size=n), "w": rng.uniform(0, 1, n)})
    out["y"] = np.sin(x) + 0.3 * out.z + out.w + rng.normal(0, 0.3, n)
    out["s"] = rng.binomial(1, 1 / (1 + np.exp(-2 * np.sin(x))))
    return out


def gam_fits(d):
    bs = gam.BSplines(d[["x", "w"]], df=[10, 6], degree=[3, 3])
    cc = gam.CyclicCubicSplines(d[["x"]], df=[8], constraints="center")
    return {
        "gaussian": gam.GLMGam.from_formula("y ~ z", data=d, smoother=bs, alpha=[1.0, 1.0]),
        "binomial": gam.GLMGam.from_formula("s ~ z", data=d, smoother=bs, alpha=[1.0, 1.0],
                                            family=sm.families.Binomial()),
        "cyclic": gam.GLMGam.from_formula("y ~ z", data=d, smoother=cc, alpha=[1.0]),
        # The formula names the smooth's covariate too: its rows vary along x.
        "x in formula": gam.GLMGam.from_formula("y ~ np.cos(x) + z", data=d, smoother=bs,
                                                alpha=[1.0, 1.0]),
        "arrays": gam.GLMGam(d.y.to_numpy(), sm.add_constant(d[["z"]].to_numpy()), smoother=bs,
                             alpha=[1.0, 1.0]),
    }


@pytest.mark.parametrize("name, which", [("gaussian", "mean"), ("binomial", "mean"),
                                         ("binomial", "linear"), ("cyclic", "mean"),
                                         ("x in formula", "mean"), ("arrays", "mean")])
def test_gam_fit_and_se_are_get_predictions(d, name, which):
    res = gam_fits(d)[name].fit()
    # Other covariates at their medians, or where 'at' puts them.
    at = {"z": 0.3, "w": 0.2} if name == "gaussian" else None
    band = sorvin.simultaneous_band(res, along="x", n=41, which=which, at=at)
    m = len(band)
    zmed = np.full(m, 0.3 if at else np.median(d.z))
    exog = (np.column_stack([np.ones(m), zmed]) if name == "arrays"
            else pd.DataFrame({"z": zmed, "x": band["x"]}))
    smooth = (band[["x"]].to_numpy() if name == "cyclic"
              else np.column_stack([band["x"], np.full(m, 0.2 if at else np.median(d.w))]))
    pred = res.get_prediction(exog=exog, exog_smooth=smooth)
    frame = pred.linpred.summary_frame() if which == "linear" else pred.summary_frame()
    np.testing.assert_allclose(band["mean"], frame["mean"], rtol=1e-10, atol=0)
    np.testing.assert_allclose(band["mean_se"], frame["mean_se"], rtol=1e-10, atol=0)
    # t with the fit's df where the scale is estimated, else Gaussian.
    assert band.df == (math.inf if name == "binomial" else res.df_resid)
    # The cyclic smooth closes over its period: kappa1 = 0.
    assert band.kappa[1] == (0.0 if name == "cyclic" else 1.0)


def test_gam_term_and_basis_derivative(d):
    res = gam_fits(d)["gaussian"].fit()
    k_lin = res.model.k_exog_linear
    cols = k_lin + np.flatnonzero(res.model.smoother.mask[0])
    v = np.asarray(res.cov_params())[np.ix_(cols, cols)]
    smooth = res.model.smoother.smoothers[0]
    # One smooth's columns: X V X' by hand (statsmodels has no se for it).
    # Its first basis column is dropped, so the term is 0 at the left knot.
    term = sorvin.simultaneous_band(res, along="x", term="x", lower=0.5, upper=9.5, n=31)
    b = smooth.transform(term["x"].to_numpy())
    np.testing.assert_allclose(term["mean"], b @ np.asarray(res.params)[cols], rtol=1e-12)
    np.testing.assert_allclose(term["mean_se"], np.sqrt(np.einsum("ij,jk,ik->i", b, v, b)),
                               rtol=1e-12)
    # Over the default range the term starts 1e-6 of the range inside the
    # left knot, where its rows (and so its estimate and se) are 0: the
    # band is that of any range starting just inside it.
    lo, hi = d.x.min(), d.x.max()
    assert not np.any(smooth.transform(np.array([lo])))
    whole = sorvin.simultaneous_band(res, along="x", term="x", n=31)
    assert whole["x"].iloc[0] == pytest.approx(lo + 1e-6 * (hi - lo), rel=1e-12)
    assert whole["mean_se"].iloc[0] < 1e-4 * whole["mean_se"].max()
    inside = sorvin.simultaneous_band(res, along="x", term="x", lower=lo + 1e-3, n=31)
    assert whole.kappa[0] == pytest.approx(inside.kappa[0], rel=1e-3)
    # The derivative of a predictor whose formula names x too comes from
    # differences of the rows.
    both = gam_fits(d)["x in formula"].fit()
    sb = sorvin.simultaneous_band(both, along="x", deriv=1, n=31, lower=1, upper=9)
    h = 1e-5
    up = sorvin.simultaneous_band(both, along="x", n=31, lower=1 + h, upper=9 + h)
    dn = sorvin.simultaneous_band(both, along="x", n=31, lower=1 - h, upper=9 - h)
    np.testing.assert_allclose(sb["mean"], (up["mean"] - dn["mean"]) / (2 * h), rtol=1e-6,
                               atol=1e-8)
    # The basis derivative against differences of the whole predictor.
    slope = sorvin.simultaneous_band(res, along="x", deriv=1, n=31, lower=1, upper=9)
    h = 1e-5
    up = sorvin.simultaneous_band(res, along="x", n=31, lower=1 + h, upper=9 + h)
    dn = sorvin.simultaneous_band(res, along="x", n=31, lower=1 - h, upper=9 - h)
    np.testing.assert_allclose(slope["mean"], (up["mean"] - dn["mean"]) / (2 * h), rtol=1e-6,
                               atol=1e-8)
    db = smooth.transform(slope["x"].to_numpy(), deriv=1)
    np.testing.assert_allclose(slope["mean_se"], np.sqrt(np.einsum("ij,jk,ik->i", db, v, db)),
                               rtol=1e-12)
    # The same kappa from differences of the rows (a cyclic basis has no
    # derivative; here it is compared on the B-spline itself).
    from sorvin._bands import derivative_rows

    exact = sorvin.tube_kappa(res, along="x", deriv=1, lower=1, upper=9)
    src = sorvin.band_source(res, along="x")
    by_diff = sorvin.tube_kappa(derivative_rows(src.rows, 1, 9), cov=res.cov_params(), lower=1,
                                upper=9)
    assert exact.kappa[0] == pytest.approx(by_diff.kappa[0], rel=1e-6)


def lowess_data(n=90, seed=3):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(0, 10, n))
    return x, np.sin(x) + rng.normal(0, 0.3, n)


@pytest.mark.parametrize("frac", [0.2, 0.5, 2 / 3, 1.0])
def test_lowess_fits_are_statsmodels(frac):
    from statsmodels.nonparametric.smoothers_lowess import lowess

    x, y = lowess_data()
    band = sorvin.lowess_band(y, x, frac=frac, n=53)
    ref = lowess(y, x, frac=frac, it=0, xvals=band["x"].to_numpy())
    np.testing.assert_allclose(band["mean"], ref, rtol=1e-10, atol=1e-13)
    # sigma, se and the lookup df are those of loess with the same local
    # linear fit, computed exactly (a direct surface, exact statistics).
    skmisc = pytest.importorskip("skmisc.loess")
    lo = skmisc.loess(x, y, span=frac, degree=1, surface="direct", statistics="exact")
    lo.fit()
    pred = lo.predict(band["x"].to_numpy(), stderror=True)
    np.testing.assert_allclose(band["mean_se"], pred.stderr, rtol=1e-10)
    assert band.attrs["sigma"] == pytest.approx(lo.outputs.residual_scale, rel=1e-12)
    assert band.df == pytest.approx(pred.df, rel=1e-12)


def test_lowess_band_takes_statsmodels_order_and_drops_what_it_drops():
    # lowess_band(endog, exog) as statsmodels' lowess(endog, exog): pairs
    # with a value that is not finite are dropped (and counted), so the
    # band is that of the finite pairs and its fit statsmodels' on the
    # same (unsorted) data; the old keywords give the same band.
    from statsmodels.nonparametric.smoothers_lowess import lowess

    x, y = lowess_data(80, 17)
    rng = np.random.default_rng(5)
    perm = rng.permutation(x.size)
    xd, yd = x[perm].copy(), y[perm].copy()
    yd[[3, 40]] = np.nan
    xd[11] = np.inf
    with pytest.warns(RuntimeWarning, match="dropped 3 of 80"):
        band = sorvin.lowess_band(yd, xd, frac=0.4, n=29)
    assert band.attrs["dropped"] == 3
    ref = lowess(yd, xd, frac=0.4, it=0, xvals=band["x"].to_numpy())
    np.testing.assert_allclose(band["mean"], ref, rtol=1e-10, atol=1e-13)
    keep = np.isfinite(xd) & np.isfinite(yd)
    clean = sorvin.lowess_band(yd[keep], xd[keep], frac=0.4, n=29)
    assert clean.attrs["dropped"] == 0
    np.testing.assert_array_equal(band["upper"], clean["upper"])
    with pytest.warns(FutureWarning, match="lowess_band"):
        old = sorvin.lowess_band(x=xd[keep], y=yd[keep], frac=0.4, n=29)
    np.testing.assert_array_equal(old["upper"], clean["upper"])


def test_lowess_band_on_tied_x_is_statsmodels_fit():
    # Ties (ten values, eight of each) with windows wider than a group:
    # the band's fit is statsmodels' own; too narrow a window is refused
    # by name (the error table), not a divide by zero.
    from statsmodels.nonparametric.smoothers_lowess import lowess

    rng = np.random.default_rng(8)
    x = np.repeat(np.arange(10.0), 8)
    y = np.sin(x) + rng.normal(0, 0.3, x.size)
    band = sorvin.lowess_band(y, x, frac=0.5, n=23)
    ref = lowess(y, x, frac=0.5, it=0, xvals=band["x"].to_numpy())
    np.testing.assert_allclose(band["mean"], ref, rtol=1e-10, atol=1e-13)
    assert np.all(np.isfinite(band["upper"])) and band["critical"][0] > 1.96


@pytest.mark.parametrize("surface", ["interpolate", "direct"])
def test_loess_band_of_a_weighted_fit_needs_its_weights(surface):
    # skmisc keeps no prior weights: a fit made with weights= is refused
    # without them (or with others), where the band used to centre on the
    # unweighted curve; with them, its fit at the data is fit's own.
    loess = pytest.importorskip("skmisc.loess").loess
    x, y = lowess_data(60, 19)
    w = np.random.default_rng(2).uniform(0.2, 3, x.size)
    fit = _fitted(loess(x, y, weights=w, span=0.5, degree=2, surface=surface))
    with pytest.raises(ValueError, match="was made with prior weights"):
        sorvin.loess_band(fit, n=11)
    with pytest.raises(ValueError, match="'weights' are not those"):
        sorvin.loess_band(fit, weights=w + 0.5, n=11)
    with pytest.raises(ValueError, match="'weights' must be positive"):
        sorvin.loess_band(fit, weights=-w, n=11)
    band = sorvin.loess_band(fit, weights=w, upper=float(x[-1]), lower=float(x[0]), n=60)
    assert band.kappa[0] > 0
    if surface == "interpolate":
        pred = fit.predict(band["x"].to_numpy(), stderror=True)
        np.testing.assert_allclose(band["mean"], pred.values, rtol=1e-10)


def test_smoother_band_of_a_hat_matrix_is_the_ols_band():
    # OLS is a linear smoother: l(x) = b(x) (X'X)^-1 X', sigma and df_resid
    # its own; the smoother entry must give the regression band.
    x, y = lowess_data(60, 5)
    d = pd.DataFrame({"x": x, "y": y})
    res = smf.ols("y ~ x + I(x**2) + I(x**3)", d).fit()
    q, r = np.linalg.qr(np.column_stack([x**j for j in range(4)]))

    def rows(t):
        b = np.column_stack([t**j for j in range(4)])
        return np.linalg.solve(r.T, b.T).T @ q.T

    sb = sorvin.smoother_band(rows, y, math.sqrt(res.scale), res.df_resid, x, n=41)
    ob = sorvin.simultaneous_band(res, n=41)
    np.testing.assert_allclose(sb["mean"], ob["mean"], rtol=1e-9)
    np.testing.assert_allclose(sb["mean_se"], ob["mean_se"], rtol=1e-9)
    assert sb["critical"][0] == pytest.approx(ob["critical"][0], rel=1e-6)


@pytest.mark.parametrize("surface, degree, span", [("interpolate", 2, 0.5),
                                                    ("interpolate", 1, 0.3),
                                                    ("direct", 2, 0.5), ("direct", 1, 0.3)])
def test_loess_fit_se_and_df_are_skmisc(surface, degree, span):
    # Interpolated: rows from refits on unit responses; direct: rows from
    # the local fit's definition.
    loess = pytest.importorskip("skmisc.loess").loess
    x, y = lowess_data(70, 7)
    fit = loess(x[::-1], y[::-1], span=span, degree=degree, surface=surface)
    fit.fit()
    band = sorvin.loess_band(fit, n=37)
    pred = fit.predict(band["x"].to_numpy(), stderror=True)
    np.testing.assert_allclose(band["mean"], pred.values, rtol=1e-10)
    np.testing.assert_allclose(band["mean_se"], pred.stderr, rtol=1e-10)
    assert band.df == pytest.approx(pred.df, rel=1e-12)


# R's surface bands for the same fits (make_r_surfaces.R beside the data):
# poly(Wind, Temp, degree = 2) has the column space of the design below.
FORMULAS = {"quadratic": "Ozone ~ Wind + Temp + I(Wind**2) + I(Wind*Temp) + I(Temp**2)",
            "interaction": "Ozone ~ Wind * Temp"}
REGIONS = {"rectangle": None, "hull": "hull",
           "polygon": [[3, 60], [18, 58], [20, 80], [8, 92]]}


def airquality_fit(formula=FORMULAS["quadratic"]):
    aq = pd.read_csv(DATA / "airquality.csv")
    return smf.ols(formula, aq).fit(), aq


def r_surfaces():
    table = pd.read_csv(DATA / "r_surfaces.csv")
    return [tuple(r) for r in table.itertuples(index=False)]


@pytest.mark.parametrize("fit, region, k0, k1, k2, critical, bound, df", r_surfaces())
def test_surface_kappa_is_rs(fit, region, k0, k1, k2, critical, bound, df):
    res, _ = airquality_fit(FORMULAS[fit])
    band = sorvin.simultaneous_band(res, along=("Wind", "Temp"), region=REGIONS[region], n=5)
    want = [float.fromhex(v) for v in (k0, k1, k2)]
    # kappa to the engine's accuracy policy (errors of about 1e-7 relative).
    np.testing.assert_allclose(band.kappa, want, rtol=2e-6, atol=2e-6)
    assert bound == "tube" and band.df == df
    assert band["critical"][0] == pytest.approx(float.fromhex(critical), rel=1e-7)


def test_surface_over_the_hull_is_get_predictions():
    res, aq = airquality_fit()
    band = sorvin.simultaneous_band(res, along=("Wind", "Temp"), region="hull", n=(31, 31))
    assert band["critical"][0] == pytest.approx(3.1453, abs=5e-5)
    pred = res.get_prediction(band[["Wind", "Temp"]]).summary_frame()
    np.testing.assert_allclose(band["mean"], pred["mean"], rtol=1e-10)
    np.testing.assert_allclose(band["mean_se"], pred["mean_se"], rtol=1e-10)
    # Grid points only inside the hull: fewer than the full 31 x 31 grid,
    # none in the box's empty corner of low wind and low temperature.
    assert 0.4 * 961 < len(band) < 961
    assert not ((band["Wind"] < 4) & (band["Temp"] < 70)).any()


def test_surface_rectangle_and_polygon_agree_where_they_should():
    res, aq = airquality_fit()
    lo, hi = aq[["Wind", "Temp"]].min().to_numpy(), aq[["Wind", "Temp"]].max().to_numpy()
    rect = sorvin.simultaneous_band(res, along=("Wind", "Temp"), n=5)
    # The same rectangle as a clockwise polygon with a redundant vertex.
    poly = [[lo[0], lo[1]], [lo[0], hi[1]], [hi[0], hi[1]], [hi[0], (lo[1] + hi[1]) / 2],
            [hi[0], lo[1]]]
    same = sorvin.simultaneous_band(res, along=("Wind", "Temp"), region=poly, n=5)
    np.testing.assert_allclose(same.kappa, rect.kappa, rtol=1e-6)
    assert len(rect) == 25
    # A smaller region has a smaller area and so a smaller critical value.
    half = [[lo[0], lo[1]], [hi[0], lo[1]], [lo[0], hi[1]]]
    tri = sorvin.simultaneous_band(res, along=("Wind", "Temp"), region=half, n=5)
    assert tri.kappa[0] < rect.kappa[0]
    assert tri["critical"][0] < rect["critical"][0]


def test_plots_return_their_axes(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    x, y = lowess_data()
    band = sorvin.lowess_band(y, x, frac=0.4, n=41)
    ax = sorvin.plot_band(band, data=(x, y))
    lines = [ln.get_label() for ln in ax.get_lines()]
    assert "fit" in lines and "data" in lines and "pointwise 95%" in lines
    # The dashed pointwise band lies inside the shaded simultaneous one.
    pw = [ln for ln in ax.get_lines() if ln.get_linestyle() == "--"]
    assert np.all(pw[1].get_ydata() < band["upper"].to_numpy())
    ax.figure.savefig(tmp_path / "band.png")
    res, _ = airquality_fit()
    surf = sorvin.simultaneous_band(res, along=("Wind", "Temp"), region="hull", n=(11, 11))
    ax = sorvin.plot_surface(surf, value="width")
    assert len(ax.figure.axes) == 2  # the colour key
    ax.figure.savefig(tmp_path / "surface.png")


def _errors():
    x, y = lowess_data(30)
    rows = lambda t: np.full((len(t), 30), 1 / 30)  # noqa: E731
    res, _ = airquality_fit()
    d = pd.DataFrame({"x": x, "y": y, "z": y[::-1]})
    g = gam.GLMGam.from_formula("y ~ z", data=d, smoother=gam.BSplines(d[["x"]], df=[6],
                                                                       degree=[3]),
                                alpha=[1.0]).fit()
    loess = pytest.importorskip("skmisc.loess").loess
    return [
        (lambda: sorvin.smoother_band(None, y, 1, 10, x), TypeError, "'operator_rows'"),
        (lambda: sorvin.smoother_band(rows, y, 0, 10, x), ValueError, "'sigma'"),
        (lambda: sorvin.smoother_band(rows, y, "1", 10, x), TypeError, "'sigma'"),
        (lambda: sorvin.smoother_band(rows, y[:5], 1, 10, x), ValueError, "'operator_rows'"),
        (lambda: sorvin.smoother_band(rows, y, 1, 10, x, weights=-np.ones(30)), ValueError,
         "'weights'"),
        (lambda: sorvin.smoother_band(rows, y, 1, 10, x, weights=np.ones(3)), ValueError,
         "'weights'"),
        (lambda: sorvin.smoother_band(rows, y, 1, 10, x, level=1.5), ValueError, "'level'"),
        (lambda: sorvin.smoother_band(rows, y, 1, 10, x, n=1), ValueError, "'n'"),
        (lambda: sorvin.smoother_band(rows, y, 1, 10, x, lower=5, upper=2), ValueError,
         "'lower'"),
        (lambda: sorvin.smoother_band(rows, [np.nan] * 30, 1, 10, x), ValueError, "'y'"),
        (lambda: sorvin.lowess_band(y, x, it=1), ValueError, "'it' must be 0"),
        (lambda: sorvin.lowess_band(y, x, it=1.0), TypeError, "'it'"),
        (lambda: sorvin.lowess_band(y, x, frac=0), ValueError, "'frac'"),
        (lambda: sorvin.lowess_band(y, x, frac=0.05), ValueError, "'frac'"),
        (lambda: sorvin.lowess_band(y[:4], x), ValueError, "'endog' and 'exog' must have the same"),
        (lambda: sorvin.lowess_band(y, x, frac="0.3"), TypeError, "'frac'"),
        (lambda: sorvin.lowess_band(y, x, delta=0.1), TypeError,
         r"lowess_band\(\) got an unexpected keyword argument 'delta'"),
        (lambda: sorvin.lowess_band(y, x, level="0.9"), TypeError, "'level'"),
        (lambda: sorvin.lowess_band(y, x, frac=None), TypeError, "'frac'"),
        (lambda: sorvin.lowess_band("abc", x), TypeError, "'endog'"),
        (lambda: sorvin.lowess_band(y, [str(v) + "a" for v in x]), TypeError, "'exog'"),
        (lambda: sorvin.lowess_band(y, x, missing=0), TypeError, "'missing'"),
        (lambda: sorvin.lowess_band(y, x, missing="none"), ValueError, "'missing'"),
        (lambda: sorvin.lowess_band(np.r_[np.nan, y[1:]], x, missing="raise"), ValueError,
         "1 observations that are not finite"),
        (lambda: sorvin.lowess_band(y, x, x=x), TypeError, "not also 'y' and 'x'"),
        (lambda: sorvin.lowess_band(y), TypeError, "'exog'"),
        (lambda: sorvin.lowess_band(np.full(30, np.nan), x), ValueError, "no finite pair"),
        # Three tied groups of ten: the 6 nearest of a point are one value.
        (lambda: sorvin.lowess_band(y, np.repeat([0.0, 1, 2], 10), frac=0.2), ValueError,
         "'exog' is tied too heavily for frac: 3 distinct values"),
        (lambda: sorvin.lowess_band(1 + 2 * x, x, frac=0.5), ValueError,
         "lowess fits 'endog' exactly"),
        (lambda: sorvin.loess_band("fit"), TypeError, "'fit'"),
        (lambda: sorvin.loess_band(loess(x, y)), ValueError, "'fit' has not been fitted"),
        (lambda: sorvin.loess_band(_fitted(loess(x, y, family="symmetric"))), ValueError,
         "'fit' must be a Gaussian"),
        (lambda: sorvin.simultaneous_band(g, along="z"), ValueError,
         "'along' must name a smooth"),
        (lambda: sorvin.simultaneous_band(g, along="x", term="z"), ValueError, "'term'"),
        (lambda: sorvin.simultaneous_band(g, along="x", upper=20), ValueError, ""
         r"'upper' \(20\).* outside the spline's knots"),
        (lambda: sorvin.simultaneous_band(g, along="x", at={"x": 1}), ValueError, "'at'"),
        (lambda: sorvin.simultaneous_band(g, along="x", deriv=2), ValueError, "'deriv'"),
        (lambda: sorvin.simultaneous_band(res, along="Wind", term="Wind"), ValueError,
         "'term'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"), region="box"),
         ValueError, "'region'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"), region=[[0, 0], [1, 1]]),
         ValueError, "'region'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"),
                                          region=[[0, 0], [1, 1], [1, 0], [0, 1]]),
         ValueError, "'region'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Wind")), ValueError, "'along'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Ozone2")), ValueError,
         "'along'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"), n=(5, 1)), ValueError,
         "'n'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"), deriv=1), ValueError,
         "'deriv'"),
        (lambda: sorvin.simultaneous_band(res, along=("Wind", "Temp"), lower=1), ValueError,
         "'lower'"),
        (lambda: sorvin.simultaneous_band(res, along="Wind", region="hull"), ValueError,
         "'region'"),
        (lambda: sorvin.simultaneous_band(g, along=("x", "z")), ValueError, "'along'"),
        (lambda: sorvin.plot_band(pd.DataFrame({"x": [1.0]})), TypeError, "'band'"),
        (lambda: sorvin.plot_surface(sorvin.lowess_band(y, x)), TypeError, "'band'"),
    ]


def _fitted(f):
    f.fit()
    return f


def test_errors_name_the_argument():
    for call, kind, message in _errors():
        with pytest.raises(kind, match=message):
            call()


def _coverage(make_band, truth, fit_one, reps, seed):
    rng = np.random.default_rng(seed)
    hits = 0
    for _ in range(reps):
        band = make_band(fit_one(rng))
        t = truth(band["x"].to_numpy())
        hits += bool(np.all((band["lower"] <= t) & (t <= band["upper"])))
    return hits / reps


def test_binomial_glm_coverage():
    # 300 replicates: Monte Carlo se sqrt(0.95 * 0.05 / 300) = 0.0126.
    x = np.linspace(-2, 2, 120)
    eta = lambda t: -0.3 + 1.2 * t - 0.4 * t**2  # noqa: E731

    def fit_one(rng):
        d = pd.DataFrame({"x": x, "s": rng.binomial(1, 1 / (1 + np.exp(-eta(x))))})
        return smf.glm("s ~ x + I(x**2)", d, family=sm.families.Binomial()).fit()

    cov = _coverage(lambda r: sorvin.simultaneous_band(r, n=61, which="linear"), eta, fit_one,
                    300, 20261224)
    se = math.sqrt(0.95 * 0.05 / 300)
    assert 0.95 - 3 * se <= cov <= 0.95 + 3 * se


def test_gam_coverage():
    # A Gaussian GLMGam whose truth, a line, is in the penalty's null space
    # (no smoothing bias); cov_params() is the penalized covariance.
    # 300 replicates: Monte Carlo se sqrt(0.95 * 0.05 / 300) = 0.0126.
    x = np.linspace(0, 10, 100)
    bs = gam.BSplines(pd.DataFrame({"x": x}), df=[8], degree=[3])
    truth = lambda t: 1 + 0.3 * t  # noqa: E731

    def fit_one(rng):
        return gam.GLMGam(truth(x) + rng.normal(size=x.size), np.ones((x.size, 1)), smoother=bs,
                          alpha=[1.0]).fit()

    cov = _coverage(lambda r: sorvin.simultaneous_band(r, along="x", n=61), truth, fit_one,
                    300, 20261225)
    se = math.sqrt(0.95 * 0.05 / 300)
    assert 0.95 - 3 * se <= cov <= 0.95 + 3 * se


def test_binomial_surface_is_get_predictions_through_the_link():
    rng = np.random.default_rng(8)
    d = pd.DataFrame({"a": rng.uniform(0, 1, 200), "b": rng.uniform(0, 1, 200)})
    d["s"] = rng.binomial(1, 1 / (1 + np.exp(-2 * (d.a - d.b))))
    res = smf.glm("s ~ a * b", d, family=sm.families.Binomial()).fit()
    band = sorvin.simultaneous_band(res, along=("a", "b"), region="hull", n=7)
    pred = res.get_prediction(band[["a", "b"]])
    np.testing.assert_allclose(band["mean"], pred.summary_frame()["mean"], rtol=1e-10)
    np.testing.assert_allclose(band["mean_se"], pred.summary_frame()["mean_se"], rtol=1e-10)
    lin = pred.linpred.summary_frame()
    c = band["critical"][0]
    expit = lambda v: 1 / (1 + np.exp(-v))  # noqa: E731
    np.testing.assert_allclose(band["lower"], expit(lin["mean"] - c * lin["mean_se"]), rtol=1e-12)
    np.testing.assert_allclose(band["upper"], expit(lin["mean"] + c * lin["mean_se"]), rtol=1e-12)
    assert band.df == math.inf and band.kappa[2] != 0


def test_spline_surface_cells_follow_the_knots(monkeypatch):
    # A tensor product of cubic regression splines: its rows are only
    # piecewise smooth across the knot lines of each covariate, which the
    # band gives the engine; the area then matches a tight reference that
    # ignores them, with fewer evaluations.
    aq = pd.read_csv(DATA / "airquality.csv")
    res = smf.ols("Ozone ~ te(cr(Wind, df=4), cr(Temp, df=4))", aq).fit()
    seen = []
    real = sorvin._core.surface_kappa

    def spy(*args):
        seen.append((args, real(*args)))
        return seen[-1][1]

    monkeypatch.setattr(sorvin._core, "surface_kappa", spy)
    sorvin.simultaneous_band(res, along=("Wind", "Temp"), region="hull", n=5)
    args, r = seen[0]
    # cr(df=4): four knots, two at the range's ends.
    for name, lines in zip(("Wind", "Temp"), args[7:9]):
        x = res.model.data.frame[name]
        assert len(lines) == 4 and lines[0] == x.min() and lines[-1] == x.max()
    ref = real(*args[:6], 1e-9, [], [])
    np.testing.assert_allclose(r["kappa"], ref["kappa"], rtol=1e-7)
    assert r["points"] < ref["points"]


def test_lowess_and_loess_rows_are_the_engines_and_match_their_closed_forms():
    # The rows come from the compiled engine (_core.local_rows); lowess's
    # local line has the closed form l_j = w_j (S2 - S1 d_j) / (S0 S2 - S1^2)
    # (d_j = x_j - t, S_r = sum w d^r), which the engine's QR must match.
    from sorvin import _core, _smoothers

    x, _ = lowess_data(50, 11)
    t = np.array([0.3, 2.5, x[17], 9.7])
    k = _core.local_neighbours(x.size, 0.3, _smoothers._LOWESS)
    assert k == 15
    d = x[None, :] - t[:, None]
    a = np.abs(d)
    h = np.sort(a, axis=1)[:, k - 1:k]
    w = np.where(a < h, (1 - (a / h) ** 3) ** 3, 0.0)
    s0, s1, s2 = w.sum(1, keepdims=True), (w * d).sum(1, keepdims=True), \
        (w * d * d).sum(1, keepdims=True)
    closed = w * (s2 - s1 * d) / (s0 * s2 - s1 * s1)
    rows = _smoothers._lowess_rows(x, 0.3)(t)
    np.testing.assert_allclose(rows, closed, rtol=0, atol=1e-13)
    # A loess quadratic with prior weights reproduces a quadratic exactly.
    prior = np.linspace(0.5, 2, x.size)
    lr = _smoothers._local_rows(x, 0.4, 2, prior)(t)
    np.testing.assert_allclose(lr @ (1 - x + 0.2 * x**2), 1 - t + 0.2 * t**2, atol=1e-11)
    # Tied x leave a local line without a slope: refused, naming the point.
    with pytest.raises(ValueError, match="too few distinct neighbours"):
        _core.local_rows(np.array([0.0, 0, 0, 5, 6, 7, 8, 9]), np.empty(0),
                         np.array([7.0, 0.5]), 0.5, _smoothers._LOESS, 1)


@pytest.mark.parametrize("kind", ["lowess", "loess"])
def test_local_bands_come_from_the_compiled_source_and_equal_the_callback_path(kind):
    # lowess_band and a direct loess band run the engine's compiled
    # local-fit source (exact u', no Python callback: attrs["engine"]
    # counts its derivative points); its kappa and critical value equal
    # those of the generic callback path on the same rows to the
    # quadrature's accuracy.
    from sorvin import _core, _smoothers

    x, y = lowess_data(60, 13)
    if kind == "lowess":
        band = sorvin.lowess_band(y, x, frac=0.4, n=31)
        rows = _smoothers._lowess_rows(x, 0.4)
        w = np.ones(x.size)
        q = _core.local_neighbours(x.size, 0.4, _smoothers._LOWESS)
    else:
        loess = pytest.importorskip("skmisc.loess").loess
        w = np.linspace(0.5, 2, x.size)
        fit = loess(x, y, weights=w, span=0.45, degree=2, surface="direct")
        fit.fit()
        band = sorvin.loess_band(fit, weights=w, n=31)
        rows = _smoothers._local_rows(x, 0.45, 2, w)
        q = int(np.floor(x.size * 0.45))
    assert band.attrs["engine"]["deriv_points"] > 0
    slow = sorvin.smoother_band(rows, y, band.attrs["sigma"], band.df, x, weights=w,
                                n=31, breaks=_core.local_breaks(x, q, True))
    assert "engine" not in slow.attrs
    assert band.kappa[0] == pytest.approx(slow.kappa[0], rel=1e-6)
    assert band["critical"][0] == pytest.approx(slow["critical"][0], rel=1e-7)
    np.testing.assert_allclose(band["mean"], slow["mean"], rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(band["mean_se"], slow["mean_se"], rtol=1e-12)


def test_local_kappa_job_is_local_curve_kappa_at_the_df_handed_over():
    # The lowess band's quadrature runs while its df is computed: the job
    # finished with the df gives the bits local_curve_kappa gives at that
    # df, on any number of threads; dropped unfinished it stops (no hang).
    from sorvin import _core, _smoothers

    x, y = lowess_data(200, 23)
    ones = np.ones(x.size)
    for df in (12.0, 190.5, math.inf):
        want = _core.local_curve_kappa(x, ones, ones, 0.4, _smoothers._LOWESS, 1, x[0], x[-1],
                                       1e-7, df, 2, 0.9, 0.0)
        for threads in (1, 3):
            job = _core.LocalKappaJob(x, ones, ones, 0.4, _smoothers._LOWESS, 1, x[0], x[-1],
                                      1e-7, 2, 0.9, 0.0, threads=threads)
            got = job.finish(df)
            assert got["kappa"] == want["kappa"] and got["critical"] == want["critical"]
            assert got["points"] == want["points"]
            with pytest.raises(ValueError, match="finish"):
                job.finish(df)
    job = _core.LocalKappaJob(x, ones, ones, 0.4, _smoothers._LOWESS, 1, x[0], x[-1], 1e-7, 2,
                              0.9, 0.0, threads=2)
    del job
    with pytest.raises(ValueError, match="no critical value"):
        _core.LocalKappaJob(x, ones, ones, 0.4, _smoothers._LOWESS, 1, x[0], x[-1], 1e-7, 2, 0.9,
                            0.0).finish(math.nan)
