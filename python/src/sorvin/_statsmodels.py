"""Bands for statsmodels fits made through the formula API: OLS, WLS, GLS
and GLM.  The rows at new points come from the fit's own patsy design
(``dmatrix(design_info, newdata)``, so stateful transforms such as
``bs()``, ``cr()`` or ``center()`` keep their training state), the
covariance from ``cov_params()`` (robust ones included)."""

from __future__ import annotations

import math
import numbers
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Callable, Optional

import numpy as np

from ._tails import critical_value
from ._bands import (TubeKappa, _check_side, _ends, _engine_kappa, _factor, _frame,
                     _grid_size, _level, _linear_band, _range, derivative_rows, linear_kappa)


def _derivative_rows(rows: Callable[[np.ndarray], np.ndarray], lower: float, upper: float,
                     breaks: Any = ()) -> Callable[[np.ndarray], np.ndarray]:
    # deriv = 1 without a basis derivative: the engine's difference rule,
    # which keeps to [lower, upper] (a spline basis may refuse points
    # outside its training range) and never reaches across a break.
    return derivative_rows(rows, lower, upper, breaks)


@dataclass
class _Fit:
    rows: Callable[[np.ndarray], np.ndarray]
    coef: np.ndarray
    cov: np.ndarray
    df: float
    lower: float
    upper: float
    link: Any  # the GLM's link, None for a linear model
    along: str
    breaks: list
    degree: Optional[int] = None  # the rows' polynomial degree between the breaks
    differenced: bool = False  # rows from differences (deriv = 1 without a basis derivative)


def _model_kind(results: Any) -> str:
    try:
        from statsmodels.genmod.generalized_linear_model import GLM
        from statsmodels.regression.linear_model import GLS, WLS
    except ImportError as e:  # pragma: no cover - statsmodels is optional
        raise ImportError("sorvin.simultaneous_band needs statsmodels") from e
    model = getattr(results, "model", None)
    try:
        from statsmodels.gam.generalized_additive_model import GLMGam
    except ImportError:  # pragma: no cover
        GLMGam = ()
    if isinstance(model, GLMGam):
        return "gam"
    if isinstance(model, (GLS, WLS)):  # OLS is a WLS
        return "linear"
    if isinstance(model, GLM):
        return "glm"
    name = type(model).__name__ if model is not None else type(results).__name__
    raise ValueError(f"'results' must be an OLS, WLS, GLS or GLM fit, not {name}")


def _formula_names(design_info: Any) -> Optional[set]:
    # The names the design's factors read (None when patsy hides them).
    try:
        from patsy.eval import ast_names

        return {name for f in design_info.factor_infos for name in ast_names(f.code)}
    except Exception:  # noqa: BLE001 - a factor without code: keep every column
        return None


def _spline_breaks(design_info: Any, along: str) -> list:
    # The knots of spline transforms of `along` itself (bs(x, ...),
    # cr(x, ...), also inside te(cr(x, ...), cr(z, ...))): there the rows
    # are only piecewise smooth, and the quadrature keeps its pieces (and
    # its differences) between them.  Patsy's evaluated code names the
    # stateful object of each call.
    import ast

    out: set = set()
    for factor, info in design_info.factor_infos.items():
        state = info.state if isinstance(info.state, dict) else {}
        transforms = state.get("transforms", {})
        try:
            tree = ast.parse(state.get("eval_code", factor.code), mode="eval")
        except SyntaxError:
            continue
        for node in ast.walk(tree):
            if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                    and isinstance(node.func.value, ast.Name) and node.args
                    and isinstance(node.args[0], ast.Name) and node.args[0].id == along):
                continue
            knots = getattr(transforms.get(node.func.value.id), "_all_knots", None)
            if knots is not None:
                out.update(float(k) for k in np.unique(np.asarray(knots, dtype=float)))
    return sorted(out)


