"""Kaplan-Meier bands of statsmodels' SurvfuncRight: the table against
statsmodels' own curve and Greenwood se, the critical value against
Kolmogorov's limit, the band's shape and window, R's survfit bands on
lung and veteran (data/make_r_survival.R), the results object, its
dispatch and its steps, and the refusals."""

import math
from pathlib import Path

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
survfunc = pytest.importorskip("statsmodels.duration.survfunc")

import sorvin  # noqa: E402
from sorvin import survival_band  # noqa: E402

DATA = Path(__file__).parent / "data"


@pytest.fixture
def sf():
    rng = np.random.default_rng(3)
    t = rng.exponential(size=150)
    c = rng.uniform(0, 2.5, size=150)
    # Ties: times rounded to 0.01, so that several fail at one time.
    return survfunc.SurvfuncRight(np.round(np.minimum(t, c), 2), (t <= c).astype(float))


@pytest.mark.parametrize("method", ["hall-wellner", "equal-precision"])
@pytest.mark.parametrize("transform", ["log-log", "linear", "arcsine"])
def test_table_and_band_against_statsmodels(sf, method, transform):
    b = survival_band(sf, method=method, transform=transform)
    i = np.searchsorted(sf.surv_times, b["time"])
    np.testing.assert_allclose(b["surv"], sf.surv_prob[i], atol=1e-14)
    np.testing.assert_allclose(b["std_err"], sf.surv_prob_se[i], atol=1e-14)
    np.testing.assert_array_equal(b["n_risk"], sf.n_risk[i])
    np.testing.assert_array_equal(b["n_events"], sf.n_events[i])
    assert np.all(b["lower"] <= b["pointwise_lower"])
    assert np.all(b["upper"] >= b["pointwise_upper"])
    assert np.all((b["lower"] >= 0) & (b["upper"] <= 1))
    # The default window: Hall-Wellner from the first event time, equal
    # precision from the later of the 10th event time and K = 0.1; to the
    # last time with at least 10 (20) at risk, a censoring time here.
    events = np.cumsum(sf.n_events)
    odds = sf.n_risk[0] * (sf.surv_prob_se / sf.surv_prob) ** 2
    first = 0 if method == "hall-wellner" else np.flatnonzero((events >= 10) & (odds >= 1 / 9))[0]
    assert b.attrs["window"][0] == sf.surv_times[first]
    risk = 10 if method == "hall-wellner" else 20
    assert b["n_risk"].iloc[-1] >= risk
    assert b.attrs["window"][1] >= b["time"].iloc[-1]
    assert b["critical"].iloc[0] > (1.3 if method == "hall-wellner" else 2.5)


def test_critical_values_and_window(sf):
    # Over nearly the whole of [0, 1] Hall-Wellner's value is Kolmogorov's;
    # a window [0.3, 1.2] in time gives a smaller one.
    assert survival_band(sf)["critical"].iloc[0] == pytest.approx(1.358099, abs=5e-5)
    w = survival_band(sf, from_=0.3, to=1.2)
    assert w["critical"].iloc[0] < 1.358
    assert w["time"].iloc[0] <= 0.3 and np.all(w["time"].iloc[1:] > 0.3)
    assert np.all(w["time"] <= 1.2)


@pytest.mark.parametrize("method", ["hall-wellner", "equal-precision"])
def test_window_past_the_default_warns(sf, method):
    # The default window ends where enough remain at risk (10 for
    # Hall-Wellner, 20 for equal precision); a window to the last time
    # reaches past it, where the band may cover less than its level.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        survival_band(sf, method=method)
    last = float(np.max(sf.surv_times))
    with pytest.warns(RuntimeWarning, match="fewer at risk"):
        survival_band(sf, method=method, to=last)


def test_refusals(sf):
    with pytest.raises(ValueError, match="first event time"):
        survival_band(sf, method="equal-precision", from_=-1.0)
    with pytest.raises(ValueError, match="must not exceed"):
        survival_band(sf, from_=1.0, to=0.5)
    with pytest.raises(ValueError, match="'method'"):
        survival_band(sf, method="nair")
    with pytest.raises(ValueError, match="'transform'"):
        survival_band(sf, transform="logit")
    with pytest.raises(ValueError, match="'level'"):
        survival_band(sf, level=1.0)
    with pytest.raises(ValueError, match="'to'"):
        survival_band(sf, to=math.inf)
    with pytest.raises(TypeError, match="SurvfuncRight"):
        survival_band(object())
    t = np.arange(1.0, 11.0)
    with pytest.raises(ValueError, match="entry times"):
        survival_band(survfunc.SurvfuncRight(t, np.ones(10), entry=t / 2))
    with pytest.raises(ValueError, match="frequency weights"):
        survival_band(survfunc.SurvfuncRight(t, np.ones(10), freq_weights=np.ones(10)))
    with pytest.raises(ValueError, match="'status' must have one value per time"):
        survival_band(t, np.ones(9))
    with pytest.raises(ValueError, match="'status' must be 1"):
        survival_band(t, np.full(10, 2.0))
    with pytest.raises(ValueError, match="must not be negative"):
        survival_band(-t, np.ones(10))
    with pytest.raises(TypeError, match="numeric arrays"):
        survival_band(t, ["a"] * 10)


def _r_survfit():
    r = pd.read_csv(DATA / "r_survfit.csv")
    for c in ("time", "surv", "std_err", "lower", "upper", "pointwise_lower",
              "pointwise_upper", "critical", "from", "to"):
        r[c] = r[c].map(float.fromhex)
    return r


