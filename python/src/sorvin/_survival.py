"""Simultaneous bands for Kaplan-Meier curves: statsmodels' SurvfuncRight or
plain times and statuses.

The Hall-Wellner and equal-precision bands; the table, the band and its
exact critical value come from the geometry engine (``_core.survival_band``);
a band is a :class:`SurvivalBand`, drawn in steps.
"""

from __future__ import annotations

import math
import numbers
import warnings
from typing import Any, Optional

import numpy as np

from . import _core
from ._bands import level_of
from ._results import BandResults

_METHODS = ("hall-wellner", "equal-precision")
_TRANSFORMS = ("log-log", "linear", "arcsine")
# The engine's scale codes.
_SCALES = {"linear": 0, "log-log": 1, "arcsine": 2}
#: The columns of a Kaplan-Meier band's frame, in order.
SURVIVAL_COLUMNS = ("time", "n_risk", "n_events", "surv", "std_err", "lower", "upper",
                    "pointwise_lower", "pointwise_upper", "critical")


class SurvivalBand(BandResults):
    """A simultaneous band of a Kaplan-Meier curve, one row per event time.

    :meth:`summary_frame` has ``time``, ``n_risk``, ``n_events``, ``surv``
    (the Kaplan-Meier estimate), ``std_err`` (its Greenwood standard
    error, statsmodels' ``surv_prob_se``), ``lower`` and ``upper`` (the
    simultaneous band), ``pointwise_lower`` and ``pointwise_upper`` (the
    pointwise band on the same scale) and ``critical``; each row's values
    hold from its time to the next row's (the last to the window's end).

    Attributes
    ----------
    critical : float
        The band's critical value: the exact quantile of the limiting
        process's supremum over the window (a Brownian bridge's for
        Hall-Wellner, an Ornstein-Uhlenbeck process's for equal precision),
        not a tube-formula value, so the band has no ``kappa``.
    pointwise : float
        The pointwise normal quantile at the same level.
    method, transform : str
        The band (``"hall-wellner"`` or ``"equal-precision"``) and its
        scale (``"log-log"``, ``"linear"`` or ``"arcsine"``).
    window : tuple of float
        The band's window in time (from, to).
    limits : tuple of float
        K = n s^2 / (1 + n s^2) at the window's ends (s^2 the Greenwood sum
        of the variance of log S), the limiting process's range.
    level, alpha, side, along :
        As for every band (``side`` is ``"two-sided"``, ``along`` is
        ``"time"``).
    """

    @property
    def method(self) -> str:
        return str(self.attrs["method"])

    @property
    def transform(self) -> str:
        return str(self.attrs["transform"])

    @property
    def window(self) -> tuple:
        return tuple(float(v) for v in self.attrs["window"])

    @property
    def limits(self) -> tuple:
        return tuple(float(v) for v in self.attrs["limits"])

    @property
    def kappa(self):
        raise AttributeError("a Kaplan-Meier band has no tube coefficients: its critical "
                             "value is the exact quantile of its limiting process")

    @property
    def kappa_error(self):
        return self.kappa

    @property
    def surface(self) -> bool:
        return False

    def plot(self, ax: Any = None, data: Any = None, **kwargs: Any):
        """Draw the band in steps (:func:`sorvin.plot_band`); returns the Axes."""
        from ._plots import plot_band

        return plot_band(self, ax=ax, data=data, **kwargs)

    def __repr__(self) -> str:
        lo, hi = self.window
        return (f"Simultaneous {100 * self.level:g}% {self.method} {self.transform} band of a "
                f"Kaplan-Meier curve over [{lo:.6g}, {hi:.6g}]: critical {self.critical:.6g} "
                f"(pointwise {self.pointwise:.6g}), {len(self)} times\n{self._frame!r}")


