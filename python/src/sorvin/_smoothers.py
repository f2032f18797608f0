"""Bands for linear smoothers: fit(x) = l(x) . y with operator rows l(x),
se(x) = sigma |l(x) / sqrt(w)|.  A generic entry for any operator-row
function, lowess (its rows built from its definition) and skmisc's loess
(its rows from refits on unit responses)."""

from __future__ import annotations

import math
import numbers
import os
import warnings
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _core
from ._bands import (TARGET, _check_side, _df, _ends, _engine_kappa, _frame, _grid_size, _level,
                     _range, curve_kappa_of, engine_result)


# The engine's neighbourhood rules (geometry.h, Neighbours).
_LOESS, _LOWESS = 0, 1


def _numeric(v: Any, name: str) -> np.ndarray:
    # A one-dimensional numeric vector, NaN allowed.
    if isinstance(v, (str, bytes)):
        raise TypeError(f"'{name}' must be a numeric vector")
    try:
        a = np.asarray(v, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(f"'{name}' must be a numeric vector") from e
    if a.ndim != 1 or a.size == 0:
        raise ValueError(f"'{name}' must be a non-empty one-dimensional vector")
    return a


def _vector(v: Any, name: str, n: Optional[int] = None) -> np.ndarray:
    a = _numeric(v, name)
    if n is not None and a.size != n:
        raise ValueError(f"'{name}' must have {n} values (one per observation), not {a.size}")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"'{name}' must be finite")
    return a


def smoother_band(operator_rows: Callable[[np.ndarray], Any], y: Any, sigma: float,
                  df: float, x: Any, *, weights: Any = None, lower: Optional[float] = None,
                  upper: Optional[float] = None, n: int = 201, level: float = 0.95,
                  side: str = "two-sided", breaks: Optional[Sequence[float]] = None,
                  degree: Optional[int] = None):
    """Simultaneous band for a linear smoother from its operator rows.

    The fit at a point is l(x) . y and its standard error
    sigma |l(x) / sqrt(w)| (independent errors of variance sigma^2 / w_i);
    the band is fit +/- c se with c the tube-formula critical value of
    the curve l(x) / sqrt(w) over [lower, upper].  No n x n matrix is
    formed: the directions are the rows themselves.

    Parameters
    ----------
    operator_rows : callable
        ``operator_rows(t)`` maps m points to the m x n array of the
        smoother's rows l(t) (n observations).
    y : array_like
        The n responses.
    sigma : float
        The residual standard deviation (positive, finite).
    df : float
        Degrees of freedom of the t process (``math.inf``: Gaussian).
    x : array_like
        The observed covariate; its range is the default band range.
    weights : array_like, optional
        Prior weights w (positive); 1 by default.
    lower, upper, n, level, side :
        As for :func:`sorvin.band`.
    breaks, degree :
        Points where the rows are only piecewise smooth, and their
        polynomial degree between them if known (see :func:`sorvin.band`).

    Returns
    -------
    pandas.DataFrame
        As :func:`sorvin.band`.

    Examples
    --------
    A running mean of all points is a constant curve: no turn, so the
    band's critical value is the pointwise one.

    >>> import math, numpy as np, sorvin
    >>> x = np.linspace(0, 1, 11); y = x ** 2
    >>> rows = lambda t: np.full((len(t), 11), 1 / 11)
    >>> b = sorvin.smoother_band(rows, y, sigma=0.1, df=math.inf, x=x, n=3)
    >>> round(b.attrs["kappa"][0], 12), round(b["critical"][0], 6), round(b["mean_se"][0], 6)
    (0.0, 1.959964, 0.030151)
    """
    if not callable(operator_rows):
        raise TypeError("'operator_rows' must be a function of the points returning an "
                        "m x n array")
    yv = _vector(y, "y")
    nobs = yv.size
    xv = _vector(x, "x")
    s = _positive(sigma, "sigma")
    w = np.ones(nobs) if weights is None else _vector(weights, "weights", nobs)
    if np.any(w <= 0):
        raise ValueError("'weights' must be positive")
    side = _check_side(side)
    lv = _level(level, side)
    nu = _df(df)
    npts = _grid_size(n)
    lo, hi = _range(np.min(xv) if lower is None else lower, np.max(xv) if upper is None else upper)
    scale = s / np.sqrt(w)

    def rows(t: np.ndarray) -> np.ndarray:
        r = np.asarray(operator_rows(np.asarray(t, dtype=float)), dtype=float)
        if r.shape != (np.size(t), nobs):
            raise ValueError(f"'operator_rows' must return an m x n array (m = {np.size(t)} "
                             f"points, n = {nobs} observations), not shape {r.shape}")
        return r * scale

    kappa = _engine_kappa(rows, None, lo, hi, nu, lv, side, breaks, degree, 0.0, "x", k=nobs)
    grid = np.linspace(lo, hi, npts)
    u = rows(grid)
    fit = (u / scale) @ yv
    se = np.sqrt(np.sum(u**2, axis=1))
    small = se <= 1e-12 * np.max(se)
    if np.any(small):
        raise ValueError(f"the standard error is 0 at x = {grid[np.argmax(small)]!r}: "
                         "no band through it")
    lo_, hi_ = _ends(fit, se, kappa.critical, side)
    return _frame(grid, fit, se, lo_, hi_, kappa, {"sigma": s})


