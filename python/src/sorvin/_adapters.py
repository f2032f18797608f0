"""band_source(): a fit's band source, dispatched on its class
(``functools.singledispatch``, Python's S3).  The statsmodels adapters
are registered on first use, so that sorvin imports without statsmodels:
each results class's module and name lead to the adapter's module and
function, imported then."""

from __future__ import annotations

import functools
import importlib
from typing import Any

from ._source import BandSource

# (the results class's module, its name) -> (the adapter's module, its
# function); a subclass takes its nearest registered class's adapter.
_KNOWN = {
    ("statsmodels.regression.linear_model", "RegressionResultsWrapper"):
        ("sorvin._fit_linear", "linear_source"),
    ("statsmodels.genmod.generalized_linear_model", "GLMResultsWrapper"):
        ("sorvin._fit_glm", "glm_source"),
    ("statsmodels.gam.generalized_additive_model", "GLMGamResultsWrapper"):
        ("sorvin._fit_gam", "gam_source"),
}
# Mixed, robust and discrete models.  The discrete models' results wrappers
# each subclass RegressionResults directly, so each is registered (else
# linear_source would take them): logit, probit, Poisson and negative
# binomial fits have bands (also fitted with L1 penalties), the others are
# refused by name.
_KNOWN.update({
    ("statsmodels.regression.mixed_linear_model", "MixedLMResultsWrapper"):
        ("sorvin._fit_mixed", "mixed_source"),
    ("statsmodels.robust.robust_linear_model", "RLMResultsWrapper"):
        ("sorvin._fit_robust", "robust_source"),
    **{("statsmodels.discrete.discrete_model", f"{kind}ResultsWrapper"):
       ("sorvin._fit_discrete", "discrete_source")
       for kind in ("Binary", "Count", "Poisson", "NegativeBinomial", "GeneralizedPoisson",
                    "Multinomial", "Ordered", "L1Binary", "L1Count", "L1Poisson",
                    "L1NegativeBinomial", "L1GeneralizedPoisson", "L1Multinomial")},
})
# Proportional hazards: the log hazard ratio against a reference.
_KNOWN[("statsmodels.duration.hazard_regression", "PHRegResults")] = \
    ("sorvin._fit_phreg", "phreg_source")


