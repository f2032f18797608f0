# The engine every method feeds.  A method describes its fit as a source:
#   rows(x)   the rows b(x) (one per point of x) whose product with `coef`
#             is the estimate: design rows for a basis fit, operator rows
#             for a smoother;
#   dirs(B)   the directions u(x) (one column per row of B), with
#             se(x) = scale * |u(x)|;
#   coef, scale, df, p (the length of a row), the covariate
#   `along`, its data `xdata`, the response `ydata`, the values `at` of
#   the other covariates, for glm and gam the family (inverse link), and
#   optionally estimate(x), the fit's own prediction, where rows %*% coef
#   is not it exactly.
# Rows may carry an offset as their attribute "model.offset", as mgcv's
# lpmatrix does; derivative rows drop it.
# From a source the engine computes the tube coefficients and the band.

new_source <- function(rows, dirs, coef, p, from, to, deriv = 0L, scale = 1, df = Inf,
                       along = "x", xdata = NULL, ydata = NULL, at = NULL, family = NULL,
                       what = "fit", data_scale = "link", estimate = NULL, region = NULL) {
  src <- list(rows = rows, base_rows = rows, deriv = deriv, dirs = dirs, coef = coef, p = p,
              scale = scale, df = df, along = along, xdata = xdata, ydata = ydata, at = at,
              family = family, what = what, data_scale = data_scale, estimate = estimate)
  if (length(along) == 2L) {
    if (deriv == 1L)
      stop("'deriv' = 1 is for curves: a surface has no one direction to differentiate along",
           call. = FALSE)
    src$d <- 2L
    src$region <- surface_region(region, from, to, xdata, along)
  } else {
    if (!is.null(region))
      stop("'region' is for surfaces: give 'along' two covariates", call. = FALSE)
    src$d <- 1L
    src$range <- check_range(from, to, xdata, along)
    if (deriv == 1L) {
      src$rows <- derivative_rows(rows, src$range[1], src$range[2])
      src$what <- "derivative"
    }
  }
  # The data are drawn with a band of the fit only.
  if (src$what != "fit") src$ydata <- NULL
  src
}

# Methods whose argument list ends in ... take nothing more.
no_more_arguments <- function(...) {
  if (length(list(...)))
    stop(sprintf("unused argument %s", names(list(...))[1]), call. = FALSE)
}

# Points evaluated at once: rows of at most about 2^20 numbers.
chunk_size <- function(src) max(1L, floor(2^20 / max(1, src$p)))

# Central differences of the rows for the first derivative, with step
# h = 6e-6 (to - from), about the cube root of the double epsilon: the
# truncation error h^2 f'''/6 and the rounding error eps |f| / h are then
# both near 1e-11 relative for a smooth basis (exact for quadratics up to
# rounding).  Within h of an end the second-order one-sided difference
# keeps the points inside [from, to].
derivative_rows <- function(rows, from, to) {
  force(rows)
  h <- 6e-6 * (to - from)
  function(x) {
    lo <- x - h < from
    hi <- x + h > to
    mid <- !(lo | hi)
    B <- NULL
    put <- function(B, i, value) {
      if (is.null(B)) B <- matrix(0, length(x), ncol(value))
      B[i, ] <- value
      B
    }
    if (any(mid)) {
      xm <- x[mid]
      B <- put(B, mid, (rows(xm + h) - rows(xm - h)) / ((xm + h) - (xm - h)))
    }
    if (any(lo)) {
      xl <- x[lo]
      B <- put(B, lo, (-3 * rows(xl) + 4 * rows(xl + h) - rows(xl + 2 * h)) / (2 * h))
    }
    if (any(hi & !lo)) {
      i <- hi & !lo
      xh <- x[i]
      B <- put(B, i, (3 * rows(xh) - 4 * rows(xh - h) + rows(xh - 2 * h)) / (2 * h))
    }
    B
  }
}

# Directions at x, in chunks; stops where se(x) = 0.
# Points along a curve (a vector) or over a surface (a two-column matrix):
# how many, and the ones at indices i.
npoints <- function(x) NROW(x)
some_points <- function(x, i) if (is.matrix(x)) x[i, , drop = FALSE] else x[i]

# Chunks of at most chunk_size(src) points, in order.
chunks <- function(src, x) {
  n <- npoints(x)
  size <- chunk_size(src)
  lapply(seq(1L, n, by = size), function(start) start:min(n, start + size - 1L))
}

