"""Plots of bands in matplotlib (imported where used): a curve's band with
its pointwise band, and a surface's fit or band width with a colour key."""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np

from ._tails import critical_value

#: The per-point columns of a band's frame beside its covariate(s), in order
#: (a comparison's band has ``excludes_zero`` after them).
BAND_COLUMNS = ("mean", "mean_se", "lower", "upper", "critical", "pointwise_lower",
                "pointwise_upper", "excludes_zero")

#: The shading of the ranges where a comparison's band excludes 0.
ZERO_COLOUR = ("darkorange", 0.18)


def _opaque(colour: Any, alpha: float):
    # The opaque colour that `colour` at opacity alpha shows over white: a
    # band drawn so looks the same over the shading of the ranges that
    # exclude 0 as its legend key does (a translucent one took its tint).
    from matplotlib.colors import to_rgb

    return tuple(alpha * v + (1 - alpha) for v in to_rgb(colour))


def _axes(ax: Any):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    return plt.figure().add_subplot()


def _curve_frame(band: Any):
    # The frame of a curve's band (a BandResults, its frame or a row
    # subset of it), its covariate's name, and the facts it carries.
    if hasattr(band, "summary_frame") and hasattr(band, "along"):  # a BandResults
        if band.surface:
            raise TypeError("'band' is a surface's: draw it with sorvin.plot_surface")
        return band.frame, band.along, band.attrs
    need = ("mean", "mean_se", "lower", "upper")
    if not hasattr(band, "columns") or any(c not in band.columns for c in need):
        raise TypeError("'band' must be a band (sorvin.simultaneous_band and the others) or "
                        "its frame, with columns mean, mean_se, lower and upper")
    facts = dict(getattr(band, "attrs", {}) or {})
    along = facts.get("along")
    if not isinstance(along, str) or along not in band.columns:
        rest = [c for c in band.columns if c not in BAND_COLUMNS]
        if len(rest) != 1:
            raise TypeError("'band': its frame must have one covariate column beside "
                            f"{', '.join(BAND_COLUMNS)}")
        along = rest[0]
    return band, along, facts


def _data_points(data: Any, along: str, response: Optional[str]):
    # The observations to draw: a pair (x, y), or a frame's columns of the
    # band's covariate and the response (its name, else y).
    if hasattr(data, "columns"):
        if along not in data.columns:
            raise ValueError(f"'data' must have a column {along!r}, the band's covariate")
        ycol = response if response is not None and response in data.columns else "y"
        if ycol not in data.columns:
            want = f"{response!r} (the response) or 'y'" if response else "'y'"
            raise ValueError(f"'data' must have a column {want}")
        return data[along], data[ycol]
    try:
        dx, dy = data
    except (TypeError, ValueError) as e:
        raise TypeError("'data' must be a pair (x, y) or a DataFrame") from e
    return dx, dy


