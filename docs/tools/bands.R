# The band of every class beside what users compute today, and its cost.
# For fits of data that ship with R and its recommended packages: kappa,
# the tube critical value, (a) posterior simulation over the band's grid
# (10,000 draws, the 95% quantile of max |t|), (b) the exact grid quantile
# of mvtnorm on a small grid, (c) Scheffe and Bonferroni; then the time per
# band against (a), (b) and predict(se.fit = TRUE) at n = 1e3, 1e4, 1e6.
# Writes docs/bands.md (with docs/coverage.md, from tests/r/coverage.R,
# when present) and the plot docs/bands.png.
# usage: Rscript docs/tools/bands.R [docs-dir]
suppressPackageStartupMessages({
  library(sorvin)
  for (p in c("mgcv", "MASS", "mvtnorm"))
    if (!requireNamespace(p, quietly = TRUE)) stop("docs/tools/bands.R needs the R package ", p)
})
args <- commandArgs(TRUE)
out <- if (length(args) >= 1) args[1] else "docs"
level <- 0.95
draws <- 10000L
grid_n <- 201L
small_n <- 25L

# The directions u(x) of a fit on a grid, as the band uses them (p x G).
grid_directions <- function(fit, x, ...) tube_directions(fit, x, ...)$u

# (a): draws of the estimate's error on the grid, u(x)'z with z ~ N(0, I)
# (for a basis fit, the coefficients drawn from N(beta, V) as users do),
# over sqrt(chisq/df) for a t process; the 95% quantile of max |t| and its
# Monte Carlo standard error from the order statistics.
simulate_max <- function(U, df, N = draws) {
  if (nrow(U) > ncol(U)) {  # an operator: the same law through the grid covariance
    e <- eigen(crossprod(U), symmetric = TRUE)
    U <- t(e$vectors %*% diag(sqrt(pmax(e$values, 0))))
  }
  se <- sqrt(colSums(U^2))
  # One draw a row: |t| at each point, and each row's largest.
  A <- abs(crossprod(matrix(rnorm(nrow(U) * N), nrow(U), N), U)) / rep(se, each = N)
  m <- A[cbind(seq_len(N), max.col(A, "first"))]
  if (is.finite(df)) m <- m / sqrt(rchisq(N, df) / df)
  m <- sort(m)
  k <- level * N
  h <- sqrt(N * level * (1 - level))
  c(quantile = m[ceiling(k)], se = (m[ceiling(k + h)] - m[floor(k - h)]) / 2)
}

# (b): the exact quantile of max |t| over a small grid.
exact_grid <- function(U, df) {
  C <- stats::cov2cor(crossprod(U))
  if (is.finite(df))
    mvtnorm::qmvt(level, tail = "both.tails", df = max(1L, round(df)), corr = C)$quantile
  else mvtnorm::qmvnorm(level, tail = "both.tails", corr = C)$quantile
}

seconds <- function(expr, times = 3L) {
  e <- substitute(expr)
  f <- parent.frame()
  min(vapply(seq_len(times), function(i) system.time(eval(e, f))[[3]], 0))
}

set.seed(20261222)
sim1 <- mgcv::gamSim(1, n = 400, dist = "normal", scale = 2, verbose = FALSE)
cases <- list(
  list(label = "lm", data = "cars", model = "lm(dist ~ poly(speed, 3))",
       fit = lm(dist ~ poly(speed, 3), cars), args = list()),
  list(label = "glm", data = "mtcars", model = "glm(am ~ wt, binomial)",
       fit = glm(am ~ wt, binomial, mtcars), args = list()),
  list(label = "gam", data = "mgcv::gamSim(1, n = 400)",
       model = "gam(y ~ s(x0) + s(x1) + s(x2) + s(x3)), along x2",
       fit = mgcv::gam(y ~ s(x0) + s(x1) + s(x2) + s(x3), data = sim1, method = "REML"),
       args = list(along = "x2")),
  list(label = "loess", data = "airquality", model = "loess(Ozone ~ Temp)",
       fit = loess(Ozone ~ Temp, airquality), args = list()),
  list(label = "smooth.spline", data = "MASS::mcycle", model = "smooth.spline(times, accel)",
       fit = with(MASS::mcycle, smooth.spline(times, accel)), args = list())
)

