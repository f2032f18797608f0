# A band source: what a fit class tells the engine (?band_source has the
# contract).  new_source() checks the fields; the functions below evaluate
# a source at points: one value along a curve (a vector) or a point of a
# surface (a row of a two-column matrix).

# band_source() of a fit is its class's method (dispatched by
# fit_band_source()); the source keeps the fit and the arguments it was
# made with (field origin), so that it can stand in for the fit: given
# again to band_source() (as every band does with its fit) it is returned
# as it is where the arguments agree with its own (kept_source()).
band_source <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  if (inherits(fit, "sorvin_source")) return(kept_source(fit, along, at, terms, ...))
  src <- fit_band_source(fit, along = along, at = at, terms = terms, ...)
  if (inherits(src, "sorvin_source"))
    src$origin <- list(fit = fit, along = along, at = at, terms = terms, more = list(...),
                       kept = new.env(parent = emptyenv()))
  src
}

fit_band_source <- function(fit, along = NULL, at = NULL, terms = NULL, ...)
  UseMethod("band_source")

# A source given where a fit is expected: itself where along, at, terms
# and the method's further arguments are not given or are its own (its at
# holds every other covariate's value, so an `at` that gives the same
# values is its own); otherwise the source of its fit with the arguments
# it was made with, those given replacing theirs.  Such sources are kept
# with it (field origin$kept, shared by all of them) and reused: a
# comparison's curves, or bands at other values, are built once.  A source
# made by new_source() has no fit to go back to.
kept_source <- function(src, along = NULL, at = NULL, terms = NULL, ...) {
  o <- src$origin
  more <- list(...)
  if (!is.null(at) && !is.list(at)) stop("'at' must be a list or a one-row data frame",
                                         call. = FALSE)
  own <- (is.null(along) || identical(as.character(along), src$along)) &&
    (is.null(at) || at_agrees(at, src$at)) &&
    (is.null(terms) || identical(terms, o$terms)) &&
    all(vapply(names(more), function(nm) identical(more[[nm]], o$more[[nm]]), TRUE))
  if (own) return(src)
  if (is.null(o))
    stop(paste0("'fit': a source made by new_source() is for its own along, at and terms; ",
                "make another for other values"), call. = FALSE)
  args <- o[c("along", "at", "terms", "more")]
  if (!is.null(along)) args$along <- along
  if (!is.null(terms)) args$terms <- terms
  if (!is.null(at)) args$at <- c(as.list(args$at)[setdiff(names(args$at), names(at))], as.list(at))
  args$more[names(more)] <- more
  hit <- memo_find(o$kept, "sources", args)
  if (!is.null(hit)) return(hit$value)
  out <- do.call(band_source, c(list(o$fit, along = args$along, at = args$at,
                                     terms = args$terms), args$more))
  out$origin$kept <- o$kept
  memo_keep(o$kept, "sources", args, out)
}

# What is kept in an environment `env` under `slot`: a list of entries
# list(key, value) with any R value as the key, found by identical().
# memo_find() gives the entry of `key` (NULL where there is none),
# memo_keep() adds one (the oldest dropped beyond 64) and returns its value.
memo_find <- function(env, slot, key) {
  for (e in env[[slot]]) if (identical(e$key, key)) return(e)
  NULL
}

# The value of compute() kept under slot and key where the numbers the
# memo keeps so (size(value) each) stay within 2^21 (16 MB; the count
# never falls, so a source reused for ever stops keeping rather than
# grows).
memo_value <- function(env, slot, key, compute, size) {
  hit <- memo_find(env, slot, key)
  if (!is.null(hit)) return(hit$value)
  value <- compute()
  used <- if (is.null(env$size)) 0 else env$size
  if (used + size(value) > 2^21) return(value)
  env$size <- used + size(value)
  memo_keep(env, slot, key, value)
}

memo_keep <- function(env, slot, key, value) {
  # The 64 latest entries of a slot (a source reused for ever keeps no more).
  kept <- c(env[[slot]], list(list(key = key, value = value)))
  assign(slot, kept[max(1L, length(kept) - 63L):length(kept)], envir = env)
  value
}

# Whether every value `at` gives is the source's own (a number the same
# number, anything else the same text: a factor's level, a string).
at_agrees <- function(at, own) {
  if (!length(at)) return(TRUE)
  if (is.null(own) || !all(names(at) %in% names(own))) return(FALSE)
  all(vapply(names(at), function(v) {
    a <- at[[v]]
    b <- own[[v]]
    length(a) == 1L && length(b) == 1L &&
      if (is.numeric(a) && is.numeric(b)) identical(as.double(a), as.double(b))
      else identical(as.character(a), as.character(b))
  }, TRUE))
}

