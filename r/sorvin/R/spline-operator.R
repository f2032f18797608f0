# The linear smoother of a smooth.spline fit, exactly as R's fit defines
# it.  On the fit's knots (x scaled to [0, 1] by fit$fit$min and range) the
# coefficients are c = A^-1 X'W ybar with A = X'WX + lambda Sigma, W the
# fit's weights at its distinct x, lambda = fit$lambda as is, and Sigma the
# Gram matrix of the second derivatives integrated as the fit does: on a
# knot interval of length h, with B_i'' = a_i + s_i t/h, Sigma_ij gains
# h (a_i a_j + (a_i s_j + s_i a_j) / 2 + 0.333 s_i s_j), 0.333 in place of
# the exact 1/3.  Var c = sigma^2 A^-1 X'WX A^-1 = sigma^2 K'K with K =
# Rg A^-1 (Rg'Rg = X'WX, banded Cholesky), or K = W^1/2 X A^-1 when X'WX
# is singular (all distinct x as knots).  Every matrix of size the number
# of knots is kept as a band: the work is linear in n.
#
# Returns a list: rows(x, deriv = 0) the basis rows at the original x
# (linear beyond the boundary knots, as predict() continues; deriv = 1 the
# exact first derivative), dirs(B) the directions K B' (one column per row
# of B), dense_dirs() the dense K itself (dirs of the identity, for a few
# hundred knots), coef (the fit's coefficients), lambda, scale (the residual sigma),
# df (its degrees of freedom) and breaks (the knots on the x scale).
smooth_spline_operator <- function(fit) {
  if (!inherits(fit, "smooth.spline")) stop("'fit' must be a smooth.spline fit", call. = FALSE)
  sf <- fit$fit
  knots <- sf$knot
  nk <- sf$nk
  xs <- (fit$x - sf$min) / sf$range
  w <- fit$w
  bx <- bspline_local(knots, xs)
  XWX <- band_gram(bx, w, nk)
  Sigma <- spline_penalty(knots, nk)
  A <- XWX + fit$lambda * Sigma
  Ua <- band_chol(A)
  if (is.null(Ua)) stop("'fit': its penalized system is not positive definite", call. = FALSE)
  # The fit's coefficients must solve this system: to 1e-8 relative, or
  # where it is ill-conditioned (close knots) with a backward error of at
  # most 1e-13 (the fit's own are near 1e-16).
  rhs <- band_xtv(bx, w * fit$yin, nk)
  gap <- max(abs(drop(band_solve(Ua, rhs)) - sf$coef)) / max(abs(sf$coef))
  back <- max(abs(band_sym_mult(A, sf$coef) - rhs)) /
    (max(band_sym_mult(abs(A), rep(1, nk))) * max(abs(sf$coef)) + max(abs(rhs)))
  if (!(gap <= 1e-8 || back <= 1e-13))
    stop("'fit': this smooth.spline fit's coefficients could not be reproduced", call. = FALSE)
  Ug <- if (nk <= length(xs)) band_chol(XWX, tol = 1e-10)
  sw <- sqrt(w)
  dirs <- if (!is.null(Ug)) {
    function(B) band_upper_mult(Ug, band_solve(Ua, t(B)))
  } else {
    function(B) band_rows_mult(bx, band_solve(Ua, t(B))) * sw
  }
  # dirs(I), the factor itself: A^-1 from the dense factor by LAPACK, not
  # nk solves.
  dense_dirs <- function() {
    Ainv <- chol2inv(band_upper_dense(Ua))
    if (!is.null(Ug)) band_upper_mult(Ug, Ainv) else band_rows_mult(bx, Ainv) * sw
  }
  ends <- range(knots)
  rows <- function(x, deriv = 0) {
    if (!deriv %in% c(0, 1)) stop("'deriv' must be 0 or 1", call. = FALSE)
    t <- (x - sf$min) / sf$range
    tc <- pmin(pmax(t, ends[1L]), ends[2L])
    if (deriv == 1) return(band_dense(bspline_local(knots, tc, 1L), nk) / sf$range)
    b0 <- bspline_local(knots, tc)
    b1 <- bspline_local(knots, tc, 1L)
    b0$values <- b0$values + (t - tc) * b1$values
    band_dense(b0, nk)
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
  df <- nobs - fit$df
  if (!is.finite(df) || df <= 0)
    stop("'fit' has no residual degrees of freedom: the scale cannot be estimated", call. = FALSE)
  list(rows = rows, dirs = dirs, dense_dirs = dense_dirs, coef = sf$coef, lambda = fit$lambda,
       scale = sqrt(rss / df),
       df = df, breaks = sf$min + sf$range * unique(knots))
}

# The four cubic B-splines not zero at each t (de Boor's recurrence), or
# their deriv-th derivatives: first, the index of the first of them;
# values, one row per t.  t must lie within the boundary knots; the last
# interval is closed on the right.
bspline_local <- function(knots, t, deriv = 0L) {
  u <- unique(knots)
  j <- findInterval(t, u, rightmost.closed = TRUE, all.inside = TRUE)
  mu <- j + 3L
  m <- length(t)
  order <- 4L - deriv
  N <- matrix(1, m, 1L)
  if (order > 1L) for (k in 1:(order - 1L)) {
    # From the k nonzero splines of order k to the k + 1 of order k + 1.
    Nk <- matrix(0, m, k + 1L)
    saved <- numeric(m)
    for (r in 1:k) {
      right <- knots[mu + r] - t
      left <- t - knots[mu + r - k]
      term <- N[, r] / (right + left)
      Nk[, r] <- saved + right * term
      saved <- left * term
    }
    Nk[, k + 1L] <- saved
    N <- Nk
  }
  if (deriv > 0L) for (k in order:3L) {
    # d/dt B_{i,k+1} = k (B_{i,k} / (t_{i+k} - t_i) - B_{i+1,k} / (t_{i+k+1} - t_{i+1})).
    D <- matrix(0, m, k + 1L)
    for (r in 0:k) {
      i <- mu - k + r
      # A spline on coincident knots is zero: its term drops.
      da <- knots[i + k] - knots[i]
      db <- knots[i + k + 1L] - knots[i + 1L]
      a <- if (r > 0L) ifelse(da > 0, N[, r] / da, 0) else 0
      b <- if (r < k) ifelse(db > 0, N[, r + 1L] / db, 0) else 0
      D[, r + 1L] <- k * (a - b)
    }
    N <- D
  }
  list(first = j, values = N)
}

# Dense rows from bspline_local's four nonzero values per row.
band_dense <- function(b, nk) {
  m <- length(b$first)
  B <- matrix(0, m, nk)
  for (p in 1:4) B[cbind(seq_len(m), b$first + p - 1L)] <- b$values[, p]
  B
}

# X'WX as a band: row i holds entries (i, i), (i, i + 1), ..., (i, i + 3).
band_gram <- function(b, w, nk) {
  G <- matrix(0, nk, 4L)
  for (p in 1:4) for (q in p:4) {
    s <- rowsum(w * b$values[, p] * b$values[, q], b$first + p - 1L)
    G[as.integer(rownames(s)), q - p + 1L] <- G[as.integer(rownames(s)), q - p + 1L] + s
  }
  G
}

# X'v for the band rows b.
band_xtv <- function(b, v, nk) {
  out <- numeric(nk)
  for (p in 1:4) {
    s <- rowsum(v * b$values[, p], b$first + p - 1L)
    out[as.integer(rownames(s))] <- out[as.integer(rownames(s))] + s
  }
  out
}

# X Z for the band rows b of X and a matrix Z (nk rows).
band_rows_mult <- function(b, Z) {
  out <- 0
  for (p in 1:4) out <- out + b$values[, p] * Z[b$first + p - 1L, , drop = FALSE]
  out
}

# smooth.spline's penalty as a band, integrated as the fit integrates it
# (see smooth_spline_operator): B'' is linear on each knot interval, its
# value a at the left end and its rise s = h B''' across.
spline_penalty <- function(knots, nk) {
  u <- unique(knots)
  h <- diff(u)
  left <- u[-length(u)]
  a <- bspline_local(knots, left, 2L)
  s <- bspline_local(knots, left, 3L)$values * h
  a2 <- a$values
  S <- matrix(0, nk, 4L)
  for (p in 1:4) for (q in p:4) {
    v <- h * (a2[, p] * a2[, q] + (a2[, p] * s[, q] + s[, p] * a2[, q]) / 2 +
                0.333 * s[, p] * s[, q])
    i <- a$first + p - 1L
    S[i, q - p + 1L] <- S[i, q - p + 1L] + v
  }
  S
}

# The upper Cholesky factor U (U'U = A) of a symmetric band matrix with
# three off-diagonals, stored as band_gram's; NULL if a pivot falls to
# tol times its diagonal entry or below.
band_chol <- function(A, tol = 0) {
  nk <- nrow(A)
  U <- matrix(0, nk, 4L)
  for (i in seq_len(nk)) {
    for (k in 0:min(3L, nk - i)) {
      j <- i + k
      s <- A[i, k + 1L]
      # Subtract U[l, i] U[l, j] over the rows l above i that reach j.
      l <- max(1L, j - 3L)
      while (l < i) {
        s <- s - U[l, i - l + 1L] * U[l, j - l + 1L]
        l <- l + 1L
      }
      if (k == 0L) {
        if (!(s > tol * A[i, 1L])) return(NULL)
        U[i, 1L] <- sqrt(s)
      } else U[i, k + 1L] <- s / U[i, 1L]
    }
  }
  U
}

# A^-1 Z from the band factor U of A: U'y = Z forward, U x = y backward.
band_solve <- function(U, Z) {
  # On the transpose, so that each step works on a contiguous column.
  Y <- t(as.matrix(Z))
  nk <- nrow(U)
  for (i in seq_len(nk)) {
    for (l in seq.int(max(1L, i - 3L), length.out = min(3L, i - 1L)))
      Y[, i] <- Y[, i] - U[l, i - l + 1L] * Y[, l]
    Y[, i] <- Y[, i] / U[i, 1L]
  }
  for (i in rev(seq_len(nk))) {
    for (j in seq.int(i + 1L, length.out = min(3L, nk - i)))
      Y[, i] <- Y[, i] - U[i, j - i + 1L] * Y[, j]
    Y[, i] <- Y[, i] / U[i, 1L]
  }
  t(Y)
}

# A v for a symmetric band matrix A.
band_sym_mult <- function(A, v) {
  nk <- nrow(A)
  out <- A[, 1L] * v
  for (k in 1:3) {
    i <- seq_len(nk - k)
    out[i] <- out[i] + A[i, k + 1L] * v[i + k]
    out[i + k] <- out[i + k] + A[i, k + 1L] * v[i]
  }
  out
}

# A band upper factor as a dense matrix.
band_upper_dense <- function(U) {
  nk <- nrow(U)
  D <- matrix(0, nk, nk)
  for (k in 0:3) {
    i <- seq_len(nk - k)
    D[cbind(i, i + k)] <- U[i, k + 1L]
  }
  D
}

# U Z for a band upper factor U.
band_upper_mult <- function(U, Z) {
  nk <- nrow(U)
  out <- U[, 1L] * Z
  for (k in 1:3) {
    i <- seq_len(nk - k)
    out[i, ] <- out[i, ] + U[i, k + 1L] * Z[i + k, , drop = FALSE]
  }
  out
}