def _factor_degree(code: str, state: Any, along: str) -> Optional[int]:
    # The degree in `along` of one factor's column between the knots: 0
    # where it does not name it, 1 for `along` itself, k for I(along**k),
    # a bs() spline's degree, 3 for cr() and cc(); None for anything else
    # (a function of no known degree).
    import ast

    state = state if isinstance(state, dict) else {}
    try:
        tree = ast.parse(state.get("eval_code", code), mode="eval").body
    except SyntaxError:
        return None
    if not any(isinstance(n, ast.Name) and n.id == along for n in ast.walk(tree)):
        return 0
    if isinstance(tree, ast.Name):
        return 1
    if not (isinstance(tree, ast.Call) and tree.args):
        return None
    arg = tree.args[0]
    if (isinstance(tree.func, ast.Name) and tree.func.id == "I" and len(tree.args) == 1
            and isinstance(arg, ast.BinOp) and isinstance(arg.op, ast.Pow)
            and isinstance(arg.left, ast.Name) and arg.left.id == along
            and isinstance(arg.right, ast.Constant) and isinstance(arg.right.value, int)
            and not isinstance(arg.right.value, bool) and arg.right.value >= 1):
        return int(arg.right.value)
    if (isinstance(tree.func, ast.Attribute) and isinstance(tree.func.value, ast.Name)
            and isinstance(arg, ast.Name) and arg.id == along
            and not any(isinstance(n, ast.Name) and n.id == along
                        for a in tree.args[1:] + [k.value for k in tree.keywords]
                        for n in ast.walk(a))):
        obj = state.get("transforms", {}).get(tree.func.value.id)
        name = type(obj).__name__
        if name == "BS":
            return int(obj._degree)
        if name in ("CR", "CC"):
            return 3
    return None


def _rows_degree(design_info: Any, along: str) -> Optional[int]:
    # The rows' polynomial degree in `along` between the spline knots: the
    # largest over the terms of the sum of their factors' degrees (a
    # product of factors multiplies polynomials), None where any factor
    # naming `along` has no known degree or the sum exceeds 14.
    out = 0
    for term in design_info.terms:
        deg = 0
        for factor in term.factors:
            info = design_info.factor_infos.get(factor)
            if info is None or getattr(info, "type", "numerical") != "numerical":
                if info is not None and _factor_degree(factor.code, {}, along) != 0:
                    return None
                continue
            k = _factor_degree(factor.code, info.state, along)
            if k is None:
                return None
            deg += k
        out = max(out, deg)
    return out if out <= 14 else None


def _typical(s: Any) -> Any:
    # The median of a numeric column, else its most frequent value.
    import pandas as pd

    if pd.api.types.is_numeric_dtype(s) and not pd.api.types.is_bool_dtype(s):
        return float(np.nanmedian(s.to_numpy(dtype=float)))
    return s.mode(dropna=True).iloc[0]


def _constant(value: Any, n: int) -> np.ndarray:
    # n copies of a covariate's value: floats for a number, objects (as
    # patsy reads categories) for anything else.
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        return np.full(n, float(value))
    out = np.empty(n, dtype=object)
    out[:] = [value] * n
    return out


def _link(results: Any, kind: str, deriv: Any, which: str) -> Any:
    # The GLM link the band's ends go through; None for the linear scale.
    if isinstance(deriv, bool) or deriv not in (0, 1):
        raise ValueError("'deriv' must be 0 or 1")
    if which not in ("mean", "linear"):
        raise ValueError(f"'which' must be 'mean' or 'linear', not {which!r}")
    link = results.model.family.link if kind in ("glm", "gam") else None
    if link is not None and which == "mean":
        from statsmodels.genmod.families import links

        if isinstance(link, links.identity):
            link = None
        elif deriv:
            raise ValueError("'deriv' = 1 needs which='linear' for a GLM with a non-identity link "
                             "(the response scale's derivative is not linear in the coefficients)")
    elif which == "linear":
        link = None

    return link


def _process_df(results: Any, kind: str) -> float:
    # t with df_resid where use_t is set or a GLM estimates its scale.
    use_t = bool(getattr(results, "use_t", False))
    if kind in ("glm", "gam"):
        from statsmodels.genmod import families

        fixed_scale = isinstance(results.model.family,
                                 (families.Binomial, families.Poisson,
                                  families.NegativeBinomial)) or isinstance(
                                      getattr(results.model, "scaletype", None), numbers.Number)
        t = use_t or not fixed_scale
    else:
        t = use_t
    df = math.inf
    if t:
        df = float(results.df_resid)
        if not df > 0:
            raise ValueError("'results' has no residual degrees of freedom")
    return df


