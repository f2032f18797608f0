# The band of every class beside what users compute today, and its cost.
# For fits of data that ship with R and its recommended packages: kappa,
# the tube critical value, (a) posterior simulation over the band's grid
# (10,000 draws, the 95% quantile of max |t|), (b) the exact grid quantile
# of mvtnorm on a small grid, (c) Scheffe and Bonferroni; then the speed
# goals of docs/tools/band-goals.R (a band beside predict(), a kept
# source, simulation and ten levels at n = 1e3 ... 1e6, surfaces, the
# Python table of docs/tools/python_band_cost.py).  Writes docs/bands.md
# (with docs/coverage.md and docs/surface-tails.md, from make coverage,
# when present) and the plots docs/bands.png, docs/surface-band.png.
# usage: [BANDS_ROUNDS=k] [BANDS_BEFORE=lib] [BANDS_PYTHON=table.md] \
#        Rscript docs/tools/bands.R [docs-dir]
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

# The speed goals (docs/tools/band-goals.R, with the fits of
# docs/tools/band-cost.R): BANDS_ROUNDS rounds (7 by default); with
# BANDS_BEFORE a library of another build, its first band and ten levels
# beside this one's (BANDS_BEFORE_NAME what that build is, for the text:
# its commit, say); BANDS_PYTHON a file holding the table of
# docs/tools/python_band_cost.py (make bands writes it).
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "band-cost.R"))
source(file.path(here, "band-goals.R"))
rounds <- as.integer(Sys.getenv("BANDS_ROUNDS", "7"))
load_start <- trimws(system("uptime", intern = TRUE))
before_lib <- Sys.getenv("BANDS_BEFORE")
before_name <- Sys.getenv("BANDS_BEFORE_NAME", sprintf("the build in `%s`", before_lib))
workers <- bench_workers(before_lib)
goal_start <- proc.time()[[3]]
cur <- goal_curves(rounds = rounds, workers = workers)
stop_workers(workers)
sur <- goal_surfaces(rounds)
goal_seconds <- proc.time()[[3]] - goal_start
py_file <- Sys.getenv("BANDS_PYTHON")
python <- if (nzchar(py_file) && file.exists(py_file)) grep("^\\|", readLines(py_file), value = TRUE)
tabs <- goal_tables(cur, sur, python)
load_end <- trimws(system("uptime", intern = TRUE))
cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
cpu <- if (length(cpu)) trimws(sub("^[^:]*:", "", cpu[1])) else "unknown"
# The classes by the sizes they were timed at.
sizes <- tapply(cur$n, cur$class, function(v) paste(formatC(sort(v), format = "e", digits = 0),
                                                     collapse = ", "))
classes_n <- tapply(names(sizes), unname(sizes), paste, collapse = ", ")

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
  "![the gam surface band](surface-band.png)")
