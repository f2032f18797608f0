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
import math
from collections.abc import Mapping
from typing import Any, Callable, Optional

import numpy as np

from . import _core
from ._covariates import is_number
from ._results import BandResults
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
    lower: Any = None
    upper: Any = None

    @property
    def compared(self) -> bool:
        return self.versus is not None or self.wrt is not None


@dataclasses.dataclass
class Comparisons:
    """Several comparisons at once (``versus`` or ``at`` with several
    values of the compared covariates): each one's :class:`Comparison`
    and its label ("b - a"), banded jointly by :func:`comparisons_band`."""

    each: list
    labels: list


def _check_versus(versus: Any) -> dict:
    if not isinstance(versus, Mapping) or not versus or \
            not all(isinstance(k, str) and k for k in versus):
        raise TypeError("'versus' must be a dict of covariate values, e.g. {'g': 'b'}")
    return dict(versus)


def _values(v: Any) -> list:
    # A covariate's values: a list, tuple or array holds several, anything
    # else (a string, a number) one.
    if isinstance(v, (list, tuple, np.ndarray)):
        return list(v)
    return [v]


def _value_rows(values: Mapping, arg: str) -> list:
    # The rows of a dict of covariate values (lists of one length, or of
    # length 1, which stand for every row), as one-value dicts.
    lens = {k: len(_values(v)) for k, v in values.items()}
    k = max(lens.values())
    if any(n != 1 and n != k for n in lens.values()) or min(lens.values()) == 0:
        raise ValueError(f"'{arg}': its values must have one length, a row per comparison "
                         f"(lengths {', '.join(map(str, lens.values()))})")
    return [{name: _values(v)[0 if lens[name] == 1 else i] for name, v in values.items()}
            for i in range(k)]


def _key(row: Mapping) -> tuple:
    return tuple(float(v) if is_number(v) else str(v) for v in row.values())


def _label(row: Mapping) -> str:
    def fmt(v):
        return f"{v:g}" if is_number(v) else str(v)
    if len(row) == 1:
        return fmt(next(iter(row.values())))
    return ", ".join(f"{k} = {fmt(v)}" for k, v in row.items())


def comparison_pairs(make: Make, along: Any, at: Any, versus: dict) -> Optional[list]:
    """The comparisons ``at`` and ``versus`` ask for: every first curve's
    values (the rows of at's values for the covariates versus names, or
    their defaults) against every row of versus, leaving out a curve
    against itself and a pair already met the other way round, in order.
    None for single values (one comparison, checked later); otherwise a
    list of (at, versus, label)."""
    names = list(versus)
    at = dict(at or {})
    several = (list, tuple, np.ndarray)
    if not any(isinstance(v, several) for v in versus.values()) and \
            not any(isinstance(at[v], several) for v in names if v in at):
        return None
    rows_v = _value_rows(versus, "versus")
    held = {k: v for k, v in at.items() if k not in versus}
    if all(v in at for v in names):
        firsts = _value_rows({v: at[v] for v in names}, "at")
    else:
        typical = dict(make(held, along).at or {})
        firsts = _value_rows({v: at[v] if v in at else typical.get(v) for v in names}, "at")
    codes: dict = {}
    ka = [codes.setdefault(_key(a), len(codes)) for a in firsts]
    kb = [codes.setdefault(_key(b), len(codes)) for b in rows_v]
    # The pairs by the engine's rule (geometry.h, comparison_pairs).
    fi, se = _core.comparison_pairs(ka, kb)
    out = [({**held, **firsts[i]}, rows_v[j], f"{_label(firsts[i])} - {_label(rows_v[j])}")
           for i, j in zip(fi, se)]
    if not out:
        raise ValueError("'versus': every value is the first curve's own "
                         f"({', '.join(_label(a) for a in firsts)}): give the other curves' "
                         "values")
    return out


def _check_wrt(wrt: Any, deriv: int) -> None:
    if wrt is None:
        return
    if not isinstance(wrt, str) or not wrt:
        raise TypeError("'wrt' must name one covariate")
    if deriv != 1:
        raise ValueError(f"'wrt' = {wrt!r} needs deriv = 1: the band of the slope in {wrt} is "
                         f"simultaneous_band(results, along=..., deriv=1, wrt={wrt!r})")