# The directions at the points x, one column per point.
directions <- function(src, x) {
  U <- NULL
  for (i in chunks(src, x)) {
    Ui <- src$dirs(src$rows(some_points(x, i)))
    if (is.null(U)) U <- matrix(0, nrow(Ui), npoints(x))
    U[, i] <- Ui
  }
  U
}

# The lengths of the columns of U; stop_at(j) is called for the first
# column j whose length is 0 (below 1e-12 of the longest).
checked_lengths <- function(U, stop_at) {
  len <- sqrt(colSums(U^2))
  zero <- which(!(len > 1e-12 * max(len)))
  if (length(zero)) stop_at(zero[1])
  len
}

unit_directions <- function(src, x) {
  U <- directions(src, x)
  len <- checked_lengths(U, function(j) stop_zero_se(src, x[j]))
  U / rep(len, each = nrow(U))
}

# The estimate and its standard error at the points x, in chunks.
estimate_se <- function(src, x) {
  est <- se <- numeric(npoints(x))
  for (i in chunks(src, x)) {
    xi <- some_points(x, i)
    B <- src$rows(xi)
    offset <- attr(B, "model.offset")
    est[i] <- if (!is.null(src$estimate)) src$estimate(xi)
              else drop(B %*% src$coef) + if (is.null(offset)) 0 else offset
    se[i] <- src$scale * sqrt(colSums(src$dirs(B)^2))
  }
  list(est = est, se = se)
}

stop_zero_se <- function(src, where, how = "") {
  # An edge of a surface's region says where on the surface.
  if (!is.null(src$surface)) stop_zero_se2(src$surface, src$point(where))
  stop(sprintf(paste0("the standard error is 0 at %s = %s%s, so the band is degenerate there; ",
                      "choose a range without that point%s"),
               src$along, format(where, digits = 8), how,
               if (src$what == "terms") " or band the whole predictor (terms = NULL)" else ""),
       call. = FALSE)
}

# The sum of the great-circle arcs between neighbouring columns of T, with
# the largest chord and the index of the step it spans.
arc_length <- function(T) {
  chord <- sqrt(colSums((T[, -1L, drop = FALSE] - T[, -ncol(T), drop = FALSE])^2))
  list(length = sum(2 * asin(pmin(chord / 2, 1))), turn = max(chord), at = which.max(chord))
}

# Where se(x) crosses 0 between grid points T flips to -T.  A step [a, b]
# whose chord `turn` exceeds that of 2 radians is bisected toward its
# larger turn 50 times: a fast but smooth turn spreads over the halves, a
# flip stays in one of them.
check_flip <- function(src, turn, a, b) {
  if (!(turn > 2 * sin(1))) return(invisible())
  Ta <- unit_directions(src, a)
  Tb <- unit_directions(src, b)
  for (k in 1:50) {
    m <- (a + b) / 2
    Tm <- unit_directions(src, m)
    if (sum((Tm - Ta)^2) >= sum((Tb - Tm)^2)) {
      b <- m
      Tb <- Tm
    } else {
      a <- m
      Ta <- Tm
    }
    if (sqrt(sum((Tb - Ta)^2)) <= 2 * sin(1)) return(invisible())
  }
  stop_zero_se(src, (a + b) / 2, " (the fit's directions reverse there)")
}

# Whether the columns T(from), T(from + h), T(to - h), T(to) close a curve:
# its ends meet and it runs on through the join in the same direction (a
# curve folded back on itself is not closed).
is_closed <- function(ends) {
  sqrt(sum((ends[, 4L] - ends[, 1L])^2)) <= 1e-7 &&
    sum((ends[, 2L] - ends[, 1L]) * (ends[, 4L] - ends[, 3L])) > 0
}

