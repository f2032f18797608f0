"""The engine's side of a curve's band: TubeKappa, the covariance's factor
L' (cov = L L'), the checks of the band's arguments, the engine's curve
kappa and critical value for a directions function, derivative rows by
the engine's difference rule, and a curve's results from them."""

from __future__ import annotations

import math
import numbers
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _core
from ._results import from_kappa, plain_scale
# _check_side is read from here by the smoothers.
from ._tails import _check_side, _process_nu, _real_scalar, check_one_sided  # noqa: F401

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
    by at breaks (``njumps`` of them), ``reversals`` the references inside
    the range where the rows vanish and T reverses (kappa and the shape
    are then of the curve continued through them; a one-sided value is
    pinched there).  ``bound`` names the rule that gave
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
    reversals: int = 0

    def __array__(self, dtype=None):
        return np.asarray(self.kappa, dtype=dtype)

    def shape_dict(self) -> dict:
        """The shape of the directions as the engine's band rule reads it."""
        return {"rank": int(self.rank), "extent": float(self.extent),
                "spread": float(self.spread), "jumps": float(self.jumps),
                "njumps": int(self.njumps), "reversals": int(self.reversals)}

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


def level_of(level: Any, alpha: Any, side: str) -> float:
    """The coverage from ``level`` or statsmodels' ``alpha`` = 1 - level
    (0.95 where neither is given; both must agree where both are)."""
    lv = None if level is None else _real_scalar(level, "level")
    if alpha is not None:
        a = _real_scalar(alpha, "alpha")
        if not 0 < a < 1:
            raise ValueError("'alpha' must lie strictly between 0 and 1")
        if lv is not None and abs(lv - (1 - a)) > 1e-12:
            raise ValueError(f"'level' ({lv:g}) and 'alpha' ({a:g}) disagree: 'level' is "
                             "1 - 'alpha'; give one of them")
        lv = 1 - a
    if lv is None:
        lv = 0.95
    if not 0 < lv < 1:
        raise ValueError("'level' must lie strictly between 0 and 1")
    check_one_sided(lv, side)
    return lv


def _level(level: Any, side: str) -> float:
    return level_of(level, None, side)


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

    return source_kappa(directions, lower, upper, df, level, side, breaks, degree, tol, name)


def source_kappa(directions: Callable[[np.ndarray], np.ndarray], lower: float, upper: float,
                 df: float, level: float, side: str, breaks: Optional[Sequence[float]],
                 degree: Optional[int], tol: float, name: str, warn: bool = True,
                 reference: Optional[float] = None) -> TubeKappa:
    """The TubeKappa of the curve of ``directions(x)`` (r x m for m points)
    over [lower, upper] from the engine; ``name`` is the covariate's, in
    its refusals; ``warn`` False where a length that does not settle is
    expected; ``reference`` a point where the directions vanish (the
    curve continued through it, a one-sided band pinched there)."""
    sides = 2 if side == "two-sided" else 1
    br = [] if breaks is None else [float(b) for b in np.ravel(np.asarray(breaks, float))]
    deg = -1 if degree is None else int(degree)
    if not -1 <= deg <= 14:
        raise ValueError("'degree' must be between 0 and 14 (or None)")
    x0 = math.nan if reference is None else float(reference)
    try:
        r = engine_result(
            lambda: _core.curve_kappa(directions, lower, upper, br, deg, TARGET, df, sides,
                                      level, float(tol), x0), name, warn)
    except ValueError as e:
        # The engine reports a zero se or a reversal within 2h of the
        # reference at the reference itself: the curve is flat there.
        if reference is not None and str(e).endswith(f"{name} = {x0!r}: no band through it"):
            raise ValueError(f"the standard error is 0 at {name} = {x0:.8g}, so the band is "
                             f"degenerate there: the curve is flat at its reference "
                             f"{x0:.8g}; choose another reference") from None
        raise
    return curve_kappa_of(r, df, level, side, lower, upper)


def engine_result(run: Callable[[], dict], name: str, warn: bool = True) -> dict:
    """The engine's curve result ``run()`` (a dict of _core), its refusals named.

    A zero or reversing standard error is refused naming the covariate
    ``name``; a length that did not settle warns (unless ``warn`` is False).
    """
    try:
        r = run()
    except ValueError as e:
        msg = str(e)
        if msg.startswith(("the standard error is 0", "the directions reverse")):
            raise ValueError(f"{msg.replace('x = ', f'{name} = ')}: no band through it") from None
        raise
    if not r["settled"] and warn:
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
                     pointwise=float(r["pointwise"]), scheffe=float(r["scheffe"]),
                     reversals=int(shape.get("reversals", 0)))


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


def _frame(x, mean, se, lower, upper, kappa: TubeKappa, extra: Optional[dict] = None):
    # A curve's results along "x" (its columns, kappa and extra facts).
    return from_kappa(np.asarray(x, dtype=float), mean, se, lower, upper, kappa, "x", extra)


def _ends(fit, se, c, side):
    return plain_scale(fit, se, c, side)


def _tolerance(tol: Any) -> float:
    # An extra relative tolerance on kappa0: 0 (none) or a small positive number.
    t = _real_scalar(tol, "tol")
    if not (math.isfinite(t) and 0 <= t < 1):
        raise ValueError(f"'tol' must be 0 (none) or a relative tolerance in (0, 1), not {t:g}")
    return t
