# The tube formula's tail over a surface against simulation: for a
# quadratic surface (lm) and a te() smooth (gam), over the unit square and
# over the data's hull, the one-sided and two-sided tails at several c
# against Monte Carlo draws of the maximum over a fine grid, and the 95%
# critical values side by side.  The grid's maximum is below the
# surface's, so the simulated tails are slightly low; the check allows the
# tube's critical value to lie within 3 Monte Carlo se below the
# simulated one or at most 2% above it.
# usage: Rscript tests/r/surface_tails.R [draws] [seed] [table.md]
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(TRUE)
draws <- if (length(args) >= 1) as.integer(args[1]) else 100000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261222L
table <- if (length(args) >= 3) args[3] else NA
set.seed(seed)
n <- 200
d <- data.frame(x1 = c(0, 1, 0, 1, runif(n - 4)), x2 = c(0, 0, 1, 1, runif(n - 4)))
d$z <- sin(3 * d$x1) * cos(2 * d$x2) + rnorm(n, sd = 0.3)
hull_data <- d[-(1:4), ]
fits <- list(
  "lm, quadratic, unit square" = list(fit = lm(z ~ poly(x1, x2, degree = 2), d), region = NULL),
  "lm, quadratic, data hull" = list(fit = lm(z ~ poly(x1, x2, degree = 2), hull_data),
                                    region = "hull"))
if (requireNamespace("mgcv", quietly = TRUE)) {
  fits[["gam, te(x1, x2), unit square"]] <-
    list(fit = mgcv::gam(z ~ te(x1, x2, k = 4), data = d, method = "REML"), region = NULL)
  fits[["gam, te(x1, x2), data hull"]] <-
    list(fit = mgcv::gam(z ~ te(x1, x2, k = 4), data = hull_data, method = "REML"),
         region = "hull")
}

rows <- list()
for (name in names(fits)) {
  f <- fits[[name]]
  k <- tube_kappa(f$fit, along = c("x1", "x2"), region = f$region)
  # The points of a 101 x 101 grid over the region's box that lie inside it.
  b <- simultaneous_band(f$fit, along = c("x1", "x2"), region = f$region, n = 101)
  P <- as.matrix(b[!is.na(b$fit), c("x1", "x2")])
  U <- tube_directions(f$fit, P, along = c("x1", "x2"))$u
  T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  one <- two <- numeric(draws)
  for (start in seq(1L, draws, by = 5000L)) {
    i <- start:min(draws, start + 4999L)
    S <- crossprod(T, matrix(rnorm(nrow(T) * length(i)), nrow(T)))
    one[i] <- apply(S, 2, max)
    two[i] <- apply(abs(S), 2, max)
  }
  for (side in c("upper", "two.sided")) {
    m <- if (side == "upper") one else two
    for (c in c(2.5, 3, 3.5, 4)) {
      p <- mean(m > c)
      rows[[length(rows) + 1L]] <- data.frame(
        fit = name, side = side, what = sprintf("P(max > %.1f)", c),
        tube = tail_probability(c, k, 2L, df = Inf, side = side), simulated = p,
        mc_se = sqrt(p * (1 - p) / draws), ok = NA)
    }
    cm <- quantile(m, 0.95, names = FALSE)
    dens <- stats::density(m, from = cm, to = cm, n = 1)$y
    se <- sqrt(0.95 * 0.05 / draws) / dens
    ct <- critical_value(k, 2L, 0.95, df = Inf, side = side)
    rows[[length(rows) + 1L]] <- data.frame(
      fit = name, side = side, what = "95% critical value", tube = ct, simulated = cm,
      mc_se = se, ok = ct >= cm - 3 * se && ct <= 1.02 * cm)
  }
}
res <- do.call(rbind, rows)
cat(sprintf("%d draws over a 101 x 101 grid (points inside the region), seed %d\n", draws, seed))
print(format(res, digits = 4), row.names = FALSE)
if (!is.na(table)) {
  writeLines(c(
    sprintf("The tube formula's tails over surfaces against %s Monte Carlo draws of the maximum over a 101 x 101 grid (the points inside the region); Gaussian process; `Rscript tests/r/surface_tails.R %d %d`.",
            format(draws, big.mark = ","), draws, seed), "",
    "| fit | side | quantity | tube | simulated | MC se |", "|---|---|---|---:|---:|---:|",
    sprintf("| %s | %s | %s | %.5g | %.5g | %.2g |", res$fit, res$side, res$what, res$tube,
            res$simulated, res$mc_se)), table)
}
if (!all(res$ok, na.rm = TRUE)) {
  cat("surface tail check FAILED\n")
  quit(status = 1)
}
cat("surface tail check passed\n")