compare <- function(cs) {
  fit <- cs$fit
  band <- do.call(simultaneous_band, c(list(fit, level = level, n = grid_n), cs$args))
  kappa <- attr(band, "kappa")
  df <- attr(band, "df")
  U <- do.call(grid_directions, c(list(fit, band$x), cs$args))
  t_tube <- seconds(do.call(simultaneous_band, c(list(fit, level = level, n = grid_n), cs$args)))
  t_sim <- seconds(sim <- simulate_max(
    do.call(grid_directions, c(list(fit, band$x), cs$args)), df), 1L)
  xs <- seq(min(band$x), max(band$x), length.out = small_n)
  Us <- do.call(grid_directions, c(list(fit, xs), cs$args))
  t_mvt <- seconds(b <- exact_grid(Us, df), 1L)
  r <- qr(t(U), tol = 1e-7)$rank
  scheffe <- if (is.finite(df)) sqrt(r * qf(level, r, df)) else sqrt(qchisq(level, r))
  bonf <- if (is.finite(df)) qt(1 - (1 - level) / (2 * grid_n), df)
          else qnorm(1 - (1 - level) / (2 * grid_n))
  list(band = band, row = data.frame(
    fit = cs$label, data = cs$data, model = cs$model,
    process = if (is.finite(df)) sprintf("t, %.1f df", df) else "Gaussian",
    kappa0 = kappa[[1]], kappa1 = kappa[[2]], tube = band$critical[1], bound = attr(band, "bound"),
    sim = sim[["quantile"]], sim_se = sim[["se"]], exact25 = b, scheffe = scheffe, rank = r,
    bonferroni = bonf, t_tube = t_tube, t_sim = t_sim, t_mvt = t_mvt))
}
res <- lapply(cases, compare)
tab <- do.call(rbind, lapply(res, `[[`, "row"))

png(file.path(out, "bands.png"), width = 1500, height = 900, res = 120)
op <- par(mfrow = c(2, 3), mar = c(4, 4, 2.5, 1))
for (i in seq_along(res)) plot(res[[i]]$band, main = cases[[i]]$label)
plot.new()
par(op)
invisible(dev.off())

# Surfaces over the data's hull: the band on a 31 x 31 grid against (a)
# posterior simulation over the grid's points inside the hull, (b) the
# exact quantile on the points of a 7 x 7 grid inside the hull, Scheffe.
aq <- stats::na.omit(airquality[, c("Ozone", "Wind", "Temp")])
surfaces <- list(
  list(label = "lm", model = "lm(Ozone ~ poly(Wind, Temp, degree = 2))",
       fit = lm(Ozone ~ poly(Wind, Temp, degree = 2), aq)),
  list(label = "gam", model = "gam(Ozone ~ te(Wind, Temp, k = 4))",
       fit = mgcv::gam(Ozone ~ te(Wind, Temp, k = 4), data = aq, method = "REML")))
