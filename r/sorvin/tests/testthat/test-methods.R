# Each class's band against an independent computation at the band's own
# points: predict(se.fit = TRUE) where the class offers it, otherwise
# sqrt(diag(X V X')) from the model matrix and vcov() by hand.  ref(b)
# gives list(fit, se); no se checks the fit only.
at_points <- function(b, along) {
  nd <- data.frame(b$x)
  names(nd) <- along
  at <- attr(b, "at")
  if (!is.null(at)) nd <- cbind(nd, at[rep(1L, nrow(nd)), , drop = FALSE])
  nd
}
from_predict <- function(fit, along, ..., pick = NULL) {
  force(fit)
  dots <- list(...)
  function(b) {
    p <- do.call(predict, c(list(fit, at_points(b, along), se.fit = TRUE), dots))
    if (is.null(pick)) list(fit = p$fit, se = p$se.fit)
    else list(fit = p$fit[, pick], se = p$se.fit[, pick])
  }
}
by_hand <- function(fit, along, beta, V) {
  tt <- delete.response(terms(fit))
  function(b) {
    X <- model.matrix(tt, model.frame(tt, at_points(b, along)))
    list(fit = drop(X %*% beta), se = sqrt(rowSums((X %*% V) * X)))
  }
}

test_that("every class's band gives the fit and se of an independent computation", {
  ns_fit <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
  d <- transform(mtcars, cyl = factor(cyl))
  f3 <- lm(mpg ~ wt + hp + cyl, data = d)
  g <- glm(am ~ wt, family = binomial, data = mtcars)
  sq <- lm(dist ~ speed + I(speed^2), cars)
  fo <- lm(dist ~ speed + offset(2 * speed), data = cars)
  fc <- glm(dist ~ speed, family = poisson, data = cars, offset = log(speed))
  cases <- list(
    list("lm", ns_fit, list(from = 4, to = 25), from_predict(ns_fit, "speed")),
    list("lm, factor held at its mode", f3, list(along = "wt"), from_predict(f3, "wt")),
    list("lm, factor and hp given", f3, list(along = "wt", at = list(cyl = "6", hp = 100)),
         from_predict(f3, "wt")),
    list("lm, one term", sq, list(terms = "I(speed^2)", from = 4, to = 10),
         from_predict(sq, "speed", type = "terms", pick = "I(speed^2)")),
    list("lm, offset in the formula", fo, list(), from_predict(fo, "speed")),
    list("glm, offset in the call", fc, list(), from_predict(fc, "speed")),
    list("glm, link", g, list(), from_predict(g, "wt")),
    list("glm, response", g, list(type = "response"), from_predict(g, "wt", type = "response")))
  # Estimated dispersions (prior weights included) as summary.glm gives them.
  for (fam in list(Gamma(link = "log"), quasipoisson(), gaussian())) {
    ge <- glm(dist ~ speed, fam, cars, weights = rep(1:2, 25))
    cases[[length(cases) + 1L]] <- list(paste("glm, weighted", fam$family), ge, list(),
                                        from_predict(ge, "speed"))
  }
  for (args in list(list(), list(degree = 1), list(span = 0.4), list(span = 1.3),
                    list(surface = "direct"))) {
    lo <- do.call(loess, c(list(dist ~ speed, cars), args))
    cases[[length(cases) + 1L]] <- list(
      paste("loess", deparse(args)), lo,
      list(tol = if (identical(args$surface, "direct")) 1e-3 else 1e-8),
      local({
        f <- lo
        function(b) {
          p <- predict(f, data.frame(speed = b$x), se = TRUE)
          list(fit = p$fit, se = p$se.fit)
        }
      }), 1e-10)
  }
  ss <- smooth.spline(cars$speed, cars$dist, df = 5)
  cases <- c(cases, list(
    list("smooth.spline", ss, list(), function(b) list(fit = predict(ss, b$x)$y)),
    list("smooth.spline, derivative", ss, list(deriv = 1),
         function(b) list(fit = predict(ss, b$x, deriv = 1)$y))))
  if (requireNamespace("mgcv", quietly = TRUE)) {
    set.seed(1)
    dg <- mgcv::gamSim(1, n = 300, verbose = FALSE)
    gf <- mgcv::gam(y ~ s(x0) + s(x1) + s(x2), data = dg, method = "REML")
    gb <- mgcv::gam(I(y > 8) ~ s(x2), family = binomial, data = dg)
    cases <- c(cases, list(
      list("gam", gf, list(along = "x2"), from_predict(gf, "x2")),
      list("gam, one smooth", gf, list(along = "x2", terms = "s(x2)"),
           from_predict(gf, "x2", type = "terms", pick = "s(x2)")),
      list("gam, binomial response", gb, list(type = "response"),
           from_predict(gb, "x2", type = "response"))))
  }
  # Fits of other packages: glm.nb through the glm method, rlm through the
  # default one (test-default-fits.R has those of nlme, survival, lme4).
  if (requireNamespace("MASS", quietly = TRUE)) {
    qd <- transform(MASS::quine, age = as.numeric(Age))
    nb <- MASS::glm.nb(Days ~ age + Lrn, qd)
    rl <- MASS::rlm(dist ~ speed + I(speed^2), cars)
    cases <- c(cases, list(
      list("MASS::glm.nb", nb, list(along = "age"), from_predict(nb, "age")),
      list("MASS::rlm", rl, list(), by_hand(rl, "speed", coef(rl), vcov(rl)))))
  }
  for (case in cases) {
    b <- do.call(simultaneous_band, c(list(case[[2]]), case[[3]]))
    ref <- case[[4]](b)
    tol <- if (length(case) > 4L) case[[5]] else 1e-8
    expect_lt(max(abs(b$fit - ref$fit) / pmax(abs(ref$fit), 1e-300)), tol, label = case[[1]])
    if (!is.null(ref$se)) expect_lt(max(abs(b$se - ref$se) / ref$se), tol, label = case[[1]])
  }
})

