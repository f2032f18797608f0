"""Comparisons along a curve: the difference f(x | at) - f(x | versus) of
two curves of one fit, and the slope d f / d wrt of the fit as a function
of another covariate (a marginal effect across a moderator, Johnson and
Neyman's problem with simultaneous coverage).  Both are band sources made
from the fit's own :func:`sorvin.band_source` at other covariate values,
so every class whose source takes ``at`` has them; the band then carries
where it excludes 0.  The slope's steps and rule and the ranges that
exclude 0 are the geometry engine's (``slope_steps``, ``slope_entries``,
``zero_ranges``)."""

from __future__ import annotations

import dataclasses
from collections.abc import Mapping
from typing import Any, Callable, Optional

import numpy as np

from . import _core
from ._covariates import is_number
from ._source import BandSource, takes_deriv

#: A source of the fit at covariate values ``at`` along ``along``.
Make = Callable[[Optional[Mapping], Any], BandSource]


@dataclasses.dataclass
class Comparison:
    """A band's source with its comparison: the derivative left to the
    domain, the scale the band is made on (``which``) and what the
    comparison was (``versus``, ``wrt``, ``delta``: a difference of means
    on the response scale by the delta method)."""

    source: BandSource
    deriv: int
    which: str
    versus: Optional[dict] = None
    wrt: Optional[str] = None
    delta: bool = False

    @property
    def compared(self) -> bool:
        return self.versus is not None or self.wrt is not None


def _versus_levels(versus: Any) -> list:
    # `versus` as a list of comparisons, each a dict of covariate values:
    # one for now.
    if not isinstance(versus, Mapping) or not versus or \
            not all(isinstance(k, str) and k for k in versus):
        raise TypeError("'versus' must be a dict of covariate values, e.g. {'g': 'b'}")
    return [dict(versus)]


def _check_wrt(wrt: Any, deriv: int) -> None:
    if wrt is None:
        return
    if not isinstance(wrt, str) or not wrt:
        raise TypeError("'wrt' must name one covariate")
    if deriv != 1:
        raise ValueError(f"'wrt' = {wrt!r} needs deriv = 1: the band of the slope in {wrt} is "
                         f"simultaneous_band(results, along=..., deriv=1, wrt={wrt!r})")


def compare_source(make: Make, along: Any, at: Any, versus: Any, wrt: Any, deriv: int,
                   which: str, link_of: Callable[[BandSource, str, int], Any]) -> Comparison:
    """The source of a band with its comparisons: the fit's source at
    ``at``, its slope in ``wrt`` (``deriv`` = 1 with ``wrt`` another
    covariate) and the difference from the same at ``versus`` (with a
    link on the response scale, the difference of means by the delta
    method).  ``link_of(src, which, deriv)`` is the link the band's ends
    would go through (None for none), refusing what has no such band."""
    _check_wrt(wrt, deriv)
    levels = None if versus is None else _versus_levels(versus)
    src = make(at, along)
    link = link_of(src, which, deriv)
    out = Comparison(src, deriv, which)
    if levels is None and wrt is None:
        return out
    if src.surface and wrt is not None:
        raise ValueError("'wrt' is for a curve: a surface has no slope band")
    along = src.along

    def curve(values: Mapping) -> BandSource:
        return make(values, along)

    if wrt is not None and wrt != along:
        x0 = _wrt_value(src, wrt)
        held = {k: v for k, v in src.at.items() if k != wrt}
        try:
            data = make(held, wrt).data
            values = np.asarray(data[wrt], dtype=float) if data is not None else np.empty(0)
        except Exception:  # noqa: BLE001 - no range for wrt: the steps scale from x0
            values = np.empty(0)
        base = curve

        def curve(values_at: Mapping, _base=base) -> BandSource:
            return slope_source(_base, values_at, wrt, x0, values)

        src = curve(src.at)
        out.deriv = 0
    out.wrt = wrt
    if levels is not None:
        (vs,) = levels
        other_at = _versus_at(src, vs)
        try:
            other = curve(other_at)
        except ValueError as e:
            raise ValueError(str(e).replace("'at'", "'versus'")) from None
        if link is None:
            src = difference_source(src, other)
        else:
            src = delta_source(src, other, link)
            out.which = "linear"
            out.delta = True
        out.versus = vs
    out.source = src
    return out


