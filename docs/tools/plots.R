# Plots of the performance report, from the CSV files report.py writes.
# usage: Rscript plots.R RUN_DIR OUT_DIR
args <- commandArgs(trailingOnly = TRUE)
run_dir <- args[1]
out_dir <- args[2]
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
colours <- c(sorvin = "#1b9e77", "Boost.Math" = "#d95f02", GSL = "#7570b3")

open_png <- function(name, width = 1000, height = 600) {
  png(file.path(out_dir, name), width = width, height = height, res = 110)
}

# Speed: peer time / sorvin time per function, log scale, 1 = parity.
speed <- read.csv(file.path(run_dir, "speed.csv"))
ratio <- tapply(speed$ratio, list(speed$library, factor(speed$what,
                unique(speed$what))), identity)
open_png("speed.png", 1100, 650)
par(mar = c(10, 5, 3, 1))
barplot(ratio, beside = TRUE, log = "y", las = 2, col = colours[rownames(ratio)],
        ylab = "peer time / sorvin time", main = "Speed ratio (above 1: sorvin faster)")
legend("topleft", legend = rownames(ratio), fill = colours[rownames(ratio)], bty = "n")
abline(h = 1, lty = 2)
invisible(dev.off())

# Accuracy: max and median ulps per function and range, the three side by side.
acc <- read.csv(file.path(run_dir, "accuracy_plot.csv"))
acc$max_ulp[!is.finite(acc$max_ulp)] <- 1e16
floor_ulp <- function(v) pmax(v, 0.1)
cases <- unique(acc$what)
open_png("accuracy.png", 1100, 900)
par(mar = c(5, 17, 3, 1))
y <- seq_along(cases)
plot(NULL, xlim = c(0.1, 1e13), ylim = c(0.5, length(cases) + 0.5), log = "x", yaxt = "n",
     xlab = "ulps (filled: max, open: median; 0 drawn at 0.1)", ylab = "",
     main = "Error against mpmath")
axis(2, at = y, labels = cases, las = 1, cex.axis = 0.8)
abline(h = y, col = "grey90")
offset <- c(sorvin = 0.2, "Boost.Math" = 0, GSL = -0.2)
for (lib in names(colours)) {
  s <- acc[acc$library == lib, ]
  at <- match(s$what, cases) + offset[[lib]]
  points(floor_ulp(s$max_ulp), at, pch = 19, col = colours[[lib]])
  points(floor_ulp(s$median_ulp), at, pch = 1, col = colours[[lib]])
}
legend("topright", legend = names(colours), col = colours, pch = 19, bty = "n")
invisible(dev.off())

# Growth in the shapes: igamma and ibeta at x at the mean.
growth <- read.csv(file.path(run_dir, "growth.csv"))
open_png("growth-shapes.png", 1100, 500)
par(mfrow = c(1, 2), mar = c(5, 5, 3, 1))
for (fn in c("igamma", "ibeta")) {
  g <- growth[growth$series == fn, ]
  plot(NULL, xlim = range(g$x), ylim = range(g$ns), log = "xy", xlab = "shape",
       ylab = "ns per call", main = if (fn == "igamma") "igamma(a, a)" else "ibeta(1/2, a, a)")
  for (lib in names(colours)) {
    s <- g[g$library == lib, ]
    s <- s[order(s$x), ]
    lines(s$x, s$ns, type = "b", pch = 19, col = colours[[lib]])
  }
  legend("topleft", legend = names(colours), col = colours, lwd = 1, pch = 19, bty = "n")
}
invisible(dev.off())

# Growth in the terms: critval with d + 1 terms, per call and per step and term.
open_png("growth-critval.png", 1100, 500)
par(mfrow = c(1, 2), mar = c(5, 5, 3, 1))
g <- growth[grepl("^critval", growth$series), ]
series <- unique(g$series)
draw <- function(y, ylab, main) {
  plot(NULL, xlim = range(g$x), ylim = c(0, max(y)), xlab = "d (terms: d + 1)", ylab = ylab,
       main = main)
  for (k in seq_along(series)) {
    on <- g$series == series[k]
    o <- order(g$x[on])
    lines(g$x[on][o], y[on][o], type = "b", pch = 19, cex = 0.6, col = k)
  }
  legend("topleft", legend = sub("critval ", "", series), col = seq_along(series), lwd = 1,
         bty = "n")
}
draw(g$ns / 1000, "microseconds per call", "critval, alpha = 0.05")
draw(g$ns / (g$evaluations * (g$x + 1)), "ns per solver step and term", "cost of one term")
invisible(dev.off())
