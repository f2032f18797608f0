# The geometry engine behind the package: R errors and warnings in the
# callback, the rows a band evaluates, the breaks and degree of spline
# rows, and the accuracy policy on the critical value.

# A quadratic in t whose rows can be made to fail or warn, and which
# records every point it is evaluated at; with breaks, declared quadratic
# between them.
probe_fit <- function(fail_above = Inf, warn = FALSE, breaks = NULL) {
  set.seed(11)
  t <- sort(runif(30))
  X <- cbind(1, t, t^2)
  structure(list(R = qr.R(qr(X)), t = t, fail_above = fail_above, warn = warn,
                 breaks = breaks, seen = new.env()), class = "probe_fit")
}
band_source.probe_fit <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  fit$seen$x <- NULL
  new_source(rows = function(x) {
               fit$seen$x <- c(fit$seen$x, x)
               if (any(x > fit$fail_above)) stop("probe rows fail beyond ", fit$fail_above,
                                                 call. = FALSE)
               if (fit$warn) warning("probe rows warn", call. = FALSE)
               cbind(1, x, x^2)
             },
             dirs = function(B) backsolve(fit$R, t(B), transpose = TRUE), coef = c(0, 1, 0),
             df = 27, data = data.frame(t = fit$t), along = "t", breaks = fit$breaks,
             accuracy = if (!is.null(fit$breaks)) list(degree = 2) else list())
}
.S3method("band_source", "probe_fit", band_source.probe_fit)

test_that("an R error in the rows is raised as it is, and the package still works", {
  expect_error(tube_kappa(probe_fit(fail_above = 0.7), 0.1, 0.9), "probe rows fail beyond 0.7")
  expect_error(simultaneous_band(probe_fit(fail_above = 0.7), from = 0.1, to = 0.9, n = 5,
                                 deriv = 1),
               "probe rows fail beyond 0.7", fixed = TRUE)
  # Nothing was left half-done: the same fit without the failure gives the
  # band of the lm it is.
  ok <- probe_fit()
  ref <- lm(y ~ t + I(t^2), data.frame(t = ok$t, y = cos(3 * ok$t)))
  expect_equal(tube_kappa(ok, 0.1, 0.9, tol = 1e-10)[["kappa0"]],
               tube_kappa(ref, 0.1, 0.9, tol = 1e-10)[["kappa0"]], tolerance = 1e-9)
})

test_that("warnings from the rows reach the caller", {
  expect_warning(tube_kappa(probe_fit(warn = TRUE), 0.1, 0.9), "probe rows warn")
})

test_that("a band's coefficients evaluate each point once, then its grid in one batch", {
  # The shape of the directions comes from the engine's own points:
  # nothing is evaluated again for it.  The grid comes after, so that
  # it cannot move c.
  for (breaks in list(NULL, c(0.333, 0.617))) {
    fit <- probe_fit(breaks = breaks)
    b <- simultaneous_band(fit, from = 0.1, to = 0.9, n = 201)
    seen <- fit$seen$x
    k <- length(seen) - 201L
    expect_gt(k, 0L)
    expect_false(anyDuplicated(seen[seq_len(k)]) > 0)
    expect_identical(seen[-seq_len(k)], b$x)
    fit2 <- probe_fit(breaks = breaks)
    simultaneous_band(fit2, from = 0.1, to = 0.9, n = 7)
    expect_identical(fit2$seen$x[seq_len(k)], seen[seq_len(k)])
  }
})

test_that("rows of no known degree are summed by arcs: one row per point, no difference rows", {
  fit <- probe_fit()
  b <- simultaneous_band(fit, from = 0.1, to = 0.9, n = 201)
  seen <- fit$seen$x
  grid <- seq(0.1, 0.9, length.out = 201)
  extra <- seen[vapply(seen, function(x) all(abs(x - grid) > 1e-12), TRUE)]
  # Every point kappa adds is on the lattice of equal steps 0.8 / 2^k
  # (the closure check's too): no difference points, no Kronrod nodes.
  s <- (extra - 0.1) / 0.8 * 2^20
  expect_gt(length(extra), 0L)
  expect_true(all(abs(s - round(s)) < 1e-6))
})

