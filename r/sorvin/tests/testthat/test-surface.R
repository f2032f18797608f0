# Surfaces: the coefficients against closed forms, the tail against a
# simulation over a fine grid, the band against predict(), and bad input.

# A balanced 3 x 3 design: X'X = diag(9, 6, 6), so T(x) is the point of the
# sphere over y = sqrt(3/2) x in the gnomonic chart, T = (1, y) / |(1, y)|.
balanced <- function() {
  d <- expand.grid(x1 = c(-1, 0, 1), x2 = c(-1, 0, 1))
  d$z <- c(0.3, -1.2, 0.8, 2.1, 0.4, -0.6, 1.7, 0.9, -0.2)
  lm(z ~ x1 + x2, d)
}
gnomonic <- function(P) {
  Y <- cbind(1, sqrt(1.5) * P)
  Y / sqrt(rowSums(Y^2))
}
# The area over [0, x] x [0, y] of the chart's density (1 + s^2 + t^2)^(-3/2).
corner <- function(x, y) atan(x * y / sqrt(1 + x^2 + y^2))

test_that("a linear model over rectangles: the area and boundary in closed form", {
  fit <- balanced()
  b <- sqrt(1.5)
  for (r in list(c(-1, -1, 1, 1), c(-10, -10, 10, 10), c(-100, -100, 100, 100),
                 c(-0.5, 0.2, 2, 3))) {
    k <- suppressWarnings(tube_kappa(fit, from = r[1:2], to = r[3:4], along = c("x1", "x2")))
    y <- b * r
    area <- corner(y[3], y[4]) - corner(y[1], y[4]) - corner(y[3], y[2]) + corner(y[1], y[2])
    V <- gnomonic(rbind(r[1:2], r[c(3, 2)], r[3:4], r[c(1, 4)]))
    edges <- acos(pmin(1, rowSums(V * V[c(2:4, 1), ])))
    expect_equal(k[["kappa0"]], area, tolerance = 1e-6)
    expect_equal(k[["kappa1"]], sum(edges) / 2, tolerance = 1e-8)
    expect_equal(k[["kappa2"]], 1 - area / (2 * pi), tolerance = 1e-6)
    expect_lt(attr(k, "error")[["kappa0"]], 1e-6 * area)
    expect_identical(attr(k, "d"), 2L)
  }
  # Over ever larger squares the image tends to the hemisphere.
  big <- suppressWarnings(tube_kappa(fit, from = c(-1e3, -1e3), to = c(1e3, 1e3),
                                     along = c("x1", "x2")))
  expect_equal(big[["kappa0"]], 2 * pi, tolerance = 2e-3)
  expect_equal(big[["kappa1"]], pi, tolerance = 1e-5)
})

test_that("a polygon maps to a spherical polygon of known area and perimeter", {
  fit <- balanced()
  th <- seq(0, 2 * pi, length.out = 13)[-13]
  P <- cbind(0.3 + 0.8 * cos(th), -0.1 + 0.6 * sin(th) + 0.1 * cos(2 * th))
  k <- tube_kappa(fit, along = c("x1", "x2"), region = P)
  # Fan from an inner point: every edge maps to a great-circle arc.
  V <- gnomonic(P)
  o <- gnomonic(matrix(c(0.3, -0.1), 1))[1, ]
  j <- c(2:12, 1)
  det <- abs(V[, 1] * (V[j, 2] * o[3] - V[j, 3] * o[2]) - V[, 2] * (V[j, 1] * o[3] - V[j, 3] * o[1]) +
               V[, 3] * (V[j, 1] * o[2] - V[j, 2] * o[1]))
  area <- sum(2 * atan2(det, 1 + rowSums(V * V[j, ]) + drop(V %*% o) + drop(V[j, ] %*% o)))
  expect_equal(k[["kappa0"]], area, tolerance = 1e-6)
  expect_equal(k[["kappa1"]], sum(acos(rowSums(V * V[j, ]))) / 2, tolerance = 1e-8)
  # The same polygon clockwise, closed by a repeated vertex: the same region.
  k2 <- tube_kappa(fit, along = c("x1", "x2"), region = rbind(P[12:1, ], P[12, ]))
  expect_equal(unclass(k2)[1:3], unclass(k)[1:3], tolerance = 1e-9)
})

