# Writes lung.csv and veteran.csv (survival's data: lung's ph.ecog as
# ph_ecog, its status as 0/1 for censored/dead) and R's bands on them:
# r_cox.csv, coxph (ties = "breslow", statsmodels PHReg's) bands of the
# log hazard ratio of age against its median and of the hazard ratio, on
# n = 10 points over the range of age, each side; r_survfit.csv, the
# Kaplan-Meier bands of lung and veteran (one curve each), every method
# and transform, at the default window and at one given.  Every double is
# a C99 hex float.
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_survival.R [dir]
suppressMessages({library(sorvin); library(survival)})
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1] else "python/tests/data"
lung1 <- survival::lung
lung1$status <- lung1$status - 1L
names(lung1)[names(lung1) == "ph.ecog"] <- "ph_ecog"
write.csv(lung1, file.path(dir, "lung.csv"), row.names = FALSE, na = "")
write.csv(survival::veteran, file.path(dir, "veteran.csv"), row.names = FALSE)

hex <- function(x) sprintf("%a", x)
forms <- list(linear = Surv(time, status) ~ age + sex + ph_ecog,
              quadratic = Surv(time, status) ~ age + I(age^2) + sex + ph_ecog,
              strata = Surv(time, status) ~ age + I(age^2) + ph_ecog + strata(sex))
out <- NULL
for (model in names(forms)) {
  # Newton run to convergence (statsmodels' own is as tight).
  fit <- coxph(forms[[model]], lung1, ties = "breslow",
               control = coxph.control(eps = 1e-12, toler.chol = 1e-13, iter.max = 100))
  for (side in c("two.sided", "upper", "lower")) for (type in c("link", "response")) {
    b <- simultaneous_band(fit, along = "age", n = 10, side = side, type = type)
    out <- rbind(out, data.frame(model = model, side = side, type = type, x = hex(b$x),
                                 fit = hex(b$fit), se = hex(b$se), lower = hex(b$lower),
                                 upper = hex(b$upper),
                                 critical = hex(attr(attr(b, "kappa"), "critical")),
                                 reference = hex(attr(b, "reference"))))
  }
}
write.csv(out, file.path(dir, "r_cox.csv"), row.names = FALSE, quote = FALSE)

km <- NULL
sets <- list(lung = survfit(Surv(time, status) ~ 1, lung1),
             veteran = survfit(Surv(time, status) ~ 1, survival::veteran))
windows <- list(lung = c(100, 700), veteran = c(20, 400))
cases <- rbind(expand.grid(data = names(sets), method = c("hall-wellner", "equal-precision"),
                           transform = c("log-log", "linear", "arcsine"), window = "default",
                           stringsAsFactors = FALSE),
               data.frame(data = names(sets), method = c("hall-wellner", "equal-precision"),
                          transform = c("log-log", "arcsine"), window = "given"))
for (k in seq_len(nrow(cases))) {
  cs <- cases[k, ]
  rownames(cs) <- NULL
  fit <- sets[[cs$data]]
  b <- if (cs$window == "default") simultaneous_band(fit, method = cs$method,
                                                     transform = cs$transform)
       else simultaneous_band(fit, method = cs$method, transform = cs$transform,
                              from = windows[[cs$data]][1], to = windows[[cs$data]][2])
  crit <- attr(b, "critical")
  # Every third row and the last (the times identify them).
  i <- unique(c(seq(1L, nrow(b), by = 3L), nrow(b)))
  km <- rbind(km, data.frame(cs, time = hex(b$time[i]), surv = hex(b$surv[i]),
                             std_err = hex(b$std.err[i]), lower = hex(b$lower[i]),
                             upper = hex(b$upper[i]),
                             pointwise_lower = hex(b$pointwise.lower[i]),
                             pointwise_upper = hex(b$pointwise.upper[i]),
                             critical = hex(b$critical[i]), from = hex(crit$from),
                             to = hex(crit$to), rows = nrow(b)))
}
write.csv(km, file.path(dir, "r_survfit.csv"), row.names = FALSE, quote = FALSE)
