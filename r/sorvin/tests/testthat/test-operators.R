# The operators behind loess and smooth.spline bands, against the fits
# themselves: loess's vertex values and refits, smooth.spline's own
# penalty and the operator rebuilt by refitting unit responses.

# A loess refitted on another response with the same covariates, weights
# and settings (its cells depend on the covariates alone).
loess_refit <- function(fit, y) {
  d <- as.data.frame(fit$x)
  d$.y <- y
  p <- fit$pars
  stats::loess(stats::reformulate(colnames(fit$x), ".y"), d, weights = fit$weights,
               span = p$span, degree = p$degree, normalize = p$normalize,
               parametric = p$parametric, drop.square = p$drop.square, family = "gaussian",
               control = stats::loess.control(surface = "interpolate", statistics = "none",
                                              cell = p$cell))
}

aq <- na.omit(airquality)

test_that("loess's vertex operator gives its vertex values and gradients, for any response", {
  set.seed(11)
  wts <- runif(nrow(aq), 0.5, 2)
  grid <- data.frame(a = sample(1:6, 300, TRUE) + 0, b = sample(1:6, 300, TRUE) + 0)
  grid$y <- grid$a * grid$b + rnorm(300)
  cases <- list(
    "1-D degree 2" = loess(dist ~ speed, cars),
    "1-D degree 1" = loess(dist ~ speed, cars, degree = 1),
    "1-D degree 0" = loess(dist ~ speed, cars, degree = 0),
    "1-D span 0.3" = loess(dist ~ speed, cars, span = 0.3),
    "1-D span 1.5" = loess(dist ~ speed, cars, span = 1.5),
    "1-D span 3, degree 1" = loess(dist ~ speed, cars, span = 3, degree = 1),
    "1-D weights" = loess(dist ~ speed, cars, weights = seq(1, 2, length.out = 50)),
    "2-D degree 2" = loess(Ozone ~ Wind * Temp, aq),
    "2-D degree 1" = loess(Ozone ~ Wind * Temp, aq, degree = 1),
    "2-D not normalized" = loess(Ozone ~ Wind * Temp, aq, normalize = FALSE),
    "2-D span 0.4" = loess(Ozone ~ Wind * Temp, aq, span = 0.4),
    "2-D span 1.5, degree 1" = loess(Ozone ~ Wind * Temp, aq, span = 1.5, degree = 1),
    "2-D weights" = loess(Ozone ~ Wind * Temp, aq, weights = wts),
    "2-D Temp parametric, no square" =
      loess(Ozone ~ Wind * Temp, aq, parametric = "Temp", drop.square = "Temp"),
    "2-D Wind parametric" = loess(Ozone ~ Wind * Temp, aq, parametric = "Wind", degree = 1),
    # Tied covariates: neighbouring cells split at the same value and
    # share vertices.
    "2-D ties" = loess(y ~ a * b, grid, span = 0.5, control = loess.control(cell = 0.1)))
  for (nm in names(cases)) {
    fit <- cases[[nm]]
    M <- loess_vertex_operator(fit)
    vv <- fit$kd$vval
    expect_lte(max(abs(M %*% fit$y - vv)), 1e-10 * max(abs(vv), 1), label = nm)
    # M is the operator, not a fit to this one response.
    y2 <- rnorm(nrow(fit$x))
    f2 <- suppressWarnings(loess_refit(fit, y2))
    expect_identical(f2$kd[c("a", "xi", "vert")], fit$kd[c("a", "xi", "vert")], label = nm)
    expect_lte(max(abs(M %*% y2 - f2$kd$vval)), 1e-10 * max(abs(f2$kd$vval), 1), label = nm)
  }
  # The shared vertices were counted once.
  tied <- cases[["2-D ties"]]$kd
  expect_lt(tied$parameter[["nv"]], 4 + 2 * sum(tied$a != 0))
})

