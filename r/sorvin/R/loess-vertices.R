# The vertex operator of a loess fit with surface = "interpolate": the
# matrix M with M y = fit$kd$vval, from loess's definition and no refit.
# At each vertex v of the kd tree loess fits a local polynomial of its
# degree by weighted least squares: weights w_i T(|z_i - v| / h) with the
# tricube T(r) = (1 - r^3)^3 and h the distance to the q = floor(n span)-th
# nearest neighbour (span > 1: the largest distance times sqrt(span)),
# distances on the covariates scaled by their trimmed standard deviations
# (normalize = TRUE, two covariates) and blind to the conditionally
# parametric ones.  The vertex keeps the polynomial's constant and linear
# coefficients (value, then gradient on that scale).  The result carries
# the covariates in loess's order (that of the gradients), their scales and
# the vertices (one row each, on that scale).  Vertices: the 2^d
# corners of the box, then at each split, cells taken breadth first, the
# new corners on its cutting face.  Cost per vertex: one pass over the
# distances, a partial sort, and a least-squares fit on the q neighbours.
loess_vertex_operator <- function(fit) {
  lf <- loess_local_fits(fit)
  if (fit$pars$surface != "interpolate" || is.null(fit$kd))
    stop("'fit': the vertex operator needs surface = \"interpolate\"", call. = FALSE)
  d <- lf$d
  kd <- fit$kd
  vx <- loess_vertices(kd, d)
  nv <- nrow(vx)
  if (nv * (d + 1L) != length(kd$vval))
    stop("'fit': this loess fit's vertices could not be rebuilt", call. = FALSE)
  M <- lf$rows(vx)
  vval <- kd$vval
  if (fit$pars$degree == 0L) {
    # A local constant has no slope of its own: loess's are not rebuilt.
    slope <- rep(c(FALSE, rep(TRUE, d)), nv)
    if (max(abs(vval[slope])) > 0)
      stop("'fit': the vertex slopes of a degree-0 loess could not be reproduced", call. = FALSE)
  }
  if (max(abs(M %*% fit$y - vval)) > 1e-10 * max(abs(vval), 1))
    stop("'fit': this loess fit's vertex values could not be reproduced", call. = FALSE)
  structure(M, covariates = lf$covariates, scale = lf$scale, vertices = vx)
}

# The local fits of a loess in one or two covariates, as its definition
# above has them.  Returns rows(V): for each point (a row of V, on the
# scaled covariates in loess's order) the d + 1 rows, value then gradient,
# of the local polynomial's coefficients as linear maps of y (the gradient
# 0 for degree 0; the design: the constant, the linear terms, for degree 2
# the squares not dropped and the cross product); and the covariates'
# names in that order, their scales, and d.
loess_local_fits <- function(fit) {
  if (!inherits(fit, "loess")) stop("'fit' must be a loess fit", call. = FALSE)
  pars <- fit$pars
  if (pars$family != "gaussian" || pars$iterations != 1L)
    stop(sprintf("'fit': loess with family = \"%s\" is not linear in its response", pars$family),
         call. = FALSE)
  d <- ncol(fit$x)
  if (d > 2L) stop("'fit': a loess in more than two covariates is not supported", call. = FALSE)
  # loess puts the conditionally parametric covariates last: its box,
  # splits and gradients follow that order.
  parametric <- rep_len(as.logical(pars$parametric), d)
  perm <- order(parametric)
  x <- fit$x[, perm, drop = FALSE]
  n <- nrow(x)
  degree <- pars$degree
  w <- fit$weights
  scale <- if (d == 2L && isTRUE(pars$normalize)) apply(x, 2L, trimmed_sd) else rep(1, d)
  z <- x / rep(scale, each = n)
  # Conditionally parametric covariates leave the distance: the fit is
  # global in them.
  local <- !parametric[perm]
  if (!any(local)) stop("'fit': every covariate is parametric: no local fit", call. = FALSE)
  drop_sq <- rep_len(as.logical(pars$drop.square), d)[perm]
  span <- pars$span
  q <- floor(n * span)
  if (q < 1L) stop("'fit': the span leaves no neighbours", call. = FALSE)
  # The engine's local fits (sorvin_local_rows): distances over the local
  # covariates, tricube weights times w, a QR of the sqrt-weighted design
  # at each point.
  zz <- matrix(as.double(z), n)
  ww <- as.double(w)
  rows <- function(V) {
    M <- .Call("sorvin_local_rows", zz, ww, matrix(as.double(V), ncol = d), as.double(span),
               as.integer(degree), as.logical(parametric[perm]), as.logical(drop_sq),
               PACKAGE = "sorvin")
    if (is.null(M)) stop("'fit': too few distinct neighbours for a local fit", call. = FALSE)
    M
  }
  list(rows = rows, covariates = colnames(x), scale = scale, d = d)
}

# The standard deviation of x without its ceiling(n / 10) smallest and
# largest values: the scale loess's normalize = TRUE divides by.
trimmed_sd <- function(x) {
  n <- length(x)
  k <- (n + 9L) %/% 10L
  stats::sd(sort(x)[(k + 1L):(n - k)])
}