surface_compare <- function(cs) {
  fit <- cs$fit
  args <- list(fit, level = level, along = c("Wind", "Temp"), region = "hull", n = 31)
  band <- do.call(simultaneous_band, args)
  t_tube <- seconds(do.call(simultaneous_band, args), 1L)
  kappa <- attr(band, "kappa")
  df <- attr(band, "df")
  dirs <- function(P) tube_directions(fit, P, along = c("Wind", "Temp"))$u
  inside <- !is.na(band$fit)
  P <- as.matrix(band[inside, c("Wind", "Temp")])
  t_sim <- seconds(sim <- simulate_max(dirs(P), df), 1L)
  # The 7 x 7 grid over the hull's box, inside the hull.
  small <- simultaneous_band(fit, level = level, along = c("Wind", "Temp"), region = "hull", n = 7)
  Q <- as.matrix(small[!is.na(small$fit), c("Wind", "Temp")])
  t_mvt <- seconds(b <- exact_grid(dirs(Q), df), 1L)
  U <- dirs(P)
  r <- qr(t(U), tol = 1e-7)$rank
  list(band = band, row = data.frame(
    fit = cs$label, model = cs$model, process = sprintf("t, %.1f df", df),
    kappa0 = kappa[[1]], kappa1 = kappa[[2]], kappa2 = kappa[[3]], tube = band$critical[1],
    sim = sim[["quantile"]], sim_se = sim[["se"]], exact = b, exact_points = nrow(Q),
    scheffe = sqrt(r * qf(level, r, df)), rank = r, t_tube = t_tube, t_sim = t_sim,
    t_mvt = t_mvt))
}
sres <- lapply(surfaces, surface_compare)
stab <- do.call(rbind, lapply(sres, `[[`, "row"))
png(file.path(out, "surface-band.png"), width = 1400, height = 650, res = 120)
plot(sres[[2]]$band)
invisible(dev.off())

# Timing on simulated data at growing n.
timing_fits <- function(n) {
  x <- runif(n)
  eta <- sin(2 * pi * x) + x
  d <- data.frame(x = x, y = eta + rnorm(n, sd = 0.5),
                  yb = rbinom(n, 1, plogis(eta)))
  fits <- list(lm = lm(y ~ poly(x, 5), d),
               glm = glm(yb ~ poly(x, 5), binomial, d),
               gam = if (n <= 1e4) mgcv::gam(y ~ s(x, k = 20), data = d, method = "REML")
                     else mgcv::bam(y ~ s(x, k = 20), data = d, discrete = TRUE))
  if (n <= 1e4) fits <- c(fits, list(loess = loess(y ~ x, d),
                                     smooth.spline = smooth.spline(d$x, d$y)))
  fits
}
timing <- NULL
for (n in c(1e3, 1e4, 1e6)) {
  fits <- timing_fits(n)
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    band <- simultaneous_band(fit, level, n = grid_n)
    df <- attr(band, "df")
    g <- data.frame(x = band$x)
    t_band <- seconds(simultaneous_band(fit, level, n = grid_n))
    t_pred <- if (nm == "smooth.spline") NA
              else seconds(predict(fit, g, se.fit = TRUE))
    t_sim <- seconds(sim <- simulate_max(grid_directions(fit, band$x), df), 1L)
    Us <- grid_directions(fit, seq(min(band$x), max(band$x), length.out = small_n))
    t_mvt <- seconds(exact_grid(Us, df), 1L)
    # Draws for a Monte Carlo se of 1e-3 in the critical value.
    need <- draws * (sim[["se"]] / 1e-3)^2
    timing <- rbind(timing, data.frame(
      fit = nm, n = n, band = t_band, predict = t_pred, sim = t_sim, mvt = t_mvt,
      draws_1e3 = need, sim_1e3 = t_sim * need / draws))
  }
}

# The band beside predict() and simulation on its own points, per class
# and n (docs/tools/band-cost.R).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])),
                 "band-cost.R"))
cost <- list(curves = curve_cost(), phases = phase_cost(), surfaces = surface_cost())