def _adapt(results: Any, along: Any, at: Any, lower: Any, upper: Any, deriv: Any,
           which: str, term: Any = None) -> _Fit:
    import pandas as pd

    kind = _model_kind(results)
    if kind == "gam":
        from ._gam import gam_adapt

        return gam_adapt(results, along, at, lower, upper, deriv, which, term)
    if term is not None:
        raise ValueError("'term' is for GLMGam fits only")
    data = results.model.data
    design_info = getattr(data, "design_info", None)
    frame = getattr(data, "frame", None)
    if design_info is None or not isinstance(frame, pd.DataFrame):
        raise ValueError("'results' was not fitted through the formula API (no design_info); "
                         "use sorvin.band with a row function")
    if not isinstance(along, str):
        raise TypeError("'along' must be the name of a covariate")
    if along not in frame.columns:
        raise ValueError(f"'along' must name a covariate of the fit: {along!r} is not a "
                         "column of its data")
    labels = getattr(data, "row_labels", None)
    used = frame.loc[labels] if labels is not None else frame
    column = used[along]
    if not pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column):
        raise ValueError(f"'along' ({along!r}) is categorical: a band needs a numeric covariate")
    link = _link(results, kind, deriv, which)

    if at is None:
        at = {}
    if not isinstance(at, Mapping):
        raise TypeError("'at' must be a dict of covariate values")
    for key in at:
        if key == along:
            raise ValueError(f"'at' must not set 'along' ({along!r})")
        if key not in frame.columns:
            raise ValueError(f"'at': {key!r} is not a column of the fit's data")
    names = _formula_names(design_info)
    needed = [c for c in frame.columns if c != along and (names is None or c in names)]
    fixed = {c: at[c] if c in at else _typical(used[c]) for c in needed}

    vals = column.to_numpy(dtype=float)
    lo, hi = _range(np.nanmin(vals) if lower is None else lower,
                    np.nanmax(vals) if upper is None else upper)

    from patsy import dmatrix

    def rows(x: np.ndarray) -> np.ndarray:
        # A dict of arrays: patsy builds from it 2.5 times faster than
        # from a DataFrame, and the engine calls this once per round.
        x = np.asarray(x, dtype=float)
        newdata = {along: x}
        for c, v in fixed.items():
            newdata[c] = _constant(v, x.size)
        return np.asarray(dmatrix(design_info, newdata, return_type="matrix"))

    probe = rows(np.array([lo, (lo + hi) / 2, hi]))
    if np.array_equal(probe[0], probe[1]) and np.array_equal(probe[1], probe[2]):
        raise ValueError(f"'along' ({along!r}) does not enter the model")
    breaks = _spline_breaks(design_info, along)
    degree = _rows_degree(design_info, along)
    if deriv:
        rows = _derivative_rows(rows, lo, hi, breaks)
        # Differences of polynomial pieces of degree at most 4 are exact
        # to rounding (the stencil is fourth order), so the slope's rows
        # are polynomials of one degree less; beyond that, no degree.
        degree = max(degree - 1, 0) if degree is not None and degree <= 4 else None

    df = _process_df(results, kind)
    return _Fit(rows=rows, coef=np.asarray(results.params, dtype=float),
                cov=np.asarray(results.cov_params(), dtype=float), df=df, lower=lo, upper=hi,
                link=link, along=along, breaks=breaks, degree=degree,
                differenced=bool(deriv))


def _is_results(obj: Any) -> bool:
    return hasattr(obj, "model") and hasattr(obj, "cov_params")


