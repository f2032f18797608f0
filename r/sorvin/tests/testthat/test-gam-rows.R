# A gam's rows from tables of its one-dimensional thin-plate smooths and
# compiled rows of the others: the tables and compiled rows against
# predict()'s lpmatrix and PredictMat, the assembly term by term, when
# they are built and when predict's rows are kept.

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
  # Without a thin-plate smooth (other than by a factor) the rows are
  # predict's own.
  fit2 <- mgcv::gam(y ~ s(x, by = f) + te(x, z, k = 4), data = d)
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

test_that("compiled thin-plate rows are PredictMat's at knots, between them and beyond", {
  d <- rows_data(400, 5)
  # A covariate far from 0 shows a shift taken wrongly.
  d$u <- 1000 + 3 * d$z
  cases <- list(
    list(formula = y ~ s(x, z), m = 2),
    list(formula = y ~ s(x, z, k = 60), m = 2),
    list(formula = y ~ s(x, z, bs = "ts"), m = 2),
    list(formula = y ~ s(x, z, by = w), m = 2),
    list(formula = y ~ s(x, z, m = 3), m = 3),
    list(formula = y ~ s(x, u, k = 25), m = 2),
    list(formula = y ~ s(x, z, w, k = 20), m = 3),
    list(formula = y ~ s(x, k = 12), m = 2),
    list(formula = y ~ s(z) + s(x, w, bs = "ts", k = 15), m = 2, which = 2L)
  )
  set.seed(8)
  for (cs in cases) {
    fit <- mgcv::gam(cs$formula, data = d)
    s <- fit$smooth[[if (is.null(cs$which)) 1L else cs$which]]
    expect_true(tp_compilable(s))
    cp <- tp_compiled(s)
    expect_false(is.null(cp), label = deparse(cs$formula))
    expect_equal(cp$m, cs$m)
    # Random points over the data's box widened by half its width, the
    # data (every knot) and a single row.
    nd <- d[c(sample.int(nrow(d), 300, TRUE), seq_len(nrow(d))), ]
    for (v in c("x", "z", "w", "u")) {
      r <- range(d[[v]])
      nd[[v]][1:300] <- runif(300, r[1] - diff(r) / 2, r[2] + diff(r) / 2)
    }
    want <- mgcv::PredictMat(s, nd)
    expect_lt(column_error(cp$rows(nd), want), 1e-12, label = deparse(cs$formula))
    expect_equal(dim(cp$rows(nd[7, ])), c(1L, ncol(want)))
    # The single row against the columns' scale over all the points.
    expect_lt(max(abs(cp$rows(nd[7, ]) - want[7, ]) / apply(abs(want), 2, max)), 1e-12)
  }
  # A smooth whose UZ has no whole set of null-space polynomials is refused.
  s <- mgcv::gam(y ~ s(x, z), data = d)$smooth[[1]]
  s$UZ <- s$UZ[-nrow(s$UZ), ]
  expect_null(tp_compiled(s))
  # Smooths of a factor's level, and other bases, are not compiled.
  fit <- mgcv::gam(y ~ s(x, z, by = f) + te(x, z, k = 4), data = d)
  expect_false(any(vapply(fit$smooth, tp_compilable, TRUE)))
})

test_that("a thin-plate surface: rows from compiled code, kappa as from predict's rows", {
  d <- rows_data(300, 20261226)
  fit <- mgcv::gam(y ~ s(x, z, k = 20) + f, data = d)
  seen <- 0
  lp <- function(nd) {
    seen <<- seen + nrow(nd)
    predict(fit, nd, type = "lpmatrix")
  }
  rows <- gam_rows_function(fit, lp, along = c("x", "z"))
  big <- d[rep(seq_len(nrow(d)), 10), ]
  big$x <- runif(nrow(big), -0.2, 1.2)
  expect_lt(column_error(rows(big), predict(fit, big, type = "lpmatrix")), 1e-12)
  # Only the 16 rows of the check went through predict.
  expect_equal(seen, 16)
  src <- band_source(fit, along = c("x", "z"), at = list(f = "b"))
  newdata <- environment(src$rows)$covs$newdata
  plain <- src
  plain$rows <- function(x) predict(fit, newdata(x), type = "lpmatrix")
  for (region in list(NULL, "hull")) {
    k <- domain_kappa(new_domain(src, region = region))
    k0 <- domain_kappa(new_domain(plain, region = region))
    expect_equal(unclass(k)[1:3], unclass(k0)[1:3], tolerance = 1e-9)
    expect_equal(critical_value(k, 2), critical_value(k0, 2), tolerance = 1e-9)
  }
})

test_that("a thin-plate surface band's exceedance on its grid is at most its level", {
  d <- rows_data(400, 91)
  fit <- mgcv::gam(y ~ s(x, z), data = d)
  band <- simultaneous_band(fit, 0.95, along = c("x", "z"), n = 21, progress = FALSE)
  c <- band$critical[1]
  grid <- as.matrix(band[, c("x", "z")])
  U <- tube_directions(fit, grid, along = c("x", "z"))$u
  T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  draws <- 20000
  # Monte Carlo se of an exceedance near 0.05: sqrt(0.05 * 0.95 / 20000) = 0.0015.
  se <- sqrt(0.05 * 0.95 / draws)
  set.seed(35)
  Z <- matrix(rnorm(nrow(T) * draws), nrow(T))
  df <- attr(band, "df")
  Z <- Z / rep(sqrt(stats::rchisq(draws, df) / df), each = nrow(T))
  m <- apply(abs(crossprod(T, Z)), 2L, max)
  expect_lte(mean(m > c), 0.05 + 3 * se)
  # The pointwise value is far from simultaneous over the grid.
  expect_gt(mean(m > stats::qt(0.975, df)), 0.05 + 30 * se)
})
