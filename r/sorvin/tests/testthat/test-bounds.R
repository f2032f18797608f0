# The band's critical value: exact for directions of rank 1 and of rank 2
# along a curve, otherwise the tube formula's value or Scheffe's for the
# rank where that is smaller; critical_value() and tail_probability() of
# the band's kappa say the same.

cars_line <- lm(dist ~ speed, data = cars)

# The angle between two directions.
angle <- function(a, b) acos(min(1, sum(a * b) / sqrt(sum(a^2) * sum(b^2))))

# A fit whose directions (1, sin x, cos x) wind ten times round a small
# circle of the sphere: rank 3 and a long curve.
set.seed(3)
wind_x <- seq(0, 20 * pi, length.out = 200)
wind_fit <- lm(y ~ sin(x) + cos(x), data.frame(x = wind_x, y = 1 + sin(wind_x) + rnorm(200)))

# Directions (sin x, cos x) twice round the circle: rank 2, past a half turn.
set.seed(6)
circle_x <- seq(0, 4 * pi, length.out = 60)
circle_fit <- lm(y ~ 0 + sin(x) + cos(x), data.frame(x = circle_x, y = sin(circle_x) + rnorm(60)))

# Directions (1, x^2) over [-1.3, 2]: rank 2, turning back at x = 0, which
# is no point of any grid the band uses.
set.seed(4)
back_x <- seq(-1.3, 2, length.out = 40)
back_fit <- lm(y ~ I(x^2), data.frame(x = back_x, y = back_x^2 + rnorm(40)))
back_u <- tube_directions(back_fit, c(0, 2))$u
back_extent <- angle(back_u[, 1], back_u[, 2])

# The derivative of a quadratic, by differences of the rows: directions
# (0, 1, 2 x), a plane, whose arc runs between the ends' directions.
quad_fit <- lm(dist ~ speed + I(speed^2), data = cars)
quad_u <- tube_directions(quad_fit, c(4, 25), deriv = 1)$u
quad_extent <- angle(quad_u[, 1], quad_u[, 2])

set.seed(2)
random_rows <- matrix(rnorm(300), 100, 3)
line_rows <- t(backsolve(qr.R(cars_line$qr), rbind(1, seq(4, 25, length.out = 50)),
                         transpose = TRUE))

# name, band, the expected critical value, the bound, the rank.
cases <- list(
  list("cars line over [4, 25]", function() simultaneous_band(cars_line, 0.95, 4, 25),
       2.50164, "exact", 2L),
  list("cars line over [-100, 100]",
       function() suppressWarnings(simultaneous_band(cars_line, 0.95, -100, 100)),
       2.52611, "exact", 2L),
  # One side of a line that never turns back: the tube formula is exact.
  list("cars line, upper",
       function() simultaneous_band(cars_line, 0.95, 4, 25, side = "upper"),
       critical_value(c(kappa0 = angle(line_rows[1, ], line_rows[50, ]), kappa1 = 1), 1, 0.95,
                      df = 48, side = "upper"), "exact", 2L),
  # Gaussian: no longer above Scheffe's 2.4477 (the tube formula gave 2.5035).
  list("binomial glm", function() simultaneous_band(glm(am ~ wt, binomial, mtcars)),
       2.44535, "exact", 2L),
  list("spline of rank 4, tube below Scheffe",
       function() simultaneous_band(lm(dist ~ splines::ns(speed, df = 3), cars), 0.95, 4, 25),
       2.82983, "tube", 4L),
  list("rank 3, winding", function() simultaneous_band(wind_fit, 0.95, 0, 20 * pi),
       sqrt(3 * qf(0.95, 3, 197)), "scheffe", 3L),
  list("rank 2 twice round the circle", function() simultaneous_band(circle_fit, 0.95, 0, 4 * pi),
       sqrt(2 * qf(0.95, 2, 58)), "exact", 2L),
  list("rank 2 turning back", function() simultaneous_band(back_fit, 0.95, -1.3, 2),
       arc_critical(0.95, back_extent, df = 38), "exact", 2L),
  # The derivative of a line is one direction: the pointwise value.
  list("derivative of a line", function() simultaneous_band(cars_line, deriv = 1),
       qt(0.975, 48), "exact", 1L),
  list("derivative of a line, lower",
       function() simultaneous_band(cars_line, deriv = 1, side = "lower"),
       qt(0.95, 48), "exact", 1L),
  list("derivative of a quadratic", function() simultaneous_band(quad_fit, deriv = 1),
       arc_critical(0.95, quad_extent, df = 47), "exact", 2L),
  list("matrix of random directions",
       function() simultaneous_band(random_rows, estimate = rep(0, 100)),
       sqrt(qchisq(0.95, 3)), "scheffe", 3L),
  list("matrix of a line's directions",
       function() simultaneous_band(line_rows, estimate = rep(0, 50), df = 48),
       2.50164, "exact", 2L),
  list("plane over a rectangle",
       function() simultaneous_band(lm(Ozone ~ Wind + Temp, airquality),
                                    along = c("Wind", "Temp"), n = 11),
       sqrt(3 * qf(0.95, 3, 113)), "scheffe", 3L)
)

