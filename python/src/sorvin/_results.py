"""The results of a band: its frame (one row per grid point) and the facts
of the band (kappa, the critical value and the rule that gave it, the
process, level and side), in statsmodels' manner."""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np

from ._plots import BAND_COLUMNS, plot_band, plot_surface


class BandResults:
    """A simultaneous band: the frame of its grid and the band's facts.

    The frame (:meth:`summary_frame`) has one row per grid point: the
    covariate(s) the band runs along (named after them), ``mean`` and
    ``mean_se`` (the estimate and its standard error on the reported
    scale), ``lower`` and ``upper`` (the simultaneous band; infinite on
    the open side of a one-sided band), ``critical`` and the pointwise
    band's ends ``pointwise_lower`` and ``pointwise_upper``.  Every column
    is per point, so a row subset of the frame is still drawn right by
    :func:`sorvin.plot_band`.

    Attributes
    ----------
    critical : float
        The band's critical value c.
    kappa : numpy.ndarray
        The tube coefficients: (kappa0, kappa1) for a curve, (area, half
        the boundary's length, 1 - area / 2 pi) for a surface.
    kappa_error : numpy.ndarray
        The quadrature's error estimates on them.
    bound : str
        The rule that gave c: ``"exact"``, ``"tube"``, ``"closed"``,
        ``"scheffe"`` or ``"pointwise"``.
    pointwise : float
        The pointwise critical value at the same level, side and df.
    df : float
        The t process's degrees of freedom (``math.inf``: Gaussian).
    level, alpha : float
        The simultaneous coverage and 1 - level.
    side : str
        ``"two-sided"``, ``"upper"`` or ``"lower"``.
    along : str or tuple of str
        The covariate(s) the band runs along.
    which : str
        ``"mean"`` (the response scale of a fit with a family) or
        ``"linear"``.
    rank : int
        The numerical rank of the directions.
    tube_kappa : TubeKappa or None
        A curve's coefficients with the shape of its directions.
    versus, wrt : dict or str, optional
        A comparison's second curve and a slope band's covariate.
    excludes_zero : pandas.DataFrame or None
        A comparison's ranges where the band excludes 0.
    attrs : dict
        Every fact above and the band's others (``extent``, ``spread``,
        ``closed``, ``region`` and ``grid`` for a surface, a smoother's
        ``sigma``, ...) by name.
    """

    def __init__(self, frame: Any, facts: dict):
        self._frame = frame
        self.attrs = facts

    # The facts as attributes.
    @property
    def critical(self) -> float:
        return float(self.attrs["critical"])

    @property
    def kappa(self) -> np.ndarray:
        return np.asarray(self.attrs["kappa"], dtype=float)

    @property
    def kappa_error(self) -> np.ndarray:
        return np.asarray(self.attrs["kappa_error"], dtype=float)

    @property
    def bound(self) -> str:
        return str(self.attrs["bound"])

    @property
    def pointwise(self) -> float:
        return float(self.attrs["pointwise_critical"])

    @property
    def df(self) -> float:
        return float(self.attrs["df"])

    @property
    def level(self) -> float:
        return float(self.attrs["level"])

    @property
    def alpha(self) -> float:
        return 1.0 - self.level

    @property
    def side(self) -> str:
        return str(self.attrs["side"])

    @property
    def along(self):
        return self.attrs["along"]

    @property
    def which(self) -> str:
        return str(self.attrs.get("which", "linear"))

    @property
    def rank(self) -> int:
        return int(self.attrs["rank"])

    @property
    def tube_kappa(self):
        """A curve's :class:`TubeKappa` (None for a surface):
        ``sorvin.critical_value(b.tube_kappa, 0.99)`` applies the band's
        rule at another level."""
        return self.attrs.get("tube_kappa")

    @property
    def excludes_zero(self):
        """A comparison's ranges along the curve where the band excludes 0
        (:func:`sorvin.zero_ranges`: ``from``, ``to``, ``sign``); None for a
        band that compares nothing or a surface."""
        if self.surface or not (self.attrs.get("versus") or self.attrs.get("wrt")):
            return None
        from ._differences import zero_ranges

        return zero_ranges(self)

    @property
    def versus(self):
        """A difference's second curve: the covariate values ``versus``
        gave (None without one)."""
        return self.attrs.get("versus")

    @property
    def wrt(self):
        """The covariate of a slope band (None without one)."""
        return self.attrs.get("wrt")

    @property
    def surface(self) -> bool:
        """True for a band over two covariates."""
        return isinstance(self.along, tuple)

    @property
    def frame(self):
        """The band's frame (the object itself: :meth:`summary_frame` copies)."""
        return self._frame

    def summary_frame(self):
        """The band's frame, a copy: the covariate(s), ``mean``,
        ``mean_se``, ``lower``, ``upper``, ``critical``, ``pointwise_lower``
        and ``pointwise_upper``, one row per grid point."""
        out = self._frame.copy()
        out.attrs = {}
        return out

    def __getitem__(self, key):
        return self._frame[key]

    def __len__(self) -> int:
        return len(self._frame)

    def plot(self, ax: Any = None, data: Any = None, **kwargs: Any):
        """Draw the band (:func:`sorvin.plot_band` for a curve,
        :func:`sorvin.plot_surface` for a surface); returns the Axes."""
        if self.surface:
            if data is not None:
                raise ValueError("'data' is for a curve's plot")
            return plot_surface(self, ax=ax, **kwargs)
        return plot_band(self, ax=ax, data=data, **kwargs)

    def __repr__(self) -> str:
        along = " and ".join(self.along) if self.surface else self.along
        proc = "Gaussian" if self.df == math.inf else f"t with {self.df:.6g} df"
        k = ", ".join(f"{v:.6g}" for v in self.kappa)
        return (f"Simultaneous {100 * self.level:g}% band along {along} ({self.side}, {proc}): "
                f"critical {self.critical:.6g} ({self.bound}; pointwise {self.pointwise:.6g}), "
                f"kappa ({k}), {len(self)} points\n{self._frame!r}")


