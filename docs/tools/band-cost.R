# The fits of the band benchmark (docs/tools/band-goals.R, sourced by
# docs/tools/bands.R for make bands; docs/tools/critical-agreement.R for
# their critical values): the curve classes on simulated data at a given
# n, and the surfaces.
suppressPackageStartupMessages(library(sorvin))

# The curve classes on n simulated points (seed 20261224), the gam()
# classes only up to gam_upto rows.
curve_fits <- function(n, gam_upto = 1e4) {
  set.seed(20261224)
  x <- stats::runif(n)
  eta <- sin(2 * pi * x) + x
  d <- data.frame(x = x, y = eta + stats::rnorm(n, sd = 0.5), yb = stats::rbinom(n, 1, stats::plogis(eta)))
  for (j in 0:3) d[[paste0("x", j)]] <- stats::runif(n)
  d$y4 <- sin(2 * pi * d$x0) + d$x1^2 + cos(3 * d$x2) + d$x3 + stats::rnorm(n, sd = 0.5)
  s <- function(bs, ...) mgcv::gam(stats::as.formula(sprintf("y ~ s(x, bs = '%s', k = 20)", bs)),
                                   data = d, method = "REML", ...)
  fits <- list(
    `lm ns` = list(fit = lm(y ~ splines::ns(x, df = 8), d)),
    `glm ns` = list(fit = glm(yb ~ splines::ns(x, df = 8), binomial, d)),
    `bam discrete` = list(fit = mgcv::bam(y ~ s(x, k = 20), data = d, discrete = TRUE)))
  if (n <= gam_upto) fits <- c(fits, list(
    `gam tp` = list(fit = s("tp")), `gam cr` = list(fit = s("cr")),
    `gam ps` = list(fit = s("ps")), `gam bs` = list(fit = s("bs")),
    `gam cc` = list(fit = s("cc", knots = list(x = c(0, 1)))),
    `gam 4 smooths` = list(fit = mgcv::gam(y4 ~ s(x0) + s(x1) + s(x2) + s(x3), data = d,
                                           method = "REML"), args = list(along = "x2"))))
  fits
}

# The surfaces on 2,000 simulated points (seed 20261225; bam on 200,000
# more, loess on 1,000 and 10,000) and on airquality: each a fit, the two
# covariates of its surface and its region (NULL for the rectangle).
surface_fits <- function() {
  set.seed(20261225)
  n <- 2000
  d <- data.frame(x = stats::runif(n), z = stats::runif(n))
  d$y <- sin(3 * d$x) * cos(2 * d$z) + d$z + stats::rnorm(n, sd = 0.3)
  aq <- stats::na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  te_aq <- mgcv::gam(Ozone ~ te(Wind, Temp, k = 4), data = aq, method = "REML")
  te_d <- mgcv::gam(y ~ te(x, z, k = 5), data = d, method = "REML")
  big <- data.frame(x = stats::runif(2e5), z = stats::runif(2e5))
  big$y <- sin(3 * big$x) * cos(2 * big$z) + big$z + stats::rnorm(2e5, sd = 0.3)
  lo <- function(n) {
    dl <- d[seq_len(n), ]
    if (n > nrow(d)) {
      dl <- data.frame(x = stats::runif(n), z = stats::runif(n))
      dl$y <- sin(3 * dl$x) * cos(2 * dl$z) + dl$z + stats::rnorm(n, sd = 0.3)
    }
    list(fit = stats::loess(y ~ x + z, dl), along = c("x", "z"), region = "hull")
  }
  list(
    `te hull (airquality)` = list(fit = te_aq, along = c("Wind", "Temp"), region = "hull"),
    `te hull` = list(fit = te_d, along = c("x", "z"), region = "hull"),
    `te rectangle` = list(fit = te_d, along = c("x", "z"), region = NULL),
    `s(x) + s(z) hull` = list(fit = mgcv::gam(y ~ s(x) + s(z), data = d, method = "REML"),
                              along = c("x", "z"), region = "hull"),
    `s(x, z, k = 25) rectangle` = list(fit = mgcv::gam(y ~ s(x, z, k = 25), data = d,
                                                       method = "REML"), along = c("x", "z"),
                                       region = NULL),
    `lm quadratic hull` = list(fit = lm(y ~ poly(x, z, degree = 2), d), along = c("x", "z"),
                               region = "hull"),
    `bam s(x) + s(z) hull` = list(fit = mgcv::bam(y ~ s(x) + s(z), data = big, discrete = TRUE),
                                  along = c("x", "z"), region = "hull"),
    `loess hull (airquality)` = list(fit = stats::loess(Ozone ~ Wind + Temp, aq),
                                     along = c("Wind", "Temp"), region = "hull"),
    `loess hull (1e3)` = lo(1000), `loess hull (1e4)` = lo(10000))
}