@functools.singledispatch
def band_source(results: Any, along: Any = None, at: Any = None, term: Any = None,
                **kwargs: Any) -> BandSource:
    """The band source of a fit: how its class plugs into the tube engine.

    A class gets :func:`sorvin.simultaneous_band`, :func:`sorvin.tube_kappa`
    and :func:`sorvin.plot_band` by one function registered for it,
    ``@sorvin.band_source.register``, returning :func:`sorvin.new_source`
    of the fit: its rows at points, the factor that turns rows into
    directions, the coefficients, the process, the data.  Registered here:
    statsmodels' OLS, WLS, GLS and GLSAR (``RegressionResults``), GLM and
    GLMGam results made through the formula API (GLMGam also from arrays),
    logit, probit, Poisson and negative binomial fits, MixedLM (the
    population curve) and RLM, each of them (GLMGam aside) also fitted
    from arrays given ``rows=``, PHReg through the formula API (the log
    hazard ratio against ``reference=``, by default the median of
    ``along``; ``math.nan`` for the rows themselves), and a
    :class:`BandSource` itself.

    Parameters
    ----------
    results : object
        A fitted model.
    along : str or pair of str, optional
        The covariate(s) the band runs along; by default the source's
        own choice (``x``, or a fit's one numeric covariate).
    at : dict, optional
        Values of the other covariates; by default the median of a
        numeric one and the most frequent level of a categorical one (a
        string, bool or category column, or any column inside ``C()``),
        over the rows the fit used.
    term : str, optional
        A GLMGam only: ``along`` for that smooth's columns alone.
    rows : callable, optional
        A fit from arrays only (it has no design for new points):
        ``rows(x)`` gives the n x k design rows at the points ``x``, the
        exog's columns (it may take ``deriv`` for exact derivative rows);
        ``lower`` and ``upper`` are then required.
    **kwargs :
        Arguments of a registered function; each takes nothing it does not
        know.

    Returns
    -------
    BandSource

    Raises
    ------
    TypeError
        No source is registered for the class.

    Examples
    --------
    A class sorvin does not know, a least-squares cubic kept as the R of
    its QR: a dozen lines give it its bands.

    >>> import numpy as np, pandas as pd, scipy.linalg, sorvin
    >>> class Cubic:
    ...     def __init__(self, x, y):
    ...         q, self.R = np.linalg.qr(np.vander(x, 4, increasing=True))
    ...         self.beta = scipy.linalg.solve_triangular(self.R, q.T @ y)
    ...         self.x, self.y, self.df = x, y, len(y) - 4
    ...         resid = y - np.vander(x, 4, increasing=True) @ self.beta
    ...         self.sigma = float(np.sqrt(resid @ resid / self.df))
    >>> @sorvin.band_source.register
    ... def _(fit: Cubic, along=None, at=None, term=None):
    ...     return sorvin.new_source(
    ...         rows=lambda x, deriv=0: (np.vander(x, 4, increasing=True) if deriv == 0 else
    ...                                  np.column_stack([0 * x, 1 + 0 * x, 2 * x, 3 * x**2])),
    ...         dirs=lambda B: scipy.linalg.solve_triangular(fit.R, B.T, trans="T"),
    ...         coef=fit.beta, scale=fit.sigma, df=fit.df,
    ...         data=pd.DataFrame({"speed": fit.x, "y": fit.y}), along="speed")
    >>> rng = np.random.default_rng(4)
    >>> x = np.linspace(4, 25, 50); y = 2 + 3 * x + rng.normal(0, 5, 50)
    >>> b = sorvin.simultaneous_band(Cubic(x, y), n=5)
    >>> b.along, b.bound, round(b.critical, 4)
    ('speed', 'tube', 2.8477)
    """
    impl = _registered(type(results))
    if impl is not None:
        return impl(results, along=along, at=at, term=term, **kwargs)
    if getattr(results, "model", None) is None and hasattr(results, "fit") and \
            hasattr(results, "exog"):
        raise ValueError(f"'results' is an unfitted {type(results).__name__} model: give the "
                         "results of its fit()")
    raise TypeError(f"'results': no band source for {type(results).__name__}; register one "
                    "with @sorvin.band_source.register returning sorvin.new_source(...)")


_fallback = band_source.registry[object]


def _registered(cls: type):
    # The adapter for cls where a known statsmodels class is in its MRO,
    # else None.  All known classes are registered at once, so that a
    # subclass (a GLM's results) never takes its base's adapter.
    if not any((base.__module__, base.__name__) in _KNOWN for base in cls.__mro__):
        return None
    for (cls_module, cls_name), (module, name) in _KNOWN.items():
        try:
            known = getattr(importlib.import_module(cls_module), cls_name)
        except (ImportError, AttributeError):  # pragma: no cover - another statsmodels
            continue
        band_source.register(known, getattr(importlib.import_module(module), name))
    impl = band_source.dispatch(cls)
    return None if impl is _fallback else impl


@band_source.register
def _source_itself(results: BandSource, along: Any = None, at: Any = None, term: Any = None,
                   **kwargs: Any) -> BandSource:
    # A source is its own band source; it takes nothing else.
    if along is not None or at is not None or term is not None or kwargs:
        raise ValueError("'along', 'at' and 'term' are a fit's: a band source has its own")
    return results


# Classes whose band is their own, not a source's (a Kaplan-Meier curve's
# critical value is no tube formula's): (module, name) -> (the band's
# module, its function), which takes simultaneous_band's arguments.
_OWN_BANDS = {
    ("statsmodels.duration.survfunc", "SurvfuncRight"): ("sorvin._survival", "survfunc_band"),
}


def own_band(results: Any):
    """The band function of a class with a band of its own, else None."""
    for base in type(results).__mro__:
        known = _OWN_BANDS.get((base.__module__, base.__name__))
        if known is not None:
            return getattr(importlib.import_module(known[0]), known[1])
    return None
