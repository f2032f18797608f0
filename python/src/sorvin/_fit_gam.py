"""Band sources of statsmodels GLMGam fits along one of their smooth
covariates: the parametric design (its patsy design_info, or the training
exog's column medians for an array fit) beside each smoother's
``transform``, the other smooth covariates held fixed.  Derivative rows
from the spline basis where ``transform(x, deriv=1)`` exists (B-splines)
and the rest of the rows is constant, else differences."""

from __future__ import annotations

from typing import Any

import numpy as np

from ._covariates import FormulaCovariates, check_at, used_frame
from ._fit_glm import estimated_scale
from ._fit_linear import covariance_dirs, fitted, no_more_arguments, process_df
from ._source import BandSource, new_source, takes_deriv


def gam_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
               **kwargs: Any) -> BandSource:
    """The band source of a GLMGam fit along a smooth covariate: the whole
    predictor, or (``term`` = ``along``) that smooth's columns alone, on the
    link scale."""
    import pandas as pd
    from statsmodels.gam.generalized_additive_model import GLMGam
    from statsmodels.gam.smooth_basis import UnivariateBSplines

    no_more_arguments(kwargs)
    model = fitted(results, (GLMGam,), "a GLMGam")
    smoother = model.smoother
    names = [str(v) for v in smoother.variable_names]
    if along is None and len(names) == 1:
        along = names[0]
    if isinstance(along, (tuple, list)):
        raise ValueError("'along': a GLMGam band runs along one smooth covariate (no surface)")
    if not isinstance(along, str):
        raise TypeError("'along' must be the name of a smooth covariate of the GLMGam fit "
                        f"({', '.join(map(repr, names))})")
    if along not in names:
        raise ValueError(f"'along' must name a smooth covariate of the GLMGam fit "
                         f"({', '.join(map(repr, names))}), not {along!r}")
    j = names.index(along)
    if term is not None and term != along:
        raise ValueError(f"'term' must be None (the whole predictor) or the smooth of 'along' "
                         f"({along!r}), not {term!r}")

    design_info = getattr(model, "design_info_linear", None)
    k_lin = int(model.k_exog_linear)
    cov = None
    if k_lin and design_info is not None:
        cov = FormulaCovariates(used_frame(model.data), design_info)
    known = {n: None for n in names}
    if cov is not None:
        known.update(cov.known())
    elif at and any(key not in names for key in (at if isinstance(at, dict) else {})):
        raise ValueError("'at' can set only smooth covariates of a GLMGam fitted from "
                         "arrays (its parametric columns are held at their medians)")
    given = check_at(at, (along,), known)

    xs = np.asarray(smoother.x, dtype=float).reshape(len(smoother.x), -1)
    smooth = smoother.smoothers[j]
    k = np.asarray(results.params).size
    cols = [k_lin + np.flatnonzero(np.asarray(m)) for m in smoother.mask]
    fixed = {}
    other = {}  # the other smooths' rows at their value in 'at' or their median
    for i, name in enumerate(names):
        if i != j:
            v = float(given[name]) if name in given else float(np.median(xs[:, i]))
            fixed[name] = v
            other[i] = np.asarray(smoother.smoothers[i].transform(np.array([v])), dtype=float)[0]

    # The parametric part: constant along a smooth covariate unless the
    # formula also names it.
    lin_rows = None
    lin_row = None
    if cov is not None:
        varies = along in cov.columns
        lin_fixed = {c: given[c] if c in given else cov.typical(c)
                     for c in cov.columns if c != along}
        fixed.update(lin_fixed)
        build = cov.rows((along,) if varies else (), lin_fixed)
        if varies:
            lin_rows = build
        else:
            lin_row = build(np.zeros((1, 0)))[0]
    elif k_lin:
        lin_row = np.median(np.asarray(model.exog_linear, dtype=float), axis=0)

    def smooth_rows(x: np.ndarray, d: int = 0) -> np.ndarray:
        try:
            if d:
                return np.asarray(smooth.transform(x, deriv=d), dtype=float)
            return np.asarray(smooth.transform(x), dtype=float)
        except NotImplementedError as e:  # outside the knots
            raise ValueError(f"'{along}' outside the spline's knots: {e}") from None

    whole = term is None
    constant_rest = not whole or lin_rows is None

    def value_rows(x: np.ndarray) -> np.ndarray:
        x = np.asarray(x, dtype=float)
        out = np.zeros((x.size, k))
        out[:, cols[j]] = smooth_rows(x)
        if whole:
            for i, r in other.items():
                out[:, cols[i]] = r
            if lin_rows is not None:
                out[:, :k_lin] = lin_rows(x)
            elif lin_row is not None:
                out[:, :k_lin] = lin_row
        return out

    if takes_deriv(smooth.transform) and constant_rest:
        def rows(x: np.ndarray, deriv: int = 0) -> np.ndarray:
            if not deriv:
                return value_rows(x)
            x = np.asarray(x, dtype=float)
            out = np.zeros((x.size, k))
            out[:, cols[j]] = smooth_rows(x, 1)
            return out
    else:
        rows = value_rows
    # B-splines are polynomials of their degree between their knots; the
    # cyclic basis's knots attribute is not its break points, so it is
    # left to differences without breaks.
    bspline = isinstance(smooth, UnivariateBSplines)
    knots = np.asarray(smooth.knots, dtype=float)
    degree = int(smooth.degree) if constant_rest and bspline else None
    exog = np.asarray(model.exog, dtype=float)
    frame = pd.DataFrame({along: xs[:, j]})
    endog = np.asarray(model.endog, dtype=float)
    if whole and endog.ndim == 1 and endog.size == len(frame):
        frame["y"] = endog
    name = getattr(model, "endog_names", None)
    return new_source(rows=rows, dirs=covariance_dirs(results, exog), coef=results.params,
                      df=process_df(results, estimated_scale(results)),
                      family=model.family if whole else None, data=frame, along=along,
                      at=fixed, what="fit" if whole else "terms",
                      breaks=sorted(set(float(v) for v in knots)) if bspline else None,
                      accuracy={} if degree is None else {"degree": degree},
                      response=name if isinstance(name, str) else None)
