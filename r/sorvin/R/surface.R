# Surfaces: bands over a region M of two covariates.  For d = 2 the tube
# coefficients, kappa[i] going with dimension 3 - i as the library takes
# them, are (docs/surfaces.md derives them)
#   kappa0 = the area of T(M) on the unit sphere,
#   kappa1 = half the length of T(boundary of M),
#   kappa2 = chi(M) - kappa0 / (2 pi), chi(M) = 1 for a simply connected M.

# ---- regions ----------------------------------------------------------------

# Twice the signed area of a polygon (counter-clockwise positive).
signed_area2 <- function(V) {
  j <- c(seq_len(nrow(V))[-1L], 1L)
  sum(V[, 1] * V[j, 2] - V[j, 1] * V[, 2])
}

orient <- function(a, b, c) (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1])

# Whether the closed segments ab and cd share a point.
segments_meet <- function(a, b, c, d) {
  d1 <- sign(orient(c, d, a))
  d2 <- sign(orient(c, d, b))
  d3 <- sign(orient(a, b, c))
  d4 <- sign(orient(a, b, d))
  if (d1 * d2 < 0 && d3 * d4 < 0) return(TRUE)
  within <- function(p, q, r) {
    min(p[1], q[1]) <= r[1] && r[1] <= max(p[1], q[1]) &&
      min(p[2], q[2]) <= r[2] && r[2] <= max(p[2], q[2])
  }
  (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) ||
    (d3 == 0 && within(a, b, c)) || (d4 == 0 && within(a, b, d))
}

# A polygon's vertices without repeats and without vertices in the middle
# of a straight edge; NULL when fewer than three are left.
clean_polygon <- function(V) {
  repeat {
    k <- nrow(V)
    if (k < 3L) return(NULL)
    nxt <- c(seq_len(k)[-1L], 1L)
    prv <- c(k, seq_len(k - 1L))
    same <- V[, 1] == V[nxt, 1] & V[, 2] == V[nxt, 2]
    flat <- vapply(seq_len(k), function(i) orient(V[prv[i], ], V[i, ], V[nxt[i], ]) == 0, TRUE)
    drop <- which(same | flat)
    if (!length(drop)) return(V)
    V <- V[-drop[1], , drop = FALSE]
  }
}

polygon_is_simple <- function(V) {
  k <- nrow(V)
  nxt <- c(seq_len(k)[-1L], 1L)
  for (i in seq_len(k - 1L)) for (j in (i + 1L):k) {
    if (j == i + 1L || (i == 1L && j == k)) next  # neighbours share a vertex
    if (segments_meet(V[i, ], V[nxt[i], ], V[j, ], V[nxt[j], ])) return(FALSE)
  }
  TRUE
}

# Triangles of a simple counter-clockwise polygon by ear clipping: a
# three-column matrix of vertex indices.
ear_clip <- function(V) {
  k <- nrow(V)
  nxt <- c(seq_len(k)[-1L], 1L)
  nn <- c(nxt[-1L], 1L)
  turns <- (V[nxt, 1] - V[, 1]) * (V[nn, 2] - V[, 2]) - (V[nxt, 2] - V[, 2]) * (V[nn, 1] - V[, 1])
  # A convex polygon (a hull) is a fan from its first vertex.
  if (all(turns > 0)) return(cbind(1L, 2:(k - 1L), 3:k))
  idx <- seq_len(nrow(V))
  tri <- NULL
  while (length(idx) > 3L) {
    m <- length(idx)
    for (t in seq_len(m)) {
      i <- idx[(t - 2L) %% m + 1L]
      j <- idx[t]
      k <- idx[t %% m + 1L]
      if (orient(V[i, ], V[j, ], V[k, ]) <= 0) next
      rest <- setdiff(idx, c(i, j, k))
      inside <- vapply(rest, function(o) {
        orient(V[i, ], V[j, ], V[o, ]) >= 0 && orient(V[j, ], V[k, ], V[o, ]) >= 0 &&
          orient(V[k, ], V[i, ], V[o, ]) >= 0
      }, TRUE)
      if (any(inside)) next
      tri <- rbind(tri, c(i, j, k))
      idx <- idx[-t]
      break
    }
    if (length(idx) == m) stop("'region': the polygon could not be triangulated", call. = FALSE)
  }
  rbind(tri, idx, deparse.level = 0)
}

