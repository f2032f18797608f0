# The supremum of <T, Z> over the arc of angles [0, theta], exactly: R when
# Z's angle lies on the arc, R cos(distance to the nearer end) otherwise.
# Two-sided: the larger of the arc's and its antipode's.
arc_sup <- function(r, phi, theta, two = FALSE) {
  one <- function(phi) {
    p <- phi %% (2 * pi)
    r * cos(ifelse(p <= theta, 0, pmin(p - theta, 2 * pi - p)))
  }
  if (two) pmax(one(phi), one(phi + pi)) else one(phi)
}

# Unit directions of a straight-line fit at x: R^-T (1, x), normalised.
line_directions <- function(fit, x) {
  u <- backsolve(qr.R(fit$qr), rbind(1, x), transpose = TRUE)
  u / rep(sqrt(colSums(u^2)), each = 2L)
}

# The angle between two unit vectors in the plane.
plane_angle <- function(a, b) atan2(abs(a[1] * b[2] - a[2] * b[1]), sum(a * b))

cars_fit <- lm(dist ~ speed, data = cars)

test_that("the cars line gives the exact values, below the tube and Working-Hotelling", {
  u <- line_directions(cars_fit, c(4, 25, -100, 100))
  theta <- plane_angle(u[, 1], u[, 2])
  wide <- plane_angle(u[, 3], u[, 4])
  exact <- arc_critical(0.95, theta, df = 48)
  expect_equal(round(exact, 5), 2.50164)
  expect_equal(round(arc_critical(0.95, wide, df = 48), 5), 2.52611)
  expect_equal(round(scheffe_value(0.95, 2, df = 48), 5), 2.52615)
  tube <- critical_value(c(theta, 1), 1, 0.95, df = 48)
  expect_equal(round(tube, 4), 2.5269)
  # The root's own accuracy: its tail is 1 - level to 1e-12.
  expect_equal(arc_tail(exact, theta, df = 48), 0.05, tolerance = 1e-12)
  # The extent read from the fitted directions along the grid is the angle
  # between the ends (a line's directions never turn back).
  grid <- line_directions(cars_fit, seq(4, 25, length.out = 2001))
  expect_identical(shape_of(grid)[["rank"]], 2)
  expect_equal(shape_of(grid)[["extent"]], theta, tolerance = 1e-12)
})

test_that("one side is the tube formula with kappa = (theta, 1), which is exact there", {
  for (df in c(Inf, 48, 5)) {
    for (theta in c(0.2, 1.5, 3)) {
      lv <- c(0.9, 0.95, 0.99)
      expect_equal(arc_critical(lv, theta, df, "upper"),
                   critical_value(c(kappa0 = theta, kappa1 = 1), d = 1, lv, df = df,
                                  side = "upper"),
                   tolerance = 1e-10, info = paste(df, theta))
      cs <- c(0.5, 2, 4)
      expect_equal(arc_tail(cs, theta, df, "lower"),
                   tail_probability(cs, c(theta, 1), 1, df = df, side = "upper"),
                   tolerance = 1e-12, info = paste(df, theta))
    }
  }
})

test_that("two sides match a bivariate-normal and bivariate-t reference", {
  skip_if_not_installed("mvtnorm")
  # With a = (pi - theta) / 2, K = P(T1 > c) - 2 P(T1 > c, W > 0), where
  # W = (T2 cos a - T1 sin a) has correlation -sin a with T1.
  for (df in c(Inf, 48, 5)) {
    for (theta in c(0.1, 1, 2.5, 3.1)) {
      for (c in c(0.3, 1.5, 3)) {
        a <- (pi - theta) / 2
        corr <- matrix(c(1, -sin(a), -sin(a), 1), 2L)
        orth <- if (is.infinite(df)) {
          mvtnorm::pmvnorm(lower = c(c, 0), corr = corr,
                           algorithm = mvtnorm::TVPACK(abseps = 1e-16))
        } else {
          mvtnorm::pmvt(lower = c(c, 0), corr = corr, df = df,
                        algorithm = mvtnorm::TVPACK(abseps = 1e-16))
        }
        s <- if (is.infinite(df)) exp(-c^2 / 2) else (1 + c^2 / df)^(-df / 2)
        q <- if (is.infinite(df)) pnorm(-c) else pt(-c, df)
        ref <- theta / pi * s + 2 * (q - 2 * as.numeric(orth))
        expect_equal(arc_tail(c, theta, df), ref, tolerance = 1e-12,
                     info = paste(df, theta, c))
      }
    }
  }
})

