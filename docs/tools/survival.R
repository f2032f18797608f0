# Kaplan-Meier bands of survival's lung and veteran data: the critical
# values of both bands per stratum (the markdown table of
# docs/survival.md) and a figure; with "coverage" first, the coverage study instead.  Windows: the
# default and [60, 800] days (lung), [10, 300] (veteran: one arm's last
# patient dies at 411).
#   R_LIBS=build/r/lib Rscript docs/tools/survival.R [docs/survival.png]
#   R_LIBS=build/r/lib Rscript docs/tools/survival.R coverage [samples] [cores]
library(sorvin)
library(survival)
args <- commandArgs(TRUE)

if (length(args) && args[1] == "coverage") {
  reps <- if (length(args) > 1) as.integer(args[2]) else 1000L
  cores <- if (length(args) > 2) as.integer(args[3]) else 4L
  # Exponential times (S = exp(-t)), uniform censoring on [0, 4] (light,
  # about 24% censored) or [0, 1.5] (heavy, about 48%); sample i of size n
  # seeded 1e6 n + 1000 A + i.  Windows: the default, and the old default
  # (the first event time to the last time with more at risk than events).
  one <- function(i, n, A) {
    set.seed(1e6 * n + 1000 * A + i)
    x <- rexp(n)
    cens <- runif(n, 0, A)
    f <- survfit(Surv(pmin(x, cens), as.integer(x <= cens)) ~ 1)
    old <- list(min(f$time[f$n.event > 0]), max(f$time[f$n.risk > f$n.event]))
    hit <- NULL
    for (m in c("hall-wellner", "equal-precision")) for (w in c("default", "old")) {
      for (tr in c("log-log", "linear", "arcsine")) {
        b <- suppressWarnings(
          if (w == "default") simultaneous_band(f, method = m, transform = tr)
          else simultaneous_band(f, from = old[[1]], to = old[[2]], method = m, transform = tr))
        crit <- attr(b, "critical")
        # Covered: S at each step's start at most the upper end, S at its
        # end at least the lower end.
        hit <- c(hit, all(b$upper >= exp(-pmax(b$time, crit$from)) &
                          b$lower <= exp(-c(b$time[-1], crit$to))))
      }
    }
    hit
  }
  cat("| n | censoring | method | window | log-log | linear | arcsine |\n")
  cat("|---|---|---|---|---|---|---|\n")
  for (n in c(50, 100, 200, 500)) for (A in c(4, 1.5)) {
    hit <- do.call(rbind, parallel::mclapply(seq_len(reps), one, n = n, A = A,
                                             mc.cores = cores))
    p <- colMeans(hit)
    for (k in 0:3) {
      cat(sprintf("| %d | %s | %s | %s | %s |\n", n, if (A == 4) "light" else "heavy",
                  c("Hall-Wellner", "equal precision")[k %/% 2 + 1],
                  c("default", "old default")[k %% 2 + 1],
                  paste(sprintf("%.3f", p[3 * k + 1:3]), collapse = " | ")))
    }
  }
  cat(sprintf("(%d samples; se sqrt(p (1 - p) / %d), 0.0069 at 0.95)\n", reps, reps))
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
cat("| data | method | joint | stratum | window | a_L | a_U | c |\n|---|---|---|---|---|---|---|---|\n")
cat(sprintf("| %s | %s | %s | %s | %g-%g | %.6f | %.4f | %.6f |\n", rows$data, rows$method,
            ifelse(rows$joint, "yes", ""), rows$stratum, rows$from, rows$to, rows$a.lower,
            rows$a.upper, rows$critical), sep = "")

if (length(args)) {
  png(args[1], width = 900, height = 450, res = 100)
  par(mfrow = c(1, 2), mar = c(4, 4, 2, 1))
  plot(simultaneous_band(fits[["lung by sex"]], from = 60, to = 800),
       main = "lung: Hall-Wellner, log-log, days 60-800", cex.main = 1)
  plot(simultaneous_band(fits[["veteran by trt"]], method = "equal-precision",
                         transform = "linear"),
       main = "veteran: equal precision, linear", cex.main = 1)
  invisible(dev.off())
}