# The length of T = u/|u| over [from, to]: sums of great-circle arcs over
# 16, 32, 64, ... equal steps, extrapolated by Romberg's scheme up to the
# h^6 term (the error of the arc sum is a series in h^2 for a smooth
# curve; for a spline's, whose derivatives jump at the knots, the higher
# columns gain less but the estimate below still holds); stops when two
# successive extrapolated values agree to a relative `tol`, whose
# difference is the error estimate.  Also whether T closes up (T(from) = T(to) and the curve runs
# on through the join in the same direction): a closed curve has no ends.
curve_length <- function(src, from, to, tol = 1e-8, max_steps = 2^17) {
  steps <- 16L
  T <- unit_directions(src, seq(from, to, length.out = steps + 1L))
  store <- as.double(nrow(T)) * max_steps <= 2^23
  row <- arc_length(T)$length  # the last row of the Romberg table
  prev <- NA_real_
  err <- Inf
  repeat {
    steps <- 2L * steps
    h <- (to - from) / steps
    if (store) {
      Tn <- matrix(0, nrow(T), steps + 1L)
      Tn[, seq(1L, steps + 1L, by = 2L)] <- T
      Tn[, seq(2L, steps, by = 2L)] <- unit_directions(src, from + h * seq(1L, steps, by = 2L))
      T <- Tn
      arcs <- arc_length(T)
    } else {
      arcs <- chunked_length(src, from, to, steps)
    }
    new_row <- arcs$length
    for (j in seq_len(min(length(row), 3L)))
      new_row[j + 1L] <- new_row[j] + (new_row[j] - row[j]) / (4^j - 1)
    row <- new_row
    R <- row[length(row)]
    if (!is.na(prev)) {
      err <- abs(R - prev)
      if (err <= tol * R || err < 1e-15) break
    }
    prev <- R
    if (steps >= max_steps) {
      warning(sprintf("the curve length did not settle to %g in %d steps (error estimate %.2g)",
                      tol, steps, err), call. = FALSE)
      break
    }
  }
  # Settled with a reversal in one step: se crosses 0 there.
  check_flip(src, arcs$turn, from + h * (arcs$at - 1L), from + h * arcs$at)
  ends <- if (store) T[, c(1L, 2L, steps, steps + 1L)]
          else unit_directions(src, c(from, from + h, to - h, to))
  list(length = R, error = err, closed = is_closed(ends), steps = steps)
}

# A curve that is smooth between known breaks (a loess's vertices, where
# its interpolation is only once differentiable): the sum of the lengths
# between them, each settled on its own (to `tol` relative to the whole).
piecewise_length <- function(src, from, to, tol, max_steps) {
  b <- sort(unique(c(from, src$breaks[src$breaks > from & src$breaks < to], to)))
  pieces <- lapply(seq_len(length(b) - 1L), function(i) {
    piece <- src
    # Differences that stay inside the piece: one-sided at its ends.
    if (isTRUE(src$deriv == 1L)) piece$rows <- derivative_rows(src$base_rows, b[i], b[i + 1L])
    cl <- curve_length(piece, b[i], b[i + 1L], tol, max_steps)
    cl$closed <- NULL
    cl
  })
  total <- sum(vapply(pieces, `[[`, 0, "length"))
  ends <- unit_directions(src, c(from, from + (to - from) * 2^-20, to - (to - from) * 2^-20, to))
  list(length = total, error = sum(vapply(pieces, `[[`, 0, "error")), closed = is_closed(ends),
       steps = sum(vapply(pieces, `[[`, 0, "steps")))
}

# The arc sum over `steps` equal steps without holding every direction.
chunked_length <- function(src, from, to, steps) {
  x <- seq(from, to, length.out = steps + 1L)
  total <- list(length = 0, turn = -Inf, at = NA_integer_)
  last <- NULL
  for (i in chunks(src, x)) {
    T <- unit_directions(src, x[i])
    start <- i[1]
    first <- start
    if (!is.null(last)) {
      T <- cbind(last, T)
      first <- start - 1L
    }
    arcs <- arc_length(T)
    total$length <- total$length + arcs$length
    if (arcs$turn > total$turn) {
      total$turn <- arcs$turn
      total$at <- first - 1L + arcs$at
    }
    last <- T[, ncol(T)]
  }
  total
}

check_range <- function(from, to, xdata, along) {
  if (is.null(from)) {
    if (is.null(xdata)) stop("'from' is required", call. = FALSE)
    from <- min(xdata)
  }
  if (is.null(to)) {
    if (is.null(xdata)) stop("'to' is required", call. = FALSE)
    to <- max(xdata)
  }
  if (!is.numeric(from) || length(from) != 1L || !is.finite(from))
    stop("'from' must be a single finite number", call. = FALSE)
  if (!is.numeric(to) || length(to) != 1L || !is.finite(to))
    stop("'to' must be a single finite number", call. = FALSE)
  if (from >= to) stop("'from' must be less than 'to'", call. = FALSE)
  if (!is.null(xdata)) {
    r <- range(xdata)
    if (from < r[1] || to > r[2])
      warning(sprintf("[%g, %g] reaches beyond the data's %s in [%g, %g]: the band extrapolates",
                      from, to, along, r[1], r[2]), call. = FALSE)
  }
  c(from, to)
}

