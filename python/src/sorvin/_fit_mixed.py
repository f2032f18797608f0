"""Band sources of statsmodels' linear mixed models (``smf.mixedlm``): the
population curve, the fixed effects' part of the predictor."""

from __future__ import annotations

from typing import Any

import numpy as np

from ._fit_linear import adapter_model, formula_source, process_df
from ._source import BandSource


def mixed_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                 rows: Any = None, **kwargs: Any) -> BandSource:
    """The band source of a MixedLM fit's population curve: the rows of the
    fixed effects' design (``results.predict(newdata)``), ``fe_params``,
    and the block of cov_params() of the fixed effects (its leading
    k_fe x k_fe; the rest is the random effects' covariance parameters).
    The process is Gaussian, as statsmodels' z statistics for MixedLM, or
    t with df_resid where ``results.use_t`` is set (R's lmer band counts
    n - p df; give ``df=math.inf`` there for this band)."""
    from statsmodels.regression.mixed_linear_model import MixedLM

    model = adapter_model(results, kwargs, term, (MixedLM,), "a MixedLM")
    k = int(model.k_fe)
    cov = np.asarray(results.cov_params(), dtype=float)[:k, :k]
    return formula_source(results, along, at, process_df(results, False), rows=rows,
                          coef=np.asarray(results.fe_params, dtype=float), cov=cov)
