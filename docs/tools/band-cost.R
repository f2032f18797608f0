# What a band costs beside predict(): for each class and n, the time of
# simultaneous_band() on 201 points, of predict(fit, newdata, se.fit =
# TRUE) on the same points, and of a 10,000-draw simulation of max |t| over
# them (surfaces: the points of a 31 x 31 grid inside the region), side by
# side in one run.  docs/tools/bands.R sources it for docs/bands.md; alone
# it prints the table and saves it.
# usage: Rscript docs/tools/band-cost.R [out.rds]
suppressPackageStartupMessages(library(sorvin))

# The best of `times` timings; a call under 20 ms is timed over as many
# repetitions as fill 0.2 s (the clock's resolution is 1 ms).
cost_seconds <- function(expr, times = 3L) {
  e <- substitute(expr)
  f <- parent.frame()
  once <- system.time(eval(e, f))[[3]]
  if (once > 2) return(once)  # slow enough to time once
  reps <- if (once < 0.02) ceiling(0.2 / max(once, 1e-3)) else 1L
  best <- Inf
  for (i in seq_len(times))
    best <- min(best, system.time(for (r in seq_len(reps)) eval(e, f))[[3]] / reps)
  best
}

# 10,000 draws of max |u(x)'z| / |u(x)| over the points (over sqrt(chisq /
# df) for a t process): what users run instead of the band.
cost_simulation <- function(fit, x, df, args, draws = 10000L) {
  U <- do.call(tube_directions, c(list(fit, x), args))$u
  se <- sqrt(colSums(U^2))
  # One draw a row: |t| at each point, and each row's largest.
  A <- abs(crossprod(matrix(stats::rnorm(nrow(U) * draws), nrow(U), draws), U)) /
    rep(se, each = draws)
  m <- A[cbind(seq_len(draws), max.col(A, "first"))]
  if (is.finite(df)) m <- m / sqrt(stats::rchisq(draws, df) / df)
  stats::quantile(m, 0.95, names = FALSE)
}

curve_fits <- function(n) {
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
  if (n <= 1e4) fits <- c(fits, list(
    `gam tp` = list(fit = s("tp")), `gam cr` = list(fit = s("cr")),
    `gam ps` = list(fit = s("ps")), `gam bs` = list(fit = s("bs")),
    `gam cc` = list(fit = s("cc", knots = list(x = c(0, 1)))),
    `gam 4 smooths` = list(fit = mgcv::gam(y4 ~ s(x0) + s(x1) + s(x2) + s(x3), data = d,
                                           method = "REML"), args = list(along = "x2"))))
  fits
}

curve_cost <- function(ns = c(1e3, 1e4, 1e6)) {
  out <- NULL
  for (n in ns) {
    fits <- curve_fits(n)
    for (nm in names(fits)) {
      cs <- fits[[nm]]
      fit <- cs$fit
      args <- if (is.null(cs$args)) list() else cs$args
      along <- if (is.null(args$along)) "x" else args$along
      band <- do.call(simultaneous_band, c(list(fit, 0.95, n = 201L), args))
      vars <- all.vars(stats::delete.response(stats::terms(fit)))
      nd <- as.data.frame(stats::setNames(rep(list(rep(0.5, 201L)), length(vars)), vars))
      nd[[along]] <- band$x
      t_band <- cost_seconds(do.call(simultaneous_band, c(list(fit, 0.95, n = 201L), args)))
      t_pred <- cost_seconds(stats::predict(fit, nd, se.fit = TRUE))
      t_sim <- cost_seconds(cost_simulation(fit, band$x, attr(band, "df"), args), 1L)
      out <- rbind(out, data.frame(class = nm, n = n, critical = band$critical[1],
                                   band = t_band, predict = t_pred, sim = t_sim))
      cat(sprintf("%-14s n = %g: band %.1f ms, predict %.1f ms, sim %.1f ms, c = %.8f\n", nm, n,
                  1000 * t_band, 1000 * t_pred, 1000 * t_sim, band$critical[1]))
    }
  }
  out
}