test_that("two sides over a half turn or more is Scheffe for rank 2, continuously", {
  lv <- c(0.9, 0.95, 0.99)
  for (df in c(Inf, 48, 7)) {
    sch <- scheffe_value(lv, 2, df)
    expect_equal(arc_critical(lv, pi, df), sch, tolerance = 1e-12, info = df)
    expect_equal(arc_critical(lv, 4, df), sch, tolerance = 1e-12, info = df)
    expect_equal(arc_critical(lv, pi - 1e-9, df), sch, tolerance = 1e-8, info = df)
    expect_true(all(arc_critical(lv, pi - 1e-3, df) < sch))
  }
  # Above 1e9 degrees of freedom the engine's process is Gaussian.
  expect_equal(arc_critical(0.95, 4, 1e12), sqrt(qchisq(0.95, 2)), tolerance = 1e-12)
})

test_that("the exact two-sided value lies below both the tube formula and Scheffe", {
  for (df in c(Inf, 10)) {
    for (theta in c(0.05, 0.5, 1.5, 2.5, 3)) {
      ex <- arc_critical(0.95, theta, df)
      tube <- critical_value(c(theta, 1), 1, 0.95, df = df)
      # On short arcs the tube's overcount (the ends' integrals past the
      # gaps) is below rounding.
      if (theta < 1) expect_lte(ex, tube * (1 + 1e-12)) else expect_lt(ex, tube - 1e-4)
      expect_lt(ex, scheffe_value(0.95, 2, df))
      expect_gt(ex, if (is.infinite(df)) qnorm(0.975) else qt(0.975, df))
    }
  }
})

test_that("simulated suprema over the arc exceed the exact values at 1 - level", {
  set.seed(20261224)
  n <- 1e6
  z1 <- rnorm(n)
  z2 <- rnorm(n)
  phi <- atan2(z2, z1)
  r <- sqrt(z1^2 + z2^2)
  w <- sqrt(rchisq(n, 5) / 5)
  cases <- data.frame(
    df = c(Inf, Inf, Inf, Inf, Inf, Inf, 5, 5, 5, 5, 5),
    theta = c(0.7, 2.5, 1.2, 4, 2, 1, 0.7, 2.5, 1.2, 4, 1),
    side = c("two.sided", "two.sided", "upper", "upper", "lower", "upper",
             "two.sided", "two.sided", "upper", "upper", "upper"),
    level = c(0.95, 0.95, 0.95, 0.9, 0.95, 0.6, 0.95, 0.9, 0.95, 0.95, 0.6),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    rr <- if (is.infinite(k$df)) r else r / w
    # Lower: the infimum below -c is the supremum of <T, -Z> above c.
    ph <- if (k$side == "lower") phi + pi else phi
    sup <- arc_sup(rr, ph, k$theta, two = k$side == "two.sided")
    cv <- arc_critical(k$level, k$theta, k$df, k$side)
    p <- 1 - k$level
    # Monte Carlo se sqrt(p (1 - p) / 1e6): 2.2e-4 at p = 0.05, 3.0e-4 at
    # 0.1, 4.9e-4 at 0.4; the bound is 4 se.
    se <- sqrt(p * (1 - p) / n)
    expect_lt(abs(mean(sup > cv) - p), 4 * se, label = paste(k, collapse = " "))
  }
  # Past a half turn the ends' integrals stop at pi - theta / 2, not pi / 2:
  # at small c that differs by far more than 4 se (0.07 at c = 0.2).  Monte
  # Carlo se 1.6e-4, 3.6e-4, 5.0e-4 at these c (tails 0.97, 0.85, 0.54).
  sup <- arc_sup(r, phi, 4)
  for (c in c(0.2, 0.5, 1)) {
    p <- arc_tail(c, 4, side = "upper")
    expect_lt(abs(mean(sup > c) - p), 4 * sqrt(p * (1 - p) / n), label = c)
  }
  # The bound has power: at the two-sided exact value for theta = 2.5 the
  # tube formula's tail is off by far more than 4 se.
  cv <- arc_critical(0.95, 2.5)
  expect_gt(tail_probability(cv, c(2.5, 1), 1, df = Inf) - 0.05, 20 * sqrt(0.05 * 0.95 / n))
})

test_that("a gridded simulation on the cars fit agrees with the exact value", {
  set.seed(48)
  u <- line_directions(cars_fit, seq(4, 25, length.out = 2001))
  cv <- arc_critical(0.95, shape_of(u)[["extent"]], df = 48)
  n <- 2e5
  hit <- 0
  for (chunk in seq_len(40)) {
    z <- matrix(rnorm(2 * 5000), 2L) / rep(sqrt(rchisq(5000, 48) / 48), each = 2L)
    m <- abs(crossprod(z, u))
    hit <- hit + sum(m[cbind(seq_len(5000), max.col(m, ties.method = "first"))] > cv)
  }
  # Monte Carlo se sqrt(0.05 * 0.95 / 2e5) = 4.9e-4; the bound is 4 se.
  expect_lt(abs(hit / n - 0.05), 4 * sqrt(0.05 * 0.95 / n))
})

