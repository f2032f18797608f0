# Writes r_kappa.csv: R's tube_kappa() on fits that the Python tests refit
# with statsmodels (same data, same design), kappa0 as a C99 hex float;
# and the data, cars.csv and mtcars.csv, so that the tests need no R.
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_kappa.R [dir]
library(sorvin)
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1] else "python/tests/data"

write.csv(cars, file.path(dir, "cars.csv"), row.names = FALSE)
write.csv(mtcars[, c("wt", "hp", "am", "carb")], file.path(dir, "mtcars.csv"), row.names = FALSE)

# name, data, R formula, patsy formula, family, from, to, deriv
cases <- list(
  list("line", "cars", dist ~ speed, "dist ~ speed", "gaussian", 4, 25, 0),
  list("quadratic", "cars", dist ~ speed + I(speed^2), "dist ~ speed + I(speed**2)",
       "gaussian", 4, 25, 0),
  list("quadratic slope", "cars", dist ~ speed + I(speed^2), "dist ~ speed + I(speed**2)",
       "gaussian", 4, 25, 1),
  list("spline", "cars", dist ~ splines::bs(speed, df = 5), "dist ~ bs(speed, df=5)",
       "gaussian", 4, 25, 0),
  list("spline inside", "cars", dist ~ splines::bs(speed, df = 5), "dist ~ bs(speed, df=5)",
       "gaussian", 7, 21, 0),
  list("spline slope", "cars", dist ~ splines::bs(speed, df = 5), "dist ~ bs(speed, df=5)",
       "gaussian", 4, 25, 1),
  list("binomial", "mtcars", am ~ wt, "am ~ wt", "binomial", 1.513, 5.424, 0),
  list("poisson", "mtcars", carb ~ wt + hp, "carb ~ wt + hp", "poisson", 1.513, 5.424, 0))

hex <- function(x) sprintf("%a", x)
rows <- vapply(cases, function(k) {
  # The call names the data set itself: the package reads the fit's call.
  # glm's default epsilon stops an iteration before statsmodels does (the
  # binomial kappa0 then differs by 7.5e-6): both are run to convergence.
  fit <- if (k[[5]] == "gaussian") eval(bquote(lm(.(k[[3]]), data = .(as.name(k[[2]])))))
         else eval(bquote(glm(.(k[[3]]), .(as.name(k[[5]])), data = .(as.name(k[[2]])),
                              control = glm.control(epsilon = 1e-14, maxit = 100))))
  along <- if (k[[2]] == "cars") "speed" else "wt"
  kap <- tube_kappa(fit, k[[6]], k[[7]], along = along, deriv = k[[8]])
  sprintf("%s,%s,\"%s\",%s,%s,%s,%s,%d,%s,%s", k[[1]], k[[2]], k[[4]], k[[5]], along,
          hex(k[[6]]), hex(k[[7]]), k[[8]], hex(kap[[1]]), hex(attr(kap, "df")))
}, "")
writeLines(c("case,data,formula,family,along,lower,upper,deriv,kappa0,df", rows),
           file.path(dir, "r_kappa.csv"))
cat(length(rows), "fits written to", file.path(dir, "r_kappa.csv"), "\n")
