# Tube coefficients: kappa of a domain (a curve or a surface), the
# accuracy asked of it, and the one constructor of kappa objects.

# tol is NULL (the policy alone) or a relative tolerance on each computed
# quantity as well.
check_tol <- function(tol) {
  if (is.null(tol)) return(invisible())
  if (!is.numeric(tol) || length(tol) != 1L || !(tol > 0 && tol < 0.1))
    stop("'tol' must be NULL or a single number in (0, 0.1)", call. = FALSE)
}

# The accuracy policy, as the engine takes it: the critical value at
# `level` and `side` to a relative `target` (1e-7: far below a printed
# digit and the tube formula's own error), which sets the tolerance on
# each coefficient through the tail's sensitivity to it; tol, if given, a
# relative tolerance on the length (area and boundary) as well.
accuracy_policy <- function(src, tol = NULL, level = 0.95, side = "two.sided", target = 1e-7) {
  c(target = target, df = src$df, sides = if (side == "two.sided") 2 else 1, level = level,
    tol = if (is.null(tol)) 0 else tol)
}

# A kappa object: the coefficients (kappa0 first) with the dimension d,
# the process's degrees of freedom, the error estimate(s), whether the
# curve is closed, the range (a curve's [from, to], a surface's box as a
# two-row matrix), the covariate(s), for a surface the region's vertices
# and type, and the shape of the directions (directions_shape()): their
# rank and, for a curve of rank 2, the angular extent of T.  The band's
# critical value takes those into account (band_critical()).  From the
# engine also the error its errors imply on the critical value at the
# policy's level (c_error) and the policy.
new_kappa <- function(kappa, df, error, range, along, closed = FALSE, region = NULL,
                      region_type = NULL, shape = NULL, c_error = NULL, policy = NULL) {
  d <- length(kappa) - 1L
  names(kappa) <- paste0("kappa", seq_along(kappa) - 1L)
  if (d == 2L) names(error) <- names(kappa)
  structure(kappa, d = d, df = df, error = error, closed = closed, region = region,
            region_type = region_type, range = range, along = along, rank = shape$rank,
            extent = shape$extent, c_error = c_error, policy = policy, class = "sorvin_kappa")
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
# the band's grid (known$x, whose directions known$U are at hand) or else
# 257 equally spaced points, and the source's breaks inside the range (a
# rank that a finer grid would raise gives a Scheffe value far above any
# tube value); the breaks' directions come from `seen` (list(x, U), the
# quadrature's own evaluations) where it has them.  Where the angle along
# the great circle has an extreme inside the range, optimize() finds it
# between the sample's neighbours.
curve_shape <- function(src, from, to, known = NULL, seen = NULL) {
  grid <- if (is.null(known)) seq(from, to, length.out = 257L) else known$x
  extra <- setdiff(src$breaks[src$breaks > from & src$breaks < to], grid)
  x <- c(grid, extra)
  i <- match(extra, seen$x)
  new <- c(if (is.null(known)) grid, extra[is.na(i)])
  U <- cbind(known$U, if (length(new)) directions(src, new))
  if (any(!is.na(i))) {
    # The engine pads u to its width with zero rows: those are dropped.
    U <- cbind(U, seen$U[seq_len(nrow(U)), i[!is.na(i)], drop = FALSE])
    x <- c(x[seq_along(grid)], extra[is.na(i)], extra[!is.na(i)])
  }
  o <- order(x)
  x <- x[o]
  U <- U[, o, drop = FALSE]
  T <- U / rep(checked_lengths(U, function(j) stop_zero_se(src, x[j])), each = nrow(U))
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

# The coefficients of a domain under the accuracy policy (level and side
# of the band it is for, tol as check_tol()); known = list(x, U) holds
# directions already evaluated (the band's grid), which are not evaluated
# again.
domain_kappa <- function(dom, tol = NULL, level = 0.95, side = "two.sided", known = NULL)
  UseMethod("domain_kappa")

# A curve: kappa0 the length of T, kappa1 = 1 for its two ends (0 when it
# closes up); piece by piece between the source's breaks, by the exact
# derivative of the interpolant where the source declares its degree.
domain_kappa.sorvin_curve <- function(dom, tol = NULL, level = 0.95, side = "two.sided",
                                      known = NULL) {
  src <- dom$source
  r <- dom$range
  pol <- accuracy_policy(src, tol, level, side)
  # Differences of polynomial rows (a derivative without exact rows) are
  # polynomial of the same degree up to rounding.
  degree <- src$accuracy$degree
  if (is.null(degree)) degree <- -1L
  # A derivative band's rows are differentiated by the engine (differences
  # of differences would lose too many digits).
  res <- curve_kappa(src, r, if (is.null(src$breaks)) numeric(0) else src$breaks, degree, pol,
                     known, slope = dom$deriv == 0L)
  new_kappa(res$kappa, src$df, res$error[1], r, src$along, res$closed,
            shape = curve_shape(src, r[1], r[2], known, res$seen), c_error = res$c_error,
            policy = pol)
}

# A surface: kappa0 = the area of T(M), kappa1 = half the length of
# T(boundary of M), kappa2 = chi(M) - kappa0 / (2 pi) with chi(M) = 1 for a
# simply connected M.  The engine checks the region's corners for se = 0
# first.
domain_kappa.sorvin_surface_domain <- function(dom, tol = NULL, level = 0.95,
                                               side = "two.sided", known = NULL) {
  src <- dom$source
  reg <- dom$region
  pol <- accuracy_policy(src, tol, level, side)
  res <- surface_kappa(src, reg$vertices, pol, known)
  new_kappa(res$kappa, src$df, res$error, rbind(from = reg$from, to = reg$to), src$along,
            region = reg$vertices, region_type = reg$type, shape = surface_rank(src, reg),
            c_error = res$c_error, policy = pol)
}

# The error on the critical value the error estimates imply, as a line of
# print; nothing for a kappa without one.
print_implied_error <- function(x) {
  ce <- attr(x, "c_error")
  pol <- attr(x, "policy")
  if (is.null(ce) || is.null(pol)) return(invisible())
  cat(sprintf("implied error of the %s%% %s critical value: %.2g (target %.2g relative)\n",
              format(100 * pol[["level"]]), if (pol[["sides"]] == 2) "two-sided" else "one-sided",
              ce, pol[["target"]]))
}

print.sorvin_kappa <- function(x, ...) {
  if (identical(attr(x, "d"), 2L)) return(print_surface_kappa(x, ...))
  r <- attr(x, "range")
  cat(sprintf("Tube coefficients over %s in [%g, %g] (d = %d%s)\n", attr(x, "along"),
              r[1], r[2], attr(x, "d"), if (isTRUE(attr(x, "closed"))) ", a closed curve" else ""))
  print_trimmed(c(unclass(x)[seq_along(x)]), ...)
  cat(sprintf("error estimate of kappa0: %.2g; %s\n", attr(x, "error"),
              process_name(attr(x, "df"))))
  print_implied_error(x)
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
  print_implied_error(x)
  invisible(x)
}
