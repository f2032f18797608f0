# Bands of a difference of curves and of a marginal effect beside what
# users compute today: the band's critical value, (a) posterior simulation
# over the band's 201-point grid (10,000 draws), (b) emmeans with
# adjust = "mvt" on a 50-point grid, (c) Scheffe; times; and for the
# marginal effect of lm(mpg ~ wt * hp) the Johnson-Neyman points beside
# Potthoff's.  Writes docs/differences.md and docs/differences.png.
# usage: Rscript docs/tools/differences.R [docs-dir]
suppressPackageStartupMessages({
  library(sorvin)
  for (p in c("emmeans", "mvtnorm"))
    if (!requireNamespace(p, quietly = TRUE))
      stop("docs/tools/differences.R needs the R package ", p)
})
args <- commandArgs(TRUE)
out <- if (length(args) >= 1) args[1] else "docs"
level <- 0.95
draws <- 10000L
grid_n <- 201L
emm_n <- 50L
set.seed(20261224)

seconds <- function(expr, times = 3L) {
  e <- substitute(expr)
  f <- parent.frame()
  min(vapply(seq_len(times), function(i) system.time(eval(e, f))[[3]], 0))
}

# The rows of a formula fit's design at new data.
design <- function(fit, nd) {
  tt <- delete.response(terms(fit))
  model.matrix(tt, model.frame(tt, nd, xlev = fit$xlevels), contrasts.arg = fit$contrasts)
}

# (a): the coefficients drawn from N(beta, V) as users do, the error of
# the compared curve D beta on the grid over its se, divided by an
# independent sqrt(chisq / df) for the t process; the 95% quantile of
# max |t| and its Monte Carlo se from the order statistics.
simulate_max <- function(D, V, df, N = draws) {
  L <- chol(V)
  U <- L %*% t(D)
  se <- sqrt(colSums(U^2))
  Z <- crossprod(U, matrix(rnorm(nrow(U) * N), nrow(U), N)) / se
  m <- apply(abs(Z), 2, max) / sqrt(rchisq(N, df) / df)
  m <- sort(m)
  k <- level * N
  h <- sqrt(N * level * (1 - level))
  c(quantile = m[ceiling(k)], se = (m[ceiling(k + h)] - m[floor(k - h)]) / 2)
}

# (b): emmeans' simultaneous intervals on the grid, `calls` times (mvt is
# randomized); their critical value is (upper - estimate) / SE, the same
# at every point of a call.  The mean and sd over the calls, the time of
# one call and the intervals of the last.
emm_runs <- function(run, estimate, calls = 5L) {
  cv <- tm <- numeric(calls)
  for (i in seq_len(calls)) {
    tm[i] <- system.time(ci <- as.data.frame(run()))[[3]]
    cv[i] <- mean((ci$upper.CL - ci[[estimate]]) / ci$SE)
  }
  list(mean = mean(cv), sd = stats::sd(cv), time = stats::median(tm), ci = ci)
}

scheffe <- function(D, df) {
  r <- qr(D, tol = 1e-7)$rank
  c(value = sqrt(r * qf(level, r, df)), rank = r)
}

## A difference: CO2 uptake of the Quebec plants minus the Mississippi
## plants along the ambient concentration.
co2 <- transform(CO2, Type = factor(as.character(Type)))
fit_d <- lm(uptake ~ Type * poly(log(conc), 3), co2)
args_d <- list(fit_d, along = "conc", at = list(Type = "Quebec"),
               versus = list(Type = "Mississippi"), n = grid_n)
band_d <- do.call(simultaneous_band, args_d)
t_band_d <- seconds(do.call(simultaneous_band, args_d))
nd <- function(type, x) data.frame(conc = x, Type = factor(type, levels(co2$Type)))
D_d <- design(fit_d, nd("Quebec", band_d$x)) - design(fit_d, nd("Mississippi", band_d$x))
df_d <- fit_d$df.residual
t_sim_d <- seconds(sim_d <- simulate_max(D_d, vcov(fit_d), df_d), 1L)
grid50 <- seq(min(co2$conc), max(co2$conc), length.out = emm_n)
emm_d <- emm_runs(function() {
  emm <- emmeans::emmeans(fit_d, ~ Type | conc, at = list(conc = grid50))
  ct <- emmeans::contrast(emm, list(diff = c(-1, 1)), by = "conc")
  confint(ct, by = NULL, adjust = "mvt", level = level)
}, "estimate")
ci_d <- emm_d$ci
# The same contrast by hand, to check that emmeans banded the same curve.
emm_check_d <- max(abs(ci_d$estimate - (predict(fit_d, nd("Quebec", grid50)) -
                                          predict(fit_d, nd("Mississippi", grid50)))))
