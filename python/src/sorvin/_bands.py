"""Bands for any linear fit: directions u(x) = L' b(x) from a row function
b(x) and the coefficients' covariance cov = L L', their tube coefficients
from the geometry engine, and the band fit +/- c se on a grid."""

from __future__ import annotations

import math
import numbers
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _core
from ._tails import _check_side, _process_nu, _real_scalar

RowFunction = Callable[[np.ndarray], Any]

#: The relative error allowed on the critical value (the engine's policy).
TARGET = 1e-7


@dataclass(frozen=True)
class TubeKappa:
    """Tube coefficients of a curve, the shape of its directions and the
    band's critical value, all from the geometry engine.

    ``kappa`` = (kappa0, kappa1): the length of T(x) = u(x)/|u(x)| on the
    unit sphere over [lower, upper] (with the geodesic across each jump of
    T at a break), and 1 (0 for a closed curve).  ``error`` holds the
    quadrature's error estimates, ``critical`` the band's critical value
    at ``level`` (``df``, ``side``) and ``critical_error`` the error on it
    implied by ``error``.

    The shape is read from every point the engine evaluated, never from a
    printed grid: ``rank`` is the numerical rank of the directions
    (relative 1e-8), ``extent`` the angle of the arc T covers on its great
    circle where that rank is 2 (else 0), ``spread`` the largest angle
    found between two directions, ``jumps`` the sum of the angles T jumps
    by at breaks (``njumps`` of them).  ``bound`` names the rule that gave
    ``critical``: ``"exact"`` (rank 1: the pointwise value; rank 2: the
    exact arc tail's), ``"tube"``, ``"closed"`` (a closed curve: the
    up-crossings plus the joint exceedance of its two directions spread
    furthest apart), ``"scheffe"`` (Scheffe's sqrt(r F(r, df)) where it is
    below the others) or ``"pointwise"`` (the floor every band keeps);
    ``pointwise`` and ``scheffe`` are those two values.

    ``numpy.asarray`` of it is ``kappa``; :func:`sorvin.critical_value`
    and :func:`sorvin.tail_probability` of it apply the same rule at any
    level and side.
    """

    kappa: np.ndarray
    error: np.ndarray
    d: int
    df: float
    level: float
    side: str
    critical: float
    critical_error: float
    lower: float
    upper: float
    closed: bool
    settled: bool
    rank: int
    extent: float
    spread: float
    jumps: float = 0.0
    njumps: int = 0
    bound: str = "tube"
    pointwise: float = math.nan
    scheffe: float = math.inf

    def __array__(self, dtype=None):
        return np.asarray(self.kappa, dtype=dtype)

    def shape_dict(self) -> dict:
        """The shape of the directions as the engine's band rule reads it."""
        return {"rank": int(self.rank), "extent": float(self.extent),
                "spread": float(self.spread), "jumps": float(self.jumps),
                "njumps": int(self.njumps)}

    def __repr__(self) -> str:
        k = ", ".join(f"{v:.6g}" for v in self.kappa)
        proc = "Gaussian" if self.df == math.inf else f"t with {self.df:.6g} df"
        return (f"TubeKappa(kappa=({k}), over [{self.lower:.6g}, {self.upper:.6g}], "
                f"critical={self.critical:.6g} ({self.bound}) at level {self.level:g}, "
                f"{self.side}, {proc})")


