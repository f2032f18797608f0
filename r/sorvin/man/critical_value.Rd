\name{critical_value}
\alias{critical_value}
\alias{tail_probability}
\title{Tube-formula critical values and tail probabilities}
\description{
Critical values for simultaneous confidence bands, and the tail
probability of the maximum of a Gaussian or t process, by the tube formula
with coefficients \code{kappa}.
}
\usage{
critical_value(kappa, d, level = 0.95, df = attr(kappa, "df"),
               side = c("two.sided", "upper", "lower"))
tail_probability(c, kappa, d, df = attr(kappa, "df"),
                 side = c("two.sided", "upper", "lower"))
}
\arguments{
  \item{kappa}{tube coefficients; \code{kappa[i]} belongs to dimension
    \code{d + 2 - i}, at most \code{d + 2} of them, \code{kappa[1]} not
    negative. The result of \code{\link{tube_kappa}} carries its \code{d}
    and \code{df}.}
  \item{d}{the dimension of the region: 1 for a band over an interval of
    one covariate. Taken from \code{kappa} when it comes from
    \code{tube_kappa}.}
  \item{level}{coverage levels, strictly between 0 and 1 (above 0.5 for a
    one-sided band); \code{NA} gives \code{NA}.}
  \item{c}{thresholds; \code{Inf} gives 0, \code{-Inf} and any
    \code{c <= 0} give 1, \code{NaN} gives \code{NA}.}
  \item{df}{degrees of freedom of the t process; \code{0} or \code{Inf}
    (the default without \code{tube_kappa}) for the Gaussian process.
    Above \code{1e9} the Gaussian process is used: there it differs from
    the t value by less than the t tails lose to rounding (about 1e-9).}
  \item{side}{\code{"two.sided"} for a band \eqn{\hat f \pm c\,se}; an
    upper or lower one-sided band takes half the two-sided tail.}
}
\details{
For a unit-variance process \eqn{T(x)'Z} on a region of dimension
\eqn{d} the tube formula (Hotelling 1939, Weyl 1939; Naiman 1990, Knowles
and Siegmund 1989, Johansen and Johnstone 1990) approximates
\deqn{P(\max |T(x)'Z| > c) \approx 2 \sum_i \kappa_i P(\chi^2_{j} > c^2) / A_j,
  \quad j = d + 2 - i,}
with \eqn{A_j} the area of the unit sphere in \eqn{R^j}; the t process
replaces the chi-square tails by F tails. The approximation is an upper
bound for the curves met in regression and is exact for some of them
(one-sided, a straight line; see below); its error falls off faster than
the tail itself as \eqn{c} grows. For small \eqn{c} the sum exceeds 1:
\code{tail_probability} then returns 1.

Given the result of \code{\link{tube_kappa}} (which carries the shape
of the directions the geometry engine read from its own points: the rank
\eqn{r}, for \eqn{r = 2} the angle \eqn{\theta} of the arc that
\eqn{T} covers, the largest angle between two directions, and whether
the curve closes), \code{critical_value} gives the band's critical value
at any level and side by the engine's rule, the smallest one known to be
valid:
\itemize{
  \item \eqn{r = 1}: the pointwise value;
  \item a curve with \eqn{r = 2} (a straight line, any curve in a plane):
    the exact value for the arc. With \eqn{S(c) = P(R > c)} for the
    radius of the process in its plane (\eqn{e^{-c^2/2}}{exp(-c^2/2)} Gaussian,
    \eqn{(1 + c^2/\nu)^{-\nu/2}}{(1 + c^2/nu)^(-nu/2)} for t),
    \deqn{P(\max |T'Z| > c) = \frac{\theta}{\pi} S(c) + \frac{2}{\pi}
      \int_0^{(\pi - \theta)/2} S(c / \cos \psi)\, d\psi}{P(max |T'Z| > c)
      = theta/pi S(c) + 2/pi int_0^((pi - theta)/2) S(c / cos psi) dpsi}
    for \eqn{\theta < \pi} and \eqn{S(c)} past a half turn; one-sided
    it is the tube formula with \eqn{\kappa = (\theta, 1)} while
    \eqn{\theta \le \pi};
  \item a closed curve (\code{kappa1 = 0}, which drops the event that
    the whole curve lies beyond \eqn{c}): the expected number of
    up-crossings plus the joint exceedance \eqn{P(X(s) > c, X(t) > c)}
    of the pair of directions spread furthest apart (a bivariate normal
    or t orthant), per side (\code{bound = "closed"});
  \item otherwise the tube formula's value, or Scheff\enc{é}{e}'s
    \eqn{\sqrt{r F_{r,\nu}}}{sqrt(r F(r, nu))} (the root of the
    \eqn{\chi^2_r}{chi^2_r} quantile for the Gaussian process) where that
    is smaller: it covers every direction of an \eqn{r}-dimensional span;
  \item and never below the pointwise value (\code{bound = "pointwise"}).
}
The tube formula is exact one-sided for a straight line and over the whole
line; two-sided over a finite range it is about 1\% conservative
(\code{lm(dist ~ speed, cars)} over [4, 25]: 2.5269 against the exact
2.50164). \code{tail_probability} of such a \code{kappa} is the tail
the rule bounds: the exact tail where the value is exact; otherwise the
smaller of the closed curve's bound (or the tube formula's tail) and
Scheff\enc{é}{e}'s tail for the rank, each a bound on the same
probability, and never below the pointwise tail; at the band's critical
value it is \code{1 - level}. It is 0 at \code{Inf}, 1 at \code{-Inf}
and \code{NA} at \code{NA}. A plain numeric \code{kappa} always gives
the tube formula.

\code{critical_value} checks every value against the tail it was asked
for and stops if the library found none (for example a level too close to
1 for the library's solver).
}
\value{
\code{critical_value}: a numeric vector of critical values, as long as
\code{level}. \code{tail_probability}: a numeric vector of
probabilities in [0, 1], as long as \code{c}.
}
\references{
Hotelling, H. (1939) Tubes and spheres in n-spaces, and a class of
statistical problems. \emph{Amer. J. Math.} 61, 440--460.
\doi{10.2307/2371512}

Naiman, D. Q. (1990) Volumes of tubular neighborhoods of spherical
polyhedra and statistical inference. \emph{Ann. Statist.} 18, 685--716.

Johansen, S. and Johnstone, I. M. (1990) Hotelling's theorem on the volume
of tubes: some illustrations in simultaneous inference and data analysis.
\emph{Ann. Statist.} 18, 652--684.
}
\seealso{\code{\link{tube_kappa}}, \code{\link{simultaneous_band}}.}
\examples{
## Pointwise: one coefficient in dimension 0 gives qt(0.975, 10).
critical_value(1, 0, 0.95, df = 10)
## A straight line over the whole line: the Working-Hotelling value.
critical_value(c(pi, 0), 1, 0.95, df = 20)
sqrt(2 * qf(0.95, 2, 20))
tail_probability(2.5, c(pi, 0), 1, df = 20)
## From a fit: d and df come with the coefficients.
k <- tube_kappa(lm(dist ~ poly(speed, 2), data = cars))
critical_value(k, level = c(0.9, 0.95, 0.99))
critical_value(k, side = "upper")
## A straight line: exact, below the tube formula's value.
k <- tube_kappa(lm(dist ~ speed, data = cars), 4, 25)
critical_value(k)
critical_value(c(k), 1, df = 48)
}
