# Simultaneous 95% band around a natural-spline fit of stopping distance on
# speed (R's `cars` data), by the tube formula, beside the pointwise band
# and Scheffe's band; then one band for each other class of fit and one
# over a surface, each with the bound that gave its critical value where
# that is not the tube formula.
# usage: Rscript examples/demo.R [output.png]
suppressPackageStartupMessages({
  library(splines)
  library(sorvin)
})
png_file <- if (length(commandArgs(TRUE))) commandArgs(TRUE)[1] else "cars-band.png"

fit <- lm(dist ~ ns(speed, df = 3), data = cars)
from <- min(cars$speed)
to <- max(cars$speed)
nu <- df.residual(fit)
p <- fit$rank
kappa <- tube_kappa(fit, from, to)

levels <- c(0.90, 0.95, 0.99)
table <- data.frame(
  level = levels,
  tube = critical_value(kappa, 1, levels, df = nu),
  pointwise = qt(1 - (1 - levels) / 2, nu),
  scheffe = sqrt(p * qf(levels, p, nu)))
cat(sprintf("cars: dist ~ ns(speed, df = 3) over speed %g to %g; %d residual df\n",
            from, to, nu))
cat(sprintf("tube coefficients: kappa0 = %.6f, kappa1 = %g\n\n", kappa[1], kappa[2]))
print(format(table, digits = 5), row.names = FALSE)

band <- simultaneous_band(fit, 0.95, from, to)
se <- (band$upper - band$fit) / band$critical
tq <- table$pointwise[2]
sq <- table$scheffe[2]
png(png_file, width = 900, height = 600, res = 110)
plot(dist ~ speed, data = cars, pch = 19, col = "grey35",
     xlab = "speed (mph)", ylab = "stopping distance (ft)",
     ylim = range(cars$dist, band$fit + sq * se, band$fit - sq * se),
     main = "95% bands around a natural-spline fit (cars)")
polygon(c(band$x, rev(band$x)), c(band$upper, rev(band$lower)),
        col = adjustcolor("steelblue", 0.25), border = NA)
lines(band$x, band$fit, lwd = 2)
lines(band$x, band$fit + tq * se, lty = 3, col = "darkorange", lwd = 2)
lines(band$x, band$fit - tq * se, lty = 3, col = "darkorange", lwd = 2)
lines(band$x, band$upper, col = "steelblue", lwd = 2)
lines(band$x, band$lower, col = "steelblue", lwd = 2)
lines(band$x, band$fit + sq * se, lty = 2, col = "firebrick", lwd = 1.5)
lines(band$x, band$fit - sq * se, lty = 2, col = "firebrick", lwd = 1.5)
legend("topleft", bty = "n", lwd = c(2, 2, 2, 1.5), lty = c(1, 3, 1, 2),
       col = c("black", "darkorange", "steelblue", "firebrick"),
       legend = c("fit", sprintf("pointwise (c = %.3f)", tq),
                  sprintf("simultaneous, tube (c = %.3f)", table$tube[2]),
                  sprintf("Scheffe (c = %.3f)", sq)))
invisible(dev.off())
cat("\nplot written to", png_file, "\n")

# The other classes, each from one call: kappa and the 95% critical value.
others <- list(
  "glm(am ~ wt, binomial, mtcars)" = glm(am ~ wt, binomial, data = mtcars),
  "loess(Ozone ~ Temp, airquality)" = loess(Ozone ~ Temp, data = airquality),
  "smooth.spline(cars$speed, cars$dist, df = 5)" = smooth.spline(cars$speed, cars$dist, df = 5))
if (requireNamespace("mgcv", quietly = TRUE) && requireNamespace("MASS", quietly = TRUE))
  others[["gam(accel ~ s(times, k = 20), MASS::mcycle)"]] <-
    mgcv::gam(accel ~ s(times, k = 20), data = MASS::mcycle, method = "REML")
process <- function(df) if (is.infinite(df)) "Gaussian" else
  sprintf("t with %s degrees of freedom", format(df, digits = 6))
# Which bound gave the critical value, where it is not the tube formula.
bound <- function(b) {
  r <- attr(attr(b, "kappa"), "rank")
  switch(attr(b, "bound"), exact = sprintf("; exact for directions of rank %d", r),
         scheffe = sprintf("; Scheffe's bound for rank %d", r), "")
}
cat("\nOther fits (95% two-sided bands):\n")
for (name in names(others)) {
  b <- simultaneous_band(others[[name]])
  k <- attr(b, "kappa")
  cat(sprintf("  %-46s kappa0 = %8.4f  c = %.4f  (%s%s)\n", name, k[[1]], b$critical[1],
              process(attr(b, "df")), bound(b)))
}
aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
s <- simultaneous_band(lm(Ozone ~ poly(Wind, Temp, degree = 2), data = aq),
                       along = c("Wind", "Temp"), region = "hull", n = 21)
k <- attr(s, "kappa")
cat(sprintf("\nA surface: Ozone ~ poly(Wind, Temp, 2) over the data's hull: kappa = (%.4f, %.4f, %.4f), c = %.4f%s\n",
            k[[1]], k[[2]], k[[3]], s$critical[1], bound(s)))

