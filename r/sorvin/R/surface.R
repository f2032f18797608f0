# Surface area: for a band over a region M of two covariates the area of
# T(M) on the unit sphere by adaptive quadrature on triangles, and the
# length of T along M's boundary (docs/surfaces.md derives the
# coefficients from them).

# Radon's seven-point rule on a triangle, exact for polynomials of degree
# five: barycentric nodes and weights summing to 1.
radon_rule <- local({
  r <- sqrt(15)
  a <- (6 - r) / 21
  b <- (9 + 2 * r) / 21
  c <- (6 + r) / 21
  d <- (9 - 2 * r) / 21
  list(bary = rbind(c(1, 1, 1) / 3, c(a, a, b), c(a, b, a), c(b, a, a),
                    c(c, c, d), c(c, d, c), c(d, c, c)),
       w = c(9 / 40, rep((155 - r) / 1200, 3), rep((155 + r) / 1200, 3)))
})

# The area element of T at points P: sqrt(det G), G the Gram matrix of the
# partial derivatives of T, each by a central difference of step h (a row
# per point, or one pair for all; 6e-6 times the box's side at most, where
# the rounding and truncation errors of the difference are both near
# 1e-11 relative).
area_element <- function(src, reg, P, h) {
  n <- nrow(P)
  # Within h of the box's edge the step is cut back to the edge (a loess
  # has no fit beyond its data's range): one-sided there, and first order.
  lo <- reg$from
  hi <- reg$to
  if (!is.matrix(h)) h <- matrix(h, n, 2L, byrow = TRUE)
  p1 <- pmin(P[, 1] + h[, 1], hi[1])
  m1 <- pmax(P[, 1] - h[, 1], lo[1])
  p2 <- pmin(P[, 2] + h[, 2], hi[2])
  m2 <- pmax(P[, 2] - h[, 2], lo[2])
  S <- rbind(cbind(p1, P[, 2]), cbind(m1, P[, 2]), cbind(P[, 1], p2), cbind(P[, 1], m2))
  U <- directions(src, S)
  U <- U / rep(checked_lengths(U, function(j) stop_zero_se(src, S[j, ])), each = nrow(U))
  q <- seq_len(n)
  D1 <- (U[, q, drop = FALSE] - U[, n + q, drop = FALSE]) / rep(p1 - m1, each = nrow(U))
  D2 <- (U[, 2L * n + q, drop = FALSE] - U[, 3L * n + q, drop = FALSE]) /
    rep(p2 - m2, each = nrow(U))
  g11 <- colSums(D1^2)
  g22 <- colSums(D2^2)
  g12 <- colSums(D1 * D2)
  sqrt(pmax(g11 * g22 - g12^2, 0))
}

# Radon's rule on each triangle of (A, B, C): the vector of estimates.
# The difference step shrinks with the triangle (h times its diameter in
# the box's units), so that it stays small against the scale on which the
# integrand changes wherever the refinement has gone.
radon_sum <- function(src, reg, A, B, C, h) {
  rule <- radon_rule
  w <- triangle_areas(A, B, C)
  P <- do.call(rbind, lapply(seq_len(nrow(rule$bary)), function(k) {
    b <- rule$bary[k, ]
    b[1] * A + b[2] * B + b[3] * C
  }))
  box <- reg$to - reg$from  # the box's side lengths
  edge <- function(U, V) sqrt(((U[, 1] - V[, 1]) / box[1])^2 + ((U[, 2] - V[, 2]) / box[2])^2)
  diam <- pmin(1, pmax(edge(A, B), edge(B, C), edge(C, A)))
  H <- cbind(h[1] * diam, h[2] * diam)[rep(seq_len(nrow(A)), nrow(rule$bary)), , drop = FALSE]
  f <- matrix(area_element(src, reg, P, H), nrow(A))
  drop(f %*% rule$w) * w
}

# The four triangles of each of (A, B, C) by its midpoints, as blocks of
# rows: children k of triangle i at row (k - 1) * n + i.
split4 <- function(A, B, C) {
  ab <- (A + B) / 2
  bc <- (B + C) / 2
  ca <- (C + A) / 2
  list(A = rbind(A, ab, ca, ab), B = rbind(ab, B, bc, bc), C = rbind(ca, bc, C, ca))
}

# The area of T(M) by adaptive quadrature: Radon's seven-point rule on
# the region's triangles, each triangle compared with the sum over its
# four midpoint children, whose error is taken as a third of the
# difference.  It stops when those errors add up to at most `tol` times
# the total; until then a triangle is settled when its error is within its
# share (by area) of that, and split again otherwise.  The sum is the
# error estimate.
surface_area <- function(src, reg, tol, max_rounds = 12L) {
  V <- reg$vertices
  tri <- reg$triangles
  h <- 6e-6 * (reg$to - reg$from)
  A <- V[tri[, 1], , drop = FALSE]
  B <- V[tri[, 2], , drop = FALSE]
  C <- V[tri[, 3], , drop = FALSE]
  v <- radon_sum(src, reg, A, B, C, h)
  settled <- 0
  err <- 0
  for (round in seq_len(max_rounds)) {
    progress_tick()
    ch <- split4(A, B, C)
    vc <- radon_sum(src, reg, ch$A, ch$B, ch$C, h)
    n <- nrow(A)
    kids <- vc[seq_len(n)] + vc[n + seq_len(n)] + vc[2L * n + seq_len(n)] + vc[3L * n + seq_len(n)]
    # The children's error, estimated from their difference to the parent:
    # a third of it where the rule's error falls as h^2 (an area element
    # with kinks), far less where it falls as h^6 (a smooth one).
    d <- abs(kids - v) / 3
    total <- settled + sum(kids)
    share <- triangle_areas(A, B, C) / abs(reg$area)
    if (err + sum(d) <= tol * abs(total))
      return(list(area = total, error = err + sum(d), rounds = round))
    done <- d <= tol * abs(total) * share | d < 1e-15 * share
    settled <- settled + sum(kids[done])
    err <- err + sum(d[done])
    if (all(done)) return(list(area = settled, error = err, rounds = round))
    keep <- rep(!done, 4L)
    A <- ch$A[keep, , drop = FALSE]
    B <- ch$B[keep, , drop = FALSE]
    C <- ch$C[keep, , drop = FALSE]
    v <- vc[keep]
  }
  rest <- sum(v)
  err <- err + sum(d[!done])
  warning(sprintf("the surface area did not settle to %g in %d rounds (error estimate %.2g)",
                  tol, max_rounds, err / (settled + rest)), call. = FALSE)
  list(area = settled + rest, error = err, rounds = max_rounds)
}

# The length of T along the region's boundary: each edge a curve.
boundary_length <- function(src, reg, tol) {
  V <- reg$vertices
  k <- nrow(V)
  surface_rows <- src$rows
  total <- 0
  err <- 0
  for (i in seq_len(k)) {
    a <- V[i, ]
    b <- V[i %% k + 1L, ]
    point <- function(t) cbind(a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]))
    edge <- src
    edge$rows <- function(t) surface_rows(point(t))
    edge$locate <- point
    cl <- curve_length(edge, 0, 1, tol)
    progress_tick()
    total <- total + cl$length
    err <- err + cl$error
  }
  list(length = total, error = err)
}
