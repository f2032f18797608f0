\name{sorvin_mixed}
\alias{sorvin_mixed}
\alias{band_source.merMod}
\alias{band_source.glmmTMB}
\alias{band_source.gamm}
\alias{band_source.list}
\alias{simultaneous_band.gamm}
\alias{simultaneous_band.list}
\alias{tube_kappa.gamm}
\alias{tube_kappa.list}
\title{Bands for the population curves of mixed models}
\description{
The band of a mixed model is that of its population curve: the fixed-effect
part of the linear predictor, as \code{predict(fit, newdata, re.form = NA)}
gives it, with the fixed effects' covariance. Methods for lme4's
\code{lmer} and \code{glmer}, glmmTMB's conditional model, and gamm4's
\code{gamm4} and mgcv's \code{gamm} through their \code{gam} part.
}
\usage{
\method{band_source}{merMod}(fit, along = NULL, at = NULL, terms = NULL, ...,
  df = NULL)
\method{band_source}{glmmTMB}(fit, along = NULL, at = NULL, terms = NULL, ...,
  df = NULL)
\method{band_source}{gamm}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{list}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{simultaneous_band}{gamm}(fit, level = 0.95, from = NULL, to = NULL,
  n = 201L, ...)
\method{simultaneous_band}{list}(fit, level = 0.95, from = NULL, to = NULL,
  n = 201L, ...)
\method{tube_kappa}{gamm}(fit, from = NULL, to = NULL, ...)
\method{tube_kappa}{list}(fit, from = NULL, to = NULL, ...)
}
\arguments{
  \item{fit}{an \code{lmer} or \code{glmer} fit (lme4), a \code{glmmTMB}
    fit without zero-inflation or dispersion model, a \code{gamm} fit
    (mgcv) or the list \code{gamm4::gamm4} returns.}
  \item{along, at, terms}{as for \code{\link{simultaneous_band}}: the
    covariate of the curve, the values of the other fixed-effect
    covariates, the fixed-effect terms to band. Grouping factors are not
    covariates: the population curve does not depend on them.}
  \item{df}{the process's degrees of freedom: \code{NULL} for the choice
    below, \code{Inf} for the Gaussian process, a single positive
    number, or for an \code{lmer} fit \code{"satterthwaite"} (needs the
    lmerTest package) or \code{"kenward-roger"} (needs pbkrtest; the band
    then uses its adjusted covariance of the fixed effects too).}
  \item{level, from, to, n}{as for \code{\link{simultaneous_band}}.}
  \item{\dots}{further arguments of \code{\link{simultaneous_band}} and
    \code{\link{tube_kappa}} (\code{along}, \code{at}, \code{side},
    \code{type}, \code{deriv}, \code{df}, ...); for a \code{gamm} or
    \code{gamm4} fit those of the gam method (\code{unconditional}).}
}
\details{
The rows are the fixed-effect model matrix at the new points (with the
fit's factor levels, contrasts and offsets: those in the formula and the
call's \code{offset} argument, whose variables are held at \code{at} like
the other covariates; lme4's \code{predict} leaves the latter out at new
data), the directions
\eqn{u(x) = R\,b(x)} with \eqn{V = R'R} the pivoted Cholesky factor of the
fixed effects' covariance (\code{vcov(fit)} for lme4,
\code{vcov(fit)$cond} for glmmTMB), and \eqn{se(x) = |u(x)|}, so that
\eqn{se(x)^2 = b(x)' V b(x)}.

The process: a linear mixed model (\code{lmer}, a gaussian
\code{glmmTMB} with the identity link) gives a t process with
\eqn{n - p} degrees of freedom, \eqn{n} observations and \eqn{p} fixed
effects, as \code{lm} counts them (lme4's \code{df.residual} subtracts
the variance parameters too). It is close to the Gaussian process for
all but small samples, and like it ignores the uncertainty of the
variance components: with few groups a between-group effect's own
degrees of freedom are fewer, and \code{df} can give them.
Satterthwaite's and Kenward and Roger's methods give each contrast
\eqn{b(x)'\beta}{b(x)' beta} its own degrees of freedom; a band is of one
process, and takes the smallest of them over the band's rows at 21 points
spread over its range (a difference's or a slope's rows for a comparison,
the derivative's for \code{deriv = 1}). The t process with fewer degrees
of freedom has the larger critical value, so this choice is conservative
at those points and, the degrees of freedom varying smoothly along the
curve, between them. A generalized
model (\code{glmer}, any other glmmTMB family) gives the Gaussian
process, as do their z statistics. \code{type = "response"} maps the band
through the inverse link.

glmmTMB: a zero-inflation model makes the mean \eqn{(1 - p)\mu}, not the
conditional model's \eqn{\mu}, and a dispersion model is a second linear
predictor: both are refused. A \code{gamm} or \code{gamm4} fit's band is
that of its \code{gam} part, whose covariance \code{Vp} is of the fixed
effects and the smooths' coefficients together.
}
\value{As for \code{\link{band_source}}, \code{\link{simultaneous_band}} and
\code{\link{tube_kappa}}: a band source, a band (a data frame with the
columns \code{x}, \code{fit}, \code{se}, \code{lower}, \code{upper},
\code{critical}) or tube coefficients.}
\seealso{\code{\link{simultaneous_band}}, \code{\link{band_source}}.}
\examples{
if (requireNamespace("lme4", quietly = TRUE)) {
  fit <- lme4::lmer(Reaction ~ splines::ns(Days, 3) + (Days | Subject),
                    data = lme4::sleepstudy)
  band <- simultaneous_band(fit, n = 11)   # t with 180 - 4 degrees of freedom
  band
  simultaneous_band(fit, n = 11, df = 17)  # the between-subject df, say
  if (requireNamespace("lmerTest", quietly = TRUE))
    attr(simultaneous_band(fit, n = 11, df = "satterthwaite"), "df")
  all.equal(band$fit, unname(predict(fit, data.frame(Days = band$x), re.form = NA)))
}
if (requireNamespace("gamm4", quietly = TRUE)) {
  set.seed(1)
  d <- mgcv::gamSim(1, n = 200, verbose = FALSE)
  d$g <- factor(sample(1:10, 200, replace = TRUE))
  fit <- gamm4::gamm4(y ~ s(x2), random = ~ (1 | g), data = d)
  simultaneous_band(fit, n = 11)
}
}
