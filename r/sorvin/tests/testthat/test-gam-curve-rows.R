# A gam's rows along a curve from tables built once per source: Chebyshev
# tables of its piecewise polynomial smooths, thin-plate tables, constant
# rows of the rest, against predict()'s lpmatrix; a table of a wrong
# degree, a smooth class without pieces and an assembly that does not
# match the fit falling back; critical values as from predict's rows.

skip_if_not_installed("mgcv")

curve_data <- function(n = 300, seed = 5) {
  set.seed(seed)
  d <- data.frame(x = runif(n), z = runif(n), g = factor(sample(c("a", "b", "c"), n, TRUE)),
                  e = runif(n, 1, 2))
  d$y <- sin(3 * d$x) + d$z^2 + (d$g == "b") + rnorm(n, sd = 0.3)
  d$k <- rpois(n, d$e * exp(d$x))
  d
}

# The largest difference of A from B, column by column relative to B's
# column scale (the largest column's for a column of zeros).
relative_error <- function(A, B) {
  s <- apply(abs(B), 2, max)
  s[!(s > 0)] <- max(s)
  max(apply(abs(A - B), 2, max) / s)
}

# The kinds of a source's curve rows after a call: "cheb", "tp", "fixed"
# or "predict" for each smooth; NULL if they were not built.
curve_kinds <- function(src) {
  st <- environment(environment(src$rows)$curve_rows)$state
  if (is.function(st)) environment(st)$kinds
}

test_that("curve rows from tables are predict()'s lpmatrix to 1e-10, offsets too", {
  d <- curve_data()
  gam <- function(f, ...) mgcv::gam(f, data = d, ...)
  cases <- list(
    list(fit = gam(y ~ s(x, bs = "cr")), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "cs")), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "cc"), knots = list(x = c(0, 1))), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "ps")), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "ps", m = c(1, 2))), kinds = "cheb"),  # quadratic pieces
    list(fit = gam(y ~ s(x, bs = "ad", k = 20)), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "bs")), kinds = "cheb"),
    list(fit = gam(y ~ s(x, bs = "bs", m = c(2, 1))), kinds = "cheb"),  # degree 2
    list(fit = gam(y ~ s(x)), kinds = "tp"),
    list(fit = gam(y ~ s(x, bs = "ts", m = 3)), kinds = "tp"),
    # A smooth class without pieces: PredictMat at each request.
    list(fit = gam(y ~ s(x, bs = "gp")), kinds = "predict"),
    # Several smooths and parametric terms: the others one constant row.
    list(fit = gam(y ~ g + s(x, bs = "cr") + s(z)), kinds = c("cheb", "fixed")),
    list(fit = gam(y ~ z + s(x, bs = "ps") + s(z, bs = "cr")), kinds = c("cheb", "fixed")),
    # By a factor: the held level's table and zero tables of the others.
    list(fit = gam(y ~ s(x, by = g, bs = "cr") + g), at = list(g = "c"),
         kinds = c("cheb", "cheb", "cheb")),
    list(fit = gam(y ~ s(x, by = e, bs = "cr")), at = list(e = 1.7), kinds = "cheb"),
    # Parametric terms of the curve's covariate: evaluated at each request.
    list(fit = gam(y ~ x + I(x^2) + s(x, bs = "bs") + s(z)), kinds = c("cheb", "fixed")),
    list(fit = gam(k ~ s(x, bs = "cr") + offset(log(e)), family = poisson), kinds = "cheb"),
    list(fit = gam(k ~ s(x, bs = "cr") + offset(log(x + 1)), family = poisson), kinds = "cheb"),
    list(fit = gam(y ~ s(log(e)) + s(x, bs = "cr")), kinds = c("fixed", "cheb")),
    # A tensor product along one margin: PredictMat at each request.
    list(fit = gam(y ~ z + te(x, z, k = 4)), along = "z", kinds = "predict"),
    list(fit = mgcv::bam(y ~ s(x) + s(z, bs = "ps"), data = d, discrete = TRUE), along = "z",
         kinds = c("fixed", "cheb")))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    along <- if (is.null(cs$along)) "x" else cs$along
    src <- band_source(cs$fit, along = along, at = cs$at)
    r <- range(d[[along]])
    # Inside pieces, at the data's ends and just beyond them (ps and bs
    # knots reach past the data; cr's end at it: PredictMat there).
    x <- c(r[1] + seq(0, 1, length.out = 37) * diff(r), r[1] - 1e-3, r[2] + 0.05)
    nd <- environment(src$rows)$covs$newdata(x)
    ref <- predict(cs$fit, nd, type = "lpmatrix", discrete = FALSE)
    B <- src$rows(x)
    expect_identical(curve_kinds(src), cs$kinds, label = paste("case", i))
    expect_identical(dim(B), dim(ref), label = paste("case", i))
    expect_lt(relative_error(B, ref), 1e-10, label = paste("case", i))
    ro <- attr(ref, "model.offset")
    expect_equal(rep_len(as.vector(attr(B, "model.offset")), length(x)),
                 rep_len(if (is.null(ro)) 0 else as.vector(ro), length(x)), tolerance = 1e-13,
                 label = paste("case", i))
  }
})

