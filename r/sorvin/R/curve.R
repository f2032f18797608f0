# Curve geometry: the length of T = u/|u| on the unit sphere along a
# curve of a source, by arc sums with Romberg extrapolation, whether it
# closes up, and where se crosses 0 between grid points.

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
  progress_start(log2(max_steps / 16))
  on.exit(progress_end(), add = TRUE)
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
    progress_tick()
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
      # A source whose limit is expected says so (accuracy$warn = FALSE):
      # the error estimate then reports it.
      if (!isFALSE(src$accuracy$warn)) warning(sprintf("the curve length did not settle to %g in %d steps (error estimate %.2g)",
                      tol, steps, err), call. = FALSE)
      break
    }
  }
  # Settled with a reversal in one step: se crosses 0 there.
  check_flip(src, arcs$turn, from + h * (arcs$at - 1L), from + h * arcs$at)
  ends <- if (store) T[, c(1L, 2L, steps, steps + 1L), drop = FALSE]
          else unit_directions(src, c(from, from + h, to - h, to))
  list(length = R, error = err, closed = is_closed(ends), steps = steps)
}

# A curve that is smooth between known breaks (a loess's vertices, where
# its interpolation is only once differentiable): the sum of the lengths
# between them, each settled on its own (to `tol` relative to the whole);
# piece(a, b) gives the source for [a, b].
piecewise_length <- function(src, from, to, breaks, piece, tol, max_steps) {
  b <- sort(unique(c(from, breaks[breaks > from & breaks < to], to)))
  progress_start(length(b) - 1L)
  on.exit(progress_end(), add = TRUE)
  pieces <- lapply(seq_len(length(b) - 1L), function(i) {
    on.exit(progress_tick())
    curve_length(piece(b[i], b[i + 1L]), b[i], b[i + 1L], tol, max_steps)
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
