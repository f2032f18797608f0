"""Simultaneous bands for Kaplan-Meier curves of statsmodels' SurvfuncRight.

The Hall-Wellner and equal-precision bands; the table, the band and its
exact critical value come from the geometry engine (``_core.survival_band``).
"""

import math

import numpy as np

from . import _core

_METHODS = ("hall-wellner", "equal-precision")
_TRANSFORMS = ("log-log", "linear", "arcsine")
# The engine's scale codes.
_SCALES = {"linear": 0, "log-log": 1, "arcsine": 2}


def survival_band(sf, level=0.95, method="hall-wellner", transform="log-log", from_=None,
                  to=None):
    """Simultaneous band of a Kaplan-Meier curve.

    Parameters
    ----------
    sf : statsmodels.duration.survfunc.SurvfuncRight
        A Kaplan-Meier fit of right-censored data without entry times or
        frequency weights.
    level : float
        Simultaneous coverage, strictly between 0 and 1.
    method : {"hall-wellner", "equal-precision"}
        The band.
    transform : {"log-log", "linear", "arcsine"}
        The scale the band is symmetric on: log(-log S), S (clipped to
        [0, 1]) or arcsin(sqrt(S)).
    from_, to : float, optional
        The window in time; by default the first event time and the last
        time with more at risk than events.

    Returns
    -------
    pandas.DataFrame
        One row per event time in the window: time, n_risk, n_events, surv,
        std_err, lower, upper, pointwise_lower, pointwise_upper, critical;
        ``attrs`` holds the window, K at its ends and the pointwise z.

    Examples
    --------
    >>> import numpy as np
    >>> from statsmodels.duration.survfunc import SurvfuncRight
    >>> rng = np.random.default_rng(1)
    >>> t = rng.exponential(size=200)
    >>> sf = SurvfuncRight(np.minimum(t, 2.0), (t <= 2.0).astype(float))
    >>> b = survival_band(sf)
    >>> round(b["critical"].iloc[0], 3)
    1.358
    """
    import pandas as pd

    if method not in _METHODS:
        raise ValueError(f"'method' must be one of {_METHODS}")
    if transform not in _TRANSFORMS:
        raise ValueError(f"'transform' must be one of {_TRANSFORMS}")
    if not (isinstance(level, (int, float)) and 0 < level < 1):
        raise ValueError("'level' must be a number strictly between 0 and 1")
    for name, v in (("from_", from_), ("to", to)):
        if v is not None and not (isinstance(v, (int, float)) and math.isfinite(v)):
            raise ValueError(f"'{name}' must be None or a finite time")
    if not hasattr(sf, "surv_times") or not hasattr(sf, "status"):
        raise TypeError("'sf' must be a statsmodels SurvfuncRight")
    if getattr(sf, "entry", None) is not None:
        raise ValueError("'sf' has entry times (left truncation): the bands' limiting "
                         "Brownian bridge does not hold; refit without them")
    if getattr(sf, "freq_weights", None) is not None:
        raise ValueError("'sf' has frequency weights: the bands assume unweighted counts")
    # The table over every distinct time (censoring times too, as survival's
    # survfit has it): at risk, events.
    time = np.asarray(sf.time, dtype=float)
    status = np.asarray(sf.status, dtype=float)
    times, first = np.unique(time, return_inverse=True)
    events = np.bincount(first, weights=status, minlength=len(times)).astype(float)
    counts = np.bincount(first, minlength=len(times))
    risk = (len(time) - np.concatenate(([0], np.cumsum(counts)[:-1]))).astype(float)
    r = _core.survival_band(times, risk, events, float(len(time)), _METHODS.index(method),
                            _SCALES[transform], float(level),
                            math.nan if from_ is None else float(from_),
                            math.nan if to is None else float(to), 1)
    if r["status"] != 0:
        if r["refusal"] != 0:
            raise ValueError(r["reason"] + " ('from_', 'to')")
        raise ValueError(f"the band's critical value failed (engine status {r['status']})")
    rows = np.asarray(r["rows"])
    out = pd.DataFrame({
        "time": times[rows], "n_risk": risk[rows], "n_events": events[rows], "surv": r["surv"],
        "std_err": r["se"], "lower": r["lower"], "upper": r["upper"],
        "pointwise_lower": r["plower"], "pointwise_upper": r["pupper"],
        "critical": np.full(len(rows), r["c"])})
    out.attrs.update(method=method, transform=transform, level=level, window=r["window"],
                     a=r["a"], pointwise=r["pointwise"])
    return out