test_that("each band takes the smallest valid critical value and says which", {
  for (case in cases) {
    name <- case[[1]]
    b <- case[[2]]()
    k <- attr(b, "kappa")
    c <- b$critical[1]
    expect_identical(attr(b, "bound"), case[[4]], info = name)
    expect_identical(attr(k, "rank"), case[[5]], info = name)
    # A figure written to 5 decimals is met to its last digit; a computed one
    # to 1e-9.
    if (case[[3]] == round(case[[3]], 5)) expect_equal(round(c, 5), case[[3]], info = name)
    else expect_equal(c, case[[3]], tolerance = 1e-9, info = name)
    # Never above Scheffe's value for the rank, nor above the tube formula's.
    df <- attr(b, "df")
    scheffe <- if (is.infinite(df)) sqrt(qchisq(0.95, case[[5]]))
               else sqrt(case[[5]] * qf(0.95, case[[5]], df))
    expect_lte(c, scheffe * (1 + 1e-12), label = name)
    side <- attr(b, "side")
    plain <- unclass(k)[seq_along(k)]
    tube <- critical_value(plain, attr(k, "d"), 0.95, df, side)
    expect_lte(c, tube * (1 + 1e-9), label = name)
    if (case[[4]] == "scheffe") expect_gt(tube, c, label = name)
    # The kappa object gives the band's value, and a tail to match it.
    expect_identical(critical_value(k, level = 0.95, side = side), c, info = name)
    # The band's tail is the bound c solves (for Scheffe's value, its own
    # tail, the smaller), so at c it is 1 - level; the tube formula's tail
    # is the plain one.
    p <- tail_probability(c, k, side = side)
    expect_equal(p, 0.05, tolerance = if (case[[4]] == "exact") 1e-10 else 1e-7, info = name)
    if (case[[4]] == "tube")
      expect_identical(p, tail_probability(c, plain, attr(k, "d"), df, side), info = name)
  }
})

test_that("a plain kappa vector keeps the tube formula", {
  k <- tube_kappa(cars_line, 4, 25)
  expect_equal(round(critical_value(c(k), 1, 0.95, df = 48), 4), 2.5269)
  expect_equal(round(critical_value(k), 5), 2.50164)
  # The levels are vectorised, and NA stays NA.
  lv <- c(0.9, NA, 0.99)
  expect_equal(critical_value(k, level = lv), arc_critical(lv, attr(k, "extent"), 48))
  w <- tube_kappa(wind_fit, 0, 20 * pi)
  expect_equal(critical_value(w, level = lv),
               c(sqrt(3 * qf(0.9, 3, 197)), NA, sqrt(3 * qf(0.99, 3, 197))))
})

test_that("the extent is the arc T covers: between the ends, or less where T turns back", {
  k <- tube_kappa(cars_line, 4, 25)
  expect_equal(attr(k, "extent"), angle(line_rows[1, ], line_rows[50, ]), tolerance = 1e-12)
  # A line's T never turns back: its extent is its length.
  expect_equal(attr(k, "extent"), k[[1]], tolerance = 1e-8)
  kb <- tube_kappa(back_fit, -1.3, 2)
  expect_equal(attr(kb, "extent"), back_extent, tolerance = 1e-10)
  expect_gt(kb[[1]] - attr(kb, "extent"), 1)
  kc <- tube_kappa(circle_fit, 0, 4 * pi)
  expect_identical(attr(kc, "extent"), 2 * pi)
  expect_identical(attr(tube_kappa(wind_fit, 0, 20 * pi), "extent"), 0)
})

test_that("print says which bound gave the critical value", {
  expect_output(print(simultaneous_band(cars_line, 0.95, 4, 25)),
                "critical value 2.5016 \\(exact for directions of rank 2\\)\n")
  expect_output(print(simultaneous_band(wind_fit, 0.95, 0, 20 * pi)),
                paste0("critical value 2.8198 \\(Scheff.'s bound for rank 3: ",
                       "below the tube formula's\\)\n"))
  expect_output(print(simultaneous_band(lm(dist ~ splines::ns(speed, df = 3), cars), 0.95, 4, 25)),
                "critical value 2.8298\n")
  # A cyclic smooth: the band and its kappa say the curve closes and which
  # bound that takes.
  set.seed(21)
  t <- runif(300)
  d <- data.frame(t = t, y = cos(2 * pi * t) + rnorm(300, 0, 0.5))
  cyclic <- mgcv::gam(y ~ s(t, bs = "cc", k = 8), data = d, knots = list(t = c(0, 1)), sp = 1e6)
  b <- simultaneous_band(cyclic, from = 0, to = 1)
  expect_output(print(b), paste0("critical value 2.0623 \\(the closed curve's bound: ",
                                 "up-crossings and the whole curve beyond c\\)\n"))
  expect_output(print(attr(b, "kappa")),
                "over t in \\[0, 1\\] \\(d = 1, a closed curve\\).*closed curve's bound")
  # The pointwise floor (reached where every other bound falls below it).
  attr(b, "bound") <- "pointwise"
  expect_output(print(b), "critical value 2.0623 \\(the pointwise value, above every other bound\\)")
})