def plot_band(band: Any, ax: Any = None, data: Any = None, *, label: Optional[str] = None):
    """Draw a curve's band: the simultaneous band shaded, the pointwise one
    dashed, the fit as a line and the data as points.

    Parameters
    ----------
    band : BandResults or pandas.DataFrame
        A band from :func:`simultaneous_band`, :func:`band` or the smoother
        entries, or its ``summary_frame()`` (any row subset of it: every
        column the plot reads is per point).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes by default.
    data : tuple of two arrays or a DataFrame, optional
        Observations to draw as points: a pair (x, y), or a frame with the
        band's covariate and the response (the fit's response name, else
        ``y``) as columns.
    label : str, optional
        The x axis label (by default the band's covariate).

    Returns
    -------
    matplotlib.axes.Axes

    Notes
    -----
    A one-sided band is shaded between the fit and its finite bound, the
    bound drawn as a line.  A comparison's band (``versus``, ``wrt``) is
    drawn with a dashed line at 0 and the ranges where it excludes 0
    shaded behind it (the band's own colour opaque, so the shading does
    not tint it).  A Kaplan-Meier band (:func:`survival_band`, or its
    frame) is drawn in steps, each time's values held to the next (the
    last to the window's end), the pointwise band dashed beside it.

    Examples
    --------
    >>> import matplotlib; matplotlib.use("Agg")
    >>> import numpy as np, sorvin
    >>> rows = lambda x: np.column_stack([np.ones_like(x), x])
    >>> b = sorvin.band(rows, np.eye(2) / 10, [1.0, 2.0], lower=0, upper=1)
    >>> ax = sorvin.plot_band(b, data=(np.array([0.2, 0.8]), np.array([1.5, 2.4])))
    >>> [ln.get_label() for ln in ax.get_lines() if not ln.get_label().startswith("_")]
    ['pointwise 95%', 'fit', 'data']
    """
    if _is_steps(band):
        if data is not None:
            raise ValueError("'data' is for a fit's band: a Kaplan-Meier band draws its curve")
        return _plot_steps(band, _axes(ax), label)
    frame, along, facts = _curve_frame(band)
    ax = _axes(ax)
    x = frame[along].to_numpy(dtype=float)
    fit = frame["mean"].to_numpy(dtype=float)
    lo, hi = frame["lower"].to_numpy(dtype=float), frame["upper"].to_numpy(dtype=float)
    c = float(frame["critical"].iloc[0]) if "critical" in frame.columns and len(frame) \
        else float("nan")
    level = facts.get("level")
    pct = "" if level is None else f" {100 * float(level):g}%"
    side = facts.get("side")
    if side is None:  # a frame without its facts: the open side is infinite
        side = "upper" if np.all(np.isneginf(lo)) else "lower" if np.all(np.isposinf(hi)) \
            else "two-sided"
    sim = f"simultaneous{pct} (c = {c:.3f})"
    compared = "excludes_zero" in frame.columns
    if compared:
        # A comparison: 0, the value it is tested against, as a line and the
        # ranges where the band excludes it shaded behind the band.
        from ._differences import zero_ranges

        ax.axhline(0.0, linestyle="--", color="0.3", linewidth=1, zorder=0.5)
        zr = zero_ranges(frame)
        for i, (a, b) in enumerate(zip(zr["from"], zr["to"])):
            ax.axvspan(a, b, color=ZERO_COLOUR[0], alpha=ZERO_COLOUR[1], linewidth=0,
                       zorder=0.4, label="excludes 0" if i == 0 else "_excludes 0")
    fill = _opaque("C0", 0.25)
    if side == "two-sided":
        ax.fill_between(x, lo, hi, color=fill, linewidth=0, label=sim)
    else:
        # One side: shaded from the fit to the bound, the bound a line.
        end = hi if side == "upper" else lo
        ax.fill_between(x, fit, end, color=fill, linewidth=0, label=sim)
        ax.plot(x, end, color="C0", linewidth=1, label="_bound")
    if "pointwise_lower" in frame.columns:
        plo = frame["pointwise_lower"].to_numpy(dtype=float)
        phi = frame["pointwise_upper"].to_numpy(dtype=float)
    else:
        z = float(critical_value([0.0, 1.0], float(level or 0.95),
                                 df=float(facts.get("df", math.inf)), side=side))
        se = frame["mean_se"].to_numpy(dtype=float)
        plo, phi = fit - z * se, fit + z * se
    lab = f"pointwise{pct}"
    if side != "upper":
        ax.plot(x, plo, "--", color="C0", linewidth=1, label=lab)
    if side != "lower":
        ax.plot(x, phi, "--", color="C0", linewidth=1, label=None if side != "upper" else lab)
    ax.plot(x, fit, color="C0", linewidth=1.5, label="fit")
    response = facts.get("response")
    if data is not None:
        dx, dy = _data_points(data, along, response)
        ax.plot(np.asarray(dx, float), np.asarray(dy, float), "o", color="0.3", markersize=3,
                alpha=0.6, label="data")
    ax.set_xlabel(label if label is not None else along)
    ax.set_ylabel(_ylabel(response if isinstance(response, str) else "fit", along, facts))
    ax.legend(loc="best", fontsize="small", framealpha=0.85)
    return ax


def _ylabel(response: str, along: str, facts: dict) -> str:
    # The y axis: the response, the slope in wrt of it, and for a
    # difference which curves (the first's values from `at`).
    wrt = facts.get("wrt")
    lab = f"slope of {response} in {wrt}" if wrt is not None else response
    versus = facts.get("versus")
    if not versus:
        return lab
    at = facts.get("at") or {}
    first = ", ".join(f"{k} = {at.get(k)}" for k in versus)
    second = ", ".join(f"{k} = {v}" for k, v in versus.items())
    return f"difference in {lab}\n({first} minus {second})"


def _is_steps(band: Any) -> bool:
    # A Kaplan-Meier band or its frame (a row subset of it included).
    if bool((getattr(band, "attrs", None) or {}).get("steps")):
        return True
    cols = getattr(band, "columns", ())
    return "surv" in cols and "time" in cols and "mean" not in cols