# The fit a source stands in for (the fit itself where it is not a
# source): what a band's labels and comparisons read (its call, family,
# model frame).
source_fit <- function(fit) {
  if (inherits(fit, "sorvin_source") && !is.null(fit$origin)) fit$origin$fit else fit
}

# The source of a fit: the method's own arguments named, unconditional
# only where given (a gam's; other methods take nothing more).
fit_source <- function(fit, along, at, terms, default, unconditional, ...) {
  if (default) band_source(fit, along = along, at = at, terms = terms, ...)
  else band_source(fit, along = along, at = at, terms = terms, ..., unconditional = unconditional)
}

new_source <- function(rows, dirs, coef, scale = 1, df = Inf, family = NULL, data = NULL,
                       along = "x", at = NULL, what = c("fit", "terms"), breaks = NULL,
                       accuracy = list(), estimate = NULL) {
  bad <- function(field, must) stop(sprintf("new_source(): '%s' must be %s", field, must),
                                    call. = FALSE)
  if (!is.function(rows)) bad("rows", "a function of the points")
  if (!is.function(dirs)) bad("dirs", "a function of the rows")
  if (!is.numeric(coef) || !length(coef)) bad("coef", "a non-empty numeric vector")
  if (!is.numeric(scale) || length(scale) != 1L || !is.finite(scale) || !(scale > 0))
    bad("scale", "a single positive number")
  if (!is.numeric(df) || length(df) != 1L || is.na(df) || !(df > 0))
    bad("df", "a single positive number (Inf for the Gaussian process)")
  if (!is.null(family) && !(is.function(family$linkinv) && is.function(family$mu.eta)))
    bad("family", "NULL or a family with linkinv and mu.eta")
  if (!is.character(along) || !length(along) %in% 1:2 || anyNA(along))
    bad("along", "one covariate name (a curve) or two (a surface)")
  if (!is.null(data) && !(is.data.frame(data) && all(along %in% names(data))))
    bad("data", "NULL or a data frame with a column for each covariate in 'along'")
  if (!is.null(at) && !is.list(at)) bad("at", "NULL or a one-row data frame")
  what <- match.arg(what)
  real <- function(b) is.null(b) || (is.numeric(b) && !anyNA(b))
  if (!is.null(breaks) &&
      !(if (length(along) == 1L) is.numeric(breaks) && real(breaks)
        else is.list(breaks) && length(breaks) == 2L && all(vapply(breaks, real, TRUE))))
    bad("breaks", if (length(along) == 1L) "NULL or a numeric vector"
                  else "NULL or a list of two numeric vectors (one per covariate in 'along')")
  known <- c("degree", "max_steps", "area_tol", "warn")
  if (!is.list(accuracy) || (length(accuracy) && !all(names(accuracy) %in% known)))
    bad("accuracy", sprintf("a list with the fields %s", paste(known, collapse = ", ")))
  deg <- accuracy$degree
  if (!is.null(deg) && !(is.numeric(deg) && length(deg) == 1L && deg %in% 0:14))
    bad("accuracy", "a list whose 'degree' is a whole number from 0 to 14")
  if (!is.null(estimate) && !is.function(estimate)) bad("estimate", "NULL or a function")
  structure(list(rows = rows, dirs = dirs, coef = as.double(coef), p = length(coef),
                 scale = scale, df = df, family = family, data = data, along = along, at = at,
                 what = what, breaks = breaks, accuracy = accuracy, estimate = estimate,
                 memo = new.env(parent = emptyenv())),
            class = "sorvin_source")
}

