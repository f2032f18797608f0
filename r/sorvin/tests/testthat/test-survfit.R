# Kaplan-Meier bands of survfit objects: the se and pointwise bands
# against survival's own, the band's rows, window and critical values
# (Kolmogorov's 1.3581 over the full range), strata and the joint level,
# refusals, plots, and a seeded coverage simulation.

lung_fit <- function(formula = survival::Surv(time, status) ~ 1, ...)
  survival::survfit(formula, data = survival::lung, ...)

test_that("the se and pointwise bands are survival's, the band holds the pointwise one", {
  skip_if_not_installed("survival")
  f <- lung_fit()
  for (tr in c("log-log", "linear", "arcsine")) {
    ref <- lung_fit(conf.type = switch(tr, linear = "plain", arcsine = "arcsin", tr))
    for (m in c("hall-wellner", "equal-precision")) {
      b <- simultaneous_band(f, method = m, transform = tr)
      i <- match(b$time, ref$time)
      expect_equal(b$std.err, ref$surv[i] * ref$std.err[i], tolerance = 1e-12)
      expect_equal(b$pointwise.lower, ref$lower[i], tolerance = 1e-12)
      expect_equal(b$pointwise.upper, ref$upper[i], tolerance = 1e-12)
      expect_true(all(b$lower <= b$pointwise.lower & b$upper >= b$pointwise.upper))
      expect_true(all(b$lower >= 0 & b$upper <= 1))
    }
  }
})

test_that("rows are the event times of the window; the critical values are the exact quantiles", {
  skip_if_not_installed("survival")
  f <- lung_fit()
  b <- simultaneous_band(f)
  # Hall-Wellner's default window: the first event time to the last time
  # with at least 10 at risk (and more at risk than events).
  ev <- f$time[f$n.event > 0]
  last <- max(f$time[f$n.risk > f$n.event & f$n.risk >= 10])
  expect_lt(last, max(f$time[f$n.risk > f$n.event]))
  expect_equal(b$time, ev[ev <= last])
  crit <- attr(b, "critical")
  expect_equal(c(crit$from, crit$to), c(min(ev), last))
  # Equal precision's: the later of the 10th event time and where K
  # reaches 0.1 (here the later, day 79 against day 30), to the last time
  # with at least 20 at risk.
  ep <- attr(simultaneous_band(f, method = "equal-precision"), "critical")
  tenth <- f$time[which(cumsum(f$n.event) >= 10)[1]]
  from <- f$time[which(cumsum(f$n.event) >= 10 & f$n * f$std.err^2 >= 1 / 9)[1]]
  expect_gt(from, tenth)
  expect_equal(c(ep$from, ep$to),
               c(from, max(f$time[f$n.risk > f$n.event & f$n.risk >= 20])))
  expect_gte(ep$a.lower, 0.1)
  # K at the window's ends from the Greenwood sum.
  K <- function(t) {
    i <- max(which(f$time <= t))
    v <- f$std.err[i]^2 * f$n
    v / (1 + v)
  }
  expect_equal(c(crit$a.lower, crit$a.upper), c(K(min(ev)), K(last)), tolerance = 1e-12)
  # The critical value is the root of the exact distribution at 0.95.
  p <- sorvin:::survival_probability(crit$critical + c(-1e-9, 1e-9), c(crit$a.lower, crit$a.upper))
  expect_lt(p[1], 0.95)
  expect_gt(p[2], 0.95)
  # Over the full range, Hall-Wellner's is Kolmogorov's distribution.
  expect_equal(sorvin:::survival_probability(c(1.22385, 1.35810, 1.62762), c(0, 1)),
               c(0.90, 0.95, 0.99), tolerance = 2e-6)
  # A narrower window, a smaller critical value; equal precision above z.
  bw <- simultaneous_band(f, from = 100, to = 500)
  expect_lt(attr(bw, "critical")$critical, crit$critical)
  expect_true(all(bw$time[-1] > 100) && all(bw$time <= 500))
  expect_lte(bw$time[1], 100)
  ep <- simultaneous_band(f, method = "equal-precision", from = 100, to = 500)
  expect_gt(attr(ep, "critical")$critical, qnorm(0.975))
  # The linear Hall-Wellner band by its formula S (1 -+ c (1 + n s^2) / sqrt(n)).
  lin <- simultaneous_band(f, transform = "linear", from = 100, to = 500)
  v <- (lin$std.err / lin$surv)^2
  w <- attr(lin, "critical")$critical * (1 + f$n * v) / sqrt(f$n)
  expect_equal(lin$upper, pmin(1, lin$surv * (1 + w)), tolerance = 1e-12)
  expect_equal(lin$lower, pmax(0, lin$surv * (1 - w)), tolerance = 1e-12)
})

test_that("strata each get their own band; joint = TRUE holds them together", {
  skip_if_not_installed("survival")
  f <- lung_fit(survival::Surv(time, status) ~ sex)
  b <- simultaneous_band(f)
  crit <- attr(b, "critical")
  expect_equal(levels(b$stratum), names(f$strata))
  for (j in 1:2) {
    one <- survival::survfit(survival::Surv(time, status) ~ 1,
                             data = survival::lung[survival::lung$sex == j, ])
    bj <- simultaneous_band(one)
    expect_equal(b$surv[b$stratum == names(f$strata)[j]], bj$surv)
    expect_equal(crit$critical[j], attr(bj, "critical")$critical)
  }
  # Independent strata: each at level^(1/2), so the product is the level.
  bj <- simultaneous_band(f, joint = TRUE)
  cj <- attr(bj, "critical")
  expect_equal(cj$level, rep(sqrt(0.95), 2))
  expect_true(all(cj$critical > crit$critical))
  expect_true(attr(bj, "joint"))
})