test_that("the process follows the family and the fit's residual degrees of freedom", {
  gg <- glm(dist ~ speed, gaussian, cars)
  expect_identical(attr(simultaneous_band(gg), "df"), df.residual(gg))
  bg <- simultaneous_band(glm(am ~ wt, family = binomial, data = mtcars), type = "response")
  expect_identical(attr(bg, "df"), Inf)
  expect_true(all(bg$lower >= 0 & bg$upper <= 1 & bg$lower < bg$fit & bg$fit < bg$upper))
  ss <- smooth.spline(cars$speed, cars$dist, df = 5)
  expect_equal(attr(simultaneous_band(ss), "df"), 50 - ss$df)
  # The scale from the residuals at the data: sigma^2 = RSS / (n - df).
  sig <- sqrt(sum((cars$dist - predict(ss, cars$speed)$y)^2) / (50 - ss$df))
  expect_equal(band_source(ss)$scale, sig)
  expect_null(attr(simultaneous_band(ss, deriv = 1), "data"))
  lo <- loess(dist ~ speed, cars)
  expect_equal(attr(simultaneous_band(lo), "df"), predict(lo, cars[1:2, ], se = TRUE)$df)
  skip_if_not_installed("mgcv")
  set.seed(1)
  dg <- mgcv::gamSim(1, n = 300, verbose = FALSE)
  expect_identical(attr(simultaneous_band(mgcv::gam(I(y > 8) ~ s(x2), binomial, dg)), "df"),
                   Inf)
  skip_if_not_installed("MASS")
  expect_identical(band_source(MASS::rlm(dist ~ speed, cars))$df, Inf)
})

test_that("other covariates are held at their median or most frequent level", {
  d <- transform(mtcars, cyl = factor(cyl))
  b <- simultaneous_band(lm(mpg ~ wt + hp + cyl, data = d), along = "wt")
  expect_equal(attr(b, "at")$hp, median(d$hp))
  expect_identical(as.character(attr(b, "at")$cyl), "8")
})

test_that("offsets drop out of derivatives; the default method refuses what it cannot read", {
  fo <- lm(dist ~ speed + offset(2 * speed), data = cars)
  expect_equal(simultaneous_band(fo, deriv = 1)$fit, rep(coef(fo)[["speed"]], 201),
               tolerance = 1e-8)
  expect_error(band_source(nls(dist ~ a * speed^b, cars, start = list(a = 1, b = 1))),
               "not supported: terms\\(fit\\) gives nothing")
  expect_error(band_source(structure(list(), class = "nothing")), "coef\\(fit\\)")
})

