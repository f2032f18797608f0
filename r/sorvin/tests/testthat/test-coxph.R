# Cox models: the band is of the log hazard ratio against a reference
# value of the covariate, the other covariates at `at`: its fit and se are
# predict(type = "lp") differences and the contrast's se, it pinches to 0
# at the reference, its critical value covers the simulated maximum, and
# what has no one curve is refused.

skip_if_not_installed("survival")
lung2 <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.karno")])
lung2$grp <- factor(ifelse(lung2$ph.karno >= 80, "high", "low"))
Surv <- survival::Surv
# coxph knows its specials by name, in the formula's environment.
strata <- survival::strata
pspline <- survival::pspline
frailty <- survival::frailty

# predict(type = "lp") at x minus that at the reference, and the se of
# the contrast (b(x) - b(x0))' V (b(x) - b(x0)) from the fit's model
# matrix rows by hand.
by_contrast <- function(fit, b, at = list()) {
  x0 <- attr(b, "reference")
  # The values a strata() term needs to predict at (it does not enter lp).
  nd <- data.frame(age = c(x0, b$x), sex = 1, grp = "high")
  for (v in names(at)) nd[[v]] <- at[[v]]
  lp <- predict(fit, nd, type = "lp")
  X <- model.matrix(fit)
  tt <- delete.response(terms(fit))
  drop <- grep("^(strata|cluster)\\(", attr(tt, "term.labels"))
  if (length(drop)) tt <- drop.terms(tt, drop, keep.response = FALSE)
  xl <- fit$xlevels
  if (length(xl)) xl <- xl[!startsWith(names(xl), "strata(")]
  B <- model.matrix(tt, model.frame(tt, nd, xlev = xl))[, -1, drop = FALSE]
  D <- B[-1, , drop = FALSE] - rep(B[1, ], each = nrow(B) - 1L)
  list(fit = unname(lp[-1] - lp[1]), se = sqrt(rowSums((D %*% vcov(fit)) * D)))
}

test_that("the band is predict()'s log hazard ratio against the reference, its se the contrast's", {
  cases <- list(
    list("linear", survival::coxph(Surv(time, status) ~ age + sex, lung2), list(sex = 2)),
    list("ns and a factor", survival::coxph(Surv(time, status) ~ splines::ns(age, 3) + grp,
                                           lung2), list(grp = "low")),
    list("pspline and strata", survival::coxph(Surv(time, status) ~ pspline(age, df = 4) +
                                                 strata(sex), lung2), list()),
    list("interaction", survival::coxph(Surv(time, status) ~ age * grp, lung2),
         list(grp = "high")))
  for (cs in cases) {
    fit <- cs[[2]]
    b <- simultaneous_band(fit, along = "age", at = cs[[3]])
    ref <- by_contrast(fit, b, cs[[3]])
    expect_equal(attr(b, "reference"), median(lung2$age), label = cs[[1]])
    expect_lt(max(abs(b$fit - ref$fit)), 1e-10, label = cs[[1]])
    expect_lt(max(abs(b$se - ref$se)), 1e-10, label = cs[[1]])
    # The fit's own predict() gives the se of the contrast too (its lp is
    # centred on the means, which the difference cancels).
    expect_equal(names(attr(b, "at")), names(cs[[3]]), label = cs[[1]])
  }
  # Today's fault: x'beta from age = 0, se 0.51-0.85, where the contrast's
  # is at most 0.25.
  b <- simultaneous_band(cases[[1]][[2]], along = "age", at = list(sex = 2))
  expect_lt(max(b$se), 0.25)
})

test_that("the band pinches to 0 at the reference; type = 'response' is the hazard ratio", {
  fit <- survival::coxph(Surv(time, status) ~ splines::ns(age, 3) + sex, lung2)
  b <- simultaneous_band(fit, along = "age", reference = 60, from = 40, to = 80, n = 41)
  i <- which(b$x == 60)
  expect_length(i, 1L)
  expect_equal(c(b$fit[i], b$se[i], b$lower[i], b$upper[i]), c(0, 0, 0, 0))
  expect_true(all(b$se[-i] > 0))
  br <- simultaneous_band(fit, along = "age", reference = 60, from = 40, to = 80, n = 41,
                          type = "response")
  expect_equal(br$fit, exp(b$fit))
  expect_equal(br$lower, exp(b$lower))
  expect_equal(c(br$fit[i], br$lower[i], br$upper[i]), c(1, 1, 1))
  expect_output(print(b), "relative to age = 60")
  expect_match(attr(b, "response"), "hazard ratio against age = 60")
  # versus is of the rows themselves: D'beta, whatever the reference.
  bv <- simultaneous_band(fit, along = "age", at = list(sex = 2), versus = list(sex = 1))
  expect_equal(bv$fit, rep(unname(coef(fit)["sex"]), nrow(bv)))
  expect_error(simultaneous_band(fit, along = "age", reference = 60, versus = list(sex = 1)),
               "'reference' is for the log hazard ratio")
})

