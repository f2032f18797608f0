"""Critical values and tail probabilities from tube coefficients.

The numbers come from the sorvin C++ library and, for a :class:`TubeKappa`
that carries the shape of its directions, from the geometry engine's
band rule, both compiled into :mod:`sorvin._core`; this module checks the
arguments and never returns a library sentinel as an answer.
"""

from __future__ import annotations

import math
import numbers
from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _core

__all__ = ["critical_value", "tail_probability", "GAUSSIAN_DF"]

#: Above this many degrees of freedom the t process is taken as Gaussian:
#: there the t tails lose more to rounding than the Gaussian limit is off
#: (both about 1e-9 in the critical value at df = 1e9).  The geometry
#: engine's threshold (its policy's df), read from :mod:`sorvin._core`.
GAUSSIAN_DF = float(_core.GAUSSIAN_DF)

ArrayLike = npt.ArrayLike
Result = Union[float, np.ndarray]


def _real_array(x: Any, name: str) -> np.ndarray:
    # A float64 array of any shape from real numbers; bools, strings,
    # complex and objects are refused.
    if isinstance(x, (str, bytes)):
        raise TypeError(f"'{name}' must be numeric, not a string")
    try:
        a = np.asarray(x)
    except (TypeError, ValueError) as e:
        raise TypeError(f"'{name}' must be numeric") from e
    if a.dtype.kind not in "iuf":
        raise TypeError(f"'{name}' must be numeric (real numbers), not {a.dtype}")
    return a.astype(np.float64)


def _unwrap(x: Any) -> Any:
    # A numeric 0-d array is its scalar.
    if isinstance(x, np.ndarray) and x.ndim == 0 and x.dtype.kind in "iuf":
        return x.item()
    return x


def _real_scalar(x: Any, name: str) -> float:
    x = _unwrap(x)
    if isinstance(x, bool) or not isinstance(x, numbers.Real):
        raise TypeError(f"'{name}' must be a single real number")
    try:
        return float(x)
    except OverflowError:  # an int beyond the doubles
        return math.inf if x > 0 else -math.inf


def _check_kappa(kappa: Any, d: Any) -> tuple[np.ndarray, int]:
    # The coefficients as a contiguous float64 vector and d as an int, or
    # an error naming what is wrong.
    k = _real_array(kappa, "kappa")
    if k.ndim > 1:
        raise ValueError("'kappa' must be one-dimensional")
    k = np.ascontiguousarray(np.atleast_1d(k))
    if k.size == 0:
        raise ValueError("'kappa' must be non-empty")
    if not np.all(np.isfinite(k)):
        raise ValueError("'kappa' must be finite")
    d = 1 if d is None else _unwrap(d)
    if isinstance(d, bool) or not isinstance(d, numbers.Real):
        raise TypeError("'d' must be a single non-negative whole number")
    if not isinstance(d, numbers.Integral):
        if not math.isfinite(d) or d != math.floor(d):
            raise ValueError("'d' must be a single non-negative whole number")
    d = int(d)
    if d < 0:
        raise ValueError("'d' must be a single non-negative whole number")
    if d > 2**31 - 3:  # d + 2 must be a C int
        raise ValueError("'d' is too large")
    if k.size > d + 2:
        raise ValueError(
            "'kappa' has more coefficients than the dimension allows (len(kappa) > d + 2)"
        )
    if k[0] < 0:
        raise ValueError(
            "'kappa[0]' (kappa0, the volume of the curve on the sphere) must not be negative"
        )
    if np.all(k == 0):
        raise ValueError("'kappa' must have a positive coefficient")
    return k, d


def _process_nu(df: Any) -> float:
    # 0 or more than GAUSSIAN_DF degrees of freedom: the Gaussian process
    # (the library's nu = 0).
    nu = _real_scalar(df, "df")
    if math.isnan(nu):
        raise ValueError("'df' must be a single number, not NaN")
    if nu < 0:
        raise ValueError("'df' must not be negative")
    return 0.0 if nu > GAUSSIAN_DF else nu