md <- c(md, "",
  "## Speed goals",
  "",
  sprintf(paste("Made by `make bands` (`Rscript docs/tools/bands.R docs`, which sources",
                "`docs/tools/band-goals.R`; alone: `Rscript docs/tools/band-goals.R [rounds]`),",
                "%d rounds%s. Machine: %s, %d cores, shared with other work; load at the start",
                "`%s`, at the end `%s`; the goal tables took %.0f s."),
          rounds, if (nzchar(before_lib)) sprintf(", `BANDS_BEFORE=%s`", before_lib) else "",
          cpu, parallel::detectCores(), load_start, load_end, goal_seconds),
  "",
  paste("Every quantity of a class is timed interleaved with the others (A, B, C, ..., A, B,",
        "C, ...): in each round each call is repeated as often as filled 20 ms in a",
        "calibrating call (the clock's resolution is 1 ms), after one untimed call; the",
        "tables give the medians over the rounds, per call, in ms. Simulated data, x uniform",
        "on [0, 1] (`curve_fits()` in `docs/tools/band-cost.R`, seed 20261224):",
        "`lm(y ~ splines::ns(x, df = 8))`, a binomial `glm` of the same terms,",
        "`bam(y ~ s(x, k = 20), discrete = TRUE)`, `gam(y ~ s(x, bs = B, k = 20), method =",
        "\"REML\")` for B = tp, cr, ps, bs, cc (knots 0 and 1) and the four-smooth",
        "`gam(y4 ~ s(x0) + s(x1) + s(x2) + s(x3))` along x2 (the others held at 0.5)."),
  "",
  paste0("Sizes: ", paste(sprintf("%s at n = %s", classes_n, names(classes_n)), collapse = "; "),
        paste0(".",
        " gam() stops at 1e5: its REML fit of 1e6 rows takes about 36 s for one",
        " s(x, bs = \"cr\", k = 20) and the four-smooth fit about 46 s already at 1e5",
        " (measured once on this machine), too long for seven fits in a benchmark",
        " run.")),
  "",
  paste("Columns: *first band* `simultaneous_band(fit, n = 201)`, a new source each call;",
        "*predict* `predict(fit, newdata, se.fit = TRUE)` on the band's 201 points;",
        "*kept band* `simultaneous_band(src, n = 201)` with `src <- band_source(fit)` made",
        "once; *simulation* 10,000 draws of max |t| as a user writes them",
        "(`user_simulation()`: the fit's rows on the points, `predict(type = \"lpmatrix\")`",
        "for a gam and `model.matrix` otherwise, a pivoted Cholesky factor of `vcov(fit)`,",
        "draws in chunks of 1,300, `max.col` of |t| per draw, each over sqrt(chisq/df) for",
        "a t process, the 0.95 quantile), all of it timed; *ten levels* one",
        "`band_source(fit)` and `simultaneous_band(src, level = l)` for l = 0.90, 0.91, ...,",
        "0.99; *floor* what a band cannot do without: *rows*, the estimate, se and",
        "directions on the 201 points (`sorvin:::grid_estimate_se` on a source without its",
        "memo, else `tube_directions()`), and *engine*, the kappa of a new domain with its",
        "quadrature's rows, the rank of the directions and the critical value",
        "(`sorvin:::domain_kappa`, else `tube_kappa()`). Goals: first / predict <= 1.5,",
        "kept / predict <= 0.5, simulation / first >= 5, ten / first <= 2."),
  "",
  tabs$summary,
  "",
  tabs$main,
  "",
  "### The floor",
  "",
  paste("The floor's parts, each timed on its own in the same rounds; the SVD (`La.svd` of",
        "the p x 201 directions on the grid) and the critical value (`critical_value()` of",
        "the fit's kappa at 0.95) are parts of the engine's time, shown alone."),
  "",
  tabs$floor,
  "",
  "### Where a first band's time goes at n = 1e4",
  "",
  paste("From the same rounds, each phase on a new source, as the difference of",
        "cumulative steps timed on their own: *source* `band_source(fit)`; *rows* a new",
        "source and its grid rows, less the source (a new source's first rows include its",
        "row functions' first-call work: a gam's check of its rows against `predict()`,",
        "a thin-plate basis's tables); *engine* a new source, its rows and its engine's",
        "kappa, less the previous step; *rest* the first band less all three (arguments,",
        "the grid, the band's frame and object). A difference of medians can come out",
        "a little below 0."),
  "",
  tabs$phases)
if (!is.null(tabs$before))
  md <- c(md, "", "### Before and now", "",
    sprintf(paste("The first band and ten levels of %s beside this build's,",
                  "each build in a worker process of its own holding only the fit, both",
                  "timed in the same rounds as the goals. A worker's times differ from the",
                  "goals table's, whose process holds every fit of its n (R collects",
                  "garbage more often in a small process): compare within a table. Two",
                  "libraries built from the same commit came out 0.5 to 1.7 apart here",
                  "(two runs of 7 rounds, load about 4 on 15 cores, 2026-12-26): only a",
                  "ratio beyond that spread shows a change."),
            before_name),
    "", tabs$before)
md <- c(md, "", "### Surfaces", "",
  paste("The first band on a 31 x 31 grid over the region (`surface_fits()` of",
        "`docs/tools/band-cost.R`: 2,000 points, seed 20261225; bam on 200,000) beside",
        "`user_simulation()` on the grid's points inside it, interleaved. Goals: te and lm",
        "surfaces at most 1/3 of the simulation, additive ones at most the simulation; the",
        "thin-plate `gam(y ~ s(x, z, k = 25), method = \"REML\")` at n = 2,000 on its",
        "rectangle under a second."),
  "", tabs$surfaces)
if (!is.null(tabs$python))
  md <- c(md, "", "### Python", "",
    paste("`PYTHONPATH=build/py python3 docs/tools/python_band_cost.py` (as `make bands` runs",
          "it): statsmodels OLS fits, `sorvin.simultaneous_band(res, n=201)` beside",
          "`res.get_prediction(exog=frame).summary_frame()` on the same points, timed in",
          "alternation, medians of 200 rounds in ms. Goal: the band at most 1.5 times",
          "get_prediction for `y ~ bs(x, df=8)`."),
    "", tabs$python)
cov <- file.path(out, "coverage.md")
if (file.exists(cov)) md <- c(md, "", "## Coverage", "", readLines(cov))
st <- file.path(out, "surface-tails.md")
if (file.exists(st)) md <- c(md, "", "## Surface tails against simulation", "", readLines(st))
writeLines(md, file.path(out, "bands.md"))
print(tab, digits = 4)
print(stab, digits = 4)
writeLines(unlist(lapply(tabs, c, "")))