# Where a curve band's time goes, for a few classes at n = 1e4: on a new
# source each time, the source (band_source: the fit's factor, covariates,
# breaks), the grid's rows and directions (the first rows checked against
# predict()'s), kappa from the grid's directions (the quadrature's rows,
# the rank, the engine) and the whole band, each averaged over the same
# repetitions (a second of them); the rest of the band (arguments, the
# grid, the frame and the band object) is the band less the phases.
phase_cost <- function(classes = c("lm ns", "gam cr", "gam tp"), n = 1e4) {
  ns <- asNamespace("sorvin")
  fits <- curve_fits(n)[classes]
  out <- NULL
  for (nm in names(fits)) {
    fit <- fits[[nm]]$fit
    band <- simultaneous_band(fit, n = 201L)
    nd <- data.frame(x = band$x)
    grid <- ns$domain_grid(ns$new_domain(band_source(fit), NULL, NULL, NULL, 0), 201L)
    phases <- c(source = 0, rows = 0, kappa = 0, band = 0)
    reps <- 0
    start <- proc.time()[[3]]
    while (proc.time()[[3]] - start < 1 || reps < 5) {
      t0 <- proc.time()[[3]]
      src <- band_source(fit)
      t1 <- proc.time()[[3]]
      fs <- ns$estimate_se(src, grid$x)
      t2 <- proc.time()[[3]]
      ns$domain_kappa(ns$new_domain(src, NULL, NULL, NULL, 0), NULL, 0.95, "two.sided")
      t3 <- proc.time()[[3]]
      simultaneous_band(fit, n = 201L)
      t4 <- proc.time()[[3]]
      phases <- phases + c(t1 - t0, t2 - t1, t3 - t2, t4 - t3)
      reps <- reps + 1
    }
    phases <- phases / reps
    t_band <- phases[["band"]]
    phases <- phases[1:3]
    t_pred <- cost_seconds(stats::predict(fit, nd, se.fit = TRUE))
    out <- rbind(out, data.frame(class = nm, n = n, band = t_band, predict = t_pred,
                                 source = phases[["source"]], rows = phases[["rows"]],
                                 kappa = phases[["kappa"]], rest = t_band - sum(phases)))
    cat(sprintf("%-8s phases: band %.1f ms = source %.1f + rows %.1f + kappa %.1f + rest %.1f;",
                nm, 1000 * t_band, 1000 * phases[["source"]], 1000 * phases[["rows"]],
                1000 * phases[["kappa"]], 1000 * (t_band - sum(phases))),
        sprintf("predict %.1f ms\n", 1000 * t_pred))
  }
  out
}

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
    `lm quadratic hull` = list(fit = lm(y ~ poly(x, z, degree = 2), d), along = c("x", "z"),
                               region = "hull"),
    `bam s(x) + s(z) hull` = list(fit = mgcv::bam(y ~ s(x) + s(z), data = big, discrete = TRUE),
                                  along = c("x", "z"), region = "hull"),
    `loess hull (airquality)` = list(fit = stats::loess(Ozone ~ Wind + Temp, aq),
                                     along = c("Wind", "Temp"), region = "hull"),
    `loess hull (1e3)` = lo(1000), `loess hull (1e4)` = lo(10000))
}

surface_cost <- function() {
  out <- NULL
  fits <- surface_fits()
  for (nm in names(fits)) {
    cs <- fits[[nm]]
    args <- list(cs$fit, 0.95, along = cs$along, region = cs$region, n = 31)
    t_band <- cost_seconds(band <- do.call(simultaneous_band, args))
    inside <- !is.na(band$fit)
    P <- as.matrix(band[inside, cs$along])
    nd <- as.data.frame(P)
    t_pred <- cost_seconds(stats::predict(cs$fit, nd, se.fit = TRUE))
    t_sim <- cost_seconds(cost_simulation(cs$fit, P, attr(band, "df"), list(along = cs$along)), 1L)
    out <- rbind(out, data.frame(class = nm, n = nrow(stats::model.frame(cs$fit)),
                                 critical = band$critical[1], band = t_band, predict = t_pred,
                                 sim = t_sim, points = nrow(P)))
    cat(sprintf("%-22s: band %.1f ms, predict %.1f ms, sim %.1f ms, c = %.8f\n", nm,
                1000 * t_band, 1000 * t_pred, 1000 * t_sim, band$critical[1]))
  }
  out
}

