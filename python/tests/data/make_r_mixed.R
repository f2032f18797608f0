# Writes sleepstudy.csv (lme4's data) and r_mixed.csv: R's lmer bands of
# the population curve Reaction ~ Days + I(Days^2), with a random
# intercept and with a random slope, on the Gaussian process (df = Inf,
# statsmodels' z) and on lmer's own t process (n - p df), n = 10 points
# over Days in [0, 9], every double as a C99 hex float; r_mixed_vcov.csv
# holds each fit's vcov() (the fixed effects' covariance, row by row).
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_mixed.R [dir]
suppressMessages({library(sorvin); library(lme4)})
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1] else "python/tests/data"
write.csv(sleepstudy, file.path(dir, "sleepstudy.csv"), row.names = FALSE)

hex <- function(x) sprintf("%a", x)
forms <- list(intercept = Reaction ~ Days + I(Days^2) + (1 | Subject),
              slope = Reaction ~ Days + I(Days^2) + (Days | Subject))
out <- NULL
vc <- NULL
for (re in names(forms)) {
  fit <- lmer(forms[[re]], sleepstudy, REML = TRUE)
  V <- as.matrix(vcov(fit))
  vc <- rbind(vc, data.frame(re = re, i = as.vector(row(V)) - 1L, j = as.vector(col(V)) - 1L,
                             value = hex(as.vector(V))))
  for (process in c("gaussian", "t")) {
    b <- if (process == "gaussian") simultaneous_band(fit, n = 10, df = Inf)
         else simultaneous_band(fit, n = 10)
    out <- rbind(out, data.frame(re = re, process = process, x = hex(b$x), fit = hex(b$fit),
                                 se = hex(b$se), lower = hex(b$lower), upper = hex(b$upper),
                                 critical = hex(attr(attr(b, "kappa"), "critical")),
                                 df = hex(attr(b, "df"))))
  }
}
write.csv(out, file.path(dir, "r_mixed.csv"), row.names = FALSE, quote = FALSE)
write.csv(vc, file.path(dir, "r_mixed_vcov.csv"), row.names = FALSE, quote = FALSE)
