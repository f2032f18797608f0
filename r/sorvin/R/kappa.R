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
# and type, and the shape of its directions (the engine's, read from every
# point its quadrature evaluated, or matrix_shape()'s): their rank, for a
# curve of rank 2 the angular extent of T, the largest angle between two
# directions found (spread), the angles T jumps by at breaks (jumps,
# included in kappa0) and how many (njumps), and the references inside
# the range where T reverses (reversals).  The band's critical value
# takes those into account (rule_critical()).  From the engine also the
# critical value at the policy's level and side (critical), which bound
# gave it (bound: "tube", "exact", "scheffe", "closed" or "pointwise"),
# the error its errors imply on it (c_error) and the policy.
new_kappa <- function(kappa, df, error, range, along, closed = FALSE, region = NULL,
                      region_type = NULL, shape = NULL, c_error = NULL, policy = NULL,
                      critical = NULL, bound = NULL) {
  d <- length(kappa) - 1L
  names(kappa) <- paste0("kappa", seq_along(kappa) - 1L)
  if (d == 2L) names(error) <- names(kappa)
  sh <- function(name) if (!is.null(shape)) unname(shape[[name]])
  structure(kappa, d = d, df = df, error = error, closed = closed, region = region,
            region_type = region_type, range = range, along = along,
            rank = if (!is.null(shape)) as.integer(sh("rank")), extent = sh("extent"),
            spread = sh("spread"), jumps = sh("jumps"),
            njumps = if (!is.null(shape)) as.integer(sh("njumps")), points = sh("points"),
            reversals = if (!is.null(shape))
                          as.integer(if ("reversals" %in% names(shape)) sh("reversals") else 0),
            critical = critical, bound = bound, c_error = c_error, policy = policy,
            class = "sorvin_kappa")
}

# The shape of the directions in the columns of U (in order along a curve
# when curve is TRUE) by the engine (geometry.h, matrix_shape); zero_at(j)
# is called for a zero column j.
matrix_shape <- function(U, curve, zero_at) {
  r <- .Call("sorvin_matrix_shape", matrix(as.double(U), nrow(U)), curve, PACKAGE = "sorvin")
  if (r$status == -1L) zero_at(r$zero_at)
  if (r$status != 0L)
    stop(sprintf("the shape of the directions could not be read: %s", engine_message(r$status)),
         call. = FALSE)
  r$shape
}

# The coefficients of a domain under the accuracy policy (level and side
# of the band it is for, tol as check_tol()), from the engine's own
# points alone.
domain_kappa <- function(dom, tol = NULL, level = 0.95, side = "two.sided")
  UseMethod("domain_kappa")

# A curve: kappa0 the length of T (with the geodesics across its jumps),
# kappa1 = 1 for its two ends (0 when it closes up); piece by piece
# between the source's breaks, by the exact derivative of the interpolant
# where the source declares its degree.  A source with a reference (rows
# vanishing there, reference_of()) gives the engine that point: kappa is
# then of the curve continued through it, the shape counts the reversal
# there, and the rule pinches a one-sided band at it.  The shape, the
# critical value and its bound from the engine's own points, whatever the
# band's grid.
domain_kappa.sorvin_curve <- function(dom, tol = NULL, level = 0.95, side = "two.sided") {
  src <- dom$source
  r <- dom$range
  x0 <- reference_of(dom)
  pol <- accuracy_policy(src, tol, level, side)
  # The degree the source declares (transformed_pieces() says what a
  # difference, the delta method or a derivative leaves of it).
  degree <- src$accuracy$degree
  if (is.null(degree)) degree <- -1L
  # A derivative band's rows are differentiated by the engine (differences
  # of differences would lose too many digits).
  res <- curve_kappa(src, r, if (is.null(src$breaks)) numeric(0) else src$breaks, degree, pol,
                     slope = dom$deriv == 0L, reference = if (is.null(x0)) NA_real_ else x0)
  new_kappa(res$kappa, src$df, res$error[1], r, src$along, res$closed, shape = res$shape,
            c_error = res$c_error, policy = pol, critical = res$c, bound = res$bound)
}

# The reference x0 of a band of a curve itself (not its derivative) whose
# source has one (a Cox model's log hazard ratio against x0): the rows
# vanish there, b(x0) = 0; NULL otherwise.  at_reference(): which of the
# points x are it.
reference_of <- function(dom) {
  x0 <- dom$source$reference
  if (is.null(x0) || !inherits(dom, "sorvin_curve") || dom$deriv != 0L) return(NULL)
  x0
}

at_reference <- function(dom, x) {
  x0 <- reference_of(dom)
  if (is.null(x0)) logical(length(x)) else x == x0
}

