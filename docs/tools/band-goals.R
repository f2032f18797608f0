# The speed goals of a band, measured: for each curve class of
# curve_fits() (docs/tools/band-cost.R) at n = 1e3 ... 1e6 on 201 points,
# a first band (a new source each call), predict(fit, newdata, se.fit =
# TRUE) on its points, a band from a kept source, a 10,000-draw
# simulation of max |t| as a user writes it, ten levels from one source,
# and the floor of a band (the grid's rows, the engine's kappa, an SVD of
# the grid's directions, the critical value), all timed interleaved; the
# phases of a first band at n = 1e4; the surfaces of surface_fits()
# against their simulations; and, with a second library, the first band
# and ten levels of that build beside this one's.  docs/tools/bands.R
# sources it; alone it prints the tables.
# usage: [BANDS_BEFORE=lib] Rscript docs/tools/band-goals.R [rounds] [out.rds]
suppressPackageStartupMessages(library(sorvin))

goal_points <- 201L
goal_levels <- seq(0.90, 0.99, by = 0.01)

# Per-call seconds of the functions in `fs` (no arguments), timed
# interleaved: in each of `rounds` rounds every function in turn, each
# over as many calls as filled `fill` seconds in a calibrating call (the
# clock's resolution is 1 ms); the medians.  `workers`, where given, is a
# named list of worker processes (bench_workers()): in each round, after
# the local functions, each times its remote_round() on the fit exported
# to it; their medians are named worker_quantity.  A function that fails
# is NA (a build without it).
interleaved <- function(fs, rounds, fill = 0.02, workers = NULL) {
  once <- function(f) {
    t0 <- proc.time()[[3]]
    ok <- !inherits(try(f(), silent = TRUE), "try-error")
    if (ok) proc.time()[[3]] - t0 else NA_real_
  }
  reps <- vapply(fs, function(f) {
    if (is.na(once(f))) return(NA_real_)  # the first call, untimed: memos, warm caches
    t <- once(f)
    max(1, ceiling(fill / max(t, 1e-4)))
  }, 1)
  wreps <- lapply(workers, function(cl) parallel::clusterCall(cl, remote_round, NULL, fill)[[1]])
  t <- matrix(NA_real_, rounds, length(fs), dimnames = list(NULL, names(fs)))
  wt <- lapply(workers, function(cl) NULL)
  for (r in seq_len(rounds)) {
    for (k in names(fs)) {
      if (is.na(reps[[k]])) next
      f <- fs[[k]]
      t0 <- proc.time()[[3]]
      for (i in seq_len(reps[[k]])) f()
      t[r, k] <- (proc.time()[[3]] - t0) / reps[[k]]
    }
    for (w in names(workers))
      wt[[w]] <- rbind(wt[[w]], parallel::clusterCall(workers[[w]], remote_round, wreps[[w]],
                                                      fill)[[1]])
  }
  m <- apply(t, 2, stats::median)
  for (w in names(workers))
    m <- c(m, stats::setNames(apply(wt[[w]], 2, stats::median), paste0(w, "_", colnames(wt[[w]]))))
  m
}

# In the worker of a build: its first band and ten levels on the
# fit exported to it (goal_fit, goal_args).  With reps NULL, the
# repetitions that fill `fill` seconds (after an untimed call); otherwise
# per-call seconds over those repetitions.  A build whose sources are not
# reusable (found once, with the repetitions) gets its ten levels as ten
# bands from the fit.
remote_round <- function(reps, fill) {
  first <- function() do.call(simultaneous_band, c(list(goal_fit, n = 201L), goal_args))
  levels <- seq(0.90, 0.99, by = 0.01)
  if (is.null(reps)) {
    s <- tryCatch(do.call(band_source, c(list(goal_fit), goal_args)), error = function(e) NULL)
    goal_reusable <<- !is.null(s) && !inherits(try(simultaneous_band(s, n = 5L), silent = TRUE),
                                               "try-error")
  }
  ten <- function() {
    if (goal_reusable) {
      s <- do.call(band_source, c(list(goal_fit), goal_args))
      for (l in levels) simultaneous_band(s, level = l, n = 201L)
    } else for (l in levels) do.call(simultaneous_band, c(list(goal_fit, level = l, n = 201L),
                                                         goal_args))
  }
  fs <- list(first = first, ten = ten)
  if (is.null(reps))
    return(vapply(fs, function(f) {
      f()
      max(1, ceiling(fill / max(system.time(f())[[3]], 1e-4)))
    }, 1))
  vapply(names(fs), function(k) {
    t0 <- proc.time()[[3]]
    for (i in seq_len(reps[[k]])) fs[[k]]()
    (proc.time()[[3]] - t0) / reps[[k]]
  }, 1)
}