def _check_side(side: Any) -> str:
    if not isinstance(side, str):
        raise TypeError("'side' must be a string: 'two-sided', 'upper' or 'lower'")
    if side in ("two-sided", "two.sided"):
        return "two-sided"
    if side in ("upper", "lower"):
        return side
    raise ValueError(f"'side' must be 'two-sided', 'upper' or 'lower', not {side!r}")


def _shaped(out: np.ndarray, scalar: bool) -> Result:
    return float(out) if scalar else out


# The default df: a private inf, so that a TubeKappa's own df is used
# unless one is given (an explicit math.inf is another object).
_DEFAULT_DF = float("inf")


def _shape_of(kappa: Any) -> Optional[Any]:
    # A TubeKappa that carries the shape of its directions, else None.
    if isinstance(kappa, np.ndarray) or getattr(kappa, "rank", None) is None:
        return None
    return kappa if hasattr(kappa, "shape_dict") else None


def _arguments(kappa: Any, d: Any, df: Any, side: Any) -> tuple:
    """The checked arguments of critical_value and tail_probability.

    A kappa from ``tube_kappa`` brings its dimension and, where ``df`` is
    left at its default, its degrees of freedom; a ``d`` that disagrees
    with its dimension is an error.
    """
    tk = _shape_of(kappa)
    if tk is not None:
        if d is not None and _unwrap(d) != tk.d:
            raise ValueError(f"'d' = {d}, but these coefficients are for dimension {tk.d}")
        d = tk.d
        if df is _DEFAULT_DF:
            df = tk.df
    k, d = _check_kappa(kappa, d)
    return tk, k, d, _process_nu(df), _check_side(side)


def check_one_sided(level: Any, side: str) -> None:
    """One side's level must be at least 0.5: below it the bound would lie
    beyond the fit, on the other side (NaN passes)."""
    if side != "two-sided" and np.any(np.asarray(level) < 0.5):
        raise ValueError("'level' must be at least 0.5 for a one-sided band: below it the "
                         "bound would lie beyond the fit, on the other side")


def _engine_df(nu: float) -> float:
    # The engine's df: infinity for the Gaussian process (the library's 0).
    return math.inf if nu == 0 else nu


def _band_critical(tk: Any, k: np.ndarray, d: int, nu: float, side: str,
                   levels: np.ndarray) -> np.ndarray:
    # The engine's band rule at checked levels (NaN stays NaN).
    out = np.full(levels.shape, np.nan)
    ok = ~np.isnan(levels)
    if np.any(ok):
        r = _core.band_critical(np.ascontiguousarray(k), d, tk.shape_dict(), bool(tk.closed),
                                _engine_df(nu), 2 if side == "two-sided" else 1,
                                np.ascontiguousarray(levels[ok]))
        cv = np.asarray(r["critical"])
        if np.any(np.isnan(cv)):
            first = levels[ok][np.argmax(np.isnan(cv))]
            raise ValueError(
                f"no critical value found for 'level' {first:.15g} with these coefficients"
            )
        out[ok] = cv
    return out