test_that("a loess surface's vertex operator equals the one from refits on unit responses", {
  fit <- loess(Ozone ~ Wind * Temp, aq)
  n <- nrow(aq)
  ref <- vapply(seq_len(n), function(i) loess_refit(fit, replace(numeric(n), i, 1))$kd$vval,
                fit$kd$vval)
  M <- loess_vertex_operator(fit)
  expect_identical(dim(M), dim(ref))
  expect_lte(max(abs(M - ref)), 1e-10 * max(abs(ref)))
})

test_that("normalize = TRUE divides by the sd without the outer tenth on each side", {
  fit <- loess(Ozone ~ Wind * Temp, aq)
  s <- attr(loess_vertex_operator(fit), "scale")
  # loess's box is the data's range widened by half a percent each side,
  # on its scaled covariates.
  r <- apply(fit$x, 2, range)
  box <- rbind(r[1, ] - 0.005 * (r[2, ] - r[1, ]), r[2, ] + 0.005 * (r[2, ] - r[1, ]))
  expect_equal(matrix(fit$kd$vert, 2, byrow = TRUE) * rep(s, each = 2), unname(box),
               tolerance = 1e-12)
  # 111 rows: 12 (the ceiling of a tenth) left out at each end.
  expect_equal(s[["Wind"]], sd(sort(aq$Wind)[13:99]), tolerance = 1e-14)
})

# The interpolation weights of a two-covariate loess by predict(): the fit
# with each unit vector as its vertex values, at the points P (columns in
# the fit's order).
loess_unit_weights <- function(fit, P) {
  nd <- as.data.frame(P)
  names(nd) <- colnames(fit$x)
  K <- length(fit$kd$vval)
  vapply(seq_len(K), function(k) {
    fit$kd$vval <- replace(numeric(K), k, 1)
    as.vector(predict(fit, nd))
  }, numeric(nrow(P)))
}

test_that("loess's blending on its cells gives predict()'s weights for every vertex entry", {
  set.seed(12)
  grid <- data.frame(a = sample(1:6, 300, TRUE) + 0, b = sample(1:6, 300, TRUE) + 0)
  grid$y <- grid$a * grid$b + rnorm(300)
  cases <- list(
    "degree 2" = loess(Ozone ~ Wind * Temp, aq),
    "degree 0" = suppressWarnings(loess(Ozone ~ Wind * Temp, aq, degree = 0)),
    "not normalized" = loess(Ozone ~ Wind * Temp, aq, normalize = FALSE),
    # 64 cells, many with vertices of finer neighbours on their edges.
    "span 0.2, cell 0.1" = loess(Ozone ~ Wind * Temp, aq, span = 0.2,
                                 control = loess.control(cell = 0.1)),
    "Temp parametric, first" = loess(Ozone ~ Temp * Wind, aq, parametric = "Temp"),
    "ties" = suppressWarnings(loess(y ~ a * b, grid, span = 0.5,
                                    control = loess.control(cell = 0.1))))
  for (nm in names(cases)) {
    fit <- cases[[nm]]
    M <- loess_vertex_operator(fit)
    r <- apply(fit$x, 2, range)
    # Random points, the data themselves (on cell edges where tied) and a
    # line along the data's edge.
    P <- rbind(cbind(runif(300, r[1, 1], r[2, 1]), runif(300, r[1, 2], r[2, 2])),
               fit$x[1:60, ], cbind(r[1, 1], seq(r[1, 2], r[2, 2], length.out = 15)))
    ref <- loess_unit_weights(fit, P)
    cv <- attr(M, "covariates")
    Z <- P[, match(cv, colnames(fit$x))] / rep(attr(M, "scale"), each = nrow(P))
    W <- loess_blend_weights(Z, loess_leaves(fit$kd, 2L), attr(M, "vertices"))
    expect_lte(max(abs(W - ref)), 1e-10 * max(abs(ref)), label = nm)
    # The surface's rows are the blend's, not predict()'s fallback.
    src <- band_source(fit, along = colnames(fit$x))
    expect_false(is.null(attr(src$rows(P[1:5, ]), "cells")), label = nm)
  }
})

