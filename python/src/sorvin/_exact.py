"""Exact tails for directions of rank 2, Scheffe's bound for any rank, and
the rule that picks a band's critical value.

When every direction lies in a plane, the unit curve T(x) runs along a
great circle and covers an arc of angular extent theta.  In that plane
Z = R (cos phi, sin phi) with phi uniform and independent of R, and
S(r) = P(R > r) is exp(-r^2 / 2) for a Gaussian process and
(1 + r^2 / df)^(-df / 2) for a t process (R^2 / 2 ~ F(2, df)).  The
supremum of <T, Z> over the arc is R cos d, d the angular distance from
phi to the arc.  With K(a, b) = (1 / pi) int_a^b S(c / cos psi) dpsi,
for c > 0:

- one side: min(theta, 2 pi) / (2 pi) S(c) + K(0, min(pi / 2, pi - theta / 2));
- two-sided: theta / pi S(c) + 2 K(0, (pi - theta) / 2) for theta < pi,
  S(c) for theta >= pi.

K(0, pi / 2) is the pointwise tail P(<e, Z> > c).  For c < 0 (one side)
the tail is 1 - K(theta / 2, pi / 2) at |c|; a two-sided tail at c <= 0 is
1.  K's other ranges are integrated by adaptive 20-point Gauss-Legendre
quadrature to 1e-14 of the tail.  The t, F and chi-square tails come from
the library's incomplete beta and gamma ratios, so only numpy is needed.
"""

from __future__ import annotations

import math
from typing import Any, Callable, Optional

import numpy as np

from . import _core
from ._tails import GAUSSIAN_DF, _real_array, _real_scalar, _shaped

__all__ = ["arc_tail", "arc_critical", "scheffe_critical", "arc_extent", "directions_rank",
           "band_critical", "RANK_TOL"]

#: Singular values below this fraction of the largest do not count towards
#: the rank of a band's directions: a component that small moves no
#: critical value by more than about that relative amount.
RANK_TOL = 1e-8

_GL_X, _GL_W = np.polynomial.legendre.leggauss(20)


def _surv(r: np.ndarray, nu: float) -> np.ndarray:
    # S(r) = P(R > r) for the radius of the process in the plane (nu = 0:
    # Gaussian).
    if nu == 0:
        return np.exp(-r * r / 2)
    return np.exp(-nu / 2 * np.log1p(r * r / nu))


def _pointwise(c: float, nu: float) -> float:
    # P(<e, Z> > c) for c >= 0: the normal or t upper tail.
    if nu == 0:
        return 0.5 * math.erfc(c / math.sqrt(2.0))
    return 0.5 * _core.ibeta(nu / (nu + c * c), nu / 2, 0.5)


def _integral(c: float, lo: float, hi: float, nu: float, scale: float = 0.0) -> float:
    # K(lo, hi) at c > 0 to 1e-14 of 'scale' + K: globally adaptive
    # Gauss-Legendre, the panel whose halves move its value most split
    # until the moves sum to the tolerance.
    if hi <= lo:
        return 0.0

    def panel(a: float, b: float) -> float:
        h = (b - a) / 2
        return h * float(np.dot(_GL_W, _surv(c / np.cos(a + h + h * _GL_X), nu)))

    def split(a: float, b: float, whole: float):
        m = (a + b) / 2
        left, right = panel(a, m), panel(m, b)
        e = abs(left + right - whole) / 2
        return [(a, m, left, e), (m, b, right, e)]

    panels = split(lo, hi, panel(lo, hi))
    # 2000 panels: far past what a smooth integrand needs; a guard on rounding.
    while len(panels) < 2000:
        total = sum(p[2] for p in panels)
        if sum(p[3] for p in panels) <= 1e-14 * (scale * math.pi + total):
            break
        i = max(range(len(panels)), key=lambda j: panels[j][3])
        a, b, v, _ = panels.pop(i)
        panels.extend(split(a, b, v))
    return sum(p[2] for p in panels) / math.pi