# Which points lie in the polygon (its edges included, to a relative 1e-9).
in_polygon <- function(P, V) {
  k <- nrow(V)
  nxt <- c(seq_len(k)[-1L], 1L)
  x <- P[, 1]
  y <- P[, 2]
  inside <- logical(nrow(P))
  edge <- logical(nrow(P))
  scale <- max(abs(V)) + 1
  for (i in seq_len(k)) {
    a <- V[i, ]
    b <- V[nxt[i], ]
    crosses <- (a[2] > y) != (b[2] > y)
    xc <- a[1] + (y - a[2]) * (b[1] - a[1]) / (b[2] - a[2])
    inside <- xor(inside, crosses & x < xc)
    cr <- (b[1] - a[1]) * (y - a[2]) - (b[2] - a[2]) * (x - a[1])
    len <- sqrt(sum((b - a)^2))
    edge <- edge | (abs(cr) <= 1e-9 * scale * len &
                    x >= min(a[1], b[1]) - 1e-9 * scale & x <= max(a[1], b[1]) + 1e-9 * scale &
                    y >= min(a[2], b[2]) - 1e-9 * scale & y <= max(a[2], b[2]) + 1e-9 * scale)
  }
  inside | edge
}

pair_arg <- function(v, name) {
  if (!is.numeric(v) || length(v) != 2L || any(!is.finite(v)))
    stop(sprintf("'%s' must be two finite numbers for a surface (one per covariate in 'along')",
                 name), call. = FALSE)
  as.double(v)
}

# The region of a surface band: a rectangle (from, to), the convex hull of
# the data, or a polygon; from and to then default to its bounding box and
# set the output grid.  Returns its vertices counter-clockwise, its
# triangles, the grid's box and a name.
surface_region <- function(region, from, to, xdata, along) {
  ok <- if (is.null(xdata)) logical(0) else stats::complete.cases(xdata)
  pts <- if (is.null(xdata)) NULL else xdata[ok, , drop = FALSE]
  type <- "rectangle"
  if (is.null(region)) {
    if (is.null(from) && is.null(pts)) stop("'from' is required", call. = FALSE)
    if (is.null(to) && is.null(pts)) stop("'to' is required", call. = FALSE)
    lo <- if (is.null(from)) apply(pts, 2, min) else pair_arg(from, "from")
    hi <- if (is.null(to)) apply(pts, 2, max) else pair_arg(to, "to")
    if (any(lo >= hi))
      stop("'from' must be less than 'to' in both covariates: the rectangle has no area",
           call. = FALSE)
    V <- rbind(c(lo[1], lo[2]), c(hi[1], lo[2]), c(hi[1], hi[2]), c(lo[1], hi[2]))
    if (!is.null(pts)) {
      r <- apply(pts, 2, range)
      if (any(lo < r[1, ]) || any(hi > r[2, ]))
        warning(sprintf("the rectangle reaches beyond the data's range of %s and %s: the band extrapolates",
                        along[1], along[2]), call. = FALSE)
    }
  } else {
    if (is.character(region)) {
      if (!identical(region, "hull"))
        stop("'region' must be NULL (a rectangle), \"hull\" or a two-column matrix of vertices",
             call. = FALSE)
      type <- "hull"
      if (is.null(pts)) stop("'region' = \"hull\" needs the fit's data", call. = FALSE)
      u <- unique(pts)
      if (nrow(u) < 3L)
        stop("'region' = \"hull\" needs at least three distinct data points", call. = FALSE)
      V <- u[rev(grDevices::chull(u)), , drop = FALSE]
    } else {
      if (is.data.frame(region)) region <- as.matrix(region)
      if (!is.numeric(region) || !is.matrix(region) || ncol(region) != 2L ||
          nrow(region) < 3L || any(!is.finite(region)))
        stop("'region' must be NULL (a rectangle), \"hull\" or a two-column matrix of at least three finite vertices",
             call. = FALSE)
      type <- "polygon"
      V <- unname(region)
      if (nrow(V) > 3L && all(V[1, ] == V[nrow(V), ])) V <- V[-nrow(V), , drop = FALSE]
    }
    V0 <- V
    V <- clean_polygon(unname(V))
    if (!is.null(V) && !polygon_is_simple(V))
      stop("'region': the polygon crosses itself", call. = FALSE)
    if (is.null(V) || abs(signed_area2(V)) <= 1e-12 * prod(apply(V0, 2, function(v) diff(range(v))) + 1e-300))
      stop(sprintf("'region'%s has zero area", if (type == "hull") " = \"hull\": the data's hull" else ""),
           call. = FALSE)
    if (signed_area2(V) < 0) V <- V[rev(seq_len(nrow(V))), , drop = FALSE]
    lo <- if (is.null(from)) apply(V, 2, min) else pair_arg(from, "from")
    hi <- if (is.null(to)) apply(V, 2, max) else pair_arg(to, "to")
    if (any(lo >= hi)) stop("'from' must be less than 'to' in both covariates", call. = FALSE)
  }
  list(type = type, vertices = V, triangles = ear_clip(V), from = lo, to = hi,
       area = signed_area2(V) / 2)
}