test_that("the cell-wise directions equal the full product, also for combined rows", {
  fit <- loess(Ozone ~ Wind * Temp, aq, span = 0.4)
  src <- band_source(fit, along = c("Wind", "Temp"))
  P <- cbind(c(5, 8, 12, 15, 10), c(60, 70, 80, 90, 75))
  B <- src$rows(P)
  Rv <- environment(src$dirs)$Rv
  expect_lte(max(abs(src$dirs(B) - Rv %*% t(unclass(B)))), 1e-13 * max(abs(Rv)))
  # A difference of rows from other cells keeps the first one's "cells".
  D <- B - src$rows(P[5:1, ])
  expect_false(is.null(attr(D, "cells")))
  expect_lte(max(abs(src$dirs(D) - Rv %*% t(unclass(D)))), 1e-13 * max(abs(Rv)))
})

test_that("a loess surface falls back on predict()'s weights where the blending disagrees", {
  fit <- loess(Ozone ~ Wind * Temp, aq)
  covs <- covariates(colnames(fit$x), as.data.frame(fit$x), c("Wind", "Temp"), NULL)
  P <- cbind(c(6, 9, 14), c(65, 80, 88))
  M <- loess_vertex_operator(fit)
  expect_false(is.null(attr(loess_weights(fit, M, covs)(P), "cells")))
  # Two corners swapped: the blend is wrong, and the check sees it.
  vx <- attr(M, "vertices")
  attr(M, "vertices") <- vx[c(2, 1, 3:nrow(vx)), ]
  B <- loess_weights(fit, M, covs)(P)
  expect_null(attr(B, "cells"))
  expect_equal(B, loess_unit_weights(fit, P), tolerance = 1e-14)
})

test_that("the vertex operator refuses what it cannot reproduce, naming 'fit'", {
  expect_error(loess_vertex_operator(loess(dist ~ speed, cars, family = "symmetric")),
               "'fit'.*symmetric")
  expect_error(loess_vertex_operator(
    loess(dist ~ speed, cars, control = loess.control(surface = "direct"))),
    "'fit'.*interpolate")
  expect_error(loess_vertex_operator(loess(Ozone ~ Wind + Temp + Solar.R, aq)),
               "'fit'.*more than two")
  bad <- loess(dist ~ speed, cars)
  bad$kd$vval[3] <- bad$kd$vval[3] + 1
  expect_error(loess_vertex_operator(bad), "'fit'.*could not be reproduced")
})

test_that("a direct loess band's kappa comes from the engine's compiled local fit", {
  # The compiled path (rows and their exact derivative from the data, no
  # R callback) gives the callback path's kappa and critical value, for
  # degrees 0 to 2, prior weights and a span beyond 1; a derivative band
  # keeps the callback path (its rows are not the fit's).
  set.seed(4)
  d <- data.frame(x = sort(runif(90, 0, 10)), w = runif(90, 0.5, 2))
  d$y <- sin(d$x) + rnorm(90, 0, 0.3)
  for (args in list(list(degree = 2, span = 0.5), list(degree = 1, span = 0.3),
                    list(degree = 0, span = 0.4), list(degree = 2, span = 1.3))) {
    fit <- do.call(loess, c(list(y ~ x, d, weights = d$w,
                                 control = loess.control(surface = "direct")), args))
    src <- band_source(fit)
    expect_true(is.function(src$compiled$kappa))
    dom <- new_domain(src, NULL, NULL, NULL, 0L)
    fast <- domain_kappa(dom)
    slow_src <- src
    slow_src$compiled <- NULL
    slow <- domain_kappa(new_domain(slow_src, NULL, NULL, NULL, 0L), tol = 1e-9)
    expect_equal(as.numeric(fast), as.numeric(slow), tolerance = 1e-6, info = deparse(args))
    expect_equal(attr(fast, "critical"), attr(slow, "critical"), tolerance = 1e-7,
                 info = deparse(args))
    expect_lt(attr(fast, "c_error") / attr(fast, "critical"), 1e-7)
  }
  # A derivative band's rows are new: the compiled kappa is not theirs.
  dk <- domain_kappa(new_domain(src, NULL, NULL, NULL, 1L))
  dslow <- domain_kappa(new_domain(slow_src, NULL, NULL, NULL, 1L))
  expect_equal(as.numeric(dk), as.numeric(dslow), tolerance = 1e-6)
  expect_gt(abs(dk[1] - fast[1]), 0.1)
})

