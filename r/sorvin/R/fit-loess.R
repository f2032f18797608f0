# loess (gaussian family): a curve in one covariate from its operator
# rows, a surface in two from its vertex values.

band_source.loess <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  no_more_arguments(...)
  if (fit$pars$family != "gaussian")
    stop(sprintf("'fit': loess with family = \"%s\" is not linear in its response",
                 fit$pars$family), call. = FALSE)
  if (!is.null(terms)) stop("'terms' is not available for loess", call. = FALSE)
  if (ncol(fit$x) == 2L) return(loess_surface_source(fit, along, at))
  if (ncol(fit$x) != 1L)
    stop("'fit': a loess in more than two covariates is not supported", call. = FALSE)
  covs <- covariates(colnames(fit$x), as.data.frame(fit$x), along, at)
  if (fit$pars$surface == "interpolate") loess_interpolated(fit, covs)
  else loess_direct(fit, covs)
}

# surface = "interpolate": loess fits a local polynomial exactly at the
# vertices of its cells and joins the vertex values and slopes by cubic
# Hermite interpolation; the vertex rows M (loess_vertex_operator, the same
# local fits) reproduce its vertex values, so the rows reproduce predict()
# to rounding.  Every row is a combination of the vertex rows (values,
# then slopes) with the Hermite weights c(t), so u(t) = Rv c(t) with
# Rv'Rv = M W^-1 M': the cost per point does not grow with n.  Cubic
# between vertices, only once differentiable across them: the vertices are
# the breaks.
loess_interpolated <- function(fit, covs) {
  M <- loess_vertex_operator(fit)
  vx <- drop(attr(M, "vertices"))
  o <- order(vx)
  vx <- vx[o]
  # Rows of M and entries of vval: value and slope of each vertex in turn.
  val <- M[2L * o - 1L, , drop = FALSE]
  slope <- M[2L * o, , drop = FALSE]
  vv <- matrix(fit$kd$vval, 2L)[, o, drop = FALSE]
  nv <- length(vx)
  qm <- qr(t(rbind(val, slope)) / sqrt(fit$weights))
  Rv <- qr.R(qm)[, order(qm$pivot), drop = FALSE]
  rows <- function(t) {
    if (min(t) < vx[1] || max(t) > vx[nv])
      stop(sprintf("'from', 'to': loess with surface = \"interpolate\" has no fit outside [%g, %g]",
                   vx[1], vx[nv]), call. = FALSE)
    k <- findInterval(t, vx, rightmost.closed = TRUE, all.inside = TRUE)
    h <- vx[k + 1L] - vx[k]
    s <- (t - vx[k]) / h
    C <- matrix(0, length(t), 2L * nv)
    i <- seq_along(t)
    C[cbind(i, k)] <- 2 * s^3 - 3 * s^2 + 1
    C[cbind(i, k + 1L)] <- -2 * s^3 + 3 * s^2
    C[cbind(i, nv + k)] <- h * (s^3 - 2 * s^2 + s)
    C[cbind(i, nv + k + 1L)] <- h * (s^3 - s^2)
    C
  }
  new_source(rows = rows, dirs = function(C) Rv %*% t(C), coef = c(vv[1, ], vv[2, ]),
             scale = fit$s, df = loess_df(fit), data = source_data(covs$xdata, covs$along, fit$y),
             along = covs$along, breaks = vx, accuracy = list(degree = 3L))
}

# surface = "direct": the operator rows l(x), fit(x) = l(x)'y and se(x) =
# s |l(x) / sqrt(w)|.  A local fit per point, smooth between the breaks
# (direct_breaks), though it can turn fast near tied x: fewer steps per
# piece, and no warning where they do not settle, the error estimate says
# how far it got.
loess_direct <- function(fit, covs) {
  lf <- loess_local_fits(fit)
  w <- fit$weights
  # The local fits' value rows (every other row: value, slope).
  rows <- function(t) lf$rows(matrix(t))[2L * seq_along(t) - 1L, , drop = FALSE]
  src <- new_source(rows = rows, dirs = function(B) t(B) / sqrt(w), coef = fit$y,
                    scale = fit$s, df = loess_df(fit),
                    data = source_data(covs$xdata, covs$along, fit$y), along = covs$along,
                    breaks = direct_breaks(drop(fit$x), fit$pars$span),
                    accuracy = list(warn = FALSE))
  # The band's kappa straight from the data (the engine's compiled local
  # fit: rows and their exact derivative, no R callback), for these rows
  # only: curve_kappa() takes it while the source's rows are these ones
  # (a derivative or a difference of sources brings rows of its own).
  # Zero prior weights leave it to the callback path (their 1 / sqrt(w)).
  if (all(w > 0)) {
    x <- as.double(drop(fit$x))
    span <- as.double(fit$pars$span)
    degree <- as.integer(fit$pars$degree)
    drop_sq <- isTRUE(as.logical(fit$pars$drop.square)[1])
    src$compiled <- list(rows = rows, kappa = function(range, policy)
      .Call("sorvin_local_curve_kappa", x, as.double(w), span, degree, drop_sq,
            as.double(range), policy, PACKAGE = "sorvin"))
  }
  src
}

# Where a direct loess's rows are not smooth: the neighbourhood's radius,
# the distance to the q-th nearest of the sorted x, has a kink wherever the
# window of the q nearest moves on or its far end changes sides (midpoints
# of x[i] and x[i + q] or x[i + q - 1]); beyond span 1 the radius grows
# from the farther end (a kink at the middle).  The tricube weight of a
# point is only twice differentiable at it: the x themselves.
direct_breaks <- function(x, span) {
  n <- length(x)
  q <- min(floor(n * span), n)
  .Call("sorvin_local_breaks", as.double(x), as.integer(q), TRUE, PACKAGE = "sorvin")
}