def band_results(points: dict, mean, se, lower, upper, plo, phi, facts: dict) -> BandResults:
    """A BandResults from the grid's points (name -> values), the columns
    and the facts (``critical`` among them)."""
    import pandas as pd

    cols = dict(points)
    n = len(mean)
    values = (mean, se, lower, upper, np.full(n, float(facts["critical"])), plo, phi)
    cols.update(zip(BAND_COLUMNS, values))
    frame = pd.DataFrame(cols)
    # What plot_band reads from a frame without its band (kept by pandas
    # through a row subset, lost by others: the columns suffice then).
    frame.attrs.update({k: facts[k] for k in ("level", "side", "df", "along") if k in facts})
    return BandResults(frame, facts)


def plain_scale(mean: np.ndarray, se: np.ndarray, c: float, side: str):
    """The band's ends mean -/+ c se, open (infinite) on the side not asked."""
    lo = mean - c * se if side != "upper" else np.full(mean.shape, -np.inf)
    hi = mean + c * se if side != "lower" else np.full(mean.shape, np.inf)
    return lo, hi


def linked_scale(eta: np.ndarray, se: np.ndarray, c: float, side: str, link: Any):
    """The band's estimate, se and ends on the reported scale: eta -/+ c se,
    or with a link the ends mapped through its inverse (se by the delta
    method)."""
    if link is None:
        lo, hi = plain_scale(eta, se, c, side)
        return eta, se, lo, hi
    slope = np.asarray(link.inverse_deriv(eta), dtype=float)
    mean = np.asarray(link.inverse(eta), dtype=float)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        if side == "two-sided":
            a = np.asarray(link.inverse(eta - c * se), dtype=float)
            b = np.asarray(link.inverse(eta + c * se), dtype=float)
            lo, hi = np.minimum(a, b), np.maximum(a, b)
        else:
            # A decreasing inverse link turns an upper bound on the linear
            # predictor into a lower one on the mean.  The free end is the
            # mean's limit: inverse(-inf) and inverse(inf) for a rising
            # link, inverse(inf) and inf for a falling one (such as 1/eta,
            # whose linear predictor stays positive).
            falls = slope < 0
            sign = np.where(falls, -1.0, 1.0) * (1.0 if side == "upper" else -1.0)
            end = np.asarray(link.inverse(eta + sign * c * se), dtype=float)
            top = np.asarray(link.inverse(np.full(eta.shape, np.inf)), dtype=float)
            bottom = np.asarray(link.inverse(np.full(eta.shape, -np.inf)), dtype=float)
            if side == "upper":
                lo, hi = np.where(falls, top, bottom), end
            else:
                lo, hi = end, np.where(falls, np.inf, top)
    return mean, np.abs(slope) * se, lo, hi


def from_kappa(x: np.ndarray, mean, se, lower, upper, kappa: Any, along: str = "x",
               extra: Optional[dict] = None, pointwise_ends: Optional[tuple] = None
               ) -> BandResults:
    """A curve's BandResults from its grid, columns and TubeKappa."""
    facts = {"kappa": tuple(float(v) for v in kappa.kappa), "df": kappa.df,
             "level": kappa.level, "side": kappa.side,
             "kappa_error": tuple(float(v) for v in kappa.error), "bound": kappa.bound,
             "rank": kappa.rank, "extent": kappa.extent, "spread": kappa.spread,
             "closed": kappa.closed, "pointwise_critical": kappa.pointwise,
             "critical": kappa.critical, "along": along, "which": "linear",
             "tube_kappa": kappa}
    if extra:
        facts.update(extra)
    if pointwise_ends is None:
        pointwise_ends = plain_scale(np.asarray(mean, float), np.asarray(se, float),
                                     kappa.pointwise, kappa.side)
    return band_results({along: x}, mean, se, lower, upper, *pointwise_ends, facts)