test_that("a direct loess band of a thousand points has a critical value", {
  # The callback path summed arcs across 2,000 breaks into no critical
  # value ("no critical value for these coefficients") from n = 1,000 on.
  set.seed(5)
  x <- sort(runif(1000, 0, 10))
  fit <- loess(y ~ x, data.frame(x = x, y = sin(x) + rnorm(1000, 0, 0.3)), span = 2 / 3,
               degree = 1, control = loess.control(surface = "direct"))
  b <- simultaneous_band(fit, n = 51)
  p <- predict(fit, data.frame(x = b$x), se = TRUE)
  expect_equal(b$fit, unname(p$fit), tolerance = 1e-10)
  expect_equal(b$se, unname(p$se.fit), tolerance = 1e-10)
  expect_gt(b$critical[1], qnorm(0.975))
  expect_lt(b$critical[1], 3.5)
})

# smooth.spline's operator rebuilt by refitting each observation's unit
# response with the fit's lambda and knots: the rows at x0 and the se.
spline_rebuild <- function(fit, x0, deriv = 0) {
  x <- fit$data$x
  w <- rep_len(fit$data$w, length(x))
  n <- length(x)
  knots <- unique(fit$fit$knot)
  L <- vapply(seq_len(n), function(i) {
    f <- smooth.spline(x, replace(numeric(n), i, 1), w = w, lambda = fit$lambda,
                       all.knots = knots)
    predict(f, x0, deriv = deriv)$y
  }, numeric(length(x0)))
  list(fit = drop(L %*% fit$data$y), se = sqrt(colSums(t(L)^2 / w)))
}

set.seed(60)
x60 <- sort(runif(60))
y60 <- sin(6 * x60) + rnorm(60, sd = 0.2)
spline_fits <- list(
  "GCV, mcycle" = smooth.spline(MASS::mcycle$times, MASS::mcycle$accel),
  "df = 5, cars" = smooth.spline(cars$speed, cars$dist, df = 5),
  "df = 45, n = 60" = smooth.spline(x60, y60, df = 45),
  "all knots, weights" = smooth.spline(x60, y60, w = rep(1:3, 20), df = 12, all.knots = TRUE))

test_that("the cubic B-spline rows and their derivatives are splineDesign's", {
  knots <- spline_fits[["GCV, mcycle"]]$fit$knot
  u <- unique(knots)
  # Between knots (the third derivative jumps at them) and at both ends.
  t <- c(0, (u[-1] + 2 * u[-length(u)]) / 3, 1)
  for (d in 0:3) {
    inner <- if (d == 3) seq(2, length(t) - 1) else seq_along(t)
    B <- band_dense(bspline_local(knots, t[inner], d), length(knots) - 4)
    ref <- splines::splineDesign(knots, t[inner], 4, derivs = rep(d, length(inner)))
    expect_lte(max(abs(B - ref)), 1e-12 * max(abs(ref)), label = paste("derivative", d))
  }
})

test_that("smooth.spline's penalty is the Gram its fit integrates, with 0.333 for 1/3", {
  fit <- smooth.spline(MASS::mcycle$times, MASS::mcycle$accel, keep.stuff = TRUE)
  S <- spline_penalty(fit$fit$knot, fit$fit$nk)
  own <- matrix(fit$auxM$Sigma, ncol = 4)
  own[row(own) + col(own) - 1 > nrow(own)] <- 0
  expect_lte(max(abs(S - own)), 1e-13 * max(abs(own)))
  # The exact integral (two-point Gauss-Legendre: B''B'' is quadratic on
  # each interval) is off by parts in a thousand.
  u <- unique(fit$fit$knot)
  mid <- (u[-1] + u[-length(u)]) / 2
  half <- diff(u) / 2
  t <- c(rbind(mid - half / sqrt(3), mid + half / sqrt(3)))
  D2 <- splines::splineDesign(fit$fit$knot, t, 4, derivs = rep(2, length(t)))
  exact <- crossprod(D2 * sqrt(rep(half, each = 2)))
  expect_gt(abs(exact[1, 1] - own[1, 1]) / own[1, 1], 1e-4)
})