def critical_value(
    kappa: ArrayLike,
    level: ArrayLike = 0.95,
    df: float = _DEFAULT_DF,
    side: str = "two-sided",
    d: Optional[int] = None,
) -> Result:
    """Critical value of a simultaneous band by the tube formula.

    For plain coefficients, the threshold ``c`` at which the tube-formula
    tail probability of the maximum of a unit-variance Gaussian or t
    process equals ``1 - level``: P(max |T(x)'Z| > c) for a two-sided
    band, P(max T(x)'Z > c), half of it, for one side.  For a
    :class:`TubeKappa` (from :func:`tube_kappa`), the geometry engine's
    band rule on its kappa and the shape of its directions, as the band
    itself took it: exact for rank 1 and a rank-2 arc, a closed curve's
    own bound, the tube formula, Scheffe's value where smaller, never
    below the pointwise value.

    Parameters
    ----------
    kappa : array_like of float or TubeKappa
        Tube coefficients; ``kappa[i]`` belongs to dimension ``d + 1 - i``,
        at most ``d + 2`` of them, ``kappa[0]`` not negative, one positive
        (a single number is one coefficient).  A TubeKappa brings its
        dimension, df and shape.
    level : float or array_like of float
        Coverage levels, strictly between 0 and 1 (at least 0.5 for a
        one-sided band, 0.5 itself only with a TubeKappa); NaN gives NaN.
    df : float
        Degrees of freedom of the t process; 0 or ``math.inf`` (the
        default; a TubeKappa's own df) for the Gaussian process.  Above
        ``GAUSSIAN_DF`` (1e9) the Gaussian process is used.
    side : {"two-sided", "upper", "lower"}
        ``"two-sided"`` (also ``"two.sided"``) for a band fit +/- c se; a
        one-sided band takes half the two-sided tail.
    d : int, optional
        Dimension of the region: 1 (the default) for a curve over an
        interval, 2 for a surface, 0 for a single point.

    Returns
    -------
    float or numpy.ndarray
        A float for a scalar ``level``, else an array of its shape.

    Raises
    ------
    TypeError
        An argument of the wrong type.
    ValueError
        An invalid value, or a level the library finds no critical value
        for (each value is checked against the tail it was asked for).

    Examples
    --------
    A straight line over the whole line gives the Working-Hotelling
    value sqrt(2 F(0.95; 2, 20)):

    >>> import math, sorvin
    >>> round(sorvin.critical_value([math.pi, 0.0], 0.95, df=20), 6)
    2.643039
    >>> sorvin.critical_value([math.pi, 0.0], [0.9, 0.95, 0.99]).round(6)
    array([2.145966, 2.447747, 3.034854])

    One coefficient in dimension 0 is the pointwise normal quantile:

    >>> round(sorvin.critical_value([1.0], 0.95, d=0), 6)
    1.959964
    >>> round(sorvin.critical_value([1.0], 0.95, d=0, side="upper"), 6)
    1.644854
    """
    tk, k, d, nu, side = _arguments(kappa, d, df, side)
    lv = _real_array(level, "level")
    if tk is not None:
        flat = lv.ravel()
        ok = ~np.isnan(flat)
        if np.any((flat[ok] <= 0) | (flat[ok] >= 1)):
            raise ValueError("'level' must lie strictly between 0 and 1")
        check_one_sided(flat[ok], side)
        out = _band_critical(tk, k, d, nu, side, flat)
        return _shaped(out.reshape(lv.shape), lv.ndim == 0)
    scalar = lv.ndim == 0
    flat = lv.ravel()
    ok = ~np.isnan(flat)
    if np.any((flat[ok] <= 0) | (flat[ok] >= 1)):
        raise ValueError("'level' must lie strictly between 0 and 1")
    # The library's tube formula has no value at one side's 1/2 (its
    # two-sided level 0); the engine's rule has.
    if side != "two-sided" and np.any(flat[ok] == 0.5):
        raise ValueError("'level' = 0.5 for a one-sided band needs the shape of the directions: "
                         "give a TubeKappa (sorvin.tube_kappa)")
    check_one_sided(flat[ok], side)
    # The library's entry is two-sided; a one-sided tail is half of it.
    lib = flat if side == "two-sided" else 2 * flat - 1
    out = np.full(flat.shape, np.nan)
    if np.any(ok):
        want = np.ascontiguousarray(lib[ok])
        cv = _core.scritval(k, d, want, nu)
        # The library answers what it cannot solve with a sentinel: each
        # value must have the tail it was asked for (NaN fails too).
        p = _core.stailp(cv, k, d, nu)
        alpha = 1 - want
        bad = ~np.isfinite(cv) | ~(np.abs(p - alpha) <= 1e-7 * alpha)
        if np.any(bad):
            first = flat[ok][np.argmax(bad)]
            raise ValueError(
                f"no critical value found for 'level' {first:.15g} with these coefficients"
            )
        out[ok] = cv
    return _shaped(out.reshape(lv.shape), scalar)


