"""A band source: what a fit class tells the engine.  :func:`new_source`
checks its fields; :func:`sorvin.band_source` makes one from a fit, and
the domain (range or region, derivative, grid, level) is applied to it
by one path (``_domain.py``)."""

from __future__ import annotations

import inspect
import math
import numbers
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Union

import numpy as np

#: The fields ``accuracy`` may hold.
ACCURACY_FIELDS = ("degree", "warn")


@dataclass(frozen=True)
class BandSource:
    """A fit as the tube engine sees it (made by :func:`new_source`).

    ``rows(x)`` gives the rows b(x) of the estimate at points ``x`` (one
    row per point), ``dirs(B)`` the directions u(x), one column per row
    of ``B``, with se(x) = ``scale`` |u(x)|; ``p`` is the number of
    coefficients.  The other fields are those of :func:`new_source`.
    """

    rows: Callable[..., Any]
    dirs: Callable[[np.ndarray], Any]
    coef: np.ndarray
    p: int
    scale: float = 1.0
    df: float = math.inf
    family: Any = None
    data: Any = None
    along: Union[str, tuple] = "x"
    at: Optional[Mapping] = None
    what: str = "fit"
    breaks: Any = None
    accuracy: Mapping = field(default_factory=dict)
    estimate: Optional[Callable[..., Any]] = None
    response: Optional[str] = None
    reference: Optional[float] = None

    @property
    def surface(self) -> bool:
        """True for a source over two covariates."""
        return isinstance(self.along, tuple)

    @property
    def link(self) -> Any:
        """The family's link (``inverse`` and ``inverse_deriv``), or None."""
        if self.family is None:
            return None
        return getattr(self.family, "link", self.family)

    def exact_derivative(self) -> bool:
        """True where ``rows`` takes ``deriv`` (its exact first derivative)."""
        return takes_deriv(self.rows)

    def __repr__(self) -> str:
        along = " and ".join(self.along) if self.surface else self.along
        proc = "Gaussian process" if self.df == math.inf else f"t process with {self.df:.6g} df"
        fam = "" if self.family is None else f", {type(self.family).__name__} family"
        return f"BandSource(along {along}: {self.p} coefficients; {proc}{fam})"


def takes_deriv(fn: Callable[..., Any]) -> bool:
    """True where the function ``fn`` has an argument ``deriv``."""
    try:
        return "deriv" in inspect.signature(fn).parameters
    except (TypeError, ValueError):  # a builtin without a signature
        return False


def _bad(name: str, must: str) -> ValueError:
    return ValueError(f"new_source(): '{name}' must be {must}")


def _real_vector(v: Any) -> Optional[np.ndarray]:
    # v as a finite float vector, None where it is not one.
    try:
        a = np.asarray(v, dtype=float).ravel()
    except (TypeError, ValueError):
        return None
    return a if np.all(np.isfinite(a)) else None


