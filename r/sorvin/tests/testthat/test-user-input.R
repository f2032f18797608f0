# Bands of fits as users write them: offsets, data changed or gone after
# the fit, factor() of a numeric variable, one-column designs; the errors
# for what cannot be banded, each naming the argument; warnings only where
# the band extrapolates.

# The band's points with the held covariates, as newdata for predict().
newdata_of <- function(b, along) {
  nd <- data.frame(b$x)
  names(nd) <- along
  at <- attr(b, "at")
  if (!is.null(at)) nd <- cbind(nd, at[rep(1L, nrow(nd)), , drop = FALSE])
  nd
}
agrees_with_predict <- function(b, fit, along, tol = 1e-10) {
  p <- predict(fit, newdata_of(b, along), se.fit = TRUE)
  expect_equal(b$fit, as.vector(p$fit), tolerance = tol)
  expect_equal(b$se, as.vector(p$se.fit), tolerance = tol)
}

test_that("an offset = argument is held at its covariate's value, as predict() holds it", {
  # Dobson's counts with an exposure column: the old band re-evaluated
  # log(expo) and recycled it along the grid, so its fit zig-zagged.
  dob <- data.frame(counts = c(18, 17, 15, 20, 10, 20, 25, 13, 12), outcome = gl(3, 1, 9),
                    xx = c(1, 3, 2, 5, 4, 6, 8, 7, 9), expo = c(10, 11, 12, 9, 11, 13, 8, 11, 12))
  g2 <- glm(counts ~ xx + outcome, offset = log(expo), family = poisson, data = dob)
  b <- simultaneous_band(g2, along = "xx", n = 9)
  expect_equal(attr(b, "at")$expo, 11)  # the median exposure
  agrees_with_predict(b, g2, "xx")
  expect_equal(diff(b$fit, differences = 2), rep(0, 7), tolerance = 1e-12)  # a straight line
  b2 <- simultaneous_band(g2, along = "xx", n = 5, at = list(expo = 20, outcome = "3"))
  agrees_with_predict(b2, g2, "xx")

  set.seed(11)
  d <- data.frame(x = 1:30, o = rnorm(30), e = runif(30, 1, 3))
  d$y <- d$x + d$o + rnorm(30)
  d$cnt <- rpois(30, 2 * d$e)
  fl <- lm(y ~ x, offset = o, data = d)
  bl <- simultaneous_band(fl, n = 7)  # the offset's covariate is not a candidate for along
  expect_equal(attr(bl, "at")$o, median(d$o))
  agrees_with_predict(bl, fl, "x")
  skip_if_not_installed("mgcv")
  gm <- mgcv::gam(cnt ~ s(x) + offset(log(e)), family = poisson, data = d)
  bg <- simultaneous_band(gm, n = 7)
  expect_equal(attr(bg, "at")$e, gm$var.summary$e[2])  # gam keeps no column of e
  agrees_with_predict(bg, gm, "x", tol = 1e-8)
})

test_that("the data come from the fit: changed or removed data give the fit's band or an error", {
  d <- cars
  f <- lm(dist ~ speed, d)
  d$speed <- d$speed * 2
  expect_equal(range(simultaneous_band(f, n = 5)$x), c(4, 25))
  rm(d)
  b <- simultaneous_band(f, n = 5)
  agrees_with_predict(b, f, "speed")
  # A variable seen only inside a term: its data are checked against the
  # fit's model frame, never used once changed.
  d2 <- cars
  fp <- lm(dist ~ poly(speed, 2), d2)
  expect_equal(range(simultaneous_band(fp, n = 5)$x), c(4, 25))
  # Changed or gone, they give no range; the rows come from the terms'
  # predvars, so from/to is all the band needs.
  d2$speed <- d2$speed * 2
  expect_error(simultaneous_band(fp), "'from' is required: the data of speed .*changed")
  rm(d2)
  expect_error(simultaneous_band(fp), "'from' is required: the data of speed .*gone")
  agrees_with_predict(simultaneous_band(fp, from = 4, to = 25, n = 5), fp, "speed")
  # With the call's subset, as model.frame applies it.
  fs <- lm(dist ~ poly(speed, 2), cars, subset = speed > 5)
  bs <- simultaneous_band(fs, n = 5)
  expect_equal(range(bs$x), c(7, 25))
  agrees_with_predict(bs, fs, "speed")
})