test_that("a disc whose image is a cap: its coefficients and tail", {
  # In the balanced design a disc of radius rho maps to a cap of angular
  # radius atan(sqrt(3/2) rho); a regular 256-gon to the spherical polygon
  # inscribed in it, within about (pi/256)^2 of the cap.
  fit <- balanced()
  rho <- 0.8
  th <- atan(sqrt(1.5) * rho)
  a <- seq(0, 2 * pi, length.out = 257)[-257]
  k <- tube_kappa(fit, along = c("x1", "x2"), region = rho * cbind(cos(a), sin(a)))
  cap <- c(2 * pi * (1 - cos(th)), pi * sin(th), cos(th))
  expect_equal(as.vector(unclass(k)[1:3]), cap, tolerance = 1e-3)
  for (c in c(1.5, 2.5, 3.5)) {
    exact <- integrate(function(r) {
      (1 - cos(th) * c / r + sin(th) * sqrt(1 - c^2 / r^2)) / 2 * sqrt(2 / pi) * r^2 *
        exp(-r^2 / 2)
    }, c, Inf, rel.tol = 1e-12)$value
    expect_equal(tail_probability(c, k, df = Inf, side = "upper"), exact, tolerance = 1e-3)
  }
})

test_that("the coefficients of a cap give the cap's exact one-sided tail", {
  # A cap of angular radius th: kappa = (2 pi (1 - cos th), pi sin th, cos th),
  # and P(sup > c) = E[(1 - cos th c/R + sin th sqrt(1 - c^2/R^2)) / 2; R > c], R ~ chi_3.
  for (th in c(0.3, 1, 1.4)) {
    kappa <- c(2 * pi * (1 - cos(th)), pi * sin(th), cos(th))
    for (c in c(1.5, 2.5, 3.5)) {
      exact <- integrate(function(r) {
        (1 - cos(th) * c / r + sin(th) * sqrt(1 - c^2 / r^2)) / 2 *
          sqrt(2 / pi) * r^2 * exp(-r^2 / 2)
      }, c, Inf, rel.tol = 1e-12)$value
      expect_equal(tail_probability(c, kappa, 2L, df = Inf, side = "upper"), exact,
                   tolerance = 1e-9)
    }
  }
})

test_that("the matrix method on a grid: the mesh's area and boundary", {
  g <- seq(-1, 1, length.out = 81)
  P <- cbind(rep(g, 81), rep(g, each = 81))
  U <- cbind(1, sqrt(1.5) * P) * 7
  k <- tube_kappa(U, shape = c(81, 81))
  b <- sqrt(1.5)
  area <- 4 * corner(b, b)
  expect_equal(k[["kappa0"]], area, tolerance = 1e-3)
  expect_lt(abs(k[["kappa0"]] - area), 3 * attr(k, "error")[["kappa0"]] + 1e-6)
  expect_equal(k[["kappa1"]], 2 * acos(1 / (1 + 2 * b^2)), tolerance = 1e-8)
  band <- simultaneous_band(U, estimate = rowSums(P), shape = c(81, 81))
  expect_s3_class(band, "sorvin_surface")
  expect_equal(band$se, sqrt(rowSums(U^2)))
  expect_error(tube_kappa(U, shape = c(80, 81)), "'shape'")
})

