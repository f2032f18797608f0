# Differences of two curves (versus) and slopes in another covariate
# (wrt): fit and se against predict() and X V X' built by hand, the
# Johnson-Neyman points, coverage, errors and the ranges that exclude 0.

set.seed(20)
dd <- data.frame(x = runif(150), z = runif(150), g = factor(sample(c("a", "b", "c"), 150, TRUE)))
dd$y <- sin(2 * pi * dd$x) + (dd$g == "b") * (1 + dd$x) + dd$x * dd$z + rnorm(150, sd = 0.3)
dd$s <- rbinom(150, 1, plogis(dd$y))

# The band's grid with the other covariates at the band's values, those
# in `values` replaced.
grid_data <- function(b, along, values = list()) {
  nd <- data.frame(b$x)
  names(nd) <- along
  at <- attr(b, "at")
  for (v in names(values)) at[[v]] <- values[[v]]
  cbind(nd, at[rep(1L, nrow(nd)), , drop = FALSE])
}
# The design rows of a formula fit at new data, as predict() builds them.
design <- function(fit, nd) {
  tt <- delete.response(terms(fit))
  model.matrix(tt, model.frame(tt, nd, xlev = fit$xlevels), contrasts.arg = fit$contrasts)
}
quad_se <- function(D, V) sqrt(rowSums((D %*% V) * D))

test_that("a difference's fit and se are predict(at) - predict(versus) and sqrt(D V D')", {
  f_lm <- lm(y ~ g * poly(x, 3) + z, dd)
  f_glm <- glm(s ~ g * x, binomial, dd)
  # Each case: fit, band arguments, and the reference as list(fit, se)
  # from the grids at `at` (a) and at `versus` (b).
  linear <- function(fit, pred = function(nd) predict(fit, nd), rows = function(nd) design(fit, nd),
                     V = vcov(fit)) {
    force(V)
    function(a, b) list(fit = pred(a) - pred(b), se = quad_se(rows(a) - rows(b), V))
  }
  delta <- function(a, b) {
    ea <- predict(f_glm, a)
    eb <- predict(f_glm, b)
    G <- design(f_glm, a) * dlogis(ea) - design(f_glm, b) * dlogis(eb)
    list(fit = plogis(ea) - plogis(eb), se = quad_se(G, vcov(f_glm)))
  }
  cases <- list(
    list("lm, factor by cubic", f_lm, list(at = list(g = "b"), versus = list(g = "a")),
         linear(f_lm)),
    list("lm, two covariates changed", f_lm,
         list(at = list(g = "b", z = 0.2), versus = list(g = "c", z = 0.9)), linear(f_lm)),
    list("glm, link scale", f_glm, list(at = list(g = "b"), versus = list(g = "a")),
         linear(f_glm)),
    list("glm, response scale (delta method)", f_glm,
         list(at = list(g = "b"), versus = list(g = "a"), type = "response"), delta))
  if (requireNamespace("nlme", quietly = TRUE)) {
    f_gls <- nlme::gls(y ~ g * x, dd)
    cases[[length(cases) + 1L]] <- list(
      "default method (gls)", f_gls,
      list(at = list(g = "b"), versus = list(g = "a"), from = 0.1, to = 0.9),
      linear(f_gls, rows = function(nd) {
        model.matrix(~ g * x, transform(nd, g = factor(g, levels(dd$g))))
      }))
  }
  if (requireNamespace("mgcv", quietly = TRUE)) {
    gams <- list(
      list("gam, by-factor smooths", y ~ g + s(x, by = g, k = 6), list(g = "b"), list(g = "a")),
      list("gam, fs smooths", y ~ s(x, g, bs = "fs", k = 5), list(g = "b"), list(g = "c")),
      list("gam, te with a factor", y ~ g + te(x, z, by = g, k = 4), list(g = "b", z = 0.3),
           list(g = "a")),
      list("gam, te interaction in z", y ~ te(x, z, k = 5), list(z = 0.2), list(z = 0.8)))
    for (m in gams) cases[[length(cases) + 1L]] <- local({
      fit <- mgcv::gam(m[[2]], data = dd)
      list(m[[1]], fit, list(at = m[[3]], versus = m[[4]]),
           linear(fit, rows = function(nd) predict(fit, nd, type = "lpmatrix"), V = fit$Vp))
    })
  }
  for (case in cases) {
    b <- do.call(simultaneous_band, c(list(case[[2]], along = "x", n = 21), case[[3]]))
    ref <- case[[4]](grid_data(b, "x"), grid_data(b, "x", case[[3]]$versus))
    expect_equal(b$fit, as.vector(ref$fit), tolerance = 1e-9, info = case[[1]])
    expect_equal(b$se, as.vector(ref$se), tolerance = 1e-9, info = case[[1]])
    expect_equal(b$lower, b$fit - b$critical * b$se, tolerance = 1e-12, info = case[[1]])
    expect_s3_class(attr(b, "versus"), "data.frame")
    keep <- setdiff(names(case[[3]]), c("type", "from", "to"))
    dirs <- do.call(tube_directions, c(list(case[[2]], b$x, along = "x"), case[[3]][keep]))
    if (is.null(case[[3]]$type)) expect_equal(dirs$se, b$se, tolerance = 1e-12, info = case[[1]])
    k <- do.call(tube_kappa, c(list(case[[2]], along = "x"),
                               case[[3]][setdiff(names(case[[3]]), "type")]))
    if (is.null(case[[3]]$type)) expect_equal(unclass(k), unclass(attr(b, "kappa")),
                                              info = case[[1]])
  }
})