test_that("a table of a wrong degree is refused, of the right degree kept", {
  d <- curve_data()
  for (bs in c("cr", "ps", "bs")) {
    fit <- mgcv::gam(y ~ s(x, bs = bs), data = d)
    s <- fit$smooth[[1]]
    pc <- gam_pieces(fit, "x")
    fill <- function(degree) {
      tab <- chebyshev_table(s, list(breaks = pc$breaks, degree = degree))
      chebyshev_fill(tab, mgcv::PredictMat(s, data.frame(x = c(tab$points, tab$xc))))
    }
    expect_false(is.null(fill(pc$degree)), label = bs)
    expect_null(fill(pc$degree - 1L), label = bs)
    # One degree more still interpolates the pieces exactly.
    expect_false(is.null(fill(pc$degree + 1L)), label = bs)
  }
})

test_that("an assembly that does not match the fit or predict() is not used", {
  d <- curve_data()
  fit <- mgcv::gam(y ~ g + s(x, bs = "cr"), data = d)
  covs <- environment(band_source(fit, along = "x")$rows)$covs
  lp <- function(nd) predict(fit, nd, type = "lpmatrix")
  x <- seq(0.1, 0.9, length.out = 11)
  good <- gam_curve_rows(fit, covs, lp)
  expect_lt(relative_error(good(x), lp(covs$newdata(x))), 1e-10)
  # A linear predictor off by 1e-7 at one data row: refused for good.
  bad <- fit
  bad$linear.predictors[1] <- bad$linear.predictors[1] + 1e-7
  rows <- gam_curve_rows(bad, covs, lp)
  expect_null(rows(x))
  expect_null(rows(x))
  # Without the fit's own check (a fit with an offset argument), predict's
  # rows decide: one column off by 1e-8 is refused.
  off <- fit
  off$call$offset <- quote(e)
  expect_false(is.null(gam_curve_rows(off, covs, lp)(x)))
  skewed <- function(nd) {
    X <- lp(nd)
    X[, 4] <- X[, 4] * (1 + 1e-8)
    X
  }
  expect_null(gam_curve_rows(off, covs, skewed)(x))
  # The band still comes, from predict's rows.
  src <- band_source(bad, along = "x")
  b <- simultaneous_band(src)
  p <- predict(fit, covs$newdata(b$x), se.fit = TRUE)
  expect_null(curve_kinds(src))
  expect_lt(max(abs(b$se - p$se.fit) / p$se.fit), 1e-10)
})