source_kappa <- function(src, tol = 1e-8) {
  if (!is.numeric(tol) || length(tol) != 1L || !(tol > 0 && tol < 0.1))
    stop("'tol' must be a single number in (0, 0.1)", call. = FALSE)
  if (src$d == 2L) return(surface_kappa(src, tol))
  r <- src$range
  max_steps <- if (is.null(src$max_steps)) 2^17 else src$max_steps
  cl <- if (is.null(src$breaks)) curve_length(src, r[1], r[2], tol, max_steps)
        else piecewise_length(src, r[1], r[2], tol, max_steps)
  structure(c(kappa0 = cl$length, kappa1 = if (cl$closed) 0 else 1),
            d = 1L, df = src$df, error = cl$error, closed = cl$closed,
            range = r, along = src$along, class = "sorvin_kappa")
}

print.sorvin_kappa <- function(x, ...) {
  if (identical(attr(x, "d"), 2L)) return(print_surface_kappa(x, ...))
  r <- attr(x, "range")
  cat(sprintf("Tube coefficients over %s in [%g, %g] (d = %d%s)\n", attr(x, "along"),
              r[1], r[2], attr(x, "d"), if (isTRUE(attr(x, "closed"))) ", a closed curve" else ""))
  print(c(unclass(x)[seq_along(x)]), ...)
  cat(sprintf("error estimate of kappa0: %.2g; process: %s\n", attr(x, "error"),
              process_name(attr(x, "df"))))
  invisible(x)
}

process_name <- function(df) {
  if (is.null(df) || is.infinite(df) || df > GAUSSIAN_DF) "Gaussian"
  else sprintf("t with %s degrees of freedom", format(df, digits = 6))
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1)
    stop("'level' must be a single number strictly between 0 and 1", call. = FALSE)
}

check_n <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != round(n) || n < 2)
    stop("'n' must be a single whole number of at least 2", call. = FALSE)
  as.integer(n)
}

source_band <- function(src, level, n, side, type, tol = 1e-8) {
  check_level(level)
  if (src$d == 2L) return(surface_band(src, level, n, side, type, tol))
  n <- check_n(if (is.null(n)) 201L else n)
  side <- match.arg(side, sides)
  type <- match.arg(type, c("link", "response"))
  if (type == "response" && is.null(src$family))
    stop("'type' = \"response\" needs a fit with a link (glm or gam)", call. = FALSE)
  kappa <- source_kappa(src, tol)
  r <- attr(kappa, "range")
  cv <- critical_value(kappa, 1L, level, src$df, side)
  x <- seq(r[1], r[2], length.out = n)
  fs <- estimate_se(src, x)
  band <- band_frame(curve_points(x, src$along), fs$est, fs$se, cv, side,
                     if (type == "response") src$family)
  structure(band, kappa = kappa, df = src$df, level = level, at = src$at, side = side,
            type = type, along = src$along, what = src$what,
            data = band_data(src, type, "x"), class = c("sorvin_band", "data.frame"))
}

# The data beside the band, where they are on its scale: the covariate(s)
# under `names`, and y.
band_data <- function(src, type, names) {
  if (is.null(src$xdata) || is.null(src$ydata) || type != src$data_scale) return(NULL)
  d <- data.frame(src$xdata, src$ydata)
  names(d) <- c(names, "y")
  d
}

# The points of a curve as the band's first columns: x, and again under
# the covariate's name.
curve_points <- function(x, along) {
  out <- data.frame(x = x)
  if (along != "x") out[[along]] <- x
  out
}

# The band's columns: the points, fit, se, lower, upper (infinite on the
# open side of a one-sided band, NA where there is no estimate) and
# critical; with a family, the link-scale band mapped through its inverse
# link (se by the delta method).
band_frame <- function(points, est, se, cv, side, family = NULL) {
  open <- ifelse(is.na(est), NA, Inf)
  lower <- if (side == "upper") -open else est - cv * se
  upper <- if (side == "lower") open else est + cv * se
  fit <- est
  if (!is.null(family)) {
    a <- family$linkinv(lower)
    b <- family$linkinv(upper)
    lower <- pmin(a, b)
    upper <- pmax(a, b)
    se <- abs(family$mu.eta(est)) * se
    fit <- family$linkinv(est)
  }
  cbind(points, data.frame(fit = fit, se = se, lower = lower, upper = upper, critical = cv))
}