test_that("a slope in wrt along z is the closed form for x * z and finite differences otherwise", {
  f_xz <- lm(y ~ x * z, dd)
  b <- simultaneous_band(f_xz, along = "z", deriv = 1, wrt = "x", n = 21)
  cf <- coef(f_xz)
  V <- vcov(f_xz)
  expect_equal(b$fit, unname(cf["x"] + cf["x:z"] * b$x), tolerance = 1e-12)
  expect_equal(b$se, unname(sqrt(V["x", "x"] + 2 * b$x * V["x", "x:z"] + b$x^2 * V["x:z", "x:z"])),
               tolerance = 1e-12)
  expect_identical(attr(b, "what"), "derivative")
  expect_identical(attr(b, "wrt"), "x")
  # Central differences of predict() in x at the band's x (h = 1e-4: the
  # error h^2 f'''/6 is below 1e-8 for these fits).
  fd <- function(fit, rows, V, h = 1e-4) {
    function(b) {
      x0 <- attr(b, "at")$x
      up <- grid_data(b, "z", list(x = x0 + h))
      down <- grid_data(b, "z", list(x = x0 - h))
      D <- (rows(up) - rows(down)) / (2 * h)
      list(fit = (predict(fit, up) - predict(fit, down)) / (2 * h), se = quad_se(D, V))
    }
  }
  f_poly <- lm(y ~ x * poly(z, 3), dd)
  f_glm <- glm(s ~ x * z + I(x^2), binomial, dd)
  cases <- list(
    list("lm, x * poly(z, 3)", f_poly, list(), fd(f_poly, function(nd) design(f_poly, nd),
                                                vcov(f_poly)), 1e-9),
    list("glm with x^2, link scale", f_glm, list(at = list(x = 0.7)),
         fd(f_glm, function(nd) design(f_glm, nd), vcov(f_glm)), 1e-7))
  if (requireNamespace("mgcv", quietly = TRUE)) {
    f_te <- mgcv::gam(y ~ te(x, z, k = 5), data = dd)
    cases[[length(cases) + 1L]] <- list(
      "gam, te(x, z)", f_te, list(at = list(x = 0.3)),
      fd(f_te, function(nd) predict(f_te, nd, type = "lpmatrix"), f_te$Vp), 1e-6)
  }
  for (case in cases) {
    b <- do.call(simultaneous_band, c(list(case[[2]], along = "z", deriv = 1, wrt = "x", n = 21),
                                      case[[3]]))
    ref <- case[[4]](b)
    dirs <- do.call(tube_directions, c(list(case[[2]], b$x, along = "z", deriv = 1, wrt = "x"),
                                       case[[3]]))
    expect_equal(dirs$se, b$se, tolerance = 1e-12, info = case[[1]])
    expect_equal(b$fit, as.vector(ref$fit), tolerance = case[[5]], info = case[[1]])
    expect_equal(b$se, as.vector(ref$se), tolerance = case[[5]], info = case[[1]])
  }
})

