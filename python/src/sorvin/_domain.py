"""The one path from a band source to a band: the domain (a curve's range
or a surface's region, the derivative, the grid), the engine's kappa and
critical value over it, and the band's frame on the reported scale."""

from __future__ import annotations

import functools
import math
from typing import Any, Callable, Optional, Sequence

import numpy as np

from . import _core
from ._adapters import band_source, own_band
from ._differences import Comparisons, compare_source, compared_band, comparisons_band
from ._bands import (TARGET, TubeKappa, _check_side, _df, _factor, _grid_size, _range,
                     _tolerance, derivative_rows, level_of, source_kappa)
from ._results import BandResults, band_results, from_kappa, linked_scale
from ._source import BandSource, new_source, takes_deriv

#: How far inside a default range's end the band starts where the rows
#: vanish there (relative to the range).
END_STEP = 1e-6


def _which(which: Any) -> str:
    if which not in ("mean", "linear"):
        raise ValueError(f"'which' must be 'mean' or 'linear', not {which!r}")
    return which


def _deriv(deriv: Any) -> int:
    if isinstance(deriv, bool) or deriv not in (0, 1):
        raise ValueError("'deriv' must be 0 or 1")
    return int(deriv)


def scale_link(src: BandSource, which: str, deriv: int) -> Any:
    """The link the band's ends go through: the source family's for
    ``which="mean"`` (None for the identity, or a band of terms)."""
    link = src.link if which == "mean" and src.what == "fit" else None
    if link is None:
        return None
    from statsmodels.genmod.families import links

    if isinstance(link, links.identity):
        return None
    if deriv:
        raise ValueError("'deriv' = 1 needs which='linear' for a fit with a non-identity link "
                         "(the response scale's derivative is not linear in the coefficients)")
    return link


def _checked_rows(b: Any, m: int, p: int) -> np.ndarray:
    b = np.asarray(b, dtype=np.float64)
    if b.shape != (m, p):
        raise ValueError(f"the source's rows must be an m x p array (m = {m} points, p = {p} "
                         f"coefficients), not shape {b.shape}")
    return b


def _directions_of(src: BandSource, rows: Callable[[np.ndarray], Any], name: Any
                   ) -> Callable[[np.ndarray], np.ndarray]:
    # The engine's callback: the source's directions at points, checked.
    def directions(x: np.ndarray) -> np.ndarray:
        b = _checked_rows(rows(x), x.shape[0], src.p)
        if not np.all(np.isfinite(b)):
            bad = x[np.argmax(~np.all(np.isfinite(b), axis=1))]
            raise ValueError(f"the fit's rows are not finite at {_where(name, bad)}")
        u = np.asarray(src.dirs(b), dtype=np.float64)
        if u.ndim != 2 or u.shape[1] != x.shape[0] or u.shape[0] > src.p:
            raise ValueError("the source's directions are not a numeric array with one column "
                             "per point (and at most p rows)")
        return u

    return directions


def _where(name: Any, at: Any) -> str:
    if isinstance(name, tuple):
        return f"({', '.join(name)}) = ({', '.join(f'{v:.8g}' for v in np.ravel(at))})"
    return f"{name} = {float(at):.8g}"


def _data_ends(src: BandSource, name: str) -> Optional[tuple[float, float, int]]:
    # The smallest and largest finite values of the data of ``name`` and
    # how many there are; None without data.  One pass for each end where
    # the data are finite (min and max are then theirs: NaN or an infinity
    # would show in them), a finite copy only where they are not.
    if src.data is None:
        return None
    v = np.asarray(src.data[name], dtype=float)
    if v.size:
        lo, hi = float(v.min()), float(v.max())
        if np.isfinite(lo) and np.isfinite(hi):
            return lo, hi, v.size
        v = v[np.isfinite(v)]
    if not v.size:
        return np.nan, np.nan, 0
    return float(v.min()), float(v.max()), v.size


def _curve_range(src: BandSource, lower: Any, upper: Any) -> tuple[float, float]:
    # [lower, upper], each by default the data's end.
    name = src.along
    ends = _data_ends(src, name)
    if ends is None and (lower is None or upper is None):
        raise ValueError("'lower' and 'upper' must be given: the source has no data for "
                         "their defaults")
    if ends is not None and (lower is None or upper is None):
        lo, hi, count = ends
        if count == 0:
            raise ValueError(f"'along' ({name!r}) has no finite values in the fit's data: "
                             "give 'lower' and 'upper'")
        if lower is None and upper is None and not lo < hi:
            raise ValueError(f"'along' ({name!r}) takes the single value {lo:g} in the "
                             "fit's data (one row or a constant covariate): give 'lower' and "
                             "'upper'")
        return _range(lo if lower is None else lower, hi if upper is None else upper)
    return _range(lower, upper)


