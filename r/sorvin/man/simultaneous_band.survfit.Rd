\name{simultaneous_band.survfit}
\alias{simultaneous_band.survfit}
\alias{print.sorvin_survival_band}
\alias{plot.sorvin_survival_band}
\alias{autoplot.sorvin_survival_band}
\title{Simultaneous bands for Kaplan-Meier curves}
\description{
The Hall-Wellner and equal-precision (Nair) bands around the Kaplan-Meier
curves of a \code{survival::survfit}, on the log-log or the linear scale,
over a window of the follow-up; each stratum with its own band, or all
held jointly.  The critical values are exact quantiles of the bands'
limiting processes (not the tube formula: a Brownian bridge and an
Ornstein-Uhlenbeck process), computed to 1e-11.
}
\usage{
\method{simultaneous_band}{survfit}(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...,
  method = c("hall-wellner", "equal-precision"),
  transform = c("log-log", "linear", "arcsine"), joint = FALSE)
\method{print}{sorvin_survival_band}(x, n = 6L, ...)
\method{plot}{sorvin_survival_band}(x, y, ..., pointwise = TRUE, col = NULL,
  xlab = "time", ylab = "survival")
\method{autoplot}{sorvin_survival_band}(object, ..., pointwise = TRUE)
}
\arguments{
  \item{fit}{a \code{survfit} of right-censored data, without case weights,
    \code{start.time}, several states or a Cox model (each refused, saying
    why: delayed entry changes the numbers at risk so that the bands'
    limiting process no longer holds).}
  \item{level}{the simultaneous coverage, strictly between 0 and 1.}
  \item{from, to}{the window in time.  By default, Hall-Wellner from the
    first event time to the last time with at least 10 at risk; equal
    precision from the later of the 10th event time and the time where K
    reaches 0.1, to the last time with at least 20 at risk (both: and more
    at risk than events); an empty default is refused.  A window of your
    own reaching past these (earlier for equal precision, later for
    either) is computed with a warning saying why its coverage may fall
    short.  The equal-precision band refuses a window starting before the
    first event (where K = 0 and its process is unbounded); both refuse
    one reaching a time where all at risk fail.}
  \item{n}{not used (the band is a step function at the event times);
    giving it is an error.}
  \item{...}{not used; for \code{plot}, graphical parameters.}
  \item{method}{\code{"hall-wellner"} or \code{"equal-precision"}.}
  \item{transform}{\code{"log-log"} (the band is symmetric in log(-log S)
    and stays inside [0, 1]), \code{"linear"} (symmetric in S, clipped
    to [0, 1]) or \code{"arcsine"} (symmetric in arcsin(sqrt S), inside
    [0, 1]).}
  \item{joint}{with several strata, whether the bands hold jointly: the
    strata are independent, so each is taken at level^(1/k) for k strata
    and all cover together with probability \code{level}.}
  \item{x, object}{a band from \code{simultaneous_band}.}
  \item{y}{not used.}
  \item{pointwise}{whether to draw the pointwise band too (dotted).}
  \item{col}{colours of the strata.}
  \item{xlab, ylab}{axis labels.}
}
\details{
With S the Kaplan-Meier estimate, \eqn{s^2(t) = \sum_{t_i \le t} d_i / (r_i
(r_i - d_i))} its Greenwood sum (the variance of log S), n the stratum's
size and \eqn{K = n s^2 / (1 + n s^2)}, the band over [from, to] is
\eqn{S (1 \mp w)} (linear), \eqn{S^{\exp(\pm w / \log S)}} (log-log) or
\eqn{\sin^2(\arcsin\sqrt{S} \mp (w / 2) \sqrt{S / (1 - S)})} (arcsine, the
angle kept in [0, pi/2]),
with \eqn{w = c (1 + n s^2) / \sqrt{n}} (Hall-Wellner) or \eqn{w = c s}
(equal precision).  c is the \code{level} quantile of
\eqn{\sup |B(x)|} (Hall-Wellner) or of \eqn{\sup |B(x)| / \sqrt{x (1 -
x)}} (equal precision) over x in [K(from), K(to)], B a Brownian bridge;
over the whole of [0, 1] the first is Kolmogorov's distribution (1.3581
at 0.95).  The pointwise band takes z in place of c with \eqn{w = z s}:
survival's own \code{conf.type = "log-log"}, \code{"plain"} or
\code{"arcsin"} interval.
The simultaneous band holds the pointwise one everywhere.

The bands rest on the curve's large-sample limit, which fails where the
width rests on the first few failures (equal precision) or on the few
left at risk (both); the default windows stop short of these.  Over them
both bands cover the true curve within Monte Carlo error of 0.95 at n =
50 to 500 under light and heavy censoring on every scale; from the first
event, equal precision covers only 0.82 to 0.91 on the linear and
log-log scales.  See the package's docs/survival.md for the table.
}
\value{
A data frame of class \code{sorvin_survival_band}, one row per event time
in the window (and the last before \code{from} when that is not an event
time: the curve's value there) and stratum: \code{stratum} (with strata),
\code{time}, \code{n.risk}, \code{n.event}, \code{surv}, \code{std.err}
(the Greenwood se of S), \code{lower}, \code{upper}, \code{pointwise.lower},
\code{pointwise.upper} and \code{critical}; each row's values hold until
the next row's time (the last until \code{to}).  Attributes \code{method},
\code{transform}, \code{level}, \code{joint} and \code{critical}, a data
frame per stratum of the critical value, the pointwise z, the level it was
taken at, K at the window's ends (\code{a.lower}, \code{a.upper}) and the
window.
}
\references{
Hall, W. J. and Wellner, J. A. (1980) Confidence bands for a survival
curve from censored data.  \emph{Biometrika} 67, 133-143.

Nair, V. N. (1984) Confidence bands for survival functions with censored
data: a comparative study.  \emph{Technometrics} 26, 265-275.

Klein, J. P. and Moeschberger, M. L. (2003) \emph{Survival Analysis},
2nd ed., section 4.4.
}
\examples{
if (requireNamespace("survival", quietly = TRUE)) {
  fit <- survival::survfit(survival::Surv(time, status) ~ sex, data = survival::lung)
  b <- simultaneous_band(fit, method = "equal-precision")
  attr(b, "critical")
  plot(b)
}
}
