"""Bands over two covariates of a statsmodels formula fit: directions
u(x1, x2) = L' b(x1, x2) from the patsy design, their tube coefficients
(area, half the boundary's length, 1 - area / 2 pi) from the geometry
engine over a rectangle, the data's convex hull or a polygon (the
engine's hull and point-in-polygon test), and the band on a grid of the
region."""

from __future__ import annotations

import numbers
from collections.abc import Mapping
from typing import Any

import numpy as np

from . import _core
from ._bands import TARGET


def _grid_sizes(n: Any) -> tuple[int, int]:
    vals = (n, n) if isinstance(n, numbers.Integral) and not isinstance(n, bool) else n
    try:
        a, b = vals
    except (TypeError, ValueError):
        raise TypeError("'n' must be a whole number or a pair of them for a surface") from None
    for v in (a, b):
        if isinstance(v, bool) or not isinstance(v, numbers.Integral):
            raise TypeError("'n' must be a whole number or a pair of them for a surface")
        if v < 2:
            raise ValueError(f"'n' must be at least 2 in each direction, not {v}")
    return int(a), int(b)


def surface_fit(results: Any, along: Any, at: Any, region: Any, kind: str):
    """Rows, coefficients, covariance and the region of a surface band."""
    import pandas as pd
    from patsy import dmatrix

    from ._statsmodels import _constant, _formula_names, _typical

    data = results.model.data
    design_info = getattr(data, "design_info", None)
    frame = getattr(data, "frame", None)
    if kind == "gam" or design_info is None or not isinstance(frame, pd.DataFrame):
        raise ValueError("'results': a surface band needs an OLS, WLS, GLS or GLM fit made "
                         "through the formula API")
    names = list(along)
    if len(names) != 2 or not all(isinstance(a, str) for a in names) or names[0] == names[1]:
        raise ValueError("'along' must name two different covariates for a surface")
    labels = getattr(data, "row_labels", None)
    used = frame.loc[labels] if labels is not None else frame
    for a in names:
        if a not in frame.columns:
            raise ValueError(f"'along' must name covariates of the fit: {a!r} is not a column "
                             "of its data")
        col = used[a]
        if not pd.api.types.is_numeric_dtype(col) or pd.api.types.is_bool_dtype(col):
            raise ValueError(f"'along' ({a!r}) is categorical: a band needs numeric covariates")
    if at is None:
        at = {}
    if not isinstance(at, Mapping):
        raise TypeError("'at' must be a dict of covariate values")
    for key in at:
        if key in names:
            raise ValueError(f"'at' must not set 'along' ({key!r})")
        if key not in frame.columns:
            raise ValueError(f"'at': {key!r} is not a column of the fit's data")
    fnames = _formula_names(design_info)
    fixed = {c: at[c] if c in at else _typical(used[c]) for c in frame.columns
             if c not in names and (fnames is None or c in fnames)}

    def rows(p: np.ndarray) -> np.ndarray:
        p = np.asarray(p, dtype=float).reshape(-1, 2)
        newdata = {names[0]: p[:, 0], names[1]: p[:, 1]}
        for c, v in fixed.items():
            newdata[c] = _constant(v, p.shape[0])
        return np.asarray(dmatrix(design_info, newdata, return_type="matrix"))

    pts = used[names].to_numpy(dtype=float)
    pts = pts[np.all(np.isfinite(pts), axis=1)]
    if region is None:
        lo, hi = pts.min(axis=0), pts.max(axis=0)
        poly = np.array([[lo[0], lo[1]], [hi[0], lo[1]], [hi[0], hi[1]], [lo[0], hi[1]]])
    elif isinstance(region, str):
        if region != "hull":
            raise ValueError(f"'region' must be None (the data's rectangle), 'hull' or a k x 2 "
                             f"array of vertices, not {region!r}")
        poly = _core.convex_hull(pts)
        if len(poly) < 3:
            raise ValueError("'region' = 'hull': the data's points are collinear")
    else:
        try:
            poly = np.asarray(region, dtype=float)
        except (TypeError, ValueError):
            raise TypeError("'region' must be a k x 2 array of vertices") from None
        if poly.ndim != 2 or poly.shape[1] != 2 or poly.shape[0] < 3:
            raise ValueError(f"'region' must be a k x 2 array of vertices (k >= 3), not of "
                             f"shape {poly.shape}")
        if not np.all(np.isfinite(poly)):
            raise ValueError("'region' must have finite vertices")
    return rows, names, poly


def surface_kappa(rows, lt: np.ndarray, poly: np.ndarray, df: float, level: float, side: str,
                  tol: float = 0.0, breaks=((), ())) -> dict:
    """kappa of T = u / |u| over the polygon, the shape of the directions and
    the band's critical value (the engine's dict, with its rank); breaks
    are the lines x = b and y = b across which the rows are only piecewise
    smooth (spline knots), which the area's cells do not straddle."""
    k = lt.shape[1]

    def directions(p: np.ndarray) -> np.ndarray:
        b = np.asarray(rows(p), dtype=float)
        if b.shape != (p.shape[0], k) or not np.all(np.isfinite(b)):
            raise ValueError("the design rows over the region are not finite")
        return lt @ b.T

    sides = 2 if side == "two-sided" else 1
    try:
        r = _core.surface_kappa(directions, np.ascontiguousarray(poly), TARGET, df, sides, level,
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


def grid_points(poly: np.ndarray, n: tuple[int, int]):
    # The engine's n[0] x n[1] grid over the polygon's box and the points
    # of it inside the polygon (x fastest).
    gx, gy, inside = _core.region_grid(poly.min(axis=0), poly.max(axis=0), n[0], n[1],
                                       np.ascontiguousarray(poly, dtype=float))
    mx, my = np.meshgrid(gx, gy)
    p = np.column_stack([mx.ravel(), my.ravel()])
    return gx, gy, p[inside]