def _table(sf: Any, status: Any):
    # The times and statuses of a SurvfuncRight (refused with entry times
    # or weights), or the arrays given.
    if status is None:
        if not hasattr(sf, "surv_times") or not hasattr(sf, "status"):
            raise TypeError("'sf' must be a statsmodels SurvfuncRight, or the times with "
                            "'status' given")
        if getattr(sf, "entry", None) is not None:
            raise ValueError("'sf' has entry times (left truncation): the bands' limiting "
                             "Brownian bridge does not hold; refit without them")
        if getattr(sf, "freq_weights", None) is not None:
            raise ValueError("'sf' has frequency weights: the bands assume unweighted counts")
        return np.asarray(sf.time, dtype=float), np.asarray(sf.status, dtype=float)
    try:
        time = np.asarray(sf, dtype=float)
        st = np.asarray(status, dtype=float)
    except (TypeError, ValueError):
        raise TypeError("'sf' (the times) and 'status' must be numeric arrays") from None
    if time.ndim != 1 or time.size == 0 or not np.all(np.isfinite(time)):
        raise ValueError("'sf' must be a SurvfuncRight or a non-empty vector of finite times")
    if np.any(time < 0):
        raise ValueError("'sf': the times must not be negative")
    if st.shape != time.shape:
        raise ValueError(f"'status' must have one value per time ({time.size}), not shape "
                         f"{st.shape}")
    if not np.all((st == 0) | (st == 1)):
        raise ValueError("'status' must be 1 (an event) or 0 (censored) for each time")
    return time, st


