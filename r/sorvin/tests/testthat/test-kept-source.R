# A fit's band source built once and handed to the bands in place of the
# fit: the same bands, coefficients and directions as from the fit, the
# source's work (and a repeated band's coefficients) done once.

kept_fixture <- function() {
  set.seed(97)
  n <- 600
  d <- data.frame(x = runif(n), g = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- sin(2 * pi * d$x) + as.integer(d$g) * d$x + rnorm(n, sd = 0.4)
  d$yb <- rbinom(n, 1, plogis(d$y - 1.5))
  d$z <- rnorm(n)
  d$yz <- d$x * d$z + sin(3 * d$x) + rnorm(n, sd = 0.3)
  d
}

# Bands of the fit and of its source, each call's arguments but the fit.
kept_cases <- list(
  list(name = "lm, at and side", fit = function(d) lm(y ~ splines::ns(x, df = 5) * g, d),
       source = list(along = "x", at = list(g = "b")), band = list(side = "upper", level = 0.9)),
  list(name = "lm, derivative", fit = function(d) lm(y ~ splines::ns(x, df = 5) * g, d),
       source = list(along = "x"), band = list(deriv = 1)),
  list(name = "lm, comparisons", fit = function(d) lm(y ~ splines::ns(x, df = 5) * g, d),
       source = list(along = "x"), band = list(at = list(g = "a"), versus = list(g = c("b", "c")))),
  list(name = "lm, slope in z along x", fit = function(d) lm(yz ~ splines::ns(x, df = 4) * z, d),
       source = list(along = "x"), band = list(deriv = 1, wrt = "z")),
  list(name = "glm, response", fit = function(d) glm(yb ~ splines::ns(x, df = 4), binomial, d),
       source = list(), band = list(type = "response", from = 0.1, to = 0.9)),
  list(name = "gam, terms", fit = function(d) mgcv::gam(y ~ g + s(x, bs = "cr", k = 8), data = d),
       source = list(along = "x", terms = "s(x)"), band = list(n = 51)))

test_that("a band, kappa and directions from a fit's source are those from the fit", {
  d <- kept_fixture()
  for (cs in kept_cases) {
    if (grepl("^gam", cs$name)) skip_if_not_installed("mgcv")
    fit <- cs$fit(d)
    src <- do.call(band_source, c(list(fit), cs$source))
    from_fit <- do.call(simultaneous_band, c(list(fit), cs$source, cs$band))
    from_src <- do.call(simultaneous_band, c(list(src), cs$band))
    expect_equal(from_src, from_fit, tolerance = 0, info = cs$name)
    # Again from the same source: its kept coefficients give the same band.
    expect_equal(do.call(simultaneous_band, c(list(src), cs$band)), from_fit, tolerance = 0,
                 info = cs$name)
    if (is.null(cs$band$versus) && is.null(cs$band$wrt)) {
      args <- cs$band[intersect(names(cs$band), c("from", "to", "deriv"))]
      expect_equal(do.call(tube_kappa, c(list(src), args)),
                   do.call(tube_kappa, c(list(fit), cs$source, args)), tolerance = 0,
                   info = cs$name)
    }
    x <- c(0.2, 0.5, 0.7)
    expect_equal(tube_directions(src, x), do.call(tube_directions, c(list(fit, x), cs$source)),
                 tolerance = 0, info = cs$name)
  }
})

test_that("a kept source does the source's work once", {
  d <- kept_fixture()
  built <- 0
  # A class whose source counts its builds (then the lm method's).
  registerS3method("band_source", "counted_lm", function(fit, along = NULL, at = NULL,
                                                         terms = NULL, ...) {
    built <<- built + 1
    NextMethod()
  }, envir = asNamespace("sorvin"))
  fit <- lm(y ~ splines::ns(x, df = 5) * g, d)
  class(fit) <- c("counted_lm", class(fit))
  src <- band_source(fit, along = "x")
  expect_equal(built, 1)
  for (lev in c(0.9, 0.95, 0.99)) simultaneous_band(src, lev)
  simultaneous_band(src, side = "lower")
  simultaneous_band(src, deriv = 1, from = 0.2, to = 0.8)
  tube_kappa(src)
  # The typical g it holds, given: still its own.
  simultaneous_band(src, at = list(g = as.character(src$at$g)))
  expect_equal(built, 1)
  # Other values of g: one source each, kept with the first for the next
  # comparison.
  simultaneous_band(src, at = list(g = "a"), versus = list(g = c("b", "c")))
  expect_equal(built, 1 + length(setdiff(c("a", "b", "c"), as.character(src$at$g))))
  n_after <- built
  simultaneous_band(src, at = list(g = "a"), versus = list(g = c("b", "c")), level = 0.9)
  simultaneous_band(src, at = list(g = "c"))
  expect_equal(built, n_after)
  # From the fit: a new source every call, one per curve of a comparison.
  built <- 0
  simultaneous_band(fit, along = "x", at = list(g = "a"), versus = list(g = c("b", "c")))
  expect_equal(built, 3)
})

test_that("a kept source's coefficients serve its next bands on the same range", {
  calls <- 0
  rows <- function(x) {
    calls <<- calls + 1
    cbind(1, x, x^2, sin(3 * x))
  }
  make <- function(f) new_source(rows = f, dirs = function(B) t(B), coef = c(0, 1, 0.5, 0.2))
  fresh <- function() make(function(x) cbind(1, x, x^2, sin(3 * x)))
  src <- make(rows)
  b1 <- simultaneous_band(src, from = 0, to = 2)
  expect_gt(calls, 1)
  calls <- 0
  expect_identical(simultaneous_band(src, from = 0, to = 2), b1)
  expect_equal(calls, 0)  # the grid's rows kept too
  # Another level or side: the kept coefficients at the new policy, the
  # band's own critical value to 1e-9 of a new computation's.
  for (a in list(list(level = 0.99), list(level = 0.8, side = "upper"))) {
    calls <- 0
    b <- do.call(simultaneous_band, c(list(src, from = 0, to = 2), a))
    expect_equal(calls, 0)
    want <- do.call(simultaneous_band, c(list(fresh(), from = 0, to = 2), a))
    expect_equal(b$critical, want$critical, tolerance = 1e-9)
    expect_equal(attr(b, "kappa"), attr(want, "kappa"), tolerance = 1e-9)
    expect_identical(attr(attr(b, "kappa"), "policy"), attr(attr(want, "kappa"), "policy"))
    expect_true(attr(attr(b, "kappa"), "c_error") <= 1e-7 * b$critical[1])
  }
  # Another range, a derivative (whose rows share the source's memo) or a
  # tol of the caller's (from the same directions): computed anew, the
  # same as on a new source.
  for (a in list(list(from = 0.5, to = 2), list(from = 0, to = 2, deriv = 1),
                 list(from = 0, to = 2, level = 0.9, tol = 1e-6))) {
    calls <- 0
    b <- do.call(simultaneous_band, c(list(src), a))
    if (is.null(a$tol)) expect_gt(calls, 1)
    expect_identical(b, do.call(simultaneous_band, c(list(fresh()), a)))
  }
  expect_error(simultaneous_band(src, at = list(z = 1), from = 0, to = 2),
               "made by new_source\\(\\) is for its own along, at and terms")
})

test_that("data reordered since a fit of many rows are seen by the 8-row check", {
  set.seed(5)
  d <- data.frame(x = runif(3000))
  d$y <- d$x^2 + rnorm(3000, sd = 0.1)
  fit <- lm(y ~ poly(x, 2), d)
  expect_equal(range(simultaneous_band(fit, n = 5)$x), range(d$x))
  d <- d[order(d$x), ]
  expect_error(simultaneous_band(fit), "'from' is required: the data of x .*changed")
  b <- simultaneous_band(fit, from = 0.1, to = 0.9, n = 5)
  expect_equal(b$fit, unname(predict(fit, data.frame(x = b$x))), tolerance = 1e-10)
})

test_that("a kept surface's coefficients serve its bands at other levels and sides", {
  set.seed(8)
  d <- data.frame(x = runif(300), z = runif(300))
  d$y <- sin(3 * d$x) * cos(2 * d$z) + rnorm(300, sd = 0.3)
  fit <- lm(y ~ poly(x, z, degree = 2), d)
  base <- band_source(fit, along = c("x", "z"))
  calls <- 0
  src <- base
  src$rows <- function(x) {
    calls <<- calls + 1
    base$rows(x)
  }
  b1 <- simultaneous_band(src, n = 11)
  expect_gt(calls, 0)
  for (a in list(list(level = 0.99), list(level = 0.9, side = "lower"))) {
    calls <- 0
    b <- do.call(simultaneous_band, c(list(src, n = 11), a))
    expect_equal(calls, 0)
    want <- do.call(simultaneous_band, c(list(fit, along = c("x", "z"), n = 11), a))
    expect_equal(b$critical, want$critical, tolerance = 1e-9)
    expect_equal(b$upper, want$upper, tolerance = 1e-9)
    expect_equal(unclass(attr(b, "kappa"))[1:3], unclass(attr(want, "kappa"))[1:3],
                 tolerance = 1e-9)
  }
  expect_identical(simultaneous_band(src, n = 11), b1)
})

test_that("bands at ten levels from one source are new sources' bands at each level", {
  d <- kept_fixture()
  fits <- list(lm = lm(y ~ splines::ns(x, df = 5) * g, d),
               glm = glm(yb ~ splines::ns(x, df = 4) + g, binomial, d))
  levels <- seq(0.9, 0.99, length.out = 10)
  for (nm in names(fits)) {
    src <- band_source(fits[[nm]], along = "x")
    kept <- lapply(levels, function(l) simultaneous_band(src, l, n = 21))
    # Another range in between gets a kappa of its own; back on the first
    # range, an earlier level is the band kept for it.
    other <- simultaneous_band(src, 0.93, from = 0.2, to = 0.7, n = 21)
    expect_identical(simultaneous_band(src, levels[3], n = 21), kept[[3]])
    for (i in seq_along(levels)) {
      want <- simultaneous_band(band_source(fits[[nm]], along = "x"), levels[i], n = 21)
      expect_equal(kept[[i]]$critical, want$critical, tolerance = 1e-9, info = nm)
      expect_identical(kept[[i]]$fit, want$fit)
      expect_identical(kept[[i]]$se, want$se)
    }
    want <- simultaneous_band(band_source(fits[[nm]], along = "x"), 0.93, from = 0.2, to = 0.7,
                              n = 21)
    expect_identical(other, want)
    expect_gt(other$critical[1], 0)
    expect_false(isTRUE(all.equal(attr(other, "kappa")[[1]], attr(kept[[1]], "kappa")[[1]])))
  }
})

test_that("a source's scale is R's own to 1e-15, its default range exactly", {
  d <- kept_fixture()
  d$w <- rep(c(0, 1, 2.5), length.out = nrow(d))
  d$day <- as.Date("2020-01-01") + round(d$x * 400)
  d$pos <- exp(d$y / 4)
  fits <- list(lm = lm(y ~ splines::ns(x, df = 5), d),
               `lm weights` = lm(y ~ splines::ns(x, df = 5), d, weights = w),
               `glm gaussian weights` = glm(y ~ splines::ns(x, df = 5), gaussian, d, weights = w),
               `glm Gamma` = glm(pos ~ splines::ns(x, df = 3), Gamma("log"), d),
               `lm date` = lm(y ~ splines::ns(as.numeric(day), df = 3), d))
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    src <- band_source(fit)
    w <- fit$weights
    r <- fit$residuals
    want <- if (inherits(fit, "glm")) sqrt(sum((w * r^2)[w > 0]) / fit$df.residual)
            else sqrt(sum(if (is.null(w)) r^2 else w * r^2) / fit$df.residual)
    expect_equal(src$scale, want, tolerance = 1e-15, info = nm)
    b <- simultaneous_band(fit, n = 5)
    x <- if (nm == "lm date") as.numeric(d$day) else d$x
    expect_identical(range(as.numeric(b$x)), range(x), info = nm)
  }
  # The data beside a band are the fit's own response and covariate.
  b <- simultaneous_band(fits$lm, n = 5)
  expect_identical(attr(b, "data"), data.frame(x = d$x, y = d$y))
  # With NA in the data R's range() decides, as before.
  expect_identical(sorvin:::data_range(c(2, NA, 1)), range(c(2, NA, 1)))
  expect_identical(sorvin:::data_range(3:1), c(1, 3))
  # Every lane and the tail: the extremes anywhere in a vector.
  for (k in 1:9) {
    v <- rep(0.5, 9)
    v[k] <- -1
    v[10 - k] <- 2
    expect_identical(sorvin:::data_range(v), range(v))
    v[k] <- NaN
    expect_identical(sorvin:::data_range(v), range(v))
  }
})