def tail_probability(
    c: ArrayLike,
    kappa: ArrayLike,
    d: Optional[int] = None,
    df: float = _DEFAULT_DF,
    side: str = "two-sided",
) -> Result:
    """Tail probability of the maximum of a process by the tube formula.

    The tube-formula approximation to P(max |T(x)'Z| > c) (two-sided) or
    P(max T(x)'Z > c) (one side, half of it), capped at 1.  For a
    :class:`TubeKappa` the tail the geometry engine's band rule bounds,
    with its ``d`` and, unless given, its ``df``: exact for directions of
    rank 1 and a rank-2 arc; otherwise the smaller of the closed curve's
    bound or the tube formula's and Scheffe's tail, at least the
    pointwise tail, so that the band's critical value is its root.

    Parameters
    ----------
    c : float or array_like of float
        Thresholds; ``inf`` gives 0, any ``c <= 0`` (``-inf`` too) gives
        1, NaN gives NaN.
    kappa : array_like of float
        Tube coefficients, as for :func:`critical_value`.
    d : int, optional
        Dimension of the region, 1 (a curve) by default.
    df : float
        Degrees of freedom of the t process; 0 or ``math.inf`` (the
        default; a TubeKappa's own df) for the Gaussian process, which is
        also used above ``GAUSSIAN_DF``.
    side : {"two-sided", "upper", "lower"}
        A one-sided tail is half the two-sided one.

    Returns
    -------
    float or numpy.ndarray
        A float for a scalar ``c``, else an array of its shape.  The tube
        formula is an expansion: where it exceeds 1 (small ``c``) the
        result is 1.

    Examples
    --------
    For a straight line over the whole line the Gaussian tail is
    exp(-c^2 / 2), down to the far tail:

    >>> import math, sorvin
    >>> round(sorvin.tail_probability(2.0, [math.pi, 0.0]), 6)
    0.135335
    >>> sorvin.tail_probability([2.0, 37.0], [math.pi, 0.0])
    array([1.35335283e-001, 5.31406836e-298])
    >>> sorvin.tail_probability([0.1, 0.0, math.inf], [40.0, 1.0])
    array([1., 1., 0.])
    >>> round(sorvin.tail_probability(2.0, [1.0], d=0, df=10, side="upper"), 6)
    0.036694
    """
    tk, k, d, nu, side = _arguments(kappa, d, df, side)
    cc = _real_array(c, "c")
    scalar = cc.ndim == 0
    if tk is not None:
        flat = cc.ravel()
        out = np.full(flat.shape, np.nan)
        ok = ~np.isnan(flat)
        if np.any(ok):
            out[ok] = _core.band_tail(np.ascontiguousarray(flat[ok]), np.ascontiguousarray(k), d,
                                      tk.shape_dict(), bool(tk.closed), _engine_df(nu),
                                      2 if side == "two-sided" else 1)
        return _shaped(out.reshape(cc.shape), scalar)
    flat = cc.ravel()
    out = np.full(flat.shape, np.nan)
    out[flat == math.inf] = 0.0
    out[flat <= 0] = 1.0
    ok = np.isfinite(flat) & (flat > 0)
    if np.any(ok):
        p = _core.stailp(np.ascontiguousarray(flat[ok]), k, d, nu)
        out[ok] = p if side == "two-sided" else p / 2
    # The tube formula is an expansion; for small c it exceeds 1.
    out = np.minimum(out, 1.0)
    return _shaped(out.reshape(cc.shape), scalar)
