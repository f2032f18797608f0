# The domain of a band: a curve (a range of one covariate, with the first
# derivative if asked) or a surface (a region of two).  The engine builds
# one from a source and the caller's from/to, region and deriv; its class
# picks the coefficients (kappa.R), the grid and the printing.

new_domain <- function(src, from = NULL, to = NULL, region = NULL, deriv = 0) {
  deriv <- check_deriv(deriv)
  if (length(src$along) == 2L) surface_domain(src, from, to, region, deriv)
  else curve_domain(src, from, to, region, deriv)
}

curve_domain <- function(src, from, to, region, deriv) {
  if (!is.null(region))
    stop("'region' is for surfaces: give 'along' two covariates", call. = FALSE)
  like <- src$data[[src$along]]
  range <- check_range(time_number(from, like), time_number(to, like), source_range(src),
                       src$along, attr(src$data, "extent"))
  out <- derived_source(src, deriv, range[1], range[2])
  # A source whose df depends on the contrasts (an lmer fit's Satterthwaite
  # df) takes the smallest over the band's own rows on its range.
  if (is.function(out$ddf)) out$df <- out$ddf(out$rows(range_points(NULL, range)))
  structure(list(source = out, base = src, range = range, deriv = deriv), class = "sorvin_curve")
}

surface_domain <- function(src, from, to, region, deriv) {
  if (deriv == 1L)
    stop("'deriv' = 1 is for curves: a surface has no one direction to differentiate along",
         call. = FALSE)
  structure(list(source = src, base = src,
                 region = surface_region(region, from, to, source_xdata(src), src$along)),
            class = "sorvin_surface_domain")
}

print.sorvin_curve <- function(x, ...) {
  cat(sprintf("A curve of %s along %s in [%g, %g]\n", x$source$what, x$source$along,
              x$range[1], x$range[2]))
  invisible(x)
}

print.sorvin_surface_domain <- function(x, ...) {
  reg <- x$region
  cat(sprintf("A surface of %s over a %s in (%s, %s) with %d vertices\n", x$source$what,
              reg$type, x$source$along[1], x$source$along[2], nrow(reg$vertices)))
  invisible(x)
}

# The source of the first derivative over [from, to]: rows (and the fit's
# own estimate) with an exact derivative where they take `deriv`, central
# differences otherwise; offsets drop out.
derived_source <- function(src, deriv, from, to) {
  if (deriv == 0L) return(src)
  out <- src
  out$rows <- if (takes_deriv(src$rows)) function(x) src$rows(x, deriv = 1L)
              else derivative_rows(src$rows, from, to, src$breaks)
  out$estimate <- if (takes_deriv(src$estimate)) function(x) src$estimate(x, deriv = 1L)
  out$what <- "derivative"
  transformed_pieces(out, list(src), "derivative")
}

takes_deriv <- function(f) is.function(f) && "deriv" %in% names(formals(f))

# The rows of the first derivative by the engine's difference rule
# (geometry.h, derivative_rows): fourth-order differences, one-sided
# within two steps of an end of [from, to] or of a break, never across
# one, so rows that are only piecewise smooth keep each piece's slope (at
# a break itself the right piece's).  The rows' width is read from their
# first evaluation; an error in them is raised again as it was.
derivative_rows <- function(rows, from, to, breaks = NULL) {
  force(rows)
  br <- sorted_unique(breaks[breaks > from & breaks < to])
  width <- NULL
  names <- NULL
  function(x) {
    x <- as.double(x)
    if (is.null(width)) {
      B <- rows(x[1])
      width <<- ncol(B)
      names <<- colnames(B)
    }
    f <- function(z) tryCatch({
      B <- rows(z)
      if (!is.matrix(B) || ncol(B) != width || nrow(B) != length(z))
        stop("the source's rows do not have one row per point and the same columns throughout",
             call. = FALSE)
      t(matrix(as.double(B), nrow(B)))
    }, error = function(e) e)
    res <- .Call("sorvin_derivative_rows", f, environment(), as.integer(width), x,
                 as.double(c(from, to)), br, PACKAGE = "sorvin")
    if (res$status == 1L && !is.null(res$condition)) stop(res$condition)
    if (res$status != 0L)
      stop(sprintf("the derivative's rows could not be computed: %s", engine_message(res$status)),
           call. = FALSE)
    out <- t(res$rows)
    colnames(out) <- names
    out
  }
}