sch_d <- scheffe(D_d, df_d)

## A marginal effect: the slope of mpg in wt as a function of hp.
fit_m <- lm(mpg ~ wt * hp, mtcars)
args_m <- list(fit_m, along = "hp", deriv = 1, wrt = "wt", n = grid_n)
band_m <- do.call(simultaneous_band, args_m)
t_band_m <- seconds(do.call(simultaneous_band, args_m))
D_m <- cbind(0, 1, 0, band_m$x)
df_m <- fit_m$df.residual
t_sim_m <- seconds(sim_m <- simulate_max(D_m, vcov(fit_m), df_m), 1L)
grid50_m <- seq(min(mtcars$hp), max(mtcars$hp), length.out = emm_n)
emm_m <- emm_runs(function() {
  tr <- emmeans::emtrends(fit_m, ~ hp, var = "wt", at = list(hp = grid50_m))
  confint(tr, adjust = "mvt", level = level)
}, "wt.trend")
ci_m <- emm_m$ci
# The exact value checked by a larger simulation: the share of 200,000
# draws whose max |t| over the grid exceeds it.
big <- local({
  U <- chol(vcov(fit_m)) %*% t(D_m)
  se <- sqrt(colSums(U^2))
  hits <- 0
  for (k in 1:20) {
    Z <- crossprod(U, matrix(rnorm(4L * 10000L), 4L)) / se
    m <- apply(abs(Z), 2, max) / sqrt(rchisq(10000L, df_m) / df_m)
    hits <- hits + sum(m > band_m$critical[1])
  }
  hits / 2e5
})
cf <- coef(fit_m)
emm_check_m <- max(abs(ci_m$wt.trend - (cf["wt"] + cf["wt:hp"] * grid50_m)))
sch_m <- scheffe(D_m, df_m)

# Johnson-Neyman: where (b1 + b3 hp)^2 = q^2 var(b1 + b3 hp), for q the
# pointwise t quantile (the classical points), the band's value and
# Potthoff's sqrt(2 F(2, df)).
jn <- function(q) {
  b <- unname(cf[c("wt", "wt:hp")])
  V <- vcov(fit_m)[c("wt", "wt:hp"), c("wt", "wt:hp")]
  A <- b[2]^2 - q^2 * V[2, 2]
  B <- 2 * (b[1] * b[2] - q^2 * V[1, 2])
  C <- b[1]^2 - q^2 * V[1, 1]
  disc <- B^2 - 4 * A * C
  if (disc < 0) return(c(NA, NA))
  sort((-B + c(-1, 1) * sqrt(disc)) / (2 * A))
}
qs <- c(pointwise = qt(1 - (1 - level) / 2, df_m), band = band_m$critical[1],
        potthoff = sqrt(2 * qf(level, 2, df_m)))
jn_tab <- t(vapply(qs, jn, numeric(2)))

png(file.path(out, "differences.png"), width = 1500, height = 620, res = 120)
op <- par(mfrow = c(1, 2), mar = c(4.2, 4.2, 2.5, 1))
plot(band_d, main = "CO2: Quebec minus Mississippi")
plot(band_m, main = "mtcars: slope of mpg in wt across hp")
par(op)
invisible(dev.off())

f3 <- function(v) formatC(v, digits = 3, format = "f")
f4 <- function(v) formatC(v, digits = 4, format = "f")
ms <- function(s) formatC(1000 * s, digits = 0, format = "f")
ranges <- function(b) {
  z <- attr(b, "excludes_zero")
  if (!nrow(z)) return("nowhere")
  paste(sprintf("[%s, %s]", trimws(formatC(z[, 1], digits = 4, format = "g")),
                trimws(formatC(z[, 2], digits = 4, format = "g"))), collapse = ", ")
}
row <- function(label, model, b, sim, emm, sch, tb, ts) {
  sprintf("| %s | `%s` | %s | %s | %s | %s ± %s | %s ± %s | %s (%d) | %s | %s, %s, %s |",
          label, model, f3(attr(b, "kappa")[[1]]), f4(b$critical[1]), attr(b, "bound"),
          f4(sim[["quantile"]]), f4(sim[["se"]]), f4(emm$mean), f4(emm$sd),
          f4(sch[["value"]]), as.integer(sch[["rank"]]), ranges(b), ms(tb), ms(ts), ms(emm$time))
}