def _tail1(c: float, theta: float, nu: float, one: bool) -> float:
    # The tail at one threshold c (not NaN).
    if c == math.inf:
        return 0.0
    if one:
        if c < 0:
            return 1 - _integral(-c, theta / 2, math.pi / 2, nu)
        s = float(_surv(np.float64(c), nu))
        th = min(theta, 2 * math.pi)
        hi = min(math.pi / 2, math.pi - th / 2)
        k = _pointwise(c, nu) if hi == math.pi / 2 else _integral(c, 0.0, hi, nu,
                                                                  th / (2 * math.pi) * s)
        return th / (2 * math.pi) * s + k
    if c <= 0:
        return 1.0
    s = float(_surv(np.float64(c), nu))
    if theta >= math.pi:
        return s
    hi = (math.pi - theta) / 2
    k = _pointwise(c, nu) if hi == math.pi / 2 else _integral(c, 0.0, hi, nu, theta / math.pi * s)
    return theta / math.pi * s + 2 * k


def _side(side: Any) -> bool:
    # True for one side.
    if not isinstance(side, str):
        raise TypeError("'side' must be a string: 'two-sided', 'upper' or 'lower'")
    if side in ("two-sided", "two.sided"):
        return False
    if side in ("upper", "lower"):
        return True
    raise ValueError(f"'side' must be 'two-sided', 'upper' or 'lower', not {side!r}")


def _theta(theta: Any) -> float:
    t = _real_scalar(theta, "theta")
    if not 0 <= t <= 2 * math.pi:  # NaN too
        raise ValueError("'theta' must be a single angle in [0, 2 pi]")
    return t


def _nu(df: Any) -> float:
    # 0, inf or above GAUSSIAN_DF: the Gaussian process (nu = 0).
    v = _real_scalar(df, "df")
    if not v >= 0:
        raise ValueError("'df' must be a single non-negative number (inf for a Gaussian process)")
    return 0.0 if v > GAUSSIAN_DF else v


def _levels(level: Any) -> np.ndarray:
    lv = _real_array(level, "level")
    ok = ~np.isnan(lv)
    if np.any((lv[ok] <= 0) | (lv[ok] >= 1)):
        raise ValueError("'level' must lie strictly between 0 and 1")
    return lv


def _brent(f: Callable[[float], float], a: float, b: float, fa: float, fb: float,
           tol: float) -> float:
    # Brent's root finder on [a, b] with f(a), f(b) of opposite signs.
    c, fc = a, fa
    d = e = b - a
    for _ in range(500):
        if (fb > 0) == (fc > 0):
            c, fc = a, fa
            d = e = b - a
        if abs(fc) < abs(fb):
            a, b, c = b, c, b
            fa, fb, fc = fb, fc, fb
        tol1 = 2 * 2.220446049250313e-16 * abs(b) + tol / 2
        m = (c - b) / 2
        if abs(m) <= tol1 or fb == 0:
            return b
        if abs(e) >= tol1 and abs(fa) > abs(fb):
            s = fb / fa
            if a == c:
                p, q = 2 * m * s, 1 - s
            else:
                q, r = fa / fc, fb / fc
                p = s * (2 * m * q * (q - r) - (b - a) * (r - 1))
                q = (q - 1) * (r - 1) * (s - 1)
            if p > 0:
                q = -q
            p = abs(p)
            if 2 * p < min(3 * m * q - abs(tol1 * q), abs(e * q)):
                e, d = d, p / q
            else:
                d = e = m
        else:
            d = e = m
        a, fa = b, fb
        b += d if abs(d) > tol1 else math.copysign(tol1, m)
        fb = f(b)
    return b


def _pointwise_quantile(lv: float, nu: float) -> float:
    # A point just below the pointwise quantile at coverage lv of one side
    # (the library's normal or t quantile, to its 1e-10, less 1e-8).
    q = float(_core.scritval(np.array([1.0]), 0, np.array([2 * lv - 1]), nu)[0])
    return q * (1 - 1e-8) if q > 0 else q - 1e-8


