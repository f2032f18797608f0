\name{sorvin_comparisons}
\alias{sorvin_comparisons}
\alias{print.sorvin_comparisons}
\alias{plot.sorvin_comparisons}
\alias{autoplot.sorvin_comparisons}
\title{Bands of several comparisons at once}
\description{
\code{simultaneous_band(fit, along, at, versus)} with several values of
the compared covariates (see \code{versus} in \code{\link{tube_kappa}})
gives one band per comparison with one critical value that holds jointly
over all of them and each one's whole range. \code{print} gives the joint
critical value (and the value each comparison alone would take), each
comparison's range and where it excludes 0, and the first rows;
\code{plot} draws one panel per comparison, \code{autoplot} (with ggplot2)
one facet per comparison.
}
\usage{
\method{print}{sorvin_comparisons}(x, n = 6L, ...)
\method{plot}{sorvin_comparisons}(x, ..., ncol = NULL)
\method{autoplot}{sorvin_comparisons}(object, ...)
}
\arguments{
  \item{x, object}{the bands of several comparisons from
    \code{\link{simultaneous_band}}.}
  \item{n}{how many rows \code{print} shows (6 by default).}
  \item{\dots}{for \code{plot}, arguments of each panel's
    \code{\link{plot.sorvin_band}}; for \code{print}, of \code{print}.}
  \item{ncol}{the panels per row (at most 3 by default).}
}
\details{
The comparisons' union is a set of curves: the probability that the
process leaves the band somewhere on any of them is at most the sum of
each curve's own bound (Boole's inequality; for curves that take the tube
formula, the tube formula on the summed coefficients: kappa0 the total
length, kappa1 one per curve), and at most Scheff\enc{é}{e}'s value for
the rank of all the comparisons' directions together; the critical value
is the root of the smaller at the band's level, never below the pointwise
value. Each comparison's own critical value is too small for all of them
at once: the tests show that draws exceed it on some comparison in well
over 5\% of cases where the joint value is exceeded in at most 5\%.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{simultaneous_band}}, \code{\link{plot.sorvin_band}}.}
\examples{
set.seed(1)
d <- data.frame(x = runif(150), g = factor(sample(c("a", "b", "c"), 150, TRUE)))
d$y <- sin(2 * pi * d$x) + (d$g == "b") * d$x + rnorm(150, sd = 0.3)
fit <- lm(y ~ g * poly(x, 3), d)
# Each treatment with the control a, then all pairs.
simultaneous_band(fit, along = "x", at = list(g = c("b", "c")), versus = list(g = "a"))
pairs <- simultaneous_band(fit, along = "x", at = list(g = levels(d$g)),
                           versus = list(g = levels(d$g)))
plot(pairs)
}
