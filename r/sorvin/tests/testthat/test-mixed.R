# Mixed models' population curves: lme4, glmmTMB (conditional model),
# gamm4 and mgcv's gamm.  Each band's fit against predict(re.form = NA) (or
# predict of the gam part) and its se against sqrt(diag(X V X')) built
# from the fixed-effect terms and vcov; the process each gets; refusals;
# the coverage of one lmer population curve.

mixed_points <- function(b, along) {
  nd <- data.frame(b$x)
  names(nd) <- along
  at <- attr(b, "at")
  if (!is.null(at)) nd <- cbind(nd, at[rep(1L, nrow(nd)), , drop = FALSE])
  nd
}
# se by hand on the link scale: the fixed-effect model matrix at the band's
# points against the fixed effects' covariance V.
hand_se <- function(fit, nd, V) {
  tt <- delete.response(terms(fit))
  mf <- model.frame(tt, nd, xlev = .getXlevels(tt, model.frame(fit)))
  X <- model.matrix(tt, mf)
  sqrt(rowSums((X %*% V) * X))
}

test_that("population curves: fit as predict(re.form = NA), se as the fixed effects' X V X'", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("glmmTMB")
  set.seed(2)
  cb <- transform(lme4::cbpp, t = as.numeric(period) + runif(nrow(lme4::cbpp)))
  sal <- glmmTMB::Salamanders
  sleep <- lme4::sleepstudy
  cases <- list(
    list(name = "lmer, spline with random slopes", along = "Days", at = NULL,
         fit = lme4::lmer(Reaction ~ splines::ns(Days, 3) + (Days | Subject), sleep),
         V = function(f) as.matrix(vcov(f)), df = nrow(sleep) - 4),
    list(name = "glmer, binomial", along = "t", at = NULL,
         fit = lme4::glmer(cbind(incidence, size - incidence) ~ t + (1 | herd), cb, binomial),
         V = function(f) as.matrix(vcov(f)), df = Inf),
    list(name = "glmer, Poisson with an offset", along = "t", at = list(size = 20),
         fit = lme4::glmer(incidence ~ poly(t, 2) + offset(log(size)) + (1 | herd), cb, poisson),
         V = function(f) as.matrix(vcov(f)), df = Inf),
    list(name = "glmmTMB, gaussian", along = "Days", at = NULL,
         fit = glmmTMB::glmmTMB(Reaction ~ poly(Days, 2) + (1 | Subject), sleep),
         V = function(f) vcov(f)$cond, df = nrow(sleep) - 3),
    list(name = "glmmTMB, negative binomial", along = "cover", at = list(mined = "no"),
         fit = glmmTMB::glmmTMB(count ~ cover * mined + (1 | site), sal,
                                family = glmmTMB::nbinom2),
         V = function(f) vcov(f)$cond, df = Inf))
  for (case in cases) {
    f <- case$fit
    b <- simultaneous_band(f, along = case$along, at = case$at, n = 41)
    nd <- mixed_points(b, case$along)
    # glmmTMB's predict() wants the grouping variable, lme4's does not.
    nd_re <- cbind(nd, Subject = NA, herd = NA, site = NA)
    ref <- unname(predict(f, nd_re, re.form = NA))
    expect_lt(max(abs(b$fit - ref) / abs(ref)), 1e-8, label = case$name)
    expect_lt(max(abs(b$se / hand_se(f, nd, case$V(f)) - 1)), 1e-8, label = case$name)
    expect_identical(attr(b, "df"), as.double(case$df), label = case$name)
    fam <- family(f)
    if (fam$link != "identity") {
      br <- simultaneous_band(f, along = case$along, at = case$at, n = 41, type = "response")
      resp <- unname(predict(f, nd_re, re.form = NA, type = "response"))
      expect_lt(max(abs(br$fit - resp) / resp), 1e-8, label = case$name)
      expect_equal(br$lower, fam$linkinv(b$lower), tolerance = 1e-12, label = case$name)
    }
  }
})