def tube_kappa(results_or_rows: Any, along: str = "x", lower: Optional[float] = None,
               upper: Optional[float] = None, *, cov: Any = None, at: Optional[dict] = None,
               deriv: int = 0, df: Optional[float] = None, level: float = 0.95,
               side: str = "two-sided", tol: float = 0.0, term: Optional[str] = None) -> TubeKappa:
    """Tube coefficients of a fit's curve of directions.

    kappa0 is the length on the unit sphere of T(x) = u(x)/|u(x)|,
    u(x) = L' b(x) with cov = L L' and b(x) the fit's row at x, over
    [lower, upper]; kappa1 is 1 (0 for a closed curve).  The geometry
    engine computes the length by adaptive Gauss-Kronrod quadrature to
    the accuracy the critical value at ``level`` needs (a relative 1e-7
    on it), or to ``tol`` relative where that is tighter.

    Parameters
    ----------
    results_or_rows : statsmodels results or callable
        An OLS, WLS, GLS or GLM fit made through the formula API or a
        GLMGam fit (see :func:`simultaneous_band`), or a row function ``rows(x) -> (n, k)``
        with ``cov`` given.
    along : str
        The covariate the curve runs along (a fit only).
    lower, upper : float, optional
        The range; a fit's defaults are the range of ``along`` in its data.
    cov : array_like, optional
        The k x k covariance (a row function only).
    at, deriv, term :
        As for :func:`simultaneous_band` (a fit only; ``term`` a GLMGam's).
    df : float, optional
        A row function's degrees of freedom (``math.inf``, Gaussian, by
        default); a fit's are its own.
    level, side :
        The band the tolerance is set for; also give ``critical``.
    tol : float
        An extra relative tolerance on kappa0 (0: none).

    Returns
    -------
    TubeKappa

    Examples
    --------
    For ``y ~ x`` the curve is an arc of a great circle; its length is the
    angle between u(lower) and u(upper):

    >>> import numpy as np, pandas as pd, statsmodels.formula.api as smf, sorvin
    >>> d = pd.DataFrame({"x": np.arange(10.0), "y": [1, 3, 2, 5, 4, 6, 8, 7, 9, 9.5]})
    >>> k = sorvin.tube_kappa(smf.ols("y ~ x", d).fit(), lower=0, upper=9)
    >>> k.kappa.round(8)
    array([2.00540185, 1.        ])
    >>> round(k.critical, 6), k.df, k.bound
    (2.934225, 8.0, 'exact')
    """
    if callable(results_or_rows) and not _is_results(results_or_rows):
        if cov is None:
            raise ValueError("'cov' must be given with a row function")
        return linear_kappa(results_or_rows, cov, lower, upper,
                            math.inf if df is None else df, level, side, tol=tol)
    if cov is not None or df is not None:
        raise ValueError("'cov' and 'df' are taken from the fit: give them only with a "
                         "row function")
    side = _check_side(side)
    lv = _level(level, side)
    fit = _adapt(results_or_rows, along, at, lower, upper, deriv, "linear", term)
    lt = _factor(fit.cov, fit.coef.size)
    return _engine_kappa(fit.rows, lt, fit.lower, fit.upper, fit.df, lv, side, fit.breaks,
                         fit.degree, tol, along)


