# The generics and one method per class.  A method says only how its fit
# gives its rows and directions, its process and its degrees of freedom;
# the engine does the rest.

tube_kappa <- function(fit, from = NULL, to = NULL, ...) UseMethod("tube_kappa")

simultaneous_band <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...)
  UseMethod("simultaneous_band")

tube_kappa.default <- function(fit, from = NULL, to = NULL, ..., tol = 1e-8)
  source_kappa(band_source(fit, from, to, ...), tol)

simultaneous_band.default <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...,
                                      side = c("two.sided", "upper", "lower"),
                                      type = c("link", "response"), tol = 1e-8) {
  check_level(level)
  # The grid's default depends on the shape: 201 points along a curve,
  # 51 x 51 over a surface.
  n <- if (missing(n)) NULL else n
  side <- match.arg(side)
  type <- match.arg(type)
  source_band(band_source(fit, from, to, ...), level, n, side, type, tol)
}

band_source <- function(fit, from, to, ...) UseMethod("band_source")

band_source.default <- function(fit, from, to, ...)
  stop(sprintf("'fit' of class \"%s\" is not supported: use an lm, glm, gam, loess or ",
               class(fit)[1]), "smooth.spline fit, or a matrix of directions", call. = FALSE)

# The scale and the process: t with the residual degrees of freedom where
# the scale is estimated, Gaussian where the family fixes it.
fixed_dispersion <- function(family)
  family$family %in% c("binomial", "poisson") || startsWith(family$family, "Negative Binomial")

residual_df <- function(df) {
  if (!is.finite(df) || df <= 0)
    stop("'fit' has no residual degrees of freedom: the scale cannot be estimated", call. = FALSE)
  df
}

# lm and glm: u(x) = R^-T b(x) from the fit's QR (pivoted columns; aliased
# ones left out), se(x) = sigma |u(x)|.
band_source.lm <- function(fit, from, to, along = NULL, at = NULL, terms = NULL, deriv = 0, n,
                           region = NULL, ...) {
  no_more_arguments(...)
  deriv <- check_deriv(deriv)
  tt <- delete.response(stats::terms(fit))
  vars <- all.vars(tt)
  cv <- covariates(vars, model_variables(fit, vars), along, at)
  labels <- attr(tt, "term.labels")
  terms <- check_terms(terms, labels)
  rank <- fit$rank
  piv <- fit$qr$pivot[seq_len(rank)]
  R <- qr.R(fit$qr)[seq_len(rank), seq_len(rank), drop = FALSE]
  # The design rows at x, with the offsets predict() adds (none for terms).
  design <- function(x) {
    nd <- cv$newdata(x)
    mf <- model.frame(tt, nd, xlev = fit$xlevels, na.action = stats::na.pass)
    B <- model.matrix(tt, mf, contrasts.arg = fit$contrasts)
    if (is.null(terms)) {
      o <- model.offset(mf)
      if (!is.null(fit$call$offset))
        o <- (if (is.null(o)) 0 else o) + eval(fit$call$offset, nd, environment(tt))
      attr(B, "model.offset") <- o
    }
    B
  }
  cols <- NULL
  if (!is.null(terms)) {
    asgn <- attr(model.matrix(fit), "assign")
    cols <- which(asgn %in% match(terms, labels))
    # As predict(type = "terms"): centred on the data's mean row.
    avx <- if (attr(tt, "intercept") > 0) colMeans(model.matrix(fit)) else 0 * asgn
  }
  rows <- function(x) {
    B <- design(x)
    if (!is.null(cols)) {
      Bt <- matrix(0, nrow(B), ncol(B))
      Bt[, cols] <- B[, cols, drop = FALSE] - rep(avx[cols], each = nrow(B))
      B <- Bt
    }
    structure(B[, piv, drop = FALSE], model.offset = attr(B, "model.offset"))
  }
  glm <- inherits(fit, "glm")
  if (glm) {
    fam <- fit$family
    fixed <- fixed_dispersion(fam)
    df <- if (fixed) Inf else residual_df(fit$df.residual)
    # summary.glm's dispersion (the Pearson estimate from the working
    # weights and residuals) without its O(n) deviance residuals.
    scale <- if (fixed) 1 else {
      w <- fit$weights
      sqrt(sum((w * fit$residuals^2)[w > 0]) / fit$df.residual)
    }
  } else {
    df <- residual_df(fit$df.residual)
    scale <- sqrt(sum(if (is.null(fit$weights)) fit$residuals^2
                      else fit$weights * fit$residuals^2) / df)
    fam <- NULL
  }
  y <- if (!glm || fam$family %in% c("gaussian", "poisson")) model.response(model.frame(fit))
       else fit$y
  new_source(rows, function(B) backsolve(R, t(B), transpose = TRUE), coef(fit)[piv], rank,
             from, to, deriv, scale, df, cv$along, cv$xdata,
             if (is.null(dim(y))) as.double(unname(y)), cv$at, fam,
             if (is.null(terms)) "fit" else "terms",
             if (glm) "response" else "link", region = region)
}

