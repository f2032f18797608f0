"""Band sources of statsmodels GLM fits made through the formula API: the
linear predictor's rows and the family's link for the response scale."""

from __future__ import annotations

import numbers
from typing import Any

from ._fit_linear import adapter_model, formula_source, process_df
from ._source import BandSource


def estimated_scale(results: Any) -> bool:
    """True where a GLM estimates its scale: a number given as ``scale``
    fixes it; a method ("X2", "dev") estimates it; by default the
    binomial, Poisson and negative binomial families fix it at 1."""
    from statsmodels.genmod import families

    scaletype = getattr(results.model, "scaletype", None)
    if isinstance(scaletype, numbers.Number):
        return False
    if isinstance(scaletype, str):
        return True
    return not isinstance(results.model.family, (families.Binomial, families.Poisson,
                                                 families.NegativeBinomial))


def glm_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
               rows: Any = None, **kwargs: Any) -> BandSource:
    """The band source of a GLM fit: t with df_resid where ``use_t`` is set
    or the scale is estimated (R's quasi families), Gaussian otherwise."""
    from statsmodels.genmod.generalized_linear_model import GLM

    adapter_model(results, kwargs, term, (GLM,), "an OLS, WLS, GLS, GLSAR or GLM")
    return formula_source(results, along, at, process_df(results, estimated_scale(results)),
                          family=results.model.family, rows=rows)