def _wrt_value(src: BandSource, wrt: str) -> float:
    # The value the covariate wrt is held at (from `at` or its default),
    # which must be a number.
    others = dict(src.at or {})
    if wrt not in others:
        names = ", ".join(map(repr, [src.along, *others]))
        raise ValueError(f"'wrt' = {wrt!r} is not a covariate of the fit ({names})")
    x0 = others[wrt]
    if not is_number(x0):
        raise ValueError(f"'wrt' = {wrt!r} must be a numeric covariate, not a "
                         f"{type(x0).__name__}")
    return float(x0)


def _versus_at(src: BandSource, versus: dict) -> dict:
    # The covariate values of the second curve: the first's with those
    # `versus` names replaced.
    others = dict(src.at or {})
    along = src.along if src.surface else (src.along,)
    for v in versus:
        if v in along:
            raise ValueError(f"'versus' names {v!r}, the covariate the band runs along; it "
                             f"takes values of the other covariates ({', '.join(others)})")
        if v not in others:
            raise ValueError(f"'versus' names {v!r}, which is not another covariate of the fit "
                             f"({', '.join(others) if others else 'none'})")
    if all(_same(versus[v], others[v]) for v in versus):
        given = ", ".join(f"{k} = {v!r}" for k, v in versus.items())
        raise ValueError(f"'versus' holds {given} as the first curve does: the two curves are "
                         "the same, and their difference is 0 with standard error 0; give the "
                         f"first curve's values in 'at' (at={{{next(iter(versus))!r}: ...}})")
    out = dict(others)
    out.update(versus)
    return out


def _same(a: Any, b: Any) -> bool:
    # Two covariate values alike: equal numbers, or equal levels.
    if is_number(a) or is_number(b):
        return is_number(a) and is_number(b) and float(a) == float(b)
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def _estimate(src: BandSource, x: np.ndarray, b: Optional[np.ndarray] = None) -> np.ndarray:
    # A source's estimate at x: its own, or rows @ coef.
    if src.estimate is not None:
        return np.asarray(src.estimate(x), dtype=float)
    if b is None:
        b = np.asarray(src.rows(x), dtype=float)
    return b @ src.coef


def _no_response(src: BandSource) -> Any:
    # A comparison's data hold the covariate only: the response is not on
    # the comparison's scale.
    if src.data is None or "y" not in src.data.columns:
        return src.data
    return src.data.drop(columns="y")


def difference_source(a: BandSource, b: BandSource) -> BandSource:
    """The difference of two sources of one fit (the same coefficients and
    directions): rows and estimates subtracted; exact derivative rows pass
    through where both have them."""
    if a.exact_derivative() and b.exact_derivative():
        def rows(x, deriv=0):
            return np.asarray(a.rows(x, deriv=deriv), float) - \
                np.asarray(b.rows(x, deriv=deriv), float)
    else:
        def rows(x):
            return np.asarray(a.rows(x), float) - np.asarray(b.rows(x), float)
    estimate = None
    if a.estimate is not None or b.estimate is not None:
        both = a.estimate is not None and b.estimate is not None and \
            takes_deriv(a.estimate) and takes_deriv(b.estimate)

        if both:
            def estimate(x, deriv=0):
                return np.asarray(a.estimate(x, deriv=deriv), float) - \
                    np.asarray(b.estimate(x, deriv=deriv), float)
        else:
            def estimate(x):
                return _estimate(a, x) - _estimate(b, x)
    return dataclasses.replace(a, rows=rows, estimate=estimate, data=_no_response(a))


def delta_source(a: BandSource, b: BandSource, link: Any) -> BandSource:
    """The difference of the means of two sources with a link, linearized
    by the delta method: mu_a - mu_b with rows mu'(eta_a) b_a - mu'(eta_b)
    b_b, a band on its own (identity) scale."""
    def rows(x):
        ra = np.asarray(a.rows(x), dtype=float)
        rb = np.asarray(b.rows(x), dtype=float)
        da = np.asarray(link.inverse_deriv(_estimate(a, x, ra)), dtype=float)
        db = np.asarray(link.inverse_deriv(_estimate(b, x, rb)), dtype=float)
        return ra * da[:, None] - rb * db[:, None]

    def estimate(x):
        return np.asarray(link.inverse(_estimate(a, x)), dtype=float) - \
            np.asarray(link.inverse(_estimate(b, x)), dtype=float)

    return dataclasses.replace(a, rows=rows, estimate=estimate, family=None,
                               data=_no_response(a))