# A first band beside predict(se.fit = TRUE) on an lm and a glm natural
# spline fit at each n: the two timed in turn, `rounds` rounds of each
# (a round times as many calls as fill 20 ms), the medians and their
# ratio; and, at each n, where the band's time goes (the source, the
# grid's rows and directions, the engine's coefficients and critical
# value from the source, the rest: arguments, grid and band objects).
spline_cost <- function(ns = c(1e3, 1e4, 1e5, 1e6), rounds = 21L) {
  sorvin_ns <- asNamespace("sorvin")
  per_call <- function(expr, reps) {
    t0 <- proc.time()[[3]]
    for (r in seq_len(reps)) eval(expr)
    (proc.time()[[3]] - t0) / reps
  }
  reps_for <- function(expr) max(1L, ceiling(0.02 / max(system.time(eval(expr))[[3]], 1e-4)))
  out <- NULL
  for (n in ns) {
    set.seed(20261226)
    x <- stats::runif(n)
    eta <- sin(2 * pi * x) + x
    d <- data.frame(x = x, y = eta + stats::rnorm(n, sd = 0.5),
                    yb = stats::rbinom(n, 1, stats::plogis(eta)))
    fits <- list(`lm ns` = lm(y ~ splines::ns(x, df = 8), d),
                 `glm ns` = glm(yb ~ splines::ns(x, df = 8), binomial, d))
    for (nm in names(fits)) {
      fit <- fits[[nm]]
      band <- simultaneous_band(fit, n = 201L)
      nd <- data.frame(x = band$x)
      e_band <- quote(simultaneous_band(fit, n = 201L))
      e_pred <- quote(stats::predict(fit, nd, se.fit = TRUE))
      grid_x <- band$x
      e_src <- quote(band_source(fit))
      src <- eval(e_src)
      e_rows <- quote(sorvin_ns$estimate_se(src, grid_x))
      e_eng <- quote(sorvin_ns$domain_kappa(sorvin_ns$new_domain(src), NULL, 0.95, "two.sided"))
      exprs <- list(band = e_band, predict = e_pred, source = e_src, rows = e_rows,
                    engine = e_eng)
      reps <- vapply(exprs, reps_for, 1)
      t <- matrix(0, rounds, length(exprs), dimnames = list(NULL, names(exprs)))
      for (r in seq_len(rounds)) for (k in names(exprs)) t[r, k] <- per_call(exprs[[k]], reps[[k]])
      m <- apply(t, 2, stats::median)
      out <- rbind(out, data.frame(class = nm, n = n, band = m[["band"]], predict = m[["predict"]],
                                   ratio = m[["band"]] / m[["predict"]], source = m[["source"]],
                                   rows = m[["rows"]], engine = m[["engine"]],
                                   rest = m[["band"]] - m[["source"]] - m[["rows"]] - m[["engine"]]))
      cat(sprintf(paste0("%-7s n = %-6g band %.2f ms, predict %.2f ms (%.2fx); source %.2f, ",
                         "rows %.2f, engine %.2f, rest %.2f\n"), nm, n, 1000 * m[["band"]],
                  1000 * m[["predict"]], m[["band"]] / m[["predict"]], 1000 * m[["source"]],
                  1000 * m[["rows"]], 1000 * m[["engine"]],
                  1000 * (m[["band"]] - m[["source"]] - m[["rows"]] - m[["engine"]])))
    }
  }
  out
}

