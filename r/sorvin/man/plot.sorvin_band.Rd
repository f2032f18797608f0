\name{plot.sorvin_band}
\alias{plot.sorvin_band}
\alias{print.sorvin_band}
\alias{autoplot.sorvin_band}
\alias{print.sorvin_kappa}
\title{Print and plot a simultaneous band}
\description{
\code{print} gives the band's level, process, tube coefficients and
critical value and its first rows; \code{plot} draws the fit, the
simultaneous band shaded, the pointwise band dashed and the data;
\code{autoplot} (when ggplot2 is installed) the same as a ggplot.
}
\usage{
\method{print}{sorvin_band}(x, ...)
\method{plot}{sorvin_band}(x, data = TRUE, pointwise = TRUE,
  xlab = attr(x, "along"), ylab = NULL, main = NULL, col = "steelblue", ...)
autoplot.sorvin_band(object, data = TRUE, ...)
\method{print}{sorvin_kappa}(x, ...)
}
\arguments{
  \item{x, object}{a band from \code{\link{simultaneous_band}} (or, for
    \code{print}, coefficients from \code{\link{tube_kappa}}).}
  \item{data}{whether to draw the data (where they are on the band's
    scale).}
  \item{pointwise}{whether to draw the pointwise band (link scale).}
  \item{xlab, ylab, main, col}{labels, title and band colour.}
  \item{\dots}{passed to \code{plot} or \code{print}.}
}
\value{\code{x} invisibly; \code{autoplot}: a ggplot object.}
\seealso{\code{\link{simultaneous_band}}.}
\examples{
band <- simultaneous_band(lm(dist ~ poly(speed, 2), data = cars))
band
plot(band)
}