test_that("a kept source's band at a new level or side is the whole path's band", {
  d <- kept_fixture()
  d$day <- as.Date("2020-01-01") + round(d$x * 365)
  set.seed(8)
  ds <- data.frame(x = runif(300), z = runif(300))
  ds$y <- sin(3 * ds$x) * cos(2 * ds$z) + rnorm(300, sd = 0.3)
  cases <- list(
    list(name = "lm", src = band_source(lm(y ~ splines::ns(x, df = 5) * g, d), along = "x"),
         band = list(n = 31)),
    list(name = "glm, response", src = band_source(glm(yb ~ splines::ns(x, df = 4), binomial, d)),
         band = list(type = "response", from = 0.1, to = 0.9)),
    list(name = "glm, link", src = band_source(glm(yb ~ splines::ns(x, df = 4), binomial, d)),
         band = list(n = 11)),
    list(name = "dates", src = band_source(lm(y ~ splines::ns(day, df = 4), d)),
         band = list(n = 21)),
    list(name = "surface", src = band_source(lm(y ~ poly(x, z, degree = 2), ds),
                                             along = c("x", "z")), band = list(n = 9)))
  policies <- list(list(level = 0.95), list(level = 0.9), list(level = 0.99, side = "upper"),
                   list(level = 0.8, side = "lower"), list(level = 0.9))
  for (cs in cases) {
    for (pol in policies) {
      kept <- do.call(simultaneous_band, c(list(cs$src), cs$band, pol))
      # `along` given: the whole path (the source is its own for it).
      whole <- do.call(simultaneous_band, c(list(cs$src, along = cs$src$along), cs$band, pol))
      expect_identical(kept, whole, info = paste(cs$name, pol$level, pol$side))
      expect_identical(attr(kept, "level"), pol$level)
      expect_gte(min(kept$critical), qnorm(1 - (1 - pol$level) / if (is.null(pol$side)) 2 else 1))
    }
    # A copy with other coefficients shares the memo, not its bands.
    other <- cs$src
    other$coef <- 2 * other$coef
    b <- do.call(simultaneous_band, c(list(other), cs$band, level = 0.9))
    expect_identical(b, do.call(simultaneous_band, c(list(other, along = other$along), cs$band,
                                                     level = 0.9)), info = cs$name)
    expect_false(isTRUE(all.equal(b$fit, do.call(simultaneous_band, c(list(cs$src), cs$band,
                                                                     level = 0.9))$fit)))
  }
  # A band that warned (it extrapolates) warns again at every level.
  src <- band_source(lm(y ~ splines::ns(x, df = 5), d))
  for (l in c(0.95, 0.9, 0.95))
    expect_warning(simultaneous_band(src, level = l, to = 1.2), "extrapolates")
  expect_error(simultaneous_band(src, level = 0.9, progress = NA), "'progress' must be")
  expect_error(simultaneous_band(src, level = 0.3, side = "upper"), "at least 0.5")
})