test_that("refusals name the argument and say why", {
  skip_if_not_installed("survival")
  f <- lung_fit()
  expect_error(simultaneous_band(f, method = "equal-precision", from = 0), "first event time")
  expect_error(simultaneous_band(f, from = 500, to = 100), "start must not exceed its end.*'from'")
  expect_error(simultaneous_band(f, from = 0, to = 1), "no event time")
  expect_error(simultaneous_band(f, method = "nair"), "'method' must be one of")
  expect_error(simultaneous_band(f, transform = "logit"), "'transform' must be one of")
  expect_error(simultaneous_band(f, level = 1), "'level'")
  expect_error(simultaneous_band(f, n = 100), "'n' is not used")
  expect_error(simultaneous_band(f, joint = NA), "'joint'")
  expect_error(simultaneous_band(f, from = "a"), "'from'")
  expect_error(simultaneous_band(f, bogus = 1), "unused argument")
  # All at risk fail at the last time: a window reaching it is refused.
  d <- data.frame(time = c(1, 2, 3, 4), status = c(1, 0, 1, 1))
  g <- survival::survfit(survival::Surv(time, status) ~ 1, data = d)
  expect_error(simultaneous_band(g, to = 4), "every subject at risk fails")
  # Too few for a default window; a window of the user's past it warns why.
  expect_error(simultaneous_band(g), "default window .* is empty")
  expect_warning(simultaneous_band(g, to = 3), "fewer at risk than its default window's end")
  expect_warning(simultaneous_band(f, method = "equal-precision", from = 5),
                 "starts before the 10th event.*'from', 'to'")
  expect_warning(simultaneous_band(f, method = "equal-precision", to = 1000), "fewer at risk")
  expect_silent(simultaneous_band(f, method = "equal-precision", from = 100, to = 500))
  # Delayed entry, weights, multi-state curves, Cox model curves, other
  # estimators.
  lt <- survival::survfit(survival::Surv(age - 1, age, status) ~ 1, data = survival::lung)
  expect_error(simultaneous_band(lt), "left truncation")
  w <- survival::survfit(survival::Surv(time, status) ~ 1, data = survival::lung,
                         weights = rep(2, nrow(survival::lung)))
  expect_error(simultaneous_band(w), "weights")
  ms <- survival::survfit(survival::Surv(time, factor(status)) ~ 1, data = survival::lung)
  expect_error(simultaneous_band(ms), "multi-state")
  cx <- survival::survfit(survival::coxph(survival::Surv(time, status) ~ age,
                                          data = survival::lung))
  expect_error(simultaneous_band(cx), "Cox model")
  # exp(-Nelson-Aalen) in place of the product limit.
  fh <- survival::survfit(survival::Surv(time, status) ~ 1, data = survival::lung, stype = 2)
  expect_error(simultaneous_band(fh), "not a Kaplan-Meier curve")
})

test_that("plot and autoplot draw step bands", {
  skip_if_not_installed("survival")
  b <- simultaneous_band(lung_fit(survival::Surv(time, status) ~ sex))
  steps <- sorvin:::survival_steps(b)
  # One extra row per stratum, held to the window's end.
  expect_equal(nrow(steps), nrow(b) + 2L)
  expect_equal(as.vector(tapply(steps$time, steps$stratum, max)), attr(b, "critical")$to)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(b))
  expect_output(print(b), "hall-wellner log-log band")
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(b)
  expect_s3_class(p, "ggplot")
  expect_silent(ggplot2::ggplot_build(p))
})

# Exponential times (S = exp(-t)), uniform censoring on [0, 3], n = 200,
# over the default windows; the band covers the true S over its window
# when S at the start of each step is at most the upper end and S at the
# step's end is at least the lower end.  300 samples: se about sqrt(0.05 *
# 0.95 / 300) = 0.0126, so a band held to 0.95 - 3 se = 0.912 that covered
# only 0.88 would pass with probability under 1 in 100.  Over the old
# default (the first event to the last time with more at risk than
# events) equal precision on the linear scale covers about 0.83-0.85
# (docs/survival.md), far below; the pointwise band's simultaneous
# coverage (about 0.27) too.
test_that("coverage of the true curve near 0.95 over the default windows (seeded)", {
  skip_if_not_installed("survival")
  set.seed(20240611)
  reps <- 300L
  hit <- matrix(NA, reps, 3)
  for (r in seq_len(reps)) {
    x <- rexp(200)
    cens <- runif(200, 0, 3)
    f <- survival::survfit(survival::Surv(pmin(x, cens), as.integer(x <= cens)) ~ 1)
    covered <- function(b, lo = b$lower, up = b$upper) {
      w <- attr(b, "critical")
      all(up >= exp(-pmax(b$time, w$from)) & lo <= exp(-c(b$time[-1], w$to)))
    }
    hw <- simultaneous_band(f, transform = "linear")
    ep <- simultaneous_band(f, method = "equal-precision", transform = "linear")
    hit[r, ] <- c(covered(hw), covered(ep), covered(hw, hw$pointwise.lower, hw$pointwise.upper))
  }
  cov <- colMeans(hit)
  expect_gt(cov[1], 0.95 - 3 * 0.0126)
  expect_gt(cov[2], 0.95 - 3 * 0.0126)
  expect_lt(cov[3], 0.6)
})