def arc_tail(c: Any, theta: float, df: float = math.inf, side: str = "two-sided"):
    """Exact tail of the maximum over an arc of a great circle.

    P(sup <T, Z> > c) (one side) or P(sup |<T, Z>| > c) (two-sided) for
    unit directions T covering an arc of angular extent ``theta`` of a
    great circle, Z Gaussian (``df`` inf) or t with ``df`` degrees of
    freedom.

    Examples
    --------
    Over a half turn or more the two-sided tail is the radius's,
    exp(-c^2 / 2) for the Gaussian process; theta = 0 is the pointwise tail:

    >>> import math, sorvin._exact as ex
    >>> round(ex.arc_tail(2.0, math.pi) / math.exp(-2.0), 12)
    1.0
    >>> round(ex.arc_tail(1.959963984540054, 0.0), 12)
    0.05
    """
    one = _side(side)
    th = _theta(theta)
    nu = _nu(df)
    cc = _real_array(c, "c")
    out = np.array([math.nan if math.isnan(v) else _tail1(v, th, nu, one)
                    for v in cc.ravel()])
    return _shaped(out.reshape(cc.shape), cc.ndim == 0)


def arc_critical(level: Any, theta: float, df: float = math.inf, side: str = "two-sided"):
    """The threshold c with ``arc_tail(c, theta, df, side) = 1 - level``.

    Bracketed by the pointwise quantile (the supremum exceeds every point)
    and S^-1(1 - level) (it is at most the radius R), then Brent's method
    on the relative tail error to 1e-14 of the bracket.

    Examples
    --------
    The straight line y ~ x of R's cars data over speed 4 to 25 (an arc of
    2.2119 radians, t with 48 df):

    >>> import sorvin._exact as ex
    >>> round(ex.arc_critical(0.95, 2.211945, df=48), 5)
    2.50164
    """
    one = _side(side)
    th = _theta(theta)
    nu = _nu(df)
    lv = _levels(level)
    if one and np.any(lv[~np.isnan(lv)] <= 0.5):
        raise ValueError("'level' must exceed 0.5 for a one-sided band")
    out = np.array([math.nan if math.isnan(v) else _arc_root(v, th, nu, one)
                    for v in lv.ravel()])
    return _shaped(out.reshape(lv.shape), lv.ndim == 0)


def _arc_root(lv: float, theta: float, nu: float, one: bool) -> float:
    p = 1 - lv
    lo = _pointwise_quantile(lv if one else (1 + lv) / 2, nu)
    hi = math.sqrt(-2 * math.log(p)) if nu == 0 else math.sqrt(nu * math.expm1(-2 / nu *
                                                                                 math.log(p)))

    def f(x: float) -> float:
        return _tail1(x, theta, nu, one) / p - 1

    flo = f(lo)
    if flo <= 0:
        return lo
    fhi = f(hi)
    if fhi >= 0:
        return hi
    return _brent(f, lo, hi, flo, fhi, 1e-14 * max(abs(lo), abs(hi)))


def _chisq_upper(x: float, r: int) -> float:
    return 1 - _core.igamma(x / 2, r / 2)


def scheffe_critical(level: Any, rank: int, df: float = math.inf):
    """Scheffe's critical value for directions spanning ``rank`` dimensions.

    sqrt(rank F(rank, df)) at ``level`` (the root of the chi-square
    quantile for a Gaussian process): the supremum of |<T, Z>| over the
    whole span is the radius, so it covers any set of such directions, on
    either side.  The quantile is a Brent root of the library's
    incomplete beta (t) or gamma (Gaussian) ratio.

    Examples
    --------
    >>> import sorvin._exact as ex
    >>> round(ex.scheffe_critical(0.95, 1), 6), round(ex.scheffe_critical(0.95, 2, df=20), 6)
    (1.959964, 2.643039)
    """
    lv = _levels(level)
    if isinstance(rank, bool) or not isinstance(_unwrap_int(rank), int) or rank < 1:
        raise ValueError("'rank' must be a single whole number of at least 1")
    r = int(rank)
    nu = _nu(df)
    out = np.array([math.nan if math.isnan(v) else _scheffe1(v, r, nu) for v in lv.ravel()])
    return _shaped(out.reshape(lv.shape), lv.ndim == 0)


def _unwrap_int(x: Any) -> Any:
    if isinstance(x, (int, np.integer)):
        return int(x)
    if isinstance(x, (float, np.floating)) and math.isfinite(x) and x == math.floor(x):
        return int(x)
    return None