# A band from a fit beside one from its kept source, for two builds of the
# package run side by side: each library's package in a worker process of
# its own, the two timed in turn, `rounds` rounds (a round times as many
# calls as fill 20 ms), medians in seconds.  For each class of
# curve_fits() at each n: a first band (a new source each call),
# predict(se.fit = TRUE) on its 201 points, a band from a source kept from
# band_source(fit) (where the build takes one; its first band not
# timed), ten bands at ten levels
# from 0.90 to 0.99 with their source (one band_source() and ten bands
# from it where the build takes a source; ten bands from the fit
# otherwise), ten bands at 0.95 the same way, and the first band's critical
# value.  libs: named library paths, e.g. c(before = "lib0", after = "lib1").
kept_cost <- function(libs, ns = c(1e3, 1e4, 1e5), rounds = 5L) {
  workers <- lapply(libs, function(lib) {
    old <- Sys.getenv("R_LIBS")
    Sys.setenv(R_LIBS = normalizePath(lib))
    on.exit(Sys.setenv(R_LIBS = old))
    cl <- parallel::makePSOCKcluster(1L)
    parallel::clusterCall(cl, function() {
      suppressPackageStartupMessages(library(sorvin))
      invisible(NULL)
    })
    cl
  })
  on.exit(for (cl in workers) parallel::stopCluster(cl), add = TRUE)
  # One round in a worker, on the fit and arguments exported to it (cs,
  # args): the per-call seconds of each measurement.
  one_round <- function(reps) {
    fit <- cs$fit
    takes_source <- tryCatch({
      simultaneous_band(band_source(fit, along = args$along), n = 5L)
      TRUE
    }, error = function(e) FALSE)
    along <- if (is.null(args$along)) "x" else args$along
    band <- do.call(simultaneous_band, c(list(fit), args))
    vars <- all.vars(stats::delete.response(stats::terms(fit)))
    nd <- as.data.frame(stats::setNames(rep(list(rep(0.5, 201L)), length(vars)), vars))
    nd[[along]] <- band$x
    levels <- seq(0.9, 0.99, length.out = 10L)
    src <- band_source(fit, along = args$along)
    exprs <- list(
      first = function() do.call(simultaneous_band, c(list(fit), args)),
      predict = function() stats::predict(fit, nd, se.fit = TRUE),
      kept = if (takes_source) function() simultaneous_band(src),
      ten_levels = if (takes_source) function() {
        s <- band_source(fit, along = args$along)
        for (l in levels) simultaneous_band(s, l)
      } else function() for (l in levels) do.call(simultaneous_band, c(list(fit, l), args)),
      ten_same = if (takes_source) function() {
        s <- band_source(fit, along = args$along)
        for (i in 1:10) simultaneous_band(s)
      } else function() for (i in 1:10) do.call(simultaneous_band, c(list(fit), args)))
    out <- c(critical = band$critical[1])
    for (k in names(exprs)) {
      f <- exprs[[k]]
      if (is.null(f)) {
        out[[k]] <- NA_real_
        next
      }
      # One call first, untimed (the kept source's first band computes
      # what the others reuse); the first round's second sets the
      # repetitions.
      f()
      once <- system.time(f())[[3]]
      r <- reps[[k]]
      if (is.null(r)) r <- max(1L, ceiling(0.02 / max(once, 1e-4)))
      t0 <- proc.time()[[3]]
      for (i in seq_len(r)) f()
      out[[k]] <- (proc.time()[[3]] - t0) / r
      out[[paste0("reps_", k)]] <- r
    }
    out
  }
  environment(one_round) <- globalenv()
  res <- NULL
  for (n in ns) {
    fits <- curve_fits(n)
    for (nm in names(fits)) {
      cs <- fits[[nm]]
      args <- if (is.null(cs$args)) list() else cs$args
      for (cl in workers) parallel::clusterExport(cl, c("cs", "args"), envir = environment())
      times <- lapply(names(libs), function(v) NULL)
      names(times) <- names(libs)
      reps <- lapply(names(libs), function(v) list())
      names(reps) <- names(libs)
      for (r in seq_len(rounds)) for (v in names(libs)) {
        x <- parallel::clusterCall(workers[[v]], one_round, reps[[v]])[[1]]
        # The repetitions of the first round for the rest.
        if (r == 1L) reps[[v]] <- as.list(x[startsWith(names(x), "reps_")])
        if (r == 1L) names(reps[[v]]) <- sub("^reps_", "", names(reps[[v]]))
        times[[v]] <- rbind(times[[v]], x[!startsWith(names(x), "reps_")])
      }
      for (v in names(libs)) {
        m <- apply(times[[v]], 2, stats::median)
        res <- rbind(res, data.frame(class = nm, n = n, version = v, critical = m[["critical"]],
                                     first = m[["first"]], predict = m[["predict"]],
                                     kept = m[["kept"]], ten_levels = m[["ten_levels"]],
                                     ten_same = m[["ten_same"]]))
        cat(sprintf(paste0("%-14s n = %-6g %-7s first %6.2f ms, predict %6.2f, kept %6.2f, ",
                           "ten levels %7.2f, ten same %7.2f; c = %.10f\n"), nm, n, v,
                    1000 * m[["first"]], 1000 * m[["predict"]], 1000 * m[["kept"]],
                    1000 * m[["ten_levels"]], 1000 * m[["ten_same"]], m[["critical"]]))
      }
    }
  }
  res
}

if (sys.nframe() == 0L) {
  args <- commandArgs(TRUE)
  res <- list(curves = curve_cost(), phases = phase_cost(), surfaces = surface_cost())
  if (length(args)) saveRDS(res, args[1])
}