def slope_source(make: Callable[[Mapping], BandSource], at: Mapping, wrt: str, x0: float,
                 values: np.ndarray) -> BandSource:
    """The slope in ``wrt`` at its value ``x0`` in ``at`` of the curve that
    ``make(at)`` gives: each entry of the rows (and of the estimate, where
    the source has its own) by the engine's rule from the curves at the
    points ``slope_steps`` puts about x0 (the exact central quotient where
    the entry is at most quadratic in wrt, else a small central
    difference)."""
    values = np.ascontiguousarray(values, dtype=float)
    steps = _core.slope_steps(x0, values)

    def shifted(w: float) -> BandSource:
        moved = dict(at)
        moved[wrt] = float(w)
        try:
            return make(moved)
        except ValueError as e:
            raise ValueError(f"'wrt' = {wrt!r} cannot be varied about {x0:g}: {e}") from None

    pts = np.asarray(steps["at"], dtype=float)
    up = [shifted(w) for w in pts[:4]]
    down = [shifted(w) for w in pts[4:]]
    base = make(at)
    own = base.estimate is not None
    p = base.p

    def columns(src: BandSource, x: np.ndarray) -> np.ndarray:
        b = np.asarray(src.rows(x), dtype=float)
        if own:
            b = np.column_stack([b, np.asarray(src.estimate(x), dtype=float)])
        return b.ravel()

    def slopes(x: np.ndarray) -> np.ndarray:
        x = np.asarray(x, dtype=float)
        hi = np.stack([columns(s, x) for s in up])
        lo = np.stack([columns(s, x) for s in down])
        return np.asarray(_core.slope_entries(x0, values, hi, lo), dtype=float).reshape(
            x.shape[0], p + own)

    def rows(x):
        return slopes(x)[:, :p]

    estimate = (lambda x: slopes(x)[:, p]) if own else None
    # The slope's rows are combinations of the curve's rows at other values
    # of wrt, so they keep its breaks and degree along the curve (the
    # engine checks the degree on every piece).
    return dataclasses.replace(base, rows=rows, estimate=estimate, what="derivative",
                               data=_no_response(base))


def zero_ranges(band: Any):
    """The ranges along a curve's band where it excludes 0.

    Parameters
    ----------
    band : BandResults or pandas.DataFrame
        A curve's band or its frame (any row subset of it, in order along
        the covariate).

    Returns
    -------
    pandas.DataFrame
        One row per range, in order along the curve: ``from``, ``to`` and
        ``sign`` (1 where the band lies above 0, -1 below).  A range's
        ends are the grid's ends where it reaches them, else where a bound
        crosses 0, linearly interpolated between grid points.

    Examples
    --------
    >>> import numpy as np, sorvin
    >>> rows = lambda x: np.column_stack([np.ones_like(x), x])
    >>> b = sorvin.band(rows, np.eye(2) / 100, [0.0, 1.0], lower=-1, upper=1, n=21)
    >>> sorvin.zero_ranges(b).round(4)
         from      to  sign
    0 -1.0000 -0.2422    -1
    1  0.2422  1.0000     1
    """
    import pandas as pd

    frame = band.frame if hasattr(band, "summary_frame") else band
    along = getattr(band, "along", None) if hasattr(band, "summary_frame") else \
        (getattr(frame, "attrs", {}) or {}).get("along")
    if isinstance(along, tuple):
        raise TypeError("'band' is a surface's: zero_ranges is a curve's")
    if along is None or along not in frame.columns:
        from ._plots import BAND_COLUMNS

        rest = [c for c in frame.columns if c not in BAND_COLUMNS]
        if len(rest) != 1:
            raise TypeError("'band' must be a curve's band or its frame")
        along = rest[0]
    f, t, s = _core.zero_ranges(np.ascontiguousarray(frame[along], dtype=float),
                                np.ascontiguousarray(frame["lower"], dtype=float),
                                np.ascontiguousarray(frame["upper"], dtype=float))
    return pd.DataFrame({"from": f, "to": t, "sign": s.astype(int)})


def compared_band(band: Any, cmp: Comparison) -> Any:
    """The band with what its comparison was: ``versus``, ``wrt``,
    ``delta`` among its facts, ``which`` the reported scale, and for a
    curve an ``excludes_zero`` column (the band lies above or below 0 at
    that point)."""
    if not cmp.compared:
        return band
    band.attrs.update({"versus": cmp.versus, "wrt": cmp.wrt, "delta": cmp.delta})
    if cmp.delta:
        band.attrs["which"] = "mean"
    if not band.surface:
        frame = band.frame
        with np.errstate(invalid="ignore"):
            frame["excludes_zero"] = (frame["lower"].to_numpy() > 0) | \
                (frame["upper"].to_numpy() < 0)
        frame.attrs["compared"] = True
    return band