test_that("the slope of x * z has the exact rank-2 value, between Johnson-Neyman and Potthoff", {
  set.seed(3)
  d <- data.frame(x = rnorm(200), z = runif(200, -1, 1))
  d$y <- d$x * (2 * d$z - 0.2) + rnorm(200)
  fit <- lm(y ~ x * z, d)
  b <- simultaneous_band(fit, along = "z", deriv = 1, wrt = "x", n = 401)
  expect_identical(attr(b, "bound"), "exact")
  expect_identical(attr(attr(b, "kappa"), "rank"), 2L)
  df <- fit$df.residual
  c <- b$critical[1]
  expect_gt(c, qt(0.975, df))
  expect_lt(c, sqrt(2 * qf(0.95, 2, df)))
  # Where (b1 + b3 z)^2 = q^2 var(b1 + b3 z): the classical Johnson-Neyman
  # points for q the pointwise t quantile, Potthoff's for sqrt(2 F).
  cf <- unname(coef(fit)[c("x", "x:z")])
  V <- vcov(fit)[c("x", "x:z"), c("x", "x:z")]
  roots <- function(q) {
    A <- cf[2]^2 - q^2 * V[2, 2]
    B <- 2 * (cf[1] * cf[2] - q^2 * V[1, 2])
    C <- cf[1]^2 - q^2 * V[1, 1]
    sort((-B + c(-1, 1) * sqrt(B^2 - 4 * A * C)) / (2 * A))
  }
  jn <- roots(qt(0.975, df))
  potthoff <- roots(sqrt(2 * qf(0.95, 2, df)))
  band <- roots(c)
  z0 <- unname(attr(b, "excludes_zero"))
  expect_identical(dim(z0), c(2L, 2L))
  expect_identical(z0[1, 1], min(d$z))
  expect_identical(z0[2, 2], max(d$z))
  ends <- c(z0[1, 2], z0[2, 1])
  expect_true(all(potthoff[1] < ends[1] & ends[1] < jn[1]))
  expect_true(all(jn[2] < ends[2] & ends[2] < potthoff[2]))
  # The interpolated ends are the band's own roots to the grid's accuracy.
  expect_equal(ends, band, tolerance = 1e-4)
  expect_lt(b$fit[1], 0)
})

test_that("the ranges that exclude 0 are interpolated where a bound crosses 0", {
  x <- seq(0, 10, by = 0.5)
  none <- matrix(numeric(), 0L, 2L, dimnames = list(NULL, c("from", "to")))
  cases <- list(
    list("lower crosses at 2.25", x - 2.25, x + 5, rbind(c(2.25, 10))),
    list("above, then below", 3 - x, 5 - x, rbind(c(0, 3), c(5, 10))),
    list("an inner range", 4 - abs(x - 5) - 0, 10 + x, rbind(c(1, 9))),
    list("a one-sided upper bound", rep(-Inf, length(x)), x - 4, rbind(c(0, 4))),
    list("never", x - 20, x + 1, none))
  for (case in cases) {
    got <- zero_ranges(x, case[[2]], case[[3]])
    expect_equal(unname(got), unname(case[[4]]), info = case[[1]])
    expect_identical(colnames(got), c("from", "to"), info = case[[1]])
  }
})

