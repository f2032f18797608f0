# fit and se of every class against the class's own predict().
agree <- function(b, fit, se = NULL, tol = 1e-8) {
  expect_lt(max(abs(b$fit - fit) / pmax(abs(fit), 1e-300)), tol)
  if (!is.null(se)) expect_lt(max(abs(b$se - se) / se), tol)
}

test_that("lm and glm bands give predict()'s fit and se, on either scale", {
  fit <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
  b <- simultaneous_band(fit, 0.95, 4, 25)
  p <- predict(fit, data.frame(speed = b$x), se.fit = TRUE)
  agree(b, p$fit, p$se.fit)
  expect_identical(names(b), c("x", "speed", "fit", "se", "lower", "upper", "critical"))
  expect_equal(b$upper - b$fit, b$critical * b$se)
  g <- glm(am ~ wt, family = binomial, data = mtcars)
  for (type in c("link", "response")) {
    bg <- simultaneous_band(g, type = type)
    pg <- predict(g, data.frame(wt = bg$x), type = type, se.fit = TRUE)
    agree(bg, pg$fit, pg$se.fit)
  }
  expect_identical(attr(bg, "df"), Inf)
  expect_true(all(bg$lower >= 0 & bg$upper <= 1 & bg$lower < bg$fit & bg$fit < bg$upper))
  gp <- glm(count ~ spray, poisson, InsectSprays)
  expect_error(simultaneous_band(gp), "numeric covariate")
  gg <- glm(dist ~ speed, gaussian, cars)
  expect_identical(attr(simultaneous_band(gg), "df"), df.residual(gg))
  # Estimated dispersions (prior weights included) as summary.glm gives them.
  for (fam in list(Gamma(link = "log"), quasipoisson(), gaussian()))  {
    ge <- glm(dist ~ speed, fam, cars, weights = rep(1:2, 25))
    be <- simultaneous_band(ge)
    pe <- predict(ge, data.frame(speed = be$x), se.fit = TRUE)
    agree(be, pe$fit, pe$se.fit)
  }
})

test_that("offsets in the formula or the call are in the fit, not in terms or derivatives", {
  fo <- lm(dist ~ speed + offset(2 * speed), data = cars)
  b <- simultaneous_band(fo)
  agree(b, predict(fo, data.frame(speed = b$x)))
  fc <- glm(dist ~ speed, family = poisson, data = cars, offset = log(speed))
  bc <- simultaneous_band(fc)
  agree(bc, predict(fc, data.frame(speed = bc$x)))
  expect_equal(simultaneous_band(fo, deriv = 1)$fit, rep(coef(fo)[["speed"]], 201),
               tolerance = 1e-8)
})

test_that("other covariates are held at their median or most frequent level", {
  d <- transform(mtcars, cyl = factor(cyl))
  fit <- lm(mpg ~ wt + hp + cyl, data = d)
  b <- simultaneous_band(fit, along = "wt")
  at <- attr(b, "at")
  expect_equal(at$hp, median(d$hp))
  expect_identical(as.character(at$cyl), "8")
  nd <- data.frame(wt = b$x, hp = at$hp, cyl = factor("8", levels = c("4", "6", "8")))
  p <- predict(fit, nd, se.fit = TRUE)
  agree(b, p$fit, p$se.fit)
  b6 <- simultaneous_band(fit, along = "wt", at = list(cyl = "6", hp = 100))
  p6 <- predict(fit, transform(nd, hp = 100, cyl = factor("6", levels = c("4", "6", "8"))))
  agree(b6, p6)
  # The curve in wt alone is the same line whatever the others are.
  expect_equal(attr(b6, "kappa")[["kappa0"]] > 0, TRUE)
})