def _scheffe1(lv: float, r: int, nu: float) -> float:
    # The root c of P(radius > c) = 1 - lv, radius^2 ~ chi2_r or r F(r, nu).
    p = 1 - lv
    if nu == 0:
        def tail(c: float) -> float:
            return _chisq_upper(c * c, r)
    else:
        def tail(c: float) -> float:
            # P(r F > c^2) = I_{nu / (nu + c^2)}(nu / 2, r / 2).
            return _core.ibeta(nu / (nu + c * c), nu / 2, r / 2)

    def f(c: float) -> float:
        return tail(c) / p - 1

    lo = 0.0
    hi = max(1.0, math.sqrt(r))
    fhi = f(hi)
    while fhi > 0:
        lo, hi = hi, 2 * hi
        fhi = f(hi)
    flo = f(lo) if lo > 0 else lv / p
    return _brent(f, lo, hi, flo, fhi, 1e-15 * hi)


def directions_rank(u: Any, tol: float = 1e-10) -> int:
    """The numerical rank of a matrix of directions (columns = points):
    the number of singular values above ``tol`` times the largest.

    >>> import numpy as np, sorvin._exact as ex
    >>> ex.directions_rank(np.array([[1.0, 1.0, 1.0], [0.0, 1.0, 2.0], [0.0, 2.0, 4.0]]))
    2
    """
    a = np.asarray(u, dtype=np.float64)
    if a.ndim != 2 or not np.all(np.isfinite(a)):
        raise ValueError("'u' must be a finite two-dimensional array")
    if not (isinstance(tol, (int, float)) and 0 < tol < 1):
        raise ValueError("'tol' must be a single number in (0, 1)")
    if a.size == 0:
        return 0
    d = np.linalg.svd(a, compute_uv=False)
    return 0 if d[0] == 0 else int(np.sum(d > tol * d[0]))


def arc_extent(t: Any, tol: float = 1e-10,
               refine: Optional[Callable[[np.ndarray, float, int, bool], float]] = None) -> float:
    """The angular extent, on its great circle, of unit directions (columns
    of ``t``, in order along a curve) spanning at most two dimensions.

    The angles in an orthonormal basis of the plane (the leading left
    singular vectors), unwrapped along the curve (consecutive columns less
    than half a turn apart), and the range they cover: less than the
    curve's length where it turns back, 2 pi once it wraps the circle.
    ``refine(Q, angle, i, largest)``, if given, returns the largest (or
    smallest) angle of the curve between the neighbours of column i, the
    sample's extreme, in the basis Q and on the same turn.

    >>> import numpy as np, sorvin._exact as ex
    >>> a = np.linspace(0, 1, 5)
    >>> round(ex.arc_extent(np.vstack([np.cos(a), np.sin(a), 0 * a])), 12)
    1.0
    """
    a = np.asarray(t, dtype=np.float64)
    if a.ndim != 2 or a.shape[0] < 2 or a.shape[1] < 1 or not np.all(np.isfinite(a)):
        raise ValueError("'t' must be a finite two-dimensional array with at least two rows "
                         "and a column")
    ln = np.sqrt(np.sum(a * a, axis=0))
    if np.any(ln == 0):
        raise ValueError("'t' has a zero column: no direction there")
    a = a / ln
    r = directions_rank(a, tol)
    if r > 2:
        raise ValueError(f"the directions in 't' span {r} dimensions, not two")
    q = np.linalg.svd(a, full_matrices=False)[0][:, :2]
    xy = q.T @ a
    ang = np.arctan2(xy[1], xy[0])
    step = np.diff(ang)
    path = ang[0] + np.concatenate([[0.0], np.cumsum(step - 2 * np.pi * np.round(step /
                                                                                 (2 * np.pi)))])
    hi, lo = float(np.max(path)), float(np.min(path))
    if refine is not None and hi - lo < 2 * math.pi:
        hi = max(hi, refine(q, hi, int(np.argmax(path)), True))
        lo = min(lo, refine(q, lo, int(np.argmin(path)), False))
    return min(2 * math.pi, hi - lo)