def survival_band(sf: Any, status: Any = None, level: Optional[float] = None,
                  method: str = "hall-wellner", transform: str = "log-log",
                  from_: Optional[float] = None, to: Optional[float] = None, *,
                  alpha: Optional[float] = None) -> SurvivalBand:
    """Simultaneous band of a Kaplan-Meier curve.

    Parameters
    ----------
    sf : statsmodels.duration.survfunc.SurvfuncRight or array_like
        A Kaplan-Meier fit of right-censored data without entry times or
        frequency weights, or the times themselves (with ``status``).
    status : array_like, optional
        With times in ``sf``: 1 for an event, 0 for a censored time.
    level : float, optional
        Simultaneous coverage, strictly between 0 and 1; 0.95 by default.
    method : {"hall-wellner", "equal-precision"}
        The band.
    transform : {"log-log", "linear", "arcsine"}
        The scale the band is symmetric on: log(-log S), S (clipped to
        [0, 1]) or arcsin(sqrt(S)).
    from_, to : float, optional
        The window in time; by default the first event time and the last
        time with more at risk than events.
    alpha : float, optional
        1 - level, instead of ``level``.

    Returns
    -------
    SurvivalBand
        ``summary_frame()`` has one row per event time in the window (the
        first row's time may precede the window's start: its values hold
        from there): time, n_risk, n_events, surv, std_err, lower, upper,
        pointwise_lower, pointwise_upper, critical; ``.critical``,
        ``.pointwise``, ``.method``, ``.transform``, ``.window`` and
        ``.limits`` (K at the window's ends) hold the rest, ``.plot()``
        draws it in steps.  The table is rebuilt over every distinct time
        (censoring times too), so the default window is survival's.

    Raises
    ------
    TypeError, ValueError
        A bad argument, named; a window the bands cannot hold on, said why.

    Examples
    --------
    >>> import numpy as np, sorvin
    >>> from statsmodels.duration.survfunc import SurvfuncRight
    >>> rng = np.random.default_rng(1)
    >>> t = rng.exponential(size=200)
    >>> sf = SurvfuncRight(np.minimum(t, 2.0), (t <= 2.0).astype(float))
    >>> b = sorvin.survival_band(sf)
    >>> round(b.critical, 3), b.method, b.transform
    (1.358, 'hall-wellner', 'log-log')
    >>> f = b.summary_frame()
    >>> f[["time", "surv", "lower", "upper", "pointwise_lower"]].iloc[[0, 50, 100, 150]].round(4)
           time   surv   lower   upper  pointwise_lower
    0    0.0071  0.995  0.0000  1.0000           0.9650
    50   0.3171  0.745  0.6338  0.8270           0.6786
    100  0.7536  0.495  0.3959  0.5864           0.4240
    150  1.3714  0.245  0.1559  0.3449           0.1879
    >>> [round(v, 4) for v in b.window], len(b)
    ([0.0071, 2.0], 171)

    Plain times and statuses give the same band:

    >>> sorvin.survival_band(np.minimum(t, 2.0), t <= 2.0).critical == b.critical
    True
    """
    import pandas as pd

    if method not in _METHODS:
        raise ValueError(f"'method' must be one of {_METHODS}")
    if transform not in _TRANSFORMS:
        raise ValueError(f"'transform' must be one of {_TRANSFORMS}")
    lv = level_of(level, alpha, "two-sided")
    for name, v in (("from_", from_), ("to", to)):
        if v is not None and (isinstance(v, bool) or not isinstance(v, numbers.Real)
                              or not math.isfinite(v)):
            raise ValueError(f"'{name}' must be None or a finite time")
    time, st = _table(sf, status)
    # The table over every distinct time (censoring times too, as survival's
    # survfit has it): at risk, events.
    times, first = np.unique(time, return_inverse=True)
    events = np.bincount(first, weights=st, minlength=len(times)).astype(float)
    counts = np.bincount(first, minlength=len(times))
    risk = (len(time) - np.concatenate(([0], np.cumsum(counts)[:-1]))).astype(float)
    r = _core.survival_band(times, risk, events, float(len(time)), _METHODS.index(method),
                            _SCALES[transform], float(lv),
                            math.nan if from_ is None else float(from_),
                            math.nan if to is None else float(to), 1)
    if r["status"] != 0:
        if r["refusal"] != 0:
            raise ValueError(r["reason"] + " ('from_', 'to')")
        raise ValueError(f"the band's critical value failed (engine status {r['status']})")
    if r["caution"]:
        warnings.warn(r["caution"] + " ('from_', 'to')", RuntimeWarning, stacklevel=2)
    rows = np.asarray(r["rows"])
    c = float(r["c"])
    frame = pd.DataFrame(dict(zip(SURVIVAL_COLUMNS, (
        times[rows], risk[rows], events[rows], r["surv"], r["se"], r["lower"], r["upper"],
        r["plower"], r["pupper"], np.full(len(rows), c)))))
    facts = {"critical": c, "pointwise_critical": float(r["pointwise"]), "level": lv,
             "side": "two-sided", "df": math.inf, "along": "time", "bound": "exact",
             "which": "mean", "method": method, "transform": transform,
             "window": tuple(float(v) for v in r["window"]),
             "limits": tuple(float(v) for v in r["a"]), "steps": True,
             "response": "survival"}
    frame.attrs.update({k: facts[k] for k in ("level", "side", "along", "window", "steps")})
    return SurvivalBand(frame, facts)


def survfunc_band(results: Any, along: Any = None, at: Any = None, lower: Any = None,
                  upper: Any = None, n: Any = None, level: Any = None,
                  side: str = "two-sided", deriv: int = 0, which: str = "mean", *,
                  alpha: Any = None, tol: float = 0.0, term: Any = None, region: Any = None,
                  method: str = "hall-wellner", transform: str = "log-log") -> SurvivalBand:
    """:func:`sorvin.simultaneous_band` of a SurvfuncRight: its
    :func:`survival_band` over [lower, upper] (the window); the arguments
    of a fit's curve are refused."""
    given = {"along": along is not None, "at": at is not None, "n": n is not None,
             "deriv": deriv != 0, "which": which != "mean", "tol": tol != 0,
             "term": term is not None, "region": region is not None,
             "side": side != "two-sided"}
    bad = [k for k, v in given.items() if v]
    if bad:
        raise ValueError(f"'{bad[0]}' is not used with a SurvfuncRight: its band is two-sided, "
                         "a step function at the event times (give level, lower, upper, "
                         "method and transform)")
    return survival_band(results, level=level, method=method, transform=transform,
                         from_=lower, to=upper, alpha=alpha)