check_deriv <- function(deriv) {
  if (!is.numeric(deriv) || length(deriv) != 1L || !deriv %in% c(0, 1))
    stop("'deriv' must be 0 or 1", call. = FALSE)
  as.integer(deriv)
}

# [from, to], by default the data's range rx (source_range(); NULL
# without data); warns where it reaches beyond rx and the source's own
# extent (a cyclic smooth's period).
check_range <- function(from, to, rx, along, extent = NULL) {
  xdata <- rx
  # Without the data (a fit that keeps none of them, or whose data are gone
  # or have changed since) the range is the caller's.
  need <- function(arg)
    stop(sprintf(paste0("'%s' is required: the data of %s the fit was made on are not at hand ",
                        "(not kept, or gone or changed since) to take the range from"),
                 arg, paste(along, collapse = " and ")), call. = FALSE)
  if (is.null(from)) {
    if (is.null(xdata)) need("from")
    from <- rx[1]
  }
  if (is.null(to)) {
    if (is.null(xdata)) need("to")
    to <- rx[2]
  }
  if (!is.numeric(from) || length(from) != 1L || !is.finite(from))
    stop("'from' must be a single finite number", call. = FALSE)
  if (!is.numeric(to) || length(to) != 1L || !is.finite(to))
    stop("'to' must be a single finite number", call. = FALSE)
  if (from >= to) stop("'from' must be less than 'to'", call. = FALSE)
  if (!is.null(xdata)) {
    r <- range(rx, extent)
    if (from < r[1] || to > r[2])
      warning(sprintf("[%g, %g] reaches beyond the data's %s in [%g, %g]: the band extrapolates",
                      from, to, along, r[1], r[2]), call. = FALSE)
  }
  c(from, to)
}

# The grid of a band: n points along a curve (201 by default) or an
# n[1] x n[2] grid over the region's box (51 x 51 by default), of which
# the band evaluates the points inside the region (the engine's grid).  Returns the grid's
# points as the band's first columns, the points to evaluate, which grid
# points they are, and the grid's size.
domain_grid <- function(dom, n) UseMethod("domain_grid")

domain_grid.sorvin_curve <- function(dom, n) {
  if (is.null(n)) n <- 201L
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != round(n) || n < 2)
    stop("'n' must be a single whole number of at least 2", call. = FALSE)
  x <- seq(dom$range[1], dom$range[2], length.out = n)
  # The frame of one numeric column without data.frame()'s checks.
  points <- structure(list(x = x), row.names = c(NA_integer_, -length(x)), class = "data.frame")
  list(points = points, x = x, inside = rep(TRUE, n), grid = NULL)
}

domain_grid.sorvin_surface_domain <- function(dom, n) {
  if (is.null(n)) n <- c(51L, 51L)
  if (length(n) == 1L) n <- rep(n, 2L)
  if (!is.numeric(n) || length(n) != 2L || any(!is.finite(n)) || any(n != round(n)) || any(n < 2))
    stop("'n' must be one or two whole numbers of at least 2 (the grid over the surface)",
         call. = FALSE)
  n <- as.integer(n)
  reg <- dom$region
  g <- .Call("sorvin_region_grid", as.double(reg$from), as.double(reg$to), n,
             matrix(as.double(reg$vertices), ncol = 2L), PACKAGE = "sorvin")
  P <- cbind(rep(g$gx, n[2]), rep(g$gy, each = n[1]))
  inside <- g$inside
  points <- data.frame(P[, 1], P[, 2])
  names(points) <- dom$source$along
  list(points = points, x = P[inside, , drop = FALSE], inside = inside, grid = n)
}