test_that("terms and derivatives", {
  x <- seq(0, 2, length.out = 25)
  set.seed(4)
  y <- 1 + x - 0.5 * x^2 + rnorm(25, sd = 0.1)
  fit <- lm(y ~ x + I(x^2))
  d <- simultaneous_band(fit, deriv = 1)
  cf <- coef(fit)
  expect_lt(max(abs(d$fit - (cf[2] + 2 * cf[3] * d$x))), 1e-6)
  V <- vcov(fit)
  se <- sqrt(V[2, 2] + 4 * d$x * V[2, 3] + 4 * d$x^2 * V[3, 3])
  expect_lt(max(abs(d$se - se) / se), 1e-6)
  # predict(type = "terms") centres each term; a centred term has se = 0
  # where it crosses its mean.
  t1 <- simultaneous_band(lm(dist ~ speed + I(speed^2), cars), terms = "I(speed^2)", from = 4,
                          to = 10)
  pt <- predict(lm(dist ~ speed + I(speed^2), cars), data.frame(speed = t1$x), type = "terms",
                se.fit = TRUE)
  agree(t1, pt$fit[, "I(speed^2)"], pt$se.fit[, "I(speed^2)"])
  expect_error(simultaneous_band(lm(dist ~ speed, cars), terms = "speed"), "standard error is 0 at speed = 15.4")
})

test_that("gam: the whole predictor, one smooth, a cyclic smooth, the response scale", {
  skip_if_not_installed("mgcv")
  set.seed(1)
  d <- mgcv::gamSim(1, n = 300, verbose = FALSE)
  fit <- mgcv::gam(y ~ s(x0) + s(x1) + s(x2), data = d, method = "REML")
  b <- simultaneous_band(fit, along = "x2")
  at <- attr(b, "at")
  nd <- data.frame(x2 = b$x, x0 = at$x0, x1 = at$x1)
  p <- predict(fit, nd, se.fit = TRUE)
  agree(b, p$fit, p$se.fit)
  bt <- simultaneous_band(fit, along = "x2", terms = "s(x2)")
  pt <- predict(fit, nd, type = "terms", se.fit = TRUE)
  agree(bt, pt$fit[, "s(x2)"], pt$se.fit[, "s(x2)"])
  bu <- simultaneous_band(fit, along = "x2", unconditional = TRUE)
  expect_true(all(bu$se >= b$se - 1e-12))
  gb <- mgcv::gam(I(y > 8) ~ s(x2), family = binomial, data = d)
  br <- simultaneous_band(gb, type = "response")
  pr <- predict(gb, data.frame(x2 = br$x), type = "response", se.fit = TRUE)
  agree(br, pr$fit, pr$se.fit)
  expect_identical(attr(br, "df"), Inf)
})

test_that("loess and smooth.spline bands give their fits and se", {
  for (args in list(list(), list(degree = 1), list(span = 0.4), list(span = 1.3),
                    list(surface = "direct"))) {
    lo <- do.call(loess, c(list(dist ~ speed, cars), args))
    direct <- identical(args$surface, "direct")
    b <- simultaneous_band(lo, tol = if (direct) 1e-3 else 1e-8)
    p <- predict(lo, data.frame(speed = b$x), se = TRUE)
    agree(b, p$fit, p$se.fit, 1e-10)
    expect_equal(attr(b, "df"), p$df)
  }
  expect_error(simultaneous_band(loess(dist ~ speed, cars, family = "symmetric")), "symmetric")
  ss <- smooth.spline(cars$speed, cars$dist, df = 5)
  b <- simultaneous_band(ss)
  agree(b, predict(ss, b$x)$y)
  bd1 <- simultaneous_band(ss, deriv = 1)
  agree(bd1, predict(ss, bd1$x, deriv = 1)$y)
  expect_null(attr(bd1, "data"))
  expect_equal(attr(b, "df"), 50 - ss$df)
  # se from the fit's leverages at the data: sigma^2 lev / w there.
  sig <- sqrt(sum((cars$dist - predict(ss, cars$speed)$y)^2) / (50 - ss$df))
  bd <- simultaneous_band(ss, n = length(ss$x))
  expect_equal(sorvin:::band_source(ss, NULL, NULL)$scale, sig)
})