# mgcv's gam and bam: rows from predict(type = "lpmatrix"), u(x) = R b(x)
# with V = R'R the Bayesian covariance Vp (Vc with unconditional = TRUE).
band_source.gam <- function(fit, from, to, along = NULL, at = NULL, terms = NULL, deriv = 0, n,
                            unconditional = FALSE, region = NULL, ...) {
  no_more_arguments(...)
  if (!requireNamespace("mgcv", quietly = TRUE))
    stop("a gam fit needs the mgcv package", call. = FALSE)
  deriv <- check_deriv(deriv)
  vars <- names(fit$var.summary)
  data <- fit$model
  cv <- covariates(vars, data, along, at)
  smooth_labels <- vapply(fit$smooth, function(s) s$label, "")
  plabels <- attr(fit$pterms, "term.labels")
  terms <- check_terms(terms, c(plabels, smooth_labels))
  cols <- NULL
  if (!is.null(terms)) {
    cols <- which(c(fit$assign, rep(0L, length(fit$coefficients) - fit$nsdf)) %in%
                    match(terms, plabels))
    for (s in fit$smooth[smooth_labels %in% terms]) cols <- c(cols, s$first.para:s$last.para)
  }
  V <- if (isTRUE(unconditional)) {
    if (is.null(fit$Vc)) stop("'unconditional' = TRUE needs a fit with Vc", call. = FALSE)
    fit$Vc
  } else fit$Vp
  R <- suppressWarnings(chol(V, pivot = TRUE))
  vpiv <- attr(R, "pivot")
  R <- R[seq_len(attr(R, "rank")), , drop = FALSE]
  # lpmatrix carries the offsets as its attribute "model.offset".  A bam
  # fitted with discrete = TRUE would predict on binned covariates, whose
  # rows jump from bin to bin: the band needs the model's own basis.
  lpmatrix <- if (inherits(fit, "bam"))
    function(nd) stats::predict(fit, nd, type = "lpmatrix", discrete = FALSE)
  else function(nd) stats::predict(fit, nd, type = "lpmatrix")
  rows <- function(x) {
    X <- lpmatrix(cv$newdata(x))
    if (!is.null(cols)) {
      X[, -cols] <- 0
      attr(X, "model.offset") <- NULL
    }
    X
  }
  fam <- fit$family
  df <- if (isTRUE(fit$scale.estimated)) residual_df(fit$df.residual) else Inf
  y <- fit$y
  new_source(rows, function(B) R %*% t(B[, vpiv, drop = FALSE]), fit$coefficients,
             length(fit$coefficients), from, to, deriv, 1, df, cv$along, cv$xdata, y, cv$at,
             fam, if (is.null(terms)) "fit" else "terms",
             if (fam$family == "gaussian" && fam$link == "identity") "link" else "response",
             region = region)
}