test_that("the tail over a quadratic surface against a simulation over a fine grid", {
  # One-sided, where the tube formula is sharp: a 5% error in kappa0 or a
  # kappa1 of 0 moves the critical value by several Monte Carlo se.
  set.seed(11)
  d <- data.frame(x1 = c(0, 1, 0, 1, runif(56)), x2 = c(0, 0, 1, 1, runif(56)))
  d$z <- rnorm(60)
  fit <- lm(z ~ poly(x1, x2, degree = 2, raw = TRUE), d)
  k <- tube_kappa(fit, from = c(0, 0), to = c(1, 1), along = c("x1", "x2"))
  g <- seq(0, 1, length.out = 61)
  U <- tube_directions(fit, cbind(rep(g, 61), rep(g, each = 61)), along = c("x1", "x2"))$u
  T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  N <- 1e5
  m <- unlist(lapply(1:10, function(i) apply(crossprod(T, matrix(rnorm(6 * N / 10), 6)), 2, max)))
  cmc <- quantile(m, 0.95, names = FALSE)
  f <- density(m, from = cmc, to = cmc, n = 1)$y
  se <- sqrt(0.95 * 0.05 / N) / f  # Monte Carlo se of the quantile, about 0.002
  ctube <- critical_value(k, level = 0.95, df = Inf, side = "upper")
  expect_gt(ctube, cmc - 3 * se)
  expect_lt(ctube, cmc * 1.02)
  # What a wrong kappa would give:
  expect_gt(critical_value(k * c(1.05, 1, 1), 2L, 0.95, Inf, "upper") - cmc, 3 * se)
  expect_gt(cmc - critical_value(k * c(1, 0, 1), 2L, 0.95, Inf, "upper"), 3 * se)
})

test_that("surface bands give predict()'s fit and se inside the region, NA outside", {
  set.seed(3)
  d <- data.frame(x1 = runif(150), x2 = runif(150))
  d$z <- sin(3 * d$x1) + cos(2 * d$x2) + rnorm(150, sd = 0.3)
  fit <- lm(z ~ poly(x1, x2, degree = 2), d)
  b <- simultaneous_band(fit, along = c("x1", "x2"), region = "hull", n = c(21, 17))
  expect_identical(dim(b), c(21L * 17L, 7L))
  expect_named(b, c("x1", "x2", "fit", "se", "lower", "upper", "critical"))
  inside <- !is.na(b$fit)
  expect_true(any(!inside) && any(inside))
  p <- predict(fit, b[inside, c("x1", "x2")], se.fit = TRUE)
  expect_equal(b$fit[inside], unname(p$fit), tolerance = 1e-10)
  expect_equal(b$se[inside], unname(p$se.fit), tolerance = 1e-10)
  expect_equal(b$critical[1], critical_value(attr(b, "kappa"), level = 0.95))
  out <- capture.output(print(b))
  expect_match(out[1], "hull")
  # A 2 x 2 grid has no point inside the hull: the band is all NA, its
  # critical value the same as on the fine grid.
  b2 <- simultaneous_band(fit, along = c("x1", "x2"), region = "hull", n = 2)
  expect_identical(nrow(b2), 4L)
  expect_true(all(is.na(b2$fit) & is.na(b2$upper)))
  expect_identical(b2$critical, rep(b$critical[1], 4))
  expect_output(print(b2), "0 of 4 grid points inside the region")
  pdf(NULL)
  plot(b)
  dev.off()
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    g <- ggplot2::autoplot(b)
    expect_s3_class(g, "ggplot")
    expect_identical(levels(g$data$panel), c("lower bound", "upper bound"))
  }
  db <- data.frame(x1 = runif(200), x2 = runif(200))
  db$y <- rbinom(200, 1, plogis(2 * db$x1 - db$x2))
  gl <- glm(y ~ x1 + x2, binomial, db)
  tri <- cbind(c(0.1, 0.9, 0.5), c(0.1, 0.1, 0.9))
  br <- simultaneous_band(gl, along = c("x1", "x2"), region = tri, type = "response")
  pr <- predict(gl, br[!is.na(br$fit), 1:2], type = "response", se.fit = TRUE)
  expect_equal(br$fit[!is.na(br$fit)], unname(pr$fit), tolerance = 1e-10)
  expect_identical(attr(br, "df"), Inf)
  expect_true(all(br$lower <= br$fit & br$fit <= br$upper, na.rm = TRUE))
})