test_that("the call's offset is held at 'at' as an offset in the formula is", {
  skip_if_not_installed("lme4")
  set.seed(2)
  cb <- transform(lme4::cbpp, t = as.numeric(period) + runif(nrow(lme4::cbpp)))
  inside <- lme4::glmer(incidence ~ t + offset(log(size)) + (1 | herd), cb, poisson)
  call <- lme4::glmer(incidence ~ t + (1 | herd), cb, poisson, offset = log(size))
  a <- simultaneous_band(inside, along = "t", at = list(size = 10), n = 11)
  b <- simultaneous_band(call, along = "t", at = list(size = 10), n = 11)
  expect_equal(b$fit, a$fit, tolerance = 1e-6)
  expect_equal(b$se, a$se, tolerance = 1e-5)
  expect_equal(b$fit - simultaneous_band(call, along = "t", at = list(size = 1), n = 11)$fit,
               rep(log(10), 11), tolerance = 1e-12)
})

test_that("gamm4 and gamm bands are those of their gam part", {
  skip_if_not_installed("gamm4")
  set.seed(3)
  d <- mgcv::gamSim(1, n = 200, verbose = FALSE)
  d$g <- factor(sample(1:10, 200, TRUE))
  fits <- list(gamm4 = gamm4::gamm4(y ~ s(x2), random = ~ (1 | g), data = d),
               gamm = mgcv::gamm(y ~ s(x2), random = list(g = ~1), data = d))
  for (nm in names(fits)) {
    f <- fits[[nm]]
    b <- simultaneous_band(f, n = 41)
    p <- predict(f$gam, data.frame(x2 = b$x), se.fit = TRUE)
    expect_lt(max(abs(b$fit - p$fit) / abs(p$fit)), 1e-10, label = nm)
    expect_lt(max(abs(b$se / p$se.fit - 1)), 1e-10, label = nm)
    expect_equal(tube_kappa(f), tube_kappa(f$gam), label = nm)
    expect_equal(tube_directions(f, c(0.2, 0.7)), tube_directions(f$gam, c(0.2, 0.7)),
                 label = nm)
  }
  expect_error(simultaneous_band(structure(list(lme = 1), class = c("gamm", "list"))),
               "has no gam part")
})

test_that("the process: df chooses it, and bad df or extra model parts are refused", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("glmmTMB")
  m <- lme4::lmer(Reaction ~ Days + (1 | Subject), lme4::sleepstudy)
  b <- simultaneous_band(m, n = 5)
  for (df in c(17, Inf)) {
    bd <- simultaneous_band(m, n = 5, df = df)
    expect_identical(attr(bd, "df"), df)
    expect_equal(bd$critical[1], critical_value(tube_kappa(m, df = df)), tolerance = 1e-12)
  }
  expect_gt(simultaneous_band(m, n = 5, df = 17)$critical[1], b$critical[1])
  for (bad in list(0, -1, NA, c(10, 20)))
    expect_error(simultaneous_band(m, df = bad), "'df' must be a single positive number")
  expect_error(simultaneous_band(m, df = "17"),
               "'df' must be a number, \"satterthwaite\" or \"kenward-roger\", not \"17\"")
  sal <- glmmTMB::Salamanders
  zi <- glmmTMB::glmmTMB(count ~ cover + (1 | site), sal, ziformula = ~1, family = poisson)
  expect_error(simultaneous_band(zi), "zero-inflation model \\(ziformula = ~1\\)")
  disp <- glmmTMB::glmmTMB(count ~ cover + (1 | site), sal, dispformula = ~mined,
                           family = glmmTMB::nbinom2)
  expect_error(simultaneous_band(disp), "dispersion model \\(dispformula = ~mined\\)")
})

test_that("autoplot draws a mixed model's band", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("ggplot2")
  m <- lme4::lmer(Reaction ~ Days + (1 | Subject), lme4::sleepstudy)
  p <- ggplot2::autoplot(simultaneous_band(m, n = 11))
  built <- ggplot2::ggplot_build(p)
  expect_identical(p$labels$y, "Reaction")
  expect_identical(nrow(built$data[[1]]), 22L)  # simultaneous and pointwise ribbons
  expect_identical(nrow(built$data[[2]]), nrow(lme4::sleepstudy))  # the data
})