# What a source built from others keeps of their pieces along `along`:
# the one rule for every transform of a source's rows (a difference of
# curves, a slope in another covariate, the delta method, a derivative),
# applied to `out` (the new source, a copy of the first of `sources`).
# - "linear": rows that are a linear combination of the sources' rows at
#   each point (a difference; a quotient in another covariate): of the
#   largest of their degrees between the union of their breaks, of no
#   known degree where any of them has none;
# - "delta": rows each multiplied by a function of the point that is no
#   polynomial (mu'(eta(x)) b(x)): the union of the breaks, no degree;
# - "derivative": the first derivative's rows: the same breaks, the degree
#   one less (a constant's derivative, 0, is still of degree 0).
# The other accuracy fields (a step cap, warn) are the first source's.
transformed_pieces <- function(out, sources, how = c("linear", "delta", "derivative")) {
  how <- match.arg(how)
  breaks <- lapply(sources, `[[`, "breaks")
  out$breaks <- if (length(out$along) == 2L) {
    if (all(vapply(breaks, is.null, TRUE))) NULL
    else lapply(1:2, function(j) {
      b <- unlist(lapply(breaks, function(bk) bk[[j]]))
      if (length(b)) sorted_unique(b)
    })
  } else {
    b <- unlist(breaks)
    if (length(b)) sorted_unique(b)
  }
  deg <- lapply(sources, function(s) s$accuracy$degree)
  known <- !any(vapply(deg, is.null, TRUE))
  acc <- out$accuracy
  acc$degree <- switch(how,
                       linear = if (known) as.integer(max(unlist(deg))),
                       delta = NULL,
                       derivative = if (known) as.integer(max(0, unlist(deg)[1] - 1)))
  out$accuracy <- acc
  out
}

print.sorvin_source <- function(x, ...) {
  cat(sprintf("Band source along %s: %d coefficients; %s%s\n",
              paste(x$along, collapse = " and "), x$p, process_name(x$df),
              if (is.null(x$family)) "" else sprintf(", %s family", x$family$family)))
  invisible(x)
}

# The covariate data of a source along its `along`: a vector for a curve,
# a two-column matrix for a surface; NULL without data.
source_xdata <- function(src) {
  d <- src$data
  if (is.null(d)) return(NULL)
  if (length(src$along) == 1L) as.double(d[[src$along]])
  else cbind(as.double(d[[src$along[1]]]), as.double(d[[src$along[2]]]))
}

# The range of a curve's covariate data, NULL without data: kept with
# the data by source_data() (one pass over them when the source is made,
# none per band: a fit may have 10^6 rows).
source_range <- function(src) {
  r <- attr(src$data, "range")
  if (!is.null(r) || length(src$along) != 1L) return(r)
  x <- source_xdata(src)
  if (!is.null(x)) range(x)
}

# The data frame a method gives as `data`: the covariates along `along`
# and, where known, the response y; its attribute "scale" says on which
# scale y is drawn ("link" for a fit without a family).  A method may add
# the attribute "extent", a range of the covariate beyond the data that is
# still the fit's own (a cyclic smooth's period): no extrapolation there.
#
# The frame refers to the vectors it is given (no copy of the n rows; a
# vector is copied only to drop its names or to make it double), and the
# range is one compiled pass.
source_data <- function(xdata, along, y = NULL, scale = "link") {
  if (is.null(xdata)) return(NULL)
  cols <- if (is.matrix(xdata)) lapply(seq_len(ncol(xdata)), function(j) xdata[, j])
          else list(unname(xdata))
  n <- NROW(xdata)
  names(cols) <- along
  if (!is.null(y) && length(y) == n) cols$y <- unnamed_double(y)
  d <- structure(cols, row.names = c(NA_integer_, -n), class = "data.frame")
  attr(d, "scale") <- scale
  if (!is.matrix(xdata)) attr(d, "range") <- data_range(xdata)
  d
}

# as.double(unname(v)) without a copy where v is already an unnamed double.
unnamed_double <- function(v) {
  if (!is.null(names(v))) names(v) <- NULL
  if (is.double(v) && is.null(attributes(v))) v else as.double(v)
}

# range(as.double(x)) in one compiled pass for a double vector (a date's
# or time's days or seconds as well); R's range() where x holds NA or is
# of another type.
data_range <- function(x) {
  r <- if (is.double(x)) .Call("sorvin_data_range", x, PACKAGE = "sorvin")
  if (is.null(r) || anyNA(r)) range(as.double(x)) else r
}

# Methods whose argument list ends in ... take nothing more.
no_more_arguments <- function(...) {
  if (length(list(...)))
    stop(sprintf("unused argument %s", names(list(...))[1]), call. = FALSE)
}

# The scale and the process: t with the residual degrees of freedom where
# the scale is estimated, Gaussian where the family fixes it.
fixed_dispersion <- function(family)
  family$family %in% c("binomial", "poisson") || startsWith(family$family, "Negative Binomial")

