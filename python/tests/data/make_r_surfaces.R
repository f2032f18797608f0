# Writes r_surfaces.csv: R's surface kappa, critical value and bound for
# shared fits over a rectangle, the data's hull and a polygon (hex floats).
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_surfaces.R
library(sorvin)
aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
poly <- cbind(c(3, 18, 20, 8), c(60, 58, 80, 92))
fits <- list(
  quadratic = lm(Ozone ~ poly(Wind, Temp, degree = 2), aq),
  interaction = lm(Ozone ~ Wind * Temp, aq)
)
regions <- list(rectangle = NULL, hull = "hull", polygon = poly)
hex <- function(v) sprintf("%a", v)
rows <- list()
for (f in names(fits)) for (r in names(regions)) {
  b <- simultaneous_band(fits[[f]], along = c("Wind", "Temp"), region = regions[[r]], n = 5)
  k <- attr(b, "kappa")
  rows[[length(rows) + 1]] <- data.frame(
    fit = f, region = r, kappa0 = hex(k[1]), kappa1 = hex(k[2]), kappa2 = hex(k[3]),
    critical = hex(b$critical[1]), bound = attr(b, "bound"), df = attr(k, "df"))
}
out <- do.call(rbind, rows)
write.csv(out, file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE),
                                                          value = TRUE))), "r_surfaces.csv"),
          row.names = FALSE)