# Worker processes for a before -> now table: one with the package of
# library `before`, one with this process's (so that both builds are
# timed alike, each in a process holding only its fit); NULL without
# `before`.
bench_workers <- function(before) {
  if (!nzchar(before)) return(NULL)
  libs <- c(before = normalizePath(before),
            now = normalizePath(dirname(system.file(package = "sorvin"))))
  old <- Sys.getenv("R_LIBS")
  on.exit(Sys.setenv(R_LIBS = old))
  environment(remote_round) <- globalenv()
  lapply(libs, function(lib) {
    Sys.setenv(R_LIBS = lib)
    cl <- parallel::makePSOCKcluster(1L)
    parallel::clusterCall(cl, function() {
      suppressPackageStartupMessages(library(sorvin))
      invisible(NULL)
    })
    parallel::clusterExport(cl, "remote_round", envir = environment())
    cl
  })
}

stop_workers <- function(workers) for (cl in workers) parallel::stopCluster(cl)

# The band's estimate matrix X on the points nd as a user gets it: a
# gam's lpmatrix, otherwise the model matrix of the fit's terms on nd.
user_rows <- function(fit, nd) {
  if (inherits(fit, "gam")) return(stats::predict(fit, nd, type = "lpmatrix"))
  tt <- stats::delete.response(stats::terms(fit))
  stats::model.matrix(tt, stats::model.frame(tt, nd, xlev = fit$xlevels))
}

# What a user runs instead of a band: `draws` draws of max |t| over the
# points nd from the fit's rows X and a Cholesky factor of vcov(fit)
# (pivoted: a gam's covariance may be singular), in chunks of `chunk`
# draws (no draws x points matrix at once), max.col of |t| per draw, each
# over sqrt(chisq/df) for a t process; the 0.95 quantile.
user_simulation <- function(fit, nd, df, draws = 10000L, chunk = 1300L) {
  X <- user_rows(fit, nd)
  R <- suppressWarnings(chol(stats::vcov(fit), pivot = TRUE))
  r <- attr(R, "rank")
  XL <- X[, attr(R, "pivot")[seq_len(r)], drop = FALSE] %*% t(R[seq_len(r), seq_len(r)])
  se <- sqrt(rowSums(XL^2))
  m <- numeric(draws)
  for (s in seq(1L, draws, by = chunk)) {
    k <- min(chunk, draws - s + 1L)
    A <- abs(crossprod(matrix(stats::rnorm(r * k), r, k), t(XL))) / rep(se, each = k)
    m[s:(s + k - 1L)] <- A[cbind(seq_len(k), max.col(A, "first"))]
  }
  if (is.finite(df)) m <- m / sqrt(stats::rchisq(draws, df) / df)
  stats::quantile(m, 0.95, names = FALSE)
}

# The newdata of a curve band: the band's points along `along`, the other
# covariates at 0.5 (the middle of their uniform range, where the
# benchmark's bands hold them).
curve_newdata <- function(fit, x, along) {
  vars <- all.vars(stats::delete.response(stats::terms(fit)))
  nd <- as.data.frame(stats::setNames(rep(list(rep(0.5, length(x))), length(vars)), vars))
  nd[[along]] <- x
  nd
}