# The vertices of loess's kd tree in the order of kd$vval: the corners of
# the box (the first coordinate varying fastest), then for each cell that
# splits, in breadth-first order, the corners of its cutting face not
# already present.
loess_vertices <- function(kd, d) {
  box <- matrix(kd$vert, 2L, byrow = TRUE)
  corners <- function(lo, hi) {
    V <- matrix(0, 2L^d, d)
    bits <- seq_len(2L^d) - 1L
    for (j in seq_len(d)) V[, j] <- ifelse(bitwAnd(bits, 2L^(j - 1L)) > 0, hi[j], lo[j])
    V
  }
  V <- corners(box[1L, ], box[2L, ])
  a <- kd$a
  xi <- kd$xi
  lo <- list(box[1L, ])
  hi <- list(box[2L, ])
  last <- 1L
  p <- 1L
  while (p <= last) {
    j <- a[p]
    if (j != 0L) {
      l <- lo[[p]]
      u <- hi[[p]]
      u1 <- u
      u1[j] <- xi[p]
      l2 <- l
      l2[j] <- xi[p]
      lo[c(last + 1L, last + 2L)] <- list(l, l2)
      hi[c(last + 1L, last + 2L)] <- list(u1, u)
      last <- last + 2L
      face <- corners(l2, u1)
      face <- face[!duplicated(face), , drop = FALSE]
      old <- apply(face, 1L, function(f) any(colSums(abs(t(V) - f)) == 0))
      V <- rbind(V, face[!old, , drop = FALSE])
    }
    p <- p + 1L
  }
  V
}

# The leaf cells of loess's kd tree, cells numbered as loess_vertices
# walks them: a matrix with one row per leaf, its lower corner then its
# upper one (scaled covariates, loess's order).
loess_leaves <- function(kd, d) {
  box <- matrix(kd$vert, 2L, byrow = TRUE)
  lo <- list(box[1L, ])
  hi <- list(box[2L, ])
  leaves <- list()
  last <- 1L
  p <- 1L
  while (p <= last) {
    j <- kd$a[p]
    if (j != 0L) {
      u1 <- hi[[p]]
      u1[j] <- kd$xi[p]
      l2 <- lo[[p]]
      l2[j] <- kd$xi[p]
      lo[c(last + 1L, last + 2L)] <- list(lo[[p]], l2)
      hi[c(last + 1L, last + 2L)] <- list(u1, hi[[p]])
      last <- last + 2L
    } else leaves[[length(leaves) + 1L]] <- c(lo[[p]], hi[[p]])
    p <- p + 1L
  }
  do.call(rbind, leaves)
}

# The weights of loess's interpolation over two covariates: for points Z
# (rows, on the scaled covariates in loess's order) the matrix W with
# fit(z) = W vval, one column per entry of vval (each vertex's value, then
# its gradient).  Within a leaf cell [x0, x1] x [y0, y1] loess blends by
# the Boolean sum of cubic Hermite interpolation across each direction:
#   F = P1 + P2 - P1 P2,
# P1 the Hermite blend in s = (x - x0) / (x1 - x0) of the left and right
# edges' values and x-derivatives, P2 the same in t across the bottom and
# top edges, and P1 P2 the tensor-product Hermite interpolant of the four
# corners with zero cross derivatives.  Along an edge the values are the
# piecewise cubic Hermite interpolant of every vertex on it (corners and
# the vertices of finer neighbouring cells), the cross derivative the
# piecewise cubic with zero slopes at those vertices.  vx: the vertices.
# W carries the attribute "cells": for each cell with points, the rows i
# of its points and the columns j it can use (its boundary's vertices).
# Compiled (sorvin_loess_blend): a surface asks for 10^4 to 10^5 points.
loess_blend_weights <- function(Z, leaves, vx) {
  r <- .Call("sorvin_loess_blend", matrix(as.double(Z), ncol = 2L),
             matrix(as.double(leaves), ncol = 4L), matrix(as.double(vx), ncol = 2L),
             PACKAGE = "sorvin")
  if (any(r$leaf == 0L)) stop("'fit': a point lies outside this loess fit's cells", call. = FALSE)
  cells <- lapply(split(seq_len(nrow(Z)), r$leaf), function(i) {
    cl <- leaves[r$leaf[i[1L]], ]
    edge_v <- which(vx[, 1L] >= cl[1L] & vx[, 1L] <= cl[3L] & vx[, 2L] >= cl[2L] &
                      vx[, 2L] <= cl[4L] & (vx[, 1L] == cl[1L] | vx[, 1L] == cl[3L] |
                                              vx[, 2L] == cl[2L] | vx[, 2L] == cl[4L]))
    list(i = i, j = c(outer(1:3, 3L * (edge_v - 1L), `+`)))
  })
  structure(r$W, cells = unname(cells))
}

# F B' for weights B from loess_blend_weights: per cell only the columns
# its points use (a few dozen of the 3 nv).  The whole product for rows
# without the attribute "cells" or with weight outside their cell's
# columns (rows combined after they were made keep the attribute of one).
loess_blend_dirs <- function(F, B) {
  cells <- attr(B, "cells")
  if (is.null(cells)) return(F %*% t(B))
  U <- matrix(0, nrow(F), nrow(B))
  total <- rowSums(abs(B))
  for (cl in cells) {
    Bc <- B[cl$i, cl$j, drop = FALSE]
    inside <- rowSums(abs(Bc)) == total[cl$i]
    U[, cl$i[inside]] <- F[, cl$j, drop = FALSE] %*% t(Bc[inside, , drop = FALSE])
    if (!all(inside)) U[, cl$i[!inside]] <- F %*% t(B[cl$i[!inside], , drop = FALSE])
  }
  U
}
