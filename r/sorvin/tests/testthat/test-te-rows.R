# A gam's tensor-product rows from compiled tables of their margins: the
# rows against predict()'s lpmatrix over a table of te/ti specifications
# (inside, at knots, beyond the ends and beyond the tables' limits), the
# source's rows through them, the fallbacks where a table, the map or the
# assembled rows do not match, and a surface band's critical value
# unchanged.

skip_if_not_installed("mgcv")

te_data <- function(n = 300, seed = 11) {
  set.seed(seed)
  d <- data.frame(x = runif(n), z = runif(n, 2, 20), w = runif(n, -1, 1),
                  f = factor(sample(c("a", "b"), n, TRUE)))
  # A covariate far from 0 shows powers taken about the wrong origin.
  d$u <- 1000 + 3 * d$x
  d$y <- sin(3 * d$x) * cos(d$z / 4) + d$w + rnorm(n, sd = 0.3)
  d
}

# The largest difference of A from B, column by column relative to B's scale.
te_error <- function(A, B) max(apply(abs(A - B), 2, max) / apply(abs(B), 2, max))

# Points over the covariates' box widened by half its width on each side
# (past the tables' limits for cyclic margins), the knots of x among them.
te_points <- function(d, fit, n = 400) {
  set.seed(5)
  wide <- function(v) runif(n, min(v) - 0.5 * diff(range(v)), max(v) + 0.5 * diff(range(v)))
  nd <- data.frame(x = wide(d$x), z = wide(d$z), w = wide(d$w),
                   f = factor(sample(c("a", "b"), n, TRUE), levels = c("a", "b")))
  kx <- unlist(lapply(fit$smooth, function(s) if ("x" %in% s$term) {
    m <- s$margin[[1]]
    c(m$xp, m$knots)
  }))
  kx <- kx[kx >= min(nd$x) & kx <= max(nd$x)]
  nd$x[seq_along(kx)] <- kx
  nd$u <- 1000 + 3 * nd$x
  nd
}

test_that("compiled te and ti rows are lpmatrix's columns over a table of specifications", {
  d <- te_data()
  cases <- list(
    list(formula = y ~ te(x, z, k = 5)),
    list(formula = y ~ te(x, z, bs = c("ps", "cc"), k = c(6, 5))),
    list(formula = y ~ te(x, z, bs = c("bs", "cr"), k = c(7, 4))),
    list(formula = y ~ te(x, z, bs = c("cs", "cr"), k = c(5, 6), np = FALSE)),
    list(formula = y ~ ti(x) + ti(z) + ti(x, z, k = 5)),
    list(formula = y ~ f + te(x, z, by = f, k = 4)),
    list(formula = y ~ te(x, z, w, k = 3)),
    list(formula = y ~ te(u, z, k = c(8, 4))),
    list(formula = y ~ te(x, z, bs = c("tp", "cr"), k = 5)),
    list(formula = y ~ ti(x, z, bs = c("cr", "ts"), k = c(5, 6)))
  )
  for (cs in cases) {
    fit <- mgcv::gam(cs$formula, data = d, method = "REML")
    nd <- te_points(d, fit)
    lp <- predict(fit, nd, type = "lpmatrix")
    for (s in fit$smooth) {
      label <- paste(deparse(cs$formula), s$label)
      expect_true(te_tabulable(s), label = label)
      r <- te_rows(s)
      expect_false(is.null(r), label = label)
      expect_lt(te_error(r$rows(nd), lp[, s$first.para:s$last.para]), 1e-10, label = label)
    }
  }
})