# A surface: kappa0 = the area of T(M), kappa1 = half the length of
# T(boundary of M), kappa2 = chi(M) - kappa0 / (2 pi) with chi(M) = 1 for a
# simply connected M.  The engine checks the region's corners for se = 0
# first.
domain_kappa.sorvin_surface_domain <- function(dom, tol = NULL, level = 0.95,
                                               side = "two.sided") {
  src <- dom$source
  reg <- dom$region
  pol <- accuracy_policy(src, tol, level, side)
  res <- surface_kappa(src, reg$vertices, pol)
  new_kappa(res$kappa, src$df, res$error, rbind(from = reg$from, to = reg$to), src$along,
            region = reg$vertices, region_type = reg$type, shape = res$shape,
            c_error = res$c_error, policy = pol, critical = res$c, bound = res$bound)
}

# The error on the critical value the error estimates imply, and the
# critical value at the policy's level with the bound that gave it, as
# lines of print; nothing for a kappa without them.
print_implied_error <- function(x) {
  ce <- attr(x, "c_error")
  pol <- attr(x, "policy")
  if (is.null(ce) || is.null(pol)) return(invisible())
  what <- sprintf("%s%% %s critical value", format(100 * pol[["level"]]),
                  if (pol[["sides"]] == 2) "two-sided" else "one-sided")
  cr <- attr(x, "critical")
  # c_error is absolute, the target relative to c (absolute below c = 1,
  # where one side's level 0.5 puts c near 0): both on the target's scale.
  rel <- if (is.null(cr)) ce else ce / max(cr, 1)
  cat(sprintf("implied relative error of the %s: %.2g (target %.2g)%s\n", what, rel,
              pol[["target"]], if (rel > pol[["target"]])
                "; the quadrature stopped short of it (see the warning)" else ""))
  if (!is.null(cr))
    cat(sprintf("%s: %.5g, %s\n", what, cr, bound_words(attr(x, "bound"), attr(x, "rank"))))
}

# Which bound gave a critical value, in words.
bound_words <- function(bound, rank) {
  switch(c(bound, "tube")[1],
         exact = if (identical(as.integer(rank), 1L))
           "exact for directions of rank 1: the band is the pointwise one"
         else sprintf("exact for directions of rank %d", rank),
         scheffe = sprintf("Scheff\u00e9's bound for rank %d: below the tube formula's", rank),
         closed = "the closed curve's bound: up-crossings and the whole curve beyond c",
         pointwise = "the pointwise value, above every other bound",
         "the tube formula")
}

# The coefficients as printed: directions of rank 1 are one point on the
# sphere, whose length (area and boundary) is 0 whatever rounding the
# quadrature summed (1e-16), and a surface's kappa2 then 1.
shown_kappa <- function(x) {
  k <- c(unclass(x)[seq_along(x)])
  if (!identical(attr(x, "rank"), 1L)) return(k)
  d <- length(k) - 1L
  k[seq_len(d)] <- 0
  if (d == 2L) k[3L] <- 1
  k
}

# Their error estimates as printed: 0 with them at rank 1.
shown_error <- function(x) {
  e <- attr(x, "error")
  if (identical(attr(x, "rank"), 1L)) e[] <- 0
  e
}

print.sorvin_kappa <- function(x, ...) {
  if (identical(attr(x, "d"), 2L)) return(print_surface_kappa(x, ...))
  r <- attr(x, "range")
  cat(sprintf("Tube coefficients over %s in [%g, %g] (d = %d%s)\n", attr(x, "along"),
              r[1], r[2], attr(x, "d"), if (isTRUE(attr(x, "closed"))) ", a closed curve" else ""))
  print_trimmed(shown_kappa(x), ...)
  print_jumps(x)
  cat(sprintf("error estimate of kappa0: %.2g; %s\n", shown_error(x),
              process_name(attr(x, "df"))))
  print_implied_error(x)
  invisible(x)
}

# The directions' jumps, where there are any: kappa0 holds their geodesics.
print_jumps <- function(x) {
  nj <- attr(x, "njumps")
  if (!is.null(nj) && nj > 0L)
    cat(sprintf("the directions jump at %d break%s by %.4g in all (kappa0 includes it)\n", nj,
                if (nj == 1L) "" else "s", attr(x, "jumps")))
}

print_surface_kappa <- function(x, ...) {
  along <- attr(x, "along")
  cat(sprintf("Tube coefficients over a %s in (%s, %s) with %d vertices (d = 2)\n",
              attr(x, "region_type"), along[1], along[2], nrow(attr(x, "region"))))
  print_trimmed(shown_kappa(x), ...)
  e <- shown_error(x)
  cat(sprintf("error estimates: %s; %s\n",
              paste(sprintf("%s %.2g", names(e), e), collapse = ", "),
              process_name(attr(x, "df"))))
  print_implied_error(x)
  invisible(x)
}
