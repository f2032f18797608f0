# Coverage of the 95% simultaneous band by simulation: a cubic curve with
# normal errors, refitted many times; a replicate covers when the true
# curve lies inside the band on a fine grid.  Also the pointwise band.
# usage: Rscript examples/coverage.R [replicates] [seed]
#   exits 1 when the simultaneous coverage is below 0.95 - 3 se, above
#   0.95 + 0.02, or the pointwise coverage is not far below (< 0.85).
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
set.seed(seed)

n <- 40
x <- seq(0, 1, length.out = n)
beta <- c(1, -2, 3, 1.5)
X <- cbind(1, x, x^2, x^3)
f <- drop(X %*% beta)
sigma <- 0.3
fit0 <- lm(y ~ x + I(x^2) + I(x^3), data = data.frame(x = x, y = f))
kappa <- tube_kappa(fit0, 0, 1)
nu <- n - ncol(X)
level <- 0.95
cv <- critical_value(kappa, 1, level, df = nu)
tq <- qt(1 - (1 - level) / 2, nu)

grid <- seq(0, 1, length.out = 501)
G <- cbind(1, grid, grid^2, grid^3)
qx <- qr(X)
se_unit <- sqrt(rowSums((G %*% solve(qr.R(qx)))^2))  # se / sigma on the grid

Y <- f + matrix(rnorm(n * reps, sd = sigma), n, reps)
B <- qr.coef(qx, Y)
s <- sqrt(colSums(qr.resid(qx, Y)^2) / nu)
dev <- abs(G %*% (B - beta)) / (se_unit %o% s)   # |fhat - f| / se, grid x reps
worst <- apply(dev, 2, max)
cover <- mean(worst <= cv)
point <- mean(worst <= tq)
se <- sqrt(level * (1 - level) / reps)
cat(sprintf("replicates %d, seed %d: kappa0 = %.5f, c = %.5f (pointwise %.5f)\n",
            reps, seed, kappa[1], cv, tq))
cat(sprintf("simultaneous coverage %.4f (Monte Carlo se %.4f); pointwise band %.4f\n",
            cover, se, point))
ok <- cover >= level - 3 * se && cover <= level + 0.02 && point < 0.85
if (!ok) {
  cat("coverage check FAILED\n")
  quit(status = 1)
}
cat("coverage check passed\n")
