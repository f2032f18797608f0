# What users see of a band: print, plot, autoplot and the progress bar.

cars_ns <- lm(dist ~ splines::ns(speed, df = 3), data = cars)
am_glm <- glm(am ~ wt, family = binomial, data = mtcars)

test_that("print names the process, the sides, the scale where there is one and the call", {
  cases <- list(
    list(quote(simultaneous_band(cars_ns)), c("two-sided", "t process with 46 degrees of freedom",
                                            "call: lm\\(formula = dist ~ splines::ns"), "scale"),
    list(quote(simultaneous_band(cars_ns, side = "upper")), "band, upper, one-sided, for", "scale"),
    list(quote(simultaneous_band(cars_ns, side = "lower", deriv = 1)),
         c("lower, one-sided, for the first derivative", "call: lm"), "scale"),
    list(quote(simultaneous_band(am_glm)), c("logit link scale", "Gaussian process",
                                           "call: glm\\(formula = am ~ wt, family = binomial"),
         "response scale"),
    list(quote(simultaneous_band(am_glm, type = "response")),
         "two-sided, for the fit along wt in \\[1.513, 5.424\\], response scale$", "link scale"),
    list(quote(simultaneous_band(loess(dist ~ speed, cars))), c("call: loess", "t process with"),
         "scale"),
    list(quote(simultaneous_band(smooth.spline(cars$speed, cars$dist, df = 5))),
         c("call: smooth.spline", "t process with 44.9994 degrees of freedom"), "scale"),
    list(quote(simultaneous_band(lm(mpg ~ wt + hp, mtcars), along = "wt", at = list(hp = 120))),
         c("other covariates at: hp = 120", "call: lm"),
         c("scale", "with 29 degrees of freedom process")),
    list(quote(tube_kappa(cars_ns, 4, 25)), "t process with 46 degrees of freedom", "call"),
    # Rank 1 (the rows at hp = 123 are all proportional): the quadrature's
    # length is rounding (1e-16); print shows 0 and says the band is pointwise.
    list(quote(simultaneous_band(lm(mpg ~ 0 + wt + wt:hp, mtcars), along = "wt")),
         c("kappa0 = 0, kappa1 = 1 ", "the band is the pointwise one\\)$"), "e-1[0-9]"),
    list(quote(tube_kappa(lm(mpg ~ 0 + wt + wt:hp, mtcars), along = "wt")),
         c("^kappa0 kappa1$", "^ +0 +1$", "the band is the pointwise one$"), "e-1[0-9]"),
    # The implied error of c is relative, as its target is.
    list(quote(tube_kappa(lm(mpg ~ poly(wt, hp, degree = 3), mtcars), along = c("wt", "hp"))),
         "^implied relative error of the 95% two-sided critical value: [0-9.e-]+ \\(target 1e-07\\)$",
         "stopped short"))
  for (case in cases) {
    out <- capture.output(print(eval(case[[1]])))
    info <- deparse(case[[1]])
    for (p in case[[2]]) expect_true(any(grepl(p, out)), info = paste(info, p))
    for (p in case[[3]]) expect_false(any(grepl(p, out)), info = paste(info, p))
    expect_false(any(grepl("[[:space:]]$", out)), info = info)
  }
})

test_that("print and the title say which bound gave the critical value, where the band says", {
  b <- simultaneous_band(lm(dist ~ speed, cars), n = 5)
  for (case in list(c("scheffe", "bound for rank 2: below the tube formula's\\)$", ", Scheffe)"),
                    c("exact", "\\(exact for directions of rank 2\\)$", ", exact)"),
                    c("tube", "^critical value [0-9.]+$", "[0-9])"))) {
    attr(b, "bound") <- case[1]
    expect_true(any(grepl(case[2], capture.output(print(b)))), info = case[1])
    expect_match(band_title(b), paste0(case[3], "$"), info = case[1])
  }
})

test_that("a curve's band has the columns x, fit, se, lower, upper, critical and no duplicate", {
  expect_named(simultaneous_band(lm(dist ~ speed, cars), n = 5),
               c("x", "fit", "se", "lower", "upper", "critical"))
})

