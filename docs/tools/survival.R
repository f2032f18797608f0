# Kaplan-Meier bands of survival's lung and veteran data: the critical
# values of both bands per stratum (printed as docs/survival.md shows
# them) and a figure; with "coverage" first, the coverage study instead.  Windows: the
# default and [60, 800] days (lung), [10, 300] (veteran: one arm's last
# patient dies at 411).
#   R_LIBS=build/r/lib Rscript docs/tools/survival.R [docs/survival.png]
#   R_LIBS=build/r/lib Rscript docs/tools/survival.R coverage [samples] [n]
library(sorvin)
library(survival)
args <- commandArgs(TRUE)

if (length(args) && args[1] == "coverage") {
  reps <- if (length(args) > 1) as.integer(args[2]) else 1000L
  n <- if (length(args) > 2) as.integer(args[3]) else 200L
  set.seed(20240611)
  # Exponential times (S = exp(-t)), uniform censoring on [0, 3]; windows:
  # the default, and from the 10th event to where 20 remain at risk.
  cases <- expand.grid(transform = c("log-log", "linear", "arcsine"),
                       method = c("hall-wellner", "equal-precision"),
                       window = c("default", "10th event to 20 at risk"),
                       stringsAsFactors = FALSE)
  hit <- matrix(NA, reps, nrow(cases))
  for (r in seq_len(reps)) {
    x <- rexp(n)
    cens <- runif(n, 0, 3)
    f <- survfit(Surv(pmin(x, cens), as.integer(x <= cens)) ~ 1)
    ev <- f$time[f$n.event > 0]
    for (k in seq_len(nrow(cases))) {
      w <- if (cases$window[k] == "default") list(NULL, NULL)
           else list(ev[10], max(f$time[f$n.risk >= 20]))
      b <- simultaneous_band(f, from = w[[1]], to = w[[2]], method = cases$method[k],
                             transform = cases$transform[k])
      crit <- attr(b, "critical")
      # Covered: S at each step's start at most the upper end, S at its end
      # at least the lower end.
      hit[r, k] <- all(b$upper >= exp(-pmax(b$time, crit$from)) &
                       b$lower <= exp(-c(b$time[-1], crit$to)))
    }
  }
  cases$coverage <- colMeans(hit)
  cases$se <- sqrt(cases$coverage * (1 - cases$coverage) / reps)
  print(cases, digits = 3, row.names = FALSE)
  quit(save = "no")
}

fits <- list(
  "lung" = survfit(Surv(time, status) ~ 1, data = lung),
  "lung by sex" = survfit(Surv(time, status) ~ sex, data = lung),
  "veteran by trt" = survfit(Surv(time, status) ~ trt, data = veteran))
rows <- NULL
for (name in names(fits)) {
  for (m in c("hall-wellner", "equal-precision")) {
    for (joint in c(FALSE, TRUE)) {
      if (joint && is.null(fits[[name]]$strata)) next
      for (w in list(NULL, if (startsWith(name, "lung")) c(60, 800) else c(10, 300))) {
        crit <- attr(simultaneous_band(fits[[name]], method = m, joint = joint, from = w[1],
                                       to = w[2]), "critical")
        rows <- rbind(rows, data.frame(data = name, method = m, joint = joint, crit))
      }
    }
  }
}
rows$critical <- sprintf("%.6f", rows$critical)
print(rows, digits = 4, row.names = FALSE)

if (length(args)) {
  png(args[1], width = 900, height = 450, res = 100)
  par(mfrow = c(1, 2), mar = c(4, 4, 2, 1))
  plot(simultaneous_band(fits[["lung by sex"]], from = 60, to = 800),
       main = "lung: Hall-Wellner, log-log, [60, 800]")
  plot(simultaneous_band(fits[["veteran by trt"]], method = "equal-precision",
                         transform = "linear"),
       main = "veteran: equal precision, linear")
  dev.off()
}
