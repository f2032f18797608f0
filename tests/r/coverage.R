# Coverage of the 95% simultaneous band by simulation, for every class of
# fit: a known curve, responses drawn again and again, the model refitted
# and its band computed by one call; a replicate covers when the target
# lies inside the band at every grid point.  The target is the true curve
# for the parametric fits; for loess and smooth.spline at a fixed
# smoothing parameter it is the smoother's expectation, the same smoother
# applied to the noiseless curve (their bands leave the bias out, as
# pointwise ones do).  A gam band is a Bayesian one (Vp): it promises
# coverage of curves drawn from the prior its penalty implies, so each
# replicate draws its true curve from that prior (smoothing parameter
# fixed at a pilot REML value) and covers it.  For one fixed curve under
# REML the same band covers more often than promised; that row is shown
# and not checked.
#
# usage: Rscript tests/r/coverage.R [replicates] [seed] [table.md]
#   exits 1 when any checked class's coverage is below 0.95 - 3 se or
#   above 0.95 + 0.02 (0.95 + 3 se when that is wider; se the binomial
#   Monte Carlo standard error), or when the pointwise band of the cubic
#   is not far below (>= 0.85).
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
table <- if (length(args) >= 3) args[3] else NA
level <- 0.95
grid_n <- 101L
has_mgcv <- requireNamespace("mgcv", quietly = TRUE)
g <- seq(0, 1, length.out = grid_n)

# Curves drawn from the prior of the one penalized smooth term of
# `formula` (e.g. y ~ s(x, k = 10)) with smoothing parameters lambda (from
# a pilot REML fit to `pilot` plus noise) and error sd sigma:
# beta ~ N(0, sigma^2 (sum lambda_j S_j)^+) on the penalties' range, the
# unpenalized part fixed by a standard normal draw; plus an intercept of 1.
# draw() gives the curve at the data, m, and target(b), the curve at the
# points of a band b.
gam_prior <- function(formula, data, sigma, pilot) {
  data$y <- pilot + rnorm(nrow(data), sd = sigma)
  fit <- mgcv::gam(formula, data = data, method = "REML")
  lambda <- fit$sp
  sm <- fit$smooth[[1]]
  S <- Reduce(`+`, Map(`*`, sm$S, lambda))
  e <- eigen(S, symmetric = TRUE)
  r <- sum(e$values > max(e$values) * 1e-10)
  X <- mgcv::PredictMat(sm, data)
  k <- ncol(X)
  list(lambda = lambda, draw = function() {
    b <- e$vectors[, seq_len(r)] %*% (rnorm(r) / sqrt(e$values[seq_len(r)])) * sigma +
      e$vectors[, -seq_len(r), drop = FALSE] %*% rnorm(k - r)
    list(m = 1 + drop(X %*% b), target = function(band) 1 + drop(mgcv::PredictMat(sm, band) %*% b))
  })
}

# One class: the data's covariate x (a vector, or two columns for a
# surface), the true curve (mean or eta) or curve() drawing one anew with
# its target on a band's points, draw(m) the response, make(d) the fit and
# band(fit) its band (default: over [0, 1] on the grid g).
# Surfaces over the unit square (region NULL, the data's range, which the
# corners make the square) or the data's hull: a fixed quadratic, or te()
# surfaces drawn from their prior.
quadratic_setup <- function(name, x, region) {
  f <- function(x1, x2) 1 + x1 - x2 + 2 * x1 * x2 - x1^2 + 0.5 * x2^2
  m <- f(x[, 1], x[, 2])
  list(name = name, n = nrow(x), x = x,
       curve = function() list(m = m, target = function(b) f(b$x1, b$x2)),
       draw = function(m) m + rnorm(length(m), sd = 0.3),
       make = function(d) lm(y ~ poly(x1, x2, degree = 2), d),
       band = function(fit) simultaneous_band(fit, level, along = c("x1", "x2"), n = 21,
                                              region = region))
}
te_setup <- function(name, x, region) {
  nd <- data.frame(x1 = x[, 1], x2 = x[, 2])
  prior <- gam_prior(y ~ te(x1, x2, k = 4), nd, 0.3, sin(3 * nd$x1) * cos(2 * nd$x2))
  list(name = name, n = nrow(x), x = x, curve = prior$draw,
       draw = function(m) m + rnorm(length(m), sd = 0.3),
       make = function(d) mgcv::gam(y ~ te(x1, x2, k = 4), data = d, sp = prior$lambda),
       band = function(fit) simultaneous_band(fit, level, along = c("x1", "x2"), n = 21,
                                              region = region))
}