test_that("a surface source's rows come through the compiled rows and are lpmatrix's", {
  d <- te_data()
  fit <- mgcv::gam(y ~ f + te(x, z, k = 5) + s(w, bs = "cr"), data = d, method = "REML")
  src <- band_source(fit, along = c("x", "z"), at = list(f = "b", w = 0.2))
  set.seed(9)
  P <- cbind(runif(500, 0, 1), runif(500, 2, 20))
  nd <- data.frame(x = P[, 1], z = P[, 2], f = factor("b", levels = c("a", "b")), w = 0.2)
  want <- predict(fit, nd, type = "lpmatrix")
  expect_lt(te_error(src$rows(P), want), 1e-10)
  expect_lt(te_error(src$rows(P[1:40, ]), want[1:40, ]), 1e-10)
  # The compiled path is the one taken: the checked switch chose the
  # assembled rows, with a table for te(x,z) and none for s(w) (held).
  chosen <- environment(environment(src$rows)$fit_rows)
  expect_true(isTRUE(chosen$use))
  tables <- environment(chosen$fast)$tables
  expect_false(is.null(tables[[1]]))
  expect_null(tables[[2]])
  # A margin of two covariates has no table: lpmatrix itself is kept.
  tp <- mgcv::gam(y ~ te(x, z, w, d = c(2, 1), k = c(10, 3)), data = d)
  expect_false(te_tabulable(tp$smooth[[1]]))
  lp <- function(nd) predict(tp, nd, type = "lpmatrix")
  expect_identical(te_rows_function(tp, lp, c("x", "z")), lp)
  # Nor along a curve, whose rows stay lpmatrix's to the last bit.
  lp <- function(nd) predict(fit, nd, type = "lpmatrix")
  expect_identical(te_rows_function(fit, lp, "x"), lp)
})

test_that("a table or map that does not match PredictMat is refused, and the rows fall back", {
  d <- te_data()
  fit <- mgcv::gam(y ~ te(x, z, k = 6), data = d, method = "REML")
  s <- fit$smooth[[1]]
  # Breaks that miss a knot: the margin is not one polynomial across it.
  pieces <- gam_pieces
  utils::assignInNamespace("gam_pieces", function(fit, along) {
    p <- pieces(fit, along)
    p$breaks <- p$breaks[-3]
    p
  }, "sorvin")
  on.exit(utils::assignInNamespace("gam_pieces", pieces, "sorvin"), add = TRUE)
  expect_null(te_margin_table(s, 1))
  expect_null(te_rows(s))
  utils::assignInNamespace("gam_pieces", pieces, "sorvin")
  # A constraint with indi (a partial QR) is not written here.
  s2 <- s
  attr(s2, "indi") <- 1:3
  expect_null(te_map(s2, 36))
  # Compiled rows that disagree with lpmatrix (off by 1e-8) are not used:
  # the source's rows stay lpmatrix's.
  rows <- te_rows
  utils::assignInNamespace("te_rows", function(s) {
    r <- rows(s)
    list(rows = function(nd) r$rows(nd) * (1 + 1e-8))
  }, "sorvin")
  on.exit(utils::assignInNamespace("te_rows", rows, "sorvin"), add = TRUE)
  src <- band_source(fit, along = c("x", "z"))
  set.seed(2)
  P <- cbind(runif(300), runif(300, 2, 20))
  want <- predict(fit, data.frame(x = P[, 1], z = P[, 2]), type = "lpmatrix")
  expect_lt(te_error(src$rows(P), want), 1e-14)
  expect_false(isTRUE(environment(environment(src$rows)$fit_rows)$use))
})

test_that("a te surface band's critical value is the one from lpmatrix's rows", {
  aq <- stats::na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  d <- te_data(400)
  fits <- list(list(fit = mgcv::gam(Ozone ~ te(Wind, Temp, k = 4), data = aq, method = "REML"),
                    along = c("Wind", "Temp"), region = "hull"),
               list(fit = mgcv::gam(y ~ te(x, z, bs = c("ps", "cr"), k = 5), data = d,
                                    method = "REML"), along = c("x", "z"), region = NULL))
  compiled <- vapply(fits, function(cs) simultaneous_band(cs$fit, along = cs$along,
                                                         region = cs$region, n = 15)$critical[1], 0)
  tabulable <- te_tabulable
  utils::assignInNamespace("te_tabulable", function(s) FALSE, "sorvin")
  on.exit(utils::assignInNamespace("te_tabulable", tabulable, "sorvin"), add = TRUE)
  old <- vapply(fits, function(cs) simultaneous_band(cs$fit, along = cs$along,
                                                    region = cs$region, n = 15)$critical[1], 0)
  expect_equal(compiled, old, tolerance = 1e-9)
})
