# Bands where the tube formula's premises fail, against simulation: a
# closed curve (no end term), rows that jump (a degree-1 spline's
# derivative, a step term), a surface closed in one direction, and the
# critical value's independence of the grid the band is printed on.
#
# Each simulation draws Z ~ N(0, I) (divided by sqrt(chisq_df / df) for
# the band's t process) 20,000 times and takes the maximum of |<T(x), Z>|
# over a fine grid (at least 1,000 points, both sides of every jump), T
# the unit directions of tube_directions().  The Monte Carlo standard
# error of an exceedance near 0.05 is sqrt(0.05 * 0.95 / 20000) = 0.0015;
# a valid band's is at most 0.05 + 3 se, and a value below the truth that
# a fix removes is exceeded far more often (at least 0.05 + 6 se).

library(splines)

sim_draws <- 20000L
sim_se <- sqrt(0.05 * 0.95 / sim_draws)

# The simulated maxima of |<T(x), Z>| over the columns of U (directions,
# one column per point) for a process with df degrees of freedom.
sim_max <- function(U, df, seed) {
  set.seed(seed)
  T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  out <- numeric(sim_draws)
  for (s in split(seq_len(sim_draws), ceiling(seq_len(sim_draws) / 2000))) {
    Z <- matrix(rnorm(nrow(T) * length(s)), nrow(T))
    if (is.finite(df)) Z <- Z / rep(sqrt(stats::rchisq(length(s), df) / df), each = nrow(T))
    out[s] <- apply(abs(crossprod(T, Z)), 2L, max)
  }
  out
}

# A closed curve: a cyclic smooth of cos(2 pi t) on [0, 1].
set.seed(21)
cc_t <- runif(300)
cc_data <- data.frame(t = cc_t, y = cos(2 * pi * cc_t) + rnorm(300, 0, 0.5))
cyclic_fit <- function(k, sp)
  mgcv::gam(y ~ s(t, bs = "cc", k = k), data = cc_data, knots = list(t = c(0, 1)), sp = sp)
cc_x <- seq(0, 1, length.out = 1000)

# A degree-1 spline's derivative: constant between the knots, jumping at them.
bs1_fit <- lm(dist ~ bs(speed, df = 5, degree = 1), data = cars)
bs1_knots <- attr(bs(cars$speed, df = 5, degree = 1), "knots")
step_fit <- lm(dist ~ speed + I(speed > 15), data = cars)
# Both sides of each jump, and the grid.
sides_of <- function(from, to, jumps)
  sort(c(seq(from, to, length.out = 1000), jumps - 1e-7, jumps + 1e-7))

# name, the band, the points and deriv of the simulation, and the value
# the band had before (NA: none), which the simulation must show too low.
cc_short <- cyclic_fit(8, 1e6)
curve_cases <- list(
  # kappa0 = 0.357: the closed curve's tube value 1.2842 lay below the
  # pointwise 1.9679 and was exceeded in 22.6% of draws.
  list("short closed curve", cc_short, function(fit) simultaneous_band(fit, from = 0, to = 1),
       function(fit) tube_directions(fit, cc_x)$u, 1.2842),
  # kappa0 = 0.113: no critical value at all before.
  list("shorter closed curve", cyclic_fit(8, 1e7),
       function(fit) suppressWarnings(simultaneous_band(fit, from = 0, to = 1)),
       function(fit) tube_directions(fit, cc_x)$u, NA),
  # kappa0 = 16.3: long enough that the end term hardly matters.
  list("long closed curve", cyclic_fit(10, 1e-3),
       function(fit) simultaneous_band(fit, from = 0, to = 1),
       function(fit) tube_directions(fit, cc_x)$u, NA),
  # Five constant directions: kappa0 was 3e-12 and c the pointwise 2.0154.
  list("degree-1 spline's derivative", bs1_fit,
       function(fit) simultaneous_band(fit, deriv = 1, from = 4.5, to = 24.5),
       function(fit) tube_directions(fit, sides_of(4.5, 24.5, bs1_knots), deriv = 1)$u, 2.0154),
  # Refused before, with a zero se at the step that is not there.
  list("step term", step_fit, function(fit) simultaneous_band(fit),
       function(fit) tube_directions(fit, sides_of(4, 25, 15))$u, NA)
)

for (case in curve_cases) {
  test_that(paste0(case[[1]], ": the band covers the simulated maximum"), {
    band <- case[[3]](case[[2]])
    df <- attr(band, "df")
    c <- band$critical[1]
    expect_gte(c, qt(0.975, df))
    m <- sim_max(case[[4]](case[[2]]), df, 101)
    expect_lte(mean(m > c), 0.05 + 3 * sim_se)
    if (!is.na(case[[5]])) expect_gte(mean(m > case[[5]]), 0.05 + 6 * sim_se)
  })
}

test_that("a cyclic smooth's band knows its curve is closed", {
  expect_true(isTRUE(attr(tube_kappa(cc_short, from = 0, to = 1), "closed")))
  band <- simultaneous_band(lm(dist ~ speed, cars))
  expect_false(isTRUE(attr(attr(band, "kappa"), "closed")))
})