f3 <- function(v) formatC(v, digits = 3, format = "fg", flag = "#")
ms <- function(v) ifelse(is.na(v), "-", sprintf("%.1f", 1000 * v))
md <- c(
  "# Simultaneous bands: the tube formula beside simulation and the exact grid quantile",
  "",
  "Made by `Rscript docs/tools/bands.R` (`make bands`); the coverage table by",
  "`make coverage`. One machine, one run: the times are indicative.",
  "",
  "## Critical values",
  "",
  sprintf(paste("The 95%% two-sided band on a grid of %d points over the data's range.",
                "(a) %d posterior draws of the estimate over the same grid (for a t process",
                "each draw divided by an independent sqrt(chi^2/df)), with the Monte Carlo",
                "standard error of its quantile; (b) `mvtnorm::qmvt` / `qmvnorm` on %d",
                "equally spaced points; Scheffe's sqrt(r F(r, df)) with r the rank of the",
                "directions; Bonferroni over the %d points. The band's own value is the tube",
                "formula's, or marked where the exact value for directions of rank 2 or",
                "Scheffe's gave it."),
          grid_n, draws, small_n, grid_n),
  "",
  "| fit | data | model | process | kappa0 | kappa1 | band | (a) simulation | (b) exact, 25 points | Scheffe (r) | Bonferroni |",
  "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | `%s` | %s | %s | %g | %s | %s ± %s | %s | %s (%d) | %s |",
          tab$fit, tab$data, tab$model, tab$process, f3(tab$kappa0), tab$kappa1,
          paste0(f3(tab$tube), ifelse(tab$bound == "tube", "", sprintf(" (%s)", tab$bound))),
          f3(tab$sim), formatC(tab$sim_se, digits = 2, format = "f"), f3(tab$exact25),
          f3(tab$scheffe), tab$rank, f3(tab$bonferroni)),
  "",
  sprintf("Times for these fits (ms): tube band %s; simulation %s; mvtnorm on 25 points %s.",
          paste(sprintf("%s %s", tab$fit, ms(tab$t_tube)), collapse = ", "),
          paste(sprintf("%s %s", tab$fit, ms(tab$t_sim)), collapse = ", "),
          paste(sprintf("%s %s", tab$fit, ms(tab$t_mvt)), collapse = ", ")),
  "",
  "![the five bands](bands.png)",
  "",
  "## Surfaces",
  "",
  paste("`airquality` (rows with Ozone), the 95% two-sided band over the hull of (Wind,",
        "Temp) on a 31 x 31 grid. (a) 10,000 posterior draws over the grid's points inside",
        "the hull; (b) `mvtnorm::qmvt` on the points of a 7 x 7 grid inside the hull;",
        "Scheffe with r the rank of the directions. Times in ms."),
  "",
  "| fit | model | process | kappa0 | kappa1 | kappa2 | tube | (a) simulation | (b) exact (points) | Scheffe (r) | time: tube, (a), (b) |",
  "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %s | `%s` | %s | %s | %s | %s | %s | %s ± %s | %s (%d) | %s (%d) | %s, %s, %s |",
          stab$fit, stab$model, stab$process, f3(stab$kappa0), f3(stab$kappa1), f3(stab$kappa2),
          f3(stab$tube), f3(stab$sim), formatC(stab$sim_se, digits = 2, format = "f"),
          f3(stab$exact), stab$exact_points, f3(stab$scheffe), stab$rank, ms(stab$t_tube),
          ms(stab$t_sim), ms(stab$t_mvt)),
  "",
  "![the gam surface band](surface-band.png)",
  "",
  "## Time per band",
  "",
  paste("Simulated data, x uniform on [0, 1]; `lm(y ~ poly(x, 5))`, a binomial",
        "`glm(yb ~ poly(x, 5))`, `gam(y ~ s(x, k = 20))` (`bam(discrete = TRUE)` at",
        "n = 1e6), `loess(y ~ x)`, `smooth.spline(x, y)`; 201 grid points. Milliseconds",
        "(best of three for the band and predict). `predict` is",
        "`predict(fit, newdata, se.fit = TRUE)` on the band's grid; `sim` is (a) with",
        "10,000 draws, `sim 1e-3` the same scaled to the draws a Monte Carlo se of",
        "1e-3 in the critical value needs; `mvt` is (b) on 25 points."),
  "",
  "| fit | n | band | predict | sim | sim 1e-3 (draws) | mvt | sim / band | sim 1e-3 / band |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s | %s (%s) | %s | %.1f | %.0f |", timing$fit,
          format(timing$n, scientific = TRUE), ms(timing$band), ms(timing$predict),
          ms(timing$sim), ms(timing$sim_1e3), format(round(timing$draws_1e3), big.mark = ","),
          ms(timing$mvt), timing$sim / timing$band, timing$sim_1e3 / timing$band))
