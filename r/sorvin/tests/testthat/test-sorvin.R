test_that("one coefficient in dimension 1 gives the pointwise quantiles", {
  lv <- c(0.8, 0.95, 0.99)
  expect_equal(critical_value(1, 0, lv), qnorm(1 - (1 - lv) / 2), tolerance = 1e-9)
  expect_equal(critical_value(1, 0, lv, df = 0), qnorm(1 - (1 - lv) / 2), tolerance = 1e-9)
  expect_equal(critical_value(1, 0, lv, df = 7), qt(1 - (1 - lv) / 2, 7), tolerance = 1e-9)
  expect_equal(tail_probability(c(1, 2.5), 1, 0, df = 7), 2 * pt(-c(1, 2.5), 7),
               tolerance = 1e-12)
})

test_that("a straight line over the whole line gives Working-Hotelling", {
  expect_equal(critical_value(c(pi, 0), 1, 0.95, df = 12), sqrt(2 * qf(0.95, 2, 12)),
               tolerance = 1e-9)
})

test_that("NA levels and thresholds give NA, the others their values", {
  v <- critical_value(1, 0, c(0.95, NA, 0.9))
  expect_true(is.na(v[2]))
  expect_equal(v[c(1, 3)], qnorm(c(0.975, 0.95)), tolerance = 1e-9)
  expect_true(is.na(tail_probability(NA_real_, 1, 0)))
})

test_that("arguments the library would only answer with a sentinel are errors", {
  expect_error(critical_value("a", 0), "kappa")
  expect_error(critical_value(c(1, NA), 0), "kappa")
  expect_error(critical_value(c(1, Inf), 1), "kappa")
  expect_error(critical_value(c(1, 1, 1), 0), "d \\+ 2")
  expect_error(critical_value(1, 0, 1), "level")
  expect_error(critical_value(1, 0, 0), "level")
  expect_error(critical_value(1, 0, 1.5), "level")
  expect_error(critical_value(1, 0, 0.9, df = -1), "df")
  expect_error(critical_value(1, -1, 0.9), "'d'")
  expect_error(tail_probability(2, 1, 0, df = -3), "df")
})

test_that("critical value and tail probability are inverse", {
  k <- c(6, 2, 1)
  cv <- critical_value(k, 2, c(0.9, 0.99), df = 30)
  expect_equal(tail_probability(cv, k, 2, df = 30), c(0.1, 0.01), tolerance = 1e-9)
})

test_that("kappa0 of a straight line is the angle between its end directions", {
  set.seed(1)
  x <- runif(40, 0, 10)
  y <- 1 + 2 * x + rnorm(40)
  fit <- lm(y ~ x)
  XtXi <- solve(crossprod(cbind(1, x)))
  l <- function(t) c(1, t)
  angle <- acos(sum(l(2) * (XtXi %*% l(7))) /
                sqrt(sum(l(2) * (XtXi %*% l(2))) * sum(l(7) * (XtXi %*% l(7)))))
  k <- tube_kappa(fit, 2, 7)
  expect_equal(unname(k[1]), angle, tolerance = 1e-8)
  expect_equal(unname(k[2]), 1)
  # Over an ever wider interval the angle tends to pi.
  expect_gt(tube_kappa(fit, -1e4, 1e4)[[1]], pi - 1e-2)
})

test_that("the band contains the pointwise band and lies inside Scheffe's", {
  fit <- lm(dist ~ poly(speed, 3), data = cars)
  b <- simultaneous_band(fit, 0.95, 4, 25)
  nu <- df.residual(fit)
  expect_gt(b$critical[1], qt(0.975, nu))
  expect_lt(b$critical[1], sqrt(4 * qf(0.95, 4, nu)))
  expect_true(all(b$lower < b$fit & b$fit < b$upper))
})
