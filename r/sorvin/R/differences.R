# Comparisons along a curve: the difference f(x | at) - f(x | versus) of
# two curves of one fit, and the slope d f / d wrt of the fit as a
# function of another covariate (a marginal effect across a moderator).
# Both are sources built from the fit's own band_source() at other values
# of the covariates, so every class whose method takes `at` has them; the
# band then carries the ranges where it excludes 0.

# The source of a band with its comparisons: the fit's source at `at`,
# its slope in `wrt` (deriv = 1 with wrt another covariate) and the
# difference from the same at `versus` (on the response scale the
# difference of means by the delta method).  Returns the source, the
# derivative left to the domain, the band's type for domain_band() and
# what print and plot say of the comparison.
compare_source <- function(fit, along, at, terms, versus, wrt, deriv, type, from, to,
                           default, unconditional, ...) {
  deriv <- check_deriv(deriv)
  source_at <- function(at, along) fit_source(fit, along, at, terms, default, unconditional, ...)
  if (!is.null(wrt) && !(is.character(wrt) && length(wrt) == 1L && !is.na(wrt)))
    stop("'wrt' must name one covariate", call. = FALSE)
  if (!is.null(wrt) && deriv != 1L)
    stop(sprintf(paste0("'wrt' = \"%s\" needs deriv = 1: the band of the slope in %s is ",
                        "simultaneous_band(fit, along = ..., deriv = 1, wrt = \"%s\")"),
                 wrt, wrt, wrt), call. = FALSE)
  if (!is.null(versus)) check_versus(fit, versus)
  src <- source_at(at, along)
  out <- list(source = src, deriv = deriv, type = type, versus = NULL, wrt = NULL,
              delta = FALSE)
  if (is.null(versus) && is.null(wrt)) return(out)
  along <- src$along
  # A source relative to a reference (a Cox model's log hazard ratio)
  # compares its rows themselves, which a reference does not change.
  plain <- function(s) if (is.null(s$plain)) s else s$plain
  src <- plain(src)
  curve <- function(at) plain(source_at(at, along))
  if (!is.null(wrt) && !identical(wrt, along)) {
    x0 <- wrt_value(src, wrt)
    step <- wrt_step(fit, source_at, src$at, wrt, x0)
    curve <- function(at) slope_source(function(a) plain(source_at(a, along)), at, wrt, step)
    src <- curve(src$at)
    out$deriv <- 0L
    out$wrt <- wrt
  } else if (!is.null(wrt)) {
    out$wrt <- wrt
  }
  if (!is.null(versus)) {
    vs <- versus_at(src, versus)
    other <- rewrite_errors(curve(vs$at), "at", "versus", names(versus))
    if (type == "response") {
      check_response(src)
      src <- delta_source(src, other)
      out$type <- "link"
      out$delta <- TRUE
    } else {
      src <- difference_source(src, other)
    }
    out$versus <- vs$versus
  }
  check_not_flat(src, from, to, out)
  out$source <- src
  out
}

# The comparison of tube_directions(): band_source()'s arguments taken
# from ..., the range of the points x for the check of flat rows.
comparison_directions <- function(fit, x, versus, wrt, deriv, along = NULL, at = NULL,
                                  terms = NULL, ...) {
  dots <- list(...)
  default <- !"unconditional" %in% names(dots)
  curve <- is.numeric(x) && !is.matrix(x) && length(x) && !anyNA(x)
  do.call(compare_source, c(list(fit, along, at, terms, versus, wrt, deriv, "link",
                                 if (curve) min(x), if (curve) max(x), default,
                                 isTRUE(dots$unconditional)),
                            dots[names(dots) != "unconditional"]))
}