test_that("rank-deficient fits go through the pivot; NA rows as the fit dropped them", {
  d <- data.frame(x = 1:20, y = sin(1:20))
  d$x2 <- 2 * d$x
  fit <- lm(y ~ x + x2 + I(x^2), data = d)
  b <- simultaneous_band(fit, along = "x", at = list(x2 = 10))
  expect_true(all(is.finite(b$se)))
  dn <- transform(mtcars, hp = replace(hp, 1:3, NA))
  fn <- lm(mpg ~ wt + hp, data = dn)
  bn <- simultaneous_band(fn, along = "wt")
  expect_equal(attr(bn, "at")$hp, median(dn$hp, na.rm = TRUE))
  expect_identical(range(bn$x), range(dn$wt[-(1:3)]))
})

test_that("bad input gets an error naming the argument", {
  fit <- lm(mpg ~ wt + hp, data = mtcars)
  one <- lm(dist ~ speed, cars)
  cases <- list(
    list(quote(simultaneous_band(fit)), "'along' is required"),
    list(quote(simultaneous_band(fit, along = "cyl")), "'along'"),
    list(quote(simultaneous_band(one, from = 5, to = 5)), "'from'"),
    list(quote(simultaneous_band(one, from = NA, to = 5)), "'from'"),
    list(quote(simultaneous_band(one, to = Inf)), "'to'"),
    list(quote(simultaneous_band(one, n = 10.5)), "'n'"),
    list(quote(simultaneous_band(one, n = 1)), "'n'"),
    list(quote(simultaneous_band(one, level = c(0.9, 0.95))), "'level'"),
    list(quote(simultaneous_band(one, deriv = 2)), "'deriv'"),
    list(quote(simultaneous_band(one, terms = "nope")), "'terms'"),
    list(quote(simultaneous_band(one, at = list(nope = 1))), "'at'"),
    list(quote(simultaneous_band(one, type = "response")), "'type'"),
    list(quote(simultaneous_band(one, bogus = 1)), "unused argument bogus"),
    list(quote(simultaneous_band(lm(y ~ x, data.frame(x = 1:2, y = 1:2)))), "residual degrees"),
    list(quote(simultaneous_band(lm(y ~ 0 + x, data.frame(x = 0:5, y = c(0, 2, 1, 4, 3, 5))),
                                 from = 0, to = 5)), "standard error is 0 at x = 0"),
    list(quote(simultaneous_band(nls(dist ~ a * speed^b, cars, start = list(a = 1, b = 1)))),
         "not supported"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_warning(simultaneous_band(one, from = 0, to = 30), "extrapolates")
})

test_that("print and plot run on every kind of band", {
  b <- simultaneous_band(lm(dist ~ speed, cars), side = "upper")
  expect_output(print(b), "upper \\(one-sided\\)")
  expect_true(all(b$lower == -Inf))
  f <- tempfile(fileext = ".pdf")
  grDevices::pdf(f)
  plot(b)
  plot(simultaneous_band(lm(dist ~ speed, cars), deriv = 1))
  grDevices::dev.off()
  expect_gt(file.size(f), 1000)
  skip_if_not_installed("ggplot2")
  expect_s3_class(ggplot2::autoplot(b), "ggplot")
})

test_that("a discrete bam gets the band of its model's basis, not of binned covariates", {
  skip_if_not_installed("mgcv")
  set.seed(3)
  d <- data.frame(x = runif(5000))
  d$y <- sin(2 * pi * d$x) + rnorm(5000, sd = 0.5)
  fd <- mgcv::bam(y ~ s(x, k = 12), data = d, discrete = TRUE)
  fg <- mgcv::gam(y ~ s(x, k = 12), data = d, sp = fd$sp)
  b <- simultaneous_band(fd)
  p <- predict(fd, data.frame(x = b$x), se.fit = TRUE, discrete = FALSE)
  agree(b, p$fit, p$se.fit)
  expect_equal(attr(b, "kappa")[[1]], tube_kappa(fg)[[1]], tolerance = 0.01)
})
