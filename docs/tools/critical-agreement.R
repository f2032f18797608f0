# The critical values of a table of fits (the README's, docs/bands.md's
# and the test suite's kinds, and the benchmark's: the curve classes of
# docs/tools/band-cost.R at n = 1e4 with its seeds, its surfaces) at the
# installed package's default accuracy, saved for comparison between two
# versions of the package; --compare fails where one moved by more than
# 1e-9 relative.
# usage: R_LIBS=lib Rscript docs/tools/critical-agreement.R out.rds
#        Rscript docs/tools/critical-agreement.R --compare old.rds new.rds
args <- commandArgs(TRUE)
if (length(args) == 3L && args[1] == "--compare") {
  old <- readRDS(args[2])
  new <- readRDS(args[3])
  m <- merge(old, new, by = "case", suffixes = c(".old", ".new"), sort = FALSE)
  m$relative <- abs(m$critical.new - m$critical.old) / m$critical.old
  print(m[, c("case", "critical.old", "critical.new", "relative")], digits = 10, row.names = FALSE)
  cat(sprintf("largest relative difference: %.2g over %d critical values\n", max(m$relative),
              nrow(m)))
  quit(status = if (max(m$relative) <= 1e-9) 0 else 1)
}
suppressPackageStartupMessages(library(sorvin))
set.seed(1)
sim1 <- mgcv::gamSim(1, n = 400, verbose = FALSE)
set.seed(20261222)
sim2 <- mgcv::gamSim(1, n = 400, dist = "normal", scale = 2, verbose = FALSE)
set.seed(3)
cyc <- data.frame(x = runif(200))
cyc$y <- sin(2 * pi * cyc$x) + rnorm(200, sd = 0.3)
aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
cars_ns <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
cases <- list(
  `lm ns(3) cars` = list(cars_ns, from = 4, to = 25),
  `lm ns(3) cars deriv` = list(cars_ns, deriv = 1),
  `lm ns(3) cars upper` = list(cars_ns, side = "upper"),
  `lm ns(5) cars` = list(lm(dist ~ splines::ns(speed, df = 5), data = cars), from = 4, to = 25),
  `lm poly(3) cars` = list(lm(dist ~ poly(speed, 3), cars)),
  `lm mtcars along wt` = list(lm(mpg ~ wt + hp, mtcars), along = "wt", at = list(hp = 120)),
  `glm binomial mtcars` = list(glm(am ~ wt, binomial, mtcars)),
  `gam s(x0) + s(x2) terms` = list(mgcv::gam(y ~ s(x0) + s(x2), data = sim1), along = "x2",
                                   terms = "s(x2)"),
  `gam 4 smooths along x2` = list(mgcv::gam(y ~ s(x0) + s(x1) + s(x2) + s(x3), data = sim2,
                                            method = "REML"), along = "x2"),
  `gam mcycle` = list(mgcv::gam(accel ~ s(times, k = 20), data = MASS::mcycle)),
  `gam cr mcycle` = list(mgcv::gam(accel ~ s(times, bs = "cr", k = 20), data = MASS::mcycle)),
  `gam cc closed` = list(mgcv::gam(y ~ s(x, bs = "cc", k = 8), data = cyc,
                                   knots = list(x = c(0, 1))), from = 0.1, to = 0.9),
  `loess cars` = list(loess(dist ~ speed, cars)),
  `loess airquality` = list(loess(Ozone ~ Temp, airquality)),
  `smooth.spline cars df 5` = list(smooth.spline(cars$speed, cars$dist, df = 5)),
  `smooth.spline mcycle` = list(with(MASS::mcycle, smooth.spline(times, accel))),
  `surface lm poly(2) hull` = list(lm(Ozone ~ poly(Wind, Temp, degree = 2), aq),
                                   along = c("Wind", "Temp"), region = "hull"),
  `surface te hull` = list(mgcv::gam(Ozone ~ te(Wind, Temp, k = 4), data = aq, method = "REML"),
                           along = c("Wind", "Temp"), region = "hull"),
  `surface te rectangle` = list(mgcv::gam(Ozone ~ te(Wind, Temp, k = 4), data = aq,
                                          method = "REML"), along = c("Wind", "Temp")))
# The benchmark's fits (docs/tools/band-cost.R): its curve classes at
# n = 1e4, and its surfaces.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "band-cost.R"))
for (cs in names(curves <- curve_fits(1e4)))
  cases[[paste("benchmark", cs, "n = 1e4")]] <- c(list(curves[[cs]]$fit), curves[[cs]]$args)
for (cs in names(surfaces <- surface_fits()))
  cases[[paste("benchmark surface", cs)]] <- list(surfaces[[cs]]$fit, along = surfaces[[cs]]$along,
                                                  region = surfaces[[cs]]$region)
out <- do.call(rbind, lapply(names(cases), function(nm) {
  b <- suppressWarnings(do.call(simultaneous_band, c(cases[[nm]], list(n = 11))))
  data.frame(case = nm, critical = b$critical[1])
}))
saveRDS(out, args[1])
print(out, digits = 10)