# `versus`: a named list or a one-row data frame of covariate values; not
# for smoothers whose rows are not those of a model in its covariates.
check_versus <- function(fit, versus) {
  if (inherits(fit, c("loess", "smooth.spline")))
    stop(sprintf(paste0("'versus' is not available for a %s fit: fit the comparison into a ",
                        "model (an lm, glm or gam with the groups as a factor, e.g. ",
                        "s(x, by = g)) and band the difference of its curves"),
                 class(fit)[1]), call. = FALSE)
  ok <- is.list(versus) && length(versus) && !is.null(names(versus)) &&
    all(nzchar(names(versus))) && !anyDuplicated(names(versus)) &&
    (!is.data.frame(versus) || nrow(versus) == 1L)
  if (!ok)
    stop("'versus' must be a named list or a one-row data frame of covariate values",
         call. = FALSE)
}

# The covariate values of the second curve: those of the first with the
# ones `versus` names replaced, and versus as a one-row data frame.
versus_at <- function(src, versus) {
  others <- names(src$at)
  for (v in names(versus)) {
    if (v %in% src$along)
      stop(sprintf(paste0("'versus' names %s, the covariate the band runs along; it takes ",
                          "values of the other covariates (%s)"),
                   v, paste(others, collapse = ", ")), call. = FALSE)
    if (!v %in% others)
      stop(sprintf("'versus' names %s, which is not another covariate of the model (%s)", v,
                   if (length(others)) paste(others, collapse = ", ") else "none"),
           call. = FALSE)
  }
  at <- as.list(src$at)
  same <- vapply(names(versus), function(v) {
    length(versus[[v]]) == 1L && identical(as.character(versus[[v]]), as.character(at[[v]]))
  }, TRUE)
  if (all(same))
    stop(sprintf(paste0("'versus' holds %s as the first curve does: the two curves are the ",
                        "same, and their difference is 0 with standard error 0; give the ",
                        "first curve's values in 'at' (at = list(%s = ...))"),
                 paste(names(versus), vapply(versus, format, ""), sep = " = ", collapse = ", "),
                 names(versus)[1]), call. = FALSE)
  at[names(versus)] <- as.list(versus)
  list(at = at, versus = as.data.frame(as.list(versus), stringsAsFactors = FALSE,
                                       optional = TRUE))
}

# Evaluates `expr`, turning an error's 'from$v' into 'to$v' for the names v.
rewrite_errors <- function(expr, from, to, names) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    for (v in names)
      msg <- gsub(sprintf("'%s$%s'", from, v), sprintf("'%s$%s'", to, v), msg, fixed = TRUE)
    stop(msg, call. = FALSE)
  })
}

# The value the covariate `wrt` is held at (from `at` or its typical
# value), which must be a number.
wrt_value <- function(src, wrt) {
  others <- names(src$at)
  if (!wrt %in% others)
    stop(sprintf("'wrt' = \"%s\" is not a covariate of the model (%s)", wrt,
                 paste(c(src$along, others), collapse = ", ")), call. = FALSE)
  x0 <- src$at[[wrt]]
  if (!is.numeric(x0) || is.factor(x0))
    stop(sprintf("'wrt' = \"%s\" must be a numeric covariate, not a %s", wrt, class(x0)[1]),
         call. = FALSE)
  as.double(x0)
}

# The steps for differences in wrt about x0: H for the exact quotient (a
# quarter of the data's range, or less to stay inside it from an inner
# x0) and h = 6e-6 of the range for central differences (as
# derivative_rows); without data, a scale from x0.
wrt_step <- function(fit, source_at, at, wrt, x0) {
  held <- at[setdiff(names(at), wrt)]
  xs <- tryCatch(source_xdata(source_at(held, wrt)), error = function(e) NULL)
  width <- if (length(xs) && diff(range(xs)) > 0) diff(range(xs)) else max(1, abs(x0))
  H <- width / 4
  if (length(xs) && x0 > min(xs) && x0 < max(xs)) H <- min(H, x0 - min(xs), max(xs) - x0)
  list(H = H, h = min(6e-6 * width, H / 4))
}