set.seed(seed)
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
  if (has_mgcv) local({
    x <- seq(0, 1, length.out = 200)
    prior <- gam_prior(y ~ s(x, k = 10), data.frame(x = x), 0.4, sin(2 * pi * x) + x)
    list(name = "gam, s(x), curves from its prior", n = 200, x = x, curve = prior$draw,
         draw = function(m) m + rnorm(length(m), sd = 0.4),
         make = function(d) mgcv::gam(y ~ s(x, k = 10), data = d, sp = prior$lambda))
  }),
  if (has_mgcv)
    list(name = "gam, s(x), REML, one fixed curve", n = 200, x = seq(0, 1, length.out = 200),
         mean = function(x) sin(2 * pi * x) + x, unchecked = TRUE,
         draw = function(m) m + rnorm(length(m), sd = 0.4),
         make = function(d) mgcv::gam(y ~ s(x, k = 10), data = d, method = "REML")),
  quadratic_setup("lm, quadratic surface, unit square",
                  rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1), matrix(runif(192), ncol = 2)), NULL),
  quadratic_setup("lm, quadratic surface, data hull", matrix(runif(200), ncol = 2), "hull"),
  if (has_mgcv)
    te_setup("gam, te(x1, x2), unit square, surfaces from its prior",
             rbind(c(0, 0), c(1, 0), c(0, 1), c(1, 1), matrix(runif(392), ncol = 2)), NULL),
  if (has_mgcv)
    te_setup("gam, te(x1, x2), data hull, surfaces from its prior",
             matrix(runif(400), ncol = 2), "hull"),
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

# A fixed curve and its target on the grid: the truth, or for a smoother
# its expectation (loess's span and smooth.spline's df fix the operator
# from x alone).
fixed_curve <- function(s) {
  truth <- if (is.null(s$eta)) s$mean else s$eta
  m <- truth(s$x)
  tg <- if (isTRUE(s$smoother)) predict_grid(s$make(data.frame(x = s$x, y = m)), g) else truth(g)
  function() list(m = m, target = function(b) tg)
}

# Each class draws from its own stream (seed + its index), so the classes
# can run in parallel and give the same figures as one by one.
run <- function(i) {
  s <- setups[[i]]
  set.seed(seed + i)
  curve <- if (is.null(s$curve)) fixed_curve(s) else s$curve
  band <- if (is.null(s$band)) function(fit) simultaneous_band(fit, level, 0, 1, n = grid_n)
          else s$band
  cover <- logical(reps)
  crit <- numeric(reps)
  t0 <- proc.time()[[3]]
  for (r in seq_len(reps)) {
    cu <- curve()
    y <- s$draw(cu$m)
    d <- if (is.matrix(s$x)) data.frame(x1 = s$x[, 1], x2 = s$x[, 2], y = y)
         else data.frame(x = s$x, y = y)
    b <- band(s$make(d))
    tg <- cu$target(b)
    # Grid points outside a surface's region are NA.
    cover[r] <- all(b$lower <= tg & tg <= b$upper, na.rm = TRUE)
    crit[r] <- b$critical[1]
  }
  data.frame(class = s$name, n = s$n, replicates = reps, coverage = mean(cover),
             mc_se = sqrt(level * (1 - level) / reps), critical = mean(crit),
             seconds_per_band = (proc.time()[[3]] - t0) / reps, checked = !isTRUE(s$unchecked))
}

cores <- if (.Platform$OS.type == "unix") min(length(setups), parallel::detectCores()) else 1L
res <- do.call(rbind, parallel::mclapply(seq_along(setups), run, mc.cores = cores))

# The pointwise band of the cubic, for scale: it must cover far less often.
set.seed(seed)
x <- setups[[1]]$x
X <- cbind(1, x, x^2, x^3)
qx <- qr(X)
G <- cbind(1, g, g^2, g^3)
se_unit <- sqrt(rowSums((G %*% solve(qr.R(qx)))^2))
f <- setups[[1]]$mean(x)
Y <- f + matrix(rnorm(length(x) * reps, sd = 0.3), length(x), reps)
B <- qr.coef(qx, Y) - coef(lm(f ~ x + I(x^2) + I(x^3)))
s <- sqrt(colSums(qr.resid(qx, Y)^2) / (length(x) - 4))
worst <- apply(abs(G %*% B) / (se_unit %o% s), 2, max)
pointwise <- mean(worst <= qt(1 - (1 - level) / 2, length(x) - 4))

# The upper bound is 0.02 above the level, or 3 se where a class has too
# few replicates for 0.02 to be that (the lean runs in make test).
res$ok <- !res$checked | (res$coverage >= level - 3 * res$mc_se &
                          res$coverage <= level + pmax(0.02, 3 * res$mc_se))
cat(sprintf("replicates %d per class, seed %d, %d grid points, level %.2f\n",
            reps, seed, grid_n, level))
print(format(res, digits = 4), row.names = FALSE)
cat(sprintf("pointwise band of the cubic: coverage %.4f\n", pointwise))

if (!is.na(table)) {
  lines <- c(
    sprintf("Coverage of the %g%% simultaneous band: %d replicates per class, seed %d, %d grid points on [0, 1]; `Rscript tests/r/coverage.R %d %d`.",
            100 * level, reps, seed, grid_n, reps, seed), "",
    "| fit | n | coverage | MC se | mean critical value | seconds per band | checked |",
    "|---|---:|---:|---:|---:|---:|---|",
    sprintf("| %s | %d | %.4f | %.4f | %.4f | %.4f | %s |", res$class, res$n, res$coverage,
            res$mc_se, res$critical, res$seconds_per_band, ifelse(res$checked, "yes", "no")),
    "",
    sprintf("The pointwise 95%% band of the cubic covers the whole curve in %.4f of the replicates.",
            pointwise))
  writeLines(lines, table)
}
if (!all(res$ok) || pointwise >= 0.85) {
  cat("coverage check FAILED\n")
  quit(status = 1)
}
cat("coverage check passed\n")
