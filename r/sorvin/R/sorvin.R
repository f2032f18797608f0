# R front end of the sorvin library: argument checks here, the numbers in
# the compiled code, reached through .C.

check_kappa <- function(kappa, d) {
  if (!is.numeric(kappa) || length(kappa) == 0L)
    stop("'kappa' must be a non-empty numeric vector", call. = FALSE)
  if (any(!is.finite(kappa)))
    stop("'kappa' must be finite", call. = FALSE)
  if (!is.numeric(d) || length(d) != 1L || !is.finite(d) || d != round(d) || d < 0)
    stop("'d' must be a single non-negative whole number", call. = FALSE)
  if (length(kappa) > d + 2)
    stop("'kappa' has more coefficients than the dimension allows (length(kappa) > d + 2)",
         call. = FALSE)
}

# 0 or Inf degrees of freedom: the Gaussian process (the library's nu = 0).
process_nu <- function(df) {
  if (!is.numeric(df) || length(df) != 1L || is.na(df))
    stop("'df' must be a single number", call. = FALSE)
  if (df < 0) stop("'df' must not be negative", call. = FALSE)
  if (is.infinite(df)) 0 else as.double(df)
}

critical_value <- function(kappa, d, level = 0.95, df = Inf) {
  check_kappa(kappa, d)
  nu <- process_nu(df)
  if (!is.numeric(level)) stop("'level' must be numeric", call. = FALSE)
  ok <- !is.na(level)
  if (any(level[ok] <= 0 | level[ok] >= 1))
    stop("'level' must lie strictly between 0 and 1", call. = FALSE)
  out <- rep(NA_real_, length(level))
  if (any(ok)) {
    out[ok] <- .C("scritval", as.double(kappa), as.integer(d), as.double(level[ok]),
                  as.integer(length(kappa)), as.double(nu), out = double(sum(ok)),
                  as.integer(sum(ok)), PACKAGE = "sorvin")$out
  }
  out
}

tail_probability <- function(c, kappa, d, df = Inf) {
  check_kappa(kappa, d)
  nu <- process_nu(df)
  if (!is.numeric(c)) stop("'c' must be numeric", call. = FALSE)
  ok <- !is.na(c)
  out <- rep(NA_real_, length(c))
  if (any(ok)) {
    out[ok] <- .C("stailp", as.double(c[ok]), as.double(kappa), as.integer(length(kappa)),
                  as.integer(d), as.double(nu), out = double(sum(ok)), as.integer(sum(ok)),
                  PACKAGE = "sorvin")$out
  }
  out
}

# Directions u(x) = R^-T b(x) of the fitted-value weight vectors, where
# b(x) is the design row at x and X = QR: |u(x)| is the standard error of
# the fit at x in units of sigma, and u(x)/|u(x)| traces the curve on the
# unit sphere whose length is kappa0.
design_directions <- function(fit, x) {
  tt <- delete.response(terms(fit))
  vars <- all.vars(tt)
  if (length(vars) != 1L)
    stop("the model must have exactly one covariate", call. = FALSE)
  nd <- data.frame(x)
  names(nd) <- vars
  B <- model.matrix(tt, model.frame(tt, nd, xlev = fit$xlevels))
  R <- qr.R(fit$qr)[, seq_len(fit$rank), drop = FALSE]
  piv <- fit$qr$pivot[seq_len(fit$rank)]
  backsolve(R[seq_len(fit$rank), , drop = FALSE], t(B[, piv, drop = FALSE]),
            transpose = TRUE)
}

tube_kappa <- function(fit, from, to, n = 10001L) {
  if (!inherits(fit, "lm")) stop("'fit' must be a fitted linear model (lm)", call. = FALSE)
  if (!is.numeric(from) || !is.numeric(to) || !is.finite(from) || !is.finite(to) || from >= to)
    stop("'from' and 'to' must be finite with from < to", call. = FALSE)
  if (!is.numeric(n) || n < 3) stop("'n' must be at least 3", call. = FALSE)
  U <- design_directions(fit, seq(from, to, length.out = n))
  T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  # Arc length on the sphere: each step is a great-circle arc of angle
  # 2 asin(|dT| / 2), exact for the polygon and accurate to O(h^2).
  chord <- sqrt(colSums((T[, -1L, drop = FALSE] - T[, -n, drop = FALSE])^2))
  c(kappa0 = sum(2 * asin(pmin(chord / 2, 1))), kappa1 = 1)
}

simultaneous_band <- function(fit, level = 0.95, from, to, n = 201L) {
  kappa <- tube_kappa(fit, from, to)
  df <- df.residual(fit)
  cv <- critical_value(kappa, 1, level, df)
  x <- seq(from, to, length.out = n)
  nd <- data.frame(x)
  names(nd) <- all.vars(delete.response(terms(fit)))
  p <- predict(fit, nd, se.fit = TRUE)
  data.frame(x = x, fit = p$fit, lower = p$fit - cv * p$se.fit,
             upper = p$fit + cv * p$se.fit, critical = cv)
}
