\name{tube_kappa}
\alias{tube_kappa}
\alias{simultaneous_band}
\title{Tube coefficients and simultaneous bands for a linear model}
\description{
\code{tube_kappa} computes the tube coefficients of a linear model in one
covariate over an interval: \code{kappa0} is the length of the curve
traced on the unit sphere by the normalized weight vectors of the fitted
values, \code{kappa1 = 1} the boundary term of the two end points.
\code{simultaneous_band} returns the band \eqn{\hat f(x) \pm c\,
\mathrm{se}(x)}{f(x) +/- c se(x)} with the tube-formula critical value
for the t process with the residual degrees of freedom.
}
\usage{
tube_kappa(fit, from, to, n = 10001L)
simultaneous_band(fit, level = 0.95, from, to, n = 201L)
}
\arguments{
  \item{fit}{a fitted \code{lm} with one covariate (polynomials and
    splines of it are fine).}
  \item{from, to}{the interval of the covariate.}
  \item{n}{grid points: the curve length is a sum of great-circle arcs
    over \code{n - 1} steps, accurate to about \code{1e-8} relative for
    the default.}
  \item{level}{coverage level.}
}
\value{\code{tube_kappa}: a named vector \code{c(kappa0, kappa1)}, to be
used with \code{d = 1}. \code{simultaneous_band}: a data frame with
columns \code{x}, \code{fit}, \code{lower}, \code{upper}, \code{critical}.}
\examples{
fit <- lm(dist ~ poly(speed, 2), data = cars)
k <- tube_kappa(fit, 4, 25)
critical_value(k, 1, 0.95, df = df.residual(fit))
head(simultaneous_band(fit, 0.95, 4, 25))
}
