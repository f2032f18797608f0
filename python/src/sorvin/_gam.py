"""Rows of a statsmodels GLMGam fit along one of its smooth covariates: the
parametric design (its patsy design_info, or the training exog's column
medians for an array fit) beside each smoother's ``transform``, the other
smooth covariates held fixed.  Derivative rows from the spline basis where
``transform(x, deriv=1)`` exists (B-splines), else differences."""

from __future__ import annotations

import inspect
from collections.abc import Mapping
from typing import Any

import numpy as np

from ._bands import _range


def _smooth_names(smoother: Any) -> list:
    return [str(v) for v in smoother.variable_names]


def gam_adapt(results: Any, along: Any, at: Any, lower: Any, upper: Any, deriv: Any,
              which: str, term: Any):
    from ._statsmodels import (_Fit, _constant, _derivative_rows, _formula_names, _link,
                               _process_df, _typical)

    model = results.model
    smoother = model.smoother
    names = _smooth_names(smoother)
    if not isinstance(along, str):
        raise TypeError("'along' must be the name of a covariate")
    if along not in names:
        raise ValueError(f"'along' must name a smooth covariate of the GLMGam fit "
                         f"({', '.join(map(repr, names))}), not {along!r}")
    j = names.index(along)
    if term is not None and term != along:
        raise ValueError(f"'term' must be None (the whole predictor) or the smooth of 'along' "
                         f"({along!r}), not {term!r}")
    # One smooth's columns live on the link scale only.
    link = _link(results, "gam", deriv, which if term is None else "linear")
    if at is None:
        at = {}
    if not isinstance(at, Mapping):
        raise TypeError("'at' must be a dict of covariate values")
    if along in at:
        raise ValueError(f"'at' must not set 'along' ({along!r})")

    xs = np.asarray(smoother.x, dtype=float).reshape(len(smoother.x), -1)
    smooth = smoother.smoothers[j]
    knots = np.asarray(smooth.knots, dtype=float)
    vals = xs[:, j]
    lo, hi = _range(np.min(vals) if lower is None else lower,
                    np.max(vals) if upper is None else upper)
    if lo < knots.min() or hi > knots.max():
        raise ValueError(f"'lower' and 'upper' must lie within the spline's knots "
                         f"[{knots.min():g}, {knots.max():g}]: the basis is not defined "
                         "outside them")

    k_lin = int(model.k_exog_linear)
    k = np.asarray(results.params).size
    cols = [k_lin + np.flatnonzero(np.asarray(m)) for m in smoother.mask]

    # The other smooths at their value in 'at' or their median.
    other = {}
    for i, name in enumerate(names):
        if i != j:
            v = float(at[name]) if name in at else float(np.median(xs[:, i]))
            other[i] = np.asarray(smoother.smoothers[i].transform(np.array([v])), dtype=float)[0]

    # The parametric part: constant along a smooth covariate unless the
    # formula also names it.
    design_info = getattr(model, "design_info_linear", None)
    lin_row = None
    lin_rows = None
    if k_lin and design_info is not None:
        from patsy import dmatrix

        frame = model.data.frame
        fnames = _formula_names(design_info)
        extra = [key for key in at if key not in names and key not in frame.columns]
        if extra:
            raise ValueError(f"'at': {extra[0]!r} is not a column of the fit's data")
        needed = [c for c in frame.columns if fnames is None or c in fnames]
        varies = along in needed
        fixed = {c: at[c] if c in at else _typical(frame[c]) for c in needed if c != along}

        def lin_rows(x: np.ndarray) -> np.ndarray:
            newdata = {c: _constant(v, x.size) for c, v in fixed.items()}
            if varies:
                newdata[along] = x
            if not newdata:  # "y ~ 1": patsy needs a frame to count the rows
                import pandas as pd

                newdata = pd.DataFrame(index=range(x.size))
            return np.asarray(dmatrix(design_info, newdata, return_type="matrix"))

        if not varies:
            lin_row = lin_rows(np.array([lo]))[0]
    elif k_lin:
        if any(key not in names for key in at):
            raise ValueError("'at' can set only smooth covariates of a GLMGam fitted from "
                             "arrays (its parametric columns are held at their medians)")
        lin_row = np.median(np.asarray(model.exog_linear, dtype=float), axis=0)

    def smooth_rows(x: np.ndarray, d: int = 0) -> np.ndarray:
        try:
            if d:
                return np.asarray(smooth.transform(x, deriv=d), dtype=float)
            return np.asarray(smooth.transform(x), dtype=float)
        except NotImplementedError as e:  # outside the knots
            raise ValueError(f"'{along}' outside the spline's knots: {e}") from None

    def rows(x: np.ndarray) -> np.ndarray:
        x = np.asarray(x, dtype=float)
        out = np.zeros((x.size, k))
        out[:, cols[j]] = smooth_rows(x)
        if term is None:
            for i, r in other.items():
                out[:, cols[i]] = r
            if lin_rows is not None and lin_row is None:
                out[:, :k_lin] = lin_rows(x)
            elif lin_row is not None:
                out[:, :k_lin] = lin_row
        return out

    constant_rest = term is not None or lin_row is not None or k_lin == 0
    has_deriv = "deriv" in inspect.signature(smooth.transform).parameters
    differenced = False
    if deriv:
        if has_deriv and constant_rest:
            def drows(x: np.ndarray) -> np.ndarray:
                x = np.asarray(x, dtype=float)
                out = np.zeros((x.size, k))
                out[:, cols[j]] = smooth_rows(x, 1)
                return out
            use = drows
        else:
            use = _derivative_rows(rows, lo, hi)
            differenced = True
    else:
        use = rows
    # B-splines are polynomials of their degree between their knots; the
    # cyclic basis's knots attribute is not its break points, so it is
    # left to differences without breaks.
    from statsmodels.gam.smooth_basis import UnivariateBSplines

    bspline = isinstance(smooth, UnivariateBSplines)
    degree = int(smooth.degree) if constant_rest and bspline else None
    if degree is not None and deriv:
        degree = max(degree - 1, 0)
    if differenced:
        degree = None
    return _Fit(rows=use, coef=np.asarray(results.params, dtype=float),
                cov=np.asarray(results.cov_params(), dtype=float),
                df=_process_df(results, "gam"), lower=lo, upper=hi, link=link, along=along,
                breaks=sorted(set(float(v) for v in knots)) if bspline else [], degree=degree,
                differenced=differenced)