def compare_source(make: Make, along: Any, at: Any, versus: Any, wrt: Any, deriv: int,
                   which: str, link_of: Callable[[BandSource, str, int], Any],
                   lower: Any = None, upper: Any = None) -> Any:
    """The source of a band with its comparisons: the fit's source at
    ``at``, its slope in ``wrt`` (``deriv`` = 1 with ``wrt`` another
    covariate) and the difference from the same at ``versus`` (with a
    link on the response scale, the difference of means by the delta
    method).  ``link_of(src, which, deriv)`` is the link the band's ends
    would go through (None for none), refusing what has no such band.
    Several values of the compared covariates give :class:`Comparisons`,
    one :class:`Comparison` each (:func:`comparison_pairs`).  A curve's
    difference runs by default where both curves have data
    (:func:`group_range`: ``lower`` and ``upper`` of the result)."""
    _check_wrt(wrt, deriv)
    levels = None if versus is None else [_check_versus(versus)]
    pairs = None if versus is None else comparison_pairs(make, along, at, levels[0])
    if pairs is not None and len(pairs) > 1:
        return Comparisons([compare_source(make, along, a, v, wrt, deriv, which, link_of,
                                           lower, upper)
                            for a, v, _ in pairs], [lab for _, _, lab in pairs])
    if pairs is not None:
        at, levels = pairs[0][0], [pairs[0][1]]
    src = make(at, along)
    link = link_of(src, which, deriv)
    out = Comparison(src, deriv, which, lower=lower, upper=upper)
    if levels is not None and not src.surface:
        out.lower, out.upper = group_range(src, levels[0], lower, upper)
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
            # About the curve's own value of wrt (versus may give another).
            w0 = float(values_at[wrt]) if is_number(values_at.get(wrt)) else x0
            return slope_source(_base, values_at, wrt, w0, values)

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


def group_range(src: BandSource, versus: Mapping, lower: Any, upper: Any) -> tuple:
    """The range along the curve where both curves of a comparison have
    data: the data's rows at the first curve's values of the compared
    covariates and at versus's, for the covariates that are groups (in
    the source's data, not numeric, both values among the data's) by the
    engine's rule (geometry.h, group_range).  ``lower`` and ``upper`` where
    given, warned of where they leave that range (the difference
    extrapolates there); an error where there is none and an end is to
    default; (lower, upper) as given without groups."""
    import warnings

    import pandas as pd

    data, along, at = src.data, src.along, dict(src.at or {})
    if data is None or along not in data.columns:
        return lower, upper
    groups = []
    for v in versus:
        if v not in data.columns or v not in at or pd.api.types.is_numeric_dtype(data[v]):
            continue
        have = set(map(str, data[v]))
        if str(at[v]) in have and str(versus[v]) in have:
            groups.append(v)
    if not groups:
        return lower, upper

    def rows_of(values: Mapping) -> np.ndarray:
        return np.logical_and.reduce([data[v].astype(str).to_numpy() == str(values[v])
                                      for v in groups])

    r = _core.group_range(np.ascontiguousarray(data[along], dtype=float), rows_of(at),
                          rows_of(versus), math.nan if lower is None else float(lower),
                          math.nan if upper is None else float(upper))

    def label(values: Mapping) -> str:
        return ", ".join(f"{v} = {values[v]}" for v in groups)

    (a0, a1), (b0, b1), (r0, r1) = r["first"], r["second"], r["range"]
    where = f"{along} in [{a0:g}, {a1:g}] at {label(at)} and [{b0:g}, {b1:g}] at {label(versus)}"
    if r["verdict"] == 1:
        warnings.warn(f"[{r0:g}, {r1:g}] leaves the range where both curves have data "
                      f"({where}): the difference extrapolates there", stacklevel=4)
    elif r["verdict"] == 2:
        warnings.warn(f"[{r0:g}, {r1:g}] leaves the range where both curves have data: there "
                      f"is none ({where}); the difference extrapolates", stacklevel=4)
    elif r["verdict"] == 3:
        raise ValueError(f"'versus': the two curves have no data in common along {along} "
                         f"({where}); give 'lower' and 'upper' for a band that extrapolates")
    return r0, r1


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


# ---- several comparisons at once ---------------------------------------------------