test_that("gam: the unconditional covariance widens the band", {
  skip_if_not_installed("mgcv")
  set.seed(1)
  d <- mgcv::gamSim(1, n = 300, verbose = FALSE)
  fit <- mgcv::gam(y ~ s(x0) + s(x1) + s(x2), data = d, method = "REML")
  b <- simultaneous_band(fit, along = "x2")
  bu <- simultaneous_band(fit, along = "x2", unconditional = TRUE)
  expect_true(all(bu$se >= b$se - 1e-12))
  expect_gt(max(bu$se / b$se), 1 + 1e-6)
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
  expect_error(simultaneous_band(lm(dist ~ speed, cars), terms = "speed"), "standard error is 0 at speed = 15.4")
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
         "not supported"),
    list(quote(simultaneous_band(loess(dist ~ speed, cars, family = "symmetric"))), "symmetric"),
    list(quote(simultaneous_band(one, tol = "a")), "'tol'"),
    list(quote(tube_kappa(cbind(1, 1:5), tol = 1e-3)), "unused argument tol"))
  # A region is for surfaces, whatever the class of a curve's fit.
  for (f in list(one, smooth.spline(cars$speed, cars$dist), loess(dist ~ speed, cars)))
    cases[[length(cases) + 1L]] <- list(quote(simultaneous_band(f, region = "hull")),
                                        "'region' is for surfaces")
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_warning(simultaneous_band(one, from = 0, to = 30), "extrapolates")
})

test_that("print and plot run on every kind of band", {
  b <- simultaneous_band(lm(dist ~ speed, cars), side = "upper")
  expect_output(print(b), "upper, one-sided")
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
  expect_lt(max(abs(b$fit - p$fit) / abs(p$fit)), 1e-8)
  expect_lt(max(abs(b$se - p$se.fit) / p$se.fit), 1e-8)
  expect_equal(attr(b, "kappa")[[1]], tube_kappa(fg)[[1]], tolerance = 0.01)
})

test_that("gam rows from their pieces are predict()'s lpmatrix to the last bit", {
  skip_if_not_installed("mgcv")
  set.seed(5)
  d <- data.frame(x = runif(300), z = runif(300), g = factor(sample(c("a", "b", "c"), 300, TRUE)),
                  e = runif(300, 1, 2))
  d$y <- sin(3 * d$x) + d$z^2 + (d$g == "b") + rnorm(300, sd = 0.3)
  d$k <- rpois(300, d$e * exp(d$x))
  cases <- list(
    list(fit = mgcv::gam(y ~ g + s(x, bs = "cr") + s(z), data = d), along = "x"),
    list(fit = mgcv::gam(y ~ s(x, by = g) + g, data = d), along = "x", at = list(g = "c")),
    list(fit = mgcv::gam(k ~ s(x) + offset(log(e)), poisson, data = d), along = "x"),
    list(fit = mgcv::gam(y ~ z + te(x, z, k = 4), data = d), along = "z"),
    list(fit = mgcv::gam(y ~ s(log(e)) + s(x), data = d), along = "x"),
    list(fit = mgcv::bam(y ~ s(x) + s(z, bs = "ps"), data = d, discrete = TRUE), along = "z"))
  x1 <- seq(0.05, 0.95, length.out = 37)
  x2 <- c(0.123, 0.5, 0.777)
  for (cs in cases) {
    src <- band_source(cs$fit, along = cs$along, at = cs$at)
    lp <- environment(src$rows)$lpmatrix
    r <- range(d[[cs$along]])
    for (x in list(x1, x2)) {
      x <- r[1] + x * diff(r)
      nd <- environment(src$rows)$covs$newdata(x)
      ref <- predict(cs$fit, nd, type = "lpmatrix", discrete = FALSE)
      # The assembled lpmatrix (a curve's own rows are its tables:
      # test-gam-curve-rows.R).
      B <- lp(nd)
      expect_identical(unname(unclass(B)[seq_along(B)]), as.vector(ref))
      expect_identical(as.vector(attr(B, "model.offset")), as.vector(attr(ref, "model.offset")))
    }
    # After the first call the pieces alone give the rows.
    expect_true(environment(lp)$use)
  }
  # Pieces that disagree with `predicted` are not used.
  fit <- cases[[1]]$fit
  lp <- gam_lpmatrix(fit, function(nd) 2 * predict(fit, nd, type = "lpmatrix"), "x")
  nd <- data.frame(x = x1, z = 0.5, g = factor("a", levels = levels(d$g)))
  for (i in 1:2) expect_equal(unname(lp(nd)), unname(2 * predict(fit, nd, type = "lpmatrix")))
  expect_false(environment(lp)$use)
})

