# Tube coefficients: kappa of a domain (a curve or a surface), the
# accuracy asked of it, and the one constructor of kappa objects.

check_tol <- function(tol) {
  if (!is.numeric(tol) || length(tol) != 1L || !(tol > 0 && tol < 0.1))
    stop("'tol' must be a single number in (0, 0.1)", call. = FALSE)
}

# The accuracy policy: a curve's length to a relative tol in at most
# max_steps steps (2^17 unless the source says fewer), a surface's area to
# a relative 100 tol (1e-6 by default) or the source's area_tol where that
# is coarser, its boundary to tol.
accuracy_policy <- function(src, tol) {
  acc <- src$accuracy
  list(tol = tol, max_steps = if (is.null(acc$max_steps)) 2^17 else acc$max_steps,
       area_tol = max(if (is.null(acc$area_tol)) 0 else acc$area_tol, 100 * tol))
}

# A kappa object: the coefficients (kappa0 first) with the dimension d,
# the process's degrees of freedom, the error estimate(s), whether the
# curve is closed, the range (a curve's [from, to], a surface's box as a
# two-row matrix), the covariate(s), for a surface the region's vertices
# and type, and the shape of the directions (directions_shape()): their
# rank and, for a curve of rank 2, the angular extent of T.  The band's
# critical value takes those into account (band_critical()).
new_kappa <- function(kappa, df, error, range, along, closed = FALSE, region = NULL,
                      region_type = NULL, shape = NULL) {
  d <- length(kappa) - 1L
  names(kappa) <- paste0("kappa", seq_along(kappa) - 1L)
  if (d == 2L) names(error) <- names(kappa)
  structure(kappa, d = d, df = df, error = error, closed = closed, region = region,
            region_type = region_type, range = range, along = along, rank = shape$rank,
            extent = shape$extent, class = "sorvin_kappa")
}

# Singular values below this fraction of the largest do not count towards
# the rank: a component that small moves no critical value by more than
# about that relative amount, and it is well above the rounding of
# derivative rows taken by differences (about 1e-11).
RANK_TOL <- 1e-8

# The rank of unit directions T (columns) and, where it is 2 and the
# columns run in order along a curve, the angular extent of T on its great
# circle (arc_extent(); 0 for rank 1), with arc_extent()'s refine.
directions_shape <- function(T, curve = TRUE, refine = NULL) {
  r <- directions_rank(T, RANK_TOL)
  extent <- if (r == 1L) 0 else if (r == 2L && curve) arc_extent(T, RANK_TOL, refine)
  list(rank = r, extent = extent)
}

# The shape of the directions along a curve [from, to] of a source: from
# 257 equally spaced points and the source's breaks inside the range (a
# rank that a finer grid would raise gives a Scheffe value far above any
# tube value).  Where the angle along the great circle has an extreme
# inside the range, optimize() finds it between the sample's neighbours.
curve_shape <- function(src, from, to) {
  x <- sort(unique(c(seq(from, to, length.out = 257L),
                     src$breaks[src$breaks > from & src$breaks < to])))
  T <- unit_directions(src, x)
  refine <- function(Q, angle, i, largest) {
    lo <- x[max(i - 1L, 1L)]
    hi <- x[min(i + 1L, length(x))]
    # The angle at x, unwrapped next to the sample's.
    f <- function(z) {
      xy <- crossprod(Q, unit_directions(src, z))
      a <- atan2(xy[2L], xy[1L]) - angle
      angle + a - 2 * pi * round(a / (2 * pi))
    }
    stats::optimize(f, c(lo, hi), maximum = largest, tol = 1e-10 * (to - from))$objective
  }
  directions_shape(T, refine = refine)
}

# The rank of the directions over a surface's region: at its vertices and
# at the points of a 17 x 17 grid over its box that lie inside it.
surface_rank <- function(src, reg) {
  g1 <- seq(reg$from[1], reg$to[1], length.out = 17L)
  g2 <- seq(reg$from[2], reg$to[2], length.out = 17L)
  P <- cbind(rep(g1, 17L), rep(g2, each = 17L))
  P <- rbind(reg$vertices, P[in_polygon(P, reg$vertices), , drop = FALSE])
  directions_shape(unit_directions(src, P), curve = FALSE)
}

# The coefficients of a domain to the relative tolerance tol.
domain_kappa <- function(dom, tol) UseMethod("domain_kappa")

# A curve: kappa0 the length of T, kappa1 = 1 for its two ends (0 when it
# closes up); piece by piece between the source's breaks.
domain_kappa.sorvin_curve <- function(dom, tol) {
  src <- dom$source
  r <- dom$range
  acc <- accuracy_policy(src, tol)
  cl <- if (is.null(src$breaks)) curve_length(src, r[1], r[2], tol, acc$max_steps)
        else piecewise_length(src, r[1], r[2], src$breaks, function(a, b) piece_source(dom, a, b),
                              tol, acc$max_steps)
  new_kappa(c(cl$length, if (cl$closed) 0 else 1), src$df, cl$error, r, src$along, cl$closed,
            shape = curve_shape(src, r[1], r[2]))
}

# A surface: kappa0 = the area of T(M), kappa1 = half the length of
# T(boundary of M), kappa2 = chi(M) - kappa0 / (2 pi) with chi(M) = 1 for a
# simply connected M.  The region's corners are checked for se = 0 first:
# a zero there would otherwise show only as an area that does not settle.
domain_kappa.sorvin_surface_domain <- function(dom, tol) {
  src <- dom$source
  reg <- dom$region
  V <- reg$vertices
  checked_lengths(directions(src, V), function(j) stop_zero_se(src, V[j, ]))
  # One step per round of the area (at most 12) and per edge of the boundary.
  progress_start(12L + nrow(V))
  on.exit(progress_end(), add = TRUE)
  a <- surface_area(src, reg, accuracy_policy(src, tol)$area_tol)
  progress_tick(12L - a$rounds)
  b <- boundary_length(src, reg, tol)
  new_kappa(c(a$area, b$length / 2, 1 - a$area / (2 * pi)), src$df,
            c(a$error, b$error / 2, a$error / (2 * pi)), rbind(from = reg$from, to = reg$to),
            src$along, region = V, region_type = reg$type, shape = surface_rank(src, reg))
}

print.sorvin_kappa <- function(x, ...) {
  if (identical(attr(x, "d"), 2L)) return(print_surface_kappa(x, ...))
  r <- attr(x, "range")
  cat(sprintf("Tube coefficients over %s in [%g, %g] (d = %d%s)\n", attr(x, "along"),
              r[1], r[2], attr(x, "d"), if (isTRUE(attr(x, "closed"))) ", a closed curve" else ""))
  print_trimmed(c(unclass(x)[seq_along(x)]), ...)
  cat(sprintf("error estimate of kappa0: %.2g; %s\n", attr(x, "error"),
              process_name(attr(x, "df"))))
  invisible(x)
}

print_surface_kappa <- function(x, ...) {
  along <- attr(x, "along")
  cat(sprintf("Tube coefficients over a %s in (%s, %s) with %d vertices (d = 2)\n",
              attr(x, "region_type"), along[1], along[2], nrow(attr(x, "region"))))
  print_trimmed(c(unclass(x)[seq_along(x)]), ...)
  e <- attr(x, "error")
  cat(sprintf("error estimates: %s; %s\n",
              paste(sprintf("%s %.2g", names(e), e), collapse = ", "),
              process_name(attr(x, "df"))))
  invisible(x)
}