# The floor's parts on a new source without its memo (so that no call
# reuses what an earlier one kept): the grid's estimates, se and
# directions (sorvin:::grid_estimate_se, else tube_directions() of the
# fit) and the engine's kappa on a new domain, with its rank and critical
# value (sorvin:::domain_kappa, else tube_kappa() of the fit); and the
# source itself, made anew.  Called again, rows() and engine() use the
# same source's row functions (their first-call checks done).
floor_functions <- function(fit, args, x) {
  ns <- asNamespace("sorvin")
  src <- do.call(band_source, c(list(fit), args))
  bare <- src
  bare["memo"] <- list(NULL)
  has <- function(f) exists(f, envir = ns, inherits = FALSE)
  rows <- if (has("grid_estimate_se")) function() ns$grid_estimate_se(bare, x)
          else function() do.call(tube_directions, c(list(fit, x), args))
  engine <- if (has("domain_kappa") && has("new_domain"))
    function() ns$domain_kappa(ns$new_domain(bare), NULL, 0.95, "two.sided")
  else function() do.call(tube_kappa, c(list(fit), args))
  list(source = function() do.call(band_source, c(list(fit), args)), rows = rows,
       engine = engine)
}

# The goals of a curve class at one n: the per-call seconds of every
# quantity, interleaved over `rounds` rounds (the workers' builds' first
# band and ten levels where given), and the first band's critical value.
# With `phases`, also a new source and its rows, and a new source, its
# rows and its engine, for the phases of a first band as differences.
curve_goals <- function(cs, rounds, workers = NULL, phases = FALSE) {
  fit <- cs$fit
  args <- if (is.null(cs$args)) list() else cs$args
  along <- if (is.null(args$along)) "x" else args$along
  band <- do.call(simultaneous_band, c(list(fit, n = goal_points), args))
  df <- attr(band, "df")
  nd <- curve_newdata(fit, band$x, along)
  x <- band$x
  src <- do.call(band_source, c(list(fit), args))
  U <- do.call(tube_directions, c(list(fit, x), args))$u
  kappa <- do.call(tube_kappa, c(list(fit), args))
  fl <- floor_functions(fit, args, x)
  fs <- list(
    first = function() do.call(simultaneous_band, c(list(fit, n = goal_points), args)),
    predict = function() stats::predict(fit, nd, se.fit = TRUE),
    kept = function() simultaneous_band(src, n = goal_points),
    simulation = function() user_simulation(fit, nd, df),
    ten = function() {
      s <- do.call(band_source, c(list(fit), args))
      for (l in goal_levels) simultaneous_band(s, level = l, n = goal_points)
    },
    source = fl$source, rows = fl$rows, engine = fl$engine,
    svd = function() La.svd(U, 0L, 0L),
    critical = function() critical_value(kappa, level = 0.95, df = df))
  if (phases) fs <- c(fs, list(
    source_rows = function() floor_functions(fit, args, x)$rows(),
    source_rows_engine = function() {
      f <- floor_functions(fit, args, x)
      f$rows()
      f$engine()
    }))
  goal_fit <- fit
  goal_args <- args
  for (cl in workers) parallel::clusterExport(cl, c("goal_fit", "goal_args"), envir = environment())
  m <- interleaved(fs, rounds, workers = workers)
  if (!phases) m <- c(m, source_rows = NA_real_, source_rows_engine = NA_real_)
  c(m, critical_value = band$critical[1])
}

# The goals table of the curve classes: one row per class and n.  gam()
# classes up to `gam_upto` (a REML fit of 1e6 rows takes a minute or more).
goal_curves <- function(ns = c(1e3, 1e4, 1e5, 1e6), rounds = 7L, gam_upto = 1e5,
                        workers = NULL, phase_n = 1e4) {
  out <- NULL
  for (n in ns) {
    fits <- curve_fits(n, gam_upto = gam_upto)
    for (nm in names(fits)) {
      m <- curve_goals(fits[[nm]], rounds, workers, phases = n == phase_n)
      row <- data.frame(class = nm, n = n, t(m), check.names = FALSE)
      out <- rbind(out, row)
      cat(sprintf(paste0("%-14s n = %-6g first %7.2f ms, predict %7.2f, kept %6.2f, sim %7.1f, ",
                         "ten %7.2f; floor: rows %.2f + engine %.2f\n"), nm, n,
                  1000 * m[["first"]], 1000 * m[["predict"]], 1000 * m[["kept"]],
                  1000 * m[["simulation"]], 1000 * m[["ten"]], 1000 * m[["rows"]],
                  1000 * m[["engine"]]))
    }
  }
  out
}

