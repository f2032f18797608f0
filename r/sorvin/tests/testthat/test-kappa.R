# The angle between the directions of a straight-line fit at a and b.
line_angle <- function(fit, a, b) {
  R <- qr.R(fit$qr)
  u <- backsolve(R, rbind(1, c(a, b)), transpose = TRUE)
  acos(sum(u[, 1] * u[, 2]) / sqrt(sum(u[, 1]^2) * sum(u[, 2]^2)))
}

set.seed(1)
line_data <- data.frame(x = runif(40, 0, 10))
line_data$y <- 1 + 2 * line_data$x + rnorm(40)
line_fit <- lm(y ~ x, data = line_data)

test_that("kappa0 of a straight line is the angle between its end directions", {
  k <- tube_kappa(line_fit, 2, 7)
  expect_equal(k[["kappa0"]], line_angle(line_fit, 2, 7), tolerance = 1e-12)
  expect_identical(k[["kappa1"]], 1)
  expect_gt(suppressWarnings(tube_kappa(line_fit, -1e4, 1e4))[["kappa0"]], pi - 1e-2)
})

test_that("for a straight line the tube tail is the exact finite-interval probability", {
  # Z'T over an arc of angle theta and its antipode: with R = |Z| ~ chi_2,
  # P(max > c) = E[min(1, (theta + 2 acos(c / R)) / pi); R > c].
  k <- tube_kappa(line_fit, 4, 6)
  theta <- k[["kappa0"]]
  for (c in c(2.5, 3, 4)) {
    exact <- integrate(function(r) pmin(1, (theta + 2 * acos(c / r)) / pi) * r * exp(-r^2 / 2),
                       c, Inf, rel.tol = 1e-12)$value
    expect_equal(tail_probability(c, k, df = Inf), exact, tolerance = 1e-9, info = c)
  }
})

test_that("the tail matches a simulated process closely enough to see a wrong kappa", {
  # A small-circle arc (latitude 0.3, longitude 0 to 2.5) given as a
  # matrix, one-sided, where the tube formula is exact up to terms far
  # below the Monte Carlo error: the maximum of T(x)'Z over 401 points,
  # 1e6 draws, at the c where the tube tail is 0.05.  The Monte Carlo se
  # is 2.2e-4; kappa0 scaled by 0.95 or 1.05 moves the tail by 1.5e-3 to
  # 2e-3 and kappa1 = 0 or 2 by 1.5e-2, so a 3.5 se bound (7.6e-4) fails
  # each of them while the right kappa passes it.
  t <- seq(0, 2.5, length.out = 401)
  S <- cbind(cos(0.3) * cos(t), cos(0.3) * sin(t), sin(0.3))
  k <- tube_kappa(S)
  expect_equal(k[["kappa0"]], 2.5 * cos(0.3), tolerance = 1e-5)
  c <- critical_value(k, 1, 0.95, df = Inf, side = "upper")
  set.seed(20261222)
  draws <- 1e6
  hits <- 0
  for (i in 1:40) {
    Z <- matrix(rnorm(3 * draws / 40), ncol = 3)
    hits <- hits + sum(rowSums(Z %*% t(S) > c) > 0)
  }
  p <- hits / draws
  se <- sqrt(0.05 * 0.95 / draws)
  expect_lt(abs(p - 0.05), 3.5 * se)
  for (w in list(c(0.95, 1), c(1.05, 1), c(1, 0), c(1, 2))) {
    kw <- c(k[["kappa0"]] * w[1], w[2])
    expect_gt(abs(p - tail_probability(c, kw, 1, df = Inf, side = "upper")), 3.5 * se,
              label = deparse(w))
  }
})

test_that("kappa0 of a curved fit is the integral of |T'|", {
  # T' = (I - T T') u' / |u| with u = R^-T b(x) for a cubic in x.
  x <- seq(0, 1, length.out = 30)
  fit <- lm(y ~ x + I(x^2) + I(x^3), data = data.frame(x = x, y = cos(3 * x)))
  R <- qr.R(fit$qr)
  speed <- function(g) vapply(g, function(s) {
    u <- backsolve(R, c(1, s, s^2, s^3), transpose = TRUE)
    du <- backsolve(R, c(0, 1, 2 * s, 3 * s^2), transpose = TRUE)
    T <- u / sqrt(sum(u^2))
    sqrt(sum((du - T * sum(T * du))^2)) / sqrt(sum(u^2))
  }, 0)
  ref <- integrate(speed, 0, 1, rel.tol = 1e-12)$value
  k <- tube_kappa(fit, 0, 1)
  expect_equal(k[["kappa0"]], ref, tolerance = 1e-8)
  expect_lt(abs(k[["kappa0"]] - ref), max(10 * attr(k, "error"), 1e-12))
})