test_that("a numeric covariate used as factor() is held at its most frequent value", {
  # Median 2.5 (a level the fit never saw), mode 3.
  set.seed(12)
  dg <- data.frame(x = rnorm(100), g = rep(c(1, 2, 3), c(30, 20, 50)))
  dg$y <- dg$x + dg$g + rnorm(100)
  fg <- lm(y ~ x + factor(g), dg)
  b <- simultaneous_band(fg, along = "x", n = 5)
  expect_identical(attr(b, "at")$g, 3)
  agrees_with_predict(b, fg, "x")
  b1 <- simultaneous_band(fg, along = "x", n = 5, at = list(g = 1))
  agrees_with_predict(b1, fg, "x")
  skip_if_not_installed("mgcv")
  expect_identical(attr(simultaneous_band(mgcv::gam(y ~ s(x) + factor(g), data = dg),
                                          along = "x", n = 5), "at")$g, 3)
})

test_that("a one-column design has constant directions: the pointwise value, exactly", {
  f1 <- lm(dist ~ 0 + speed, cars)
  k <- tube_kappa(f1)
  expect_equal(unclass(k)[1:2], c(kappa0 = 0, kappa1 = 1))
  b <- simultaneous_band(f1, n = 5)
  expect_equal(b$critical[1], qt(0.975, 49), tolerance = 1e-8)
  agrees_with_predict(b, f1, "speed")
  bd <- simultaneous_band(f1, n = 5, deriv = 1)
  expect_equal(bd$fit, rep(unname(coef(f1)), 5), tolerance = 1e-8)
  expect_equal(bd$critical[1], qt(0.975, 49), tolerance = 1e-8)
  g1 <- glm(am ~ 0 + wt, binomial, mtcars)
  bg <- simultaneous_band(g1, n = 5)
  expect_equal(bg$critical[1], qnorm(0.975), tolerance = 1e-8)
  agrees_with_predict(bg, g1, "wt")
})