residual_df <- function(df) {
  if (!is.finite(df) || df <= 0)
    stop("'fit' has no residual degrees of freedom: the scale cannot be estimated", call. = FALSE)
  df
}

# Points along a curve (a vector) or over a surface (a two-column matrix):
# how many, and the ones at indices i.
npoints <- function(x) NROW(x)
some_points <- function(x, i) if (is.matrix(x)) x[i, , drop = FALSE] else x[i]

# Chunks of points evaluated at once, in order: rows of at most about 2^20
# numbers.
chunks <- function(src, x) {
  n <- npoints(x)
  size <- max(1L, floor(2^20 / max(1, src$p)))
  if (n <= size) return(list(seq_len(n)))
  lapply(seq(1L, n, by = size), function(start) start:min(n, start + size - 1L))
}

# The directions at the points x, one column per point.
directions <- function(src, x) {
  U <- NULL
  ch <- chunks(src, x)
  for (i in ch) {
    Ui <- src$dirs(src$rows(some_points(x, i)))
    if (!is.matrix(Ui) || !is.numeric(Ui) || ncol(Ui) != length(i))
      stop("the source's directions are not a numeric matrix with one column per point",
           call. = FALSE)
    # One chunk (nearly always): its directions as they are, not a copy
    # (without the names a basis may give its rows).
    if (length(ch) == 1L) return(unname(Ui))
    if (is.null(U)) U <- matrix(0, nrow(Ui), npoints(x))
    U[, i] <- Ui
  }
  U
}

# directions(src, x), kept with the source (its memo) for the engine's
# next computation on it: a band at another level or side asks for the
# same points first (a spline's pieces at their nodes), whose directions
# are then not evaluated again (within memo_value()'s size); the key
# holds the rows and directions they came from (a derivative's copy of
# the source has others).
kept_directions <- function(src, x) {
  if (!is.environment(src$memo)) return(directions(src, x))
  memo_value(src$memo, "directions", list(x, src$rows, src$dirs), function() directions(src, x),
             length)
}

# The lengths of the columns of U; stop_at(j) is called for the first
# column j whose length is 0 (below 1e-12 of the longest).
checked_lengths <- function(U, stop_at) {
  len <- sqrt(colSums(U^2))
  zero <- which(!(len > 1e-12 * max(len)))
  if (length(zero)) stop_at(zero[1])
  len
}

# The unit directions T = u/|u| at the points x; stops where se(x) = 0.
unit_directions <- function(src, x) {
  U <- directions(src, x)
  len <- checked_lengths(U, function(j) stop_zero_se(src, some_points(x, j)))
  U / rep(len, each = nrow(U))
}

# The estimate and its standard error at the points x, in chunks, with
# the directions U there (one column per point) for the quadrature to
# reuse.
estimate_se <- function(src, x) {
  # Kept with the source (its memo) for its next band on the same grid,
  # as kept_directions() keeps the engine's points.
  if (!is.environment(src$memo)) return(grid_estimate_se(src, x))
  memo_value(src$memo, "estimates", list(x, src$rows, src$dirs, src$estimate, src$coef, src$scale),
             function() grid_estimate_se(src, x), function(v) length(v$U) + 2 * length(v$est))
}

grid_estimate_se <- function(src, x) {
  est <- se <- numeric(npoints(x))
  # A coarse grid may have no point inside a surface's region.
  if (!length(est)) return(list(est = est, se = se, U = NULL))
  U <- NULL
  for (i in chunks(src, x)) {
    xi <- some_points(x, i)
    B <- src$rows(xi)
    offset <- attr(B, "model.offset")
    est[i] <- if (!is.null(src$estimate)) src$estimate(xi)
              else drop(B %*% src$coef) + if (is.null(offset)) 0 else offset
    Ui <- src$dirs(B)
    if (is.null(U)) U <- matrix(0, nrow(Ui), npoints(x))
    U[, i] <- Ui
    se[i] <- src$scale * sqrt(colSums(Ui^2))
  }
  list(est = est, se = se, U = U)
}

