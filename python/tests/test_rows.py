"""Compiled design rows of formula fits: each formula's rows against
patsy's build at points over the whole range (the knots and both ends
among them), the path each took, bands unchanged against patsy's path,
and the check that refuses rows patsy does not give."""

import numpy as np
import pytest

import sorvin
from sorvin import _basis

pd = pytest.importorskip("pandas")
smf = pytest.importorskip("statsmodels.formula.api")
patsy = pytest.importorskip("patsy")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(20261226)
    n = 150
    x = rng.uniform(0, 10, n)
    z = rng.normal(size=n)
    d = pd.DataFrame({"x": x, "z": z, "g": rng.choice(["a", "b", "c"], n),
                      "h": rng.uniform(size=n) < 0.4})
    d["k"] = pd.Categorical(rng.choice(["lo", "mid", "hi"], n), categories=["lo", "mid", "hi"])
    d["y"] = np.sin(x / 2) + 0.5 * z + (d.g == "b") + rng.normal(scale=0.4, size=n)
    return d


# (formula, at, path, the factors of x patsy evaluates): bs() with its
# arguments by name and by position, knots and bounds given, no
# intercept; cr() with and without its centring constraint; interactions
# with held factors (contrasts, a full-rank coding, a bool, a pandas
# categorical); center(); factors of x only patsy evaluates (I(),
# np.log, cc()); a held covariate's own stateful transforms; and a
# categorical factor of an expression, which is patsy's alone.
CASES = [
    ("y ~ bs(x, df=8)", None, "compiled", ()),
    ("y ~ bs(x, df=6, degree=2, include_intercept=True) - 1", None, "compiled", ()),
    ("y ~ bs(x, knots=[2, 5, 7], lower_bound=-1, upper_bound=11)", None, "compiled", ()),
    ("y ~ bs(x, 5, None, 1)", None, "compiled", ()),
    ("y ~ bs(x, df=5) * C(g)", {"g": "c"}, "compiled", ()),
    ("y ~ bs(x, df=4):g + z", {"g": "a", "z": 0.7}, "compiled", ()),
    ("y ~ center(x) + I(x**2) + np.log(x + 1) + z", None, "compiled",
     ("I(x ** 2)", "np.log(x + 1)")),
    ("y ~ cr(x, df=5) + C(g, Treatment('b'))", {"g": "a"}, "compiled", ()),
    ("y ~ cr(x, df=6, constraints='center') + cc(x, df=4)", None, "compiled", ("cc(x, df=4)",)),
    ("y ~ x + x:z + C(g):x + h", {"h": True, "z": -1.5}, "compiled", ()),
    ("y ~ bs(x, df=4) + bs(z, df=3) + center(z)", {"z": 0.3}, "compiled", ()),
    ("y ~ bs(x, df=4) * k", {"k": "hi"}, "compiled", ()),
    ("y ~ bs(x, df=4) + C(np.where(z > 0, 'p', 'q'))", None, "patsy", None),
]


def _patsy_rows(res, x, at):
    # The design rows at x by patsy's own build, the other covariates at
    # `at` (one value each).
    info = res.model.data.design_info
    frame = pd.DataFrame({"x": x, **{c: [v] * len(x) for c, v in at.items()}})
    return np.asarray(patsy.build_design_matrices([info], frame)[0])


def _points(res, d):
    # Points over the data's range: a fine grid, both ends and every knot
    # a bs() of x stores (where its pieces meet).
    lo, hi = d.x.min(), d.x.max()
    pts = [np.linspace(lo, hi, 301)]
    src = sorvin.band_source(res, along="x")
    pts.append(np.asarray([k for k in src.breaks if lo <= k <= hi]))
    return np.unique(np.concatenate(pts))


@pytest.mark.parametrize("formula, at, path, evaluated", CASES, ids=[c[0] for c in CASES])
def test_compiled_rows_equal_patsy(data, formula, at, path, evaluated):
    res = smf.ols(formula, data).fit()
    src = sorvin.band_source(res, along="x", at=at)
    assert src.rows.path == path
    assert getattr(src.rows, "evaluated", None) == evaluated
    x = _points(res, data)
    got = src.rows(x)
    want = _patsy_rows(res, x, src.at)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-12 * max(1.0, np.max(np.abs(want))))


@pytest.mark.parametrize("formula, at", [
    ("y ~ bs(x, df=8)", None),
    ("y ~ bs(x, df=5) * C(g)", {"g": "c"}),
    ("y ~ cr(x, df=5) + C(g, Treatment('b'))", {"g": "a"}),
    ("y ~ x + x:z + C(g):x + h", {"h": True, "z": -1.5}),
])
@pytest.mark.parametrize("deriv", [0, 1])
def test_band_unchanged_against_patsy_rows(data, monkeypatch, formula, at, deriv):
    res = smf.ols(formula, data).fit()
    fast = sorvin.simultaneous_band(res, along="x", at=at, deriv=deriv)
    monkeypatch.setattr(_basis, "compiled_rows", lambda *a, **k: None)
    assert sorvin.band_source(res, along="x", at=at).rows.path == "patsy"
    slow = sorvin.simultaneous_band(res, along="x", at=at, deriv=deriv)
    a, b = fast.summary_frame(), slow.summary_frame()
    for col in ("x", "mean", "mean_se", "lower", "upper"):
        np.testing.assert_allclose(a[col], b[col], rtol=1e-9, atol=1e-9 * np.max(np.abs(b[col])))
    assert fast.critical == pytest.approx(slow.critical, rel=1e-9)
    np.testing.assert_allclose(fast.kappa, slow.kappa, rtol=1e-9)


