# Polygon geometry for the region of a surface: areas, simplicity,
# triangulation by ear clipping, which points lie inside, and the region
# of a band from a rectangle, the data's hull or a polygon.

# Twice the signed area of a polygon (counter-clockwise positive).
polygon_area_twice <- function(V) {
  j <- c(seq_len(nrow(V))[-1L], 1L)
  sum(V[, 1] * V[j, 2] - V[j, 1] * V[, 2])
}

orient <- function(a, b, c) (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1])

# The areas of the triangles (A[i, ], B[i, ], C[i, ]).
triangle_areas <- function(A, B, C)
  abs((B[, 1] - A[, 1]) * (C[, 2] - A[, 2]) - (B[, 2] - A[, 2]) * (C[, 1] - A[, 1])) / 2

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
    if (is.null(V) || abs(polygon_area_twice(V)) <= 1e-12 * prod(apply(V0, 2, function(v) diff(range(v))) + 1e-300))
      stop(sprintf("'region'%s has zero area", if (type == "hull") " = \"hull\": the data's hull" else ""),
           call. = FALSE)
    if (polygon_area_twice(V) < 0) V <- V[rev(seq_len(nrow(V))), , drop = FALSE]
    lo <- if (is.null(from)) apply(V, 2, min) else pair_arg(from, "from")
    hi <- if (is.null(to)) apply(V, 2, max) else pair_arg(to, "to")
    if (any(lo >= hi)) stop("'from' must be less than 'to' in both covariates", call. = FALSE)
    if (type == "polygon" && !is.null(pts)) polygon_extrapolates(V, pts, along)
  }
  list(type = type, vertices = V, triangles = ear_clip(V), from = lo, to = hi,
       area = polygon_area_twice(V) / 2)
}

# The warning that a polygon region extrapolates: it lies wholly outside
# the data's hull (no vertex of either inside the other).  A polygon the
# caller draws partly past the data is taken as meant.
polygon_extrapolates <- function(V, pts, along) {
  u <- unique(pts)
  if (nrow(u) < 3L) return(invisible())
  H <- u[rev(grDevices::chull(u)), , drop = FALSE]
  if (!any(in_polygon(V, H)) && !any(in_polygon(H, V)))
    warning(sprintf("the polygon lies outside the data's hull of %s and %s: the band extrapolates",
                    along[1], along[2]), call. = FALSE)
}
