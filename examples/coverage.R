# Coverage of the 95% simultaneous band by simulation, for every class of
# fit: a known curve, responses drawn again and again, the model refitted
# and its band computed by one call; a replicate covers when the target
# lies inside the band at every grid point.  The target is the true curve
# for the parametric fits and for gam (its Bayesian band is built to cover
# the truth); for loess and smooth.spline at a fixed smoothing parameter it
# is the smoother's expectation, the same smoother applied to the noiseless
# curve (their bands leave the bias out, as pointwise ones do).
#
# usage: Rscript examples/coverage.R [replicates] [seed] [table.md]
#   exits 1 when any class's coverage is below 0.95 - 3 se or above
#   0.95 + 0.02 (se the binomial Monte Carlo standard error), or when the
#   pointwise band of the cubic is not far below (>= 0.85).
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
table <- if (length(args) >= 3) args[3] else NA
level <- 0.95
grid_n <- 101L
has_mgcv <- requireNamespace("mgcv", quietly = TRUE)

# One class: `make(y)` fits, `target` is the curve to cover on the grid.
setups <- list(
  list(name = "lm, cubic, normal errors", n = 40, x = seq(0, 1, length.out = 40),
       mean = function(x) 1 - 2 * x + 3 * x^2 + 1.5 * x^3,
       draw = function(m) m + rnorm(length(m), sd = 0.3),
       make = function(d) lm(y ~ x + I(x^2) + I(x^3), d)),
  list(name = "glm, binomial, logit", n = 200, x = seq(0, 1, length.out = 200),
       eta = function(x) -1 + 3 * x - 1.5 * x^2,
       draw = function(m) rbinom(length(m), 1, plogis(m)),
       make = function(d) glm(y ~ x + I(x^2), binomial, d)),
  list(name = "glm, Poisson, log", n = 100, x = seq(0, 1, length.out = 100),
       eta = function(x) 1 + x - 1.2 * x^2,
       draw = function(m) rpois(length(m), exp(m)),
       make = function(d) glm(y ~ x + I(x^2), poisson, d)),
  if (has_mgcv)
    list(name = "gam, s(x), REML", n = 200, x = seq(0, 1, length.out = 200),
         mean = function(x) sin(2 * pi * x) + x,
         draw = function(m) m + rnorm(length(m), sd = 0.4),
         make = function(d) mgcv::gam(y ~ s(x, k = 10), data = d, method = "REML")),
  list(name = "loess, span 0.5", n = 100, x = seq(0, 1, length.out = 100),
       mean = function(x) sin(2 * pi * x) + x, smoother = TRUE,
       draw = function(m) m + rnorm(length(m), sd = 0.4),
       make = function(d) loess(y ~ x, d, span = 0.5)),
  list(name = "smooth.spline, df 8", n = 100, x = seq(0, 1, length.out = 100),
       mean = function(x) sin(2 * pi * x) + x, smoother = TRUE,
       draw = function(m) m + rnorm(length(m), sd = 0.4),
       make = function(d) smooth.spline(d$x, d$y, df = 8))
)
setups <- Filter(Negate(is.null), setups)

predict_grid <- function(fit, g) {
  if (inherits(fit, "smooth.spline")) return(predict(fit, g)$y)
  unname(predict(fit, data.frame(x = g)))
}

run <- function(s) {
  truth <- if (is.null(s$eta)) s$mean else s$eta
  m <- truth(s$x)
  g <- seq(0, 1, length.out = grid_n)
  # The target: the truth, or the smoother's expectation on the grid.
  # (loess's span and smooth.spline's df fix the operator from x alone.)
  target <- if (isTRUE(s$smoother)) predict_grid(s$make(data.frame(x = s$x, y = m)), g)
            else truth(g)
  cover <- logical(reps)
  crit <- numeric(reps)
  t0 <- proc.time()[[3]]
  for (r in seq_len(reps)) {
    d <- data.frame(x = s$x, y = s$draw(m))
    fit <- s$make(d)
    b <- simultaneous_band(fit, level, from = 0, to = 1, n = grid_n)
    cover[r] <- all(b$lower <= target & target <= b$upper)
    crit[r] <- b$critical[1]
  }
  p <- mean(cover)
  data.frame(class = s$name, n = s$n, replicates = reps, coverage = p,
             mc_se = sqrt(level * (1 - level) / reps), critical = mean(crit),
             seconds_per_band = (proc.time()[[3]] - t0) / reps)
}

set.seed(seed)
res <- do.call(rbind, lapply(setups, run))

# The pointwise band of the cubic, for scale: it must cover far less often.
x <- setups[[1]]$x
X <- cbind(1, x, x^2, x^3)
qx <- qr(X)
g <- seq(0, 1, length.out = grid_n)
G <- cbind(1, g, g^2, g^3)
se_unit <- sqrt(rowSums((G %*% solve(qr.R(qx)))^2))
f <- setups[[1]]$mean(x)
Y <- f + matrix(rnorm(length(x) * reps, sd = 0.3), length(x), reps)
B <- qr.coef(qx, Y) - coef(lm(f ~ x + I(x^2) + I(x^3)))
s <- sqrt(colSums(qr.resid(qx, Y)^2) / (length(x) - 4))
worst <- apply(abs(G %*% B) / (se_unit %o% s), 2, max)
pointwise <- mean(worst <= qt(1 - (1 - level) / 2, length(x) - 4))

res$ok <- res$coverage >= level - 3 * res$mc_se & res$coverage <= level + 0.02
cat(sprintf("replicates %d per class, seed %d, %d grid points, level %.2f\n",
            reps, seed, grid_n, level))
print(format(res, digits = 4), row.names = FALSE)
cat(sprintf("pointwise band of the cubic: coverage %.4f\n", pointwise))

if (!is.na(table)) {
  lines <- c(
    sprintf("Coverage of the %g%% simultaneous band: %d replicates per class, seed %d, %d grid points on [0, 1]; `Rscript examples/coverage.R %d %d`.",
            100 * level, reps, seed, grid_n, reps, seed), "",
    "| fit | n | coverage | MC se | mean critical value | seconds per band |",
    "|---|---:|---:|---:|---:|---:|",
    sprintf("| %s | %d | %.4f | %.4f | %.4f | %.4f |", res$class, res$n, res$coverage,
            res$mc_se, res$critical, res$seconds_per_band), "",
    sprintf("The pointwise 95%% band of the cubic covers the whole curve in %.4f of the replicates.",
            pointwise))
  writeLines(lines, table)
}
if (!all(res$ok) || pointwise >= 0.85) {
  cat("coverage check FAILED\n")
  quit(status = 1)
}
cat("coverage check passed\n")