def _factor(cov: Any, k: int) -> np.ndarray:
    # L' with cov = L L': Cholesky, or for a semi-definite cov the
    # eigen-decomposition without its null space (u's geometry does not
    # depend on which factor: any two differ by an orthogonal map).
    try:
        c = np.asarray(cov, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError("'cov' must be a numeric k x k matrix") from e
    if c.shape != (k, k):
        raise ValueError(f"'cov' must be a {k} x {k} matrix (k = len(coef)), not {c.shape}")
    if not np.all(np.isfinite(c)):
        raise ValueError("'cov' must be finite")
    scale = np.max(np.abs(c)) if c.size else 0.0
    if not scale > 0:
        raise ValueError("'cov' is zero")
    if np.max(np.abs(c - c.T)) > 1e-10 * scale:
        raise ValueError("'cov' must be symmetric")
    try:
        return np.linalg.cholesky(c).T
    except np.linalg.LinAlgError:
        w, v = np.linalg.eigh((c + c.T) / 2)
        if w[0] < -1e-10 * w[-1]:
            raise ValueError("'cov' must be positive semi-definite") from None
        keep = w > 1e-12 * w[-1]
        return (v[:, keep] * np.sqrt(w[keep])).T


def _check_rows(b: Any, n: int, k: int) -> np.ndarray:
    b = np.asarray(b, dtype=np.float64)
    if b.shape != (n, k):
        raise ValueError(f"'rows' must return an n x k array (n = {n} points, k = {k} "
                         f"coefficients), not shape {b.shape}")
    if not np.all(np.isfinite(b)):
        raise ValueError("'rows' returned non-finite values")
    return b


def _range(lower: Any, upper: Any) -> tuple[float, float]:
    if lower is None or upper is None:
        raise ValueError("'lower' and 'upper' must be given")
    lo, hi = _real_scalar(lower, "lower"), _real_scalar(upper, "upper")
    if not math.isfinite(lo):
        raise ValueError("'lower' must be finite")
    if not math.isfinite(hi):
        raise ValueError("'upper' must be finite")
    if not lo < hi:
        raise ValueError(f"'lower' ({lo:g}) must be below 'upper' ({hi:g})")
    return lo, hi


def _level(level: Any, side: str) -> float:
    lv = _real_scalar(level, "level")
    if not 0 < lv < 1:
        raise ValueError("'level' must lie strictly between 0 and 1")
    if side != "two-sided" and lv <= 0.5:
        raise ValueError("'level' must exceed 0.5 for a one-sided band")
    return lv


def _grid_size(n: Any) -> int:
    if isinstance(n, bool) or not isinstance(n, numbers.Integral):
        raise TypeError("'n' must be a whole number")
    if n < 2:
        raise ValueError(f"'n' must be at least 2, not {n}")
    return int(n)


def _df(df: Any) -> float:
    # The process's df: math.inf for the Gaussian process (0 or above 1e9).
    nu = _process_nu(df)
    return math.inf if nu == 0 else nu


def _engine_kappa(rows: RowFunction, lt: np.ndarray, lower: float, upper: float, df: float,
                  level: float, side: str, breaks: Optional[Sequence[float]],
                  degree: Optional[int], tol: float, name: str, k: Optional[int] = None
                  ) -> TubeKappa:
    # kappa, the shape and the band's critical value from the engine; lt
    # None: the rows are the directions themselves (k of them).
    k = lt.shape[1] if lt is not None else k

    def directions(x: np.ndarray) -> np.ndarray:
        b = _check_rows(rows(x), x.shape[0], k)
        return b.T if lt is None else lt @ b.T

    sides = 2 if side == "two-sided" else 1
    br = [] if breaks is None else [float(b) for b in np.ravel(np.asarray(breaks, float))]
    deg = -1 if degree is None else int(degree)
    if not -1 <= deg <= 14:
        raise ValueError("'degree' must be between 0 and 14 (or None)")
    r = engine_result(
        lambda: _core.curve_kappa(directions, lower, upper, br, deg, TARGET, df, sides, level,
                                  float(tol)), name)
    return curve_kappa_of(r, df, level, side, lower, upper)


def engine_result(run: Callable[[], dict], name: str) -> dict:
    """The engine's curve result ``run()`` (a dict of _core), its refusals named.

    A zero or reversing standard error is refused naming the covariate
    ``name``; a length that did not settle warns.
    """
    try:
        r = run()
    except ValueError as e:
        msg = str(e)
        if msg.startswith(("the standard error is 0", "the directions reverse")):
            raise ValueError(f"{msg.replace('x = ', f'{name} = ')}: no band through it") from None
        raise
    if not r["settled"]:
        warnings.warn("the curve's length did not settle to its tolerance; kappa holds the "
                      f"last estimate (error {r['error'][0]:.3g})", RuntimeWarning, stacklevel=4)
    return r


def curve_kappa_of(r: dict, df: float, level: float, side: str, lower: float,
                   upper: float) -> TubeKappa:
    """The TubeKappa of an engine's curve result ``r`` (a dict of _core)."""
    shape = r["shape"]
    return TubeKappa(kappa=np.array(r["kappa"]), error=np.array(r["error"]), d=1, df=df,
                     level=level, side=side, critical=float(r["critical"]),
                     critical_error=float(r["critical_error"]), lower=lower, upper=upper,
                     closed=bool(r["closed"]), settled=bool(r["settled"]),
                     rank=int(shape["rank"]), extent=float(shape["extent"]),
                     spread=float(shape["spread"]), jumps=float(shape["jumps"]),
                     njumps=int(shape["njumps"]), bound=str(r["bound"]),
                     pointwise=float(r["pointwise"]), scheffe=float(r["scheffe"]))


def derivative_rows(rows: RowFunction, lower: float, upper: float,
                    breaks: Sequence[float] = ()) -> RowFunction:
    """The row function of d/dx rows(x) on [lower, upper], by the engine's
    one difference rule: fourth-order differences that never reach across
    a break or past an end (one-sided near them; at a break the right
    piece's, at ``upper`` the left one's)."""
    br = [float(b) for b in breaks]

    def drows(x: np.ndarray) -> np.ndarray:
        x = np.ascontiguousarray(np.asarray(x, dtype=float).ravel())
        if x.size == 0:
            return np.asarray(rows(x), dtype=float).reshape(0, -1)

        def transposed(z: np.ndarray) -> np.ndarray:
            return np.asarray(rows(z), dtype=float).T

        return _core.derivative_rows(transposed, x, lower, upper, br).T

    return drows


def _linear_band(rows: RowFunction, lt: np.ndarray, coef: np.ndarray, kappa: TubeKappa, n: int,
                 name: str):
    # x, fit, se and the critical value on the grid of n points.
    x = np.linspace(kappa.lower, kappa.upper, n)
    b = _check_rows(rows(x), n, coef.size)
    fit = b @ coef
    se = np.sqrt(np.sum((lt @ b.T) ** 2, axis=0))
    small = se <= 1e-12 * np.max(se)
    if np.any(small):
        raise ValueError(f"the standard error is 0 at {name} = {x[np.argmax(small)]!r}: "
                         "no band through it")
    return x, fit, se


def _frame(x, mean, se, lower, upper, kappa: TubeKappa, extra: Optional[dict] = None):
    import pandas as pd

    out = pd.DataFrame({"x": x, "mean": mean, "mean_se": se, "lower": lower, "upper": upper,
                        "critical": np.full(x.shape, kappa.critical)})
    out.attrs.update({"kappa": tuple(float(v) for v in kappa.kappa), "df": kappa.df,
                      "level": kappa.level, "side": kappa.side,
                      "kappa_error": tuple(float(v) for v in kappa.error),
                      "bound": kappa.bound, "rank": kappa.rank,
                      "extent": kappa.extent, "spread": kappa.spread, "closed": kappa.closed,
                      "pointwise_critical": kappa.pointwise})
    if extra:
        out.attrs.update(extra)
    return out


def _ends(fit, se, c, side):
    lo = fit - c * se if side != "upper" else np.full(fit.shape, -np.inf)
    hi = fit + c * se if side != "lower" else np.full(fit.shape, np.inf)
    return lo, hi


def _prepare(rows, cov, coef, df, level, side, lower, upper):
    if not callable(rows):
        raise TypeError("'rows' must be a function of the points returning an n x k array")
    b = np.asarray(coef, dtype=np.float64).ravel()
    if b.size == 0 or not np.all(np.isfinite(b)):
        raise ValueError("'coef' must be a non-empty finite vector")
    side = _check_side(side)
    return b, _factor(cov, b.size), _df(df), _level(level, side), side, _range(lower, upper)


def linear_kappa(rows: RowFunction, cov: Any, lower: float, upper: float, df: float = math.inf,
                 level: float = 0.95, side: str = "two-sided", *,
                 breaks: Optional[Sequence[float]] = None, degree: Optional[int] = None,
                 tol: float = 0.0) -> TubeKappa:
    """Tube coefficients of the curve x -> L' rows(x), cov = L L'.

    See :func:`tube_kappa`; here for a row function and its covariance.
    """
    cov_ = np.asarray(cov, dtype=np.float64)
    if cov_.ndim != 2 or cov_.shape[0] != cov_.shape[1] or cov_.shape[0] == 0:
        raise ValueError(f"'cov' must be a square k x k matrix, not of shape {cov_.shape}")
    k = cov_.shape[0]
    _, lt, nu, lv, side, (lo, hi) = _prepare(rows, cov_, np.zeros(k), df, level, side,
                                             lower, upper)
    return _engine_kappa(rows, lt, lo, hi, nu, lv, side, breaks, degree, tol, "x")


def band(rows: RowFunction, cov: Any, coef: Any, df: float = math.inf, level: float = 0.95,
         side: str = "two-sided", lower: Optional[float] = None,
         upper: Optional[float] = None, n: int = 201, *,
         breaks: Optional[Sequence[float]] = None, degree: Optional[int] = None,
         tol: float = 0.0):
    """Simultaneous band for any linear fit, from its row function.

    The fit at x is ``rows(x) @ coef`` with the covariance ``cov`` of
    ``coef``; the band is fit +/- c se(x), se(x) = |L' b(x)| with
    cov = L L' (Cholesky, or an eigen-decomposition for a semi-definite
    cov), and c the critical value for the curve T(x) = L' b(x) / se(x)
    over [lower, upper] by the geometry engine's band rule: the exact one
    where the directions have rank 1 or 2, a closed curve's own bound,
    else the tube formula's or Scheffe's, whichever is smaller, and never
    below the pointwise value (``attrs["bound"]`` says which).  The rule
    reads the directions' shape from the engine's own points, so the grid
    size ``n`` does not move c.

    Parameters
    ----------
    rows : callable
        ``rows(x)`` maps a 1-D float array of n points to the n x k array
        of the fit's rows b(x) (a design row for each point, or its
        derivative for a derivative band).
    cov : array_like
        k x k covariance of ``coef``, symmetric positive semi-definite.
    coef : array_like
        The k coefficients.
    df : float
        Degrees of freedom of the t process; ``math.inf`` (or 0) for the
        Gaussian process, also used above 1e9.
    level : float
        Simultaneous coverage, in (0, 1).
    side : {"two-sided", "upper", "lower"}
        A one-sided band has the other bound at -inf or inf.
    lower, upper : float
        The range of x (required).
    n : int
        Grid points, at least 2.
    breaks : sequence of float, optional
        Points where the rows are only piecewise smooth (spline knots).
    degree : int, optional
        The rows are polynomials of at most this degree between the
        breaks (3 for a cubic spline): the engine then differentiates
        them exactly.
    tol : float
        A relative tolerance on kappa0 beyond what the critical value
        needs (0: none).

    Returns
    -------
    pandas.DataFrame
        Columns ``x``, ``mean``, ``mean_se``, ``lower``, ``upper``,
        ``critical``; ``attrs`` holds ``kappa``, ``kappa_error``, ``df``,
        ``level``, ``side``, ``rank``, ``extent``, ``spread`` (of the
        directions), ``closed``, ``pointwise_critical`` and ``bound``
        (``"exact"``, ``"tube"``, ``"closed"``, ``"scheffe"`` or
        ``"pointwise"``).

    Raises
    ------
    TypeError, ValueError
        A bad argument (named), or a point where se = 0 (located).

    Examples
    --------
    A straight line b(x) = (1, x) with cov = I over [-1, 1]: T turns by
    pi/2, the angle between (1, -1) and (1, 1).

    >>> import math, numpy as np, sorvin
    >>> rows = lambda x: np.column_stack([np.ones_like(x), x])
    >>> b = sorvin.band(rows, np.eye(2), [1.0, 2.0], lower=-1, upper=1, n=5)
    >>> round(b.attrs["kappa"][0] / math.pi, 10)
    0.5
    >>> b.round(4)
         x  mean  mean_se   lower   upper  critical
    0 -1.0  -1.0   1.4142 -4.3257  2.3257    2.3516
    1 -0.5   0.0   1.1180 -2.6292  2.6292    2.3516
    2  0.0   1.0   1.0000 -1.3516  3.3516    2.3516
    3  0.5   2.0   1.1180 -0.6292  4.6292    2.3516
    4  1.0   3.0   1.4142 -0.3257  6.3257    2.3516
    >>> b.attrs["bound"], b.attrs["rank"]
    ('exact', 2)
    """
    b, lt, nu, lv, side, (lo, hi) = _prepare(rows, cov, coef, df, level, side, lower, upper)
    n = _grid_size(n)
    kappa = _engine_kappa(rows, lt, lo, hi, nu, lv, side, breaks, degree, tol, "x")
    x, fit, se = _linear_band(rows, lt, b, kappa, n, "x")
    lo_, hi_ = _ends(fit, se, kappa.critical, side)
    return _frame(x, fit, se, lo_, hi_, kappa)
