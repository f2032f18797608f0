"""Plots of bands in matplotlib (imported where used): a curve's band with
its pointwise band, and a surface's fit or band width with a colour key."""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np


def _axes(ax: Any):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    return plt.figure().add_subplot()


def _pointwise(band: Any) -> float:
    # The pointwise quantile at the band's level, side and df.
    from ._tails import critical_value

    level = float(band.attrs["level"])
    side = band.attrs.get("side", "two-sided")
    df = band.attrs.get("df", math.inf)
    # A straight line's kappa0 = 0: the tube formula is then the pointwise tail.
    return float(critical_value([0.0, 1.0], level, df=df, side=side))


def plot_band(band: Any, ax: Any = None, data: Any = None, *, label: Optional[str] = None):
    """Draw a curve's band: the simultaneous band shaded, the pointwise one
    dashed, the fit as a line and the data as points.

    Parameters
    ----------
    band : pandas.DataFrame
        A band from :func:`simultaneous_band`, :func:`band` or the smoother
        entries (columns ``x``, ``mean``, ``mean_se``, ``lower``, ``upper``).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes by default.
    data : tuple of two arrays or a DataFrame with columns x and y, optional
        Observations to draw as points (a two-column frame's first two
        columns).
    label : str, optional
        The x axis label (by default the band's ``along``).

    Returns
    -------
    matplotlib.axes.Axes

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
    for col in ("x", "mean", "mean_se", "lower", "upper"):
        if not hasattr(band, "columns") or col not in band.columns:
            raise TypeError("'band' must be a band's DataFrame with columns x, mean, mean_se, "
                            "lower and upper")
    ax = _axes(ax)
    x = band["x"].to_numpy(dtype=float)
    fit = band["mean"].to_numpy(dtype=float)
    lo, hi = band["lower"].to_numpy(dtype=float), band["upper"].to_numpy(dtype=float)
    c = float(band["critical"].iloc[0]) if "critical" in band.columns else float("nan")
    level = band.attrs.get("level", 0.95)
    ax.fill_between(x, np.where(np.isfinite(lo), lo, np.nan), np.where(np.isfinite(hi), hi, np.nan),
                    color="C0", alpha=0.25, linewidth=0,
                    label=f"simultaneous {100 * level:g}% (c = {c:.3f})")
    side = band.attrs.get("side", "two-sided")
    if "pointwise" in band.attrs:  # a GLM's mean: the pointwise band through the link
        plo, phi = (np.asarray(v, dtype=float) for v in band.attrs["pointwise"])
    else:
        z = _pointwise(band)
        se = band["mean_se"].to_numpy(dtype=float)
        plo, phi = fit - z * se, fit + z * se
    lab = f"pointwise {100 * level:g}%"
    if side != "upper":
        ax.plot(x, plo, "--", color="C0", linewidth=1, label=lab)
    if side != "lower":
        ax.plot(x, phi, "--", color="C0", linewidth=1, label=None if side != "upper" else lab)
    ax.plot(x, fit, color="C0", linewidth=1.5, label="fit")
    if data is not None:
        if hasattr(data, "columns"):
            cols = list(data.columns)
            dx = data["x"] if "x" in cols else data[cols[0]]
            dy = data["y"] if "y" in cols else data[cols[1]]
        else:
            try:
                dx, dy = data
            except (TypeError, ValueError) as e:
                raise TypeError("'data' must be a pair (x, y) or a DataFrame") from e
        ax.plot(np.asarray(dx, float), np.asarray(dy, float), "o", color="0.3", markersize=3,
                alpha=0.6, label="data")
    ax.set_xlabel(label if label is not None else band.attrs.get("along", "x"))
    ax.set_ylabel("fit")
    ax.legend(loc="best", fontsize="small", framealpha=0.85)
    return ax


def plot_surface(band: Any, ax: Any = None, *, value: str = "mean"):
    """Draw a surface's band on its grid with a colour key.

    Parameters
    ----------
    band : pandas.DataFrame
        A surface band from :func:`simultaneous_band` with two ``along``
        covariates (their names in ``attrs["along"]``).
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
    along = band.attrs.get("along") if hasattr(band, "attrs") else None
    if not (isinstance(along, tuple) and len(along) == 2):
        raise TypeError("'band' must be a surface band (two covariates in attrs['along'])")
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
    ax.set_title(f"{100 * band.attrs['level']:g}% simultaneous band, c = "
                 f"{band['critical'].iloc[0]:.4f}", fontsize="medium")
    return ax
