# The default band source against fits of other packages (nlme,
# survival, lme4): each band's fit and se against predict() where the class
# gives se.fit, and against sqrt(diag(X V X')) from the model matrix and
# vcov() by hand otherwise; the process each gets; the refusals where a
# piece is missing.  (MASS::rlm is in test-methods.R.)

at_points <- function(b, along) {
  nd <- data.frame(b$x)
  names(nd) <- along
  at <- attr(b, "at")
  if (!is.null(at)) nd <- cbind(nd, at[rep(1L, nrow(nd)), , drop = FALSE])
  nd
}
by_hand <- function(fit, along, beta, V) {
  tt <- delete.response(terms(fit))
  function(b) {
    X <- model.matrix(tt, model.frame(tt, at_points(b, along)))
    list(fit = drop(X %*% beta), se = sqrt(rowSums((X %*% V) * X)))
  }
}
agrees <- function(name, b, ref, tol = 1e-8) {
  expect_lt(max(abs(b$fit - ref$fit) / pmax(abs(ref$fit), 1e-300)), tol, label = name)
  expect_lt(max(abs(b$se - ref$se) / ref$se), tol, label = name)
}
test_that("nlme::gls: no model frame, so from/to and at are the caller's", {
  skip_if_not_installed("nlme")
  gl <- nlme::gls(dist ~ speed, cars, correlation = nlme::corAR1())
  b <- simultaneous_band(gl, from = 4, to = 25)
  agrees("gls", b, by_hand(gl, "speed", coef(gl), vcov(gl))(b))
  expect_identical(attr(b, "df"), Inf)  # gls gives no df.residual
  expect_error(simultaneous_band(gl), "'from' is required")
  expect_error(band_source(nlme::gls(mpg ~ wt + hp, mtcars), along = "wt"),
               "'at\\$hp' is required")
})

test_that("survival::survreg: the linear predictor, as predict(type = \"lp\")", {
  skip_if_not_installed("survival")
  sr <- survival::survreg(survival::Surv(time, status) ~ age + ph.karno, survival::lung)
  b <- simultaneous_band(sr, along = "age")
  p <- predict(sr, at_points(b, "age"), type = "lp", se.fit = TRUE)
  agrees("survreg", b, list(fit = p$fit, se = p$se.fit))
  expect_identical(attr(b, "df"), df.residual(sr))
})

test_that("lme4: population curves from the fixed effects", {
  skip_if_not_installed("lme4")
  lm4 <- lme4::lmer(Reaction ~ Days + I(Days^2) + (1 | Subject), lme4::sleepstudy)
  b <- simultaneous_band(lm4)
  agrees("lmer", b, by_hand(lm4, "Days", lme4::fixef(lm4), as.matrix(vcov(lm4)))(b))
  expect_equal(b$fit, unname(predict(lm4, data.frame(Days = b$x), re.form = NA)),
               tolerance = 1e-10)
  # n - p as lm counts it (lme4's df.residual also subtracts the variance
  # parameters); test-mixed.R has the rest.
  expect_identical(attr(b, "df"), as.double(nobs(lm4) - length(lme4::fixef(lm4))))
  set.seed(2)
  cb <- transform(lme4::cbpp, t = as.numeric(period) + runif(nrow(lme4::cbpp)))
  gm4 <- lme4::glmer(cbind(incidence, size - incidence) ~ t + (1 | herd), cb, binomial)
  bg <- simultaneous_band(gm4)
  agrees("glmer", bg, by_hand(gm4, "t", lme4::fixef(gm4), as.matrix(vcov(gm4)))(bg))
  expect_identical(attr(bg, "df"), Inf)
  br <- simultaneous_band(gm4, type = "response")
  expect_equal(br$fit, plogis(bg$fit))
})

# Covariates inside terms, constants of the formula, and data gone since
# the fit: each band's fit and se against predict() (or, for rlm, the
# vcov-based se the band states), to 1e-10.
vcov_se <- function(fit, nd) {
  tt <- delete.response(terms(fit))
  X <- model.matrix(tt, model.frame(tt, nd, xlev = fit$xlevels))
  list(fit = drop(X %*% coef(fit)), se = sqrt(rowSums((X %*% vcov(fit)) * X)))
}
close_to <- function(name, b, ref) {
  expect_lt(max(abs(b$fit - ref$fit)), 1e-10 * max(1, abs(ref$fit)), label = name)
  expect_lt(max(abs(b$se - ref$se)), 1e-10 * max(1, ref$se), label = name)
}