def _fmin(f: Callable[[float], float], a: float, b: float, tol: float) -> float:
    # Brent's minimizer of f on [a, b] (golden sections and parabolas);
    # returns the minimum value.
    g = (3 - math.sqrt(5)) / 2
    eps = math.sqrt(2.220446049250313e-16)
    v = w = x = a + g * (b - a)
    fv = fw = fx = f(x)
    d = e = 0.0
    for _ in range(200):
        m = (a + b) / 2
        tol1 = eps * abs(x) + tol / 3
        tol2 = 2 * tol1
        if abs(x - m) <= tol2 - (b - a) / 2:
            break
        if abs(e) > tol1:
            r = (x - w) * (fx - fv)
            q = (x - v) * (fx - fw)
            p = (x - v) * q - (x - w) * r
            q = 2 * (q - r)
            if q > 0:
                p = -p
            q = abs(q)
            if abs(p) >= abs(q * e / 2) or p <= q * (a - x) or p >= q * (b - x):
                e = (a - x) if x >= m else (b - x)
                d = g * e
            else:
                e, d = d, p / q
                if (x + d) - a < tol2 or b - (x + d) < tol2:
                    d = tol1 if x < m else -tol1
        else:
            e = (a - x) if x >= m else (b - x)
            d = g * e
        u = x + (d if abs(d) >= tol1 else (tol1 if d > 0 else -tol1))
        fu = f(u)
        if fu <= fx:
            if u < x:
                b = x
            else:
                a = x
            v, fv, w, fw, x, fx = w, fw, x, fx, u, fu
        else:
            if u < x:
                a = u
            else:
                b = u
            if fu <= fw or w == x:
                v, fv, w, fw = w, fw, u, fu
            elif fu <= fv or v == x or v == w:
                v, fv = u, fu
    return fx


def curve_shape(directions: Callable[[np.ndarray], np.ndarray], lower: float, upper: float,
                breaks=()) -> tuple[int, Optional[float]]:
    """The rank of a curve's directions and, for rank 2, the extent of its
    arc: from 257 equally spaced points and the breaks inside the range;
    where the angle has an extreme inside, a minimizer between the
    sample's neighbours finds it.  ``directions(x)`` gives the p x n
    directions at n points."""
    br = [b for b in breaks if lower < b < upper]
    x = np.unique(np.concatenate([np.linspace(lower, upper, 257), np.asarray(br, float)]))

    def unit(z: np.ndarray) -> np.ndarray:
        u = np.asarray(directions(z), dtype=float)
        return u / np.sqrt(np.sum(u * u, axis=0))

    t = unit(x)
    r = directions_rank(t, RANK_TOL)
    if r == 1:
        return 1, 0.0
    if r != 2:
        return r, None

    def refine(q: np.ndarray, angle: float, i: int, largest: bool) -> float:
        lo, hi = x[max(i - 1, 0)], x[min(i + 1, x.size - 1)]
        sign = -1.0 if largest else 1.0

        def f(z: float) -> float:
            xy = q.T @ unit(np.array([z]))[:, 0]
            a = math.atan2(xy[1], xy[0]) - angle
            return sign * (angle + a - 2 * math.pi * round(a / (2 * math.pi)))

        return sign * _fmin(f, lo, hi, 1e-10 * (upper - lower))

    return 2, arc_extent(t, RANK_TOL, refine)


def band_critical(tube: Callable[[np.ndarray], np.ndarray], d: int, rank: int,
                  extent: Optional[float], level: np.ndarray, df: float,
                  side: str) -> tuple[np.ndarray, str]:
    """The critical values of a band at ``level`` (an array, checked), and
    the bound that gave them: the pointwise value for rank 1 and the exact
    arc value for a curve of rank 2 ("exact"); otherwise the tube
    formula's value ``tube(level)`` ("tube"), or Scheffe's for the rank
    where that is smaller ("scheffe": it covers every direction of the
    span, so no band needs to be wider)."""
    nu = _nu(df)
    df_ = math.inf if nu == 0 else nu
    if rank == 1 or (rank == 2 and d == 1):
        th = 0.0 if rank == 1 else float(extent)
        return np.asarray(arc_critical(level, th, df_, side), dtype=float), "exact"
    t = np.asarray(tube(level), dtype=float)
    s = np.asarray(scheffe_critical(level, rank, df_), dtype=float)
    low = ~np.isnan(t) & (s < t)
    return np.where(low, s, t), ("scheffe" if np.any(low) else "tube")