test_that("an lmer population curve's band covers the true curve in about 95% of fits", {
  skip_if_not_installed("lme4")
  # 200 replicates of 20 groups x 8 observations, random intercepts (sd 1)
  # and noise (sd 1) around a quadratic; MC se sqrt(0.95 * 0.05 / 200) =
  # 0.0154, so the bounds are 0.95 - 3 se and 0.95 + 3 se.
  set.seed(20261224)
  grid <- seq(0, 1, length.out = 101)
  truth <- function(x) 1 + 2 * x - 3 * x^2
  covered <- logical(200)
  for (r in seq_along(covered)) {
    d <- data.frame(x = rep(seq(0, 1, length.out = 8), 20), g = factor(rep(1:20, each = 8)))
    d$y <- truth(d$x) + rnorm(20)[d$g] + rnorm(160)
    fit <- lme4::lmer(y ~ x + I(x^2) + (1 | g), d)
    b <- simultaneous_band(fit, from = 0, to = 1, n = 101)
    covered[r] <- all(b$lower <= truth(grid) & truth(grid) <= b$upper)
  }
  se <- sqrt(0.95 * 0.05 / 200)
  expect_gt(mean(covered), 0.95 - 3 * se)
  expect_lt(mean(covered), 0.95 + 3 * se)
})

test_that("lmer's Satterthwaite and Kenward-Roger df: the smallest over the band's contrasts", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("lmerTest")
  skip_if_not_installed("pbkrtest")
  # Unbalanced (every third row of four subjects dropped), so that the two
  # methods and the adjusted covariance differ from the plain ones.
  sl <- lme4::sleepstudy
  drop <- which(sl$Subject %in% c("308", "309", "330", "331") & seq_len(nrow(sl)) %% 3 == 0)
  sl <- sl[-drop, ]
  m <- lme4::lmer(Reaction ~ Days + I(Days^2) + (Days | Subject), sl)
  mt <- suppressMessages(lmerTest::as_lmerModLmerTest(m))
  adj <- pbkrtest::vcovAdj(m)
  rows <- function(x, deriv) if (deriv == 0) cbind(1, x, x^2) else cbind(0, 1, 2 * x)
  # Each method's df of one contrast, and the covariance it goes with.
  dfs <- list(satterthwaite = function(l) lmerTest::contest1D(mt, l, ddf = "Satterthwaite")$df,
              `kenward-roger` = function(l) pbkrtest::Lb_ddf(matrix(l, 1L), vcov(m), adj))
  Vs <- list(satterthwaite = as.matrix(vcov(m)), `kenward-roger` = as.matrix(adj))
  cases <- list(list("satterthwaite", 0, NULL, NULL), list("kenward-roger", 0, NULL, NULL),
                list("satterthwaite", 1, NULL, NULL), list("kenward-roger", 0, 2, 7))
  for (case in cases) {
    what <- paste(case[[1]], "deriv", case[[2]])
    b <- simultaneous_band(m, along = "Days", df = case[[1]], deriv = case[[2]], from = case[[3]],
                           to = case[[4]], n = 11)
    r <- attr(attr(b, "kappa"), "range")
    L <- rows(seq(r[1], r[2], length.out = 21L), case[[2]])
    want <- min(apply(L, 1L, dfs[[case[[1]]]]))
    expect_equal(attr(b, "df"), want, tolerance = 1e-10, info = what)
    expect_lt(attr(b, "df"), 177)
    X <- rows(b$x, case[[2]])
    expect_equal(b$se, sqrt(rowSums((X %*% Vs[[case[[1]]]]) * X)), tolerance = 1e-10, info = what)
  }
  # The Kenward-Roger covariance is larger here, the df about the same.
  expect_gt(sum(diag(as.matrix(adj))), sum(diag(as.matrix(vcov(m)))))
  g <- lme4::glmer(cbind(incidence, size - incidence) ~ period + (1 | herd), lme4::cbpp,
                   family = binomial)
  refusals <- list(
    list(quote(simultaneous_band(g, along = NULL, df = "satterthwaite")),
         "'df' = \"satterthwaite\" is for a linear mixed model \\(lmer\\)"),
    list(quote(simultaneous_band(m, along = "Days", df = "bogus")),
         "'df' must be a number, \"satterthwaite\" or \"kenward-roger\""))
  for (case in refusals) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # As if neither package were installed.
  have <- get("have_package", asNamespace("sorvin"))
  utils::assignInNamespace("have_package", function(pkg) FALSE, "sorvin")
  on.exit(utils::assignInNamespace("have_package", have, "sorvin"), add = TRUE)
  expect_error(simultaneous_band(m, along = "Days", df = "kenward-roger"),
               "'df' = \"kenward-roger\" needs the pbkrtest package")
  expect_error(simultaneous_band(m, along = "Days", df = "satterthwaite"),
               "'df' = \"satterthwaite\" needs the lmerTest package")
})
