# The compiled rows of lm and glm spline fits against model.matrix() of
# the new data predict() builds, on a table of formulas: ns(), bs() and
# poly() of the covariate, with factors and numbers held fixed and their
# interactions, beyond the boundary knots too; formulas the compiled rows
# do not cover keep model.frame(); bands' critical values are those of
# the model.frame() rows.

basis_fixture <- function() {
  set.seed(41)
  n <- 300
  d <- data.frame(x = runif(n, 1, 3), z = rnorm(n), f = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$g <- factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi"), ordered = TRUE)
  d$y <- sin(2 * d$x) + 0.3 * d$z + as.numeric(d$f) / 4 + rnorm(n, sd = 0.3)
  d$yb <- rbinom(n, 1, plogis(d$y - 1))
  d
}

# model.matrix of predict()'s new data at x (the others at `at`), in the
# pivoted columns.
predict_rows <- function(fit, x, at) {
  tt <- delete.response(terms(fit))
  nd <- data.frame(x = x)
  if (length(at)) nd <- cbind(nd, as.data.frame(at, stringsAsFactors = FALSE)[rep(1L, length(x)), , drop = FALSE])
  X <- model.matrix(tt, model.frame(tt, nd, xlev = fit$xlevels), contrasts.arg = fit$contrasts)
  unname(X[, fit$qr$pivot[seq_len(fit$rank)], drop = FALSE])
}

basis_cases <- list(
  list(f = y ~ splines::ns(x, df = 8)),
  list(f = y ~ splines::ns(x, knots = c(1.5, 2.2), intercept = TRUE) - 1),
  list(f = y ~ splines::bs(x, df = 6)),
  list(f = y ~ splines::bs(x, degree = 2, knots = c(1.5, 2, 2.5))),
  list(f = y ~ poly(x, 3)),
  list(f = y ~ x + f, at = list(f = "c")),
  list(f = y ~ splines::ns(x, 3) * f, at = list(f = "b")),
  list(f = y ~ splines::ns(x, 3) + z + f:z, at = list(z = 0.7, f = "c")),
  list(f = y ~ f + splines::ns(x, 3):f, at = list(f = "a")),
  list(f = y ~ poly(x, 2) + g, at = list(g = "hi")),
  list(f = y ~ splines::ns(x, 3) + f, at = list(f = "b"), contrasts = list(f = "contr.sum")),
  list(f = y ~ splines::ns(x, 4) + poly(z, 2) + splines::ns(x, 4):z, at = list(z = -0.4)),
  list(f = yb ~ splines::ns(x, df = 4), family = binomial),
  list(f = yb ~ splines::bs(x, df = 5) + f, family = binomial, at = list(f = "c")),
  # Not covered: an expression of x (first or last), an offset.
  list(f = y ~ log(x) + splines::ns(x, 3), compiled = FALSE),
  list(f = y ~ splines::ns(x, 3) + I(x^2), compiled = FALSE),
  list(f = y ~ splines::ns(x, 3) + offset(z), at = list(z = 0.2), compiled = FALSE))

basis_fit <- function(cs, d) {
  f <- cs$f
  environment(f) <- environment()  # where the fit finds d again
  if (is.null(cs$family)) lm(f, d, contrasts = cs$contrasts)
  else glm(f, cs$family, d, contrasts = cs$contrasts)
}

test_that("compiled spline rows equal predict()'s model matrix to 1e-12", {
  d <- basis_fixture()
  # The data's range, its ends exactly, and beyond (a natural spline's
  # linear part; a B-spline basis there falls back to model.frame()).
  x <- c(seq(1, 3, length.out = 97), min(d$x), max(d$x), 0.5, 3.4)
  for (cs in basis_cases) {
    fit <- basis_fit(cs, d)
    src <- band_source(fit, along = "x", at = cs$at)
    label <- deparse1(cs$f)
    compiled <- !is.null(environment(src$rows)$fast)
    expect_identical(compiled, !isFALSE(cs$compiled), label = label)
    B <- suppressWarnings(src$rows(x))
    expect_equal(array(B, dim(B)), suppressWarnings(predict_rows(fit, x, cs$at)), tolerance = 1e-12,
                 scale = 1, label = label)
  }
})

test_that("a band's critical value is the one of the model.frame() rows to 1e-9", {
  d <- basis_fixture()
  for (cs in basis_cases[c(1, 3, 5, 7, 8, 10, 13)]) {
    fit <- basis_fit(cs, d)
    src <- band_source(fit, along = "x", at = cs$at)
    expect_false(is.null(environment(src$rows)$fast))
    fast <- simultaneous_band(fit, along = "x", at = cs$at)
    slow_src <- src
    slow_src$rows <- function(x) predict_rows(fit, x, cs$at)
    slow <- sorvin:::domain_band(sorvin:::new_domain(slow_src), 0.95, 201L, "two.sided", "link",
                                 NULL)
    expect_equal(fast$critical[1], slow$critical[1], tolerance = 1e-9, scale = 1,
                 label = deparse1(cs$f))
    expect_equal(fast$upper, slow$upper, tolerance = 1e-9, label = deparse1(cs$f))
  }
})

test_that("a basis that is not the one stored is caught on the data's rows", {
  d <- basis_fixture()
  # A masking ns() of its own: the model frame holds its values, which the
  # compiled natural splines do not give; the band keeps model.frame().
  ns <- function(x, ...) 2 * splines::ns(x, ...)
  environment(ns) <- globalenv()
  f <- y ~ ns(x, 3)
  environment(f) <- environment()
  fit <- lm(f, d)
  src <- band_source(fit)
  expect_null(environment(src$rows)$fast)
  x <- seq(1.2, 2.8, length.out = 11)
  expect_equal(unname(src$rows(x)), predict_rows(fit, x, NULL), tolerance = 1e-12, scale = 1)
})

test_that("the compiled check of a frame's basis column agrees with R's own, and only then", {
  set.seed(11)
  x <- runif(300, 1, 5)
  env <- environment()
  cases <- list(
    list(name = "ns", e = quote(splines::ns(x, df = 4))),
    list(name = "bs degree 2", e = quote(splines::bs(x, knots = c(2, 3), degree = 2))),
    list(name = "ns knots", e = quote(splines::ns(x, knots = 3, Boundary.knots = c(0.5, 6)))),
    list(name = "poly", e = quote(poly(x, 3))))
  rows <- c(1, 50, 120, 300)
  for (cs in cases) {
    mf <- stats::model.frame(stats::as.formula(call("~", cs$e)), data.frame(x = x))
    pv <- attr(attr(mf, "terms"), "predvars")[[2L]]
    col <- mf[[1L]]
    same <- function(v, r = rows) sorvin:::same_basis(pv, "x", v, col, env, r)
    expect_true(same(x), info = cs$name)
    expect_true(same(x, NULL), info = cs$name)
    # Data changed at one of the checked rows, or reordered: not the same.
    y <- x
    y[50] <- y[50] + 1e-6
    expect_false(same(y), info = cs$name)
    expect_false(same(rev(x)), info = cs$name)
    # What the check does not cover is left to R: another variable, a
    # non-numeric value, NA.
    expect_false(sorvin:::same_basis(pv, "z", x, col, env, rows), info = cs$name)
    expect_false(same(as.character(x)), info = cs$name)
    z <- x
    z[120] <- NA
    expect_false(same(z), info = cs$name)
  }
})