test_that("what cannot be banded is refused, naming the argument", {
  fi <- lm(Sepal.Length ~ Petal.Length + Species, iris)
  fm <- lm(mpg ~ wt + hp, mtcars)
  fc <- lm(mpg ~ wt + hp + factor(cyl), mtcars)
  fg <- glm(am ~ wt, binomial, mtcars)
  cases <- list(
    list(quote(simultaneous_band(lm(cbind(mpg, qsec) ~ wt, mtcars))),
         "'fit' has 2 responses \\(cbind\\(mpg, qsec\\)\\)"),
    list(quote(simultaneous_band(fg, deriv = 1, type = "response")),
         "'type' = \"response\" with 'deriv' = 1: the derivative band is on the link scale"),
    list(quote(suppressWarnings(simultaneous_band(lm(dist ~ 0 + speed, cars), from = -5, to = 5))),
         "standard error is 0 at speed"),
    list(quote(simultaneous_band(fi, along = "Petal.Length", at = list(Species = "rose"))),
         "'at\\$Species' = \"rose\" is not a level of Species \\(setosa, versicolor, virginica\\)"),
    list(quote(simultaneous_band(fi, along = "Petal.Length", at = list(Species = NA))),
         "'at\\$Species' is NA"),
    list(quote(simultaneous_band(fm, along = "wt", at = list(hp = NA))), "'at\\$hp' is NA"),
    list(quote(simultaneous_band(fm, along = "wt", at = list(hp = "a"))),
         "'at\\$hp' must be a number: hp is numeric"),
    list(quote(simultaneous_band(fm, along = "wt", at = list(hp = Inf))),
         "'at\\$hp' must be finite"),
    list(quote(simultaneous_band(fm, along = "wt", at = list(hp = c(100, 200)))),
         "'at\\$hp' must be a single value"),
    list(quote(simultaneous_band(fc, along = "wt", at = list(cyl = 5))),
         "'at\\$cyl' = 5 is not a level of cyl \\(4, 6, 8\\)"),
    list(quote(simultaneous_band(fc, along = "cyl")),
         "'along' = \"cyl\": the model uses cyl as a factor \\(factor\\(cyl\\)\\)"),
    list(quote(simultaneous_band(lm(mtcars$mpg ~ mtcars$wt))),
         "'fit': its formula .* takes its variables from an object.*mpg ~ wt with 'data'"),
    list(quote(simultaneous_band(fm, along = "wt", side = "both")),
         "'side' must be one of \"two.sided\", \"upper\", \"lower\""),
    list(quote(simultaneous_band(fg, type = "probability")),
         "'type' must be one of \"link\", \"response\""),
    list(quote(simultaneous_band(fg, type = NA)), "'type' must be one of"),
    list(quote(simultaneous_band(cbind(1, seq(0, 1, 0.1)), estimate = 1:11, side = "up2")),
         "'side' must be one of")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  # A unique prefix still chooses, as match.arg's did.
  expect_identical(attr(simultaneous_band(fg, type = "resp", n = 3), "type"), "response")
  expect_identical(attr(simultaneous_band(fg, side = "up", n = 3), "side"), "upper")
  skip_if_not_installed("mgcv")
  set.seed(13)
  dz <- data.frame(x = runif(200))
  dz$y <- dz$x + rnorm(200, sd = exp(dz$x - 1))
  gz <- mgcv::gam(list(y ~ s(x), ~ s(x)), family = mgcv::gaulss(), data = dz)
  expect_error(simultaneous_band(gz), "'fit': the family gaulss has 2 linear predictors")
})

test_that("warnings say the band extrapolates where it does, and only there", {
  skip_if_not_installed("mgcv")
  set.seed(14)
  dc <- data.frame(x = runif(200, 0.5, 23.5))
  dc$y <- sin(2 * pi * dc$x / 24) + rnorm(200, sd = 0.3)
  gc <- mgcv::gam(y ~ s(x, bs = "cc"), data = dc, knots = list(x = c(0, 24)))
  expect_no_warning(b <- simultaneous_band(gc, from = 0, to = 24, n = 5))
  expect_equal(range(b$x), c(0, 24))
  expect_warning(simultaneous_band(gc, from = -1, to = 24, n = 5), "extrapolates")
  # A polygon wholly outside the data's hull, a rectangle beyond their range.
  aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  fa <- lm(Ozone ~ Wind * Temp, aq)
  far <- cbind(c(30, 40, 40), c(100, 100, 110))
  expect_warning(tube_kappa(fa, along = c("Wind", "Temp"), region = far),
                 "the polygon lies outside the data's hull of Wind and Temp")
  inner <- cbind(c(8, 12, 12, 8), c(70, 70, 85, 85))
  expect_no_warning(tube_kappa(fa, along = c("Wind", "Temp"), region = inner))
  expect_warning(tube_kappa(fa, along = c("Wind", "Temp"), from = c(30, 100), to = c(40, 110)),
                 "the rectangle reaches beyond")
  # A direct loess settles at the default accuracy between its breaks.
  ld <- loess(dist ~ speed, cars, control = loess.control(surface = "direct"))
  expect_no_warning(k <- tube_kappa(ld))
  expect_lte(attr(k, "c_error"), 1e-7 * critical_value(k))
})

test_that("a subset of a band is a plain data frame that prints and plots", {
  b <- simultaneous_band(lm(dist ~ speed, cars), n = 51)
  aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  bs <- simultaneous_band(lm(Ozone ~ Wind * Temp, aq), along = c("Wind", "Temp"), n = 6)
  subsets <- list(b[, -2], b[1:5, c("x", "fit")], subset(b, x > 24), bs[1:10, ],
                  subset(bs, Wind > 10))
  widths <- c(5L, 2L, 6L, 7L, 7L)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (i in seq_along(subsets)) {
    s <- subsets[[i]]
    expect_identical(class(s), "data.frame")
    expect_identical(ncol(s), widths[i])
    expect_gt(nrow(s), 0L)
    expect_true(length(capture.output(print(s))) > 1L)
    expect_no_error(plot(s))
  }
  # The whole band, taken whole, is still a band.
  expect_s3_class(b[seq_len(nrow(b)), ], "sorvin_band")
})

test_that("a gam whose response is not the inverse link refuses type = \"response\"", {
  skip_if_not_installed("mgcv")
  set.seed(3)
  x <- runif(300)
  y <- cut(2 * sin(2 * pi * x) + rlogis(300), c(-Inf, -1, 1, Inf), labels = FALSE)
  fit <- mgcv::gam(y ~ s(x), family = mgcv::ocat(R = 3))
  # predict() gives one probability per category, not linkinv(eta).
  expect_error(simultaneous_band(fit, type = "response"), "'type'.*not the inverse link")
  b <- simultaneous_band(fit, n = 5)
  expect_equal(b$fit, as.vector(predict(fit, data.frame(x = b$x))), tolerance = 1e-10)
  # A Poisson gam's response band is still on the mean's scale.
  yp <- rpois(300, exp(1 + sin(2 * pi * x)))
  pg <- mgcv::gam(yp ~ s(x), family = poisson)
  bp <- simultaneous_band(pg, type = "response", n = 5)
  expect_equal(bp$fit, as.vector(predict(pg, data.frame(x = bp$x), type = "response")),
               tolerance = 1e-10)
})
