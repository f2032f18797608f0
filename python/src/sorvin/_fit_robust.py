"""Band sources of statsmodels' robust linear models (``smf.rlm``)."""

from __future__ import annotations

from typing import Any

from ._fit_linear import adapter_model, formula_source, process_df
from ._source import BandSource


def robust_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                  rows: Any = None, **kwargs: Any) -> BandSource:
    """The band source of an RLM fit: its design's rows and cov_params()
    (the M-estimator's sandwich covariance for its ``cov`` choice, as R's
    rlm band uses vcov).  The process is Gaussian, as RLM's z statistics."""
    from statsmodels.robust.robust_linear_model import RLM

    adapter_model(results, kwargs, term, (RLM,), "an RLM")
    return formula_source(results, along, at, process_df(results, False), rows=rows)