def _positive(v: Any, name: str) -> float:
    if isinstance(v, bool) or not isinstance(v, numbers.Real):
        raise TypeError(f"'{name}' must be a number")
    v = float(v)
    if not (math.isfinite(v) and v > 0):
        raise ValueError(f"'{name}' must be positive and finite")
    return v


# Threads for the engine's local rows and the lookup's products: a few,
# the machine shared.
_THREADS = max(1, min(4, os.cpu_count() or 1))


class _LocalSettings:
    # The checked band arguments of a one-covariate local fit (those of
    # kwargs, for the entry named caller).
    _KNOWN = ("lower", "upper", "n", "level", "side")

    def __init__(self, caller: str, xs: np.ndarray, kwargs: dict):
        for k in kwargs:
            if k not in self._KNOWN:
                raise TypeError(f"{caller}() got an unexpected keyword argument {k!r}")
        self._set(xs, **kwargs)

    def _set(self, xs: np.ndarray, lower: Optional[float] = None, upper: Optional[float] = None,
             n: int = 201, level: float = 0.95, side: str = "two-sided"):
        self.side = _check_side(side)
        self.level = _level(level, self.side)
        self.npts = _grid_size(n)
        self.lo, self.hi = _range(np.min(xs) if lower is None else lower,
                                  np.max(xs) if upper is None else upper)
        self.sides = 2 if self.side == "two-sided" else 1


def _local_band(xs: np.ndarray, ys: np.ndarray, prior: np.ndarray, span: float, rule: int,
                degree: int, sigma: float, df: float, settings: _LocalSettings,
                job: Any = None):
    # The band of a one-covariate local fit computed in the engine from
    # its data (_core.local_curve_kappa): the directions sigma l(x) /
    # sqrt(w) and their exact derivative with no Python callback, the GIL
    # released for the whole quadrature; fit and se on the grid from the
    # same compiled rows.  job: a _core.LocalKappaJob on the same data
    # started before df was known (its directions l(x) / sqrt(w): T does
    # not depend on sigma), finished here.
    st = settings
    nu = _df(df)
    w = np.ascontiguousarray(prior, dtype=float)
    if job is None:
        r = engine_result(
            lambda: _core.local_curve_kappa(xs, w, sigma / np.sqrt(w), span, rule, degree, st.lo,
                                            st.hi, TARGET, nu, st.sides, st.level, 0.0,
                                            threads=_THREADS), "x")
    else:
        r = engine_result(lambda: job.finish(nu), "x")
    kappa = curve_kappa_of(r, nu, st.level, st.side, st.lo, st.hi)
    grid = np.linspace(st.lo, st.hi, st.npts)
    rows = _core.local_curve_rows(xs, w, _NO_WEIGHTS, grid, span, rule, degree,
                                  threads=_THREADS)
    fit = rows @ ys
    se = sigma * np.sqrt((rows**2) @ (1 / w))
    small = se <= 1e-12 * np.max(se)
    if np.any(small):
        raise ValueError(f"the standard error is 0 at x = {grid[np.argmax(small)]!r}: "
                         "no band through it")
    lo_, hi_ = _ends(fit, se, kappa.critical, st.side)
    out = _frame(grid, fit, se, lo_, hi_, kappa, {"sigma": sigma})
    out.attrs["engine"] = {"points": r["points"], "deriv_points": r["deriv_points"],
                           "calls": r["calls"]}
    return out