test_that("a band's frame is cbind(points, data.frame(...)) of its columns", {
  curve <- data.frame(x = seq(0, 1, length.out = 7))
  grid <- data.frame(a = rep(1:3, 3), b = rep(1:3, each = 3))
  est <- sin(curve$x)
  named <- setNames(est, paste0("p", 1:7))
  cases <- list(list(curve, est, est / 10 + 0.1), list(curve, named, est / 10 + 0.1),
                list(grid, c(1, NA, 3:9), c(1, NA, 3:9) / 10), list(curve[3:4, , drop = FALSE],
                est[1:2], c(0.1, 0.2)))
  sides <- c("two.sided", "upper", "lower")
  for (cs in cases) for (side in sides) for (fam in list(NULL, binomial())) {
    f <- band_frame(cs[[1]], cs[[2]], cs[[3]], 2.5, side, fam)
    e <- cs[[2]]
    s <- cs[[3]]
    open <- ifelse(is.na(e), NA, Inf)
    lo <- if (side == "upper") -open else e - 2.5 * s
    hi <- if (side == "lower") open else e + 2.5 * s
    fit <- e
    if (!is.null(fam)) {
      lo0 <- lo
      lo <- pmin(fam$linkinv(lo0), fam$linkinv(hi))
      hi <- pmax(fam$linkinv(lo0), fam$linkinv(hi))
      s <- abs(fam$mu.eta(e)) * s
      fit <- fam$linkinv(e)
    }
    expect_identical(f, cbind(cs[[1]], data.frame(fit = fit, se = s, lower = lo, upper = hi,
                                                  critical = 2.5)))
  }
})

test_that("lm rows from a frame of the evaluated variables are model.frame()'s to the last bit", {
  set.seed(6)
  d <- data.frame(x = runif(80), e = runif(80, 1, 2), g = factor(sample(c("a", "b"), 80, TRUE)),
                  h = sample(c("u", "v"), 80, TRUE))
  d$y <- sin(3 * d$x) + rnorm(80, sd = 0.2)
  cases <- list(
    list(lm(y ~ splines::ns(x, df = 4), d), TRUE),
    list(lm(y ~ poly(x, 3) + log(e) + offset(e), d), TRUE),
    list(lm(y ~ x + I(x^2), d, offset = log(e)), TRUE),
    list(lm(y ~ splines::bs(x, df = 5) * e, d), TRUE),
    list(lm(y ~ g * x, d), FALSE),
    list(lm(y ~ h + x, d), FALSE))
  for (cs in cases) {
    fit <- cs[[1]]
    tt <- delete.response(terms(fit))
    batch <- formula_batches(tt, fit$xlevels, fit$contrasts, TRUE, fit$call$offset)
    # 40 rows: the first call checks 16 of them; 3: all.
    for (m in c(40L, 7L, 3L)) {
      nd <- data.frame(x = seq(0.1, 0.9, length.out = m), e = seq(1.2, 1.8, length.out = m))
      nd$g <- factor("b", levels = c("a", "b"))
      nd$h <- "v"
      expect_identical(batch(nd), formula_rows(tt, nd, fit$xlevels, fit$contrasts, TRUE,
                                               fit$call$offset))
    }
    # Models with factors keep to model.frame().
    expect_identical(environment(batch)$use, cs[[2]])
  }
})

test_that("a gam's offset = argument is left out of the band, as predict.gam leaves it out", {
  skip_if_not_installed("mgcv")
  set.seed(7)
  d <- data.frame(x = runif(300), e = runif(300, 1, 3))
  d$k <- rpois(300, d$e * exp(d$x))
  cases <- list(
    list("offset =", mgcv::gam(k ~ s(x), poisson, data = d, offset = log(e)), FALSE),
    list("offset()", mgcv::gam(k ~ s(x) + offset(log(e)), poisson, data = d), TRUE))
  for (case in cases) {
    b <- simultaneous_band(case[[2]], n = 5)
    # e held at the gam's own middle value (var.summary), for offset().
    nd <- data.frame(x = b$x, e = cases[[2]][[2]]$var.summary$e[2])
    expect_equal(b$fit, as.vector(predict(case[[2]], nd)), tolerance = 1e-10, info = case[[1]])
    expect_identical(any(grepl("other covariates at: e =", capture.output(print(b)))), case[[3]],
                     info = case[[1]])
  }
})
