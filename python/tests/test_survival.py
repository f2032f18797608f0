"""Kaplan-Meier bands of statsmodels' SurvfuncRight: the table against
statsmodels' own curve and Greenwood se, the critical value against
Kolmogorov's limit, the band's shape and window, and the refusals."""

import math

import numpy as np
import pytest

pytest.importorskip("pandas")
survfunc = pytest.importorskip("statsmodels.duration.survfunc")

from sorvin._survival import survival_band  # noqa: E402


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
    # The default window: the first event time to the last time with more
    # at risk than events (a censoring time here).
    assert b.attrs["window"][0] == sf.surv_times[0]
    assert b.attrs["window"][1] == pytest.approx(np.max(sf.time))
    assert b["critical"].iloc[0] > (1.3 if method == "hall-wellner" else 2.5)


def test_critical_values_and_window(sf):
    # Over nearly the whole of [0, 1] Hall-Wellner's value is Kolmogorov's;
    # a window [0.3, 1.2] in time gives a smaller one.
    assert survival_band(sf)["critical"].iloc[0] == pytest.approx(1.358099, abs=2e-6)
    w = survival_band(sf, from_=0.3, to=1.2)
    assert w["critical"].iloc[0] < 1.358
    assert w["time"].iloc[0] <= 0.3 and np.all(w["time"].iloc[1:] > 0.3)
    assert np.all(w["time"] <= 1.2)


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