test_that("a bam's rows are checked by predict() only where they could differ from it", {
  d <- curve_data(2000, 3)
  covs_of <- function(fit) environment(band_source(fit, along = "x")$rows)$covs
  lp <- function(fit) function(nd) predict(fit, nd, type = "lpmatrix", discrete = FALSE)
  calls <- 0
  counted <- function(fit) function(nd) {
    calls <<- calls + 1
    lp(fit)(nd)
  }
  skewed <- function(fit) function(nd) {
    X <- lp(fit)(nd)
    j <- 1L + which.max(colSums(abs(X[, -1L, drop = FALSE])))  # a smooth's column
    X[, j] <- X[, j] * (1 + 1e-8)
    X
  }
  x <- seq(0.05, 0.95, length.out = 13)
  # The intercept and smooths of plain numbers: predict.gam's rows by
  # construction, no call of predict.
  plain <- mgcv::bam(y ~ s(x, bs = "cr") + s(z), data = d, discrete = TRUE)
  covs <- covs_of(plain)
  expect_lt(relative_error(gam_curve_rows(plain, covs, counted(plain))(x),
                           lp(plain)(covs$newdata(x))), 1e-10)
  expect_identical(calls, 0)
  # A factor, a parametric term: predict's check decides, and refuses a
  # column off by 1e-8.
  for (f in list(y ~ g + s(x, bs = "cr"), y ~ z + s(x, bs = "ps"), y ~ s(x, by = g) + g)) {
    fit <- mgcv::bam(f, data = d, discrete = TRUE)
    covs <- covs_of(fit)
    calls <- 0
    expect_lt(relative_error(gam_curve_rows(fit, covs, counted(fit))(x), lp(fit)(covs$newdata(x))),
              1e-10, label = deparse(f))
    expect_identical(calls, 1, label = deparse(f))
    expect_null(gam_curve_rows(fit, covs, skewed(fit))(x), label = deparse(f))
  }
  # Without discrete, a bam's linear predictor is of its rows at the data:
  # the fit's own check, which refuses one off by 1e-7.
  fit <- mgcv::bam(y ~ g + s(x, bs = "cr"), data = d)
  covs <- covs_of(fit)
  calls <- 0
  expect_false(is.null(gam_curve_rows(fit, covs, counted(fit))(x)))
  expect_identical(calls, 0)
  fit$linear.predictors[1] <- fit$linear.predictors[1] + 1e-7
  expect_null(gam_curve_rows(fit, covs, counted(fit))(x))
})

test_that("the rows are assembled only where predict.gam evaluates bare names", {
  d <- curve_data()
  fit <- mgcv::gam(y ~ s(x, bs = "cr") + s(z), data = d)
  covs <- environment(band_source(fit, along = "x")$rows)$covs
  cases <- list(list(f = ~ x + z, bare = TRUE), list(f = NULL, bare = TRUE),
                list(f = ~ x + log(z), bare = FALSE), list(f = ~ x + I(z^2), bare = FALSE),
                # Other operators are taken as not bare (predict's rows then).
                list(f = ~ x:z, bare = FALSE))
  for (cs in cases) {
    g <- fit
    g["pred.formula"] <- list(cs$f)
    expect_identical(assembled_like_predict(g), cs$bare, label = deparse(cs$f))
    expect_identical(is.null(gam_curve_rows(g, covs, NULL)), !cs$bare, label = deparse(cs$f))
  }
  g <- fit
  g$Xcentre <- rep(0, length(fit$coefficients))
  expect_false(assembled_like_predict(g))
})

test_that("critical values from the tables are those from predict()'s rows", {
  d <- curve_data(500, 9)
  fits <- list(mgcv::gam(y ~ s(x, bs = "cr", k = 15), data = d, method = "REML"),
               mgcv::gam(y ~ s(x, bs = "bs", k = 12) + s(z), data = d, method = "REML"),
               mgcv::gam(y ~ s(x, k = 15), data = d, method = "REML"),
               mgcv::gam(y ~ s(x, by = g, bs = "ps") + g, data = d, method = "REML"))
  for (i in seq_along(fits)) {
    fit <- fits[[i]]
    at <- if (i == 4L) list(g = "b")
    src <- band_source(fit, along = "x", at = at)
    ref <- band_source(fit, along = "x", at = at)
    covs <- environment(ref$rows)$covs
    ref$rows <- function(x) predict(fit, covs$newdata(x), type = "lpmatrix")
    b <- simultaneous_band(src)
    expect_false(is.null(curve_kinds(src)), label = paste("fit", i))
    expect_equal(b$critical[1], simultaneous_band(ref)$critical[1], tolerance = 1e-9,
                 label = paste("fit", i))
    p <- predict(fit, covs$newdata(b$x), se.fit = TRUE)
    expect_lt(max(abs(b$fit - p$fit)) / max(abs(p$fit)), 1e-10, label = paste("fit", i))
    expect_lt(max(abs(b$se - p$se.fit) / p$se.fit), 1e-10, label = paste("fit", i))
    expect_equal(simultaneous_band(src, deriv = 1)$critical[1],
                 simultaneous_band(ref, deriv = 1)$critical[1], tolerance = 1e-9,
                 label = paste("fit", i))
  }
})