# ---- lowess -----------------------------------------------------------------------


_NO_WEIGHTS = np.empty(0)


def _lowess_rows(xs: np.ndarray, frac: float) -> Callable[[np.ndarray], np.ndarray]:
    # Rows of the local linear tricube fit on the k = floor(frac n + 1e-10)
    # nearest neighbours, the radius the distance to the k-th of them
    # (which gets weight 0): the engine's local fit (lowess's rule), by a
    # QR of the sqrt-weighted local design found by the sorted-window
    # search (local_curve_rows: half local_rows's time at n = 3,000), the
    # GIL released.
    ones = np.ones(xs.size)

    def rows(t: np.ndarray) -> np.ndarray:
        return _core.local_curve_rows(xs, ones, _NO_WEIGHTS, np.ravel(np.asarray(t, dtype=float)),
                                      frac, _LOWESS, 1, threads=_THREADS)

    return rows


def _local_rows(xs: np.ndarray, span: float, degree: int,
                prior: np.ndarray) -> Callable[[np.ndarray], np.ndarray]:
    # Rows of the local polynomial fit of the given degree on the
    # floor(span n) nearest neighbours, tricube weights times the prior
    # weights (loess with a direct surface): l(t) = e1' (X' W X)^-1 X' W,
    # by the engine's QR of sqrt(W) X at each point (loess's rule).
    w = np.ascontiguousarray(prior, dtype=float)

    def rows(t: np.ndarray) -> np.ndarray:
        return _core.local_rows(xs, w, np.ravel(np.asarray(t, dtype=float)), span, _LOESS,
                                degree)

    return rows


def _lookup(rows: Callable[[np.ndarray], np.ndarray], x: np.ndarray, y: np.ndarray):
    # sigma^2 = RSS / delta1 and the lookup df delta1^2 / delta2 with
    # delta_r = tr(((I - L)'(I - L))^r), from the n x n operator M = I - L
    # at the data (n^2 numbers: fine for n up to a few thousand).  delta1
    # is the sum of M's squares; delta2 = |M M'|_F^2 (the same trace),
    # accumulated over pairs of row blocks, J >= I only (the product is
    # symmetric), each over the columns where both blocks have entries
    # (a local fit's row is 0 off its window): exact, in about a third of
    # the O(n^3) of M'M at frac 2/3, less for smaller spans.  The pairs'
    # products (BLAS, the GIL released) run on up to four threads, and
    # their sums are added by math.fsum, so the result does not depend on
    # the order they finish in: 1.66 s on one thread, 0.68 s on four at
    # n = 3,000.
    m = rows(x)
    np.negative(m, out=m)
    m.flat[::x.size + 1] += 1.0  # I - L in place: one n x n array
    r = m @ y
    d1 = float(np.einsum("ij,ij->", m, m))
    nz = m != 0
    first = np.argmax(nz, axis=1)
    last = m.shape[1] - np.argmax(nz[:, ::-1], axis=1)
    del nz
    block = 256
    starts = list(range(0, x.size, block))
    lo = [int(first[i:i + block].min()) for i in starts]
    hi = [int(last[i:i + block].max()) for i in starts]
    pairs = [(bi, bj) for bi in range(len(starts)) for bj in range(bi, len(starts))
             if max(lo[bi], lo[bj]) < min(hi[bi], hi[bj])]

    def part(pair):
        bi, bj = pair
        i, j = starts[bi], starts[bj]
        c0, c1 = max(lo[bi], lo[bj]), min(hi[bi], hi[bj])
        g = m[i:i + block, c0:c1] @ m[j:j + block, c0:c1].T
        return (1.0 if i == j else 2.0) * float(np.einsum("ij,ij->", g, g))

    workers = min(_THREADS, len(pairs))
    if workers > 1:
        with ThreadPoolExecutor(workers) as pool:
            parts = list(pool.map(part, pairs))
    else:
        parts = [part(q) for q in pairs]
    d2 = math.fsum(parts)
    return math.sqrt(float(r @ r) / d1), d1 * d1 / d2