test_that("a slope band of a straight line has no length and no warning", {
  fit <- lm(dist ~ speed, cars)
  b <- expect_no_warning(simultaneous_band(fit, deriv = 1))
  k <- attr(b, "kappa")
  expect_lt(k[["kappa0"]], 1e-6)
  expect_equal(b$critical[1], qt(0.975, 48), tolerance = 1e-9)
})

test_that("directions that are not finite stop with their location", {
  fit <- probe_fit()
  src <- band_source(fit)
  bad <- src
  bad$dirs <- function(B) {
    U <- src$dirs(B)
    U[, B[, 2] > 0.5] <- NaN
    U
  }
  dom <- new_domain(bad, 0.1, 0.9)
  expect_error(domain_kappa(dom), "not finite at t = 0.5")
})

test_that("spline rows declare their knots and degree; a thin-plate basis none", {
  skip_if_not_installed("mgcv")
  set.seed(2)
  d <- data.frame(x = runif(300), z = runif(300))
  d$y <- sin(2 * pi * d$x) + d$z + rnorm(300, sd = 0.3)
  cases <- list(
    list(mgcv::gam(y ~ s(x, bs = "cr", k = 12), data = d), function(f) f$smooth[[1]]$xp, 3L),
    list(mgcv::gam(y ~ s(x, bs = "ps", k = 12), data = d), function(f) f$smooth[[1]]$knots, 3L),
    list(mgcv::gam(y ~ s(x, bs = "bs", k = 12, m = 2), data = d),
         function(f) f$smooth[[1]]$knots, 2L),
    list(mgcv::gam(y ~ te(x, z, k = 5), data = d), function(f) f$smooth[[1]]$margin[[1]]$xp, 3L),
    list(lm(y ~ splines::ns(x, df = 6) + z, d), function(f) {
      col <- f$model[[2]]
      c(attr(col, "knots"), attr(col, "Boundary.knots"))
    }, 3L),
    list(lm(y ~ x + I(x^4) + z, d), function(f) NULL, 4L))
  for (cs in cases) {
    src <- band_source(cs[[1]], along = "x")
    info <- deparse(formula(cs[[1]]))
    b <- cs[[2]](cs[[1]])
    expect_equal(src$breaks, if (!is.null(b)) sort(unique(as.double(b))), info = info)
    expect_identical(src$accuracy$degree, cs[[3]], info = info)
    # The length with the degree agrees with the length by differences.
    k <- tube_kappa(cs[[1]], along = "x", tol = 1e-9)
    nodeg <- src
    nodeg$accuracy <- list()
    ref <- domain_kappa(new_domain(nodeg, min(d$x), max(d$x)), tol = 1e-9)
    expect_equal(k[["kappa0"]], ref[["kappa0"]], tolerance = 1e-7, info = info)
  }
  tp <- band_source(mgcv::gam(y ~ s(x) + s(z, bs = "cr"), data = d), along = "x")
  expect_null(tp$accuracy$degree)
  expect_null(band_source(lm(y ~ log(x + 1), d))$accuracy$degree)
})

test_that("the default accuracy gives the critical value to its target", {
  skip_if_not_installed("mgcv")
  fits <- list(lm(dist ~ splines::ns(speed, df = 5), data = cars),
               mgcv::gam(accel ~ s(times, k = 20), data = MASS::mcycle),
               loess(dist ~ speed, cars))
  for (fit in fits) {
    for (side in c("two.sided", "upper")) {
      b <- simultaneous_band(fit, side = side, n = 11)
      ref <- simultaneous_band(fit, side = side, n = 11, tol = 1e-10)
      c0 <- b$critical[1]
      expect_lt(abs(c0 - ref$critical[1]), 1e-7 * c0)
      k <- attr(b, "kappa")
      # The implied error is the one the target allows, at most.
      expect_lte(attr(k, "c_error"), 1e-7 * c0)
      expect_identical(attr(k, "policy")[["sides"]], if (side == "upper") 1 else 2)
    }
  }
  expect_output(print(tube_kappa(fits[[1]])), "implied relative error of the 95% two-sided critical value")
})
