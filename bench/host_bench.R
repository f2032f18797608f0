# Critical values in one R process: sorvin's scritval through .C beside
# the same values found with uniroot on a tube sum of pchisq or pf terms
# written in R, for 1,000 coverage levels.
# usage: Rscript host_bench.R path/to/libsorvin.so out.csv
args <- commandArgs(trailingOnly = TRUE)
dyn.load(normalizePath(args[1]))
out_file <- args[2]

levels <- seq(0.5, 0.999, length.out = 1000)
area <- function(j) 2 * pi^(j / 2) / gamma(j / 2)

# Two-sided tube tail in R: the sum sorvin evaluates, term by term.
tail_r <- function(c, kappa, d, nu) {
  j <- d + 1 - (seq_along(kappa) - 1)
  keep <- kappa != 0
  j <- j[keep]
  upper <- if (nu == 0) pchisq(c^2, j, lower.tail = FALSE)
           else pf(c^2 / j, j, nu, lower.tail = FALSE)
  2 * sum(kappa[keep] * upper / area(j))
}

by_uniroot <- function(kappa, d, nu) {
  vapply(levels, function(l) {
    uniroot(function(c) tail_r(c, kappa, d, nu) - (1 - l), c(1e-3, 60),
            tol = 1e-10)$root
  }, 0.0)
}

by_scritval <- function(kappa, d, nu) {
  .C("scritval", as.double(kappa), as.integer(d), as.double(levels),
     as.integer(length(kappa)), as.double(nu), out = double(length(levels)),
     as.integer(length(levels)))$out
}

# Seconds per call of f, the best of `times` timings of `inner` calls.
seconds <- function(f, inner, times = 5) {
  best <- Inf
  for (r in seq_len(times)) {
    t <- system.time(for (k in seq_len(inner)) f())[["elapsed"]]
    best <- min(best, t / inner)
  }
  best
}

cases <- list(
  list(name = "gaussian/d=1", kappa = c(3.7, 2.0), d = 1L, nu = 0),
  list(name = "gaussian/d=3", kappa = c(12, 9, 4, 1), d = 3L, nu = 0),
  list(name = "tprocess/d=1", kappa = c(3.7, 2.0), d = 1L, nu = 20),
  list(name = "tprocess/d=3", kappa = c(12, 9, 4, 1), d = 3L, nu = 20))

rows <- lapply(cases, function(k) {
  own <- by_scritval(k$kappa, k$d, k$nu)
  theirs <- by_uniroot(k$kappa, k$d, k$nu)
  t_own <- seconds(function() by_scritval(k$kappa, k$d, k$nu), 100)
  t_theirs <- seconds(function() by_uniroot(k$kappa, k$d, k$nu), 1, 3)
  data.frame(case = k$name, levels = length(levels),
             scritval_ns_per_level = 1e9 * t_own / length(levels),
             uniroot_ns_per_level = 1e9 * t_theirs / length(levels),
             max_rel_diff = max(abs(own - theirs) / own))
})
table <- do.call(rbind, rows)
write.csv(table, out_file, row.names = FALSE)
print(format(table, digits = 4), row.names = FALSE)