def _lowess_data(endog: Any, exog: Any, x: Any, y: Any, missing: Any):
    # endog and exog as statsmodels' lowess takes them (or the older
    # keywords y= and x=, with a FutureWarning), their pairs with a value
    # that is not finite dropped (missing="drop") or refused ("raise").
    if x is not None or y is not None:
        if endog is not None or exog is not None:
            raise TypeError("give 'endog' and 'exog' (the order of statsmodels' lowess), "
                            "not also 'y' and 'x'")
        warnings.warn("lowess_band(x=, y=) is deprecated: call lowess_band(endog, exog) as "
                      "statsmodels' lowess(endog, exog)", FutureWarning, stacklevel=3)
        endog, exog = y, x
    if endog is None or exog is None:
        raise TypeError("lowess_band needs 'endog' (the responses) and 'exog' (the covariate)")
    if not isinstance(missing, str):
        raise TypeError("'missing' must be a string: 'drop' or 'raise'")
    if missing not in ("drop", "raise"):
        raise ValueError(f"'missing' must be 'drop' or 'raise', not {missing!r}")
    yv = _numeric(endog, "endog")
    xv = _numeric(exog, "exog")
    if xv.size != yv.size:
        raise ValueError(f"'endog' and 'exog' must have the same length, not {yv.size} and "
                         f"{xv.size}")
    ok = np.isfinite(xv) & np.isfinite(yv)
    dropped = int(ok.size - np.count_nonzero(ok))
    if dropped and missing == "raise":
        raise ValueError(f"'endog' or 'exog' has {dropped} observations that are not finite "
                         "(missing='raise')")
    if dropped:
        warnings.warn(f"lowess_band dropped {dropped} of {ok.size} observations that are not "
                      "finite (missing='drop')", RuntimeWarning, stacklevel=3)
        xv, yv = xv[ok], yv[ok]
    if xv.size == 0:
        raise ValueError("'endog' and 'exog' have no finite pair")
    return yv, xv, dropped


def _tied_neighbours(xs: np.ndarray, k: int) -> ValueError:
    # The refusal of a local line on tied x: where the k nearest hold fewer
    # than two distinct values of positive weight, the line has no slope.
    values, counts = np.unique(xs, return_counts=True)
    most = int(np.argmax(counts))
    return ValueError(
        f"'exog' is tied too heavily for frac: {values.size} distinct values among "
        f"{xs.size}, {counts[most]} at {values[most]!r}, and a local line on the k = {k} "
        f"nearest observations needs two distinct values within the radius; "
        "raise 'frac'")


