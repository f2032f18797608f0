"""Band sources of statsmodels' discrete models (``smf.logit``,
``smf.probit``, ``smf.poisson``, ``smf.negativebinomial`` and their array
forms): the linear predictor's rows, the covariance of its coefficients,
the model's link for the response scale."""

from __future__ import annotations

from typing import Any

import numpy as np

from ._fit_linear import adapter_model, formula_source, process_df
from ._source import BandSource


def _link(model: Any) -> Any:
    # The link of a discrete model's mean: the logistic and normal cdfs of
    # the binary models, exp of the count models.
    from statsmodels.discrete.discrete_model import Logit, Probit
    from statsmodels.genmod.families import links

    if isinstance(model, Logit):
        return links.logit()
    if isinstance(model, Probit):
        return links.probit()
    return links.log()


def discrete_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                    rows: Any = None, **kwargs: Any) -> BandSource:
    """The band source of a logit, probit, Poisson or negative binomial fit.

    The coefficients are those of the exog's columns: a negative binomial
    fit's ``alpha`` (its dispersion, the last of ``params``) is not in the
    design, so its row and column of cov_params() are left out; the
    covariance of the design's coefficients is that block (the inverse
    Hessian's block, not the inverse of the Hessian's block: alpha's
    uncertainty stays in it).  The process is Gaussian, as the fit's z
    statistics, or t with df_resid where the fit was made with use_t."""
    from statsmodels.discrete.discrete_model import Logit, NegativeBinomial, Poisson, Probit

    model = adapter_model(results, kwargs, term, (Logit, Probit, Poisson, NegativeBinomial),
                          "a logit, probit, Poisson or negative binomial")
    k = np.asarray(model.exog).shape[1]
    params = np.asarray(results.params, dtype=float)
    cov = np.asarray(results.cov_params(), dtype=float)[:k, :k]
    return formula_source(results, along, at, process_df(results, False), family=_link(model),
                          rows=rows, coef=params[:k], cov=cov)
