\name{sorvin_surfaces}
\alias{sorvin_surfaces}
\alias{print.sorvin_surface}
\alias{plot.sorvin_surface}
\alias{autoplot.sorvin_surface}
\title{Simultaneous bands over a surface: fits in two covariates}
\description{
With \code{along = c("x1", "x2")}, \code{\link{tube_kappa}} and
\code{\link{simultaneous_band}} work over a region of two covariates of
an \code{lm}, \code{glm}, \code{gam} (also \code{bam}) or \code{loess}
fit: a rectangle, the convex hull of the data, or a polygon. The band
covers the whole surface over the region with the requested probability.
}
\usage{
\method{print}{sorvin_surface}(x, n = 6L, ...)
\method{plot}{sorvin_surface}(x, data = TRUE,
  col = grDevices::hcl.colors(32, "viridis"), ...)
\method{autoplot}{sorvin_surface}(object, data = TRUE, ...)
}
\arguments{
  \item{x, object}{a band over a surface, from \code{simultaneous_band}.}
  \item{n}{how many of the band's points inside the region \code{print} shows.}
  \item{data}{whether to draw the data's points.}
  \item{col}{the colours of the images, on one scale shown in the colour
    key.}
  \item{\dots}{\code{plot}: passed to \code{\link[graphics]{image}};
    \code{autoplot}: passed to \code{ggplot2::geom_raster} (e.g.
    \code{interpolate = TRUE}); \code{print}: passed to \code{print} for
    the rows.}
}
\details{
The arguments of \code{tube_kappa} and \code{simultaneous_band} for a
surface: \code{along}, the two covariates; \code{region}: \code{NULL} for
the rectangle from \code{from} to \code{to} (each of length 2; default the
data's ranges), \code{"hull"} for the convex hull of the data's points, or
a two-column matrix of the vertices of a simple polygon (either
orientation, closed or not); with \code{region} given, \code{from} and
\code{to} default to its bounding box and only set the output grid.
\code{n = c(n1, n2)} is the output grid (default 51 x 51; one number for
both); grid points outside the region are \code{NA}. For the data's hull
the corners of the rectangle beyond the data, which would widen the band,
are left out.

For \eqn{d = 2} the coefficients are \code{kappa0} = the area of the image
\eqn{T(M)} of the region on the unit sphere, \code{kappa1} = half the
length of the image of its boundary, and \code{kappa2} =
\eqn{\chi(M) - kappa0/(2\pi)}{chi(M) - kappa0/(2 pi)} with
\eqn{\chi(M) = 1}{chi(M) = 1}, from the Euler-characteristic form of the
tube formula (Adler and Taylor's Gaussian kinematic formula) matched to
the library's terms. The area is an adaptive integral of the Gram
determinant of the partial derivatives of \eqn{T} over cells of the
region (a 17 by 17 Clenshaw-Curtis rule in each cell's own coordinates,
the derivatives from the interpolant through its nodes, against the
embedded 9 by 9 rule); cells do not straddle the knots of a tensor spline
or the cells of a loess fit, where the rows are only piecewise smooth. The
boundary's length is computed as one curve with a break at each corner and
knot. Both run in the package's geometry engine to the tolerances
the critical value needs (a relative \eqn{10^{-7}}{1e-7} on it by
default; \code{tol} asks that relative accuracy of the area and the
boundary as well). Error estimates are kept in
\code{attr(kappa, "error")}. \code{docs/surfaces.md} in the sources
derives the normalisations.

The cost per point is one design row and a product with the factor of
the covariance: \eqn{O(p^2)} for a basis fit. A loess surface needs
\code{surface = "interpolate"}; its vertex values are local fits at each
vertex and its rows the fit's own blending on its cells (no refits).

Errors: a region of zero area, a polygon that crosses itself, fewer than
three distinct data points for the hull, a factor in \code{along},
\code{deriv = 1}, and a point of the region where the standard error is 0
(with its location).
}
\value{
\code{tube_kappa}: \code{c(kappa0, kappa1, kappa2)} of class
\code{"sorvin_kappa"} with \code{d = 2}, \code{df}, \code{error},
\code{region} (the polygon's vertices) and \code{range}.

\code{simultaneous_band}: a data frame of class \code{"sorvin_surface"}
(also \code{"sorvin_band"}), one row per grid point, with columns named
after the two covariates, \code{fit}, \code{se}, \code{lower},
\code{upper}, \code{critical}, and attributes \code{kappa}, \code{df},
\code{level}, \code{region}, \code{grid}, \code{at}, \code{side} and
\code{type} (\code{\link{simultaneous_band}} lists them all).

\code{print} and \code{plot}: \code{x}, invisibly. \code{plot} draws the
lower and upper bounds (a one-sided band: the fit and its bound) side by
side as images on one colour scale with labelled contours, the region's
outline and the data, a colour key at the right and the band's level,
sides and critical value above. \code{autoplot} (ggplot2) returns a
ggplot of the same as two raster panels with one shared colour scale and
its key, the cells outside the region blank and the region's outline
drawn.
}
\references{
Naiman, D. Q. (1990) Volumes of tubular neighborhoods of spherical
polyhedra and statistical inference. \emph{Ann. Statist.} 18, 685--716.

Johansen, S. and Johnstone, I. M. (1990) Hotelling's theorem on the volume
of tubes. \emph{Ann. Statist.} 18, 652--684.

Adler, R. J. and Taylor, J. E. (2007) \emph{Random Fields and Geometry}.
Springer, New York.
}
\seealso{\code{\link{tube_kappa}}, \code{\link{critical_value}}.}
\examples{
## a quadratic surface over the hull of the data
aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
fit <- lm(Ozone ~ poly(Wind, Temp, degree = 2), data = aq)
k <- tube_kappa(fit, along = c("Wind", "Temp"), region = "hull")
k
critical_value(k)
band <- simultaneous_band(fit, along = c("Wind", "Temp"), region = "hull", n = 25)
band
plot(band)

## a rectangle, and a polygon of one's own
simultaneous_band(fit, along = c("Wind", "Temp"), from = c(5, 60), to = c(15, 90), n = 11)
tri <- cbind(c(4, 18, 10), c(60, 70, 95))
tube_kappa(fit, along = c("Wind", "Temp"), region = tri)
}
