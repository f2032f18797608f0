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
    K <- op$dense_dirs()
    function(B) local_product(K, B)
  } else op$dirs
  new_source(rows = op$rows, dirs = dirs, coef = op$coef, scale = op$scale,
             df = residual_df(op$df), breaks = op$breaks, accuracy = list(degree = 3L),
             data = source_data(fit$x, "x", if (!is.null(fit$data)) fit$yin), along = "x",
             estimate = function(x, deriv = 0L) stats::predict(fit, x, deriv = deriv)$y)
}

# K B' for rows B of a cubic B-spline basis, whose non-zero entries lie in
# four neighbouring columns: per group of rows with the same first column,
# K's four columns times those rows' four entries.  The plain product for
# any other B.
local_product <- function(K, B) {
  n <- nrow(B)
  w <- ncol(B)
  if (n == 0L || w < 4L) return(K %*% t(B))
  nz <- B != 0
  f <- pmin(max.col(nz, ties.method = "first"), w - 3L)
  V <- matrix(B[cbind(rep(seq_len(n), 4L), f + rep(0:3, each = n))], n, 4L)
  if (sum(nz) != sum(V != 0)) return(K %*% t(B))
  U <- matrix(0, nrow(K), n)
  for (g in split(seq_len(n), f)) {
    j <- f[g[1L]] + 0:3
    U[, g] <- K[, j, drop = FALSE] %*% t(V[g, , drop = FALSE])
  }
  U
}
