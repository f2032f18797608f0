# The ggplot2 layer: its computed data are simultaneous_band() of the same
# fit in each group and panel, with the pointwise band beside it; the
# legend; the refusals.

skip_if_not_installed("ggplot2")

# The band of one group's data as the layer fits it, and the pointwise one.
group_reference <- function(d, method, formula, args, type, n) {
  d <- data.frame(x = d$x, y = d$y)
  fitter <- switch(method, lm = lm, glm = glm, loess = loess, gam = mgcv::gam)
  fit <- do.call(fitter, c(list(formula = formula, data = d), args))
  b <- simultaneous_band(fit, from = min(d$x), to = max(d$x), n = n, along = "x", type = type)
  list(band = b, pointwise = pointwise_bounds(b))
}

test_that("the layer's data are simultaneous_band() of each group's fit", {
  skip_if_not_installed("mgcv")
  mt <- transform(mtcars, vs = factor(vs))
  cases <- list(
    list(name = "lm, a spline per facet", data = ggplot2::mpg, x = "displ", y = "hwy",
         by = "drv", facet = TRUE, method = "lm", formula = y ~ splines::ns(x, 3),
         args = list(), type = "link"),
    list(name = "glm, logistic per colour", data = mt, x = "wt", y = "am", by = "vs",
         facet = FALSE, method = "glm", formula = y ~ x, args = list(family = binomial),
         type = "response"),
    list(name = "gam per colour", data = ggplot2::mpg, x = "displ", y = "hwy", by = "year",
         facet = FALSE, method = "gam", formula = y ~ s(x, k = 5), args = list(),
         type = "link"),
    list(name = "loess per facet", data = mt, x = "hp", y = "mpg", by = "vs", facet = TRUE,
         method = "loess", formula = y ~ x, args = list(span = 0.9), type = "link"))
  n <- 21L
  for (case in cases) {
    d <- case$data
    d$g <- factor(d[[case$by]])
    map <- ggplot2::aes(x = .data[[case$x]], y = .data[[case$y]])
    if (!case$facet) map$colour <- quote(g)
    p <- ggplot2::ggplot(d, map) +
      geom_simultaneous_band(method = case$method, formula = case$formula,
                             method.args = case$args, n = n)
    if (case$facet) p <- p + ggplot2::facet_wrap(~g)
    ld <- ggplot2::layer_data(p, 1L)
    key <- if (case$facet) ld$PANEL else ld$group
    expect_identical(length(unique(key)), nlevels(d$g), label = case$name)
    for (k in seq_len(nlevels(d$g))) {
      lev <- levels(d$g)[k]
      sub <- d[d$g == lev, ]
      ref <- group_reference(data.frame(x = sub[[case$x]], y = sub[[case$y]]), case$method,
                             case$formula, case$args, case$type, n)
      mine <- ld[as.integer(key) == k, ]
      sim <- mine[mine$band == "simultaneous", ]
      pw <- mine[mine$band == "pointwise", ]
      info <- paste(case$name, lev)
      expect_identical(nrow(sim), n, label = info)
      expect_equal(sim$x, ref$band$x, tolerance = 1e-12, label = info)
      expect_equal(sim$y, ref$band$fit, tolerance = 1e-12, label = info)
      expect_equal(sim$ymin, ref$band$lower, tolerance = 1e-12, label = info)
      expect_equal(sim$ymax, ref$band$upper, tolerance = 1e-12, label = info)
      expect_equal(cbind(pw$ymin, pw$ymax), unname(ref$pointwise), tolerance = 1e-12,
                   label = info)
      # The pointwise band lies inside the simultaneous one (on the response
      # scale of a logistic fit both may reach 0 or 1).
      expect_true(all(pw$ymin >= sim$ymin & pw$ymax <= sim$ymax), label = info)
      expect_gt(mean(pw$ymax - pw$ymin < sim$ymax - sim$ymin), 0.5, label = info)
    }
  }
})