def _plot_steps(band: Any, ax: Any, label: Optional[str]):
    # The band's steps: the simultaneous band shaded, the pointwise one
    # dashed, the curve a line; each row held to the next row's time, the
    # last to the window's end where the band has one.
    frame = band.frame if hasattr(band, "frame") else band
    facts = dict(getattr(band, "attrs", {}) or {})
    if len(frame) == 0:
        raise ValueError("'band' has no rows to draw")
    t = frame["time"].to_numpy(dtype=float)
    window = facts.get("window")
    if window is not None:
        t = np.append(np.maximum(t[:1], float(window[0])), t[1:])
        t = np.append(t, max(float(window[1]), t[-1]))
    else:
        t = np.append(t, t[-1])

    def held(col: str) -> np.ndarray:
        v = frame[col].to_numpy(dtype=float)
        return np.append(v, v[-1])

    c = float(frame["critical"].iloc[0]) if "critical" in frame.columns else float("nan")
    level = facts.get("level")
    pct = "" if level is None else f" {100 * float(level):g}%"
    ax.fill_between(t, held("lower"), held("upper"), step="post", color="C0", alpha=0.25,
                    linewidth=0, label=f"simultaneous{pct} (c = {c:.3f})")
    if "pointwise_lower" in frame.columns:
        ax.step(t, held("pointwise_lower"), where="post", linestyle="--", color="C0",
                linewidth=1, label=f"pointwise{pct}")
        ax.step(t, held("pointwise_upper"), where="post", linestyle="--", color="C0",
                linewidth=1)
    ax.step(t, held("surv"), where="post", color="C0", linewidth=1.5, label="Kaplan-Meier")
    ax.set_xlabel(label if label is not None else "time")
    ax.set_ylabel("survival")
    ax.set_ylim(0, 1.02)
    ax.legend(loc="best", fontsize="small", framealpha=0.85)
    return ax


def plot_surface(band: Any, ax: Any = None, *, value: str = "mean"):
    """Draw a surface's band on its grid with a colour key.

    Parameters
    ----------
    band : BandResults
        A surface band from :func:`simultaneous_band` with two ``along``
        covariates.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes by default.
    value : {"mean", "width", "mean_se"}
        What the colours show: the fit, the band's width upper - lower or
        the standard error.  The region's outline is drawn over it.

    Returns
    -------
    matplotlib.axes.Axes

    Examples
    --------
    >>> import matplotlib; matplotlib.use("Agg")
    >>> import numpy as np, pandas as pd, statsmodels.formula.api as smf, sorvin
    >>> rng = np.random.default_rng(2)
    >>> d = pd.DataFrame({"a": rng.uniform(0, 1, 50), "b": rng.uniform(0, 1, 50)})
    >>> d["y"] = d.a * d.b + rng.normal(0, 0.1, 50)
    >>> s = sorvin.simultaneous_band(smf.ols("y ~ a * b", d).fit(), along=("a", "b"),
    ...                              n=(11, 11))
    >>> ax = sorvin.plot_surface(s)
    >>> ax.get_xlabel(), ax.get_ylabel()
    ('a', 'b')
    """
    along = getattr(band, "along", None) if hasattr(band, "summary_frame") else None
    if not (isinstance(along, tuple) and len(along) == 2):
        raise TypeError("'band' must be a surface band (two covariates in 'along')")
    if value not in ("mean", "width", "mean_se"):
        raise ValueError(f"'value' must be 'mean', 'width' or 'mean_se', not {value!r}")
    ax = _axes(ax)
    a, b = along
    v = band["upper"] - band["lower"] if value == "width" else band[value]
    gx, gy = band.attrs["grid"]
    z = np.full((len(gy), len(gx)), np.nan)
    ix = np.searchsorted(gx, band[a].to_numpy(float))
    iy = np.searchsorted(gy, band[b].to_numpy(float))
    z[iy, ix] = np.asarray(v, float)
    mesh = ax.pcolormesh(gx, gy, z, shading="nearest", cmap="viridis")
    key = {"mean": "fit", "width": "band width", "mean_se": "standard error"}[value]
    ax.figure.colorbar(mesh, ax=ax, label=key)
    poly = np.asarray(band.attrs["region"], float)
    ax.plot(np.append(poly[:, 0], poly[0, 0]), np.append(poly[:, 1], poly[0, 1]), color="k",
            linewidth=1)
    ax.set_xlabel(a)
    ax.set_ylabel(b)
    ax.set_title(f"{100 * band.level:g}% simultaneous band, c = {band.critical:.4f}",
                 fontsize="medium")
    return ax