def simultaneous_band(results: Any, along: str = "x", at: Optional[dict] = None,
                      lower: Optional[float] = None, upper: Optional[float] = None,
                      n: int = 201, level: float = 0.95, side: str = "two-sided",
                      deriv: int = 0, which: str = "mean", *, tol: float = 0.0,
                      term: Optional[str] = None, region: Any = None):
    """Simultaneous confidence band for a statsmodels fit.

    The band fit(x) +/- c se(x) over a grid of ``along`` holds for the
    whole curve at once with probability ``level``: c is the critical
    value of the curve of directions u(x) = L' b(x) (b(x) the design row,
    cov_params() = L L'), by the rule of :func:`sorvin.band`: exact where
    the directions have rank 1 or span a plane (every straight line), a
    closed curve's own bound (a cyclic smooth, sin and cos over a
    period), else the tube formula's or Scheffe's, whichever is smaller,
    never below the pointwise value (``attrs["bound"]``).  The fit and se are those of
    ``results.get_prediction(newdata).summary_frame()``.

    Parameters
    ----------
    results : statsmodels results
        An OLS, WLS, GLS or GLM fit made through the formula API
        (``statsmodels.formula.api``): the rows at new points come from
        its patsy design, so ``bs()``, ``cr()``, ``center()`` and other
        stateful transforms reuse their training state.  The covariance is
        ``results.cov_params()``, robust ones included.  Or a GLMGam fit
        (``statsmodels.gam``, from a formula or from arrays): its rows are
        the parametric design beside the smoothers' ``transform``, the
        other smooth covariates at their medians (or ``at``), its
        covariance the penalized ``cov_params()``.
    along : str or pair of str
        The numeric covariate the band runs along (for a GLMGam one of
        its smooth covariates), or two of them for a band over a surface
        (OLS, WLS, GLS and GLM formula fits).
    at : dict, optional
        Values of the other covariates; by default the median of a numeric
        one and the most frequent value of any other, over the rows the
        fit used.
    lower, upper : float, optional
        The range, by default that of ``along`` in the fit's data.
    n : int
        Grid points, at least 2; for a surface a pair (n1, n2) or one
        number for both, the grid over the region's bounding box.
    level : float
        Simultaneous coverage, in (0, 1).
    side : {"two-sided", "upper", "lower"}
        A one-sided band bounds the reported scale from one side only.
    deriv : {0, 1}
        1 for the band of the derivative along ``along`` (its rows by the
        geometry engine's fourth-order differences of the design rows,
        never across a spline knot: at a knot the right piece's; a
        GLMGam's B-spline basis gives its derivative exactly).
    which : {"mean", "linear"}
        For a GLM, the response scale (the default: the linear band's
        ends mapped through ``family.link.inverse``, se by the delta
        method) or the link scale.  Linear models have one scale.
    term : str, optional
        A GLMGam only: ``along`` itself for the band of that smooth's
        columns alone (on the link scale), None for the whole predictor.
    region : None, "hull" or array_like, optional
        A surface only: the data's bounding rectangle (None), the convex
        hull of the two covariates, or a k x 2 array of a simple
        polygon's vertices.

    Returns
    -------
    pandas.DataFrame
        Columns ``x``, ``mean``, ``mean_se``, ``lower``, ``upper``,
        ``critical``; ``attrs`` holds ``kappa``, ``kappa_error``, ``df``
        (``math.inf`` for the Gaussian process), ``level``, ``side``,
        ``rank`` and ``bound`` (``"exact"``, ``"tube"``, ``"closed"``,
        ``"scheffe"`` or ``"pointwise"``),
        ``along`` and ``which`` (for a GLM's mean also ``pointwise``, the
        pointwise band's ends).  A surface's frame has the two covariates
        in place of ``x``, one row per grid point inside the region, and
        ``kappa`` = (area, half the boundary's length, 1 - area / 2 pi) of
        T over the region; ``attrs`` also holds ``region`` (its vertices)
        and ``grid``.

    Notes
    -----
    The process is t with ``df_resid`` degrees of freedom where
    ``results.use_t`` is set (OLS, WLS and GLS by default, not with a
    robust covariance) or a GLM's scale is estimated; Gaussian otherwise
    (binomial and Poisson GLMs).  Offsets and exposures are not included
    in the fit at new points (as in ``get_prediction`` without them).

    Examples
    --------
    >>> import numpy as np, pandas as pd, statsmodels.formula.api as smf, sorvin
    >>> rng = np.random.default_rng(1)
    >>> d = pd.DataFrame({"x": np.linspace(0, 10, 60)})
    >>> d["y"] = np.sin(d.x) + rng.normal(scale=0.3, size=60)
    >>> fit = smf.ols("y ~ bs(x, df=6)", d).fit()
    >>> b = sorvin.simultaneous_band(fit, n=5)
    >>> b.round(4)
          x    mean  mean_se   lower   upper  critical
    0   0.0 -0.0283   0.1982 -0.6355  0.5789    3.0631
    1   2.5  0.4902   0.0855  0.2283  0.7520    3.0631
    2   5.0 -0.9797   0.0848 -1.2394 -0.7200    3.0631
    3   7.5  0.8995   0.0855  0.6377  1.1613    3.0631
    4  10.0 -0.7767   0.1982 -1.3839 -0.1695    3.0631
    >>> round(b.attrs["kappa"][0], 4), b.attrs["df"]
    (10.991, 53.0)

    A GLMGam's whole predictor along its smooth covariate:

    >>> from statsmodels.gam.api import BSplines, GLMGam
    >>> g = GLMGam.from_formula("y ~ 1", d, smoother=BSplines(d[["x"]], df=[8], degree=[3]),
    ...                         alpha=[1.0]).fit()
    >>> gb = sorvin.simultaneous_band(g, along="x", n=3)
    >>> round(gb.critical[0], 4), round(gb.attrs["df"], 2)
    (2.9818, 54.88)

    Over two covariates, the convex hull of their data:

    >>> d["z"] = rng.uniform(0, 1, 60)
    >>> s = sorvin.simultaneous_band(smf.ols("y ~ x * z", d).fit(), along=("x", "z"),
    ...                              region="hull", n=(5, 5))
    >>> [round(k, 4) for k in s.attrs["kappa"]], round(s.critical[0], 4)
    ([4.2583, 3.9862, 0.3223], 2.9719)
    """
    side = _check_side(side)
    lv = _level(level, side)
    if not isinstance(along, str) and isinstance(along, (tuple, list)):
        return _surface_band(results, tuple(along), at, region, n, lv, side, deriv, which, term,
                             lower, upper, tol)
    if region is not None:
        raise ValueError("'region' is for a surface: give two covariates in 'along'")
    n = _grid_size(n)
    fit = _adapt(results, along, at, lower, upper, deriv, which, term)
    lt = _factor(fit.cov, fit.coef.size)
    kappa = _engine_kappa(fit.rows, lt, fit.lower, fit.upper, fit.df, lv, side, fit.breaks,
                          fit.degree, tol, along)
    x, eta, se = _linear_band(fit.rows, lt, fit.coef, kappa, n, along)
    mean, se_, lo, hi = _scale(eta, se, kappa.critical, side, fit.link)
    # One smooth's columns (term) are on the link scale whatever 'which'.
    extra = {"along": along, "which": which if term is None else "linear"}
    if fit.link is not None:
        # The pointwise band through the link too, for plot_band.
        z = float(critical_value([0.0, 1.0], lv, df=fit.df, side=side))
        extra["pointwise"] = _scale(eta, se, z, side, fit.link)[2:]
    return _frame(x, mean, se_, lo, hi, kappa, extra)


