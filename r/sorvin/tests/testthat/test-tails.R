test_that("one coefficient in dimension 0 gives the pointwise quantiles", {
  lv <- c(0.8, 0.95, 0.99)
  expect_equal(critical_value(1, 0, lv), qnorm(1 - (1 - lv) / 2), tolerance = 1e-9)
  expect_equal(critical_value(1, 0, lv, df = 0), qnorm(1 - (1 - lv) / 2), tolerance = 1e-9)
  expect_equal(critical_value(1, 0, lv, df = 7), qt(1 - (1 - lv) / 2, 7), tolerance = 1e-9)
  expect_equal(tail_probability(c(1, 2.5), 1, 0, df = 7), 2 * pt(-c(1, 2.5), 7),
               tolerance = 1e-12)
  # One-sided: the upper quantile itself.
  expect_equal(critical_value(1, 0, lv, df = 7, side = "upper"), qt(lv, 7), tolerance = 1e-9)
  expect_equal(tail_probability(2, 1, 0, side = "lower"), pnorm(-2), tolerance = 1e-12)
})

test_that("a straight line over the whole line gives Working-Hotelling", {
  expect_equal(critical_value(c(pi, 0), 1, 0.95, df = 12), sqrt(2 * qf(0.95, 2, 12)),
               tolerance = 1e-9)
})

test_that("NA levels and thresholds give NA, the others their values", {
  v <- critical_value(1, 0, c(0.95, NA, 0.9))
  expect_true(is.na(v[2]))
  expect_equal(v[c(1, 3)], qnorm(c(0.975, 0.95)), tolerance = 1e-9)
  expect_identical(critical_value(1, 0, NA), NA_real_)
  expect_identical(tail_probability(NA, 1, 0), NA_real_)
  expect_identical(tail_probability(c(Inf, -Inf, NaN, -1, 0), c(3, 1), 1),
                   c(0, 1, NA, 1, 1))
})

test_that("the tail is at most 1 where the expansion exceeds it", {
  k <- c(40, 1)
  expect_gt(lib_tail(0.3, k, 1L, 0), 1)
  expect_equal(tail_probability(c(0.3, 1), k, 1), c(1, 1))
  expect_lt(tail_probability(5, k, 1), 1e-3)
})

test_that("very large df is the Gaussian process, continuously", {
  g <- critical_value(c(3, 1), 1, 0.95)
  big <- vapply(10^c(6, 8, 9, 10, 15, 17, 300),
                function(df) critical_value(c(3, 1), 1, 0.95, df = df), 0)
  expect_true(all(is.finite(big)))
  # c(df) - c(Inf) is about 4.2e-3 / df: at 1e6 that is 4.2e-9 relative.
  expect_equal(big[1] - g, 4.2178e-4 / 100, tolerance = 1e-3)
  expect_equal(big[2] - g, 4.2178e-4 / 1e4, tolerance = 1e-2)
  expect_true(all(abs(big[-(1:2)] - g) < 5e-9))
})

test_that("arguments the library would only answer with a sentinel are errors", {
  cases <- list(
    list(quote(critical_value("a", 0)), "kappa"),
    list(quote(critical_value(c(1, NA), 0)), "kappa"),
    list(quote(critical_value(c(1, Inf), 1)), "kappa"),
    list(quote(critical_value(c(1, 1, 1), 0)), "d \\+ 2"),
    list(quote(critical_value(c(-1, 1), 1)), "kappa\\[1\\]"),
    list(quote(critical_value(c(0, 0), 1)), "positive"),
    list(quote(critical_value(1, 0, 1)), "level"),
    list(quote(critical_value(1, 0, 0)), "level"),
    list(quote(critical_value(1, 0, 1.5)), "level"),
    list(quote(critical_value(1, 0, 0.4, side = "upper")), "one-sided"),
    list(quote(critical_value(1, 0, 0.9, df = -1)), "df"),
    list(quote(critical_value(1, -1, 0.9)), "'d'"),
    list(quote(critical_value(c(3, 1))), "'d' is required"),
    list(quote(tail_probability(2, 1, 0, df = -3)), "df"),
    list(quote(tail_probability("2", 1, 0)), "'c'"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("critical value and tail probability are inverse", {
  k <- c(6, 2, 1)
  cv <- critical_value(k, 2, c(0.9, 0.99), df = 30)
  expect_equal(tail_probability(cv, k, 2, df = 30), c(0.1, 0.01), tolerance = 1e-9)
  up <- critical_value(k, 2, 0.99, df = 30, side = "upper")
  expect_equal(tail_probability(up, k, 2, df = 30, side = "upper"), 0.01, tolerance = 1e-9)
  expect_equal(up, critical_value(k, 2, 0.98, df = 30), tolerance = 1e-12)
})

test_that("coefficients from tube_kappa carry their dimension and process", {
  fit <- lm(dist ~ poly(speed, 2), data = cars)
  k <- tube_kappa(fit, 4, 25)
  expect_identical(attr(k, "d"), 1L)
  expect_equal(critical_value(k), critical_value(unclass(k)[1:2], 1, 0.95,
                                                  df = df.residual(fit)))
  expect_error(critical_value(k, 2), "dimension 1")
})

test_that("a kappa object's tail is 0 at Inf, 1 at -Inf and NA at NA under every bound", {
  set.seed(21)
  t <- runif(300)
  d <- data.frame(t = t, y = cos(2 * pi * t) + rnorm(300, 0, 0.5))
  cyclic <- mgcv::gam(y ~ s(t, bs = "cc", k = 8), data = d, knots = list(t = c(0, 1)), sp = 1e6)
  cases <- list(
    list(attr(simultaneous_band(lm(dist ~ speed, cars), deriv = 1), "kappa"), "exact"),
    list(tube_kappa(lm(dist ~ speed, cars)), "exact"),
    list(tube_kappa(lm(dist ~ poly(speed, 3), cars)), "tube"),
    list(tube_kappa(cyclic, from = 0, to = 1), "closed"))
  cs <- c(0.5, 1, 2, 3, 5)
  for (k in cases) {
    for (side in c("two.sided", "upper")) {
      info <- paste(k[[2]], side)
      expect_identical(tail_probability(c(Inf, -Inf, NA, NaN), k[[1]], side = side),
                       c(0, 1, NA, NA), info = info)
      # A probability, falling with c (1 where capped); 1 - level at the
      # band's value.
      p <- tail_probability(cs, k[[1]], side = side)
      expect_true(all(p >= 0 & p <= 1) && all(diff(p) <= 0) && p[5] < 1e-4, info = info)
      cv <- critical_value(k[[1]], level = c(NA, 0.9), side = side)
      expect_identical(cv[1], NA_real_, info = info)
      expect_equal(tail_probability(cv[2], k[[1]], side = side), 0.1, tolerance = 1e-7,
                   info = info)
    }
  }
  # The bound each case is meant to exercise.
  expect_identical(vapply(cases, function(k) attr(k[[1]], "bound"), ""),
                   vapply(cases, `[[`, "", 2))
})
