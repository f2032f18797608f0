"""Band sources of statsmodels' linear models made through the formula
API (OLS, WLS, GLS, GLSAR), and what every statsmodels adapter shares:
the covariance's factor, checked, and the process's degrees of freedom."""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np

from ._bands import _factor
from ._covariates import FormulaCovariates, used_frame
from ._source import BandSource, new_source

#: The largest relative disagreement allowed between a covariance's
#: quadratic form b' V b and the squared length of its factor's
#: directions |L' b|^2 at the fit's own rows.
SE_AGREEMENT = 1e-5


def no_more_arguments(kwargs: dict) -> None:
    """An adapter takes nothing it does not know."""
    if kwargs:
        raise TypeError(f"band_source() got an unexpected keyword argument "
                        f"{next(iter(kwargs))!r}")


def fitted(results: Any, kinds: tuple, names: str) -> Any:
    """The model of a statsmodels results object of one of the model
    classes ``kinds``; an unfitted model or another class is refused."""
    model = getattr(results, "model", None)
    if model is None and hasattr(results, "fit") and hasattr(results, "exog"):
        raise ValueError(f"'results' is an unfitted {type(results).__name__} model: "
                         "give the results of its fit()")
    if not isinstance(model, kinds):
        name = type(model).__name__ if model is not None else type(results).__name__
        raise ValueError(f"'results' must be {names} fit, not {name}")
    return model


def adapter_model(results: Any, kwargs: dict, term: Any, kinds: tuple, names: str) -> Any:
    """The model of a results object an adapter of one of the model classes
    ``kinds`` takes, after the checks every such adapter makes: nothing it
    does not know, no ``term`` (a GLMGam's alone)."""
    no_more_arguments(kwargs)
    model = fitted(results, kinds, names)
    if term is not None:
        raise ValueError("'term' is for GLMGam fits only")
    return model


def covariance_dirs(results: Any, probe: np.ndarray, cov: Any = None):
    """The directions' map B -> L' B' from cov_params() = L L' (or ``cov``,
    the block of it that belongs to the design's coefficients), checked at
    the rows ``probe`` (the fit's own design rows): where |L' b|^2 and
    b' V b disagree by more than SE_AGREEMENT relative, V is too far from
    positive semi-definite, or too ill-conditioned, for a standard error
    to mean anything, and the fit is refused."""
    cov = np.asarray(results.cov_params() if cov is None else cov, dtype=float)
    k = cov.shape[0]
    if not np.all(np.isfinite(cov)):
        raise ValueError("'results' has a covariance (cov_params()) that is not finite (a "
                         "saturated fit has none)")
    try:
        lt = _factor(cov, k)
    except ValueError as e:
        raise ValueError(f"'results' has a covariance (cov_params()) that is not positive "
                         f"semi-definite ({e}): its coefficients are not identified") from None
    b = np.asarray(probe, dtype=float)
    if b.ndim == 2 and b.shape[1] == k and b.shape[0]:
        if b.shape[0] > 500:  # a spread of the rows is enough
            b = b[np.linspace(0, b.shape[0] - 1, 500).astype(int)]
        quad = np.sum((b @ cov) * b, axis=1)  # b_i' V b_i (einsum of three is slower)
        length = np.sum((lt @ b.T) ** 2, axis=0)
        ok = length > 0
        off = np.abs(quad[ok] - length[ok]) / length[ok]
        worst = float(np.max(off)) if off.size else 0.0
        if np.any(quad[ok] <= 0) or worst > SE_AGREEMENT:
            raise ValueError(
                "'results' has a covariance (cov_params()) too far from positive definite for "
                f"standard errors: b' V b and |L' b|^2 differ by {worst:.2g} relative at the "
                "fit's own rows, so its coefficients are not identified (a CyclicCubicSplines "
                "smooth beside an intercept needs constraints='center'; a covariate far from "
                "0 can be centred with center())")

    def dirs(rows: np.ndarray) -> np.ndarray:
        return lt @ np.asarray(rows, dtype=float).T

    return dirs


def process_df(results: Any, estimated_scale: bool) -> float:
    """The process's df: t with ``df_resid`` where ``results.use_t`` is set
    or the scale is estimated, Gaussian (math.inf) otherwise."""
    if not (bool(getattr(results, "use_t", False)) or estimated_scale):
        return math.inf
    df = float(results.df_resid)
    if not df > 0:
        raise ValueError("'results' has no residual degrees of freedom: the scale cannot be "
                         "estimated")
    return df


def formula_source(results: Any, along: Any, at: Any, df: float, family: Any = None,
                   rows: Any = None, coef: Any = None, cov: Any = None) -> BandSource:
    """The band source of a formula fit: the rows from its patsy design at
    new points (stateful transforms keep their training state), the
    directions from cov_params(), the data of ``along`` and the response.
    ``coef`` and ``cov`` are the design's coefficients and their
    covariance where the fit has others (by default ``params`` and
    ``cov_params()``); a fit from arrays takes the user's ``rows``."""
    import pandas as pd

    from ._fit_array import array_source

    data = results.model.data
    design_info = getattr(data, "design_info", None)
    coef = results.params if coef is None else coef
    if rows is not None or design_info is None:
        return array_source(results, rows, along, at, df, family, coef, cov)
    cov_ = FormulaCovariates(used_frame(data), design_info)
    names = cov_.check_along(along)
    fixed = cov_.fixed(at, names)
    dirs = covariance_dirs(results, results.model.exog, cov)
    # The data: read-only views of the fit's arrays, not copies; the groups'
    # data, for the range where both curves of a comparison have data
    # (group_range).
    cols = {a: cov_.values(a).view() for a in names}
    cols.update({c: cov_.frame[c].to_numpy() for c in cov_.categorical if c not in cols})
    endog = np.asarray(results.model.endog, dtype=float).view()
    if endog.ndim == 1 and endog.size == cols[names[0]].size:
        cols["y"] = endog
    for v in cols.values():
        v.flags.writeable = False
    frame = pd.DataFrame(cols, copy=False)
    surface = len(names) == 2
    degree = None if surface else cov_.degree(names[0])
    breaks = tuple(cov_.breaks(a) for a in names) if surface else cov_.breaks(names[0])
    return new_source(rows=cov_.rows(names, fixed, results.model.exog), dirs=dirs, coef=coef,
                      df=df, family=family, data=frame,
                      along=names if surface else names[0], at=fixed, breaks=breaks,
                      accuracy={} if degree is None else {"degree": degree},
                      response=_response(results))


def _response(results: Any) -> Optional[str]:
    name = getattr(results.model, "endog_names", None)
    return name if isinstance(name, str) else None


def linear_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                  rows: Any = None, **kwargs: Any) -> BandSource:
    """The band source of an OLS, WLS, GLS or GLSAR fit (t with df_resid
    where ``use_t``, the default without a robust covariance)."""
    from statsmodels.regression.linear_model import GLS, WLS

    adapter_model(results, kwargs, term, (GLS, WLS),  # OLS is a WLS
                  "an OLS, WLS, GLS, GLSAR or GLM")
    return formula_source(results, along, at, process_df(results, False), rows=rows)