test_that("two-sided: one curve through the reference; one-sided: two pieces", {
  fit <- survival::coxph(Surv(time, status) ~ splines::ns(age, 3) + sex, lung2)
  k2 <- tube_kappa(fit, along = "age")
  # The length of T on both sides of the reference, computed apart.
  kl <- tube_kappa(fit, along = "age", reference = NA, to = median(lung2$age))
  b2 <- simultaneous_band(fit, along = "age")
  bu <- simultaneous_band(fit, along = "age", side = "upper")
  ku <- attr(bu, "kappa")
  # kappa is of the curve through the reference, for either side; its
  # shape counts the reversal, which the rule pinches one-sided.
  expect_identical(attr(ku, "reversals"), 1L)
  expect_identical(attr(ku, "njumps"), 0L)
  expect_equal(ku[["kappa0"]], k2[["kappa0"]], tolerance = 1e-6)
  # The two-sided band's kappa gives the one-sided value too.
  expect_equal(critical_value(k2, side = "upper"), bu$critical[1], tolerance = 1e-6)
  # The union of two open pieces: the one-sided tail at c is at most the
  # tube formula on (kappa0, 2), and the band's c solves one of the two
  # bounds.
  c1 <- bu$critical[1]
  p2 <- tail_probability(c1, c(k2[["kappa0"]], 2), d = 1, side = "upper")
  p1 <- tail_probability(c1, c(k2[["kappa0"]] + pi, 1), d = 1, side = "upper")
  expect_equal(min(p1, p2), 0.05, tolerance = 1e-6)
  # Above the one-sided value of one open curve of the same length.
  expect_gt(c1, critical_value(c(k2[["kappa0"]], 1), d = 1, side = "upper") + 0.01)
  # A linear log hazard ratio: two-sided the pointwise value (rank 1); one
  # sided over d and -d, max T'Z = |d'Z|, the two-sided pointwise value.
  lin <- survival::coxph(Surv(time, status) ~ age + sex, lung2)
  expect_equal(simultaneous_band(lin, along = "age")$critical[1], qnorm(0.975))
  expect_equal(simultaneous_band(lin, along = "age", side = "lower")$critical[1], qnorm(0.975),
               tolerance = 1e-6)
  # A reference at an end: one piece, the one-sided band of one curve.
  be <- simultaneous_band(fit, along = "age", side = "upper", reference = min(lung2$age))
  ke <- tube_kappa(fit, along = "age", reference = min(lung2$age))
  expect_equal(be$critical[1], critical_value(c(ke[["kappa0"]], 1), d = 1, side = "upper"),
               tolerance = 1e-5)
})

test_that("the critical value covers the simulated maximum of |Z'(b(x) - b(x0))| / se", {
  spline <- survival::coxph(Surv(time, status) ~ splines::ns(age, 4) + sex, lung2)
  lin <- survival::coxph(Surv(time, status) ~ age + sex, lung2)
  cases <- list(list(spline, "two.sided"), list(spline, "upper"), list(lin, "upper"))
  for (cs in cases) {
    side <- cs[[2]]
    b <- simultaneous_band(cs[[1]], along = "age", n = 401, side = side)
    U <- tube_directions(cs[[1]], b$x, along = "age")$u
    ok <- b$se > 0
    T <- t(U[, ok]) / b$se[ok]
    set.seed(31)
    Z <- matrix(rnorm(ncol(T) * 20000), ncol(T))
    M <- T %*% Z
    mx <- if (side == "two.sided") apply(abs(M), 2, max) else apply(M, 2, max)
    cover <- mean(mx <= b$critical[1])
    # 20,000 draws: se of the coverage sqrt(0.95 * 0.05 / 20000) = 0.0015;
    # the tube formula is an upper bound (measured 0.953 two-sided and
    # 0.953 one-sided for the spline, 0.950 for the line).
    label <- paste(nrow(coef(summary(cs[[1]]))), side)
    expect_gt(cover, 0.95 - 3 * 0.0015, label = label)
    expect_lt(cover, 0.95 + 3 * 0.0015 + 0.005, label = label)
  }
  # The line's one-sided value as if its directions were one piece (the
  # one-sided pointwise value, rank 1) covers about 0.90: the maximum over
  # both sides of the reference is |d'Z|.
  expect_lt(mean(mx <= qnorm(0.95)), 0.95 - 10 * 0.0015)
})

test_that("what has no one curve is refused, saying why", {
  tt_fit <- survival::coxph(Surv(time, status) ~ age + tt(age), lung2,
                            tt = function(x, t, ...) x * log(t))
  cases <- list(
    list(tt_fit, "time-transformed term tt\\(age\\)"),
    list(survival::coxph(Surv(time, status) ~ age + frailty(sex), lung2),
         "frailty term"),
    list(survival::coxph(Surv(time, status) ~ age + strata(sex) + age:strata(sex), lung2),
         "differs by stratum"),
    list(survival::coxph(Surv(time, status) ~ strata(sex), lung2), "no covariate outside"))
  for (cs in cases) expect_error(simultaneous_band(cs[[1]], along = "age"), cs[[2]])
  fit <- survival::coxph(Surv(time, status) ~ age + sex, lung2)
  expect_error(simultaneous_band(fit, along = "age", reference = "a"),
               "'reference' must be a single finite value of age")
  expect_error(simultaneous_band(fit, along = "sex", at = list(age = 60), reference = 1),
               NA)
})
