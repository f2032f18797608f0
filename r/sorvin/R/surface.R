# Surface area: for a band over a region M of two covariates the area of
# T(M) on the unit sphere and the length of T along M's boundary, by the
# geometry engine (adaptive tensor Clenshaw-Curtis cells over the region,
# cut along the source's break lines; the boundary as one curve with a
# break at each corner and break line), to the
# tolerances the accuracy policy sets (docs/surfaces.md derives the
# coefficients from them).

# kappa = (area, boundary / 2, 1 - area / (2 pi)) of T over the polygon V
# (counter-clockwise vertices, as surface_region() gives them): the list
# of curve_kappa() with a point (x, y) as `where`.  The source's breaks,
# a list of two vectors, are lines x = b and y = b across which its rows
# are only piecewise smooth: the quadrature's cells do not straddle them.
surface_kappa <- function(src, V, policy) {
  # A step of the progress bar per evaluation the engine asks for.
  progress_start(40L)
  on.exit(progress_end(), add = TRUE)
  p <- as.integer(src$p)
  f <- engine_closures(src, p)$f
  br <- function(b) sort(unique(as.double(b)))
  res <- .Call("sorvin_surface_kappa", f, environment(), p,
               matrix(as.double(V), ncol = 2L), policy, br(src$breaks[[1]]), br(src$breaks[[2]]),
               PACKAGE = "sorvin")
  engine_status(res, src, "surface area", f)
}