def new_source(rows: Callable[..., Any], dirs: Callable[[np.ndarray], Any], coef: Any,
               scale: float = 1.0, df: float = math.inf, family: Any = None, data: Any = None,
               along: Union[str, tuple, list] = "x", at: Optional[Mapping] = None,
               what: str = "fit", breaks: Any = None, accuracy: Optional[Mapping] = None,
               estimate: Optional[Callable[..., Any]] = None,
               response: Optional[str] = None,
               reference: Optional[float] = None) -> BandSource:
    """A band source: the fields a fit class gives the tube engine, checked.

    A class gets :func:`sorvin.simultaneous_band`, :func:`sorvin.tube_kappa`
    and the plots by one :func:`sorvin.band_source` function registered for
    it that returns ``new_source(...)``; the engine alone applies the
    domain (``lower``/``upper`` or ``region``, ``deriv``, the grid, the
    level).

    Parameters
    ----------
    rows : callable
        ``rows(x)`` maps points (a 1-D float array along a curve, an
        m x 2 array over a surface) to the m x p array of rows b(x) whose
        product with ``coef`` is the estimate.  If it takes ``deriv``,
        ``rows(x, deriv=1)`` gives the exact rows of the first derivative;
        otherwise a derivative band uses the engine's fourth-order
        differences.
    dirs : callable
        ``dirs(B)`` maps an m x p rows array to the directions u(x), an
        r x m array (one column per row, r <= p), with
        se(x) = ``scale`` |u(x)|: for a covariance V = L L',
        ``lambda B: L.T @ B.T``; for the R of a design's QR,
        ``lambda B: scipy.linalg.solve_triangular(R, B.T, trans="T")``.
    coef : array_like
        The p coefficients (for a smoother, the responses).
    scale : float
        The factor from |u| to the standard error (the residual standard
        error where ``dirs`` omits it).
    df : float
        Degrees of freedom of the t process; ``math.inf`` for the
        Gaussian process.
    family : statsmodels family or link, optional
        For ``which="mean"``: the ends mapped through its link's
        ``inverse``, the se by ``inverse_deriv`` (the delta method).
    data : pandas.DataFrame, optional
        The fit's covariate data, a column per name in ``along`` (the
        default range, rectangle and hull come from it), optionally ``y``
        (the response, drawn beside the band).  Without data ``lower``
        and ``upper`` (or a surface's ``region`` polygon) are required.
    along : str or pair of str
        One covariate name (a curve) or two (a surface).
    at : mapping, optional
        The other covariates' values, for the record.
    what : {"fit", "terms"}
        A band of the whole fit, or of chosen terms (then on the link
        scale only).
    breaks : sequence of float, or a pair of them for a surface, optional
        Points where the rows are only piecewise smooth (spline knots): a
        curve's length is integrated piece by piece between them; over a
        surface, the lines x = b and z = b the area's cells do not
        straddle.
    accuracy : mapping, optional
        ``degree``: a whole number from 0 to 14 when the rows are
        polynomials of at most that degree between the breaks (3 for a
        cubic spline; a wrong degree gives a wrong length); ``warn``:
        False where a quadrature that does not settle is expected.
    estimate : callable, optional
        The fit's own estimate at points where ``rows(x) @ coef`` is not
        it exactly (it may take ``deriv`` as ``rows`` does).
    response : str, optional
        The response's name (the plot's label, and its column in a frame
        given to :func:`sorvin.plot_band`).
    reference : float, optional
        A curve only: the point x0 where every row vanishes, b(x0) = 0,
        with a nonzero slope there (a log hazard ratio against x0).  The
        band of the curve itself then runs through it (se 0 there): its
        kappa is of the curve continued through x0 (T reversed past it)
        and a one-sided band is pinched there (two pieces).  A
        derivative band does not read it.

    Returns
    -------
    BandSource

    Raises
    ------
    ValueError
        A field that is not what it must be, named.

    Examples
    --------
    >>> import numpy as np, sorvin
    >>> src = sorvin.new_source(rows=lambda x: np.column_stack([np.ones_like(x), x]),
    ...                         dirs=lambda B: B.T, coef=[1.0, 2.0], along="t")
    >>> src
    BandSource(along t: 2 coefficients; Gaussian process)
    >>> round(sorvin.simultaneous_band(src, lower=-1, upper=1, n=3).critical, 4)
    2.3516
    """
    if not callable(rows):
        raise _bad("rows", "a function of the points")
    if not callable(dirs):
        raise _bad("dirs", "a function of the rows")
    b = _real_vector(coef)
    if b is None or b.size == 0:
        raise _bad("coef", "a non-empty finite numeric vector")
    if isinstance(scale, bool) or not isinstance(scale, numbers.Real) or \
            not (math.isfinite(scale) and scale > 0):
        raise _bad("scale", "a single positive number")
    if isinstance(df, bool) or not isinstance(df, numbers.Real) or math.isnan(df) or \
            not df > 0:
        raise _bad("df", "a single positive number (math.inf for the Gaussian process)")
    if family is not None:
        link = getattr(family, "link", family)
        if not (callable(getattr(link, "inverse", None))
                and callable(getattr(link, "inverse_deriv", None))):
            raise _bad("family", "None or a family or link with inverse and inverse_deriv")
    if isinstance(along, list):
        along = tuple(along)
    if isinstance(along, str):
        names: tuple = (along,)
    elif isinstance(along, tuple) and len(along) == 2 and \
            all(isinstance(a, str) for a in along) and along[0] != along[1]:
        names = along
    else:
        raise _bad("along", "one covariate name (a curve) or two different ones (a surface)")
    if data is not None and not (hasattr(data, "columns") and all(a in data.columns
                                                                  for a in names)):
        raise _bad("data", "None or a DataFrame with a column for each covariate in 'along'")
    if at is not None and not isinstance(at, Mapping):
        raise _bad("at", "None or a mapping of covariate values")
    if what not in ("fit", "terms"):
        raise _bad("what", "'fit' or 'terms'")
    if breaks is not None:
        if len(names) == 1:
            br = _real_vector(breaks)
            if br is None:
                raise _bad("breaks", "None or a finite numeric vector")
            breaks = tuple(float(v) for v in br)
        else:
            try:
                parts = [_real_vector(v) for v in breaks]
            except TypeError:
                parts = []
            if len(parts) != 2 or any(v is None for v in parts):
                raise _bad("breaks", "None or a pair of finite numeric vectors (one per "
                                     "covariate in 'along')")
            breaks = tuple(tuple(float(v) for v in part) for part in parts)
    acc = {} if accuracy is None else accuracy
    if not isinstance(acc, Mapping) or any(k not in ACCURACY_FIELDS for k in acc):
        raise _bad("accuracy", f"a mapping with the fields {', '.join(ACCURACY_FIELDS)}")
    deg = acc.get("degree")
    if deg is not None and (isinstance(deg, bool) or not isinstance(deg, numbers.Integral)
                            or not 0 <= deg <= 14):
        raise _bad("accuracy", "a mapping whose 'degree' is a whole number from 0 to 14")
    if estimate is not None and not callable(estimate):
        raise _bad("estimate", "None or a function of the points")
    if response is not None and not isinstance(response, str):
        raise _bad("response", "None or the response's name")
    if reference is not None:
        if len(names) != 1:
            raise _bad("reference", "None for a surface (a curve's point only)")
        if isinstance(reference, bool) or not isinstance(reference, numbers.Real) or \
                not math.isfinite(reference):
            raise _bad("reference", "None or a single finite value of the covariate")
        reference = float(reference)
    return BandSource(rows=rows, dirs=dirs, coef=b, p=int(b.size), scale=float(scale),
                      df=float(df), family=family, data=data, along=along,
                      at=None if at is None else dict(at), what=what, breaks=breaks,
                      accuracy=dict(acc), estimate=estimate, response=response,
                      reference=reference)
