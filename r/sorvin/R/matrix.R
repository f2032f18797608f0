# A matrix of directions: rows = points along a curve in order (or of an
# n1 x n2 grid with `shape`), columns = the coordinates of u(x), se =
# scale |u|.  For those who have their directions but no fit.

# kappa0 is the length of the polygon of great-circle arcs through the rows
# (its error estimate: a third of its difference from the polygon through
# every other row).

# The engine's arc sum through the columns of T: c(length, error, turn,
# at).
arc_sum <- function(T) {
  r <- .Call("sorvin_arc_sum", matrix(as.double(T), nrow(T)), PACKAGE = "sorvin")
  c(length = r[1], error = r[2], turn = r[3], at = r[4])
}

# Whether the columns T(from), T(from + h), T(to - h), T(to) close a curve:
# its ends meet and it runs on through the join in the same direction (a
# curve folded back on itself is not closed).
is_closed <- function(ends) {
  sqrt(sum((ends[, 4L] - ends[, 1L])^2)) <= 1e-7 &&
    sum((ends[, 2L] - ends[, 1L]) * (ends[, 4L] - ends[, 3L])) > 0
}
tube_kappa.matrix <- function(fit, from = NULL, to = NULL, ..., closed = NA, shape = NULL) {
  no_more_arguments(...)
  T <- matrix_directions(fit)
  if (!is.null(shape)) return(mesh_source_kappa(T, shape))
  arcs <- arc_sum(T)
  if (is.na(closed)) closed <- is_closed(T[, c(1L, 2L, ncol(T) - 1L, ncol(T))])
  r <- c(if (is.null(from)) 1 else from, if (is.null(to)) nrow(fit) else to)
  new_kappa(c(arcs[["length"]], if (isTRUE(closed)) 0 else 1), Inf, arcs[["error"]], r, "x",
            isTRUE(closed), shape = matrix_shape(T, TRUE, zero_row))
}

simultaneous_band.matrix <- function(fit, level = 0.95, from = NULL, to = NULL, n = NULL, ...,
                                     estimate, df = Inf, scale = 1,
                                     side = c("two.sided", "upper", "lower"), shape = NULL) {
  check_level(level)
  side <- check_choice(side, c("two.sided", "upper", "lower"), "side")
  check_one_sided(level, side)
  if (missing(estimate) || !is.numeric(estimate) || length(estimate) != nrow(fit))
    stop("'estimate' must be a numeric vector with one value per row of 'fit'", call. = FALSE)
  if (!is.numeric(scale) || length(scale) != 1L || !(scale > 0) || !is.finite(scale))
    stop("'scale' must be a single positive number", call. = FALSE)
  if (!is.numeric(df) || length(df) != 1L || is.na(df) || !(df > 0))
    stop("'df' must be a single positive number (Inf for the Gaussian process)", call. = FALSE)
  kappa <- tube_kappa(fit, from, to, ..., shape = shape)
  attr(kappa, "df") <- df
  crit <- rule_critical(kappa, level, df, side)
  se <- scale * sqrt(rowSums(fit^2))
  if (!is.null(shape)) {
    points <- data.frame(x1 = rep(seq_len(shape[1]), shape[2]),
                         x2 = rep(seq_len(shape[2]), each = shape[1]))
    return(new_band(band_frame(points, estimate, se, crit$value, side), kappa, df, level, NULL,
                    side, "link", c("x1", "x2"), "fit", grid = as.integer(shape),
                    bound = crit$bound))
  }
  r <- attr(kappa, "range")
  points <- data.frame(x = seq(r[1], r[2], length.out = nrow(fit)))
  new_band(band_frame(points, estimate, se, crit$value, side), kappa, df, level, NULL, side,
           "link", "x", "fit", bound = crit$bound)
}

matrix_directions <- function(U) {
  if (!is.numeric(U) || !is.matrix(U) || nrow(U) < 3L || any(!is.finite(U)))
    stop("'fit' must be a finite numeric matrix with at least 3 rows", call. = FALSE)
  len <- checked_lengths(t(U), zero_row)
  t(U / len)
}

zero_row <- function(j) {
  stop(sprintf("the standard error is 0 at row %d of 'fit', so the band is degenerate there", j),
       call. = FALSE)
}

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
    list(area = area, length = arc_sum(T[, edge, drop = FALSE])[["length"]])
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
  new_kappa(c(m$area, m$length / 2, 1 - m$area / (2 * pi)), Inf,
            c(m$error, NA, m$error / (2 * pi)), rbind(from = c(1, 1), to = shape), c("x1", "x2"),
            region = rbind(c(1, 1), c(shape[1], 1), shape, c(1, shape[2])), region_type = "grid",
            shape = matrix_shape(T, FALSE, zero_row))
}
