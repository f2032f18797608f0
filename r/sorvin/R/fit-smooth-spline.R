# smooth.spline: the fit is B(x)'a with a = A^-1 X'W ybar on the fit's
# knots, its operator exactly as the fit builds it (smooth_spline_operator:
# its penalty, lambda and weights), so se is that of the fit's own linear
# smoother.  Beyond the knots the spline continues linearly, as predict()
# does; the basis gives its own first derivative.  The rows are cubic
# between knots: the knots are the breaks.
band_source.smooth.spline <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  no_more_arguments(...)
  if (!is.null(terms)) stop("'terms' is not available for smooth.spline", call. = FALSE)
  if (!is.null(at)) stop("'at': a smooth.spline fit has no other covariates", call. = FALSE)
  if (!is.null(along) && !identical(along, "x"))
    stop("'along': a smooth.spline fit runs along its one covariate, \"x\"", call. = FALSE)
  op <- smooth_spline_operator(fit)
  nk <- length(op$coef)
  # Up to a thousand knots (the default's are at most a few hundred) the
  # factor K is kept dense, nk^2 numbers: a product per batch of rows costs
  # less than the banded solves' loop in R, called once per piece.
  dirs <- if (nk <= 1000L) {
    K <- op$dirs(diag(nk))
    function(B) K %*% t(B)
  } else op$dirs
  new_source(rows = op$rows, dirs = dirs, coef = op$coef, scale = op$scale,
             df = residual_df(op$df), breaks = op$breaks, accuracy = list(degree = 3L),
             data = source_data(fit$x, "x", if (!is.null(fit$data)) fit$yin), along = "x",
             estimate = function(x, deriv = 0L) stats::predict(fit, x, deriv = deriv)$y)
}