def lowess_band(endog: Any = None, exog: Any = None, frac: float = 2.0 / 3.0, it: int = 0, *,
                missing: str = "drop", x: Any = None, y: Any = None, **kwargs):
    """Simultaneous band for lowess (local linear, tricube weights).

    The fit at t is the local linear regression on the ``frac * n``
    nearest observations with tricube weights, as
    ``statsmodels.nonparametric.smoothers_lowess.lowess(endog, exog,
    frac, it=0)`` computes it (the rows are built from that definition,
    statsmodels gives no operator).  sigma^2 = RSS / delta1 and the t
    process's df = delta1^2 / delta2 (Cleveland's lookup degrees of
    freedom) come from the n x n operator at the data: O(n^2) memory and
    time, fine for n up to a few thousand.

    Parameters
    ----------
    endog, exog : array_like
        The responses and the covariate, in the order of statsmodels'
        ``lowess(endog, exog)``.  The keywords ``y=`` and ``x=`` of older
        releases still work, with a FutureWarning.
    frac : float
        The fraction of the data in each local fit, in (0, 1].
    it : int
        Robustness iterations: only 0 (robust lowess is not linear in y,
        so it has no band of this kind; statsmodels' default is 3).
    missing : {'drop', 'raise'}
        Pairs with a value that is not finite (NaN, infinite) are dropped
        with a RuntimeWarning, as statsmodels drops them, and counted in
        ``attrs["dropped"]``; ``'raise'`` refuses them.
    **kwargs :
        ``lower``, ``upper``, ``n``, ``level``, ``side`` as for
        :func:`smoother_band`.

    Raises
    ------
    ValueError
        Where x is tied so heavily that the ``frac * n`` nearest
        observations of some point hold fewer than two distinct values
        inside their radius: the local line has no slope there (raise
        ``frac``).

    Examples
    --------
    >>> import numpy as np, sorvin
    >>> rng = np.random.default_rng(3)
    >>> x = np.sort(rng.uniform(0, 10, 80)); y = np.sin(x) + rng.normal(0, 0.3, 80)
    >>> b = sorvin.lowess_band(y, x, frac=0.3, n=5)
    >>> round(b["critical"][0], 4), round(b.attrs["df"], 2)
    (3.1021, 72.23)
    """
    yv, xv, dropped = _lowess_data(endog, exog, x, y, missing)
    if isinstance(it, bool) or not isinstance(it, numbers.Integral):
        raise TypeError("'it' must be a whole number")
    if it != 0:
        raise ValueError("'it' must be 0: robust lowess (it > 0) reweights by the residuals, "
                         "so it is not linear in y and has no band of this kind")
    if isinstance(frac, bool) or not isinstance(frac, numbers.Real):
        raise TypeError("'frac' must be a number in (0, 1]")
    if not 0 < frac <= 1:
        raise ValueError("'frac' must lie in (0, 1]")
    k = _core.local_neighbours(xv.size, float(frac), _LOWESS)
    if k < 3:
        raise ValueError(f"'frac' gives {k} points per local fit: at least 3 are needed")
    order = np.argsort(xv, kind="stable")
    xs, ys = xv[order], yv[order]
    settings = _LocalSettings("lowess_band", xs, kwargs)
    rows = _lowess_rows(xs, float(frac))
    ones = np.ones(xs.size)
    try:
        # The quadrature starts on the engine's threads while the lookup
        # runs (its coarse pass needs no df; the df is handed over once
        # known).
        job = _core.LocalKappaJob(xs, ones, ones, float(frac), _LOWESS, 1, settings.lo,
                                  settings.hi, TARGET, settings.sides, settings.level, 0.0,
                                  threads=_THREADS)
        sigma, df = _lookup(rows, xs, ys)
        # Residuals at rounding level: a line (or a constant) fitted
        # exactly, whose band would be rounding noise.
        if not sigma > 1e-10 * float(np.max(np.abs(ys))):
            raise ValueError("lowess fits 'endog' exactly (its residuals are rounding "
                             "noise): a band would have no width")
        out = _local_band(xs, ys, ones, float(frac), _LOWESS, 1, sigma, df, settings, job)
    except ValueError as e:
        if "too few distinct neighbours" not in str(e):
            raise
        raise _tied_neighbours(xs, k) from e
    out.attrs["dropped"] = dropped
    return out


# ---- loess (skmisc) ---------------------------------------------------------------


def _same_fit(mine: np.ndarray, out: Any, weights: Any) -> None:
    # The operator's fit at the data against the fit's own fitted values:
    # skmisc keeps no prior weights, so a fit made with weights= that are
    # not passed (or other weights) gives another curve; refused.
    ref = np.asarray(out.fitted_values, dtype=float)
    gap = float(np.max(np.abs(mine - ref)))
    if gap <= 1e-8 * max(float(np.max(np.abs(ref))), 1e-300):
        return
    said = ("'fit' was made with prior weights (skmisc does not keep them): pass them as "
            "weights=" if weights is None else
            "'weights' are not those 'fit' was made with")
    raise ValueError(f"{said}; the band's fit at the data differs from fit's fitted values by "
                     f"up to {gap:.3g}")