def _surface_band(results, along, at, region, n, lv, side, deriv, which, term, lower, upper,
                  tol):
    # The band over two covariates: kappa from the engine over the region,
    # the fit on the grid points inside it.
    import pandas as pd

    from . import _surface

    if deriv:
        raise ValueError("'deriv' must be 0 for a surface")
    if term is not None:
        raise ValueError("'term' is for GLMGam curves only")
    if lower is not None or upper is not None:
        raise ValueError("'lower' and 'upper' are for a curve: give a surface's 'region'")
    sizes = _surface._grid_sizes(n)
    kind = _model_kind(results)
    rows, names, poly = _surface.surface_fit(results, along, at, region, kind)
    link = _link(results, kind, 0, which)
    df = _process_df(results, kind)
    coef = np.asarray(results.params, dtype=float)
    lt = _factor(np.asarray(results.cov_params(), dtype=float), coef.size)
    # Spline knots of either covariate are lines across which the rows are
    # only piecewise smooth.
    design_info = getattr(getattr(results.model, "data", None), "design_info", None)
    breaks = ((), ()) if design_info is None else \
        tuple(_spline_breaks(design_info, nm) for nm in names)
    r = _surface.surface_kappa(rows, lt, poly, df, lv, side, tol, breaks)
    c = r["critical"]
    gx, gy, pts = _surface.grid_points(poly, sizes)
    b = rows(pts)
    eta = b @ coef
    se = np.sqrt(np.sum((lt @ b.T) ** 2, axis=0))
    mean, se_, lo, hi = _scale(eta, se, c, side, link)
    out = pd.DataFrame({names[0]: pts[:, 0], names[1]: pts[:, 1], "mean": mean, "mean_se": se_,
                        "lower": lo, "upper": hi, "critical": np.full(len(pts), c)})
    out.attrs.update({"kappa": tuple(float(v) for v in r["kappa"]), "df": df, "level": lv,
                      "side": side, "kappa_error": tuple(float(v) for v in r["error"]),
                      "along": tuple(names), "which": which, "region": poly,
                      "grid": (gx, gy), "closed": False, "bound": r["bound"],
                      "rank": r["rank"]})
    return out


def _scale(eta, se, c, side, link):
    # The band's fit, se and ends on the reported scale: fit +/- c se, or
    # for a GLM's mean the ends mapped through the inverse link.
    if link is None:
        lo, hi = _ends(eta, se, c, side)
        return eta, se, lo, hi
    slope = np.asarray(link.inverse_deriv(eta), dtype=float)
    mean = np.asarray(link.inverse(eta), dtype=float)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):
        if side == "two-sided":
            a = np.asarray(link.inverse(eta - c * se), dtype=float)
            b = np.asarray(link.inverse(eta + c * se), dtype=float)
            lo, hi = np.minimum(a, b), np.maximum(a, b)
        else:
            # A decreasing inverse link turns an upper bound on the linear
            # predictor into a lower one on the mean.  The free end is the
            # mean's limit: inverse(-inf) and inverse(inf) for a rising
            # link, inverse(inf) and inf for a falling one (such as 1/eta,
            # whose linear predictor stays positive).
            falls = slope < 0
            sign = np.where(falls, -1.0, 1.0) * (1.0 if side == "upper" else -1.0)
            end = np.asarray(link.inverse(eta + sign * c * se), dtype=float)
            top = np.asarray(link.inverse(np.full(eta.shape, np.inf)), dtype=float)
            bottom = np.asarray(link.inverse(np.full(eta.shape, -np.inf)), dtype=float)
            if side == "upper":
                lo, hi = np.where(falls, top, bottom), end
            else:
                lo, hi = end, np.where(falls, np.inf, top)
    return mean, np.abs(slope) * se, lo, hi
