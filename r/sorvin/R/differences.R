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
                           default, unconditional, ..., kept = new.env(parent = emptyenv())) {
  deriv <- check_deriv(deriv)
  # The curves of the comparisons come from one source of the fit (a kept
  # one where `fit` is one), the source at each `at` built once for all of
  # them (in `kept`, shared with the comparisons of several pairs).
  source_at <- function(at, along) {
    hit <- memo_find(kept, "sources", list(at, along))
    if (!is.null(hit)) return(hit$value)
    memo_keep(kept, "sources", list(at, along),
              fit_source(fit, along, at, terms, default, unconditional, ...))
  }
  model <- source_fit(fit)
  if (!is.null(wrt) && !(is.character(wrt) && length(wrt) == 1L && !is.na(wrt)))
    stop("'wrt' must name one covariate", call. = FALSE)
  if (!is.null(wrt) && deriv != 1L)
    stop(sprintf(paste0("'wrt' = \"%s\" needs deriv = 1: the band of the slope in %s is ",
                        "simultaneous_band(fit, along = ..., deriv = 1, wrt = \"%s\")"),
                 wrt, wrt, wrt), call. = FALSE)
  if (!is.null(versus)) check_versus(model, versus)
  # Several comparisons at once: one source per comparison (each with its
  # own range), their band joint (comparisons_band()).
  pairs <- if (!is.null(versus)) comparison_pairs(fit, along, at, versus, source_at)
  if (length(pairs) > 1L) {
    each <- lapply(pairs, function(pr) {
      compare_source(fit, along, pr$at, terms, pr$versus, wrt, deriv, type, from, to, default,
                     unconditional, ..., kept = kept)
    })
    return(list(several = each, labels = vapply(pairs, `[[`, "", "label"), type = type))
  }
  if (length(pairs) == 1L) {
    at <- pairs[[1L]]$at
    versus <- pairs[[1L]]$versus
  }
  src <- source_at(at, along)
  out <- list(source = src, deriv = deriv, type = type, versus = NULL, wrt = NULL,
              delta = FALSE, from = from, to = to)
  if (is.null(versus) && is.null(wrt)) return(out)
  along <- src$along
  # A source relative to a reference (a Cox model's log hazard ratio)
  # compares its rows themselves, which a reference does not change.
  plain <- function(s) if (is.null(s$plain)) s else s$plain
  src <- plain(src)
  curve <- function(at) plain(source_at(at, along))
  if (!is.null(wrt) && !identical(wrt, along)) {
    wrt_value(src, wrt)  # a number, or an error naming wrt
    values <- wrt_values(source_at, src$at, wrt)
    curve <- function(at) slope_source(function(a) plain(source_at(a, along)), at, wrt, values)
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
    if (length(along) == 1L) {
      r <- group_range(model, out$source, vs$versus, from, to)
      if (!is.na(r[1])) out$from <- from <- r[1]
      if (!is.na(r[2])) out$to <- to <- r[2]
    }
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
    (!is.data.frame(versus) || nrow(versus) >= 1L)
  if (!ok)
    stop("'versus' must be a named list or a data frame of covariate values", call. = FALSE)
}

# The rows of a list of covariate values (vectors of one length, or of
# length 1, which stand for every row), as a list of one-value lists;
# `arg` names the list in the error.
value_rows <- function(values, arg) {
  len <- lengths(values)
  k <- max(len)
  if (any(len != 1L & len != k) || any(len == 0L))
    stop(sprintf(paste0("'%s': its values must have one length, a row per comparison ",
                        "(lengths %s)"), arg, paste(len, collapse = ", ")), call. = FALSE)
  lapply(seq_len(k), function(i) lapply(values, function(v) v[[if (length(v) == 1L) 1L else i]]))
}

# The comparisons `at` and `versus` ask for: every first curve's values
# (the rows of at's values for the covariates versus names, or the
# typical ones) against every row of versus, leaving out a curve against
# itself and a pair already met the other way round, in order.  NULL for
# one value each (one comparison, checked by versus_at()); otherwise a
# list of list(at, versus, label).
comparison_pairs <- function(fit, along, at, versus, source_at) {
  names_v <- names(versus)
  if (is.data.frame(versus)) versus <- as.list(versus)
  at_many <- intersect(names_v, names(at)[lengths(at) > 1L])
  if (all(lengths(versus) == 1L) && !length(at_many)) return(NULL)
  rows_v <- value_rows(versus, "versus")
  at <- as.list(at)
  held <- at[setdiff(names(at), names_v)]
  firsts <- if (all(names_v %in% names(at))) value_rows(at[names_v], "at")
            else {
              typ <- source_at(held, along)$at
              value_rows(c(at[intersect(names_v, names(at))],
                           as.list(typ)[setdiff(names_v, names(at))])[names_v], "at")
            }
  key <- function(r) paste(vapply(r, function(v) as.character(v), ""), collapse = "\r")
  label_of <- function(r) {
    if (length(r) == 1L) format(r[[1L]])
    else paste(names(r), vapply(r, format, ""), sep = " = ", collapse = ", ")
  }
  ka <- vapply(firsts, key, "")
  kb <- vapply(rows_v, key, "")
  codes <- unique(c(ka, kb))
  # The pairs by the engine's rule (geometry.h, comparison_pairs).
  pr <- .Call("sorvin_comparison_pairs", match(ka, codes), match(kb, codes), PACKAGE = "sorvin")
  out <- Map(function(i, j) {
    first <- held
    first[names_v] <- firsts[[i]]
    list(at = first, versus = rows_v[[j]],
         label = paste(label_of(firsts[[i]]), "-", label_of(rows_v[[j]])))
  }, pr$first, pr$second)
  if (!length(out))
    stop(sprintf(paste0("'versus': every value is the first curve's own (%s): give the other ",
                        "curves' values"), paste(vapply(firsts, label_of, ""), collapse = ", ")),
         call. = FALSE)
  out
}

# The range along the curve where both curves of a comparison have data:
# the data's rows at the first curve's values of the compared covariates
# and at versus's, for the covariates that are groups (a factor, character
# or logical, or a number the model uses as a factor; a number the model
# uses as one is no group, even where some rows hold the value).  The default [from, to] where not given; a range given
# beyond it is warned of (the difference extrapolates there).
group_range <- function(fit, src, versus, from, to) {
  xs <- source_xdata(src)
  both <- c(if (is.null(from)) NA_real_ else from, if (is.null(to)) NA_real_ else to)
  if (!length(xs) || is.null(src$at)) return(both)
  data <- fit_covariate_data(fit, names(versus), length(xs))
  if (is.null(data)) return(both)
  at <- as.list(src$at)
  groups <- Filter(function(v) {
    d <- as.character(data[[v]])
    !is.numeric(data[[v]]) && as.character(at[[v]]) %in% d && as.character(versus[[v]]) %in% d
  }, names(versus))
  if (!length(groups)) return(both)
  rows_of <- function(vals) Reduce(`&`, lapply(groups, function(v) {
    as.character(data[[v]]) == as.character(vals[[v]])
  }))
  # The ranges, their intersection and the verdict by the engine's rule
  # (geometry.h, group_range).
  r <- .Call("sorvin_group_range", as.double(xs), rows_of(at) %in% TRUE,
             rows_of(versus) %in% TRUE, both[1], both[2], PACKAGE = "sorvin")
  label <- function(vals) paste(groups, vapply(groups, function(v) format(vals[[v]]), ""),
                                sep = " = ", collapse = ", ")
  where <- sprintf("%s in [%g, %g] at %s and [%g, %g] at %s", src$along, r$first[1],
                   r$first[2], label(at), r$second[1], r$second[2], label(versus))
  switch(r$verdict + 1L, NULL,
         warning(sprintf(paste0("[%g, %g] leaves the range where both curves have data (%s): ",
                                "the difference extrapolates there"), r$range[1], r$range[2],
                         where), call. = FALSE),
         warning(sprintf(paste0("[%g, %g] leaves the range where both curves have data: there ",
                                "is none (%s); the difference extrapolates"), from, to, where),
                 call. = FALSE),
         stop(sprintf(paste0("'versus': the two curves have no data in common along %s (%s); ",
                             "give 'from' and 'to' for a band that extrapolates"),
                      src$along, where), call. = FALSE))
  r$range
}

# The fit's data of the covariates `names`, a row per row of its source's
# data (n rows): the model frame's columns, or the variables as the fit
# used them (g in factor(g), as a factor: the model uses it as one); NULL
# where the fit does not give them.
fit_covariate_data <- function(fit, names, n) {
  mf <- tryCatch(if (inherits(fit, "gam")) fit$model else stats::model.frame(fit),
                 error = function(e) NULL)
  if (!is.data.frame(mf) || nrow(mf) != n) return(NULL)
  have <- intersect(names, names(mf))
  out <- as.list(mf[have])
  rest <- setdiff(names, have)
  if (length(rest)) {
    mv <- tryCatch(model_variables(fit, rest, mf), error = function(e) NULL)
    if (is.null(mv) || !all(rest %in% names(mv)) || nrow(mv) != n) return(NULL)
    out[rest] <- lapply(rest, function(v) {
      if (v %in% attr(mv, "factors")) factor(mv[[v]]) else mv[[v]]
    })
  }
  out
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

# The values of wrt in the data of the curve along wrt (the other
# covariates held as in `at`), from which the engine reads the steps for
# the slope about a value x0 (geometry.h, slope_steps: H a quarter of the
# data's range, less to stay inside it from an inner x0, for exact
# quotients; h = 6e-6 of the range for central differences; without
# data, a scale from x0).
wrt_values <- function(source_at, at, wrt) {
  held <- at[setdiff(names(at), wrt)]
  xs <- tryCatch(source_xdata(source_at(held, wrt)), error = function(e) NULL)
  if (is.numeric(xs)) as.double(xs) else double()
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
# (a source along the band's covariate for the covariate values at): each
# entry of the rows (and of the offset and estimate) by the engine's rule
# (geometry.h, slope_entries) from the curves at the points its steps put
# about x0 for wrt's `values` (wrt_values()): the central quotient at H
# where those at H, H/2 and H/4 agree to rounding (exact where the entry
# is at most quadratic in wrt, as where the design is linear in it),
# otherwise the central difference at h.
slope_source <- function(make, at, wrt, values) {
  x0 <- as.double(at[[wrt]])
  shifted <- function(w) {
    a <- at
    a[[wrt]] <- w
    tryCatch(make(a), error = function(e) {
      stop(sprintf("'wrt' = \"%s\" cannot be varied about %s: %s", wrt, format(x0),
                   conditionMessage(e)), call. = FALSE)
    })
  }
  pts <- .Call("sorvin_slope_steps", x0, values, PACKAGE = "sorvin")$at
  up <- lapply(pts[1:4], shifted)
  down <- lapply(pts[5:8], shifted)
  base <- make(at)
  p <- base$p
  own <- !is.null(base$estimate)
  columns <- function(x) {
    hi <- lapply(up, source_columns, x = x)
    lo <- lapply(down, source_columns, x = x)
    d <- .Call("sorvin_slope_entries", x0, values,
               vapply(hi, as.double, double(length(hi[[1L]]))),
               vapply(lo, as.double, double(length(lo[[1L]]))), PACKAGE = "sorvin")
    matrix(d, nrow(hi[[1L]]))
  }
  out <- base
  out$rows <- function(x) {
    D <- columns(x)
    structure(D[, seq_len(p), drop = FALSE], model.offset = D[, p + 1L])
  }
  out$estimate <- if (own) function(x) columns(x)[, p + 2L]
  out$what <- "derivative"
  if (!is.null(out$data)) out$data$y <- NULL
  transformed_pieces(out, c(up, down), "linear")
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
  transformed_pieces(out, list(a, b), "linear")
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
  transformed_pieces(out, list(a, b), "delta")
}

# A comparison whose rows vanish all along the curve (a `versus` that only
# covariates outside the chosen terms tell apart; a slope in a covariate
# the curve does not depend on) has se = 0 everywhere: said as such.
check_not_flat <- function(src, from, to, cmp) {
  if (length(src$along) != 1L) return(invisible())
  xs <- source_range(src)
  lo <- if (!is.null(from)) from else if (length(xs)) xs[1]
  hi <- if (!is.null(to)) to else if (length(xs)) xs[2]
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
# (upper < 0), a two-column matrix (from, to) in order: the engine's
# (geometry.h, zero_ranges), the ends between grid points where the bound
# crosses 0 linearly interpolated.
zero_ranges <- function(x, lower, upper) {
  r <- if (length(x))
         .Call("sorvin_zero_ranges", as.double(x), as.double(lower), as.double(upper),
               PACKAGE = "sorvin")
       else list(from = double(), to = double())
  matrix(c(r$from, r$to), ncol = 2L, dimnames = list(NULL, c("from", "to")))
}

# ---- Several comparisons at once ----------------------------------------------

stop_several <- function(what)
  stop(sprintf(paste0("%s() takes one comparison: give 'versus' one value (several ",
                      "comparisons' joint band is simultaneous_band())"), what), call. = FALSE)

# The bands of several comparisons (compare_source()'s list `cmps`), each
# along its own range, with one critical value that holds jointly over
# all of them and their whole ranges: the engine's rule for a union of
# curves (geometry.h, union_critical) on each comparison's coefficients
# and shape, capped by Scheffe's value for the rank of all their
# directions together.  A data frame with a `comparison` column first
# (class sorvin_comparisons) and each comparison's band in attribute
# "bands".
comparisons_band <- function(cmps, fit, terms, region, level, n, side, tol) {
  each <- cmps$several
  if (!is.null(region) || any(vapply(each, function(e) length(e$source$along) == 2L, TRUE)))
    stop(paste0("several comparisons are bands along a curve; for a surface give 'versus' ",
                "one value"), call. = FALSE)
  doms <- lapply(each, function(e) new_domain(e$source, e$from, e$to, NULL, e$deriv))
  kappas <- lapply(doms, kept_kappa, tol = tol, level = level, side = side)
  joint <- joint_critical(kappas, doms, level, side)
  bands <- lapply(seq_along(each), function(k) {
    b <- domain_band(doms[[k]], level, n, side, each[[k]]$type, tol,
                     joint = list(kappa = kappas[[k]], value = joint$value, bound = joint$bound))
    b <- compared_band(label_band(b, fit, terms), each[[k]])
    attr(b, "comparison") <- cmps$labels[k]
    attr(b, "joint") <- TRUE
    b
  })
  labels <- cmps$labels
  frame <- do.call(rbind, lapply(seq_along(bands), function(k) {
    d <- as.data.frame(unclass(bands[[k]])[names(bands[[k]])], optional = TRUE)
    cbind(data.frame(comparison = factor(rep(labels[k], nrow(d)), levels = labels)), d)
  }))
  rownames(frame) <- NULL
  structure(frame, bands = bands, kappa = joint$kappa, critical = joint$value,
            bound = joint$bound, alone = vapply(kappas, attr, 0, "critical"), rank = joint$rank,
            level = level, side = side, call = attr(bands[[1L]], "call"),
            class = c("sorvin_comparisons", "data.frame"))
}

# The joint critical value of the domains' kappas at `level` and `side` by
# the engine's union rule, for the process of the fewest degrees of freedom; the rank of the directions of all the curves
# together read from 101 points along each (where as many points as the
# rank found or fewer, the rank is the coefficients' count: never below
# the true one).  list(value, bound, kappa = the summed coefficients, rank).
joint_critical <- function(kappas, doms, level, side) {
  U <- do.call(cbind, lapply(doms, function(dom) {
    directions(dom$source, seq(dom$range[1], dom$range[2], length.out = 101L))
  }))
  shape <- matrix_shape(U, FALSE, function(j) stop_zero_se(doms[[1L]]$source, NA_real_))
  args <- lapply(kappas, rule_args)
  K <- vapply(args, function(a) a$kappa, c(0, 0))
  S <- vapply(args, function(a) a$shape, numeric(7))
  closed <- vapply(args, function(a) a$closed, TRUE)
  # One process for all: the fewest degrees of freedom where they differ
  # (an lmer fit's Satterthwaite df, per comparison), the larger c.
  df <- min(vapply(kappas, function(k) as.double(attr(k, "df")), 0))
  r <- .Call("sorvin_union_critical", as.double(K), S, closed, as.integer(shape[["rank"]]),
             rule_policy(df, side), as.double(level), PACKAGE = "sorvin")
  if (!identical(r$status, 0L))
    stop(sprintf("the joint critical value could not be computed: %s",
                 engine_message(r$status)), call. = FALSE)
  list(value = r$c, bound = r$bound, kappa = c(kappa0 = sum(K[1, ]), kappa1 = sum(K[2, ])),
       rank = as.integer(shape[["rank"]]))
}

print.sorvin_comparisons <- function(x, n = 6L, ...) {
  bands <- attr(x, "bands")
  if (is.null(bands)) return(print_trimmed(as.data.frame(unclass(x)[names(x)]), ...))
  b1 <- bands[[1L]]
  k <- attr(x, "kappa")
  cat(sprintf("Simultaneous %g%% bands, %s, jointly over %d comparisons of %s along %s%s\n",
              100 * attr(x, "level"), side_label(attr(x, "side")), length(bands),
              band_what_compared(b1), attr(b1, "along"), scale_label(b1)))
  print_call(b1)
  cat(sprintf(paste0("joint critical value %.5g (%s; summed tube coefficients kappa0 = %.6g, ",
                     "kappa1 = %g; rank %d); alone: %s\n"),
              attr(x, "critical"), joint_words(attr(x, "bound")), k[["kappa0"]], k[["kappa1"]],
              attr(x, "rank"), paste(sprintf("%.5g", attr(x, "alone")), collapse = ", ")))
  at <- attr(b1, "at")
  at <- at[setdiff(names(at), names(attr(b1, "versus")))]
  print_at(if (length(at)) at)
  for (b in bands) {
    r <- attr(attr(b, "kappa"), "range")
    z <- attr(b, "excludes_zero")
    cat(sprintf("%s: along %s in [%g, %g]; %s\n", attr(b, "comparison"), attr(b, "along"),
                r[1], r[2],
                if (!nrow(z)) "excludes 0 nowhere"
                else paste("excludes 0 in", paste(sprintf("[%s, %s]", format(z[, 1], digits = 5),
                                                          format(z[, 2], digits = 5)),
                                                  collapse = ", "))))
  }
  d <- as.data.frame(unclass(x)[c("comparison", "x", "fit", "se", "lower", "upper")],
                     optional = TRUE)
  print_trimmed(utils::head(d, n), ...)
  if (nrow(d) > n) cat(sprintf("... %d rows\n", nrow(d)))
  invisible(x)
}

# What the compared curves are of, for the header: the fit, the terms,
# the slope in wrt; the mean for a difference of means.
band_what_compared <- function(b) {
  if (isTRUE(attr(b, "delta"))) return("the mean")
  wrt <- attr(b, "wrt")
  if (!is.null(wrt)) return(sprintf("the slope in %s", wrt))
  switch(attr(b, "what"), terms = "the chosen terms", derivative = "the first derivative",
         "the fit")
}

joint_words <- function(bound)
  switch(bound, scheffe = "Scheff\u00e9's bound for the comparisons' rank",
         pointwise = "the pointwise value, above every other bound",
         "the comparisons' bounds added")

# One panel per comparison, each band with the joint critical value.
plot.sorvin_comparisons <- function(x, ..., ncol = NULL) {
  bands <- attr(x, "bands")
  if (is.null(bands)) stop("'x' has lost its bands: plot the result as it came", call. = FALSE)
  m <- length(bands)
  if (is.null(ncol)) ncol <- min(m, 3L)
  old <- graphics::par(mfrow = c(ceiling(m / ncol), ncol))
  on.exit(graphics::par(old))
  for (b in bands)
    plot(b, main = sprintf("%s (joint c = %.3f)", attr(b, "comparison"), b$critical[1]), ...)
  invisible(x)
}

# ggplot2's autoplot: one facet per comparison, each band (with the joint
# critical value) shaded about its fit, under a dashed line at 0.
autoplot.sorvin_comparisons <- function(object, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  b1 <- attr(object, "bands")[[1L]]
  d <- as.data.frame(unclass(object)[names(object)], optional = TRUE)
  lab <- sprintf("%g%% simultaneous, jointly (c = %.3f)", 100 * attr(object, "level"),
                 attr(object, "critical"))
  ggplot2::ggplot(d, ggplot2::aes(x = .data$x)) +
    ggplot2::geom_hline(yintercept = 0, linetype = 2, colour = "grey30") +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$lower, ymax = .data$upper, fill = lab)) +
    ggplot2::geom_line(ggplot2::aes(y = .data$fit)) +
    ggplot2::facet_wrap(~comparison, scales = "free_x") +
    ggplot2::scale_fill_manual(values = grDevices::adjustcolor("steelblue", 0.35), name = NULL) +
    ggplot2::labs(x = attr(b1, "along"), y = band_ylab_compared(b1)) +
    ggplot2::theme(legend.position = "top")
}

# The y axis of the comparisons: "difference in y" (and its scale).
band_ylab_compared <- function(b) sub(" \\([^()]*minus[^()]*\\)$", "", band_ylab(b))
