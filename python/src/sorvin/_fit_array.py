"""Band sources of statsmodels fits made from arrays (``sm.OLS(y, X)``,
``sm.GLM(y, X, family)``, ``sm.Logit(y, X)``, ...): such a fit keeps no
design to build rows at new points from, so the user gives the row
function, ``rows(x)`` -> the design rows, whose columns are the exog's."""

from __future__ import annotations

from typing import Any

from ._source import BandSource, new_source


def array_source(results: Any, rows: Any, along: Any, at: Any, df: float, family: Any,
                 coef: Any, cov: Any) -> BandSource:
    """The band source of a fit from arrays: the user's ``rows`` (which may
    take ``deriv`` for exact derivative rows), the directions from the
    covariance of ``coef`` (``cov``, by default cov_params()), checked at
    the fit's own exog; no covariate data, so the range is the user's.
    A formula fit given ``rows``, and a fit from arrays without them, are
    refused."""
    from ._fit_linear import covariance_dirs

    if rows is not None and getattr(results.model.data, "design_info", None) is not None:
        raise ValueError("'rows' is for a fit from arrays: a formula fit builds its rows "
                         "from its own design (give 'along' and 'at')")
    if rows is None:
        raise ValueError("'rows' must be given: 'results' was fitted from arrays, so it has "
                         "no design to build rows at new points from; pass "
                         "rows=lambda x: <the n x k design rows at the points x>, e.g. "
                         "np.column_stack([np.ones_like(x), x]) for sm.OLS(y, "
                         "sm.add_constant(x))")
    if not callable(rows):
        raise TypeError("'rows' must be a function of the points returning their design rows")
    if at is not None:
        raise ValueError("'at' is for a formula fit: a row function sets the other "
                         "covariates itself")
    if along is None:
        along = "x"
    if not (isinstance(along, str) or (isinstance(along, (tuple, list)) and len(along) == 2)):
        raise TypeError("'along' must be the name of the points (or a pair of names, a "
                        "surface)")
    dirs = covariance_dirs(results, results.model.exog, cov)
    return new_source(rows=rows, dirs=dirs, coef=coef, df=df, family=family, along=along)