test_that("an empty band prints as empty and refuses to plot", {
  b <- simultaneous_band(lm(dist ~ speed, cars), n = 5)
  e <- b
  attr(e, "row.names") <- integer(0)
  for (j in names(e)) e[[j]] <- numeric(0)
  out <- capture.output(print(e))
  expect_match(out[1], "^Simultaneous 95% band, two-sided")
  expect_true(any(grepl("an empty band: 0 rows", out)))
  expect_error(plot(e), "'x' is an empty band")
})

test_that("plot() draws every kind of band and returns it invisibly", {
  t <- seq(0, 2, length.out = 41)
  aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  sfit <- lm(Ozone ~ poly(Wind, Temp, degree = 2), aq)
  bands <- list(
    simultaneous_band(cars_ns), simultaneous_band(cars_ns, side = "upper"),
    simultaneous_band(cars_ns, side = "lower"), simultaneous_band(cars_ns, deriv = 1),
    simultaneous_band(am_glm, type = "response"),
    simultaneous_band(cbind(cos(t), sin(t), 0.3), estimate = sin(3 * t)),
    simultaneous_band(sfit, along = c("Wind", "Temp"), region = "hull", n = 15),
    simultaneous_band(sfit, along = c("Wind", "Temp"), region = "hull", n = 15, side = "lower"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (b in bands) expect_invisible(expect_identical(plot(b), b))
})

test_that("the y label is the response and its scale, or what the band is of", {
  cases <- list(
    list(simultaneous_band(cars_ns), "dist"),
    list(simultaneous_band(cars_ns, deriv = 1), "derivative of dist in speed"),
    list(simultaneous_band(am_glm), "am (logit link scale)"),
    list(simultaneous_band(am_glm, type = "response"), "am (response scale)"),
    list(simultaneous_band(smooth.spline(cars$speed, cars$dist, df = 5)), "cars$dist"),
    list(simultaneous_band(cbind(1, seq(0, 1, length.out = 9)), estimate = 1:9), "fit"))
  for (case in cases) expect_identical(band_ylab(case[[1]]), case[[2]])
  skip_if_not_installed("mgcv")
  set.seed(1)
  d <- mgcv::gamSim(1, n = 200, verbose = FALSE)
  b <- simultaneous_band(mgcv::gam(y ~ s(x0) + s(x2), data = d), along = "x2", terms = "s(x2)")
  expect_identical(band_ylab(b), "partial effect of s(x2) on y")
})

test_that("the pointwise band uses the process's own quantile, on either scale", {
  b <- simultaneous_band(am_glm, type = "response", n = 7)
  p <- predict(am_glm, data.frame(wt = b$x), type = "link", se.fit = TRUE)
  q <- qnorm(0.975)
  expect_equal(unname(pointwise_bounds(b)),
               unname(cbind(plogis(p$fit - q * p$se.fit), plogis(p$fit + q * p$se.fit))),
               tolerance = 1e-10)
  u <- simultaneous_band(cars_ns, side = "upper", n = 7)
  pu <- predict(cars_ns, data.frame(speed = u$x), se.fit = TRUE)
  expect_equal(pointwise_bounds(u)[, 2], unname(pu$fit + qt(0.95, 46) * pu$se.fit),
               tolerance = 1e-10)
  expect_identical(pointwise_bounds(u)[, 1], u$fit)
})

test_that("autoplot() shows both bands in one legend, a one-sided band from the fit to its bound", {
  skip_if_not_installed("ggplot2")
  two <- ggplot2::autoplot(simultaneous_band(cars_ns))
  b <- ggplot2::ggplot_build(two)
  geoms <- vapply(two$layers, function(l) class(l$geom)[1], "")
  expect_identical(geoms, c("GeomRibbon", "GeomPoint", "GeomLine"))
  expect_identical(b$plot$scales$get_scales("fill")$get_labels(),
                   c("simultaneous 95%", "pointwise 95%"))
  expect_identical(two$labels$y, "dist")
  # pointwise = FALSE leaves one entry; ... reaches the fit's line.
  one <- ggplot2::autoplot(simultaneous_band(cars_ns), pointwise = FALSE, colour = "red")
  expect_identical(ggplot2::ggplot_build(one)$plot$scales$get_scales("fill")$get_labels(),
                   "simultaneous 95%")
  expect_identical(one$layers[[3]]$aes_params$colour, "red")
  up <- simultaneous_band(cars_ns, side = "upper", n = 11)
  g <- ggplot2::autoplot(up, data = FALSE)
  r <- g$layers[[1]]$data
  expect_identical(r$ymin, c(up$fit, up$fit))
  expect_true(all(is.finite(r$ymax)))
  expect_match(g$labels$title, "simultaneous upper bound")
  lo <- ggplot2::autoplot(simultaneous_band(cars_ns, side = "lower", n = 11), data = FALSE)
  expect_identical(lo$layers[[1]]$data$ymax[1:11], simultaneous_band(cars_ns, side = "lower",
                                                                        n = 11)$fit)
})

test_that("a surface's autoplot leaves cells outside the region blank and draws its outline", {
  skip_if_not_installed("ggplot2")
  aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  s <- simultaneous_band(lm(Ozone ~ poly(Wind, Temp, degree = 2), aq),
                         along = c("Wind", "Temp"), region = "hull", n = 15)
  g <- ggplot2::autoplot(s)
  fill <- ggplot2::ggplot_build(g)$plot$scales$get_scales("fill")
  expect_identical(fill$na.value, "transparent")
  expect_identical(fill$name, "Ozone")
  path <- g$layers[[2]]$data
  reg <- attr(s, "region")
  expect_identical(nrow(path), nrow(reg) + 1L)
  expect_identical(unlist(path[1, ]), unlist(path[nrow(path), ]))
  expect_identical(levels(g$data$panel), c("lower bound", "upper bound"))
  expect_identical(sum(is.na(g$data$value)), 2L * sum(is.na(s$fit)))
  su <- ggplot2::autoplot(simultaneous_band(lm(Ozone ~ poly(Wind, Temp, degree = 2), aq),
                                            along = c("Wind", "Temp"), n = 9, side = "upper"))
  expect_identical(levels(su$data$panel), c("fit", "upper bound"))
})

test_that("the progress bar shows only when asked, and the result is the same", {
  aq <- na.omit(airquality[, c("Ozone", "Wind", "Temp")])
  fit <- lm(Ozone ~ poly(Wind, Temp, degree = 2), aq)
  op <- options(sorvin.progress.delay = 0)
  on.exit(options(op))
  quiet <- expect_silent(tube_kappa(fit, along = c("Wind", "Temp"), region = "hull"))
  # The default is interactive(), FALSE here.
  expect_silent(tube_kappa(fit, along = c("Wind", "Temp"), region = "hull", progress = FALSE))
  out <- capture.output(k <- tube_kappa(fit, along = c("Wind", "Temp"), region = "hull",
                                        progress = TRUE))
  expect_match(paste(out, collapse = ""), "100%")
  expect_identical(k, quiet)
  out <- capture.output(b <- simultaneous_band(cars_ns, progress = TRUE))
  expect_match(paste(out, collapse = ""), "100%")
  expect_silent(simultaneous_band(cars_ns))
  expect_error(simultaneous_band(cars_ns, progress = NA), "'progress' must be TRUE or FALSE")
  # A call failing inside a stage (se = 0 at speed = 0) leaves none open.
  expect_error(suppressWarnings(tube_kappa(lm(dist ~ 0 + speed + I(speed^2), cars), -5, 5,
                                          progress = TRUE)), "standard error is 0")
  expect_identical(progress_state$depth, 0L)
  expect_identical(progress_state$scopes, 0L)
})

test_that("only the outermost stage moves the bar", {
  op <- options(sorvin.progress.delay = 0)
  on.exit(options(op))
  old <- progress_on(TRUE)
  out <- capture.output({
    progress_start(4)
    progress_tick()
    progress_start(100)
    for (i in 1:50) progress_tick()
    progress_end()
    v <- progress_state$value
    progress_end()
  })
  progress_off(old)
  expect_identical(v, 1)
  expect_match(paste(out, collapse = ""), "25%.*100%")
})

test_that("print shows n rows of a band or a surface", {
  b <- simultaneous_band(lm(dist ~ speed, cars), n = 20)
  out <- capture.output(print(b, n = 3))
  expect_true(any(grepl("^\\.\\.\\. 20 rows$", out)))
  expect_length(grep("^[0-9]+ ", out), 3L)
  expect_length(grep("^[0-9]+ ", capture.output(print(b, n = 25))), 20L)
  expect_error(print(b, n = -1), "'n' must be")
  s <- simultaneous_band(lm(Ozone ~ Wind + Temp, airquality), along = c("Wind", "Temp"),
                         region = "hull", n = 5)
  expect_length(grep("^[0-9]+ +-?[0-9]", capture.output(print(s, n = 2))), 2L)
})

# The calls of the native routine `name` (C_polygon, C_mtext, C_title) in
# the display list of the plot drawn by `draw`, as lists of arguments.
drawn <- function(draw, name, height = 5) {
  grDevices::pdf(NULL, width = 7, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  calls <- grDevices::recordPlot()[[1]]
  out <- lapply(calls, function(x) {
    a <- x[[2]]
    if (is.list(a) && inherits(a[[1]], "NativeSymbolInfo") && a[[1]]$name == name) a[-1]
  })
  out[!vapply(out, is.null, TRUE)]
}

test_that("a comparison's long label is split in two, and its ribbons match the legend", {
  set.seed(5)
  d <- data.frame(dose = runif(200, 0, 10),
                  arm = factor(sample(c("placebo", "high"), 200, TRUE), c("placebo", "high")))
  d$tot <- 20
  d$s <- rbinom(200, 20, plogis(-1 + 0.2 * d$dose + (d$arm == "high") * (0.1 * d$dose - 0.3)))
  f <- glm(cbind(s, tot - s) ~ splines::ns(dose, 3) * arm, binomial, d)
  b <- simultaneous_band(f, along = "dose", at = list(arm = "high"),
                         versus = list(arm = "placebo"), type = "response")
  lab <- "difference in cbind(s, tot - s) (response scale) (arm = high minus placebo)"
  expect_identical(band_ylab(b), lab)
  expect_gt(nrow(attr(b, "excludes_zero")), 0L)
  cases <- list(list("5 inches high", 5, c("difference in cbind(s, tot - s)",
                                           "(response scale) (arm = high minus placebo)")),
                list("12 inches high", 12, lab))
  for (case in cases) {
    titles <- drawn(function() plot(b), "C_title", case[[2]])
    mt <- drawn(function() plot(b), "C_mtext", case[[2]])
    if (length(case[[3]]) == 2L) {
      expect_identical(titles[[1]][[4]], "", info = case[[1]])
      expect_identical(mt[[1]][[1]], case[[3]], info = case[[1]])
    } else expect_identical(titles[[1]][[4]], lab, info = case[[1]])
  }
  # The ribbons are opaque, in the legend's colours, so the shading of
  # the ranges that exclude 0 behind them does not tint them.
  fills <- vapply(drawn(function() plot(b), "C_polygon"), function(a) a[[3]], "")
  expect_identical(fills, band_fills("steelblue", c(0.25, 0.6)))
  expect_true(all(grDevices::col2rgb(fills, alpha = TRUE)[4, ] == 255))
  legend_fills <- unlist(lapply(drawn(function() plot(b), "C_rect"), function(a) a[[5]]))
  expect_true(all(fills %in% legend_fills))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(b)
  expect_identical(p$labels$y, paste(cases[[1]][[3]], collapse = "\n"))
  ribbons <- ggplot2::layer_data(p, which(vapply(p$layers, function(l)
    inherits(l$geom, "GeomRibbon"), TRUE)))
  expect_setequal(unique(ribbons$fill), band_fills("steelblue", c(0.35, 0.75)))
  expect_true(all(is.na(ribbons$alpha) | ribbons$alpha == 1))
})

test_that("a band along a date or a date-time has its x in that class and date axes", {
  set.seed(6)
  d <- data.frame(day = as.Date("2024-01-01") + sort(sample(0:365, 80)))
  d$y <- sin(as.numeric(d$day) / 60) + rnorm(80, sd = 0.3)
  d$t <- as.POSIXct(d$day, tz = "UTC") + 3600
  d$k <- rpois(80, exp(1 + sin(as.numeric(d$day) / 60)))
  num <- transform(d, day = as.numeric(day), t = as.numeric(t))
  cases <- list(
    list("ns(day)", lm(y ~ splines::ns(day, 4), d), lm(y ~ splines::ns(day, 4), num), "Date"),
    list("as.numeric(day)", lm(y ~ splines::ns(as.numeric(day), 4), d),
         lm(y ~ splines::ns(day, 4), num), "Date"),
    list("poisson glm", glm(k ~ splines::ns(day, 3), poisson, d),
         glm(k ~ splines::ns(day, 3), poisson, num), "Date"),
    list("POSIXct", lm(y ~ poly(t, 3), d), lm(y ~ poly(t, 3), num), "POSIXct"))
  for (case in cases) {
    b <- simultaneous_band(case[[2]], n = 21)
    ref <- simultaneous_band(case[[3]], n = 21)
    expect_s3_class(b$x, case[[4]])
    expect_equal(as.double(b$x), ref$x, info = case[[1]])
    # The same band to the accuracy target of c (1e-7 relative).
    for (col in c("fit", "se", "lower", "upper", "critical"))
      expect_equal(b[[col]], ref[[col]], tolerance = 1e-7, info = paste(case[[1]], col))
    if (!is.null(attr(b, "data"))) expect_s3_class(attr(b, "data")$x, case[[4]])
    expect_match(capture.output(print(b))[1], "along [a-z]+ in \\[2024-01-[0-9]{2}", info = case[[1]])
    # The base plot's x axis is labelled by month.
    labels <- unlist(lapply(drawn(function() plot(b), "C_axis"), function(a) a[[3]]))
    expect_true(any(c("Mar", "Apr") %in% labels), info = case[[1]])
    if (requireNamespace("ggplot2", quietly = TRUE)) {
      built <- ggplot2::ggplot_build(ggplot2::autoplot(b))
      expect_true(inherits(built$layout$panel_scales_x[[1]],
                           c("ScaleContinuousDate", "ScaleContinuousDatetime")), info = case[[1]])
    }
  }
  # from and to as dates, a date for a date-time covariate at its midnight.
  b <- simultaneous_band(cases[[1]][[2]], from = as.Date("2024-02-01"),
                         to = as.Date("2024-06-01"), n = 2)
  expect_identical(b$x, as.Date(c("2024-02-01", "2024-06-01")))
  b <- simultaneous_band(cases[[4]][[2]], from = as.Date("2024-02-01"),
                         to = as.Date("2024-06-01"), n = 2)
  expect_identical(format(b$x, tz = "UTC"), c("2024-02-01", "2024-06-01"))
  # A comparison's ranges that exclude 0 print as dates.
  d$g <- factor(rep(c("a", "b"), 40))
  d$y[d$g == "b"] <- d$y[d$g == "b"] + 1.5 * (as.numeric(d$day[d$g == "b"]) > 19850)
  b <- simultaneous_band(lm(y ~ splines::ns(day, 3) * g, d), along = "day", at = list(g = "b"),
                         versus = list(g = "a"))
  expect_true(any(grepl("excludes 0 along day in \\[2024-", capture.output(print(b)))))
})

test_that("an lm's or glm's band is labelled by its formula's response as written", {
  set.seed(3)
  d <- data.frame(x = runif(80))
  d$y <- exp(d$x + rnorm(80, sd = 0.2))
  d$s <- rbinom(80, 10, plogis(d$x))
  form <- log(y) ~ splines::ns(x, df = 3)
  fits <- list(list(lm(form, d), "log(y)"),
               list(glm(cbind(s, 10 - s) ~ x, binomial, d), "cbind(s, 10 - s)"),
               list(glm(s ~ poly(x, 2), poisson, d), "s"))
  for (f in fits) {
    b <- simultaneous_band(f[[1]], n = 5)
    expect_identical(attr(b, "response"), f[[2]])
  }
})