def _probe(rows: Callable[[np.ndarray], Any], x: np.ndarray, p: int) -> np.ndarray:
    # The rows at the points x (x[0] and x[-1] the range's ends), a
    # failure named: the argument that put the point there, and why.
    try:
        b = _checked_rows(rows(x), len(x), p)
        if np.all(np.isfinite(b)):
            return b
    except Exception:  # noqa: BLE001 - each end again, to name the failing one
        pass
    for xi, name in ((x[0], "lower"), (x[-1], "upper"), (x[len(x) // 2], "lower' and 'upper")):
        try:
            bi = _checked_rows(rows(np.array([xi])), 1, p)
        except Exception as e:  # noqa: BLE001 - any failure of the fit's rows there
            raise ValueError(f"'{name}' ({xi:g}): the fit's rows cannot be evaluated there "
                             f"({type(e).__name__}: {e})") from None
        if not np.all(np.isfinite(bi)):
            raise ValueError(f"'{name}' ({xi:g}): the fit's rows are not finite there (a "
                             "transform of the covariate is not defined at that value)")
    return _checked_rows(rows(x), len(x), p)


class _Curve:
    """A source over [lower, upper]: the rows (of the derivative where
    deriv = 1), their breaks and polynomial degree, and the estimate."""

    def __init__(self, src: BandSource, lower: Any, upper: Any, deriv: int,
                 n: Optional[int] = None):
        lo, hi = _curve_range(src, lower, upper)
        base = src.rows
        # The rows on the band's grid (one evaluation, kept for the band
        # where deriv = 0) or at the ends and the middle check the range.
        x = np.linspace(lo, hi, 3 if n is None or deriv else n)
        b = _probe(base, x, src.p)
        # An end of the default range where every row is 0 (a term whose
        # basis vanishes there: its estimate is 0 for all coefficients,
        # se 0): the band starts END_STEP of the range inside it, its
        # width at the end itself 0 and exact.  What it leaves out is T
        # over that sliver: u(x) ~ (x - end) u'(end) there, so T has a
        # limit at the end and the sliver's length l is O(END_STEP)
        # (4e-6 for a GLMGam term, test_sources); the two-sided tube tail
        # grows with kappa0 at the rate (1 + c^2/df)^(-df/2) / pi <= 1/pi,
        # so over the whole range the band's level falls by at most l/pi.
        step = END_STEP * (hi - lo)
        moved = False
        if lower is None and not np.any(b[0]):
            lo, moved = lo + step, True
        if upper is None and not np.any(b[-1]):
            hi, moved = hi - step, True
        self.lower, self.upper = lo, hi
        self.grid = None if moved or n is None or deriv else (x, b)
        breaks = [] if src.breaks is None else list(src.breaks)
        self.breaks = breaks
        degree = src.accuracy.get("degree")
        self.rows = base
        self.estimate = src.estimate
        if deriv:
            if src.exact_derivative():
                self.rows = functools.partial(base, deriv=1)
                degree = None if degree is None else max(degree - 1, 0)
            else:
                self.rows = derivative_rows(base, lo, hi, breaks)
                # Differences of polynomial pieces of degree at most 4 are
                # exact to rounding (the stencil is fourth order), so the
                # slope's rows are polynomials of one degree less; beyond
                # that, no degree.
                degree = max(degree - 1, 0) if degree is not None and degree <= 4 else None
            if src.estimate is not None:
                self.estimate = functools.partial(src.estimate, deriv=1) \
                    if takes_deriv(src.estimate) else None
        self.degree = degree
        # Where the rows vanish by design (a log hazard ratio against x0):
        # the curve itself only, a derivative's rows do not vanish there.
        self.reference = None if deriv else src.reference


def curve_kappa(src: BandSource, curve: _Curve, level: float, side: str, tol: float
                ) -> TubeKappa:
    """The TubeKappa of a source's curve at a level and side."""
    warn = src.accuracy.get("warn", True) is not False
    return source_kappa(_directions_of(src, curve.rows, src.along), curve.lower, curve.upper,
                        src.df, level, side, curve.breaks, curve.degree, tol, src.along, warn,
                        curve.reference)


def _zero_se(se: np.ndarray, pts: np.ndarray, name: Any) -> None:
    small = se <= 1e-12 * np.max(se)
    if np.any(small):
        raise ValueError(f"the standard error is 0 at {_where(name, pts[np.argmax(small)])}: "
                         "no band through it")


def curve_band(src: BandSource, lower: Any, upper: Any, n: Any, level: float, side: str,
               deriv: int, which: str, tol: float, joint: Optional[dict] = None
               ) -> BandResults:
    """The band of a source along its covariate; ``joint``, where given,
    holds the curve's TubeKappa (``kappa``) and a critical value (with its
    ``bound``) that holds jointly with other bands (comparisons_band)."""
    link = scale_link(src, which, deriv)
    n = _grid_size(201 if n is None else n)
    curve = _Curve(src, lower, upper, deriv, n)
    kappa = curve_kappa(src, curve, level, side, tol) if joint is None else joint["kappa"]
    c = kappa.critical if joint is None else joint["critical"]
    if curve.grid is not None:
        x, b = curve.grid
    else:
        x = np.linspace(kappa.lower, kappa.upper, n)
        b = _checked_rows(curve.rows(x), x.size, src.p)
    eta = b @ src.coef if curve.estimate is None else np.asarray(curve.estimate(x), float)
    se = src.scale * np.sqrt(np.sum(np.asarray(src.dirs(b), dtype=float) ** 2, axis=0))
    # At a reference the se is 0 by design (the engine has checked the
    # slope there), and within rounding of 0 at a grid point a rounding
    # away from it (linspace(39.1, 82.7, 5) misses 60.9 by 7e-15): the
    # se's own zero check stops at 1e-12 of its largest value, so points
    # within 1e-9 of the range from x0 are left to the engine's check.
    off = np.ones(x.size, bool) if curve.reference is None else \
        np.abs(x - curve.reference) > 1e-9 * (curve.upper - curve.lower)
    _zero_se(se[off], x[off], src.along)
    mean, se_, lo, hi = linked_scale(eta, se, c, side, link)
    plo, phi = linked_scale(eta, se, kappa.pointwise, side, link)[2:]
    extra = {"which": which if src.what == "fit" else "linear", "at": src.at,
             "response": src.response, "what": "derivative" if deriv else src.what,
             "data": src.data, "reference": curve.reference}
    if joint is not None:
        extra.update({"critical": c, "bound": joint["bound"], "joint": True})
    return from_kappa(x, mean, se_, lo, hi, kappa, src.along, extra, (plo, phi))


# ---- surfaces ------------------------------------------------------------------


def _grid_sizes(n: Any) -> tuple[int, int]:
    # A surface's grid: (51, 51) by default, one number for both sides.
    if n is None:
        return 51, 51
    vals = (n, n) if isinstance(n, (int, np.integer)) and not isinstance(n, bool) else n
    try:
        a, b = vals
    except (TypeError, ValueError):
        raise TypeError("'n' must be a whole number or a pair of them for a surface") from None
    for v in (a, b):
        if isinstance(v, bool) or not isinstance(v, (int, np.integer)):
            raise TypeError("'n' must be a whole number or a pair of them for a surface")
        if v < 2:
            raise ValueError(f"'n' must be at least 2 in each direction, not {v}")
    return int(a), int(b)


def surface_region(src: BandSource, region: Any) -> np.ndarray:
    """The polygon of a surface band: the data's rectangle (None), their
    convex hull ("hull") or the vertices given."""
    if region is None or isinstance(region, str):
        if isinstance(region, str) and region != "hull":
            raise ValueError(f"'region' must be None (the data's rectangle), 'hull' or a k x 2 "
                             f"array of vertices, not {region!r}")
        if src.data is None:
            raise ValueError("'region' must be a polygon's vertices: the source has no data "
                             "for its rectangle or hull")
        pts = np.column_stack([np.asarray(src.data[a], dtype=float) for a in src.along])
        pts = pts[np.all(np.isfinite(pts), axis=1)]
        if len(pts) == 0:
            raise ValueError("'region': the fit's data have no finite points")
        if region is None:
            lo, hi = pts.min(axis=0), pts.max(axis=0)
            if not np.all(lo < hi):
                raise ValueError("'region': the data's rectangle is flat (a covariate takes a "
                                 "single value): give a polygon")
            return np.array([[lo[0], lo[1]], [hi[0], lo[1]], [hi[0], hi[1]], [lo[0], hi[1]]])
        poly = _core.convex_hull(pts)
        if len(poly) < 3:
            raise ValueError("'region' = 'hull': the data's points are collinear")
        return poly
    try:
        poly = np.asarray(region, dtype=float)
    except (TypeError, ValueError):
        raise TypeError("'region' must be a k x 2 array of vertices") from None
    if poly.ndim != 2 or poly.shape[1] != 2 or poly.shape[0] < 3:
        raise ValueError(f"'region' must be a k x 2 array of vertices (k >= 3), not of "
                         f"shape {poly.shape}")
    if not np.all(np.isfinite(poly)):
        raise ValueError("'region' must have finite vertices")
    return poly


def surface_kappa(src: BandSource, poly: np.ndarray, level: float, side: str, tol: float
                  ) -> dict:
    """kappa of T = u / |u| over the polygon, the shape of the directions and
    the band's critical value (the engine's dict, with its rank); the
    source's breaks are the lines x = b and z = b across which the rows
    are only piecewise smooth, which the area's cells do not straddle."""
    breaks = ((), ()) if src.breaks is None else src.breaks
    sides = 2 if side == "two-sided" else 1
    try:
        r = _core.surface_kappa(_directions_of(src, src.rows, src.along),
                                np.ascontiguousarray(poly), TARGET, src.df, sides, level,
                                float(tol), [float(b) for b in breaks[0]],
                                [float(b) for b in breaks[1]])
    except ValueError as e:
        msg = str(e)
        if msg.startswith("'vertices'"):
            raise ValueError("'region'" + msg[len("'vertices'"):]) from None
        if msg.startswith(("the standard error is 0", "the directions reverse")):
            raise ValueError(f"{msg}: no band through it") from None
        raise
    # The band's critical value, its bound and the rank of the directions
    # are the engine's, from every point its quadrature evaluated.
    r["rank"] = int(r["shape"]["rank"])
    return r


def surface_band(src: BandSource, region: Any, n: Any, level: float, side: str, which: str,
                 tol: float) -> BandResults:
    """The band of a source over its two covariates' region."""
    sizes = _grid_sizes(n)
    link = scale_link(src, which, 0)
    poly = surface_region(src, region)
    try:  # the rows at the region's corners: a polygon past a spline's knots
        corners = _checked_rows(src.rows(poly), len(poly), src.p)
    except Exception as e:  # noqa: BLE001 - any failure of the fit's rows there
        raise ValueError(f"'region': the fit's rows cannot be evaluated at its vertices "
                         f"({type(e).__name__}: {e})") from None
    if not np.all(np.isfinite(corners)):
        raise ValueError("'region': the fit's rows are not finite at a vertex (a transform of "
                         "a covariate is not defined there)")
    r = surface_kappa(src, poly, level, side, tol)
    c = float(r["critical"])
    gx, gy, inside = _core.region_grid(poly.min(axis=0), poly.max(axis=0), sizes[0], sizes[1],
                                       np.ascontiguousarray(poly, dtype=float))
    mx, my = np.meshgrid(gx, gy)
    pts = np.column_stack([mx.ravel(), my.ravel()])[inside]  # x fastest
    b = _checked_rows(src.rows(pts), len(pts), src.p)
    eta = b @ src.coef if src.estimate is None else np.asarray(src.estimate(pts), float)
    se = src.scale * np.sqrt(np.sum(np.asarray(src.dirs(b), dtype=float) ** 2, axis=0))
    if len(pts):
        _zero_se(se, pts, src.along)
    mean, se_, lo, hi = linked_scale(eta, se, c, side, link)
    plo, phi = linked_scale(eta, se, float(r["pointwise"]), side, link)[2:]
    names = src.along
    facts = {"kappa": tuple(float(v) for v in r["kappa"]), "df": src.df, "level": level,
             "side": side, "kappa_error": tuple(float(v) for v in r["error"]),
             "along": names, "which": which if src.what == "fit" else "linear",
             "region": poly, "grid": (gx, gy), "closed": False, "bound": r["bound"],
             "rank": r["rank"], "extent": float(r["shape"]["extent"]),
             "spread": float(r["shape"]["spread"]), "critical": c,
             "pointwise_critical": float(r["pointwise"]), "at": src.at,
             "response": src.response, "what": src.what, "data": src.data}
    return band_results({names[0]: pts[:, 0], names[1]: pts[:, 1]}, mean, se_, lo, hi, plo,
                        phi, facts)


# ---- the entry points ----------------------------------------------------------


def _source_of(results: Any, along: Any, at: Any, term: Any, kwargs: dict) -> BandSource:
    src = band_source(results, along=along, at=at, term=term, **kwargs)
    if not isinstance(src, BandSource):
        raise TypeError(f"band_source() for {type(results).__name__} must return "
                        "sorvin.new_source(...)")
    return src


def _compared(results: Any, along: Any, at: Any, term: Any, kwargs: dict, versus: Any,
              wrt: Any, deriv: int, which: str, lower: Any = None, upper: Any = None):
    # The fit's source with its comparison (versus, wrt), if any, and the
    # range (where both curves of a difference have data by default).
    return compare_source(lambda a, al: _source_of(results, al, a, term, kwargs), along, at,
                          versus, wrt, deriv, which, scale_link, lower, upper)


def simultaneous_band(results: Any, along: Any = None, at: Optional[dict] = None,
                      lower: Optional[float] = None, upper: Optional[float] = None,
                      n: Any = None, level: Optional[float] = None, side: str = "two-sided",
                      deriv: int = 0, which: str = "mean", *, alpha: Optional[float] = None,
                      tol: float = 0.0, term: Optional[str] = None, region: Any = None,
                      versus: Optional[dict] = None, wrt: Optional[str] = None,
                      **kwargs: Any) -> BandResults:
    """Simultaneous confidence band for a fit.

    The band fit(x) +/- c se(x) over a grid of ``along`` holds for the
    whole curve at once with probability ``level``: c is the critical
    value of the curve of directions u(x) (for statsmodels fits
    u(x) = L' b(x), b(x) the design row, cov_params() = L L'), by the
    geometry engine's band rule: exact where the directions have rank 1 or
    span a plane (every straight line), a closed curve's own bound (a
    cyclic smooth, sin and cos over a period), else the tube formula's or
    Scheffe's, whichever is smaller, never below the pointwise value
    (``.bound`` says which).  For statsmodels fits the mean and se are
    those of ``results.get_prediction(newdata).summary_frame()``.

    Parameters
    ----------
    results : statsmodels results, BandSource or any registered class
        An OLS, WLS, GLS, GLSAR or GLM fit made through the formula API
        (``statsmodels.formula.api``): the rows at new points come from
        its patsy design, so ``bs()``, ``cr()``, ``center()`` and other
        stateful transforms reuse their training state; the covariance is
        ``results.cov_params()``, robust ones included.  Or a GLMGam fit
        (``statsmodels.gam``, from a formula or from arrays): its rows are
        the parametric design beside the smoothers' ``transform``, the
        other smooth covariates at their medians (or ``at``), its
        covariance the penalized ``cov_params()``.  A logit, probit,
        Poisson or negative binomial fit (the design's block of
        ``cov_params()``, without a negative binomial's alpha), a MixedLM's
        population curve (``fe_params``, their block of ``cov_params()``)
        or an RLM fit; any of these fitted from arrays given ``rows=``
        (:func:`sorvin.band_source`).  A PHReg fit (formula API): the
        log hazard ratio of ``along`` against ``reference=`` (by default
        its median; ``which="mean"`` the hazard ratio).  A statsmodels
        ``SurvfuncRight``: its Kaplan-Meier band
        (:func:`sorvin.survival_band`, ``lower`` and ``upper`` the window,
        ``method`` and ``transform`` its own).  Any other class with
        a :func:`sorvin.band_source` registered, or a source from
        :func:`sorvin.new_source`.
    along : str or pair of str, optional
        The numeric covariate the band runs along (for a GLMGam one of its
        smooth covariates), or two of them for a band over a surface; by
        default ``x``, or the fit's one numeric covariate.
    at : dict, optional
        Values of the other covariates; by default the median of a numeric
        one and the most frequent level of a categorical one (what patsy
        treats as categorical: strings, bools, categories, any column
        inside ``C()``), over the rows the fit used.
    lower, upper : float, optional
        The range, by default that of ``along`` in the fit's data.  Where
        every row vanishes at a default end (a GLMGam ``term`` whose basis
        drops its first B-spline is 0 at the data's minimum, with se 0)
        the band starts 1e-6 of the range inside it.
    n : int or pair of int, optional
        Grid points, at least 2: 201 along a curve; for a surface a pair
        (n1, n2) or one number for both, (51, 51) by default, the grid over
        the region's bounding box.
    level : float, optional
        Simultaneous coverage, in (0, 1); 0.95 by default.
    side : {"two-sided", "upper", "lower"}
        A one-sided band bounds the reported scale from one side only.
    deriv : {0, 1}
        1 for the band of the derivative along ``along`` (the rows' own
        derivative where the source gives it, else the geometry engine's
        fourth-order differences, never across a spline knot: at a knot
        the right piece's).
    which : {"mean", "linear"}
        For a fit with a family, the response scale (the default: the
        linear band's ends mapped through the inverse link, se by the
        delta method) or the link scale.  Linear models have one scale.
    alpha : float, optional
        statsmodels' 1 - level, instead of ``level`` (both may be given
        only where they agree).
    tol : float
        An extra relative tolerance on kappa0 (0: none).
    term : str, optional
        A GLMGam only: ``along`` itself for the band of that smooth's
        columns alone (on the link scale), None for the whole predictor.
    region : None, "hull" or array_like, optional
        A surface only: the data's bounding rectangle (None), the convex
        hull of the two covariates, or a k x 2 array of a simple
        polygon's vertices.
    versus : dict, optional
        Values of other covariates: the band is then of the difference
        f(x | at) - f(x | versus) of the curve at ``at`` and the curve with
        the same covariate values except those ``versus`` gives (e.g.
        ``at={"g": "b"}, versus={"g": "a"}``), by default where both curves
        have data (for each compared covariate that is a group, the range
        of ``along`` common to the rows at its two values; ``lower`` and
        ``upper`` beyond it are warned of); its rows are the difference
        of the two curves' rows, and with ``which="mean"`` and a link the
        difference of the means by the delta method, mu'(eta_a) b_a -
        mu'(eta_b) b_b, a band on that scale.  A list of values in ``at``
        or ``versus`` for the compared covariates gives several comparisons
        (each ``at`` row against each ``versus`` row, a curve never against
        itself, each pair once) banded jointly with one critical value (the
        engine's union rule): a ``ComparisonsResults`` whose frame has a
        first column ``comparison`` (docs/python.md).
    wrt : str, optional
        With ``deriv=1``, the covariate of the slope: the band along
        ``along`` of d f / d wrt with ``wrt`` held at its value in ``at``
        (a marginal effect across a moderator, Johnson and Neyman's
        problem with simultaneous coverage).  Each entry of the rows is the
        central quotient of the rows at wrt +/- H (H a quarter of wrt's
        range, less to stay inside it) where those at H, H/2 and H/4
        agree to rounding (exact where the design is at most quadratic in
        wrt), else the central difference at 6e-6 of the range.
    **kwargs :
        Further arguments of a registered class's :func:`band_source`.

    Returns
    -------
    BandResults
        ``summary_frame()`` has the covariate(s) (named after them),
        ``mean``, ``mean_se``, ``lower``, ``upper``, ``critical``,
        ``pointwise_lower`` and ``pointwise_upper``; ``.critical``,
        ``.kappa``, ``.bound``, ``.df``, ``.level``, ``.side``, ``.rank``
        and ``.plot()`` give the rest.  A surface's frame has one row per
        grid point inside the region and ``kappa`` = (area, half the
        boundary's length, 1 - area / 2 pi) of T over the region;
        ``attrs`` also holds ``region`` (its vertices) and ``grid``.  With
        ``versus`` or ``wrt`` a curve's frame has an ``excludes_zero``
        column (the band lies above or below 0 there), and
        ``.excludes_zero`` gives the ranges (:func:`sorvin.zero_ranges`);
        ``.versus``, ``.wrt`` and ``attrs["delta"]`` say what was compared.

    Raises
    ------
    TypeError, ValueError
        A bad argument, named; a fit the band cannot be made for (an
        unfitted model, a fit not made through the formula API, a
        covariance too far from positive definite), said why.

    Notes
    -----
    The process is t with ``df_resid`` degrees of freedom where
    ``results.use_t`` is set (OLS, WLS and GLS by default, not with a
    robust covariance) or a GLM estimates its scale (a Gaussian or gamma
    family, or any family fitted with ``scale="X2"`` or ``"dev"``, as R's
    quasi families); Gaussian otherwise (binomial and Poisson GLMs, the
    discrete models, MixedLM and RLM, as their z statistics).
    Offsets and exposures are not included in the fit at new points (as
    in ``get_prediction`` without them).

    Examples
    --------
    >>> import numpy as np, pandas as pd, statsmodels.formula.api as smf, sorvin
    >>> rng = np.random.default_rng(1)
    >>> d = pd.DataFrame({"x": np.linspace(0, 10, 60)})
    >>> d["y"] = np.sin(d.x) + rng.normal(scale=0.3, size=60)
    >>> fit = smf.ols("y ~ bs(x, df=6)", d).fit()
    >>> b = sorvin.simultaneous_band(fit, n=5)
    >>> b.summary_frame()[["x", "mean", "mean_se", "lower", "upper"]].round(4)
          x    mean  mean_se   lower   upper
    0   0.0 -0.0283   0.1982 -0.6355  0.5789
    1   2.5  0.4902   0.0855  0.2283  0.7520
    2   5.0 -0.9797   0.0848 -1.2394 -0.7200
    3   7.5  0.8995   0.0855  0.6377  1.1613
    4  10.0 -0.7767   0.1982 -1.3839 -0.1695
    >>> round(b.critical, 4), round(b.kappa[0], 4), b.df, b.bound
    (3.0631, 10.991, 53.0, 'tube')

    A GLMGam's whole predictor along its smooth covariate:

    >>> from statsmodels.gam.api import BSplines, GLMGam
    >>> g = GLMGam.from_formula("y ~ 1", d, smoother=BSplines(d[["x"]], df=[8], degree=[3]),
    ...                         alpha=[1.0]).fit()
    >>> gb = sorvin.simultaneous_band(g, along="x", n=3)
    >>> round(gb.critical, 4), round(gb.df, 2)
    (2.9818, 54.88)

    Over two covariates, the convex hull of their data:

    >>> d["z"] = rng.uniform(0, 1, 60)
    >>> s = sorvin.simultaneous_band(smf.ols("y ~ x * z", d).fit(), along=("x", "z"),
    ...                              region="hull", n=(5, 5))
    >>> [round(k, 4) for k in s.kappa], round(s.critical, 4)
    ([4.2583, 3.9862, 0.3223], 2.9719)

    The difference of two groups' curves, and where it excludes 0:

    >>> d["g"] = np.where(np.arange(60) % 2 == 0, "a", "b")
    >>> d["y2"] = 1 + 0.2 * d.x + (d.g == "b") * (0.15 * d.x) + rng.normal(0, 0.3, 60)
    >>> gfit = smf.ols("y2 ~ x * g", d).fit()
    >>> v = sorvin.simultaneous_band(gfit, along="x", at={"g": "b"}, versus={"g": "a"})
    >>> round(v.critical, 4), v.bound
    (2.4765, 'exact')
    >>> v.excludes_zero.round(3)
       from     to  sign
    0  1.99  9.831     1
    """
    own = own_band(results)
    if own is not None:  # a Kaplan-Meier curve's
        return own(results, along=along, at=at, lower=lower, upper=upper, n=n, level=level,
                   side=side, deriv=deriv, which=which, alpha=alpha, tol=tol, term=term,
                   region=region, **kwargs)
    side = _check_side(side)
    lv = level_of(level, alpha, side)
    which = _which(which)
    deriv = _deriv(deriv)
    tol = _tolerance(tol)
    cmp = _compared(results, along, at, term, kwargs, versus, wrt, deriv, which, lower, upper)
    if isinstance(cmp, Comparisons):
        if region is not None:
            raise ValueError("several comparisons are bands along a curve; for a surface give "
                             "'versus' one value")
        return comparisons_band(cmp, n, lv, side, tol)
    src = cmp.source
    if src.surface:
        if deriv:
            raise ValueError("'deriv' must be 0 for a surface")
        if lower is not None or upper is not None:
            raise ValueError("'lower' and 'upper' are for a curve: give a surface's 'region'")
        return compared_band(surface_band(src, region, n, lv, side, cmp.which, tol), cmp)
    if region is not None:
        raise ValueError("'region' is for a surface: give two covariates in 'along'")
    return compared_band(curve_band(src, cmp.lower, cmp.upper, n, lv, side, cmp.deriv, cmp.which,
                                    tol), cmp)


def tube_kappa(results_or_rows: Any, along: Any = None, lower: Optional[float] = None,
               upper: Optional[float] = None, *, cov: Any = None, at: Optional[dict] = None,
               deriv: int = 0, df: Optional[float] = None, level: Optional[float] = None,
               side: str = "two-sided", alpha: Optional[float] = None, tol: float = 0.0,
               term: Optional[str] = None, versus: Optional[dict] = None,
               wrt: Optional[str] = None, **kwargs: Any) -> TubeKappa:
    """Tube coefficients of a fit's curve of directions.

    kappa0 is the length on the unit sphere of T(x) = u(x)/|u(x)|,
    u(x) = L' b(x) with cov = L L' and b(x) the fit's row at x, over
    [lower, upper]; kappa1 is 1 (0 for a closed curve).  The geometry
    engine computes the length by adaptive Gauss-Kronrod quadrature to
    the accuracy the critical value at ``level`` needs (a relative 1e-7
    on it), or to ``tol`` relative where that is tighter.

    Parameters
    ----------
    results_or_rows : fit, BandSource or callable
        A fit :func:`simultaneous_band` takes, or a row function
        ``rows(x) -> (n, k)`` with ``cov`` given.
    along : str, optional
        The covariate the curve runs along (a fit only).
    lower, upper : float, optional
        The range; a fit's defaults are the range of ``along`` in its data.
    cov : array_like, optional
        The k x k covariance (a row function only).
    at, deriv, term :
        As for :func:`simultaneous_band` (a fit only; ``term`` a GLMGam's).
    df : float, optional
        A row function's degrees of freedom (``math.inf``, Gaussian, by
        default); a fit's are its own.
    level, alpha, side :
        The band the tolerance is set for; also give ``critical``.
    tol : float
        An extra relative tolerance on kappa0 (0: none).

    Returns
    -------
    TubeKappa

    Examples
    --------
    For ``y ~ x`` the curve is an arc of a great circle; its length is the
    angle between u(lower) and u(upper):

    >>> import numpy as np, pandas as pd, statsmodels.formula.api as smf, sorvin
    >>> d = pd.DataFrame({"x": np.arange(10.0), "y": [1, 3, 2, 5, 4, 6, 8, 7, 9, 9.5]})
    >>> k = sorvin.tube_kappa(smf.ols("y ~ x", d).fit(), lower=0, upper=9)
    >>> k.kappa.round(8)
    array([2.00540185, 1.        ])
    >>> round(k.critical, 6), k.df, k.bound
    (2.934225, 8.0, 'exact')
    """
    side = _check_side(side)
    lv = level_of(level, alpha, side)
    tol = _tolerance(tol)
    if callable(results_or_rows) and not isinstance(results_or_rows, BandSource) and \
            not (hasattr(results_or_rows, "model") and hasattr(results_or_rows, "params")):
        if cov is None:
            raise ValueError("'cov' must be given with a row function")
        if along is not None or at is not None or term is not None or kwargs or \
                versus is not None or wrt is not None:
            raise ValueError("'along', 'at', 'term', 'versus' and 'wrt' are a fit's: a row "
                             "function has none")
        return linear_kappa(results_or_rows, cov, lower, upper,
                            math.inf if df is None else df, lv, side, tol=tol, deriv=deriv)
    if cov is not None or df is not None:
        raise ValueError("'cov' and 'df' are taken from the fit: give them only with a "
                         "row function")
    cmp = _compared(results_or_rows, along, at, term, kwargs, versus, wrt, _deriv(deriv),
                    "linear", lower, upper)
    if isinstance(cmp, Comparisons):
        raise ValueError("tube_kappa() takes one comparison: give 'versus' one value (several "
                         "comparisons' joint band is simultaneous_band())")
    src = cmp.source
    if src.surface:
        raise ValueError("'along' must name one covariate: tube_kappa is a curve's")
    return curve_kappa(src, _Curve(src, cmp.lower, cmp.upper, cmp.deriv), lv, side, tol)


# ---- a row function and its covariance ------------------------------------------


def _row_source(rows: Any, cov: Any, coef: Any, df: Any, breaks: Any, degree: Any
                ) -> BandSource:
    # The source of a row function with the coefficients' covariance:
    # directions L' b(x), cov = L L'.
    if not callable(rows):
        raise TypeError("'rows' must be a function of the points returning an n x k array")
    b = np.asarray(coef, dtype=np.float64).ravel()
    if b.size == 0 or not np.all(np.isfinite(b)):
        raise ValueError("'coef' must be a non-empty finite vector")
    lt = _factor(cov, b.size)
    if degree is not None and not (isinstance(degree, (int, np.integer))
                                   and not isinstance(degree, bool) and 0 <= degree <= 14):
        raise ValueError("'degree' must be between 0 and 14 (or None)")

    def checked(x: np.ndarray) -> np.ndarray:
        r = np.asarray(rows(x), dtype=np.float64)
        if r.shape != (np.size(x), b.size):
            raise ValueError(f"'rows' must return an n x k array (n = {np.size(x)} points, "
                             f"k = {b.size} coefficients), not shape {r.shape}")
        if not np.all(np.isfinite(r)):
            raise ValueError("'rows' returned non-finite values")
        return r

    return new_source(rows=checked, dirs=lambda B: lt @ B.T, coef=b, df=_df(df),
                      breaks=breaks, accuracy={} if degree is None else {"degree": degree})


def linear_kappa(rows: Callable[[np.ndarray], Any], cov: Any, lower: float, upper: float,
                 df: float = math.inf, level: float = 0.95, side: str = "two-sided", *,
                 breaks: Optional[Sequence[float]] = None, degree: Optional[int] = None,
                 tol: float = 0.0, deriv: int = 0) -> TubeKappa:
    """Tube coefficients of the curve x -> L' rows(x), cov = L L'.

    See :func:`tube_kappa`; here for a row function and its covariance.
    """
    cov_ = np.asarray(cov, dtype=np.float64)
    if cov_.ndim != 2 or cov_.shape[0] != cov_.shape[1] or cov_.shape[0] == 0:
        raise ValueError(f"'cov' must be a square k x k matrix, not of shape {cov_.shape}")
    side = _check_side(side)
    lv = level_of(level, None, side)
    src = _row_source(rows, cov_, np.zeros(cov_.shape[0]), df, breaks, degree)
    lo, hi = _range(lower, upper)
    return curve_kappa(src, _Curve(src, lo, hi, _deriv(deriv)), lv, side, _tolerance(tol))


def band(rows: Callable[[np.ndarray], Any], cov: Any, coef: Any, df: float = math.inf,
         level: Optional[float] = None, side: str = "two-sided",
         lower: Optional[float] = None, upper: Optional[float] = None, n: int = 201, *,
         alpha: Optional[float] = None, breaks: Optional[Sequence[float]] = None,
         degree: Optional[int] = None, tol: float = 0.0) -> BandResults:
    """Simultaneous band for any linear fit, from its row function.

    The fit at x is ``rows(x) @ coef`` with the covariance ``cov`` of
    ``coef``; the band is fit +/- c se(x), se(x) = |L' b(x)| with
    cov = L L' (Cholesky, or an eigen-decomposition for a semi-definite
    cov), and c the critical value for the curve T(x) = L' b(x) / se(x)
    over [lower, upper] by the geometry engine's band rule: the exact one
    where the directions have rank 1 or 2, a closed curve's own bound,
    else the tube formula's or Scheffe's, whichever is smaller, and never
    below the pointwise value (``.bound`` says which).  The rule reads the
    directions' shape from the engine's own points, so the grid size ``n``
    does not move c.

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
    level : float, optional
        Simultaneous coverage, in (0, 1); 0.95 by default.
    side : {"two-sided", "upper", "lower"}
        A one-sided band has the other bound at -inf or inf.
    lower, upper : float
        The range of x (required).
    n : int
        Grid points, at least 2.
    alpha : float, optional
        1 - level, instead of ``level``.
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
    BandResults
        Its frame along ``x``: ``x``, ``mean``, ``mean_se``, ``lower``,
        ``upper``, ``critical``, ``pointwise_lower``, ``pointwise_upper``.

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
    >>> round(b.kappa[0] / math.pi, 10)
    0.5
    >>> b.summary_frame().iloc[:, :6].round(4)
         x  mean  mean_se   lower   upper  critical
    0 -1.0  -1.0   1.4142 -4.3257  2.3257    2.3516
    1 -0.5   0.0   1.1180 -2.6292  2.6292    2.3516
    2  0.0   1.0   1.0000 -1.3516  3.3516    2.3516
    3  0.5   2.0   1.1180 -0.6292  4.6292    2.3516
    4  1.0   3.0   1.4142 -0.3257  6.3257    2.3516
    >>> b.bound, b.rank
    ('exact', 2)
    """
    side = _check_side(side)
    lv = level_of(level, alpha, side)
    src = _row_source(rows, cov, coef, df, breaks, degree)
    if lower is None or upper is None:
        raise ValueError("'lower' and 'upper' must be given")
    return curve_band(src, lower, upper, n, lv, side, 0, "linear", _tolerance(tol))