test_that("covariates inside terms are found from the terms' variables and the model frame", {
  skip_if_not_installed("survival")
  skip_if_not_installed("MASS")
  lung2 <- na.omit(survival::lung[, c("time", "status", "age", "sex")])
  Surv <- survival::Surv
  cases <- list(
    list("survreg ns", survival::survreg(Surv(time, status) ~ splines::ns(age, 3) + sex, lung2),
         "age", list(sex = 2), "lp"),
    list("survreg log", survival::survreg(Surv(time, status) ~ log(age) + sex, lung2),
         "age", list(sex = 1), "lp"),
    list("rlm factor", MASS::rlm(mpg ~ wt + factor(cyl), mtcars), "wt", list(cyl = 6), NULL),
    list("rlm poly", MASS::rlm(dist ~ poly(speed, 2), cars), "speed", list(), NULL))
  for (cs in cases) {
    fit <- cs[[2]]
    b <- simultaneous_band(fit, along = cs[[3]], at = cs[[4]])
    nd <- at_points(b, cs[[3]])
    ref <- if (identical(cs[[5]], "lp")) {
      p <- predict(fit, nd, type = "lp", se.fit = TRUE)
      list(fit = p$fit, se = p$se.fit)
    } else vcov_se(fit, nd)
    close_to(cs[[1]], b, ref)
  }
  # The range of rlm's poly(speed, 2) is the data's, as lm's is.
  expect_equal(range(simultaneous_band(cases[[4]][[2]])$x), range(cars$speed))
  expect_identical(attr(simultaneous_band(cases[[3]][[2]], along = "wt"), "at")$cyl, 8)
})

test_that("constants of the formula are not covariates", {
  skip_if_not_installed("mgcv")
  skip_if_not_installed("nlme")
  set.seed(5)
  d <- data.frame(t = runif(60))
  d$y <- sin(2 * pi * d$t) + rnorm(60, sd = 0.3)
  k <- 3
  in_function <- function(dd, deg) lm(y ~ poly(t, deg), dd)
  cases <- list(
    list("lm", lm(y ~ sin(2 * pi * t) + cos(2 * pi * t), d)),
    list("gam", mgcv::gam(y ~ sin(2 * pi * t) + cos(2 * pi * t), data = d)),
    list("lm poly global k", lm(y ~ poly(t, k), d)),
    list("lm poly argument", in_function(d, 2)))
  for (cs in cases) {
    # (mgcv keeps the global environment as its formula's, where a fit
    # made here finds no data: from/to for it.)
    b <- simultaneous_band(cs[[2]], from = 0.1, to = 0.9)
    p <- predict(cs[[2]], data.frame(t = b$x, pi = pi), se.fit = TRUE)
    close_to(cs[[1]], b, list(fit = unname(p$fit), se = unname(p$se.fit)))
  }
  gl <- nlme::gls(y ~ sin(2 * pi * t) + cos(2 * pi * t), d)
  b <- simultaneous_band(gl, from = 0, to = 1)
  close_to("gls", b, by_hand(gl, "t", coef(gl), vcov(gl))(b))
})

test_that("data gone or changed since the fit: from/to is all the band needs of them", {
  set.seed(6)
  d2 <- data.frame(x = 1:10, y = (1:10)^2 + rnorm(10))
  f3 <- lm(y ~ poly(x, 2), d2)
  d <- cars
  f4 <- lm(dist ~ splines::ns(speed, df = 3), d)
  before <- list(simultaneous_band(f3, from = 1, to = 9), simultaneous_band(f4, from = 5, to = 20))
  rm(d2)
  d$speed <- d$speed * 2
  fits <- list(f3, f4)
  ranges <- list(c(1, 9), c(5, 20))
  for (i in 1:2) {
    b <- simultaneous_band(fits[[i]], from = ranges[[i]][1], to = ranges[[i]][2])
    expect_equal(b$fit, before[[i]]$fit, tolerance = 1e-12)
    expect_equal(b$se, before[[i]]$se, tolerance = 1e-12)
    nd <- data.frame(b$x)
    names(nd) <- c("x", "speed")[i]
    p <- predict(fits[[i]], nd, se.fit = TRUE)
    close_to(c("poly", "ns")[i], b, list(fit = unname(p$fit), se = unname(p$se.fit)))
    expect_error(simultaneous_band(fits[[i]]), "'from' is required: the data of .* not at hand")
  }
  # What truly needs the old data: a value of another covariate held only
  # inside a term.
  d3 <- data.frame(x = 1:20, z = sqrt(1:20), y = rnorm(20))
  f5 <- lm(y ~ x + poly(z, 2), d3)
  rm(d3)
  expect_error(simultaneous_band(f5, along = "x"), "give its value in 'at'")
  expect_no_error(simultaneous_band(f5, along = "x", at = list(z = 2)))
})