# The surfaces of surface_fits() on a 31 x 31 grid over their regions:
# the first band beside the user's simulation on the grid's points
# inside the region, interleaved.
goal_surface_classes <- c("te hull", "te rectangle", "lm quadratic hull", "s(x) + s(z) hull",
                          "bam s(x) + s(z) hull", "s(x, z, k = 25) rectangle")
goal_surfaces <- function(rounds = 7L) {
  fits <- surface_fits()[goal_surface_classes]
  out <- NULL
  for (nm in names(fits)) {
    cs <- fits[[nm]]
    args <- list(cs$fit, 0.95, along = cs$along, region = cs$region, n = 31)
    band <- do.call(simultaneous_band, args)
    nd <- as.data.frame(band[!is.na(band$fit), cs$along])
    df <- attr(band, "df")
    m <- interleaved(list(first = function() do.call(simultaneous_band, args),
                          simulation = function() user_simulation(cs$fit, nd, df)), rounds)
    out <- rbind(out, data.frame(class = nm, n = nrow(stats::model.frame(cs$fit)),
                                 points = nrow(nd), first = m[["first"]],
                                 simulation = m[["simulation"]], critical = band$critical[1]))
    cat(sprintf("%-26s first %.1f ms, simulation %.1f ms\n", nm, 1000 * m[["first"]],
                1000 * m[["simulation"]]))
  }
  out
}

# Marks: whether a ratio meets its goal.
goal_mark <- function(ok) ifelse(is.na(ok), "-", ifelse(ok, "met", "**not met**"))

