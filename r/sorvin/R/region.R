# The region of a surface band from a rectangle, the data's hull or a
# polygon; the polygon geometry (cleaning, simplicity, orientation, which
# points lie inside) is the geometry engine's.

# The engine's region of a polygon: list(status, vertices cleaned and
# counter-clockwise, area).
engine_region <- function(V) .Call("sorvin_region", matrix(as.double(V), ncol = 2L),
                                   PACKAGE = "sorvin")

# Which points (rows of P) lie in the polygon V, its edges included to a
# relative 1e-9 of its scale.
in_polygon <- function(P, V) .Call("sorvin_in_polygon", matrix(as.double(P), ncol = 2L),
                                   matrix(as.double(V), ncol = 2L), PACKAGE = "sorvin")

pair_arg <- function(v, name) {
  if (!is.numeric(v) || length(v) != 2L || any(!is.finite(v)))
    stop(sprintf("'%s' must be two finite numbers for a surface (one per covariate in 'along')",
                 name), call. = FALSE)
  as.double(v)
}

# The region of a surface band: a rectangle (from, to), the convex hull of
# the data, or a polygon; from and to then default to its bounding box and
# set the output grid.  Returns its vertices counter-clockwise, the
# grid's box and a name.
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
      # The hull passes over repeated points: unique() (slow on 10^5 rows)
      # only to tell too few points from points on a line.
      V <- data_hull(pts)
      if (nrow(V) < 3L && nrow(unique(pts)) < 3L)
        stop("'region' = \"hull\" needs at least three distinct data points", call. = FALSE)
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
    r <- engine_region(unname(V))
    if (r$status == -5L) stop("'region': the polygon crosses itself", call. = FALSE)
    if (r$status == -6L)
      stop(sprintf("'region'%s has zero area", if (type == "hull") " = \"hull\": the data's hull" else ""),
           call. = FALSE)
    if (r$status == -7L) stop("'region': the polygon could not be triangulated", call. = FALSE)
    if (r$status != 0L) stop("'region': the polygon is not valid", call. = FALSE)
    V <- r$vertices
    lo <- if (is.null(from)) apply(V, 2, min) else pair_arg(from, "from")
    hi <- if (is.null(to)) apply(V, 2, max) else pair_arg(to, "to")
    if (any(lo >= hi)) stop("'from' must be less than 'to' in both covariates", call. = FALSE)
    if (type == "polygon" && !is.null(pts)) polygon_extrapolates(V, pts, along)
  }
  list(type = type, vertices = V, from = lo, to = hi)
}

# The convex hull of the data's points (rows), counter-clockwise without
# collinear points: the engine's (fewer than three rows when they are
# collinear).
data_hull <- function(pts) .Call("sorvin_convex_hull", matrix(as.double(pts), ncol = 2L),
                                 PACKAGE = "sorvin")

# The warning that a polygon region extrapolates: it lies wholly outside
# the data's hull (no vertex of either inside the other).  A polygon the
# caller draws partly past the data is taken as meant.
polygon_extrapolates <- function(V, pts, along) {
  H <- data_hull(pts)
  if (nrow(H) < 3L) return(invisible())
  if (!any(in_polygon(V, H)) && !any(in_polygon(H, V)))
    warning(sprintf("the polygon lies outside the data's hull of %s and %s: the band extrapolates",
                    along[1], along[2]), call. = FALSE)
}