cc <- cost$curves
cs <- cost$surfaces
md <- c(md, "",
  "## Band cost beside predict()",
  "",
  paste("One run, side by side: `simultaneous_band(fit, n = 201)` (best of three), `predict(fit,",
        "newdata, se.fit = TRUE)` on the band's own 201 points, and 10,000 draws of max |t|",
        "over them from the directions (what users run instead); milliseconds (calls",
        "under 20 ms timed over repetitions). Simulated data, x uniform on [0, 1]; gam fits",
        "`s(x, bs = ..., k = 20)` by REML (cc with knots at 0 and 1), the additive model",
        "`s(x0) + s(x1) + s(x2) + s(x3)` along x2, `bam(y ~ s(x, k = 20), discrete = TRUE)`,",
        "`lm`/binomial `glm` with `splines::ns(x, df = 8)`. Spline rows (cr, ps, bs, cc, ns)",
        "are polynomial between their knots: the quadrature gets the knots as breaks and",
        "evaluates each piece at degree + 1 points once, in one batch, its nodes and",
        "refinement then coming from the interpolant without more rows. A thin-plate",
        "basis has no breaks and no known degree; its length is a great-circle arc sum",
        "over 16 2^k equal steps with Romberg extrapolation, one row per point, and each",
        "row costs a sum over the basis's knots (up to 2,000). Every band also finds the",
        "rank of its directions (an SVD of the grid's directions and, for rank 2, the",
        "arc's ends) to choose its critical value. A gam's rows come from its smooths'",
        "`PredictMat` and the parametric model matrix (checked against `predict()` on 16",
        "rows of the first batch)."),
  "",
  "| class | n | band | predict | band / predict | simulation | simulation / band | critical value |",
  "|---|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %.1f | %s | %.1f | %.6f |", cc$class,
          format(cc$n, scientific = TRUE), ms(cc$band), ms(cc$predict),
          cc$band / pmax(cc$predict, 1e-3), ms(cc$sim), cc$sim / pmax(cc$band, 1e-3),
          cc$critical),
  "",
  paste("Where a band's time goes at n = 1e4 (ms; each phase on a new source, timed as the",
        "difference of cumulative steps): the source (`band_source()`: the fit's factor,",
        "its covariates checked against the model frame, the breaks), the rows and",
        "directions on the band's 201 points (with the check of the first rows), kappa",
        "(the quadrature's rows, the rank, the engine) and the rest (arguments, grid,",
        "frame, band object). A spline band's kappa costs about one batch of rows;",
        "what remains are R's fixed costs of a source, a model frame and a basis per",
        "batch, each about the time of `predict()` itself, which is why a band costs 4",
        "to 7 times a `predict()` of under a millisecond rather than twice it. A",
        "thin-plate curve's kappa pays the knot sums of its arc sums' rows."),
  "",
  "| class | band | source | rows | kappa | rest | predict |",
  "|---|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s | %s | %s |", cost$phases$class, ms(cost$phases$band),
          ms(cost$phases$source), ms(cost$phases$rows), ms(cost$phases$kappa),
          ms(pmax(cost$phases$rest, 0)), ms(cost$phases$predict)),
  "",
  paste("Surfaces: the band on a 31 x 31 grid over the region, `predict(se.fit = TRUE)` and",
        "10,000 draws on the grid's points inside it. `te(x, z, k = 5)` and",
        "`s(x) + s(z)` (REML) and `lm(y ~ poly(x, z, degree = 2))` on 2,000 simulated",
        "points, `bam(y ~ s(x) + s(z), discrete = TRUE)` on 200,000, `loess(y ~ x + z)` on",
        "1,000 and 10,000; `te(Wind, Temp, k = 4)` and `loess(Ozone ~ Wind + Temp)` on",
        "airquality. The area's cells are cut along the rows' break lines (te's marginal knots,",
        "loess's cells), so that the rows are smooth in each; a hull is the quadrilateral of",
        "its extreme vertices and trapezoids along its edges. Thin-plate rows have kinks at",
        "each of their knots (up to 2,000 per covariate) and need the most points (about",
        "120,000), from tables of their piecewise polynomials; a loess's rows are its own",
        "blending on its cells, compiled."),
  "",
  "| surface | n | points | band | predict | simulation | simulation / band | critical value |",
  "|---|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %d | %d | %s | %s | %s | %.2f | %.6f |", cs$class, cs$n, cs$points,
          ms(cs$band), ms(cs$predict), ms(cs$sim), cs$sim / pmax(cs$band, 1e-3), cs$critical))
