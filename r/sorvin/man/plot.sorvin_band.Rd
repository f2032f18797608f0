\name{plot.sorvin_band}
\alias{plot.sorvin_band}
\alias{print.sorvin_band}
\alias{autoplot.sorvin_band}
\alias{print.sorvin_kappa}
\title{Print and plot a simultaneous band}
\description{
\code{print} gives the band's level and sides, what it is of, the fit's
call, its tube coefficients and process, the critical value and its first
rows; \code{plot} draws the fit, the simultaneous band shaded, the
pointwise band inside it darker, a legend telling them apart, and the
data; \code{autoplot} (when ggplot2 is installed) the same as a ggplot.
For a difference of curves or a slope (\code{versus}, \code{wrt}) print
lists the ranges where the band excludes 0, and the plots draw a dashed
line at 0 and shade those ranges, with a legend entry.
}
\usage{
\method{print}{sorvin_band}(x, n = 6L, ...)
\method{plot}{sorvin_band}(x, data = TRUE, pointwise = TRUE,
  xlab = attr(x, "along"), ylab = NULL, main = NULL, col = "steelblue",
  legend = "top", ...)
\method{autoplot}{sorvin_band}(object, data = TRUE, pointwise = TRUE, ...)
\method{print}{sorvin_kappa}(x, ...)
}
\arguments{
  \item{x, object}{a band from \code{\link{simultaneous_band}} (or, for
    \code{print}, coefficients from \code{\link{tube_kappa}}).}
  \item{n}{how many of the band's rows \code{print} shows (6 by default).}
  \item{data}{whether to draw the data (only where they are on the band's
    scale: a band of the fit, not of a derivative or of terms).}
  \item{pointwise}{whether to draw the pointwise band at the same level,
    from the quantile of the band's own process (t or Gaussian), on the
    band's scale.}
  \item{xlab, ylab, main}{labels and title; by default the covariate, the
    response's name with its scale (for a fit with a link: its link scale
    or the response scale; \code{"derivative of ..."} for
    \code{deriv = 1}, \code{"partial effect of ..."} for \code{terms}),
    and the level, sides and critical value.}
  \item{col}{the colour of the bands.}
  \item{legend}{where the legend goes, a keyword of
    \code{\link[graphics]{legend}}; \code{"top"} puts it on one line
    above the band, \code{NULL} leaves it out.}
  \item{\dots}{\code{plot}: passed to \code{\link[graphics]{plot.default}};
    \code{autoplot}: passed to \code{ggplot2::geom_line} for the fit's
    line (e.g. \code{colour}, \code{linewidth}); \code{print}: passed to
    \code{print} for the rows.}
}
\details{
A one-sided band is shaded from the fit to its bound and titled
\code{"upper bound"} or \code{"lower bound"}. On the response scale of a
glm or gam the pointwise band is the link-scale one mapped through the
inverse link, as the simultaneous band is.

\code{print} shows the scale only for a fit with a link other than the
identity (for \code{lm}, \code{loess} or \code{smooth.spline} the link
and response scales are the same), and which bound gave the critical
value where the band records it. An empty band prints as empty.
}
\value{\code{print} and \code{plot}: \code{x}, invisibly. \code{autoplot}: a
ggplot object (ribbons for the two bands with one fill legend, the data's
points, the fit's line).}
\seealso{\code{\link{simultaneous_band}}, \code{\link{sorvin_surfaces}} for
bands over a surface.}
\examples{
band <- simultaneous_band(lm(dist ~ poly(speed, 2), data = cars))
band
plot(band)
plot(simultaneous_band(lm(dist ~ poly(speed, 2), data = cars), side = "upper"))
if (requireNamespace("ggplot2", quietly = TRUE))
  print(ggplot2::autoplot(band, pointwise = FALSE, colour = "firebrick"))
}
