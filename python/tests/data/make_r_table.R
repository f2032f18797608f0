# Writes r_table.csv: R's critical_value() and tail_probability() on a grid
# of shared cases, every double as a C99 hex float, so that the Python
# tests compare bit for bit without R.  "error" marks a case R refuses.
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_table.R [out.csv]
library(sorvin)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "python/tests/data/r_table.csv"

hex <- function(x) ifelse(is.na(x), "nan", sprintf("%a", x))
cases <- list(
  list(1, 0), list(c(pi, 0), 1), list(c(3, 1), 1), list(c(5.431, 1), 1),
  list(c(26.0184, 1), 1), list(c(2.7192, 0), 1), list(c(6, 2, 1), 2),
  list(c(10.4226, 4.6497, -0.6588), 2), list(c(40, 12, 3, 1), 3),
  # Spheres above dimension 9: areas from the host's log-gamma.
  list(c(50, 10), 9), list(c(200, 30, 5), 12))
dfs <- c(Inf, 3, 46, 1e9)
levels <- c(0.5, 0.8, 0.9, 0.95, 0.99, 0.999, 1 - 1e-6, 1 - 1e-10, 1 - 2^-50)
cs <- c(0.3, 1, 2, 3, 5, 8, 12, 20, 30, 37, 1e3, 1e50, 1e100)

rows <- character()
row <- function(fn, k, d, df, side, x, value)
  sprintf("%s,%s,%d,%s,%s,%s,%s", fn, paste(hex(k), collapse = " "), d, hex(df), side,
          hex(x), value)
for (case in cases) {
  k <- case[[1]]; d <- case[[2]]
  for (df in dfs) {
    for (side in c("two.sided", "upper")) for (lv in levels) {
      v <- tryCatch(hex(critical_value(k, d, lv, df = df, side = side)),
                    error = function(e) "error")
      rows <- c(rows, row("critical_value", k, d, df, side, lv, v))
    }
    for (side in c("two.sided", "lower"))
      rows <- c(rows, row("tail_probability", k, d, df, side, cs,
                          hex(tail_probability(cs, k, d, df = df, side = side))))
  }
}
writeLines(c("fn,kappa,d,df,side,x,value", rows), out)
cat(length(rows), "rows written to", out, "\n")