# A first spline band beside predict() at n = 1e3 ... 1e6, with its phases.
sp <- spline_cost()
md <- c(md, "", "## A first spline band beside predict()", "",
  paste("An `lm(y ~ splines::ns(x, df = 8))` and a binomial `glm` of the same terms on n",
        "simulated points: a first `simultaneous_band(fit, n = 201)` and `predict(fit,",
        "newdata, se.fit = TRUE)` on its 201 points, timed in turn, 21 rounds each, medians in",
        "ms; the phases by the same interleaving: the source (`band_source()`), the grid's",
        "rows and directions, the engine (`domain_kappa()` on a new domain: the range, the",
        "quadrature's rows, the rank, the critical value) and the rest. The rows of `ns()`,",
        "`bs()` and `poly()` terms come from the predvars' knots and coefs in compiled code",
        "(`geometry/basis.cpp`, `R/basis-rows.R`)."),
  "",
  "| class | n | band | predict | band / predict | source | rows | engine | rest |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %g | %s | %s | %.2f | %s | %s | %s | %s |", sp$class, sp$n, ms(sp$band),
          ms(sp$predict), sp$ratio, ms(sp$source), ms(sp$rows), ms(sp$engine),
          ms(pmax(sp$rest, 0))))
# A band from a kept source beside a first band and predict(), this build.
kc <- kept_cost(c(this = strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep)[[1]][1]))
md <- c(md, "", "## A band from a kept source", "",
  paste("`src <- band_source(fit)` once, then bands from `src`: a first",
        "`simultaneous_band(fit, n = 201)` (a new source each call), `predict(fit, newdata,",
        "se.fit = TRUE)` on its 201 points, a band from a kept source (after its first),",
        "ten bands at levels 0.90 to 0.99 with their source, and ten at 0.95; the classes of",
        "\"Band cost beside predict()\", timed in turn, 5 rounds, medians in ms",
        "(`kept_cost()` in `docs/tools/band-cost.R`)."),
  "",
  "| class | n | first band | predict | kept band | kept / predict | ten levels | ten / first | ten at 0.95 |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %g | %s | %s | %s | %.2f | %s | %.1f | %s |", kc$class, kc$n, ms(kc$first),
          ms(kc$predict), ms(kc$kept), kc$kept / kc$predict, ms(kc$ten_levels),
          kc$ten_levels / kc$first, ms(kc$ten_same)))
cov <- file.path(out, "coverage.md")
if (file.exists(cov)) md <- c(md, "", "## Coverage", "", readLines(cov))
st <- file.path(out, "surface-tails.md")
if (file.exists(st)) md <- c(md, "", "## Surface tails against simulation", "", readLines(st))
writeLines(md, file.path(out, "bands.md"))
print(tab, digits = 4)
print(stab, digits = 4)
print(timing, digits = 3)
print(cost$curves, digits = 4)
print(cost$surfaces, digits = 4)
