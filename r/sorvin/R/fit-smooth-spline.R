# smooth.spline: the fit is B(x)'a with a = A^-1 X'W ybar, A = X'WX + lambda
# Omega on the fit's knots (x scaled to [0, 1]); Var a = sigma^2 A^-1 X'WX
# A^-1, so u(x) = Rg A^-1 B(x) with X'WX = Rg'Rg.  Beyond the knots the
# spline continues linearly, as predict() does.  Omega, the Gram matrix of
# the second derivatives, is exact by two-point Gauss-Legendre on each knot
# interval (its entries are piecewise quadratic).  The basis gives its own
# first derivative.
band_source.smooth.spline <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  no_more_arguments(...)
  if (!is.null(terms)) stop("'terms' is not available for smooth.spline", call. = FALSE)
  if (!is.null(at)) stop("'at': a smooth.spline fit has no other covariates", call. = FALSE)
  if (!is.null(along) && !identical(along, "x"))
    stop("'along': a smooth.spline fit runs along its one covariate, \"x\"", call. = FALSE)
  sf <- fit$fit
  knots <- sf$knot
  basis <- function(t, derivs = 0L) splines::splineDesign(knots, t, 4L, derivs = rep(derivs, length(t)))
  X <- basis((fit$x - sf$min) / sf$range)
  qg <- qr(X * sqrt(fit$w))
  Rg <- qr.R(qg)[, order(qg$pivot), drop = FALSE]
  ends <- range(knots)
  u <- unique(knots)
  g <- c(-1, 1) / sqrt(3)
  mid <- (u[-1] + u[-length(u)]) / 2
  half <- (u[-1] - u[-length(u)]) / 2
  tq <- c(rbind(mid + g[1] * half, mid + g[2] * half))
  D2 <- basis(tq, 2L) * sqrt(rep(half, each = 2L))
  Ra <- chol(crossprod(Rg) + fit$lambda * crossprod(D2))
  K <- t(backsolve(Ra, backsolve(Ra, t(Rg), transpose = TRUE)))  # Rg A^-1
  rows <- function(x, deriv = 0L) {
    t <- (x - sf$min) / sf$range
    tc <- pmin(pmax(t, ends[1]), ends[2])
    if (deriv == 1L) return(basis(tc, 1L) / sf$range)
    basis(tc) + (t - tc) * basis(tc, 1L)
  }
  data <- fit$data
  if (!is.null(data)) {
    wd <- rep_len(data$w, length(data$x))
    rss <- sum(wd * (data$y - stats::predict(fit, data$x)$y)^2)
    nobs <- sum(wd > 0)
  } else {
    rss <- fit$pen.crit
    nobs <- fit$n
  }
  df <- residual_df(nobs - fit$df)
  new_source(rows = rows, dirs = function(B) K %*% t(B), coef = sf$coef, scale = sqrt(rss / df),
             df = df, data = source_data(fit$x, "x", if (!is.null(fit$data)) fit$yin),
             along = "x", estimate = function(x, deriv = 0L) stats::predict(fit, x, deriv = deriv)$y,
             breaks = sf$min + sf$range * u, accuracy = list(degree = 3L))
}
