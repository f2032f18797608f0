"""Simultaneous confidence bands by the tube formula.

Critical values and tail probabilities for the maximum of a Gaussian or t
process over a curve or surface, from its tube coefficients ``kappa``
(Hotelling 1939, Weyl 1939, Naiman 1990, Knowles and Siegmund 1989,
Johansen and Johnstone 1990), and bands built on them:
:func:`simultaneous_band` and :func:`tube_kappa` for statsmodels fits
(curves and surfaces) and any class with a :func:`band_source` (made by
:func:`new_source`), :func:`band` for any linear fit given its row
function, :func:`smoother_band`, :func:`lowess_band` and
:func:`loess_band` for linear smoothers, :func:`plot_band` and
:func:`plot_surface` to draw them; a band is a :class:`BandResults`;
:func:`survival_band` for Kaplan-Meier curves (a :class:`SurvivalBand`,
also ``simultaneous_band`` of a statsmodels ``SurvfuncRight``).
The numbers come from the sorvin C++ library and its geometry engine,
compiled into :mod:`sorvin._core`.  Only numpy is needed at import;
pandas, patsy and statsmodels are imported where used.
"""

from ._adapters import band_source
from ._bands import TubeKappa
from ._differences import zero_ranges
from ._domain import band, simultaneous_band, tube_kappa
from ._plots import plot_band, plot_surface
from ._results import BandResults
from ._smoothers import loess_band, lowess_band, smoother_band
from ._source import BandSource, new_source
from ._survival import SurvivalBand, survival_band
from ._tails import GAUSSIAN_DF, critical_value, tail_probability

__version__ = "0.2.0"
__all__ = ["critical_value", "tail_probability", "band", "tube_kappa", "simultaneous_band",
           "band_source", "new_source", "BandSource", "BandResults", "smoother_band",
           "lowess_band", "loess_band", "plot_band", "plot_surface", "TubeKappa",
           "GAUSSIAN_DF", "zero_ranges", "survival_band", "SurvivalBand", "__version__"]