# loess (one covariate, gaussian family): the operator rows l(x), with
# fit(x) = l(x)'y and se(x) = s |l(x) / sqrt(w)|.  loess fits a local
# polynomial exactly at the vertices of its cells and, with surface =
# "interpolate", joins the vertex values and slopes by cubic Hermite
# interpolation; the vertex rows come from the same local fits, so the
# rows reproduce predict() to rounding.
band_source.loess <- function(fit, from, to, along = NULL, at = NULL, terms = NULL, deriv = 0,
                              n, region = NULL, ...) {
  no_more_arguments(...)
  deriv <- check_deriv(deriv)
  pars <- fit$pars
  if (pars$family != "gaussian")
    stop(sprintf("'fit': loess with family = \"%s\" is not linear in its response", pars$family),
         call. = FALSE)
  if (!is.null(terms)) stop("'terms' is not available for loess", call. = FALSE)
  x <- fit$x
  if (ncol(x) == 2L) return(loess_surface_source(fit, from, to, along, at, deriv, region))
  if (ncol(x) != 1L)
    stop("'fit': a loess in more than two covariates is not supported", call. = FALSE)
  cv <- covariates(colnames(x), as.data.frame(x), along, at)
  x <- drop(x)
  w <- fit$weights
  nobs <- length(x)
  span <- pars$span
  degree <- pars$degree
  q <- floor(nobs * span)
  # The local fit at t: rows of value and slope as linear maps of y.
  local_rows <- function(t) {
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
  if (pars$surface == "interpolate") {
    kd <- fit$kd
    vx <- c(kd$vert, kd$xi[kd$a != 0])
    o <- order(vx)
    vx <- vx[o]
    vrows <- lapply(vx, local_rows)
    val <- do.call(rbind, lapply(vrows, function(m) m[1, ]))
    slope <- do.call(rbind, lapply(vrows, function(m) m[2, ]))
    # The rows must give loess's own vertex values and slopes.
    vv <- matrix(kd$vval, 2L)[, o, drop = FALSE]
    mine <- rbind(drop(val %*% fit$y), drop(slope %*% fit$y))
    if (degree == 0L) mine[2, ] <- vv[2, ]
    if (max(abs(mine - vv)) > 1e-8 * max(abs(vv), 1))
      stop("'fit': this loess fit's vertex values could not be reproduced", call. = FALSE)
    if (is.null(from)) from <- min(x)
    if (is.null(to)) to <- max(x)
    if (from < vx[1] || to > vx[length(vx)])
      stop(sprintf("'from', 'to': loess with surface = \"interpolate\" has no fit outside [%g, %g]",
                   vx[1], vx[length(vx)]), call. = FALSE)
    # Every row is a combination of the vertex rows M (values, then
    # slopes) with the Hermite weights c(t), so u(t) = Rv c(t) with
    # Rv'Rv = M W^-1 M': the cost per point does not grow with n.
    nv <- length(vx)
    qm <- qr(t(rbind(val, slope)) / sqrt(w))
    Rv <- qr.R(qm)[, order(qm$pivot), drop = FALSE]
    rows <- function(t) {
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
    src <- new_source(rows, function(C) Rv %*% t(C), c(vv[1, ], vv[2, ]), 2L * nv, from, to,
                      deriv, fit$s, loess_df(fit), cv$along, cv$xdata, fit$y)
    # Cubic between vertices, only once differentiable across them.
    src$breaks <- vx
  } else {
    rows <- function(t) do.call(rbind, lapply(t, function(ti) local_rows(ti)[1, ]))
    src <- new_source(rows, function(B) t(B) / sqrt(w), fit$y, nobs, from, to, deriv, fit$s,
                      loess_df(fit), cv$along, cv$xdata, fit$y)
    # A direct surface costs a local fit per point and bends at every
    # change of neighbours: fewer steps, the error estimate says how far
    # it got.
    src$max_steps <- 2^12
  }
  src
}

# loess in two covariates, surface = "interpolate": its fit at x is linear
# in the values and gradients it keeps at the vertices of its cells,
# fit(x) = w(x)'v, and those are linear in the response, v = M y.  M comes
# from refitting on each unit response (the cells depend on x alone; one
# refit per observation, so the cost grows as n^2), w(x) from predict()
# with each unit vector as the vertex values; the directions are then
# u(x) = Rv w(x) with Rv'Rv = M W^-1 M'.
loess_surface_source <- function(fit, from, to, along, at, deriv, region) {
  pars <- fit$pars
  if (pars$surface != "interpolate")
    stop("'fit': a loess surface needs surface = \"interpolate\"", call. = FALSE)
  x <- fit$x
  cv <- covariates(colnames(x), as.data.frame(x), if (is.null(along)) colnames(x) else along, at)
  if (length(cv$along) != 2L)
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
    nd <- cv$newdata(P)
    vapply(seq_len(K), function(k) {
      unit$kd$vval <- replace(numeric(K), k, 1)
      as.vector(stats::predict(unit, nd))
    }, numeric(nrow(nd)))
  }
  if (is.null(region) && is.null(from) && is.null(to)) {
    # The cells end at the data's box: the default rectangle is the data's range.
    from <- apply(x, 2, min)
    to <- apply(x, 2, max)
  }
  src <- new_source(function(P) matrix(rows(P), nrow(P)), function(B) Rv %*% t(B), kd$vval, K,
                    from, to, deriv, fit$s, loess_df(fit), cv$along, cv$xdata, fit$y, cv$at,
                    region = region)
  # The blending between cells is only once differentiable across their
  # edges, where the area's quadrature converges slowly: a relative 1e-4.
  src$area_tol <- 1e-4
  src
}

# The degrees of freedom predict.loess uses for its t intervals.
loess_df <- function(fit) residual_df(fit$one.delta^2 / fit$two.delta)

# smooth.spline: the fit is B(x)'a with a = A^-1 X'W ybar, A = X'WX + lambda
# Omega on the fit's knots (x scaled to [0, 1]); Var a = sigma^2 A^-1 X'WX
# A^-1, so u(x) = Rg A^-1 B(x) with X'WX = Rg'Rg.  Beyond the knots the
# spline continues linearly, as predict() does.  Omega, the Gram matrix of
# the second derivatives, is exact by two-point Gauss-Legendre on each knot
# interval (its entries are piecewise quadratic).
band_source.smooth.spline <- function(fit, from, to, along = NULL, at = NULL, terms = NULL,
                                      deriv = 0, n, ...) {
  no_more_arguments(...)
  if (!is.null(terms)) stop("'terms' is not available for smooth.spline", call. = FALSE)
  if (!is.null(at)) stop("'at': a smooth.spline fit has no other covariates", call. = FALSE)
  if (!is.null(along) && !identical(along, "x"))
    stop("'along': a smooth.spline fit runs along its one covariate, \"x\"", call. = FALSE)
  deriv <- check_deriv(deriv)
  sf <- fit$fit
  knots <- sf$knot
  basis <- function(t, derivs = 0L) splines::splineDesign(knots, t, 4L, derivs = rep(derivs, length(t)))
  xs <- (fit$x - sf$min) / sf$range
  X <- basis(xs)
  qg <- qr(X * sqrt(fit$w))
  Rg <- qr.R(qg)[, order(qg$pivot), drop = FALSE]
  ends <- range(knots)
  u <- unique(knots)
  g <- c(-1, 1) / sqrt(3)
  mid <- (u[-1] + u[-length(u)]) / 2
  half <- (u[-1] - u[-length(u)]) / 2
  tq <- c(rbind(mid + g[1] * half, mid + g[2] * half))
  D2 <- basis(tq, 2L) * sqrt(rep(half, each = 2L))
  A <- crossprod(Rg) + fit$lambda * crossprod(D2)
  Ra <- chol(A)
  K <- t(backsolve(Ra, backsolve(Ra, t(Rg), transpose = TRUE)))  # Rg A^-1
  rows <- function(x) {
    t <- (x - sf$min) / sf$range
    tc <- pmin(pmax(t, ends[1]), ends[2])
    if (deriv == 1L) return(basis(tc, 1L) / sf$range)
    basis(tc) + (t - tc) * basis(tc, 1L)
  }
  data <- fit$data
  if (!is.null(data)) {
    wd <- rep_len(data$w, length(data$x))
    rss <- sum(wd * (data$y - stats::predict(fit, data$x)$y)^2)
    nobs <- sum(wd > 0)
  } else {
    rss <- fit$pen.crit
    nobs <- fit$n
  }
  df <- residual_df(nobs - fit$df)
  # The basis gives its own derivative: no differences needed.
  new_source(rows, function(B) K %*% t(B), sf$coef, ncol(X), from, to, 0L,
             sqrt(rss / df), df, "x", fit$x, if (!is.null(fit$data)) fit$yin,
             what = if (deriv == 1L) "derivative" else "fit",
             estimate = function(x) stats::predict(fit, x, deriv = deriv)$y)
}

# A matrix of directions: rows = points along the curve in order, columns
# = the coordinates of u(x), se = scale |u|.  kappa0 is the length of the
# polygon of great-circle arcs through the rows (its error estimate: a
# third of its difference from the polygon through every other row).
tube_kappa.matrix <- function(fit, from = NULL, to = NULL, ..., closed = NA, shape = NULL) {
  T <- matrix_directions(fit)
  if (!is.null(shape)) return(mesh_source_kappa(T, shape))
  L <- arc_length(T)$length
  half <- arc_length(T[, unique(c(seq(1L, ncol(T), by = 2L), ncol(T))), drop = FALSE])$length
  if (is.na(closed)) closed <- is_closed(T[, c(1L, 2L, ncol(T) - 1L, ncol(T))])
  r <- c(if (is.null(from)) 1 else from, if (is.null(to)) nrow(fit) else to)
  structure(c(kappa0 = L, kappa1 = if (isTRUE(closed)) 0 else 1), d = 1L, df = Inf,
            error = abs(L - half) / 3, closed = isTRUE(closed), range = r, along = "x",
            class = "sorvin_kappa")
}

simultaneous_band.matrix <- function(fit, level = 0.95, from = NULL, to = NULL, n = NULL, ...,
                                     estimate, df = Inf, scale = 1,
                                     side = c("two.sided", "upper", "lower"), shape = NULL) {
  check_level(level)
  side <- match.arg(side)
  if (missing(estimate) || !is.numeric(estimate) || length(estimate) != nrow(fit))
    stop("'estimate' must be a numeric vector with one value per row of 'fit'", call. = FALSE)
  if (!is.numeric(scale) || length(scale) != 1L || !(scale > 0) || !is.finite(scale))
    stop("'scale' must be a single positive number", call. = FALSE)
  if (!is.numeric(df) || length(df) != 1L || is.na(df) || !(df > 0))
    stop("'df' must be a single positive number (Inf for the Gaussian process)", call. = FALSE)
  kappa <- tube_kappa(fit, from, to, ..., shape = shape)
  attr(kappa, "df") <- df
  cv <- critical_value(kappa, attr(kappa, "d"), level, df, side)
  se <- scale * sqrt(rowSums(fit^2))
  if (!is.null(shape)) {
    points <- data.frame(x1 = rep(seq_len(shape[1]), shape[2]),
                         x2 = rep(seq_len(shape[2]), each = shape[1]))
    return(structure(band_frame(points, estimate, se, cv, side), kappa = kappa, df = df,
                     level = level, at = NULL, side = side, type = "link",
                     along = c("x1", "x2"), what = "fit", region = attr(kappa, "region"),
                     region_type = "grid", grid = as.integer(shape), data = NULL,
                     class = c("sorvin_surface", "sorvin_band", "data.frame")))
  }
  r <- attr(kappa, "range")
  out <- band_frame(data.frame(x = seq(r[1], r[2], length.out = nrow(fit))), estimate, se, cv,
                    side)
  structure(out, kappa = kappa, df = df, level = level, at = NULL, side = side, type = "link",
            along = "x", what = "fit", class = c("sorvin_band", "data.frame"))
}

matrix_directions <- function(U) {
  if (!is.numeric(U) || !is.matrix(U) || nrow(U) < 3L || any(!is.finite(U)))
    stop("'fit' must be a finite numeric matrix with at least 3 rows", call. = FALSE)
  len <- checked_lengths(t(U), function(j) {
    stop(sprintf("the standard error is 0 at row %d of 'fit', so the band is degenerate there",
                 j), call. = FALSE)
  })
  t(U / len)
}