# ---- the coefficients ---------------------------------------------------------

stop_zero_se2 <- function(src, where) {
  stop(sprintf(paste0("the standard error is 0 at (%s, %s) = (%s, %s), so the band is degenerate ",
                      "there; choose a region without that point%s"),
               src$along[1], src$along[2], format(where[1], digits = 8),
               format(where[2], digits = 8),
               if (src$what == "terms") " or band the whole predictor (terms = NULL)" else ""),
       call. = FALSE)
}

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
area_element <- function(src, P, h) {
  n <- nrow(P)
  # Within h of the box's edge the step is cut back to the edge (a loess
  # has no fit beyond its data's range): one-sided there, and first order.
  lo <- src$region$from
  hi <- src$region$to
  if (!is.matrix(h)) h <- matrix(h, n, 2L, byrow = TRUE)
  p1 <- pmin(P[, 1] + h[, 1], hi[1])
  m1 <- pmax(P[, 1] - h[, 1], lo[1])
  p2 <- pmin(P[, 2] + h[, 2], hi[2])
  m2 <- pmax(P[, 2] - h[, 2], lo[2])
  S <- rbind(cbind(p1, P[, 2]), cbind(m1, P[, 2]), cbind(P[, 1], p2), cbind(P[, 1], m2))
  U <- directions(src, S)
  U <- U / rep(checked_lengths(U, function(j) stop_zero_se2(src, S[j, ])), each = nrow(U))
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
radon_sum <- function(src, A, B, C, h) {
  rule <- radon_rule
  w <- abs((B[, 1] - A[, 1]) * (C[, 2] - A[, 2]) - (B[, 2] - A[, 2]) * (C[, 1] - A[, 1])) / 2
  P <- do.call(rbind, lapply(seq_len(nrow(rule$bary)), function(k) {
    b <- rule$bary[k, ]
    b[1] * A + b[2] * B + b[3] * C
  }))
  side <- src$region$to - src$region$from
  edge <- function(U, V) sqrt(((U[, 1] - V[, 1]) / side[1])^2 + ((U[, 2] - V[, 2]) / side[2])^2)
  diam <- pmin(1, pmax(edge(A, B), edge(B, C), edge(C, A)))
  H <- cbind(h[1] * diam, h[2] * diam)[rep(seq_len(nrow(A)), nrow(rule$bary)), , drop = FALSE]
  f <- matrix(area_element(src, P, H), nrow(A))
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
surface_area <- function(src, tol, max_rounds = 12L) {
  reg <- src$region
  V <- reg$vertices
  tri <- reg$triangles
  h <- 6e-6 * (reg$to - reg$from)
  A <- V[tri[, 1], , drop = FALSE]
  B <- V[tri[, 2], , drop = FALSE]
  C <- V[tri[, 3], , drop = FALSE]
  v <- radon_sum(src, A, B, C, h)
  settled <- 0
  err <- 0
  for (round in seq_len(max_rounds)) {
    ch <- split4(A, B, C)
    vc <- radon_sum(src, ch$A, ch$B, ch$C, h)
    n <- nrow(A)
    kids <- vc[seq_len(n)] + vc[n + seq_len(n)] + vc[2L * n + seq_len(n)] + vc[3L * n + seq_len(n)]
    # The children's error, estimated from their difference to the parent:
    # a third of it where the rule's error falls as h^2 (an area element
    # with kinks), far less where it falls as h^6 (a smooth one).
    d <- abs(kids - v) / 3
    total <- settled + sum(kids)
    share <- abs((B[, 1] - A[, 1]) * (C[, 2] - A[, 2]) - (B[, 2] - A[, 2]) * (C[, 1] - A[, 1])) /
      2 / abs(reg$area)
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
boundary_length <- function(src, tol) {
  V <- src$region$vertices
  k <- nrow(V)
  total <- 0
  err <- 0
  for (i in seq_len(k)) {
    a <- V[i, ]
    b <- V[i %% k + 1L, ]
    point <- function(t) cbind(a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]))
    edge <- list(rows = function(t) src$rows(point(t)), dirs = src$dirs, p = src$p,
                 what = src$what, surface = src, point = point)
    cl <- curve_length(edge, 0, 1, tol)
    total <- total + cl$length
    err <- err + cl$error
  }
  list(length = total, error = err)
}

# The coefficients: the area to a relative 100 tol (1e-6 by default), the
# boundary to tol.  The region's corners are checked for se = 0 first: a
# zero there would otherwise show only as an area that does not settle.
surface_kappa <- function(src, tol = 1e-8) {
  V <- src$region$vertices
  checked_lengths(directions(src, V), function(j) stop_zero_se2(src, V[j, ]))
  a <- surface_area(src, if (is.null(src$area_tol)) 100 * tol else max(src$area_tol, 100 * tol))
  b <- boundary_length(src, tol)
  reg <- src$region
  structure(c(kappa0 = a$area, kappa1 = b$length / 2, kappa2 = 1 - a$area / (2 * pi)),
            d = 2L, df = src$df, error = c(kappa0 = a$error, kappa1 = b$error / 2,
                                           kappa2 = a$error / (2 * pi)),
            closed = FALSE, region = reg$vertices, region_type = reg$type,
            range = rbind(from = reg$from, to = reg$to), along = src$along,
            class = "sorvin_kappa")
}

print_surface_kappa <- function(x, ...) {
  along <- attr(x, "along")
  cat(sprintf("Tube coefficients over a %s in (%s, %s) with %d vertices (d = 2)\n",
              attr(x, "region_type"), along[1], along[2], nrow(attr(x, "region"))))
  print(c(unclass(x)[seq_along(x)]), ...)
  e <- attr(x, "error")
  cat(sprintf("error estimates: %s; process: %s\n",
              paste(sprintf("%s %.2g", names(e), e), collapse = ", "),
              process_name(attr(x, "df"))))
  invisible(x)
}

# ---- the band -------------------------------------------------------------------

check_n2 <- function(n) {
  if (is.null(n)) return(c(51L, 51L))
  if (length(n) == 1L) n <- rep(n, 2L)
  if (!is.numeric(n) || length(n) != 2L || any(!is.finite(n)) || any(n != round(n)) || any(n < 2))
    stop("'n' must be one or two whole numbers of at least 2 (the grid over the surface)",
         call. = FALSE)
  as.integer(n)
}

surface_band <- function(src, level, n, side, type, tol = 1e-8) {
  n <- check_n2(n)
  side <- match.arg(side, sides)
  type <- match.arg(type, c("link", "response"))
  if (type == "response" && is.null(src$family))
    stop("'type' = \"response\" needs a fit with a link (glm or gam)", call. = FALSE)
  kappa <- surface_kappa(src, tol)
  cv <- critical_value(kappa, 2L, level, src$df, side)
  reg <- src$region
  g1 <- seq(reg$from[1], reg$to[1], length.out = n[1])
  g2 <- seq(reg$from[2], reg$to[2], length.out = n[2])
  P <- cbind(rep(g1, n[2]), rep(g2, each = n[1]))
  inside <- in_polygon(P, reg$vertices)
  est <- se <- rep(NA_real_, nrow(P))
  fs <- estimate_se(src, P[inside, , drop = FALSE])
  if (any(fs$se <= 0)) stop_zero_se2(src, P[inside, , drop = FALSE][which(fs$se <= 0)[1], ])
  est[inside] <- fs$est
  se[inside] <- fs$se
  points <- data.frame(P[, 1], P[, 2])
  names(points) <- src$along
  out <- band_frame(points, est, se, cv, side, if (type == "response") src$family)
  structure(out, kappa = kappa, df = src$df, level = level, at = src$at, side = side,
            type = type, along = src$along, what = src$what, region = reg$vertices,
            region_type = reg$type, grid = n, data = band_data(src, type, src$along),
            class = c("sorvin_surface", "sorvin_band", "data.frame"))
}

print.sorvin_surface <- function(x, ...) {
  k <- attr(x, "kappa")
  along <- attr(x, "along")
  side <- switch(attr(x, "side"), two.sided = "two-sided", upper = "upper (one-sided)",
                 lower = "lower (one-sided)")
  cat(sprintf("Simultaneous %g%% band (%s) over a %s in (%s, %s), %s scale; %d x %d grid\n",
              100 * attr(x, "level"), side, attr(x, "region_type"), along[1], along[2],
              attr(x, "type"), attr(x, "grid")[1], attr(x, "grid")[2]))
  cat(sprintf("tube coefficients %s; %s process\n",
              paste(sprintf("%s = %.6g", names(k), unclass(k)), collapse = ", "),
              process_name(attr(x, "df"))))
  cat(sprintf("critical value %.5g; %d of %d grid points inside the region\n", x$critical[1],
              sum(!is.na(x$fit)), nrow(x)))
  at <- attr(x, "at")
  if (!is.null(at))
    cat("other covariates at:", paste(names(at), vapply(at, format, ""), sep = " = ",
                                      collapse = ", "), "\n")
  print(utils::head(as.data.frame(x)[!is.na(x$fit), c(along, "fit", "se", "lower", "upper")],
                    6L), ...)
  invisible(x)
}

# Base graphics: the lower and upper surfaces side by side as images with
# contours, the region's outline and (data = TRUE) the data's points.
plot.sorvin_surface <- function(x, data = TRUE, col = grDevices::hcl.colors(32, "viridis"),
                                ...) {
  along <- attr(x, "along")
  n <- attr(x, "grid")
  g1 <- x[[along[1]]][seq_len(n[1])]
  g2 <- x[[along[2]]][seq(1L, nrow(x), by = n[1])]
  zl <- range(c(x$lower, x$upper)[is.finite(c(x$lower, x$upper))])
  op <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(op))
  pts <- attr(x, "data")
  reg <- attr(x, "region")
  for (b in c("lower", "upper")) {
    z <- matrix(ifelse(is.finite(x[[b]]), x[[b]], NA), n[1], n[2])
    graphics::image(g1, g2, z, zlim = zl, col = col, xlab = along[1], ylab = along[2],
                    main = sprintf("%s bound (c = %.3f)", b, x$critical[1]), ...)
    if (any(is.finite(z))) graphics::contour(g1, g2, z, add = TRUE, col = "grey20")
    graphics::polygon(reg[, 1], reg[, 2], border = "grey30")
    if (data && !is.null(pts)) graphics::points(pts[[1]], pts[[2]], pch = 19, cex = 0.4)
  }
  invisible(x)
}

autoplot.sorvin_surface <- function(object, data = TRUE, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  along <- attr(object, "along")
  d <- as.data.frame(object)
  long <- rbind(data.frame(x1 = d[[along[1]]], x2 = d[[along[2]]], bound = "lower",
                           value = d$lower),
                data.frame(x1 = d[[along[1]]], x2 = d[[along[2]]], bound = "upper",
                           value = d$upper))
  long$value[!is.finite(long$value)] <- NA
  p <- ggplot2::ggplot(long, ggplot2::aes(x = .data$x1, y = .data$x2, fill = .data$value)) +
    ggplot2::geom_raster() + ggplot2::facet_wrap(~bound) +
    ggplot2::labs(x = along[1], y = along[2], fill = "bound",
                  title = sprintf("%g%% simultaneous band (c = %.3f)",
                                  100 * attr(object, "level"), object$critical[1]))
  pts <- attr(object, "data")
  if (data && !is.null(pts)) {
    pd <- data.frame(x1 = pts[[1]], x2 = pts[[2]])
    p <- p + ggplot2::geom_point(data = pd, ggplot2::aes(x = .data$x1, y = .data$x2),
                                 inherit.aes = FALSE, size = 0.5, colour = "white")
  }
  p
}

# ---- a matrix of directions over a grid -------------------------------------------

# The area of the mesh of spherical triangles through the grid's unit
# directions (two per cell; a triangle's area from Van Oosterom and
# Strackee's tan(E/2) = |det(a, b, c)| / (1 + ab + bc + ca), with |det| from
# the Gram matrix since the vectors live in many dimensions), and the arcs
# along its four sides.
mesh_kappa <- function(T, shape) {
  n1 <- shape[1]
  n2 <- shape[2]
  id <- matrix(seq_len(n1 * n2), n1, n2)
  tri_area <- function(a, b, c) {
    ab <- colSums(T[, a, drop = FALSE] * T[, b, drop = FALSE])
    bc <- colSums(T[, b, drop = FALSE] * T[, c, drop = FALSE])
    ca <- colSums(T[, c, drop = FALSE] * T[, a, drop = FALSE])
    det <- sqrt(pmax(1 + 2 * ab * bc * ca - ab^2 - bc^2 - ca^2, 0))
    2 * atan2(det, 1 + ab + bc + ca)
  }
  mesh <- function(rows, cols) {
    i <- id[rows, cols, drop = FALSE]
    a <- i[-nrow(i), -ncol(i)]
    b <- i[-1L, -ncol(i)]
    c <- i[-1L, -1L]
    d <- i[-nrow(i), -1L]
    area <- sum(tri_area(a, b, c)) + sum(tri_area(a, c, d))
    edge <- c(i[, 1], i[nrow(i), ], rev(i[, ncol(i)]), rev(i[1, ]))
    list(area = area, length = arc_length(T[, edge, drop = FALSE])$length)
  }
  fine <- mesh(seq_len(n1), seq_len(n2))
  coarse <- mesh(unique(c(seq(1L, n1, by = 2L), n1)), unique(c(seq(1L, n2, by = 2L), n2)))
  list(area = fine$area, length = fine$length, error = abs(fine$area - coarse$area) / 3)
}

# The coefficients of a matrix of directions whose rows are the points of
# an n1 x n2 grid (the first index running fastest).
mesh_source_kappa <- function(T, shape) {
  if (!is.numeric(shape) || length(shape) != 2L || any(shape != round(shape)) || any(shape < 2) ||
      prod(shape) != ncol(T))
    stop(sprintf("'shape' must be two whole numbers of at least 2 whose product is the %d rows of 'fit'",
                 ncol(T)), call. = FALSE)
  m <- mesh_kappa(T, as.integer(shape))
  structure(c(kappa0 = m$area, kappa1 = m$length / 2, kappa2 = 1 - m$area / (2 * pi)),
            d = 2L, df = Inf, error = c(kappa0 = m$error, kappa1 = NA, kappa2 = m$error / (2 * pi)),
            closed = FALSE, region = rbind(c(1, 1), c(shape[1], 1), shape, c(1, shape[2])),
            region_type = "grid", range = rbind(from = c(1, 1), to = shape),
            along = c("x1", "x2"), class = "sorvin_kappa")
}