def test_cr_rows_beyond_its_knots(data):
    # cr() is linear beyond its end knots in patsy as in the engine's
    # natural splines: a band's range past the data keeps patsy's rows.
    res = smf.ols("y ~ cr(x, df=5, constraints='center')", data).fit()
    src = sorvin.band_source(res, along="x")
    assert src.rows.path == "compiled"
    x = np.array([-3.0, -0.5, 10.5, 14.0])
    np.testing.assert_allclose(src.rows(x), _patsy_rows(res, x, {}), rtol=0, atol=1e-12)


def test_rows_of_a_fit_that_dropped_rows(data):
    # Rows with a missing covariate left out of the fit: the check reads
    # the rows the fit used, which the design matrix holds in order.
    d = data.copy()
    d.loc[d.index[::7], "z"] = np.nan
    res = smf.ols("y ~ bs(x, df=5) + z + C(g)", d).fit()
    assert res.nobs < len(d)
    src = sorvin.band_source(res, along="x", at={"g": "b"})
    assert src.rows.path == "compiled"
    used = d.dropna()
    x = np.linspace(used.x.min(), used.x.max(), 51)
    np.testing.assert_allclose(src.rows(x), _patsy_rows(res, x, src.at), rtol=0, atol=1e-12)


@pytest.mark.parametrize("formula, at, evaluated", [
    ("y ~ bs(x, df=4) + bs(z, df=4)", None, ()),
    ("y ~ bs(x, df=4):bs(z, df=3) + C(g)", {"g": "c"}, ()),
    ("y ~ x + z + I(x * z) + te(cr(x, df=3), cr(z, df=3))", None,
     ("I(x * z)", "te(cr(x, df=3), cr(z, df=3))")),
])
def test_surface_rows_equal_patsy(data, formula, at, evaluated):
    # Over two covariates: each one's own bases compiled, a factor naming
    # both evaluated by patsy; rows on a grid over the data's rectangle.
    res = smf.ols(formula, data).fit()
    src = sorvin.band_source(res, along=("x", "z"), at=at)
    assert src.rows.path == "compiled"
    assert src.rows.evaluated == evaluated
    gx, gz = np.meshgrid(np.linspace(data.x.min(), data.x.max(), 23),
                         np.linspace(data.z.min(), data.z.max(), 19))
    pts = np.column_stack([gx.ravel(), gz.ravel()])
    info = res.model.data.design_info
    frame = pd.DataFrame({"x": pts[:, 0], "z": pts[:, 1],
                          **{c: [v] * len(pts) for c, v in src.at.items()}})
    want = np.asarray(patsy.build_design_matrices([info], frame)[0])
    np.testing.assert_allclose(src.rows(pts), want, rtol=0,
                               atol=1e-12 * max(1.0, np.max(np.abs(want))))


def test_surface_band_unchanged_against_patsy_rows(data, monkeypatch):
    res = smf.ols("y ~ bs(x, df=4):bs(z, df=3) + C(g)", data).fit()
    fast = sorvin.simultaneous_band(res, along=("x", "z"), at={"g": "c"}, n=15)
    monkeypatch.setattr(_basis, "compiled_rows", lambda *a, **k: None)
    slow = sorvin.simultaneous_band(res, along=("x", "z"), at={"g": "c"}, n=15)
    a, b = fast.summary_frame(), slow.summary_frame()
    for col in ("mean", "mean_se", "lower", "upper"):
        np.testing.assert_allclose(a[col], b[col], rtol=1e-9, atol=1e-9 * np.max(np.abs(b[col])))
    assert fast.critical == pytest.approx(slow.critical, rel=1e-9)
    np.testing.assert_allclose(fast.kappa, slow.kappa, rtol=1e-9)


def test_range_beyond_the_knots_is_refused(data):
    # bs() is not defined beyond its boundary knots: the compiled rows are
    # NaN there (patsy raises), and the band names the argument.
    res = smf.ols("y ~ bs(x, df=6)", data).fit()
    assert sorvin.band_source(res, along="x").rows.path == "compiled"
    with pytest.raises(ValueError, match="'lower'"):
        sorvin.simultaneous_band(res, along="x", lower=data.x.min() - 1)
    with pytest.raises(ValueError, match="'upper'"):
        sorvin.simultaneous_band(res, along="x", upper=data.x.max() + 1)


def test_check_refuses_rows_patsy_does_not_give(data):
    # The compiled rows are taken only where they agree with the check's
    # rows to AGREEMENT: one entry off by 1e-9 (or a column missing) sends
    # the design back to patsy's build.
    res = smf.ols("y ~ bs(x, df=5) * C(g)", data).fit()
    info = res.model.data.design_info
    r = np.arange(0, len(data), 20)
    x = data.x.to_numpy()[r]
    held = {"g": data.g.to_numpy()[r], "h": data.h.to_numpy()[r], "z": data.z.to_numpy()[r]}
    exog = res.model.exog[r]
    fixed = {"g": "b"}
    assert _basis.compiled_rows(info, "x", fixed, x, held, exog) is not None
    off = exog.copy()
    off[3, 4] += 1e-9
    assert _basis.compiled_rows(info, "x", fixed, x, held, off) is None
    assert _basis.compiled_rows(info, "x", fixed, x, held, exog[:, :-1]) is None
    # A level the design does not know, in the check or held fixed.
    assert _basis.compiled_rows(info, "x", fixed, x, {**held, "g": np.full(r.size, "d")},
                                exog) is None
    assert _basis.compiled_rows(info, "x", {"g": "d"}, x, held, exog) is None