test_that("smooth.spline's operator gives predict() and the unit-response rebuild's se", {
  for (nm in names(spline_fits)) {
    fit <- spline_fits[[nm]]
    op <- smooth_spline_operator(fit)
    r <- range(fit$x)
    # Beyond the data too, where predict() continues linearly.
    x0 <- seq(r[1] - 0.1 * diff(r), r[2] + 0.1 * diff(r), length.out = 41)
    B <- op$rows(x0)
    p <- predict(fit, x0)$y
    expect_lte(max(abs(B %*% op$coef - p)), 1e-12 * max(abs(p)), label = nm)
    d1 <- predict(fit, x0, deriv = 1)$y
    expect_lte(max(abs(op$rows(x0, deriv = 1) %*% op$coef - d1)), 1e-10 * max(abs(d1)),
               label = nm)
    rb <- spline_rebuild(fit, x0)
    expect_lte(max(abs(rb$fit - p)), 1e-12 * max(abs(p)), label = nm)
    se <- sqrt(colSums(op$dirs(B)^2))
    expect_lte(max(abs(se / rb$se - 1)), 1e-10, label = nm)
  }
  expect_error(smooth_spline_operator(lm(dist ~ speed, cars)), "'fit'")
  off <- spline_fits[["df = 5, cars"]]
  off$lambda <- off$lambda * 1.001
  expect_error(smooth_spline_operator(off), "'fit'.*could not be reproduced")
})

test_that("a smooth.spline band's se and its derivative's are the fit's own operator's", {
  # The band once integrated the penalty exactly, not with the fit's 0.333:
  # its se was off by up to 1e-3 relative at df = 45.
  for (nm in names(spline_fits)) {
    fit <- spline_fits[[nm]]
    src <- band_source(fit)
    expect_equal(src$breaks, fit$fit$min + fit$fit$range * unique(fit$fit$knot), label = nm)
    for (deriv in 0:1) {
      b <- simultaneous_band(fit, n = 41, deriv = deriv)
      rb <- spline_rebuild(fit, b$x, deriv)
      lab <- paste(nm, "deriv", deriv)
      expect_lte(max(abs(b$se / (src$scale * rb$se) - 1)), 1e-10, label = lab)
      expect_lte(max(abs(b$fit - rb$fit)), 1e-10 * max(abs(rb$fit)), label = lab)
    }
  }
  # mcycle's GCV fit: kappa0 from the fit's own operator.
  expect_equal(tube_kappa(spline_fits[["GCV, mcycle"]])[["kappa0"]], 18.676276, tolerance = 1e-7)
})

test_that("the spline's directions use the basis's four neighbouring columns", {
  set.seed(4)
  K <- matrix(rnorm(36), 6)
  # Rows of four neighbouring non-zero entries (a cubic B-spline basis),
  # some starting in the last possible column, and rows of any other shape.
  B <- matrix(0, 5, 6)
  first <- c(1, 3, 3, 2, 3)
  for (i in 1:5) B[i, first[i] + 0:3] <- runif(4)
  B[2, 3] <- 0  # a zero inside the band
  expect_equal(local_product(K, B), K %*% t(B), tolerance = 1e-14)
  D <- matrix(runif(30), 5)
  expect_equal(local_product(K, D), K %*% t(D), tolerance = 1e-14)
  expect_equal(local_product(K, B[0, , drop = FALSE]), K %*% t(B[0, , drop = FALSE]))
  fit <- smooth.spline(cars$speed, cars$dist, df = 5)
  b <- simultaneous_band(fit, n = 7)
  src <- band_source(fit)
  K <- environment(src$dirs)$K
  expect_equal(b$se, src$scale * sqrt(colSums((K %*% t(src$rows(b$x)))^2)), tolerance = 1e-12)
})