R_CASES = list(_r_survfit().groupby(["data", "method", "transform", "window"], sort=False))
WINDOWS = {"lung": (100.0, 700.0), "veteran": (20.0, 400.0)}


@pytest.fixture(scope="module")
def survival_data():
    return {name: pd.read_csv(DATA / f"{name}.csv") for name in WINDOWS}


@pytest.mark.parametrize("key,r", R_CASES, ids=["-".join(k) for k, _ in R_CASES])
def test_band_equals_r_survfit(survival_data, key, r):
    # The same engine on the same table: R's band to rounding, row for
    # row (every third row and the last kept in the fixture), the window
    # and the number of rows too.
    data, method, transform, window = key
    d = survival_data[data]
    sf = survfunc.SurvfuncRight(d["time"], d["status"])
    from_, to = WINDOWS[data] if window == "given" else (None, None)
    b = sorvin.simultaneous_band(sf, method=method, transform=transform, lower=from_,
                                 upper=to)
    f = b.summary_frame()
    assert len(f) == r["rows"].iloc[0]
    assert b.window == pytest.approx((r["from"].iloc[0], r["to"].iloc[0]), abs=0)
    f = f.set_index("time").loc[r["time"]]
    for col in ("surv", "std_err", "lower", "upper", "pointwise_lower", "pointwise_upper",
                "critical"):
        np.testing.assert_allclose(f[col], r[col], rtol=1e-12, atol=1e-14, err_msg=col)


def test_results_object(sf):
    b = survival_band(sf, level=0.9, method="equal-precision", transform="arcsine")
    assert isinstance(b, sorvin.SurvivalBand) and isinstance(b, sorvin.BandResults)
    f = b.summary_frame()
    assert tuple(f.columns) == ("time", "n_risk", "n_events", "surv", "std_err", "lower",
                                "upper", "pointwise_lower", "pointwise_upper", "critical")
    assert f.attrs == {}
    assert (b.method, b.transform, b.level, b.side, b.along) == \
        ("equal-precision", "arcsine", 0.9, "two-sided", "time")
    assert b.critical == f["critical"].iloc[0] > b.pointwise == pytest.approx(1.6448536, 1e-7)
    lo, hi = b.window
    assert lo == f["time"].iloc[0] and hi >= f["time"].iloc[-1]
    assert 0 < b.limits[0] < b.limits[1] < 1
    with pytest.raises(AttributeError, match="no tube coefficients"):
        b.kappa
    assert "equal-precision arcsine band" in repr(b)
    # alpha is 1 - level, as for every band.
    assert survival_band(sf, alpha=0.1, method="equal-precision",
                         transform="arcsine").critical == b.critical


def test_dispatch_and_plain_arrays(sf):
    # simultaneous_band of a SurvfuncRight is its survival_band, lower
    # and upper the window; the times and statuses give the same band.
    a = sorvin.simultaneous_band(sf, level=0.9, lower=0.2, upper=1.5, method="equal-precision")
    b = survival_band(sf, level=0.9, from_=0.2, to=1.5, method="equal-precision")
    c = survival_band(np.asarray(sf.time), np.asarray(sf.status) == 1, level=0.9, from_=0.2,
                      to=1.5, method="equal-precision")
    pd.testing.assert_frame_equal(a.summary_frame(), b.summary_frame())
    pd.testing.assert_frame_equal(c.summary_frame(), b.summary_frame())
    assert a.window == b.window == c.window
    for kwargs in ({"n": 10}, {"side": "upper"}, {"along": "time"}, {"deriv": 1},
                   {"which": "linear"}):
        with pytest.raises(ValueError, match=f"'{next(iter(kwargs))}' is not used with a "
                                             "SurvfuncRight"):
            sorvin.simultaneous_band(sf, **kwargs)
    with pytest.raises(TypeError, match="unexpected keyword argument 'joint'"):
        sorvin.simultaneous_band(sf, joint=True)


def test_steps(sf):
    # The curve and both bands are drawn as steps held after each time,
    # the last row held to the window's end; a frame (no window) ends at
    # its last time.
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    b = survival_band(sf, to=1.5)
    f = b.summary_frame()
    ax = b.plot()
    lines = {ln.get_label(): ln for ln in ax.get_lines()}
    km = lines["Kaplan-Meier"]
    assert km.get_drawstyle() == "steps-post"
    x, y = km.get_data()
    np.testing.assert_array_equal(x, np.append(f["time"], b.window[1]))
    np.testing.assert_array_equal(y, np.append(f["surv"], f["surv"].iloc[-1]))
    pw = lines["pointwise 95%"]
    assert pw.get_drawstyle() == "steps-post"
    np.testing.assert_array_equal(pw.get_data()[1][:-1], f["pointwise_lower"])
    # The shaded band: fill_between(step="post") doubles each time.
    (poly,) = ax.collections
    verts = poly.get_paths()[0].vertices
    assert np.max(verts[:, 1]) == pytest.approx(f["upper"].max())
    assert np.min(verts[:, 1]) == pytest.approx(f["lower"].min())
    plt.close(ax.figure)
    ax = sorvin.plot_band(f.iloc[:20])
    x = {ln.get_label(): ln for ln in ax.get_lines()}["Kaplan-Meier"].get_data()[0]
    np.testing.assert_array_equal(x, np.append(f["time"].iloc[:20], f["time"].iloc[19]))
    plt.close(ax.figure)
    for draw in (b.plot, lambda **kw: sorvin.plot_band(f, **kw)):
        with pytest.raises(ValueError, match="'data' is for a fit's band"):
            draw(data=(f["time"], f["surv"]))