# The engine's callbacks: f, a closure of the points (a vector, or a
# two-column matrix) returning the p x n matrix of u there, one
# evaluation of the rows per batch (u has p coordinates: a factor of
# lower rank gives fewer rows, padded with zeros); points met before in a
# small batch reuse their directions.  It returns an error's condition
# instead of raising it and keeps warnings for engine_status().
engine_closures <- function(src, p) {
  key <- function(x) if (is.matrix(x)) complex(real = x[, 1], imaginary = x[, 2]) else x
  kx <- NULL
  kU <- NULL
  warned <- list()
  at_points <- function(x) {
    progress_tick()
    n <- npoints(x)
    hit <- if (is.null(kx)) rep(NA_integer_, n) else match(key(x), kx)
    have <- !is.na(hit)
    if (all(have)) U <- kU[, hit, drop = FALSE]
    else {
      new <- which(!have)
      Ui <- if (any(have)) directions(src, some_points(x, new)) else kept_directions(src, x)
      if (nrow(Ui) > p)
        stop(sprintf("the source's directions have %d rows, more than its %d coefficients",
                     nrow(Ui), p), call. = FALSE)
      # None met before (nearly always): the directions as they come, not a copy;
      # a factor of lower rank gives fewer rows, padded with zeros.
      if (!any(have) && nrow(Ui) == p) U <- Ui
      else {
        U <- matrix(0, p, n)
        if (any(have)) U[, have] <- kU[, hit[have]]
        U[seq_len(nrow(Ui)), new] <- Ui
      }
      # The engine's checks (ends, corners, reversals) come in small
      # batches and may come back to a point: keep those.
      if (n <= 48L) {
        kx <<- c(kx, key(some_points(x, new)))
        kU <<- cbind(kU, U[, new, drop = FALSE])
      }
    }
    bad <- which(!is.finite(colSums(U)))
    if (length(bad)) {
      at <- some_points(x, bad[1])
      stop(sprintf("the directions are not finite at %s = %s", paste(src$along, collapse = ", "),
                   paste(format(at, digits = 8), collapse = ", ")), call. = FALSE)
    }
    U
  }
  guarded <- function(expr) {
    withCallingHandlers(tryCatch(expr, error = function(e) e), warning = function(w) {
      warned[[length(warned) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  }
  list(f = function(x) guarded(at_points(x)))
}

# The engine's result as R sees it: its warnings raised again, an R error
# in the callback raised again, zero se and reversals as the package's
# errors, a quadrature that did not settle as a warning.
engine_status <- function(res, src, what, ...) {
  closures <- Filter(Negate(is.null), list(...))
  warned <- unlist(lapply(closures, function(f) lapply(environment(f)$warned, conditionMessage)))
  for (w in unique(warned)) warning(w, call. = FALSE)
  s <- res$status
  if (s == 1L) {
    if (!is.null(res$condition)) stop(res$condition)
    stop(sub("\n$", "", sub("^Error[^:]*: ", "", geterrmessage())), call. = FALSE)
  }
  if (s == 2L) stop("the source's directions are not a numeric matrix with one column per point",
                    call. = FALSE)
  if (s == -1L) stop_zero_se(src, res$where)
  if (s == -2L) stop_zero_se(src, res$where, " (the fit's directions reverse there)")
  # A source whose limit is expected says so (accuracy$warn = FALSE): the
  # error estimate then reports it.
  if (s == -3L) {
    if (!isFALSE(src$accuracy$warn))
      warning(sprintf("the %s did not settle to the accuracy asked (error estimates %s)", what,
                      paste(sprintf("%.2g", res$error), collapse = ", ")), call. = FALSE)
  } else if (s != 0L)
    stop(sprintf("the %s could not be computed: %s", what, engine_message(s)), call. = FALSE)
  res
}

engine_message <- function(s) {
  switch(as.character(s), `-4` = "invalid argument", `-5` = "the polygon crosses itself",
         `-6` = "the polygon has zero area", `-7` = "the polygon could not be triangulated",
         `-8` = "out of memory", `-9` = "no critical value for these coefficients",
         sprintf("status %d", s))
}

# The error for a point where se = 0: a value along a curve, or a point
# of a surface.
stop_zero_se <- function(src, where, how = "") {
  hint <- if (src$what == "terms") " or band the whole predictor (terms = NULL)" else ""
  if (length(where) == 2L)
    stop(sprintf(paste0("the standard error is 0 at (%s, %s) = (%s, %s), so the band is ",
                        "degenerate there; choose a region without that point%s"),
                 src$along[1], src$along[2], format(where[1], digits = 8),
                 format(where[2], digits = 8), hint), call. = FALSE)
  stop(sprintf(paste0("the standard error is 0 at %s = %s%s, so the band is degenerate there; ",
                      "choose a range without that point%s"),
               src$along, format(where, digits = 8), how, hint), call. = FALSE)
}
