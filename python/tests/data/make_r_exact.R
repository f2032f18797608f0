# Writes r_exact.csv: R's exact arc tails and critical values and Scheffe's
# critical values on shared cases (doubles as C99 hex floats), for the
# Python tests to compare with.
# usage: R_LIBS=build/r/lib Rscript python/tests/data/make_r_exact.R [out.csv]
library(sorvin)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "python/tests/data/r_exact.csv"
ns <- asNamespace("sorvin")
arc_tail <- get("arc_tail", ns)
arc_critical <- get("arc_critical", ns)
scheffe_critical <- get("scheffe_critical", ns)

hex <- function(x) sprintf("%a", x)
thetas <- c(0, 0.3, 2.211945, pi - 0.01, pi, 5, 2 * pi)
dfs <- c(Inf, 3, 48, 1e9)
levels <- c(0.9, 0.95, 0.99, 1 - 1e-6)
cs <- c(-1, 0.5, 2, 3, 6, 12)
rows <- character()
row <- function(fn, a, df, side, x, value)
  sprintf("%s,%s,%s,%s,%s,%s", fn, hex(a), hex(df), side, hex(x), hex(value))
for (th in thetas) for (df in dfs) for (side in c("two.sided", "upper")) {
  rows <- c(rows, row("arc_critical", th, df, side, levels, arc_critical(levels, th, df, side)))
  rows <- c(rows, row("arc_tail", th, df, side, cs, arc_tail(cs, th, df, side)))
}
for (r in c(1, 2, 3, 5, 20, 200)) for (df in dfs)
  rows <- c(rows, row("scheffe_critical", r, df, "two.sided", levels,
                      scheffe_critical(levels, r, df)))
writeLines(c("fn,a,df,side,x,value", rows), out)
cat(length(rows), "rows written to", out, "\n")