test_that("kappa0 settles to its tolerance and says so", {
  fit <- lm(dist ~ splines::ns(speed, df = 5), data = cars)
  k <- tube_kappa(fit, 4, 25, tol = 1e-8)
  ref <- tube_kappa(fit, 4, 25, tol = 1e-12)
  expect_lt(attr(k, "error"), 1e-8 * k[["kappa0"]])
  expect_equal(k[["kappa0"]], ref[["kappa0"]], tolerance = 1e-8)
})

test_that("the matrix method: a great circle exactly, a small circle closed", {
  t <- seq(0, 2, length.out = 101)
  U <- cbind(cos(t), sin(t), 0) * 3
  k <- tube_kappa(U)
  expect_equal(k[["kappa0"]], 2, tolerance = 1e-12)
  expect_identical(k[["kappa1"]], 1)
  phi <- 0.6
  t <- seq(0, 2 * pi, length.out = 2001)
  S <- cbind(cos(phi) * cos(t), cos(phi) * sin(t), sin(phi))
  ks <- tube_kappa(S)
  expect_identical(ks[["kappa1"]], 0)
  expect_true(attr(ks, "closed"))
  expect_equal(ks[["kappa0"]], 2 * pi * cos(phi), tolerance = 1e-6)
  expect_lt(abs(ks[["kappa0"]] - 2 * pi * cos(phi)), 2 * attr(ks, "error"))
  b <- simultaneous_band(U * 0 + cbind(1, t[1:101], 0) , estimate = rep(0, 101), df = 10)
  expect_identical(attr(b, "df"), 10)
  expect_equal(b$se, sqrt(1 + t[1:101]^2))
})

test_that("a cyclic smooth over its period is a closed curve", {
  skip_if_not_installed("mgcv")
  set.seed(3)
  d <- data.frame(x = runif(200))
  d$y <- sin(2 * pi * d$x) + rnorm(200, sd = 0.3)
  fit <- mgcv::gam(y ~ s(x, bs = "cc", k = 8), data = d, knots = list(x = c(0, 1)))
  k <- suppressWarnings(tube_kappa(fit, 0, 1))
  expect_identical(k[["kappa1"]], 0)
  expect_identical(suppressWarnings(tube_kappa(fit, 0.1, 0.9))[["kappa1"]], 1)
  # A curve folded back on itself is not closed: y ~ x^2 over [-1, 1].
  x <- seq(-1, 1, length.out = 21)
  sym <- lm(y ~ I(x^2), data = data.frame(x = x, y = x^2 + sin(7 * x)))
  expect_identical(tube_kappa(sym, -1, 1)[["kappa1"]], 1)
})

test_that("a loess curve and its derivative settle piece by piece between its vertices", {
  lo <- loess(dist ~ speed, cars)
  # The exact derivative of loess's cubic Hermite interpolation between its
  # vertices: the polygon through 40,000 of its directions and the vertices
  # (the derivative's curve turns a corner at each), error far below 1e-6.
  vx <- sort(c(lo$kd$vert, lo$kd$xi[lo$kd$a != 0]))
  hermite <- function(t, deriv) {
    k <- findInterval(t, vx, rightmost.closed = TRUE, all.inside = TRUE)
    h <- vx[k + 1L] - vx[k]
    s <- (t - vx[k]) / h
    w <- if (deriv == 0) cbind(2 * s^3 - 3 * s^2 + 1, -2 * s^3 + 3 * s^2, h * (s^3 - 2 * s^2 + s),
                               h * (s^3 - s^2))
         else cbind((6 * s^2 - 6 * s) / h, (6 * s - 6 * s^2) / h, 3 * s^2 - 4 * s + 1, 3 * s^2 - 2 * s)
    C <- matrix(0, length(t), 2L * length(vx))
    i <- seq_along(t)
    C[cbind(i, k)] <- w[, 1]
    C[cbind(i, k + 1L)] <- w[, 2]
    C[cbind(i, length(vx) + k)] <- w[, 3]
    C[cbind(i, length(vx) + k + 1L)] <- w[, 4]
    C
  }
  src <- band_source(lo)
  t <- sort(unique(c(seq(4, 25, length.out = 40000), vx[vx > 4 & vx < 25])))
  for (deriv in 0:1) {
    k <- expect_no_warning(tube_kappa(lo, deriv = deriv, tol = 1e-8))
    expect_lt(attr(k, "error"), 1e-8 * k[["kappa0"]])
    U <- t(src$dirs(hermite(t, deriv)))
    expect_equal(k[["kappa0"]], tube_kappa(U)[["kappa0"]], tolerance = 1e-6)
  }
})
