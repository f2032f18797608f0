\name{band_source}
\alias{band_source}
\alias{band_source.default}
\alias{band_source.lm}
\alias{band_source.gam}
\alias{band_source.loess}
\alias{band_source.smooth.spline}
\alias{band_source.coxph}
\alias{new_source}
\alias{tube_directions}
\title{The band source of a fit: how a class plugs into the tube engine}
\description{
A class gets \code{\link{tube_kappa}}, \code{\link{simultaneous_band}},
their print and plot methods and \code{tube_directions} by one
\code{band_source} method, which describes the fit with
\code{new_source}: the rows of its estimate at given points and the
factor that turns rows into directions. The engine alone applies the
domain afterwards: \code{from}/\code{to} or \code{region}, \code{deriv},
the grid and the accuracy. \code{tube_directions} gives the directions
and standard errors at chosen points, as the band uses them.
}
\usage{
band_source(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{default}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{lm}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{gam}(fit, along = NULL, at = NULL, terms = NULL, ...,
  unconditional = FALSE, exclude = NULL)
\method{band_source}{loess}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{smooth.spline}(fit, along = NULL, at = NULL, terms = NULL, ...)
\method{band_source}{coxph}(fit, along = NULL, at = NULL, terms = NULL, ...,
  reference = NULL)

new_source(rows, dirs, coef, scale = 1, df = Inf, family = NULL, data = NULL,
  along = "x", at = NULL, what = c("fit", "terms"), breaks = NULL,
  accuracy = list(), estimate = NULL)

tube_directions(fit, x, ..., deriv = 0, versus = NULL, wrt = NULL)
}
\arguments{
  \item{fit}{a fitted model.}
  \item{along, at, terms}{the covariate(s) the band runs along (one for a
    curve, two for a surface), values of the other covariates, and term
    labels for a band of those terms only; see \code{\link{tube_kappa}}.}
  \item{\dots}{further arguments of a method (\code{unconditional} for
    \code{gam}); a method takes nothing it does not know.}
  \item{unconditional}{for \code{gam}: use \code{Vc} in place of \code{Vp}.}
  \item{reference}{for \code{coxph}: the value of \code{along} the log
    hazard ratio is measured from (default its median), \code{NA} for the
    linear predictor's rows; see \code{\link{tube_kappa}}.}
  \item{exclude}{for \code{gam}: labels of smooths left out of the curve,
    as \code{predict.gam}'s \code{exclude}; \code{exclude = "s(id)"} for a
    random effect \code{s(id, bs = "re")} gives the population curve
    (otherwise the curve is that of the subject held in \code{at}, its most
    frequent one by default). A band's print says which random effects it
    holds and at which values. A \code{terms} made only of by-factor smooths
    of other levels than the one held (\code{s(x):gtrtA} at \code{g =
    "trtB"}) is zero along the whole curve: an error that names the level
    to give in \code{at}.}
  \item{rows}{a function of points \code{x} (a numeric vector along a
    curve, a two-column matrix over a surface) returning the matrix of
    rows \eqn{b(x)}, one row per point, whose product with \code{coef} is
    the estimate: design rows for a basis fit, operator rows for a
    smoother. The matrix may carry an attribute \code{"model.offset"}
    (added to the estimate, as mgcv's lpmatrix does). If \code{rows} has
    an argument \code{deriv}, \code{rows(x, deriv = 1)} gives the exact
    rows of the first derivative; otherwise the engine uses central
    differences (and drops the offset).}
  \item{dirs}{a function of a rows matrix \code{B} returning the
    directions \eqn{u(x)}, one column per row of \code{B}, such that
    \eqn{se(x) = scale\,|u(x)|}{se(x) = scale |u(x)|}: for a covariance
    \eqn{V = R'R}, \code{function(B) R \%*\% t(B)}; for the QR of a
    design, \code{function(B) backsolve(R, t(B), transpose = TRUE)}.}
  \item{coef}{the coefficients (or, for a smoother, the response), one per
    column of the rows.}
  \item{scale}{the factor from \eqn{|u|} to the standard error (the
    residual standard error where \code{dirs} omits it).}
  \item{df}{the degrees of freedom of the t process, \code{Inf} for the
    Gaussian process.}
  \item{family}{\code{NULL} or a \code{\link{family}} (its \code{linkinv}
    and \code{mu.eta}), for \code{type = "response"}.}
  \item{data}{\code{NULL} or a data frame of the fit's covariate data with
    one column per name in \code{along} (the default range, rectangle and
    hull come from it) and optionally \code{y}, the response drawn beside
    the band; its attribute \code{"scale"} says on which scale \code{y}
    is (\code{"link"}, the default without a family, or
    \code{"response"}). Without data \code{from} and \code{to} are
    required.}
  \item{what}{\code{"fit"}, or \code{"terms"} for a band of chosen terms.}
  \item{breaks}{\code{NULL} or points where the rows are only piecewise
    smooth (a spline's knots, a loess's vertices): a curve's length is
    integrated piece by piece between them.  For a surface, a list of two
    numeric vectors, one per covariate in \code{along}: lines
    \eqn{x = b} and \eqn{z = b} across which the rows are only piecewise
    smooth (a tensor spline's marginal knots, a loess's cells); the area's
    cells do not straddle them (at most 8 per covariate are used).}
  \item{accuracy}{per-source facts for the quadrature: \code{degree}, a
    whole number from 0 to 14 when the rows are polynomials of at most that
    degree between the breaks (3 for a cubic spline; a wrong degree gives a
    wrong length), whose derivative is then exact; \code{max_steps} and
    \code{area_tol} are accepted for older sources and not used (the
    accuracy policy sets the tolerances); \code{warn = FALSE} where a
    quadrature that does not settle is expected (a direct loess): its error
    estimate then reports it without a warning.  A source built from others
    (a difference of curves, a slope in another covariate, the delta
    method's rows on the response scale, a derivative) keeps what the
    transform leaves of their pieces: the union of the breaks, the largest
    degree for a difference or a slope, no degree for the delta method's
    rows (\eqn{\mu'(\eta)}{mu'(eta)} times a polynomial is none), one less
    for a derivative.}
  \item{estimate}{\code{NULL} or a function of points giving the fit's own
    estimate where \code{rows \%*\% coef} is not it exactly (it may take
    \code{deriv} as \code{rows} does).}
  \item{x}{for \code{tube_directions}: points along the curve (a vector)
    or over the surface (a two-column matrix).}
  \item{deriv}{\code{1} for the directions of the first derivative
    (differences within the range of \code{x} where the rows have no exact
    derivative).}
  \item{versus, wrt}{for \code{tube_directions}: the directions of the
    difference of two curves or of the slope in another covariate, as
    \code{\link{simultaneous_band}} takes them.}
}
\details{
The default method serves formula fits whose generics give the pieces:
\code{coef} (for a mixed model's population curve the fixed effects of
\code{summary(fit)}),
\code{vcov} (its rows of the coefficients), \code{terms} and
\code{model.frame} (the covariate data; without it, as for
\code{nlme::gls}, \code{at} must give the other covariates and
\code{from}/\code{to} the range), with the fit's factor levels and
contrasts; directions from the pivoted Cholesky factor of \code{vcov}.
The process is Gaussian where \code{family(fit)} fixes the dispersion
(binomial, Poisson) or \code{df.residual(fit)} is missing, t with
\code{df.residual(fit)} otherwise. It refuses, naming the missing piece,
a fit without them. \code{lm} and \code{glm} (and \code{MASS::glm.nb})
have their own method from the fit's QR; a fit built on \code{lm} without
residual degrees of freedom (\code{MASS::rlm}) gets the default, whose se
is from \code{vcov(fit)}, the M-estimator's covariance, not
\code{predict()}'s least-squares one. The covariates are found as for
\code{lm}: from the terms' variables and the model frame (\code{age} in
\code{ns(age, 3)}, \code{cyl} in \code{factor(cyl)}), not the
formula's constants (\code{pi}, a degree \code{k}); where the data are
gone or have changed since the fit, the rows still come from the terms
(their predvars), and only \code{from}/\code{to} (and \code{at} for a
covariate held only inside a term) are needed. \code{survival::coxph}
has its own method: the rows of the log hazard ratio against
\code{reference} (their value there subtracted), \code{vcov(fit)}, a
Gaussian process, the hazard ratio as \code{type = "response"}.
}
\section{A source kept for many bands}{
A band builds its fit's source first: the covariates checked against the
model frame, the factor of the covariance, the data's range, the response
and the pieces. \code{src <- band_source(fit, along, at, terms)} does that
once, and \code{src} can be handed to \code{\link{tube_kappa}},
\code{\link{simultaneous_band}} (with \code{versus} and \code{wrt} too)
and \code{tube_directions} in place of \code{fit}: the same bands, none of
the source's work again. Where \code{along}, \code{at}, \code{terms} or a
method's argument (\code{unconditional}) is given with the source and
differs from its own, the band is of the fit's source with those values
(the others as the source was made), built once and kept with the source
for the next band: the curves of a comparison at other values of
\code{at}, for example. A band repeated on the same source (the same
range or region, derivative, level, side and \code{tol}) reuses the tube
coefficients the first one computed (for a source made by
\code{new_source} too). A source made by \code{new_source} is for its own
covariate values only.
A source is of the fit as it was when the source was made.
}
\value{
\code{band_source} and \code{new_source}: a list of class
\code{"sorvin_source"} with the fields above (and \code{p}, the length of
\code{coef}, and \code{memo}, an environment where its bands keep what
they computed from it); \code{band_source} adds \code{origin}, the fit
and the arguments the source was made with. \code{tube_directions}: a list with \code{u}, the
directions (one column per point), \code{se}, \code{scale} and \code{df}.
}
\seealso{\code{\link{tube_kappa}}, \code{\link{sorvin_surfaces}}.}
\examples{
# A class the package does not know: a least-squares cubic kept as the R
# of its QR, its coefficients and its data.
cubic <- function(x, y) {
  q <- qr(cbind(1, x, x^2, x^3))
  df <- length(y) - 4
  structure(list(R = qr.R(q), beta = qr.coef(q, y), x = x, y = y, df = df,
                 sigma = sqrt(sum(qr.resid(q, y)^2) / df)), class = "cubic")
}
band_source.cubic <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  new_source(rows = function(x, deriv = 0)
               if (deriv == 0) cbind(1, x, x^2, x^3) else cbind(0, 1, 2 * x, 3 * x^2),
             dirs = function(B) backsolve(fit$R, t(B), transpose = TRUE),
             coef = fit$beta, scale = fit$sigma, df = fit$df,
             data = data.frame(speed = fit$x, y = fit$y), along = "speed")
}
# In a package: S3method(sorvin::band_source, cubic) in its NAMESPACE; here
# registered for this session, so dispatch finds it from any environment.
.S3method("band_source", "cubic", band_source.cubic)
fit <- cubic(cars$speed, cars$dist)
tube_kappa(fit)
b <- simultaneous_band(fit, deriv = 1)
plot(simultaneous_band(fit))
tube_directions(fit, c(10, 20))$se

# A source built once for several bands of one fit.
src <- band_source(lm(dist ~ poly(speed, 2), cars))
bands <- lapply(c(0.9, 0.95, 0.99), function(level) simultaneous_band(src, level))
simultaneous_band(src, deriv = 1)

# The default method: a model of another package, here a robust fit.
if (requireNamespace("MASS", quietly = TRUE))
  simultaneous_band(MASS::rlm(dist ~ speed, cars))
}
