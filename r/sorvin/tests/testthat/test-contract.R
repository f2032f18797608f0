# The plug-in contract through a class the package has never seen: a
# least-squares cubic kept as its basis, the R of its QR, coefficients,
# residual scale and data.  The same model as an lm must give the same band.
cubic_fit <- function(t, y) {
  basis <- function(t) cbind(1, t, t^2, t^3)
  q <- qr(basis(t))
  df <- length(y) - 4L
  structure(list(basis = basis, R = qr.R(q), beta = qr.coef(q, y), df = df, t = t, y = y,
                 sigma = sqrt(sum(qr.resid(q, y)^2) / df)), class = "cubic_fit")
}
band_source.cubic_fit <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  new_source(rows = function(x, deriv = 0) {
               if (deriv == 0) fit$basis(x) else cbind(0, 1, 2 * x, 3 * x^2)
             },
             dirs = function(B) backsolve(fit$R, t(B), transpose = TRUE),
             coef = fit$beta, scale = fit$sigma, df = fit$df,
             data = data.frame(t = fit$t, y = fit$y), along = "t")
}
.S3method("band_source", "cubic_fit", band_source.cubic_fit)

set.seed(6)
cubic_data <- data.frame(t = sort(runif(40, 0, 3)))
cubic_data$y <- sin(2 * cubic_data$t) + rnorm(40, sd = 0.2)

test_that("a third-party source gives the band of the same model fitted by lm", {
  cf <- cubic_fit(cubic_data$t, cubic_data$y)
  ref <- lm(y ~ t + I(t^2) + I(t^3), cubic_data)
  # tol: kappa to a relative 1e-10, so that the critical values of the two
  # sources agree far below their 1e-8 bound.
  for (args in list(list(tol = 1e-10), list(from = 0.5, to = 2.5, side = "upper", tol = 1e-10),
                    list(deriv = 1, tol = 1e-10))) {
    b <- do.call(simultaneous_band, c(list(cf), args))
    r <- do.call(simultaneous_band, c(list(ref), args))
    info <- deparse(args)
    # The lm's derivative is by differences, the cubic's exact.
    tol <- if (identical(args$deriv, 1)) 1e-7 else 1e-10
    expect_equal(b$fit, r$fit, tolerance = tol, info = info)
    expect_equal(b$se, r$se, tolerance = tol, info = info)
    expect_equal(b$critical, r$critical, tolerance = 1e-8, info = info)
    expect_identical(attr(b, "df"), 36L, info = info)
  }
  expect_equal(simultaneous_band(cf, deriv = 1)$fit,
               drop(cbind(0, 1, 2 * b$x, 3 * b$x^2) %*% cf$beta))
  k <- tube_kappa(cf)
  expect_equal(k[["kappa0"]], tube_kappa(ref)[["kappa0"]], tolerance = 1e-8)
  expect_identical(attr(k, "range"), range(cubic_data$t))
  b <- simultaneous_band(cf)
  expect_identical(attr(b, "data"), data.frame(x = cubic_data$t, y = cubic_data$y))
  expect_output(print(b), "along t in")
  expect_output(print(band_source(cf)), "Band source along t: 4 coefficients")
  pdf(NULL)
  plot(b)
  dev.off()
  d <- tube_directions(cf, c(0.5, 2))
  u <- backsolve(cf$R, t(cf$basis(c(0.5, 2))), transpose = TRUE)
  expect_equal(d$u, u)
  expect_equal(d$se, cf$sigma * sqrt(colSums(u^2)))
})

test_that("new_source refuses a field it cannot use, naming it", {
  ok <- list(rows = function(x) cbind(1, x), dirs = function(B) t(B), coef = c(1, 2))
  cases <- list(
    list(list(rows = 1), "'rows'"),
    list(list(coef = "a"), "'coef'"),
    list(list(scale = 0), "'scale'"),
    list(list(df = NA), "'df'"),
    list(list(family = list()), "'family'"),
    list(list(along = c("a", "b", "c")), "'along'"),
    list(list(data = data.frame(z = 1)), "'data'"),
    list(list(what = "derivative"), "'arg'"),
    list(list(breaks = "a"), "'breaks'"),
    list(list(accuracy = list(steps = 10)), "'accuracy'"),
    list(list(accuracy = list(degree = 15)), "'degree'"),
    list(list(accuracy = list(degree = 2.5)), "'degree'"),
    list(list(estimate = 1), "'estimate'"))
  for (cs in cases) {
    args <- utils::modifyList(ok, cs[[1]])
    expect_error(do.call(new_source, args), cs[[2]], info = names(cs[[1]]))
  }
  expect_s3_class(do.call(new_source, ok), "sorvin_source")
})

test_that("a subset that drops rows or columns is a plain data frame, printed and plotted as one", {
  b <- simultaneous_band(lm(dist ~ speed, cars))
  expect_identical(names(b), c("x", "fit", "se", "lower", "upper", "critical"))
  pdf(NULL)
  on.exit(dev.off())
  for (s in list(b[, -3], b[1:5, c("x", "fit")], subset(b, x > 24),
                 b[c("x", "fit", "se", "lower", "upper")], b[rev(seq_len(nrow(b))), ])) {
    expect_identical(class(s), "data.frame")
    expect_null(attr(s, "kappa"))
    expect_output(print(s), "fit")
    plot(s)
  }
  expect_identical(attributes(b[]), attributes(b))
  expect_output(print(b[]), "Simultaneous 95% band")
  fit <- lm(z ~ x1 + x2, data.frame(x1 = c(0, 1, 0, 1, 0.5), x2 = c(0, 0, 1, 1, 0.4),
                                    z = c(1, 2, 0, 3, 1.4)))
  s <- simultaneous_band(fit, along = c("x1", "x2"), n = 5)
  for (part in list(s[s$x1 > 0, ], s[, 1:4])) {
    expect_identical(class(part), "data.frame")
    expect_output(print(part), "x1")
  }
})
