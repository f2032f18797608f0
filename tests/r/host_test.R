# The library inside a real R: loaded with dyn.load, called through .C with
# every argument an R vector of the right storage type.
# usage: Rscript host_test.R path/to/libsorvin.so
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[1])
dyn.load(lib)

passed <- 0L
failed <- 0L
check <- function(what, ok) {
  if (isTRUE(ok)) {
    passed <<- passed + 1L
  } else {
    failed <<- failed + 1L
    cat("FAILED:", what, "\n")
  }
}

scritval <- function(kappa, d, levels, nu = 0, m = length(kappa),
                     out = double(length(levels))) {
  .C("scritval", as.double(kappa), as.integer(d), as.double(levels),
     as.integer(m), as.double(nu), out = as.double(out),
     as.integer(length(levels)))$out
}
stailp <- function(c, kappa, d, nu = 0, m = length(kappa)) {
  .C("stailp", as.double(c), as.double(kappa), as.integer(m), as.integer(d),
     as.double(nu), out = double(length(c)), as.integer(length(c)))$out
}

levels <- c(0.8, 0.9, 0.95, 0.99, 0.999)
tol <- 1e-9  # the solver stops at a relative 1e-10 in the tail

# One coefficient in dimension 1: the pointwise two-sided quantiles.
check("Gaussian quantiles",
      isTRUE(all.equal(scritval(1, 0, levels), qnorm(1 - (1 - levels) / 2),
                       tolerance = tol)))
for (nu in c(3, 10, 30, 1000)) {
  check(paste("t quantiles, nu =", nu),
        isTRUE(all.equal(scritval(1, 0, levels, nu), qt(1 - (1 - levels) / 2, nu),
                         tolerance = tol)))
}
cs <- c(0.5, 1.0, 1.96, 3.0, 5.0)
check("Gaussian tail", isTRUE(all.equal(stailp(cs, 1, 0), 2 * pnorm(-cs),
                                        tolerance = 1e-12)))
for (nu in c(3, 10, 30)) {
  check(paste("t tail, nu =", nu),
        isTRUE(all.equal(stailp(cs, 1, 0, nu), 2 * pt(-cs, nu), tolerance = 1e-12)))
}

# A straight line over the whole real line: the Working-Hotelling band.
for (nu in c(5, 20, 100)) {
  check(paste("Working-Hotelling, nu =", nu),
        isTRUE(all.equal(scritval(c(pi, 0), 1, levels, nu),
                         sqrt(2 * qf(levels, 2, nu)), tolerance = tol)))
}
check("Scheffe, Gaussian",
      isTRUE(all.equal(scritval(c(pi, 0), 1, levels), sqrt(qchisq(levels, 2)),
                       tolerance = tol)))

# No levels: nothing is written.
sentinel <- c(-7, -7)
out <- .C("scritval", 1, 0L, c(0.9, 0.95), 1L, 0, out = sentinel, 0L)$out
check("n = 0 writes nothing (scritval)", identical(out, sentinel))
out <- .C("stailp", c(1, 2), 1, 1L, 0L, 0, out = sentinel, 0L)$out
check("n = 0 writes nothing (stailp)", identical(out, sentinel))

# Levels outside (0, 1) give 2.
check("invalid levels", identical(scritval(1, 0, c(1, 0, 1.5, -0.2)), rep(2, 4)))

# Round trip: the tail at the critical value is 1 - level.
kappa <- c(12, 4.5, 1)
for (nu in c(0, 15)) {
  cv <- scritval(kappa, 2, levels, nu)
  check(paste("round trip, nu =", nu),
        isTRUE(all.equal(stailp(cv, kappa, 2, nu), 1 - levels, tolerance = tol)))
}

# Inside R the sphere areas above dimension 9 come from R's own log-gamma:
# at c = 0 the tail of one coefficient in dimension j is 2 / area(j), so it
# must equal the area formed from R's lgamma bit for bit.  At these j R's
# lgamma and the C library's differ in the last bit.
for (j in c(13, 15, 16, 20)) {
  area <- 2 * exp(((j * 1.1447298858494002) * 0.5) - lgamma(j * 0.5))
  check(paste("host log-gamma, j =", j), identical(stailp(0, 1, j - 1), 2 * (1 / area)))
}

cat(sprintf("R host: %d passed, %d failed\n", passed, failed))
quit(status = if (failed == 0L) 0L else 1L)
