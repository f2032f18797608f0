\name{sorvin-package}
\alias{sorvin}
\alias{sorvin-package}
\docType{package}
\title{sorvin: Simultaneous Confidence Bands by the Tube Formula}
\description{
How wide must a band around a fitted regression curve or smoother be so
that the whole curve, not just each point, is covered with probability
\eqn{1 - \alpha}{1 - alpha}? \pkg{sorvin} answers with the volume-of-tubes
formula: for a fitted \code{lm}, \code{glm}, mgcv \code{gam} or
\code{bam}, \code{loess} or \code{smooth.spline} curve, or a surface over a
region of two covariates, it computes the tube coefficients, the critical
value \eqn{c} and the band \eqn{\hat f(x) \pm c\, se(x)}{f(x) +/- c se(x)},
with no simulation and the same numbers on every run.
}
\details{
\subsection{Method}{
A fit linear in its response, \eqn{\hat f(x) = b(x)'\hat\beta}{f(x) =
b(x)'beta} with covariance \eqn{\sigma^2 R'R}{sigma^2 R'R} (or \eqn{\hat
f(x) = l(x)'y}{f(x) = l(x)'y}), has standard error \eqn{se(x) = \sigma
|u(x)|}{se(x) = sigma |u(x)|} with directions \eqn{u(x) = R\,b(x)}{u(x) = R
b(x)} (or \eqn{l(x)}). The band covers the whole curve exactly when
\eqn{\max_x |T(x)'Z| \le c}{max |T(x)'Z| <= c}, where \eqn{T = u/|u|} traces
a curve on the unit sphere and \eqn{Z} is standard normal (divided by an
independent \eqn{\sqrt{\chi^2_\nu/\nu}}{sqrt(chi2_nu / nu)} when
\eqn{\sigma} is estimated with \eqn{\nu} degrees of freedom). Only the
geometry of \eqn{T} enters: for a curve the tube formula (Hotelling 1939,
Weyl 1939, Naiman 1986) gives
\deqn{P\left(\max_x |T(x)'Z| > c\right) \approx \frac{\kappa_0}{\pi}
  P(\chi^2_2 > c^2) + \kappa_1 P(\chi^2_1 > c^2),}{P(max |T(x)'Z| > c) ~
  kappa0/pi P(chi2_2 > c^2) + kappa1 P(chi2_1 > c^2),}
with \eqn{\kappa_0}{kappa0} the length of \eqn{T} and \eqn{\kappa_1}{kappa1}
= 1 for an interval (0 for a closed curve, such as a cyclic smooth over its
period); the t process takes F tails in place of the chi-square ones (Sun
and Loader 1994, for regression and smoothing bands). Over
a region of two covariates \eqn{\kappa_0, \kappa_1, \kappa_2}{kappa0,
kappa1, kappa2} are the area of the image of the region on the sphere,
half the length of the image of its boundary, and \eqn{1 -
\kappa_0/(2\pi)}{1 - kappa0/(2 pi)} (Knowles and Siegmund 1989, Johansen
and Johnstone 1990, Naiman 1990; Adler and Taylor 2007).

\code{tube_kappa} computes the coefficients from the fit's own
factorisation (the QR of an \code{lm} or \code{glm}, the Cholesky factor
of a \code{gam}'s \code{Vp}, the operator rows of \code{loess} and
\code{smooth.spline}), with an error estimate. The tail probabilities and
critical values come from the package's compiled library (the same C++
sources as the stand-alone \code{libsorvin}): its own incomplete gamma and
beta ratios, the tube sum and a safeguarded Newton iteration for \eqn{c},
deterministic to the last bit.
}
\subsection{Main functions}{
\itemize{
  \item \code{\link{simultaneous_band}(fit, level, from, to, n, ...)}: the
    band on a grid, one row per point (\code{x}, \code{fit}, \code{se},
    \code{lower}, \code{upper}, \code{critical}), with \code{print},
    \code{plot} and ggplot2 \code{autoplot} methods
    (\code{\link{plot.sorvin_band}}).
  \item \code{\link{tube_kappa}(fit, from, to, ...)}: the tube
    coefficients, with the process's degrees of freedom attached.
  \item \code{\link{critical_value}(kappa, d, level, df, side)} and
    \code{\link{tail_probability}(c, kappa, d, df, side)}: the tube
    formula for any coefficients.
  \item Surfaces (\code{along = c("x1", "x2")}, \code{region} a rectangle,
    \code{"hull"} or a polygon): \code{\link{sorvin_surfaces}}.
}
}
\subsection{Options}{
\code{options(sorvin.progress = FALSE)} turns off the progress bar that
\code{tube_kappa} and \code{simultaneous_band} show in an interactive
session while a long computation (an additive surface, a large fit over a
hull) runs; \code{TRUE} shows it in any session. Their argument
\code{progress} does the same for one call.
}
\subsection{Assumptions}{
\itemize{
  \item The estimate is linear in the response, with its covariance known
    up to one scale: least squares, penalized fits for given smoothing
    parameters, local regression. For \code{glm} and non-Gaussian
    \code{gam} the estimate is taken as normal with its large-sample
    covariance.
  \item The process is t with the residual degrees of freedom when the
    scale is estimated from Gaussian errors, Gaussian when the family
    fixes it. The band covers the fit's mean curve, not a bias the
    smoother adds (a \code{gam}'s Bayesian \code{Vp} includes it in the
    Bayesian sense).
  \item The tube formula is the volume of a tube around \eqn{T}; it is
    exact while the tube does not overlap itself at the radii that
    matter, and otherwise counts some directions twice. For a curve it
    is therefore an upper bound on the tail (Naiman 1986) and the band
    conservative, by an amount of smaller order than the tail itself.
    It is exact for a one-sided bound around a straight-line fit (an arc
    of a great circle shorter than a half circle); two-sided, it errs
    only on draws large enough for the tubes around \eqn{T} and
    \eqn{-T} to meet. Over a surface the expansion is an approximation,
    exact for a one-sided tail when the image of the region is convex on
    the sphere.
}
}
}
\references{
Hotelling, H. (1939) Tubes and spheres in n-spaces, and a class of
statistical problems. \emph{American Journal of Mathematics} 61,
440--460. \doi{10.2307/2371512}

Weyl, H. (1939) On the volume of tubes. \emph{American Journal of
Mathematics} 61, 461--472. \doi{10.2307/2371513}

Naiman, D. Q. (1986) Conservative confidence bands in curvilinear
regression. \emph{Annals of Statistics} 14, 896--906.

Knowles, M. and Siegmund, D. (1989) On Hotelling's approach to testing
for a nonlinear parameter in regression. \emph{International Statistical
Review} 57, 205--220. \doi{10.2307/1403381}

Johansen, S. and Johnstone, I. M. (1990) Hotelling's theorem on the volume
of tubes: some illustrations in simultaneous inference and data analysis.
\emph{Annals of Statistics} 18, 652--684.

Naiman, D. Q. (1990) Volumes of tubular neighborhoods of spherical
polyhedra and statistical inference. \emph{Annals of Statistics} 18,
685--716.

Sun, J. and Loader, C. R. (1994) Simultaneous confidence bands for linear
regression and smoothing. \emph{Annals of Statistics} 22, 1328--1345.

Adler, R. J. and Taylor, J. E. (2007) \emph{Random Fields and Geometry}.
Springer, New York.
}
\seealso{
\code{\link{simultaneous_band}}, \code{\link{tube_kappa}},
\code{\link{critical_value}}, \code{\link{sorvin_surfaces}}.
}
\examples{
fit <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
k <- tube_kappa(fit, 4, 25)
k
critical_value(k)                      # 2.8298: the whole curve, 95\%
qt(0.975, df.residual(fit))            # 2.0129: each point alone
band <- simultaneous_band(fit, 0.95, 4, 25)
head(band)
plot(band)
}
\keyword{package}