# A te() with a cyclic marginal covers a cylinder: its band over the
# rectangle (the cylinder cut open along the seam, the same points) must
# use the rectangle's coefficients, boundary terms and all.
test_that("a surface closed in one direction: the rectangle's band covers the simulation", {
  set.seed(8)
  d <- data.frame(x = runif(400), z = runif(400))
  d$y <- sin(2 * pi * d$x) + d$z + rnorm(400, 0, 0.3)
  fit <- mgcv::gam(y ~ te(x, z, bs = c("cc", "cr"), k = c(6, 4)), data = d,
                   knots = list(x = c(0, 1)))
  band <- suppressWarnings(simultaneous_band(fit, along = c("x", "z"), from = c(0, min(d$z)),
                                             to = c(1, max(d$z))))
  k <- attr(band, "kappa")
  expect_false(isTRUE(attr(k, "closed")))
  # The rectangle's Euler characteristic: kappa2 = 1 - kappa0 / (2 pi).
  expect_equal(k[["kappa2"]], 1 - k[["kappa0"]] / (2 * pi), tolerance = 1e-12)
  expect_gt(k[["kappa1"]], 0)
  g <- seq(0, 1, length.out = 41)
  gz <- seq(min(d$z), max(d$z), length.out = 41)
  P <- cbind(rep(g, 41), rep(gz, each = 41))
  c <- band$critical[1]
  m <- sim_max(tube_directions(fit, P, along = c("x", "z"))$u, attr(band, "df"), 102)
  expect_lte(mean(m > c), 0.05 + 3 * sim_se)
  expect_gte(c, qt(0.975, attr(band, "df")))
})

# The grid a band is printed on does not move its critical value: the
# rank and extent come from the engine's own points.  Before, n = 2 gave
# the exact value of the ends' arc (2.5279 for the quadratic, exceeded in
# 6.8% of draws) and n = 3 Scheffe's for rank 3 (2.8077 for the smooth).
set.seed(1)
sim1 <- mgcv::gamSim(1, n = 400, verbose = FALSE)
grid_cases <- list(
  list("quadratic in speed", lm(dist ~ poly(speed, 2), data = cars), 2.5279),
  list("gam smooth of x2", mgcv::gam(y ~ s(x2), data = sim1), 2.4571)
)
for (case in grid_cases) {
  test_that(paste0(case[[1]], ": the critical value does not depend on n"), {
    bands <- lapply(c(2, 3, 5, 201), function(n) simultaneous_band(case[[2]], n = n))
    cs <- vapply(bands, function(b) b$critical[1], 0)
    # To the last digit: the coefficients come from the engine's points
    # alone, whatever rows the grid asked for before or after them.
    expect_identical(cs, rep(cs[4], 4))
    expect_identical(cs[4], critical_value(tube_kappa(case[[2]])))
    expect_identical(unique(vapply(bands, function(b) attr(b, "bound"), "")),
                     attr(bands[[4]], "bound"))
    r <- attr(bands[[4]], "kappa")
    x <- seq(attr(r, "range")[1], attr(r, "range")[2], length.out = 1000)
    m <- sim_max(tube_directions(case[[2]], x)$u, attr(bands[[4]], "df"), 103)
    expect_lte(mean(m > cs[1]), 0.05 + 3 * sim_se)
    expect_gte(mean(m > case[[3]]), 0.05 + 6 * sim_se)
  })
}

# One side at level 0.5: the pointwise value is 0, the simultaneous one is
# above it.  The exceedance of the band's value over the simulated maximum
# of <T(x), Z> (one side) is at most 0.5 + 3 se, se = sqrt(0.25 / 20000) =
# 0.0035; 0, the pointwise value, is exceeded far more often.
test_that("one-sided bands at level 0.5 cover the simulated maximum", {
  set.seed(33)
  d <- data.frame(x = runif(120), z = runif(120))
  d$y <- sin(4 * d$x) + cos(3 * d$z) + rnorm(120, 0, 0.3)
  d$k <- rpois(120, exp(1 + d$x))
  se <- sqrt(0.25 / sim_draws)
  gx <- seq(0.05, 0.95, length.out = 1000)
  gs <- as.matrix(expand.grid(seq(0.05, 0.95, length.out = 40), seq(0.05, 0.95, length.out = 40)))
  cases <- list(
    list("lm", lm(y ~ ns(x, 4), d), "upper", gx, NULL, 0.05, 0.95),
    list("glm", glm(k ~ ns(x, 3), poisson, d), "lower", gx, NULL, 0.05, 0.95),
    list("gam surface", mgcv::gam(y ~ s(x, z, k = 12), data = d), "upper", gs, c("x", "z"),
         c(0.05, 0.05), c(0.95, 0.95)))
  for (case in cases) {
    fit <- case[[2]]
    band <- simultaneous_band(fit, level = 0.5, side = case[[3]], from = case[[6]],
                              to = case[[7]], along = case[[5]], progress = FALSE)
    c <- band$critical[1]
    expect_gt(c, 0.1)
    U <- tube_directions(fit, case[[4]], along = case[[5]])$u
    if (case[[3]] == "lower") U <- -U
    set.seed(34)
    T <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
    Z <- matrix(rnorm(nrow(T) * sim_draws), nrow(T))
    df <- attr(band, "df")
    if (is.finite(df)) Z <- Z / rep(sqrt(stats::rchisq(sim_draws, df) / df), each = nrow(T))
    m <- apply(crossprod(T, Z), 2L, max)
    expect_lte(mean(m > c), 0.5 + 3 * se, label = case[[1]])
    expect_gt(mean(m > 0), 0.5 + 10 * se, label = case[[1]])
  }
})
