# A gam's rows from tables of its one-dimensional thin-plate smooths: the
# tables against predict()'s lpmatrix, the assembly term by term, when the
# tables are built and when predict's rows are kept.

skip_if_not_installed("mgcv")

rows_data <- function(n = 300, seed = 7) {
  set.seed(seed)
  d <- data.frame(x = runif(n), z = runif(n), w = runif(n, 1, 2),
                  f = factor(sample(c("a", "b", "c"), n, TRUE)))
  d$y <- sin(3 * d$x) * cos(2 * d$z) + d$z + rnorm(n, sd = 0.3)
  d
}

# The largest difference of A from B, column by column relative to B's scale.
column_error <- function(A, B) max(apply(abs(A - B), 2, max) / apply(abs(B), 2, max))

test_that("tabulated thin-plate columns are lpmatrix inside, at knots and beyond the ends", {
  d <- rows_data()
  # A covariate far from 0 shows a knot shift taken wrongly.
  d$u <- 1000 + 3 * d$x
  cases <- list(
    list(formula = y ~ s(x), term = "x"),
    list(formula = y ~ s(x, m = 3), term = "x"),
    list(formula = y ~ s(x, bs = "ts"), term = "x"),
    list(formula = y ~ s(u, k = 15), term = "u"),
    list(formula = y ~ s(x, bs = "ts", m = 3) + s(z), term = "x")
  )
  for (cs in cases) {
    fit <- mgcv::gam(cs$formula, data = d)
    s <- fit$smooth[[1]]
    expect_true(tp_tabulable(s))
    tab <- tp_table(s)
    expect_false(is.null(tab))
    v <- d[[cs$term]]
    lo <- min(v)
    hi <- max(v)
    w <- hi - lo
    knots <- sort(unique(v))
    set.seed(3)
    x <- c(runif(200, lo, hi), knots[c(1:5, 100:110, length(knots) - 0:4)],
           lo - c(1e-9, 0.01, 0.5, 1) * w, hi + c(1e-9, 0.3, 1) * w,
           lo - 3 * w, hi + 5 * w)
    nd <- d[rep(1, length(x)), ]
    nd[[cs$term]] <- x
    want <- predict(fit, nd, type = "lpmatrix")[, s$first.para:s$last.para]
    expect_lt(column_error(tp_table_rows(tab, x), want), 1e-10)
  }
  # A table of the wrong order is refused.
  fit <- mgcv::gam(y ~ s(x, m = 3), data = d)
  expect_false(is.null(tp_table(fit$smooth[[1]], m = 3)))
  expect_null(tp_table(fit$smooth[[1]], m = 2))
})

test_that("the tables are only for one-dimensional thin-plate smooths without a by", {
  d <- rows_data()
  fit <- mgcv::gam(y ~ s(x, by = f) + s(x, z, k = 20) + s(z, bs = "cr") + s(w), data = d)
  # s(x, by = f) is three smooths, one per level.
  expect_equal(which(vapply(fit$smooth, tp_tabulable, TRUE)), 6L)
  lp <- function(nd) predict(fit, nd, type = "lpmatrix")
  rows <- gam_rows_function(fit, lp)
  # A request large enough for the table of s(w): the other smooths'
  # columns are still predict's.
  nd <- d[rep(seq_len(nrow(d)), 20), ]
  nd$x <- runif(nrow(nd))
  expect_lt(column_error(rows(nd), lp(nd)), 1e-10)
  # Without a thin-plate smooth of one covariate the rows are predict's own.
  fit2 <- mgcv::gam(y ~ s(x, by = f) + s(x, z, k = 20), data = d)
  lp2 <- function(nd) predict(fit2, nd, type = "lpmatrix")
  expect_identical(gam_rows_function(fit2, lp2), lp2)
})

test_that("few rows come from predict, many from the tables with parametric part and offsets", {
  d <- rows_data()
  fits <- list(
    gam = mgcv::gam(y ~ f + s(x) + s(z, bs = "cr") + offset(log(w)), data = d),
    bam = mgcv::bam(y ~ f + s(x) + s(z, bs = "ts"), data = d, discrete = TRUE)
  )
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    seen <- 0
    lp <- function(nd) {
      seen <<- seen + nrow(nd)
      predict(fit, nd, type = "lpmatrix", discrete = FALSE)
    }
    rows <- gam_rows_function(fit, lp)
    small <- d[1:50, ]
    expect_identical(rows(small), lp(small), label = nm)
    seen <- 0
    set.seed(11)
    big <- d[sample.int(nrow(d), 20000, TRUE), ]
    big$x <- runif(nrow(big), -0.2, 1.2)
    B <- rows(big)
    # Only the 16 rows of the check went through predict.
    expect_equal(seen, 16, label = nm)
    want <- predict(fit, big, type = "lpmatrix", discrete = FALSE)
    expect_lt(column_error(B, want), 1e-10, label = nm)
    expect_equal(attr(B, "model.offset"), attr(want, "model.offset"), tolerance = 1e-12,
                 label = nm)
    expect_equal(seen, 16, label = nm)
    if (nm == "gam") expect_gt(sd(attr(B, "model.offset")), 0)
    # A band's grid of 201 rows is enough for the tables.
    seen <- 0
    grid <- gam_rows_function(fit, lp)(big[1:201, ])
    expect_equal(seen, 16, label = nm)
    expect_lt(column_error(grid, want[1:201, ]), 1e-10, label = nm)
  }
})

test_that("rows that do not match predict's keep predict's", {
  d <- rows_data()
  fit <- mgcv::gam(y ~ s(x) + s(z), data = d)
  # A basis predict() disagrees with by 1e-8 in one column: the tables
  # are not used, then or later.
  off <- function(nd) {
    X <- predict(fit, nd, type = "lpmatrix")
    X[, 3] <- X[, 3] * (1 + 1e-8)
    X
  }
  rows <- gam_rows_function(fit, off)
  big <- d[rep(seq_len(nrow(d)), 30), ]
  expect_identical(rows(big), off(big))
  expect_identical(rows(big[1:5, ]), off(big[1:5, ]))
})

test_that("an additive hull surface: predict's fit and se, kappa as from predict's rows", {
  d <- rows_data(500, 20261225)
  fit <- mgcv::gam(y ~ s(x) + s(z), data = d, method = "REML")
  b <- simultaneous_band(fit, along = c("x", "z"), region = "hull", n = 15)
  inside <- !is.na(b$fit)
  p <- predict(fit, data.frame(x = b$x, z = b$z)[inside, ], se.fit = TRUE)
  expect_equal(b$fit[inside], as.vector(p$fit), tolerance = 1e-9)
  expect_equal(b$se[inside], as.vector(p$se.fit), tolerance = 1e-9)
  # The same source with predict's rows throughout.
  src <- band_source(fit, along = c("x", "z"))
  newdata <- environment(src$rows)$covs$newdata
  plain <- src
  plain$rows <- function(x) predict(fit, newdata(x), type = "lpmatrix")
  k <- domain_kappa(new_domain(src, region = "hull"))
  k0 <- domain_kappa(new_domain(plain, region = "hull"))
  expect_equal(unclass(k)[1:3], unclass(k0)[1:3], tolerance = 1e-9)
  b0 <- domain_band(new_domain(plain, region = "hull"), 0.95, 15, "two.sided", "link", NULL)
  expect_equal(b$critical, b0$critical, tolerance = 1e-9)
  expect_equal(b$se, b0$se, tolerance = 1e-9)
})
