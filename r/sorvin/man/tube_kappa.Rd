\name{tube_kappa}
\alias{tube_kappa}
\alias{simultaneous_band}
\alias{tube_kappa.default}
\alias{tube_kappa.matrix}
\alias{simultaneous_band.default}
\alias{simultaneous_band.matrix}
\alias{tube_kappa.coxph}
\alias{simultaneous_band.coxph}
\title{Tube coefficients and simultaneous confidence bands for fitted curves}
\description{
\code{tube_kappa} computes the tube coefficients of a fitted curve over an
interval of one covariate; \code{simultaneous_band} returns the band
\eqn{\hat f(x) \pm c\, se(x)}{f(x) +/- c se(x)} whose critical value
\eqn{c} covers the whole curve with the requested probability. Methods for
\code{lm}, \code{glm}, mgcv's \code{gam} and \code{bam}, \code{loess},
\code{smooth.spline}, a default method for other formula fits whose
generics give their coefficients, covariance, terms and model frame
(e.g. \code{MASS::glm.nb}, \code{MASS::rlm}, \code{nlme::gls},
\code{survival::survreg}), the population curves of mixed models
(\code{lme4::lmer} and \code{glmer}, glmmTMB, gamm4, mgcv's \code{gamm}: see
\code{\link{sorvin_mixed}}), any class with a \code{\link{band_source}} method, and a
matrix of directions.
}
\usage{
tube_kappa(fit, from = NULL, to = NULL, ...)
\method{tube_kappa}{default}(fit, from = NULL, to = NULL, ..., along = NULL,
  at = NULL, terms = NULL, region = NULL, deriv = 0, unconditional = FALSE,
  tol = NULL, progress = getOption("sorvin.progress", interactive()),
  versus = NULL, wrt = NULL)
\method{tube_kappa}{matrix}(fit, from = NULL, to = NULL, ..., closed = NA,
  shape = NULL)
\method{tube_kappa}{coxph}(fit, from = NULL, to = NULL, ..., reference = NULL,
  versus = NULL, wrt = NULL, deriv = 0)

simultaneous_band(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...)
\method{simultaneous_band}{default}(fit, level = 0.95, from = NULL, to = NULL,
  n = 201L, ..., along = NULL, at = NULL, terms = NULL, region = NULL,
  deriv = 0, unconditional = FALSE, side = c("two.sided", "upper", "lower"),
  type = c("link", "response"), tol = NULL,
  progress = getOption("sorvin.progress", interactive()), versus = NULL,
  wrt = NULL)
\method{simultaneous_band}{coxph}(fit, level = 0.95, from = NULL, to = NULL,
  n = 201L, ..., reference = NULL, versus = NULL, wrt = NULL, deriv = 0)
\method{simultaneous_band}{matrix}(fit, level = 0.95, from = NULL, to = NULL,
  n = NULL, ..., estimate, df = Inf, scale = 1,
  side = c("two.sided", "upper", "lower"), shape = NULL)
}
\arguments{
  \item{fit}{an \code{lm}, \code{glm}, \code{gam} (mgcv, also \code{bam}),
    \code{loess} (one or two covariates, gaussian family) or
    \code{smooth.spline} fit, another fit served by the default method or
    by a \code{\link{band_source}} method, or such a fit's source
    (\code{band_source(fit)}, built once for many bands); or a matrix whose rows are the directions \eqn{u(x)} at points
    along a curve (\eqn{se = scale\,|u|}).}
  \item{from, to}{the interval of the covariate; default the range of the
    data. Beyond it a warning says the band extrapolates.}
  \item{level}{the coverage level, one number in (0, 1).}
  \item{n}{the number of grid points of the band (not of the computation
    of \code{kappa}, which refines its own grid); over a surface one or
    two numbers (default 51 x 51).}
  \item{\dots}{further arguments of a \code{\link{band_source}} method of
    another class; the methods here take nothing more. For a matrix
    nothing.}
  \item{along}{the covariate the band runs along (required when the model
    has several); two covariates give a band over a surface (see
    \code{\link{sorvin_surfaces}}). A \code{Date} or \code{POSIXct}
    covariate (\code{lm(y ~ ns(day, 4))}, also as \code{as.numeric(day)})
    is banded by its numbers (days, seconds), and the band's \code{x} and
    its plots' axes are in its class; \code{from} and \code{to} may then
    be dates.}
  \item{at}{a list or one-row data frame of values for the other
    covariates (default: the median of numeric ones, the most frequent
    level of the others and of a numeric variable the model uses as
    \code{factor()}). The variables of an offset (an \code{offset =}
    argument or an \code{offset()} term) are covariates like the others;
    a \code{gam} keeps no column of them and holds a numeric variable of
    an \code{offset()} term at the median in its \code{var.summary}. A
    gam's \code{offset =} argument is left out of the band altogether, as
    \code{predict.gam} leaves it out of its predictions (write the offset
    as an \code{offset()} term to have it in the band). Values are taken from the fit's
    model frame, and a variable it holds only inside a term (\code{speed}
    in \code{poly(speed, 2)}) from the fit's data only while they still
    give that model frame.}
  \item{terms}{term labels for a band of those terms only, as
    \code{predict(type = "terms")} gives them (\code{lm}, \code{glm},
    \code{gam} and the default method).}
  \item{region}{for a surface its region: \code{NULL} (the rectangle
    \code{from}--\code{to}), \code{"hull"} or a polygon's vertices (see
    \code{\link{sorvin_surfaces}}); an error for a curve.}
  \item{deriv}{\code{1} for a band of the first derivative along
    \code{along} (curves only), or with \code{wrt} in another covariate.
    Rows without an exact derivative are differentiated by the engine's
    fourth-order differences, never across a break. Where the
    derivative's directions jump (a degree-1 spline at its knots) the
    geodesics across the jumps are added to \code{kappa0}, which is
    conservative. Derivative bands of cubic splines come out 1.8--3.7\%
    above the simulated quantile where bands of the curve itself are
    0.5--1\% above it.}
  \item{versus}{a named list (or one-row data frame) of values of other
    covariates: the band is then of the difference
    \eqn{f(x \mid at) - f(x \mid versus)}{f(x | at) - f(x | versus)} of the
    curve at \code{at} and the curve with the same covariate values
    except those \code{versus} gives (e.g. \code{at = list(g = "b"),
    versus = list(g = "a")}). For \code{lm}, \code{glm}, \code{gam} and
    the default method (and any \code{\link{band_source}} method that
    takes \code{at}); not for \code{loess} or \code{smooth.spline}.
    Several comparisons at once: give the compared covariates several
    values, in \code{versus} and (for the first curves) in \code{at}; every
    first curve is compared with every second one, a curve with itself
    and a pair met the other way round left out, e.g. each treatment with
    a control, \code{at = list(g = c("b", "c")), versus = list(g = "a")},
    or all pairs, \code{at = list(g = levels(d$g)), versus = list(g =
    levels(d$g))}. \code{simultaneous_band} then gives one band per
    comparison with one critical value that holds jointly over all of
    them (see Details); \code{tube_kappa} and \code{tube_directions} take
    one comparison. A comparison of groups (levels of a factor, a character or
    logical covariate, or a number the model uses as a factor) runs by default over the range
    of \code{along} where both groups have data, and warns where
    \code{from} or \code{to} leave it (the difference extrapolates
    there).}
  \item{wrt}{with \code{deriv = 1}, the covariate of the slope: the band
    along \code{along} of \eqn{\partial f / \partial wrt}{d f / d wrt}
    with \code{wrt} held at its value in \code{at} (a marginal effect
    across a moderator, Johnson and Neyman's problem with simultaneous
    coverage). An error without \code{deriv = 1}.}
  \item{reference}{for a Cox model (\code{survival::coxph}): the value of
    \code{along} the log hazard ratio is measured from (default the median
    of its data), the other covariates at \code{at} in both; \code{NA}
    for the linear predictor's rows themselves. The band is of
    \eqn{(b(x) - b(x_0))'\beta}{(b(x) - b(x0))'beta}, as differences of
    \code{predict(type = "lp")}, with the se of that contrast;
    \code{type = "response"} gives the hazard ratio. At the reference the
    band pinches to 0 (hazard ratio 1) and the directions reverse: the
    coefficients are those of one curve through it (\code{reversals} = 1),
    the two-sided band's value theirs, a one-sided band's that of the two
    pieces either side (never below the two-sided pointwise value, which
    the maximum over both sides needs).
    \code{strata()} and \code{cluster()} terms change the baseline or
    the variance only and are left out; \code{tt()} and \code{frailty()}
    terms are refused. With \code{versus}, \code{wrt} or
    \code{deriv = 1} no reference applies (the difference, slope or
    derivative of the linear predictor).}
  \item{unconditional}{for \code{gam}: \code{TRUE} to use \code{Vc}, the
    covariance that includes the uncertainty of the smoothing parameters,
    in place of \code{Vp}; an error for other fits.}
  \item{side}{\code{"two.sided"}, or an \code{"upper"} or \code{"lower"}
    one-sided bound, at a \code{level} of at least 0.5 (at 0.5 the
    pointwise bound is the fit itself, and the simultaneous one lies
    above it).}
  \item{type}{\code{"link"} or \code{"response"} (glm and gam): the
    link-scale band mapped through the inverse link. Refused where the
    fit's response is not the inverse link of its linear predictor (an
    \code{ocat} gam, whose response is a probability per category and
    whose linear predictor is the latent scale).}
  \item{tol}{\code{NULL} (the default), or a relative accuracy asked of
    each computed quantity as well (a curve's length; a surface's area and
    boundary), for more than the critical value needs.}
  \item{progress}{whether to show a progress bar
    (\code{\link[utils]{txtProgressBar}}) while the coefficients are
    computed; it appears only after a second, so a quick band prints
    nothing. Default: the option \code{sorvin.progress}, else
    \code{interactive()}.}
  \item{closed}{for a matrix: whether the rows trace a closed curve;
    \code{NA} detects it.}
  \item{shape}{for a matrix whose rows are the points of an
    \eqn{n_1 \times n_2}{n1 x n2} grid (the first index running fastest):
    \code{c(n1, n2)}, for the coefficients of a surface; see
    \code{\link{sorvin_surfaces}}.}
  \item{estimate, df, scale}{for a matrix: the estimate at each row, the
    degrees of freedom of the t process (\code{Inf}: Gaussian) and the
    factor from \eqn{|u|} to the standard error.}
}
\details{
For a fit linear in its response, \eqn{\hat f(x) = b(x)'\hat\beta}{f(x) =
b(x)'beta} with covariance \eqn{V = R'R} or \eqn{\hat f(x) = l(x)'y}, the
directions \eqn{u(x) = R\,b(x)} (or \eqn{l(x)}) give \eqn{se(x) = |u(x)|}
and the curve \eqn{T = u/|u|} on the unit sphere. The band covers when
\eqn{\max_x |T(x)'Z| \le c}; the tube formula turns the geometry of
\eqn{T} into that probability: \code{kappa0} is the length of \eqn{T},
\code{kappa1} the Euler characteristic of the interval (1, or 0 for a
closed curve such as a cyclic smooth over its whole period).

\code{kappa0} is the integral of \eqn{|T'|}, by adaptive Gauss-Kronrod
quadrature in the package's geometry engine (C++), which asks the fit for
its directions at a batch of points at a time. The accuracy is set on
what users read: by default the coefficients are computed until the
critical value of the band (at its level and side; 95\% two-sided for
\code{tube_kappa}) is right to a relative \eqn{10^{-7}}{1e-7}, the
tolerance on each coefficient following from the tail's sensitivity to
it; \code{tol} asks the same relative accuracy of the length itself as
well. \code{attr(kappa, "error")} is the quadrature's error estimate and
\code{attr(kappa, "c_error")} the error it implies on that critical value.
Where the rows are polynomial between known knots (mgcv's \code{cr},
\code{cs}, \code{cc}, \code{ps}, \code{bs}, \code{ad} smooths and the
marginals of \code{te}; \code{ns()}, \code{bs()}, \code{poly()} and
powers in \code{lm}/\code{glm} formulas; \code{smooth.spline}; a loess
curve between its vertices) each piece between knots is integrated on
its own, \eqn{u} and \eqn{u'} exactly from the interpolant through
degree + 1 points of the piece, all evaluated once; elsewhere (a
thin-plate basis) the length is a sum of great-circle arcs over equal
steps. The cost per point is
one design row and a triangular solve: \eqn{O(p^2)} for a basis fit,
independent of the number of observations. \code{lm}: \eqn{R} from the
fit's QR (pivoted, so rank-deficient fits work); \code{glm}: the same QR
of the working weights with the dispersion; \code{gam}: the Cholesky
factor of \code{Vp}, with rows from the model's basis
(\code{predict(type = "lpmatrix")}; for \code{bam(discrete = TRUE)} with
\code{discrete = FALSE}, since bam's discrete prediction rounds new
covariate values to its bins, which on a fine grid moves the standard
error by up to about 1\%); \code{loess}: its operator rows, the local fits at
its vertices joined as loess joins them (with \code{surface = "direct"} and one
covariate, the engine computes the local fits' rows, their exact derivative
and the curve's length from the data itself, with no R callback: about
0.1 s at n = 1000); \code{smooth.spline}: the
penalized least-squares operator on its knots. Derivatives use central
differences of the design rows with step \eqn{6\times 10^{-6}(to -
from)}{6e-6 (to - from)}, one-sided near the ends (error about 1e-10
relative for smooth bases, exact for quadratics up to rounding).

\strong{Differences and slopes.} With \code{versus} the directions are
\eqn{u_a(x) - u_b(x)}{u_a(x) - u_b(x)}, those of the difference of the
two curves' rows (offsets subtracted too), and everything else is as for
one curve: the band is the difference \eqn{\pm c\, se}{+/- c se}, whose
\code{fit} and \code{se} are \code{predict()}'s difference and
\eqn{\sqrt{d' V d}}{sqrt(d' V d)} for the difference \eqn{d} of the two
design rows. On the response scale (\code{type = "response"}, glm and
gam) the band is of the difference of the means \eqn{\mu_a - \mu_b}{mu_a -
mu_b}, linearized by the delta method: rows \eqn{\mu'(\eta_a) b_a -
\mu'(\eta_b) b_b}{mu'(eta_a) b_a - mu'(eta_b) b_b}, a band on that scale
(print says so). With \code{deriv = 1, wrt = "x"} the rows are the
derivative in \code{x} of the rows at \code{x}'s value in \code{at}:
each entry from the central quotient of rows at \code{x} \eqn{\pm H}{+/- H}
(\eqn{H} a quarter of \code{x}'s range, less to stay inside it) where
the quotients at steps \eqn{H}, \eqn{H/2} and \eqn{H/4} agree to
rounding (exact where the design is at most quadratic in \code{x}, as
where it is linear in it), otherwise from central differences with step
\eqn{6\times 10^{-6}}{6e-6} of the range. For \code{lm(y ~ x * z)} the
slope \eqn{b_1 + b_3 z}{b1 + b3 z} has directions of rank 2, so its band
has the exact critical value: between the pointwise t quantile of the
classical Johnson--Neyman points and Potthoff's Scheff\enc{é}{e}-type
\eqn{\sqrt{2 F_{2, df}}}{sqrt(2 F(2, df))}, which covers the whole line.
Both bands carry the ranges where they exclude 0 (see Value).
A transform of the rows keeps what it can of their pieces: a difference
(or a slope in another covariate) keeps the largest degree and the union
of the breaks, the delta method's rows are of no known degree (the curve
length then comes from arc sums), a derivative's degree is one less.

\strong{Several comparisons.} Each comparison is a curve along its own
range; their union has tube coefficients that add (kappa0 the total
length, kappa1 one per curve): the joint tail is at most the sum of each
curve's own bound (its exact, closed-curve or tube value), capped by
Scheff\enc{é}{e}'s value for the rank of all the comparisons' directions
together, and never below the pointwise value. The result is a data frame
(class \code{sorvin_comparisons}) of the columns \code{comparison} (a
factor, e.g. \code{"b - a"}), \code{x}, \code{fit}, \code{se},
\code{lower}, \code{upper}, \code{critical}, with attributes
\code{bands} (each comparison's band), \code{critical} (the joint value),
\code{bound}, \code{alone} (each comparison's own value, too small
jointly), \code{kappa} (the summed coefficients) and \code{rank}; print
lists each comparison's range and where it excludes 0, plot draws one
panel per comparison. A
\code{versus} that changes nothing the band sees (the same values, or
covariates outside the chosen \code{terms}) and a slope in a covariate
the band does not depend on are errors, as their standard error is 0
everywhere.

The process is t with the residual degrees of freedom where the scale is
estimated (\code{lm}, gaussian and quasi \code{glm} and \code{gam}, loess
with the degrees of freedom of its t intervals, \code{smooth.spline} with
\eqn{n - df}), Gaussian where the family fixes it (binomial, Poisson).

Assumptions and limits: a linear smoother and Gaussian errors, or a
large-sample Gaussian estimate (glm, gam); the band is for the fit's mean
curve given its smoothing parameters (gam: \code{Vp} includes the
smoothing bias in the Bayesian sense, \code{Vc} also the uncertainty of
the smoothing parameters). The critical value is the smallest valid one
the directions allow, by the geometry engine's rule from the shape of the
directions read from every point its quadrature evaluates (never from the
grid \code{n} the band is printed on, which does not move it): exact for
a curve whose directions span a plane (a straight line), for a closed
curve (a cyclic smooth over its period, where \code{kappa1 = 0} drops
the event that the whole curve lies beyond \eqn{c}) the expected
up-crossings plus the joint exceedance of the two directions spread
furthest apart, the tube formula's otherwise, but never above
Scheff\enc{é}{e}'s value for the rank of the directions and never below
the pointwise value. Where the rows jump at a declared break (spline
knots; a step \code{I(x > a)} in an \code{lm} or \code{glm} formula
declares \code{a}), \code{kappa0} includes the angle of each jump. A
surface closed in one direction (a \code{te()} with a cyclic marginal)
is banded over its rectangle, the cylinder cut open along the seam: the
same points, with the rectangle's boundary terms. Where \eqn{se(x) = 0} (a model through the
origin at 0, a centred term crossing its mean) the band is degenerate and
an error says where.
}
\value{
\code{tube_kappa}: a numeric vector of class \code{"sorvin_kappa"},
\code{c(kappa0, kappa1)} for a curve (\code{kappa1} is 0 for a closed
one) and \code{c(kappa0, kappa1, kappa2)} over a surface, ready for
\code{\link{critical_value}}, with attributes
\describe{
  \item{\code{d}}{the dimension: 1 for a curve, 2 for a surface.}
  \item{\code{df}}{the degrees of freedom of the t process (\code{Inf}:
    Gaussian).}
  \item{\code{error}}{the error estimate of \code{kappa0} (over a
    surface one per coefficient).}
  \item{\code{closed}}{whether the curve closes up.}
  \item{\code{range}}{a curve's \code{c(from, to)}; a surface's bounding
    box, a two-row matrix.}
  \item{\code{along}}{the covariate(s).}
  \item{\code{region}, \code{region_type}}{over a surface: the region's
    vertices and \code{"rectangle"}, \code{"hull"} or \code{"polygon"}
    (\code{"grid"} for a matrix with \code{shape}).}
  \item{\code{rank}, \code{extent}, \code{spread}, \code{jumps},
    \code{njumps}, \code{points}}{the shape of the directions over the
    domain, read by the engine from every point it evaluated: the
    numerical rank (singular values above \eqn{10^{-8}}{1e-8} of the
    largest), for a curve of rank 2 the angle of the arc that
    \eqn{T = u/|u|} covers (0 otherwise), the largest angle between two
    directions found, the sum of the angles \eqn{T} jumps by at breaks
    (included in \code{kappa0}) and their number, and how many points
    it was read from.}
  \item{\code{reversals}}{a Cox model's curve: 1 where its reference lies
    inside the range (\eqn{T} reverses there; the coefficients are of the
    curve continued through it, and a one-sided critical value from them
    takes the two pieces either side), else 0.}
  \item{\code{critical}, \code{bound}}{the band's critical value at the
    level and side the coefficients were computed for, and which bound
    gave it: \code{"tube"}, \code{"exact"}, \code{"scheffe"},
    \code{"closed"} (a closed curve's bound) or \code{"pointwise"}
    (every other bound fell below the pointwise value); print says it.}
}

\code{simultaneous_band}: a data frame of class \code{"sorvin_band"}
(also \code{"sorvin_surface"} over two covariates), one row per grid
point, with the columns
\describe{
  \item{\code{x}}{the covariate along the curve (over a surface, one
    column under each covariate's name in place of \code{x}).}
  \item{\code{fit}, \code{se}}{the estimate and its standard error on
    the grid: for \code{lm}, \code{glm}, \code{gam}, \code{loess} and
    \code{smooth.spline} those of \code{predict(fit, newdata,
    se.fit = TRUE)}; for the default method
    \eqn{b(x)'\beta}{b(x)'beta} with se
    \eqn{\sqrt{b(x)' V b(x)}}{sqrt(b(x)' V b(x))} from \code{V = vcov(fit)}.
    Where the class's \code{predict()} uses another variance the two
    differ: for \code{MASS::rlm}, \code{predict()} treats the fit as
    least squares (the QR of the weighted design and the residual scale;
    7.8\% below the band's se for \code{rlm(dist ~ speed, cars)}), where
    the band uses the M-estimator's own covariance that \code{vcov()}
    (\code{summary.rlm}) gives, the defensible one; \code{survreg} and \code{coxph} (\code{predict}'s
    \code{se.fit} from \code{vcov}) agree; \code{nlme::gls} and lme4
    fits give no \code{se.fit}, and the band's is the fixed effects'
    \code{vcov}. For a Cox model the fit is the log hazard ratio against
    the reference (see \code{reference}). On the response scale \code{se} is the
    delta-method one, as \code{predict.glm} gives it; \code{NA} outside a
    surface's region.}
  \item{\code{lower}, \code{upper}}{the band; \code{-Inf} or \code{Inf} on
    the open side of a one-sided band.}
  \item{\code{critical}}{the critical value \eqn{c}, the same on every
    row.}
}
and the attributes \code{kappa} (as from \code{tube_kappa}), \code{df},
\code{level}, \code{side}, \code{type}, \code{along}, \code{what}
(\code{"fit"}, \code{"terms"} or \code{"derivative"}), \code{at} (the
other covariates' values), \code{data} (the data drawn beside the band,
or \code{NULL}), \code{call} (the fit's call), \code{response} (the
response's name), \code{link} (the link's name, \code{NULL} without a
link or with the identity), \code{terms}, \code{bound}
(which value gave \code{critical}: \code{"tube"}, \code{"exact"},
\code{"scheffe"}, \code{"closed"} or \code{"pointwise"}; print says it
where it is not the tube formula); with
\code{versus} or \code{wrt} also \code{versus} (a one-row data frame of
its values), \code{wrt}, \code{delta} (\code{TRUE} for a difference of
means on the response scale) and \code{excludes_zero}: a two-column
matrix (\code{from}, \code{to}) of the ranges along the curve where the
band lies above or below 0, their ends interpolated linearly between grid
points where a bound crosses 0 (no rows where it excludes 0 nowhere);
and over a surface \code{region},
\code{region_type} and \code{grid} (its size). A subset that drops rows
or columns (\code{b[, -3]}, \code{subset(b, x > 24)}) is a plain data
frame.
}
\references{
Hotelling, H. (1939) Tubes and spheres in n-spaces, and a class of
statistical problems. \emph{Amer. J. Math.} 61, 440--460.
\doi{10.2307/2371512}

Weyl, H. (1939) On the volume of tubes. \emph{Amer. J. Math.} 61,
461--472. \doi{10.2307/2371513}

Knowles, M. and Siegmund, D. (1989) On Hotelling's approach to testing for
a nonlinear parameter in regression. \emph{Int. Statist. Rev.} 57,
205--220. \doi{10.2307/1403381}

Johansen, S. and Johnstone, I. M. (1990) Hotelling's theorem on the volume
of tubes. \emph{Ann. Statist.} 18, 652--684.

Sun, J. and Loader, C. R. (1994) Simultaneous confidence bands for linear
regression and smoothing. \emph{Ann. Statist.} 22, 1328--1345.
}
\seealso{\code{\link{critical_value}}, \code{\link{plot.sorvin_band}} (print,
plot and autoplot), \code{\link{sorvin}} (the package),
\code{\link{sorvin_surfaces}} for bands over two covariates.}
\examples{
## lm: a natural spline in one covariate
fit <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
tube_kappa(fit, 4, 25)
band <- simultaneous_band(fit, 0.95, 4, 25)
head(band)

## a model with several covariates: along one, the others held fixed
fit2 <- lm(mpg ~ wt + hp + factor(cyl), data = mtcars)
simultaneous_band(fit2, along = "wt", at = list(hp = 120))

## glm: a Gaussian process, a band for the probability
g <- glm(am ~ wt, family = binomial, data = mtcars)
plot(simultaneous_band(g, type = "response"))

## the first derivative
simultaneous_band(fit, deriv = 1)

## the difference of two curves, and a slope across a moderator
d <- transform(mtcars, am = factor(am))
simultaneous_band(lm(mpg ~ am * wt, d), along = "wt", at = list(am = "1"),
                  versus = list(am = "0"))
b <- simultaneous_band(lm(mpg ~ wt * hp, mtcars), along = "hp", deriv = 1, wrt = "wt")
attr(b, "excludes_zero")
plot(b)

## loess and smooth.spline
simultaneous_band(loess(dist ~ speed, cars))
simultaneous_band(smooth.spline(cars$speed, cars$dist, df = 5))

## mgcv: one smooth term of an additive model
if (requireNamespace("mgcv", quietly = TRUE)) {
  d <- mgcv::gamSim(1, n = 200, verbose = FALSE)
  b <- mgcv::gam(y ~ s(x0) + s(x1) + s(x2), data = d, method = "REML")
  plot(simultaneous_band(b, along = "x2", terms = "s(x2)"))
}

## a matrix of directions: a great-circle arc of angle 2
t <- seq(0, 2, length.out = 101)
tube_kappa(cbind(cos(t), sin(t)))
}
