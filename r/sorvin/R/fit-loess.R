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

# The local fit of a one-covariate loess at t: rows of value and slope as
# linear maps of y, with the fit's weights and neighbourhood.
loess_local <- function(fit) {
  x <- drop(fit$x)
  w <- fit$weights
  span <- fit$pars$span
  degree <- fit$pars$degree
  q <- floor(length(x) * span)
  function(t) {
    dist <- abs(x - t)
    # Beyond span 1 loess widens the farthest distance by sqrt(span).
    h <- if (span < 1) sort(dist, partial = q)[q] else max(dist) * sqrt(span)
    k <- w * pmax(0, 1 - (dist / h)^3)^3
    X <- outer(x - t, 0:degree, "^")
    qx <- qr(X * sqrt(k))
    m <- backsolve(qr.R(qx), t(qr.Q(qx)))[seq_len(min(2L, degree + 1L)), , drop = FALSE]
    m <- m * rep(sqrt(k), each = nrow(m))
    if (degree == 0L) rbind(m, 0) else m
  }
}

# surface = "interpolate": loess fits a local polynomial exactly at the
# vertices of its cells and joins the vertex values and slopes by cubic
# Hermite interpolation; the vertex rows come from the same local fits, so
# the rows reproduce predict() to rounding.  Every row is a combination of
# the vertex rows M (values, then slopes) with the Hermite weights c(t),
# so u(t) = Rv c(t) with Rv'Rv = M W^-1 M': the cost per point does not
# grow with n.  Cubic between vertices, only once differentiable across
# them: the vertices are the breaks.
loess_interpolated <- function(fit, covs) {
  kd <- fit$kd
  vx <- c(kd$vert, kd$xi[kd$a != 0])
  o <- order(vx)
  vx <- vx[o]
  vrows <- lapply(vx, loess_local(fit))
  val <- do.call(rbind, lapply(vrows, function(m) m[1, ]))
  slope <- do.call(rbind, lapply(vrows, function(m) m[2, ]))
  # The rows must give loess's own vertex values and slopes.
  vv <- matrix(kd$vval, 2L)[, o, drop = FALSE]
  mine <- rbind(drop(val %*% fit$y), drop(slope %*% fit$y))
  if (fit$pars$degree == 0L) mine[2, ] <- vv[2, ]
  if (max(abs(mine - vv)) > 1e-8 * max(abs(vv), 1))
    stop("'fit': this loess fit's vertex values could not be reproduced", call. = FALSE)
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
# s |l(x) / sqrt(w)|.  A local fit per point that bends at every change of
# neighbours: fewer steps, the error estimate says how far it got.
loess_direct <- function(fit, covs) {
  local <- loess_local(fit)
  w <- fit$weights
  new_source(rows = function(t) do.call(rbind, lapply(t, function(ti) local(ti)[1, ])),
             dirs = function(B) t(B) / sqrt(w), coef = fit$y, scale = fit$s, df = loess_df(fit),
             data = source_data(covs$xdata, covs$along, fit$y), along = covs$along,
             accuracy = list(max_steps = 2^12))
}

# loess in two covariates, surface = "interpolate": its fit at x is linear
# in the values and gradients it keeps at the vertices of its cells,
# fit(x) = w(x)'v, and those are linear in the response, v = M y.  M comes
# from refitting on each unit response (the cells depend on x alone; one
# refit per observation, so the cost grows as n^2), w(x) from predict()
# with each unit vector as the vertex values; the directions are then
# u(x) = Rv w(x) with Rv'Rv = M W^-1 M'.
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
  n <- nrow(x)
  kd <- fit$kd
  refit <- function(y) {
    d <- as.data.frame(x)
    d$.y <- y
    f <- stats::loess(stats::reformulate(colnames(x), ".y"), d, weights = w, span = pars$span,
                      degree = pars$degree, normalize = pars$normalize,
                      parametric = pars$parametric, drop.square = pars$drop.square,
                      family = "gaussian",
                      control = stats::loess.control(surface = "interpolate", statistics = "none",
                                                     cell = pars$cell))
    if (!identical(f$kd[c("parameter", "a", "xi", "vert")], kd[c("parameter", "a", "xi", "vert")]))
      stop("'fit': this loess fit's cells could not be rebuilt", call. = FALSE)
    f$kd$vval
  }
  M <- vapply(seq_len(n), function(i) refit(replace(numeric(n), i, 1)), kd$vval)
  if (max(abs(M %*% fit$y - kd$vval)) > 1e-8 * max(abs(kd$vval), 1))
    stop("'fit': this loess fit's vertex values could not be reproduced", call. = FALSE)
  qm <- qr(t(M) / sqrt(w))
  Rv <- qr.R(qm)[, order(qm$pivot), drop = FALSE]
  K <- length(kd$vval)
  unit <- fit
  rows <- function(P) {
    nd <- covs$newdata(P)
    vapply(seq_len(K), function(k) {
      unit$kd$vval <- replace(numeric(K), k, 1)
      as.vector(stats::predict(unit, nd))
    }, numeric(nrow(nd)))
  }
  # The blending between cells is only once differentiable across their
  # edges, where the area's quadrature converges slowly: a relative 1e-4.
  new_source(rows = function(P) matrix(rows(P), nrow(P)), dirs = function(B) Rv %*% t(B),
             coef = kd$vval, scale = fit$s, df = loess_df(fit),
             data = source_data(covs$xdata, covs$along, fit$y), along = covs$along, at = covs$at,
             accuracy = list(area_tol = 1e-4))
}

# The degrees of freedom predict.loess uses for its t intervals.
loess_df <- function(fit) residual_df(fit$one.delta^2 / fit$two.delta)