# domain_kappa() of a domain, kept with its source (field memo) for the
# next band of the same domain, accuracy policy (level, side, tol) and
# process: a source reused for band after band computes each kappa once.
# A source's copies with other rows (a derivative, a difference) share
# its memo, so an entry's key holds the rows and directions it was
# computed from: it serves only a source with those very functions.  A kappa whose
# computation warned is not kept (its warning is the user's every time).
#
# One entry per domain (its key all but level and side), an environment
# holding the kappas computed for it by list(level, side) (the 64 latest)
# and the latest of them: a band at a new level compares one domain key
# and a few short policy keys, not every kept key whole.
kept_kappa <- function(dom, tol = NULL, level = 0.95, side = "two.sided") {
  memo <- dom$source$memo
  if (!is.environment(memo)) return(domain_kappa(dom, tol, level, side))
  key <- kappa_key(dom, tol)
  hit <- memo_find(memo, "kappa", key)
  policy_kappa(dom, tol, level, side, if (!is.null(hit)) hit$value, memo, key)
}

# The key of a domain's entry in its source's memo (all but level and side).
kappa_key <- function(dom, tol) {
  src <- dom$source
  list(class(dom)[1], dom$range, dom$deriv, dom$region$vertices, tol, src$df, src$breaks,
       src$accuracy, src$reference, src$rows, src$dirs)
}

# The kappa at level and side from the domain's entry `kept` (NULL where
# there is none yet, then made under key in memo): the one kept for that
# policy, or the engine's rule on the latest one (kappa_again()), or
# (where compute is TRUE; NULL otherwise) computed.
policy_kappa <- function(dom, tol, level, side, kept, memo, key, compute = TRUE) {
  pol <- list(level, side)
  if (!is.null(kept)) for (e in kept$policies) if (identical(e$key, pol)) return(e$value)
  again <- if (!is.null(kept)) kappa_again(dom, kept$latest, tol, level, side)
  if (!is.null(again)) return(keep_policy(memo, key, kept, pol, again))
  if (!compute) return(NULL)
  warned <- FALSE
  kappa <- withCallingHandlers(domain_kappa(dom, tol, level, side),
                               warning = function(w) warned <<- TRUE)
  if (warned) kappa else keep_policy(memo, key, kept, pol, kappa)
}

# Keeps kappa under the domain's entry `kept` (made and kept in the memo
# under key where NULL) for the policy pol; returns kappa.
keep_policy <- function(memo, key, kept, pol, kappa) {
  if (is.null(kept)) {
    kept <- new.env(parent = emptyenv())
    memo_keep(memo, "kappa", key, kept)
  }
  memo_keep(kept, "policies", pol, kappa)
  kept$latest <- kappa
  kappa
}

# A kappa at another level or side from `old`, the latest kept for the
# same domain (kept_kappa()'s entry): the engine's kappa_again()
# gives the band's critical value at the new policy from the kept
# coefficients where their errors are within the tolerances that policy
# sets on them (the quadrature, run again, would stop at those errors or
# before: the same coefficients to their accuracy, c to the policy's
# target); NULL where they are not, or with a tol of the caller's.
kappa_again <- function(dom, old, tol, level, side) {
  if (!is.null(tol) || is.null(old)) return(NULL)
  a <- rule_args(old)
  # A curve's kappa keeps the error of kappa0 alone (kappa1 is exact).
  err <- as.double(attr(old, "error"))
  err <- c(err, numeric(length(a$kappa) - length(err)))
  pol <- accuracy_policy(dom$source, tol, level, side)
  res <- .Call("sorvin_kappa_again", a$kappa, err, a$shape, a$closed, pol, PACKAGE = "sorvin")
  if (!identical(res$status, 0L)) return(NULL)
  attr(old, "critical") <- res$c
  attr(old, "bound") <- res$bound
  attr(old, "c_error") <- res$c_error
  attr(old, "policy") <- pol
  old
}