test_that("a tiny arc gives the pointwise quantiles", {
  for (df in c(Inf, 48)) {
    q <- function(p) if (is.infinite(df)) qnorm(p) else qt(p, df)
    expect_equal(arc_critical(c(0.9, 0.95), 0, df), q(c(0.95, 0.975)), tolerance = 1e-12)
    expect_equal(arc_critical(c(0.9, 0.95), 0, df, "upper"), q(c(0.9, 0.95)), tolerance = 1e-12)
    expect_equal(arc_critical(0.95, 1e-9, df), q(0.975), tolerance = 1e-8)
    expect_equal(arc_critical(0.95, 1e-9, df, "upper"), q(0.95), tolerance = 1e-8)
    expect_gt(arc_critical(0.95, 1e-9, df), q(0.975))
  }
})

test_that("the tail is vectorised in c and continuous through 0 on one side", {
  theta <- 1.3
  cs <- c(NA, -Inf, -2, 0, 1, 2.5, Inf)
  v <- arc_tail(cs, theta, df = 9, side = "upper")
  expect_identical(v, vapply(cs, arc_tail, 0, theta = theta, df = 9, side = "upper"))
  expect_true(is.na(v[1]))
  expect_identical(v[c(2, 7)], c(1, 0))
  expect_true(all(diff(v[-1]) < 0))
  expect_identical(arc_tail(c(-1, 0, Inf), theta), c(1, 1, 0))
  # At c = 0 the one-sided tail is 1 - (pi - theta) / (2 pi), from either side.
  at0 <- 1 - (pi - theta) / (2 * pi)
  expect_equal(arc_tail(c(-1e-10, 0, 1e-10), theta, side = "upper"), rep(at0, 3), tolerance = 1e-9)
  # Past a half turn on one side nothing lies more than pi / 2 off the arc.
  expect_identical(arc_tail(-0.5, 4, side = "upper"), 1)
  expect_equal(arc_tail(2, 2 * pi, side = "upper"), exp(-2), tolerance = 1e-15)
})

test_that("the extent covers turns back, wraps and tilted planes", {
  # A curve on a tilted plane in R^3 at the given angles.
  plane <- qr.Q(qr(matrix(c(1, 2, 3, -1, 0, 2), 3L)))
  curve <- function(a) plane %*% rbind(cos(a), sin(a)) * 3
  cases <- list(
    list(a = seq(0, 2, length.out = 50), extent = 2),
    list(a = c(seq(0, 2, length.out = 50), seq(2, 0.5, length.out = 30)), extent = 2),
    list(a = c(seq(1, -1.5, length.out = 40), seq(-1.5, 1, length.out = 40)), extent = 2.5),
    list(a = seq(3, 5, length.out = 20), extent = 2),
    list(a = seq(0, 7, length.out = 200), extent = 2 * pi),
    list(a = 0.4, extent = 0))
  for (k in cases) expect_equal(shape_of(curve(k$a))[["extent"]], k$extent, tolerance = 1e-12)
  # Three dimensions have no arc; a zero column is reported where it is.
  expect_identical(shape_of(diag(3) + 0.1)[["extent"]], 0)
  expect_error(shape_of(cbind(curve(1), curve(2), 0)), "zero column 3")
})

test_that("the rank of directions counts singular values above 1e-8 of the largest", {
  set.seed(3)
  a <- matrix(rnorm(10), 5L)
  b <- matrix(rnorm(40), 2L)
  noise <- matrix(rnorm(100), 5L) * 1e-13
  cases <- list(
    list(u = a %*% b, rank = 2L), list(u = a %*% b + noise, rank = 2L),
    list(u = a %*% b + noise * 1e3, rank = 2L), list(u = matrix(rnorm(100), 5L), rank = 5L),
    list(u = a %*% b + noise * 1e7, rank = 5L))
  for (k in cases)
    expect_identical(matrix_shape(k$u, FALSE, stop)[["rank"]], as.double(k$rank))
  expect_error(matrix_shape(cbind(a, NA), FALSE, stop), "invalid argument")
})

test_that("an NA level gives NA beside the others", {
  expect_identical(arc_critical(c(NA, 0.95), 1)[1], NA_real_)
  expect_equal(arc_critical(c(NA, 0.95), 1)[2], arc_critical(0.95, 1))
})