def loess_band(fit: Any, weights: Any = None, **kwargs):
    """Simultaneous band for a fitted ``skmisc.loess.loess`` of one covariate.

    loess is linear in y for fixed x (its kd-tree and vertices depend on x
    only), so its operator rows are the fits to the unit responses e_i.
    With ``surface="direct"`` (and span at most 1) the rows come from the
    local fit's definition (tricube weights on the span * n nearest
    points times the prior weights, a local polynomial of loess's degree).
    Otherwise (the default interpolated surface) skmisc exposes no
    operator, so this refits loess n times and evaluates the rows at
    each batch of points by n predictions (docs/python.md times it at
    n = 100), fine for n up to about 1e3.  sigma and the df
    (one_delta^2 / two_delta) are loess's own.

    Parameters
    ----------
    fit : skmisc.loess.loess
        A fitted Gaussian loess with one covariate and no robustness
        iterations.
    weights : array_like, optional
        The prior weights ``fit`` was made with, if any (skmisc does not
        give them back).  The se is then sigma |l(x) / sqrt(w)|, for
        variances sigma^2 / w_i; skmisc's own ``stderr`` differs from it
        with weights (it equals it without).  Checked: the band's fit at
        the data must be ``fit``'s fitted values, so a fit made with
        weights and called without them (or with others) is refused, not
        given a band around another curve.  (With weights and a direct
        surface, skmisc's ``predict`` differs from its own fitted values;
        the band follows the fitted values, the local fit's definition.)
    **kwargs :
        ``lower``, ``upper``, ``n``, ``level``, ``side`` as for
        :func:`smoother_band`.

    Examples
    --------
    >>> import numpy as np, sorvin
    >>> from skmisc.loess import loess
    >>> rng = np.random.default_rng(3)
    >>> x = np.sort(rng.uniform(0, 10, 80)); y = np.sin(x) + rng.normal(0, 0.3, 80)
    >>> lo = loess(x, y, span=0.4); lo.fit()
    >>> b = sorvin.loess_band(lo, n=5)
    >>> round(b["critical"][0], 4), round(b.attrs["df"], 2)
    (3.1091, 70.92)
    """
    try:
        from skmisc.loess import loess
    except ImportError as e:  # pragma: no cover - skmisc is optional
        raise ImportError("sorvin.loess_band needs skmisc") from e
    if not isinstance(fit, loess):
        raise TypeError("'fit' must be a fitted skmisc.loess.loess")
    inp, model, out = fit.inputs, fit.model, fit.outputs
    if not out.activated:
        raise ValueError("'fit' has not been fitted: call its fit() first")
    x = np.asarray(inp.x, dtype=float)
    if x.ndim == 2 and x.shape[1] != 1:
        raise ValueError("'fit' must have one covariate")
    x = x.ravel()
    if model.family != "gaussian":
        raise ValueError("'fit' must be a Gaussian loess (family 'symmetric' is robust, "
                         "not linear in y)")
    y = np.asarray(inp.y, dtype=float)
    w = np.ones(x.size) if weights is None else _vector(weights, "weights", x.size)
    if np.any(w <= 0):
        raise ValueError("'weights' must be positive")
    control = fit.control
    y_sd = float(out.residual_scale)
    df = out.one_delta**2 / out.two_delta
    kwargs.setdefault("lower", float(np.min(x)))
    kwargs.setdefault("upper", float(np.max(x)))
    q = int(np.floor(x.size * model.span))
    if control.surface == "direct" and model.span <= 1 and model.degree in (1, 2) and q > \
            model.degree:
        # A direct surface is the local fit itself: its rows from the
        # definition, no refits.  The order of the data is loess's own.
        _same_fit(_core.local_curve_rows(x, w, _NO_WEIGHTS, x, float(model.span), _LOESS,
                                         int(model.degree)) @ y, out, weights)
        return _local_band(x, y, w, float(model.span), _LOESS, int(model.degree), y_sd, df,
                           _LocalSettings("loess_band", x, kwargs))
    fits = []
    for i in range(x.size):
        e = np.zeros(x.size)
        e[i] = 1.0
        f = loess(x, e, weights=w, span=model.span, degree=model.degree,
                  surface=control.surface, statistics=control.statistics,
                  trace_hat=control.trace_hat, cell=control.cell)
        f.fit()
        fits.append(f)
    # Column i of the operator at the data is the i-th refit's fitted values.
    _same_fit(sum(y[i] * np.asarray(f.outputs.fitted_values, dtype=float)
                  for i, f in enumerate(fits)), out, weights)

    def rows(t: np.ndarray) -> np.ndarray:
        return np.column_stack([f.predict(t).values for f in fits])

    return smoother_band(rows, y, y_sd, df, x, weights=w, **kwargs)