# The Markdown tables of goal_curves()'s and goal_surfaces()'s results
# (and, where given, python_band_cost.py's table, whose last column marks
# its goal).
goal_tables <- function(cur, sur, python = NULL) {
  cur$n <- formatC(cur$n, format = "e", digits = 0)
  ms <- function(v) ifelse(is.na(v), "-", sprintf(ifelse(v < 0.01, "%.2f", "%.1f"), 1000 * v))
  r2 <- function(v) ifelse(is.na(v), "-", sprintf("%.2f", v))
  r1 <- function(v) ifelse(is.na(v), "-", sprintf("%.1f", v))
  cur$floor <- cur$rows + cur$engine
  g1 <- cur$first / cur$predict
  g2 <- cur$kept / cur$predict
  g3 <- cur$simulation / cur$first
  g4 <- cur$ten / cur$first
  main <- c(
    "| class | n | first band | predict | first / predict (<= 1.5) | kept band | kept / predict (<= 0.5) | simulation | simulation / first (>= 5) | ten levels | ten / first (<= 2) | floor (rows + engine) | floor / predict |",
    "|---|---:|---:|---:|---|---:|---|---:|---|---:|---|---:|---:|",
    sprintf("| %s | %s | %s | %s | %s %s | %s | %s %s | %s | %s %s | %s | %s %s | %s | %s |",
            cur$class, cur$n, ms(cur$first), ms(cur$predict), r2(g1), goal_mark(g1 <= 1.5),
            ms(cur$kept), r2(g2), goal_mark(g2 <= 0.5), ms(cur$simulation), r1(g3),
            goal_mark(g3 >= 5), ms(cur$ten), r2(g4), goal_mark(g4 <= 2), ms(cur$floor),
            r2(cur$floor / cur$predict)))
  fl <- c(
    "| class | n | rows | engine | of which: SVD of the grid's directions | of which: critical value | floor | predict |",
    "|---|---:|---:|---:|---:|---:|---:|---:|",
    sprintf("| %s | %s | %s | %s | %s | %s | %s | %s |", cur$class, cur$n, ms(cur$rows),
            ms(cur$engine), ms(cur$svd), ms(cur$critical), ms(cur$floor), ms(cur$predict)))
  # Phases on a new source, as differences of the cumulative steps'
  # medians (one can come out a little below 0 by the noise).
  p <- cur[!is.na(cur$source_rows_engine), ]
  ph <- c(
    "| class | first band | source | rows | engine | rest | predict |",
    "|---|---:|---:|---:|---:|---:|---:|",
    sprintf("| %s | %s | %s | %s | %s | %s | %s |", p$class, ms(p$first), ms(p$source),
            ms(p$source_rows - p$source), ms(p$source_rows_engine - p$source_rows),
            ms(p$first - p$source_rows_engine), ms(p$predict)))
  before <- NULL
  if ("before_first" %in% names(cur))
    before <- c(
      "| class | n | first band: before | now | before / now | ten levels: before | now | before / now |",
      "|---|---:|---:|---:|---:|---:|---:|---:|",
      sprintf("| %s | %s | %s | %s | %s | %s | %s | %s |", cur$class, cur$n,
              ms(cur$before_first), ms(cur$now_first), r1(cur$before_first / cur$now_first),
              ms(cur$before_ten), ms(cur$now_ten), r1(cur$before_ten / cur$now_ten)))
  # The thin-plate surface's goal is its time; an additive one's the
  # simulation; the others' a third of it.
  additive <- grepl("\\+", sur$class)
  thin <- startsWith(sur$class, "s(x, z")
  sg <- sur$first / sur$simulation
  ok <- ifelse(thin, sur$first < 1, sg <= ifelse(additive, 1, 1 / 3))
  surf <- c(
    "| surface | n | points inside | first band | simulation | first / simulation | goal | |",
    "|---|---:|---:|---:|---:|---:|---|---|",
    sprintf("| %s | %d | %d | %s | %s | %s | %s | %s |", sur$class, as.integer(sur$n),
            as.integer(sur$points), ms(sur$first), ms(sur$simulation), r2(sg),
            ifelse(thin, "first band under 1 s", ifelse(additive, "<= 1", "<= 1/3")),
            goal_mark(ok)))
  # How many rows meet each goal.
  met <- function(ok) sprintf("%d of %d", sum(ok, na.rm = TRUE), sum(!is.na(ok)))
  summary <- c(
    "| goal | rows that meet it |",
    "|---|---|",
    sprintf("| %s | %s |",
            c("1. first band <= 1.5 x predict", "2. kept band <= 0.5 x predict",
              "3. simulation >= 5 x first band", "4. ten levels <= 2 x first band",
              "5. surfaces (te, lm <= 1/3 of simulation; additive <= 1; s(x, z) under 1 s)"),
            c(met(g1 <= 1.5), met(g2 <= 0.5), met(g3 >= 5), met(g4 <= 2), met(ok))))
  if (!is.null(python)) {
    py <- python[grepl("^\\| `", python) & !grepl("\\| - \\|\\s*$", python)]
    summary <- c(summary, sprintf("| 6. Python OLS band <= 1.5 x get_prediction | %d of %d |",
                                  sum(grepl("\\| met \\|\\s*$", py)), length(py)))
  }
  list(summary = summary, main = main, floor = fl, phases = ph, before = before, surfaces = surf,
       python = python)
}

if (sys.nframe() == 0L) {
  here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
  source(file.path(here, "band-cost.R"))
  a <- commandArgs(TRUE)
  rounds <- if (length(a) >= 1) as.integer(a[1]) else 7L
  workers <- bench_workers(Sys.getenv("BANDS_BEFORE"))
  cur <- goal_curves(rounds = rounds, workers = workers)
  stop_workers(workers)
  sur <- goal_surfaces(rounds)
  tabs <- goal_tables(cur, sur)
  writeLines(unlist(lapply(tabs, c, "")))
  if (length(a) >= 2) saveRDS(list(curves = cur, surfaces = sur), a[2])
}