# The rows of a source at x with its offset (0 where none) and its own
# estimate (where it has one) as two more columns.
source_columns <- function(src, x) {
  B <- src$rows(x)
  off <- attr(B, "model.offset")
  cbind(unclass(B)[, seq_len(ncol(B)), drop = FALSE],
        if (is.null(off)) 0 else off,
        if (!is.null(src$estimate)) src$estimate(x))
}

# The estimate of a source at x: its own, or rows %*% coef plus offset.
source_estimate <- function(src, x) {
  if (!is.null(src$estimate)) return(src$estimate(x))
  B <- src$rows(x)
  off <- attr(B, "model.offset")
  drop(B %*% src$coef) + if (is.null(off)) 0 else off
}

# The slope in wrt at its value in `at` of the curve that make(at) gives
# (a source along the band's covariate for the covariate values at): each entry of
# the rows (and of the offset and estimate) from the central quotient at
# steps H, H/2 and H/4 where the three agree to rounding (exact where the
# entry is at most quadratic in wrt, as where the design is linear in
# it), otherwise from the central difference at step h.
slope_source <- function(make, at, wrt, step) {
  x0 <- as.double(at[[wrt]])
  shifted <- function(s) {
    a <- at
    a[[wrt]] <- x0 + s
    tryCatch(make(a), error = function(e) {
      stop(sprintf("'wrt' = \"%s\" cannot be varied about %s: %s", wrt, format(x0),
                   conditionMessage(e)), call. = FALSE)
    })
  }
  steps <- c(step$H, step$H / 2, step$H / 4, step$h)
  up <- lapply(steps, shifted)
  down <- lapply(-steps, shifted)
  den <- (x0 + steps) - (x0 - steps)
  base <- make(at)
  p <- base$p
  own <- !is.null(base$estimate)
  columns <- function(x) {
    Q <- lapply(seq_along(steps), function(k) {
      hi <- source_columns(up[[k]], x)
      lo <- source_columns(down[[k]], x)
      list(d = (hi - lo) / den[k], size = pmax(abs(hi), abs(lo)))
    })
    tol <- 1e-9 * (abs(Q[[1]]$d) + Q[[1]]$size / step$H)
    exact <- abs(Q[[1]]$d - Q[[2]]$d) <= tol & abs(Q[[2]]$d - Q[[3]]$d) <= 2 * tol
    ifelse(exact, Q[[1]]$d, Q[[4]]$d)
  }
  out <- base
  out$rows <- function(x) {
    D <- columns(x)
    structure(D[, seq_len(p), drop = FALSE], model.offset = D[, p + 1L])
  }
  out$estimate <- if (own) function(x) columns(x)[, p + 2L]
  out$what <- "derivative"
  if (!is.null(out$data)) out$data$y <- NULL
  out
}

# The difference of two sources of one fit (the same coefficients and
# directions): rows, offsets and estimates subtracted.  Exact derivative
# rows pass through where both have them.
difference_source <- function(a, b) {
  out <- a
  minus <- function(A, B) {
    oa <- attr(A, "model.offset")
    ob <- attr(B, "model.offset")
    off <- if (!is.null(oa) || !is.null(ob))
             (if (is.null(oa)) 0 else oa) - (if (is.null(ob)) 0 else ob)
    structure(unclass(A)[, seq_len(ncol(A)), drop = FALSE] -
                unclass(B)[, seq_len(ncol(B)), drop = FALSE], model.offset = off)
  }
  out$rows <- if (takes_deriv(a$rows) && takes_deriv(b$rows))
    function(x, deriv = 0L) minus(a$rows(x, deriv = deriv), b$rows(x, deriv = deriv))
  else function(x) minus(a$rows(x), b$rows(x))
  if (!is.null(a$estimate) || !is.null(b$estimate))
    out$estimate <- function(x) source_estimate(a, x) - source_estimate(b, x)
  if (!is.null(out$data)) out$data$y <- NULL
  out
}