test_that("print lists the ranges, and plots draw the zero line and shade them", {
  f <- lm(y ~ g * poly(x, 3) + z, dd)
  b <- simultaneous_band(f, along = "x", at = list(g = "b"), versus = list(g = "a"))
  out <- capture.output(print(b))
  expect_match(out[1], "for the fit at g = b minus that at g = a along x in")
  expect_true(any(grepl("^other covariates at: z = ", out)))
  z0 <- attr(b, "excludes_zero")
  expect_gt(nrow(z0), 0L)
  expect_true(any(grepl(sprintf("^excludes 0 along x in \\[%s, ", format(z0[1, 1], digits = 5)),
                        out, fixed = FALSE)))
  expect_identical(band_ylab(b), "difference in y (g = b minus a)")
  s <- simultaneous_band(lm(y ~ x * z, dd), along = "z", deriv = 1, wrt = "x")
  expect_match(capture.output(print(s))[1], "for the slope in x along z")
  expect_identical(band_ylab(s), "derivative of y in x")
  # A difference of means is a band on its own scale: said so, and its
  # pointwise band is fit -/+ q se there, not through the inverse link.
  r <- simultaneous_band(glm(s ~ g * x, binomial, dd), along = "x", at = list(g = "b"),
                         versus = list(g = "a"), type = "response", n = 11)
  expect_match(capture.output(print(r))[1],
               paste0("the mean at g = b minus that at g = a .*response scale ",
                      "\\(difference of means by the delta method\\)$"))
  expect_equal(unname(pointwise_bounds(r)), cbind(r$fit - qnorm(0.975) * r$se,
                                                  r$fit + qnorm(0.975) * r$se))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(b))
  expect_invisible(plot(r))
  skip_if_not_installed("ggplot2")
  g <- ggplot2::autoplot(b)
  geoms <- vapply(g$layers, function(l) class(l$geom)[1], "")
  expect_identical(geoms, c("GeomRect", "GeomHline", "GeomRibbon", "GeomLine"))
  expect_equal(g$layers[[1]]$data$from, unname(z0[, 1]))
  expect_identical(ggplot2::ggplot_build(g)$plot$scales$get_scales("fill")$get_labels(),
                   c("simultaneous 95%", "pointwise 95%", "excludes 0"))
})

