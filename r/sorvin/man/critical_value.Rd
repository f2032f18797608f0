\name{critical_value}
\alias{critical_value}
\alias{tail_probability}
\title{Tube-formula critical values and tail probabilities}
\description{
Two-sided critical values for simultaneous confidence bands, and the
two-sided tail probability of the maximum of a Gaussian or t process, by
the tube formula with coefficients \code{kappa}.
}
\usage{
critical_value(kappa, d, level = 0.95, df = Inf)
tail_probability(c, kappa, d, df = Inf)
}
\arguments{
  \item{kappa}{tube coefficients; \code{kappa[i]} belongs to dimension
    \code{d + 2 - i}. At most \code{d + 2} of them.}
  \item{d}{the dimension parameter: 1 for a band over an interval of one
    covariate.}
  \item{level}{coverage levels, strictly between 0 and 1; \code{NA} gives \code{NA}.}
  \item{c}{thresholds.}
  \item{df}{residual degrees of freedom of the t process; \code{0} or
    \code{Inf} for the Gaussian process.}
}
\value{A numeric vector as long as \code{level} (or \code{c}).}
\examples{
## Pointwise: one coefficient in dimension 1 gives qt(0.975, 10).
critical_value(1, 0, 0.95, df = 10)
## A straight line over the whole line: the Working-Hotelling value.
critical_value(c(pi, 0), 1, 0.95, df = 20)
sqrt(2 * qf(0.95, 2, 20))
tail_probability(2.5, c(pi, 0), 1, df = 20)
}