test_that("pointwise = FALSE drops the pointwise band and its legend entry", {
  p <- ggplot2::ggplot(ggplot2::mpg, ggplot2::aes(displ, hwy, colour = drv))
  for (pointwise in c(TRUE, FALSE)) {
    q <- p + geom_simultaneous_band(pointwise = pointwise, n = 11, level = 0.9)
    ld <- ggplot2::layer_data(q)
    expect_identical(nrow(ld), 3L * 11L * (1L + pointwise))
    expect_setequal(as.character(ld$band), c("simultaneous", if (pointwise) "pointwise"))
    built <- ggplot2::ggplot_build(q)
    alpha <- built$plot$scales$get_scales("alpha")
    expect_identical(unname(unlist(alpha$get_labels())),
                     c("simultaneous 90%", if (pointwise) "pointwise 90%"))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_s3_class(ggplot2::ggplotGrob(q), "gtable")
})

test_that("stat_ and geom_ give the same layer; the default gam formula is geom_smooth's", {
  skip_if_not_installed("mgcv")
  p <- ggplot2::ggplot(MASS::mcycle, ggplot2::aes(times, accel))
  a <- ggplot2::layer_data(p + stat_simultaneous_band(method = "gam", n = 11))
  b <- ggplot2::layer_data(p + geom_simultaneous_band(method = "gam",
                                                      formula = y ~ s(x, bs = "cs"), n = 11))
  expect_equal(a, b)
  line <- ggplot2::layer_data(p + geom_simultaneous_band(method = "gam",
                                                         formula = y ~ x, n = 11))
  expect_gt(max(abs(a$y - line$y)), 10)
})

test_that("bad arguments are refused by name", {
  cases <- list(
    list(quote(geom_simultaneous_band(method = "spline")), "'method' must be one of \"lm\""),
    list(quote(geom_simultaneous_band(method = 3)),
         "'method' must be one of .* or a fitting function such as lm, not numeric"),
    list(quote(geom_simultaneous_band(formula = ~x)), "'formula' must be a two-sided formula"),
    list(quote(geom_simultaneous_band(method.args = 1)), "'method.args' must be a list"),
    list(quote(geom_simultaneous_band(level = 95)), "'level' must be a single number"),
    list(quote(stat_simultaneous_band(pointwise = NA)), "'pointwise' must be TRUE or FALSE"),
    list(quote(stat_simultaneous_band(n = 1)), "'n' must be a whole number"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("a group that cannot be banded is left out with a warning naming it", {
  set.seed(3)
  d <- data.frame(x = c(runif(40), runif(3), runif(30)), g = rep(c("a", "b", "c"), c(40, 3, 30)))
  d$y <- sin(3 * d$x) + rnorm(73, sd = 0.2)
  cases <- list(
    list("colour", ggplot2::aes(x, y, colour = g), NULL, "the group colour = b \\(3 points\\)"),
    list("facet", ggplot2::aes(x, y), ggplot2::facet_wrap(~g), "in panel 2 \\(3 points\\)"))
  for (case in cases) {
    p <- ggplot2::ggplot(d, case[[2]]) +
      stat_simultaneous_band(formula = y ~ splines::ns(x, 3), n = 11) + case[[3]]
    expect_warning(ld <- ggplot2::layer_data(p), case[[4]], info = case[[1]])
    key <- if (case[[1]] == "facet") ld$PANEL else ld$group
    # The other groups are drawn whole, as without the one left out.
    expect_identical(sort(unique(as.integer(key))), c(1L, 3L), info = case[[1]])
    expect_identical(nrow(ld), 2L * 2L * 11L, info = case[[1]])
  }
})

test_that("weights are the fit's, with no warning of a dropped aesthetic", {
  set.seed(4)
  d <- data.frame(x = runif(50), w = rep(c(1, 5), 25))
  d$y <- d$x + rnorm(50, sd = 0.3)
  p <- ggplot2::ggplot(d, ggplot2::aes(x, y, weight = w)) + stat_simultaneous_band(n = 11)
  expect_silent(ld <- ggplot2::layer_data(p))
  ref <- simultaneous_band(lm(y ~ x, d, weights = w), from = min(d$x), to = max(d$x), n = 11)
  sim <- ld[ld$band == "simultaneous", ]
  expect_equal(sim$ymin, ref$lower, tolerance = 1e-12)
  expect_equal(sim$ymax, ref$upper, tolerance = 1e-12)
})

test_that("a discrete x draws nothing and says so", {
  p <- ggplot2::ggplot(mtcars, ggplot2::aes(factor(cyl), mpg)) + stat_simultaneous_band()
  expect_warning(ld <- ggplot2::layer_data(p), "x is discrete")
  expect_identical(nrow(ld), 0L)
})

test_that("method may be a fitting function, as geom_smooth() takes it", {
  skip_if_not_installed("mgcv")
  p <- ggplot2::ggplot(MASS::mcycle, ggplot2::aes(times, accel))
  cases <- list(list(stats::lm, "lm"), list(mgcv::gam, "gam"), list(stats::loess, "loess"))
  for (case in cases) {
    a <- ggplot2::layer_data(p + stat_simultaneous_band(method = case[[1]], n = 11))
    b <- ggplot2::layer_data(p + stat_simultaneous_band(method = case[[2]], n = 11))
    expect_equal(a, b, info = case[[2]])
  }
  # A glm's function with its family draws the mean, as "glm" does.
  q <- ggplot2::ggplot(mtcars, ggplot2::aes(wt, am))
  a <- ggplot2::layer_data(q + stat_simultaneous_band(method = stats::glm, n = 11,
                                                      method.args = list(family = binomial)))
  expect_true(all(a$ymin >= 0 & a$ymax <= 1))
  expect_equal(a, ggplot2::layer_data(q + stat_simultaneous_band(
    method = "glm", n = 11, method.args = list(family = binomial))))
})

test_that("the band-type legend of grouped plots has neutral keys without the line", {
  p <- ggplot2::ggplot(ggplot2::mpg, ggplot2::aes(displ, hwy))
  cases <- list(list("one group", p, "#3366FF"),
                list("colour", p + ggplot2::aes(colour = drv), "grey35"),
                list("fill in the layer", ggplot2::ggplot(ggplot2::mpg, ggplot2::aes(displ, hwy)),
                     "grey35", ggplot2::aes(fill = drv)))
  for (case in cases) {
    q <- case[[2]] + stat_simultaneous_band(mapping = if (length(case) > 3) case[[4]], n = 11)
    built <- ggplot2::ggplot_build(q)
    alpha <- built$plot$scales$get_scales("alpha")
    over <- if (is.list(alpha$guide)) alpha$guide$override.aes
    if (case[[3]] == "grey35") {
      expect_identical(over$fill, "grey35", info = case[[1]])
      expect_true(is.na(over$colour), info = case[[1]])
    } else expect_null(over$fill, info = case[[1]])
  }
  # The keys as drawn: a shade alone where the colour is dropped, the
  # shade and the fit's line otherwise.
  key <- function(colour) draw_key_band(data.frame(fill = "grey35", colour = colour, alpha = 0.2,
                                                   linewidth = 1, linetype = 1), list(), c(1, 1))
  expect_s3_class(key(NA), "rect")
  expect_length(key("red")$children, 2L)
})

test_that("a fit already made is banded from one source in every group", {
  mt <- transform(mtcars, g = factor(gear > 3))
  cases <- list(
    # A logistic curve: drawn on the response scale.
    list(fit = glm(vs ~ mpg, binomial, mt), x = "mpg", y = "vs", type = "response"),
    # A covariate of several, given by its source.
    list(fit = band_source(lm(hp ~ splines::ns(mpg, 3) + wt, mt), along = "mpg"), x = "mpg",
         y = "hp", type = "link"))
  for (case in cases) {
    src <- band_source(case$fit)
    p <- ggplot2::ggplot(mt, ggplot2::aes(.data[[case$x]], .data[[case$y]], colour = g)) +
      geom_simultaneous_band(fit = case$fit, n = 11)
    expect_s3_class(p$layers[[1]]$stat_params$source, "sorvin_source")
    ld <- ggplot2::layer_data(p, 1L)
    for (k in 1:2) {
      sub <- mt[mt$g == levels(mt$g)[k], ]
      # The source's own band over the group's x.
      ref <- simultaneous_band(src, from = min(sub[[case$x]]), to = max(sub[[case$x]]), n = 11,
                               type = case$type)
      sim <- ld[ld$group == k & ld$band == "simultaneous", ]
      expect_equal(sim$x, ref$x, tolerance = 1e-12)
      expect_equal(sim$y, ref$fit, tolerance = 1e-12)
      expect_equal(cbind(sim$ymin, sim$ymax), cbind(ref$lower, ref$upper), tolerance = 1e-12)
      expect_equal(sim$critical, ref$critical, tolerance = 1e-12)
    }
  }
  surface <- band_source(lm(mpg ~ wt * hp, mtcars), along = c("wt", "hp"))
  expect_error(geom_simultaneous_band(fit = surface), "'fit': the layer draws a curve's band")
  expect_error(geom_simultaneous_band(fit = cases[[1]]$fit, method = "lm"),
               "'fit': give a fit already made or 'method'")
})
