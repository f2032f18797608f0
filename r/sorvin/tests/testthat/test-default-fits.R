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