test_that("a te() smooth over the data's hull", {
  skip_if_not_installed("mgcv")
  set.seed(5)
  d <- data.frame(x1 = runif(120), x2 = runif(120))
  d$z <- d$x1 * d$x2 + rnorm(120, sd = 0.2)
  fit <- mgcv::gam(z ~ te(x1, x2, k = 3), data = d)
  b <- simultaneous_band(fit, along = c("x1", "x2"), region = "hull", n = 15, tol = 1e-6)
  inside <- !is.na(b$fit)
  p <- predict(fit, b[inside, 1:2], se.fit = TRUE)
  expect_equal(b$fit[inside], as.vector(p$fit), tolerance = 1e-10)
  expect_equal(b$se[inside], as.vector(p$se.fit), tolerance = 1e-10)
  k <- attr(b, "kappa")
  expect_lt(attr(k, "error")[["kappa0"]], 1e-4 * k[["kappa0"]])
})

test_that("bad surface input gets a clear error", {
  fit <- balanced()
  d3 <- data.frame(x1 = c(0, 1, 2, 3), x2 = c(0, 1, 2, 3), z = c(1, 3, 2, 5), f = factor(c(1, 2, 1, 2)))
  cases <- list(
    list(quote(tube_kappa(fit, along = c("x1", "x2"), region = cbind(c(0, 1, 0, 1), c(0, 1, 1, 0)))),
         "crosses itself"),
    list(quote(tube_kappa(fit, along = c("x1", "x2"), region = cbind(c(0, 1, 2), c(0, 1, 2)))),
         "zero area"),
    list(quote(tube_kappa(fit, along = c("x1", "x2"), from = c(0, 0), to = c(1, 0))),
         "'from' must be less than 'to'"),
    list(quote(tube_kappa(fit, along = c("x1", "x2"), region = "disc")), "'region' must be"),
    list(quote(tube_kappa(lm(z ~ x1 + x2, d3), along = c("x1", "x2"), region = "hull")),
         "zero area"),
    list(quote(tube_kappa(lm(z ~ x1 + f, d3), along = c("x1", "f"))), "numeric covariate"),
    list(quote(tube_kappa(fit, along = c("x1", "x2"), deriv = 1)), "'deriv'"),
    list(quote(tube_kappa(fit, region = "hull", along = "x1")), "'region' is for surfaces"),
    list(quote(tube_kappa(lm(z ~ 0 + x1 + x2, fit$model), along = c("x1", "x2"),
                          from = c(0, 0), to = c(1, 1))),
         "standard error is 0 at \\(x1, x2\\) = \\(0, 0\\)"),
    list(quote(simultaneous_band(fit, along = c("x1", "x2"), n = c(10, 1))), "'n'"),
    list(quote(simultaneous_band(fit, along = c("x1", "x2"), tol = "a")), "'tol'"),
    list(quote(tube_directions(fit, c(0, 1), along = c("x1", "x2"))), "two-column"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
  d2 <- data.frame(x1 = c(0, 0, 0, 1, 1, 1), x2 = c(0, 0, 0, 2, 2, 2), z = c(1, 2, 0, 4, 3, 5))
  expect_error(tube_kappa(lm(z ~ x1 + x2, d2), along = c("x1", "x2"), region = "hull"),
               "at least three distinct data points")
})

test_that("a loess surface gives predict()'s fit, se and degrees of freedom", {
  set.seed(8)
  d <- data.frame(x1 = runif(50), x2 = runif(50))
  d$z <- d$x1 - d$x2^2 + rnorm(50, sd = 0.2)
  lo <- loess(z ~ x1 + x2, d, span = 0.9)
  b <- simultaneous_band(lo, along = c("x1", "x2"), region = "hull", n = 9, tol = 1e-5)
  inside <- !is.na(b$fit)
  p <- predict(lo, b[inside, 1:2], se = TRUE)
  expect_equal(b$fit[inside], as.vector(p$fit), tolerance = 1e-10)
  expect_equal(b$se[inside], as.vector(p$se.fit), tolerance = 1e-10)
  expect_equal(attr(b, "df"), p$df)
  expect_error(tube_kappa(loess(z ~ x1 + x2, d, surface = "direct"), along = c("x1", "x2")),
               "interpolate")
})

test_that("a loess surface band on airquality gives predict()'s fit and se inside the hull", {
  aq <- na.omit(airquality)
  lo <- loess(Ozone ~ Wind * Temp, aq)
  b <- simultaneous_band(lo, along = c("Wind", "Temp"), region = "hull", n = 9, tol = 1e-5)
  inside <- !is.na(b$fit)
  expect_gt(sum(inside), 20)
  p <- predict(lo, b[inside, c("Wind", "Temp")], se = TRUE)
  expect_lte(max(abs(b$fit[inside] / p$fit - 1)), 1e-10)
  expect_lte(max(abs(b$se[inside] / p$se.fit - 1)), 1e-10)
  # The same band along the covariates in the other order.
  b2 <- simultaneous_band(lo, along = c("Temp", "Wind"), region = "hull", n = 9, tol = 1e-5)
  p2 <- predict(lo, b2[!is.na(b2$fit), c("Wind", "Temp")], se = TRUE)
  expect_lte(max(abs(b2$se[!is.na(b2$fit)] / p2$se.fit - 1)), 1e-10)
  # predict() has no fit beyond the data's range, nor has the band.
  expect_error(suppressWarnings(tube_kappa(lo, along = c("Wind", "Temp"), from = c(1, 50),
                                           to = c(21, 97))),
               "'region'.*no fit outside Wind in \\[2.3, 20.7\\] and Temp in \\[57, 97\\]")
})

test_that("tensor splines and loess give the quadrature their break lines", {
  skip_if_not_installed("mgcv")
  set.seed(3)
  d <- data.frame(x = runif(300), z = runif(300))
  d$y <- sin(3 * d$x) * cos(2 * d$z) + d$z + rnorm(300, sd = 0.3)
  te <- mgcv::gam(y ~ te(x, z, k = 4), data = d, method = "REML")
  lo <- loess(y ~ x + z, d)
  ns <- lm(y ~ splines::ns(x, 3) * splines::ns(z, 3), d)
  # The lines of the margins' knots, the loess cells' sides, ns()'s knots.
  expect_equal(band_source(te, along = c("x", "z"))$breaks,
               lapply(te$smooth[[1]]$margin, function(m) unname(sort(m$xp))))
  expect_equal(band_source(te, along = c("z", "x"))$breaks,
               lapply(te$smooth[[1]]$margin[2:1], function(m) unname(sort(m$xp))))
  leaves <- loess_leaves(lo$kd, 2L)
  br <- band_source(lo, along = c("x", "z"))$breaks
  expect_length(br, 2L)
  sc <- attr(loess_vertex_operator(lo), "scale")
  for (j in 1:2) expect_true(all((leaves[, c(j, j + 2L)] * sc[j]) %in% br[[j]]))
  knots <- function(v) unname(sort(c(attr(v, "knots"), attr(v, "Boundary.knots"))))
  expect_equal(band_source(ns, along = c("x", "z"))$breaks,
               list(knots(splines::ns(d$x, 3)), knots(splines::ns(d$z, 3))))
  # With them the default area and boundary agree with a tight reference
  # whose cells ignore the knots.
  src <- band_source(te, along = c("x", "z"))
  V <- surface_region("hull", NULL, NULL, source_xdata(src), src$along)$vertices
  with <- surface_kappa(src, V, accuracy_policy(src))
  src$breaks <- NULL
  ref <- surface_kappa(src, V, accuracy_policy(src, tol = 1e-8))
  expect_equal(with$kappa, ref$kappa, tolerance = 1e-7)
  expect_equal(with$c, ref$c, tolerance = 1e-8)
  expect_lt(with$points, ref$points)
})

test_that("a surface source's breaks are a list of two vectors", {
  ok <- list(rows = function(P) cbind(1, P), dirs = function(B) t(B), coef = c(1, 2, 3),
             along = c("a", "b"))
  expect_s3_class(do.call(new_source, c(ok, list(breaks = list(0.5, NULL)))), "sorvin_source")
  for (b in list(c(0.5, 0.7), list(0.5), list("a", 1)))
    expect_error(do.call(new_source, c(ok, list(breaks = b))), "'breaks'.*one per covariate")
})