test_that("comparisons are refused clearly where they cannot be made", {
  f <- lm(y ~ g * poly(x, 3) + z, dd)
  f_sum <- lm(y ~ g + poly(x, 3), dd)
  cases <- list(
    list(quote(simultaneous_band(f, along = "x", versus = list(x = 0.5))),
         "'versus' names x, the covariate the band runs along"),
    list(quote(simultaneous_band(f, along = "x", versus = list(w = 1))),
         "'versus' names w, which is not another covariate of the model \\(g, z\\)"),
    list(quote(simultaneous_band(f, along = "x", at = list(g = "b"), versus = list(g = "b"))),
         "'versus' holds g = b as the first curve does"),
    list(quote(simultaneous_band(f, along = "x", versus = list(g = "zz"))),
         "'versus\\$g' = \"zz\" is not a level of g"),
    list(quote(simultaneous_band(f, along = "x", versus = "a")),
         "'versus' must be a named list"),
    list(quote(simultaneous_band(f_sum, along = "x", terms = "poly(x, 3)", at = list(g = "b"),
                                 versus = list(g = "a"))),
         "'versus': the curves at 'at' and at 'versus' \\(g = a\\) have the same rows"),
    list(quote(simultaneous_band(f, along = "x", at = list(g = "b"), versus = list(g = "a"),
                                 type = "response")), "needs a fit with a link"),
    list(quote(simultaneous_band(loess(y ~ x + z, dd), along = "x", versus = list(z = 0.9))),
         "'versus' is not available for a loess fit"),
    list(quote(simultaneous_band(smooth.spline(dd$x, dd$y), versus = list(g = "a"))),
         "'versus' is not available for a smooth.spline fit"),
    list(quote(simultaneous_band(f, along = "z", wrt = "x")), "'wrt' = \"x\" needs deriv = 1"),
    list(quote(tube_kappa(f, along = "z", wrt = "x")), "'wrt' = \"x\" needs deriv = 1"),
    list(quote(simultaneous_band(f, along = "z", deriv = 1, wrt = "w")),
         "'wrt' = \"w\" is not a covariate of the model"),
    list(quote(simultaneous_band(f, along = "x", deriv = 1, wrt = "g")),
         "'wrt' = \"g\" must be a numeric covariate, not a factor"),
    list(quote(simultaneous_band(lm(y ~ x + z, dd), along = "z", terms = "z", deriv = 1,
                                 wrt = "x")),
         "'wrt': the fit does not change with x anywhere along z"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("bands of a difference and of a slope cover their true curves", {
  # 300 replicates each: the Monte Carlo se of a coverage of 0.95 is
  # sqrt(0.95 * 0.05 / 300) = 0.0126; the bounds are 0.95 -/+ 3 se.
  set.seed(7)
  x <- rep(seq(0, 1, length.out = 40), 2)
  g <- factor(rep(c("a", "b"), each = 40))
  truth_a <- function(x) 1 + x - 2 * x^2 + x^3
  diff_true <- function(x) 0.5 + x^2 - x^3
  mu <- truth_a(x) + (g == "b") * diff_true(x)
  d <- data.frame(x = x, g = g)
  z <- runif(80)
  w <- rnorm(80)
  slope_true <- function(z) 1 - 2 * z + 1.5 * z^2
  m <- data.frame(w = w, z = z)
  mu2 <- w * slope_true(z) + z
  covered <- matrix(NA, 300, 2)
  for (r in 1:300) {
    d$y <- mu + rnorm(80, sd = 0.5)
    b <- simultaneous_band(lm(y ~ g * poly(x, 3), d), along = "x", at = list(g = "b"),
                           versus = list(g = "a"), n = 101)
    covered[r, 1] <- all(b$lower <= diff_true(b$x) & diff_true(b$x) <= b$upper)
    m$y <- mu2 + rnorm(80, sd = 0.5)
    s <- simultaneous_band(lm(y ~ w * poly(z, 2), m), along = "z", deriv = 1, wrt = "w",
                           n = 101)
    covered[r, 2] <- all(s$lower <= slope_true(s$x) & slope_true(s$x) <= s$upper)
  }
  se <- sqrt(0.95 * 0.05 / 300)
  cov <- colMeans(covered)
  expect_true(all(cov >= 0.95 - 3 * se & cov <= 0.95 + 3 * se), info = paste(cov, collapse = ", "))
  expect_identical(attr(b, "bound"), "tube")
  expect_identical(attr(s, "bound"), "tube")
})

test_that("a transform of rows says what it leaves of their degree and breaks", {
  src <- function(breaks, degree, along = "x")
    new_source(function(x) cbind(1, x), function(B) t(B), c(0, 1), along = along,
               breaks = breaks, accuracy = if (!is.null(degree)) list(degree = degree) else list())
  a <- src(c(1, 2), 3L)
  b <- src(c(3, 2), 1L)
  none <- src(NULL, NULL)
  s1 <- src(list(c(0.5), NULL), NULL, c("x", "z"))
  s2 <- src(list(c(0.2, 0.5), c(1)), NULL, c("x", "z"))
  cases <- list(
    list("difference: largest degree, union of breaks", list(a, b), "linear", 3L, c(1, 2, 3)),
    list("difference with rows of no degree", list(a, none), "linear", NULL, c(1, 2)),
    list("delta method: no degree", list(a, b), "delta", NULL, c(1, 2, 3)),
    list("derivative: one less", list(a), "derivative", 2L, c(1, 2)),
    list("derivative of a step: 0", list(src(2, 0L)), "derivative", 0L, 2),
    list("derivative of no degree", list(none), "derivative", NULL, NULL),
    list("surface: breaks per covariate", list(s1, s2), "linear", NULL, list(c(0.2, 0.5), 1)))
  for (case in cases) {
    out <- transformed_pieces(case[[2]][[1]], case[[2]], case[[3]])
    expect_identical(out$accuracy$degree, case[[4]], info = case[[1]])
    expect_equal(out$breaks, case[[5]], info = case[[1]])
  }
})

test_that("a difference of means has the kappa0 of its rows, not of the first curve's degree", {
  # Group a's slope is 0 to rounding (symmetric data) and b's is steep, so
  # the delta rows mu'(eta_a) b_a - mu'(eta_b) b_b are linear in x but for
  # a spike about x = 0.47 that misses every point at which a check of a
  # degree-1 interpolant looks: read as degree 1 (the first curve's), the
  # rows lose the spike's turn and kappa0 is a third of its length.
  xa <- seq(-2, 2, length.out = 41)
  xb <- c(seq(-2, 2, length.out = 81), 0.44, 0.50, 0.46, 0.485)
  d <- data.frame(x = c(xa, xb), g = factor(rep(c("a", "b"), c(41, 85))),
                  s = c(as.integer(abs(xa) > 0.95), as.integer(xb[1:81] > 0.472), 1, 0, 1, 0))
  fit <- suppressWarnings(glm(s ~ g * x, binomial, d))
  args <- list(fit, along = "x", at = list(g = "b"), versus = list(g = "a"), type = "response")
  b <- do.call(simultaneous_band, args)
  k <- attr(b, "kappa")
  cmp <- compare_source(fit, "x", list(g = "b"), NULL, list(g = "a"), NULL, 0, "response",
                        NULL, NULL, TRUE, FALSE)
  expect_null(cmp$source$accuracy$degree)
  # kappa0 from great-circle arcs on 400,001 points (their error falls as
  # h^2: 1e-9 relative here; the spike is 1/25 wide, 2,500 steps).
  r <- attr(k, "range")
  U <- unit_directions(cmp$source, seq(r[1], r[2], length.out = 400001L))
  arc <- sum(2 * asin(sqrt(colSums((U[, -1] - U[, -ncol(U)])^2)) / 2))
  expect_equal(unname(k[1]), arc, tolerance = 1e-6)
  # The critical value read as degree 1, as the first curve declares.
  old <- cmp$source
  old$accuracy$degree <- 1L
  k_old <- domain_kappa(new_domain(old, r[1], r[2]))
  expect_lt(k_old[1], 0.5 * arc)
  # 20,000 draws of sup |<T, Z>| over 8,001 points (Gaussian: a binomial
  # fit): the Monte Carlo se of an exceedance of 0.05 is
  # sqrt(0.05 * 0.95 / 20000) = 0.0015.  The band's c is exceeded at most
  # 0.05 + 3 se; the old c far more often.
  set.seed(11)
  T <- unit_directions(cmp$source, seq(r[1], r[2], length.out = 8001L))
  sup <- unlist(lapply(1:10, function(i) {
    Z <- matrix(rnorm(nrow(T) * 2000L), nrow(T))
    apply(abs(crossprod(T, Z)), 2, max)
  }))
  se <- sqrt(0.05 * 0.95 / 20000)
  expect_lte(mean(sup > b$critical[1]), 0.05 + 3 * se)
  expect_gt(mean(sup > attr(k_old, "critical")), 0.05 + 10 * se)
})

# Draws of sup over the union of curves of |<T, Z>| (Z standard normal in
# R^p, over sqrt(chi^2_df / df) for a t process), one column of T per
# point, and the index of the curve of each column.
union_sups <- function(T, curve, df, draws, chunk = 2000L) {
  m <- max(curve)
  out <- matrix(0, draws, m)
  for (start in seq(1L, draws, by = chunk)) {
    i <- start:min(draws, start + chunk - 1L)
    Z <- matrix(rnorm(nrow(T) * length(i)), nrow(T))
    if (is.finite(df)) Z <- Z / rep(sqrt(rchisq(length(i), df) / df), each = nrow(T))
    A <- abs(crossprod(T, Z))
    for (k in seq_len(m)) out[i, k] <- apply(A[curve == k, , drop = FALSE], 2, max)
  }
  out
}

test_that("several comparisons hold jointly, where each one's own c does not", {
  # 20,000 draws of the union's sup on 2,001 points per comparison: the
  # Monte Carlo se of an exceedance of 0.05 is 0.0015.  The joint c is
  # exceeded somewhere on the union at most 0.05 + 3 se; each
  # comparison's own c, each on its own curve, at least 0.05 + 10 se.
  f_lm <- lm(y ~ g * poly(x, 3) + z, dd)
  f_glm <- glm(s ~ g * x, binomial, dd)
  lv <- levels(dd$g)
  cases <- list(
    list("each with a control", f_lm, list(g = c("b", "c")), list(g = "a"), "link"),
    list("all pairs", f_lm, list(g = lv), list(g = lv), "link"),
    list("all pairs of means (delta method)", f_glm, list(g = lv), list(g = lv), "response"))
  set.seed(31)
  se <- sqrt(0.05 * 0.95 / 20000)
  for (case in cases) {
    b <- simultaneous_band(case[[2]], along = "x", at = case[[3]], versus = case[[4]],
                           type = case[[5]])
    cmp <- compare_source(case[[2]], "x", case[[3]], NULL, case[[4]], NULL, 0, case[[5]],
                          NULL, NULL, TRUE, FALSE)
    m <- length(cmp$several)
    expect_identical(levels(b$comparison), cmp$labels, info = case[[1]])
    T <- do.call(cbind, lapply(cmp$several, function(e) {
      unit_directions(e$source, seq(e$from, e$to, length.out = 2001L))
    }))
    sups <- union_sups(T, rep(seq_len(m), each = 2001L), attr(b, "bands")[[1]] |> attr("df"),
                       20000L)
    c <- attr(b, "critical")
    alone <- attr(b, "alone")
    expect_lte(mean(apply(sups, 1, max) > c), 0.05 + 3 * se, label = case[[1]])
    expect_gt(mean(apply(sups > rep(alone, each = nrow(sups)), 1, any)), 0.05 + 10 * se,
              label = case[[1]])
    # Each comparison's band is its own difference with the joint c.
    for (k in seq_len(m)) {
      bk <- attr(b, "bands")[[k]]
      expect_equal(bk$critical, rep(c, nrow(bk)), info = case[[1]])
      expect_equal(b$fit[b$comparison == cmp$labels[k]], bk$fit, info = case[[1]])
      expect_gt(c, alone[k])
    }
  }
})

test_that("the joint critical value is the union's rule: summed bounds, Scheffe's cap", {
  lv <- levels(dd$g)
  # Parallel lines: each difference is a constant (rank 1), all three in
  # the span of the two group effects: Bonferroni's three-way t value
  # against Scheffe's sqrt(2 F(2, df)) for that rank 2, the smaller.
  f_add <- lm(y ~ g + x, dd)
  b <- simultaneous_band(f_add, along = "x", at = list(g = lv), versus = list(g = lv))
  df <- f_add$df.residual
  expect_identical(attr(b, "rank"), 2L)
  expect_equal(attr(b, "critical"), min(qt(1 - 0.05 / 6, df), sqrt(2 * qf(0.95, 2, df))),
               tolerance = 1e-9)
  # Curves: the tube formula on the summed coefficients, below Scheffe's
  # value for the union's rank 8 (two comparisons' four rows each).
  f <- lm(y ~ g * poly(x, 3) + z, dd)
  b <- simultaneous_band(f, along = "x", at = list(g = c("b", "c")), versus = list(g = "a"))
  k <- attr(b, "kappa")
  ks <- lapply(attr(b, "bands"), function(bk) unclass(attr(bk, "kappa"))[1:2])
  expect_equal(unname(k), unname(Reduce(`+`, ks)))
  expect_identical(attr(b, "rank"), 8L)
  expect_equal(attr(b, "critical"), critical_value(unname(k), d = 1, df = f$df.residual),
               tolerance = 1e-9)
  expect_lt(attr(b, "critical"), sqrt(8 * qf(0.95, 8, f$df.residual)))
})

test_that("several comparisons print, plot and refuse what they cannot be", {
  f <- lm(y ~ g * poly(x, 3) + z, dd)
  b <- simultaneous_band(f, along = "x", versus = list(g = c("a", "b", "c")))
  # The first curve is g's typical level; its comparison with itself is left out.
  typ <- names(which.max(table(dd$g)))
  expect_identical(levels(b$comparison), paste(typ, "-", setdiff(c("a", "b", "c"), typ)))
  out <- capture.output(print(b))
  expect_match(out[1], "^Simultaneous 95% bands, two-sided, jointly over 2 comparisons of the fit along x")
  expect_match(out[3], sprintf("^joint critical value %.5g", attr(b, "critical")))
  expect_true(any(grepl(sprintf("^%s: along x in \\[", levels(b$comparison)[2]), out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(b))
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    g <- ggplot2::autoplot(b)
    built <- ggplot2::ggplot_build(g)
    expect_identical(length(unique(built$data[[2]]$PANEL)), 2L)
    expect_equal(built$data[[2]]$ymin, b$lower)
    expect_identical(g$labels$y, "difference in y")
  }
  cases <- list(
    list(quote(simultaneous_band(f, along = "x", versus = list(g = c("a", "b"), z = c(1, 2, 3)))),
         "'versus': its values must have one length"),
    list(quote(simultaneous_band(f, along = "x", at = list(g = "a"), versus = list(g = c("a", "a")))),
         "'versus': every value is the first curve's own"),
    list(quote(tube_kappa(f, along = "x", versus = list(g = c("a", "b", "c")))),
         "tube_kappa\\(\\) takes one comparison"),
    list(quote(tube_directions(f, 0.5, along = "x", versus = list(g = c("a", "b", "c")))),
         "tube_directions\\(\\) takes one comparison"),
    list(quote(simultaneous_band(lm(y ~ g * (x + z), dd), along = c("x", "z"),
                                 versus = list(g = c("a", "b", "c")))),
         "several comparisons are bands along a curve"),
    list(quote(simultaneous_band(f, along = "x", versus = list(g = c("a", "zz")))),
         "'versus\\$g' = \"zz\" is not a level of g"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a comparison of groups runs where both have data, and warns beyond it", {
  set.seed(5)
  d <- data.frame(w = c(runif(40, 1.5, 3.6), runif(40, 2.5, 5.4)),
                  am = factor(rep(c("manual", "auto"), each = 40)), h = rnorm(80))
  d$y <- 30 - 4 * d$w + (d$am == "manual") * 2 + d$h + rnorm(80)
  d$k <- as.integer(d$am == "manual")
  man <- range(d$w[d$am == "manual"])
  aut <- range(d$w[d$am == "auto"])
  common <- c(max(man[1], aut[1]), min(man[2], aut[2]))
  fits <- list(
    list("lm with ns", lm(y ~ am * splines::ns(w, 3) + h, d), list(am = "manual"),
         list(am = "auto")),
    list("numeric used as a factor", lm(y ~ factor(k) * w + h, d), list(k = 1), list(k = 0)),
    list("gam by-factor", mgcv::gam(y ~ am + s(w, by = am, k = 5) + h, data = d),
         list(am = "manual"), list(am = "auto")))
  for (case in fits) {
    b <- simultaneous_band(case[[2]], along = "w", at = case[[3]], versus = case[[4]], n = 11)
    expect_equal(range(b$x), common, info = case[[1]])
    expect_warning(simultaneous_band(case[[2]], along = "w", at = case[[3]], versus = case[[4]],
                                     from = 2, n = 11),
                   "leaves the range where both curves have data", info = case[[1]])
  }
  # mtcars: manual cars weigh 1.5-3.6, automatics 2.5-5.4 (1000 lb); over
  # the pooled range both curves of ns(wt, 3) extrapolate far.
  mt <- transform(mtcars, am = factor(am, labels = c("auto", "manual")))
  b <- simultaneous_band(lm(mpg ~ am * splines::ns(wt, 3) + hp, mt), along = "wt",
                         at = list(am = "manual"), versus = list(am = "auto"), n = 11)
  expect_equal(range(b$x), c(min(mt$wt[mt$am == "auto"]), max(mt$wt[mt$am == "manual"])))
  # A numeric covariate's values are no groups: the pooled range.
  f <- lm(y ~ w * h, d)
  b <- simultaneous_band(f, along = "w", at = list(h = 1), versus = list(h = -1), n = 11)
  expect_equal(range(b$x), range(d$w))
  # Nor are whole numbers the model uses as numbers, though rows hold them.
  d$n <- rep(1:4, 20)
  b <- simultaneous_band(lm(y ~ w * n, d), along = "w", at = list(n = 1), versus = list(n = 3),
                         n = 11)
  expect_equal(range(b$x), range(d$w))
  # Groups without data in common need the range given.
  d2 <- data.frame(w = c(runif(30, 0, 1), runif(30, 2, 3)), g = factor(rep(c("p", "q"), each = 30)))
  d2$y <- d2$w + rnorm(60)
  f2 <- lm(y ~ g * w, d2)
  expect_error(simultaneous_band(f2, along = "w", at = list(g = "q"), versus = list(g = "p")),
               "the two curves have no data in common along w")
  expect_warning(simultaneous_band(f2, along = "w", at = list(g = "q"), versus = list(g = "p"),
                                   from = 0, to = 3, n = 11), "leaves the range")
})