# The difference of the means of two sources with a link, linearized by
# the delta method: mu_a - mu_b with rows mu'(eta_a) b_a - mu'(eta_b) b_b,
# a band on its own (identity) scale.
delta_source <- function(a, b) {
  fam <- a$family
  out <- a
  out$rows <- function(x) {
    A <- a$rows(x)
    B <- b$rows(x)
    ea <- source_estimate(a, x)
    eb <- source_estimate(b, x)
    unclass(A)[, seq_len(ncol(A)), drop = FALSE] * fam$mu.eta(ea) -
      unclass(B)[, seq_len(ncol(B)), drop = FALSE] * fam$mu.eta(eb)
  }
  out$estimate <- function(x) fam$linkinv(source_estimate(a, x)) -
    fam$linkinv(source_estimate(b, x))
  out$family <- NULL
  if (!is.null(out$data)) out$data$y <- NULL
  out
}

# A comparison whose rows vanish all along the curve (a `versus` that only
# covariates outside the chosen terms tell apart; a slope in a covariate
# the curve does not depend on) has se = 0 everywhere: said as such.
check_not_flat <- function(src, from, to, cmp) {
  if (length(src$along) != 1L) return(invisible())
  xs <- source_xdata(src)
  lo <- if (!is.null(from)) from else if (length(xs)) min(xs)
  hi <- if (!is.null(to)) to else if (length(xs)) max(xs)
  if (!is.numeric(lo) || !is.numeric(hi) || length(lo) != 1L || length(hi) != 1L ||
      !is.finite(lo) || !is.finite(hi) || lo >= hi) return(invisible())
  U <- directions(src, seq(lo, hi, length.out = 17L))
  if (anyNA(U) || any(U != 0)) return(invisible())
  what <- if (!is.null(cmp$versus))
    sprintf("the curves at 'at' and at 'versus' (%s) have the same rows along %s",
            paste(names(cmp$versus), vapply(cmp$versus, format, ""), sep = " = ",
                  collapse = ", "), src$along)
  else sprintf("the fit does not change with %s anywhere along %s", cmp$wrt, src$along)
  stop(sprintf("'%s': %s, so the band is of 0 with standard error 0 everywhere%s",
               if (!is.null(cmp$versus)) "versus" else "wrt", what,
               if (src$what == "terms") "; band the whole predictor (terms = NULL)" else ""),
       call. = FALSE)
}

# The band with what its comparison was: the values `versus` gives, the
# covariate of the slope, whether the difference is of means by the delta
# method, and the ranges along the curve where the band excludes 0.
compared_band <- function(band, cmp) {
  if (is.null(cmp$versus) && is.null(cmp$wrt)) return(band)
  attr(band, "versus") <- cmp$versus
  attr(band, "wrt") <- cmp$wrt
  if (cmp$delta) {
    attr(band, "type") <- "response"
    attr(band, "delta") <- TRUE
  }
  if (!inherits(band, "sorvin_surface"))
    attr(band, "excludes_zero") <- zero_ranges(band$x, band$lower, band$upper)
  band
}

# The ranges of x where the band lies above 0 (lower > 0) or below it
# (upper < 0), a two-column matrix (from, to) in order; the ends between
# grid points where the bound crosses 0, linearly interpolated.
zero_ranges <- function(x, lower, upper) {
  out <- rbind(positive_ranges(x, lower), positive_ranges(x, -upper))
  out[order(out[, 1L]), , drop = FALSE]
}

positive_ranges <- function(x, v) {
  pos <- !is.na(v) & v > 0
  n <- length(x)
  r <- rle(pos)
  last <- cumsum(r$lengths)
  first <- last - r$lengths + 1L
  i <- first[r$values]
  j <- last[r$values]
  cross <- function(k) x[k] + (x[k + 1L] - x[k]) * v[k] / (v[k] - v[k + 1L])
  from <- ifelse(i == 1L, x[1L], cross(pmax(i - 1L, 1L)))
  to <- ifelse(j == n, x[n], cross(pmin(j, n - 1L)))
  matrix(as.double(c(from, to)), ncol = 2L, dimnames = list(NULL, c("from", "to")))
}
