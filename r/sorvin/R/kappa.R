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
# two-row matrix), the covariate(s) and, for a surface, the region's
# vertices and type.
new_kappa <- function(kappa, df, error, range, along, closed = FALSE, region = NULL,
                      region_type = NULL) {
  d <- length(kappa) - 1L
  names(kappa) <- paste0("kappa", seq_along(kappa) - 1L)
  if (d == 2L) names(error) <- names(kappa)
  structure(kappa, d = d, df = df, error = error, closed = closed, region = region,
            region_type = region_type, range = range, along = along, class = "sorvin_kappa")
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
  new_kappa(c(cl$length, if (cl$closed) 0 else 1), src$df, cl$error, r, src$along, cl$closed)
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
            src$along, region = V, region_type = reg$type)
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