# loess in two covariates, surface = "interpolate": its fit at x is linear
# in the values and gradients it keeps at the vertices of its cells,
# fit(x) = w(x)'v, and those are linear in the response, v = M y, with M
# from the local fits at the vertices (loess_vertex_operator, checked
# against the fit's own vertex values); the directions are then
# u(x) = Rv w(x) with Rv'Rv = M W^-1 M'.  The weights w(x) come from
# loess's blending on its cells (loess_blend_weights), checked once against
# predict() with two generic vectors as the vertex values at points in
# every cell; where they disagree (beyond 1e-10), from predict() with each
# unit vector as the vertex values at every batch of points.
loess_surface_source <- function(fit, along, at) {
  pars <- fit$pars
  if (pars$surface != "interpolate")
    stop("'fit': a loess surface needs surface = \"interpolate\"", call. = FALSE)
  x <- fit$x
  covs <- covariates(colnames(x), as.data.frame(x), if (is.null(along)) colnames(x) else along,
                   at)
  if (length(covs$along) != 2L)
    stop("'along': a loess in two covariates gives a surface: name both", call. = FALSE)
  w <- fit$weights
  kd <- fit$kd
  M <- loess_vertex_operator(fit)
  qm <- qr(t(M) / sqrt(w))
  Rv <- qr.R(qm)[, order(qm$pivot), drop = FALSE]
  blend <- loess_weights(fit, M, covs)
  # The cells' sides: the rows are polynomial within a cell, only once
  # differentiable across.
  leaves <- loess_leaves(kd, 2L)
  sides <- lapply(1:2, function(j) sort(unique(c(leaves[, j], leaves[, 2L + j]))) *
                                     attr(M, "scale")[j])
  new_source(rows = blend, dirs = function(B) loess_blend_dirs(Rv, B),
             coef = kd$vval, scale = fit$s, df = loess_df(fit),
             data = source_data(covs$xdata, covs$along, fit$y), along = covs$along, at = covs$at,
             breaks = sides[match(covs$along, attr(M, "covariates"))])
}

# The weights w(x) of a two-covariate loess's interpolation at points P
# (columns in the order of covs$along), one row per point: a function of
# P.  From the blending on the fit's cells where it reproduces predict()
# at three points inside the data in each cell (for two generic vectors
# of vertex values), else from predict() with each unit vector.
loess_weights <- function(fit, M, covs) {
  vx <- attr(M, "vertices")
  cv <- attr(M, "covariates")
  sc <- attr(M, "scale")
  leaves <- loess_leaves(fit$kd, 2L)
  K <- length(fit$kd$vval)
  pos <- match(cv, covs$along)
  to_z <- function(P) P[, pos, drop = FALSE] / rep(sc, each = nrow(P))
  unit <- fit
  by_predict <- function(P) {
    nd <- covs$newdata(P)
    matrix(vapply(seq_len(K), function(k) {
      unit$kd$vval <- replace(numeric(K), k, 1)
      as.vector(stats::predict(unit, nd))
    }, numeric(nrow(nd))), nrow(P))
  }
  by_blend <- function(P) loess_blend_weights(to_z(P), leaves, vx)
  # Check points: fixed fractions of each cell cut to the data's range.
  r <- apply(fit$x[, cv, drop = FALSE], 2L, range) / rep(sc, each = 2L)
  lo <- pmax(leaves[, 1:2, drop = FALSE], rep(r[1L, ], each = nrow(leaves)))
  hi <- pmin(leaves[, 3:4, drop = FALSE], rep(r[2L, ], each = nrow(leaves)))
  f <- rbind(c(0.3, 0.6), c(0.75, 0.2), c(0.55, 0.9))
  Z <- do.call(rbind, lapply(seq_len(nrow(f)), function(k)
    lo + (hi - lo) * rep(f[k, ], each = nrow(leaves))))
  Z <- Z[rep(rowSums(hi > lo) == 2L, nrow(f)), , drop = FALSE]
  P <- (Z * rep(sc, each = nrow(Z)))[, match(covs$along, cv), drop = FALSE]
  # Two fixed vectors of generic vertex values in place of all K unit
  # vectors: predict() twice, not K times (54 fits of n = 1e4 took 0.2 s).
  V <- cbind(cos(1.3 * seq_len(K) + 0.2), sin(2.1 * seq_len(K)))
  nd <- covs$newdata(P)
  Fp <- vapply(1:2, function(k) {
    unit$kd$vval <- V[, k]
    as.vector(stats::predict(unit, nd))
  }, numeric(nrow(nd)))
  Fb <- tryCatch(by_blend(P) %*% V, error = function(e) NULL)
  weights <- if (!is.null(Fb) && !anyNA(Fp) && max(abs(Fb - Fp)) <= 1e-10 * max(abs(Fp), 1))
    by_blend
  else by_predict
  # predict() has no fit beyond the data's range: neither has the band.
  box <- apply(fit$x[, covs$along, drop = FALSE], 2L, range)
  function(P) {
    if (any(P < rep(box[1L, ], each = nrow(P)) | P > rep(box[2L, ], each = nrow(P))))
      stop(sprintf(paste("'region' (or 'from', 'to'): loess with surface = \"interpolate\" has no",
                         "fit outside %s in [%g, %g] and %s in [%g, %g]"), covs$along[1],
                   box[1L, 1L], box[2L, 1L], covs$along[2], box[1L, 2L], box[2L, 2L]),
           call. = FALSE)
    weights(P)
  }
}

# The degrees of freedom predict.loess uses for its t intervals.
loess_df <- function(fit) residual_df(fit$one.delta^2 / fit$two.delta)