class ComparisonsResults(BandResults):
    """The bands of several comparisons with one critical value that holds
    jointly over all of them and their whole ranges.

    Its frame stacks each comparison's band (:class:`BandResults`) under a
    first column ``comparison`` (a categorical, the comparisons in order,
    labelled "b - a"); every band's ``critical`` is the joint value.

    Attributes
    ----------
    critical : float
        The joint critical value: the engine's rule for a union of curves
        (the sum of each curve's tail bound, Scheffe's for the rank of all
        their directions together where smaller, never below the
        pointwise value).
    bound : str
        ``"tube"`` (the curves' bounds added), ``"scheffe"`` or
        ``"pointwise"``.
    kappa : numpy.ndarray
        The summed tube coefficients (kappa0, kappa1) of the curves.
    rank : int
        The rank of all the curves' directions together.
    alone : list of float
        Each comparison's own critical value (its band alone).
    bands : list of BandResults
        Each comparison's band, with the joint critical value.
    labels : list of str
        The comparisons.
    """

    @property
    def bands(self) -> list:
        return list(self.attrs["bands"])

    @property
    def labels(self) -> list:
        return list(self.attrs["labels"])

    @property
    def alone(self) -> list:
        return list(self.attrs["alone"])

    @property
    def excludes_zero(self):
        """Each comparison's ranges where its band excludes 0: ``comparison``,
        ``from``, ``to``, ``sign``."""
        import pandas as pd

        parts = [zero_ranges(b).assign(comparison=lab) for b, lab in zip(self.bands, self.labels)]
        out = pd.concat(parts, ignore_index=True)[["comparison", "from", "to", "sign"]]
        out["comparison"] = pd.Categorical(out["comparison"], categories=self.labels)
        return out

    @property
    def tube_kappa(self):
        return None

    def plot(self, ax: Any = None, data: Any = None, **kwargs: Any):
        """One panel per comparison, each band with the joint critical
        value; returns the array of Axes."""
        import matplotlib.pyplot as plt

        if data is not None:
            raise ValueError("'data' is for a single band's plot")
        bands = self.bands
        if ax is None:
            _, ax = plt.subplots(1, len(bands), figsize=(4.2 * len(bands), 3.6), squeeze=False)
            ax = ax[0]
        axes = np.ravel(np.asarray(ax, dtype=object))
        if axes.size != len(bands):
            raise ValueError(f"'ax' must hold {len(bands)} Axes, one per comparison")
        for a, b, lab in zip(axes, bands, self.labels):
            b.plot(ax=a, **kwargs)
            a.set_title(f"{lab} (joint c = {self.critical:.3f})")
        return axes

    def __repr__(self) -> str:
        k = self.kappa
        alone = ", ".join(f"{c:.5g}" for c in self.alone)
        return (f"Simultaneous {100 * self.level:g}% bands along {self.along}, jointly over "
                f"{len(self.bands)} comparisons ({self.side}): critical {self.critical:.6g} "
                f"({self.bound}; summed kappa ({k[0]:.6g}, {k[1]:.6g}), rank {self.rank}); "
                f"alone {alone}\n{self._frame!r}")


def comparisons_band(cmps: Comparisons, n: Any, level: float, side: str, tol: float
                     ) -> ComparisonsResults:
    """The bands of several comparisons, each over its own range (where
    both its curves have data, or the lower and upper given), with one critical value that holds jointly: the engine's
    rule for a union of curves (geometry.h, union_critical) on each
    curve's coefficients and shape, with the rank of all their directions
    together read from 101 points along each (as many points as the rank
    found or fewer read the rank as p: never below the true one), for the
    process of the fewest degrees of freedom."""
    import pandas as pd

    from ._domain import _Curve, _directions_of, curve_band, curve_kappa

    each = cmps.each
    if any(c.source.surface for c in each):
        raise ValueError("several comparisons are bands along a curve; for a surface give "
                         "'versus' one value")
    kappas, us = [], []
    for c in each:
        curve = _Curve(c.source, c.lower, c.upper, c.deriv)
        tk = curve_kappa(c.source, curve, level, side, tol)
        kappas.append(tk)
        x = np.linspace(tk.lower, tk.upper, 101)
        us.append(_directions_of(c.source, curve.rows, c.source.along)(x))
    u = np.ascontiguousarray(np.hstack(us))
    rank = int(_core.matrix_shape(u, False)["rank"])
    if u.shape[1] <= rank:
        rank = each[0].source.p
    df = min(tk.df for tk in kappas)
    joint = _core.union_critical(np.array([tk.kappa[:2] for tk in kappas], dtype=float),
                                 [tk.shape_dict() for tk in kappas],
                                 [bool(tk.closed) for tk in kappas], rank, df,
                                 2 if side == "two-sided" else 1, level)
    c = float(joint["critical"])
    bands = []
    for cmp, tk, lab in zip(each, kappas, cmps.labels):
        b = curve_band(cmp.source, cmp.lower, cmp.upper, n, level, side, cmp.deriv, cmp.which, tol,
                       joint={"kappa": tk, "critical": c, "bound": str(joint["bound"])})
        b = compared_band(b, cmp)
        b.attrs["comparison"] = lab
        bands.append(b)
    frames = []
    for b, lab in zip(bands, cmps.labels):
        f = b.summary_frame()
        f.insert(0, "comparison", lab)
        frames.append(f)
    frame = pd.concat(frames, ignore_index=True)
    frame["comparison"] = pd.Categorical(frame["comparison"], categories=cmps.labels)
    first = bands[0].attrs
    frame.attrs.update({k: first[k] for k in ("level", "side", "df", "along")})
    k = np.sum([tk.kappa[:2] for tk in kappas], axis=0)
    facts = {"critical": c, "bound": str(joint["bound"]), "kappa": tuple(float(v) for v in k),
             "kappa_error": tuple(np.sum([tk.error[:2] for tk in kappas], axis=0)),
             "rank": rank, "df": df, "level": level, "side": side, "along": first["along"],
             "which": first["which"], "pointwise_critical": float(joint["pointwise"]),
             "scheffe": float(joint["scheffe"]), "alone": [float(tk.critical) for tk in kappas],
             "bands": bands, "labels": list(cmps.labels), "versus": first.get("versus"),
             "wrt": first.get("wrt"), "joint": True}
    return ComparisonsResults(frame, facts)
