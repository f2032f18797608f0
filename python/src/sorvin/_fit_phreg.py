"""Band sources of statsmodels' proportional hazards fits (PHReg) made
through the formula API: the log hazard ratio along a covariate against a
reference value x0 of it, the other covariates held at ``at``,

    f(x) = (b(x) - b(x0))' beta,

b the rows of the fit's design (PHReg has no intercept; strata change the
baseline hazard only and leave the rows as they are, an offset cancels in
the difference), V = cov_params(), u(x) = L' (b(x) - b(x0)) with V = L L'.
The process is Gaussian (Wald).  At x0 the se is 0 and the directions
reverse, u(x) ~ (x - x0) L' b'(x0): the source says so in its
``reference``, which the engine takes (the curve continued through x0; a
one-sided band pinched there).  ``which="mean"`` is the hazard ratio
exp(f), its ends those of f mapped through exp."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from ._covariates import FormulaCovariates, used_frame
from ._fit_linear import adapter_model, covariance_dirs
from ._source import BandSource, new_source


def phreg_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                 reference: Any = None, **kwargs: Any) -> BandSource:
    """The band source of a PHReg fit: the log hazard ratio of ``along``
    against ``reference`` (by default the median of ``along`` over the
    rows the fit used; ``math.nan`` for the rows b(x) themselves),
    Gaussian, the hazard ratio on the ``"mean"`` scale.  A surface (two
    covariates) is of the linear predictor's rows.  A fit from arrays has
    no design for new points and is refused."""
    from statsmodels.duration.hazard_regression import PHReg
    from statsmodels.genmod.families import links
    import pandas as pd

    model = adapter_model(results, kwargs, term, (PHReg,), "a PHReg")
    data = model.data
    design_info = getattr(data, "design_info", None)
    if design_info is None:
        raise ValueError("'results' is a PHReg fit from arrays: its rows at new points need "
                         "the formula's design; fit it with smf.phreg(formula, data, ...)")
    cov_ = FormulaCovariates(used_frame(data), design_info)
    names = cov_.check_along(along)
    fixed = cov_.fixed(at, names)
    # The coefficients' columns of the design, by name (an intercept the
    # formula has is not among them).
    design_names = list(design_info.column_names)
    exog_names = list(model.exog_names)
    if any(n not in design_names for n in exog_names):
        raise ValueError("'results': its coefficients' names are not columns of its formula's "
                         "design")
    cols = [design_names.index(n) for n in exog_names]
    design = cov_.rows(names, fixed)

    def plain(x: np.ndarray) -> np.ndarray:
        return design(x)[:, cols]

    surface = len(names) == 2
    x0 = _reference(reference, cov_, names)
    if x0 is None:
        rows = plain
    else:
        b0 = plain(np.array([x0]))
        if not np.all(np.isfinite(b0)):
            raise ValueError(f"'reference' ({x0:g}): the fit's rows are not finite there")

        def rows(x: np.ndarray) -> np.ndarray:
            return plain(x) - b0

    frame = pd.DataFrame({a: cov_.values(a) for a in names})
    degree = None if surface else cov_.degree(names[0])
    breaks = tuple(cov_.breaks(a) for a in names) if surface else cov_.breaks(names[0])
    label = "log hazard ratio" if x0 is None else \
        f"hazard ratio against {names[0]} = {x0:.6g}"
    return new_source(rows=rows, dirs=covariance_dirs(results, model.exog),
                      coef=np.asarray(results.params, dtype=float), df=math.inf,
                      family=links.Log(), data=frame, along=names if surface else names[0],
                      at=fixed, breaks=breaks,
                      accuracy={} if degree is None else {"degree": degree},
                      response=label, reference=x0)


def _reference(reference: Any, cov_: FormulaCovariates, names: tuple):
    # The value along the curve the hazard ratio is against: the given
    # one, or the median over the rows used; None for a surface or where
    # math.nan asks for the rows themselves.
    if len(names) != 1:
        if reference is not None and not _is_nan(reference):
            raise ValueError("'reference' is for a curve: a surface of a PHReg fit is of its "
                             "linear predictor")
        return None
    if reference is None:
        v = cov_.values(names[0])
        v = v[np.isfinite(v)]
        if v.size == 0:
            raise ValueError(f"'reference': {names[0]!r} has no finite values to take its "
                             "median from; give one")
        return float(np.median(v))
    if _is_nan(reference):
        return None
    if isinstance(reference, bool) or not isinstance(reference, (int, float, np.number)) or \
            not math.isfinite(float(reference)):
        raise ValueError(f"'reference' must be a single finite value of {names[0]!r}")
    return float(reference)


def _is_nan(v: Any) -> bool:
    return isinstance(v, (float, np.floating)) and math.isnan(v)