lines <- c(
  "# Differences of curves and marginal effects",
  "",
  "Made by `Rscript docs/tools/differences.R` (emmeans and mvtnorm installed). One machine,",
  "one run: the times are indicative.",
  "",
  paste("`simultaneous_band(fit, along = \"x\", at = list(g = \"a\"), versus = list(g = \"b\"))`",
        "bands the"),
  "difference f(x | a) − f(x | b) of two curves of one fit; `simultaneous_band(fit,",
  "along = \"z\", deriv = 1, wrt = \"x\")` the slope ∂f/∂x as a function of z (x held at its",
  "`at` value). Both carry `attr(band, \"excludes_zero\")`, the ranges where the band lies",
  "above or below 0.",
  "",
  "## Critical values",
  "",
  sprintf(paste0("The 95%% two-sided band on %d grid points over the data's range. (a) %s ",
                 "posterior draws of the coefficients from N(beta, V) over the same grid, each ",
                 "divided by an independent sqrt(chi^2/df), with the Monte Carlo se of the ",
                 "quantile from the order ",
                 "statistics; (b) `emmeans` with `adjust = \"mvt\"` on %d equally spaced points ",
                 "(randomized: the mean ± sd of its critical value over five calls); ",
                 "Scheffé's sqrt(r F(r, df)) with r the rank of the compared rows. Times in ms: ",
                 "the band (best of three), (a), (b) (one call, the median of five)."),
          grid_n, format(draws, big.mark = ","), emm_n),
  "",
  paste("| comparison | model | kappa0 | band | bound | (a) simulation | (b) emmeans, mvt |",
        "Scheffé (r) | excludes 0 | time: band, (a), (b) |"),
  "|---|---|---:|---:|---|---:|---:|---:|---|---|",
  row("CO2: Quebec − Mississippi along conc", "lm(uptake ~ Type * poly(log(conc), 3))", band_d,
      sim_d, emm_d, sch_d, t_band_d, t_sim_d),
  row("mtcars: slope in wt along hp", "lm(mpg ~ wt * hp)", band_m, sim_m, emm_m, sch_m,
      t_band_m, t_sim_m),
  "",
  sprintf(paste0("emmeans banded the same curves: its estimates differ from `predict()`'s ",
                 "difference by at most %.1e (CO2) and from b1 + b3 hp by %.1e (mtcars). ",
                 "The mtcars value is exact for the continuous range: 200,000 draws (as (a)) ",
                 "exceed it in %.4f ± %.4f of them."),
          emm_check_d, emm_check_m, big, sqrt(0.05 * 0.95 / 2e5)),
  "",
  "## Johnson–Neyman points for lm(mpg ~ wt * hp)",
  "",
  paste0("The slope b1 + b3 hp is linear in hp, so its directions span a plane and the band ",
         "has the exact rank-2 critical value for the data's range of hp. The points where ",
         "(b1 + b3 hp)^2 = q^2 var(b1 + b3 hp): the classical Johnson–Neyman points with the ",
         "pointwise t quantile, the band's with its critical value, and Potthoff's ",
         "simultaneous region with sqrt(2 F(2, df)), which covers every hp on the whole line. ",
         "The slope is significantly negative below the lower point (the upper one lies beyond ",
         "the data)."),
  "",
  "| q | value | lower point | upper point | band width / Potthoff's |",
  "|---|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s |", c("pointwise t (Johnson–Neyman)", "the band (exact)",
                                          "Potthoff (Scheffé, rank 2)"),
          f4(qs), formatC(jn_tab[, 1], digits = 2, format = "f"),
          formatC(jn_tab[, 2], digits = 2, format = "f"), f3(qs / qs[3])),
  "",
  sprintf(paste0("The band's own range excluding 0 (interpolated on its grid): %s. It is %.1f%% ",
                 "narrower than Potthoff's region everywhere, and its lower point lies %.1f hp ",
                 "below the classical one and %.1f hp above Potthoff's."),
          ranges(band_m), 100 * (1 - qs[2] / qs[3]), jn_tab[1, 1] - jn_tab[2, 1],
          jn_tab[2, 1] - jn_tab[3, 1]),
  "",
  "![the two bands, with the ranges that exclude 0 shaded](differences.png)",
  "")
writeLines(lines, file.path(out, "differences.md"))
cat(lines, sep = "\n")
