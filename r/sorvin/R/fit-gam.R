# mgcv's gam and bam: rows from predict(type = "lpmatrix"), u(x) = R b(x)
# with V = R'R the Bayesian covariance Vp (Vc with unconditional = TRUE).
#
# exclude: smooths (labels) left out of the curve, as predict.gam's
# exclude: the random effects s(id, bs = "re") for the population curve.
# The source says which random effects are in it and at which values
# (field random, for print).
band_source.gam <- function(fit, along = NULL, at = NULL, terms = NULL, ...,
                            unconditional = FALSE, exclude = NULL) {
  no_more_arguments(...)
  if (!requireNamespace("mgcv", quietly = TRUE))
    stop("a gam fit needs the mgcv package", call. = FALSE)
  fam <- fit$family
  if (is.list(fit$formula) || (!is.null(fam$nlp) && fam$nlp > 1L))
    stop(sprintf(paste0("'fit': the family %s has %d linear predictors; a band is of a model ",
                        "with one"), fam$family, max(fam$nlp, length(fit$formula))),
         call. = FALSE)
  tt <- delete.response(fit$terms)
  vars <- union(names(fit$var.summary), formula_variables(tt, fit))
  mv <- model_variables(fit, vars, fit$model)
  # gam keeps no offset's variables in its model frame, nor an environment
  # to find them: a numeric one is held at the median of var.summary.
  for (v in setdiff(names(attr(mv, "lost")), names(attr(mv, "typical"))))
    if (is.numeric(fit$var.summary[[v]])) attr(mv, "typical")[[v]] <- fit$var.summary[[v]][2]
  covs <- covariates(vars, mv, along, at,
                     offset_variables(tt, fit$call$offset), constants = TRUE)
  smooth_labels <- vapply(fit$smooth, function(s) s$label, "")
  plabels <- attr(fit$pterms, "term.labels")
  terms <- check_terms(terms, c(plabels, smooth_labels))
  exclude <- check_exclude(exclude, smooth_labels)
  check_by_levels(fit, terms, covs$at)
  cols <- NULL
  if (!is.null(terms)) {
    cols <- which(c(fit$assign, rep(0L, length(fit$coefficients) - fit$nsdf)) %in%
                    match(terms, plabels))
    for (s in fit$smooth[smooth_labels %in% terms]) cols <- c(cols, s$first.para:s$last.para)
  }
  # The excluded smooths' columns are 0 in every row, as predict.gam's.
  out_cols <- unlist(lapply(fit$smooth[smooth_labels %in% exclude],
                            function(s) s$first.para:s$last.para))
  V <- if (isTRUE(unconditional)) {
    if (is.null(fit$Vc)) stop("'unconditional' = TRUE needs a fit with Vc", call. = FALSE)
    fit$Vc
  } else fit$Vp
  R <- suppressWarnings(chol(V, pivot = TRUE))
  vpiv <- attr(R, "pivot")
  R <- R[seq_len(attr(R, "rank")), , drop = FALSE]
  # lpmatrix carries the offsets as its attribute "model.offset".  A bam
  # fitted with discrete = TRUE would predict on binned covariates, whose
  # rows jump from bin to bin: the band needs the model's own basis.
  predicted <- if (inherits(fit, "bam"))
    function(nd) stats::predict(fit, nd, type = "lpmatrix", discrete = FALSE)
  else function(nd) stats::predict(fit, nd, type = "lpmatrix")
  # Many rows (a surface) come from tables of the thin-plate smooths; a
  # curve's from tables of its smooths along it, built once per source;
  # the others from the fit's terms or predict(), both made (promises) at
  # the first call that needs them: most curves never do.
  pc <- along_pieces(covs$along, function(a) gam_pieces(fit, a))
  curve_rows <- gam_curve_rows(fit, covs, predicted, pc)
  # (te() rows compiled: te-rows.R.)
  delayedAssign("lpmatrix", te_rows_function(fit, gam_lpmatrix(fit, predicted, covs$along),
                                             covs$along))
  delayedAssign("fit_rows", gam_rows_function(fit, lpmatrix, along = covs$along))
  rows <- function(x) {
    X <- if (!is.null(curve_rows)) curve_rows(x)
    if (is.null(X)) X <- fit_rows(covs$newdata(x))
    if (!is.null(cols)) {
      X[, -cols] <- 0
      attr(X, "model.offset") <- NULL
    }
    if (length(out_cols)) X[, out_cols] <- 0
    X
  }
  gaussian <- fam$family == "gaussian" && fam$link == "identity"
  # predict(type = "response") is linkinv(eta) for most families, not for
  # an ordered categorical (one probability per category) or zero
  # inflation: those have no response band (checked when one is asked for).
  response_check <- function() if (!response_is_linkinv(fit, covs))
    sprintf(paste0("'type' = \"response\": the response of the %s family is not the inverse ",
                   "link of the linear predictor; band the link (type = \"link\")"), fam$family)
  data <- source_data(covs$xdata, covs$along, fit$y, if (gaussian) "link" else "response")
  attr(data, "extent") <- cyclic_extent(fit, covs$along)
  src <- new_source(rows = rows, dirs = function(B) tcrossprod(R, B[, vpiv, drop = FALSE]),
             coef = fit$coefficients,
             df = if (isTRUE(fit$scale.estimated)) residual_df(fit$df.residual) else Inf,
             family = fam,
             data = data,
             along = covs$along, at = covs$at, what = if (is.null(terms)) "fit" else "terms",
             breaks = pc$breaks, accuracy = pieces_accuracy(pc))
  src$response_check <- response_check
  src$random <- random_effects(fit, covs$at, terms, exclude)
  src
}

check_exclude <- function(exclude, labels) check_terms(exclude, labels, "exclude", "smooth")

# A smooth with a factor `by` (s(x, by = g)) is the curve of one level and
# zero at every other: terms made only of such smooths at other levels of
# `at` are zero along the whole curve, which is said as such.
check_by_levels <- function(fit, terms, at) {
  if (is.null(terms)) return(invisible())
  labels <- vapply(fit$smooth, function(s) s$label, "")
  zero <- vapply(terms, function(t) {
    s <- fit$smooth[[match(t, labels)]]
    if (is.null(s) || is.null(s$by.level) || !s$by %in% names(at)) return(FALSE)
    !identical(as.character(at[[s$by]]), as.character(s$by.level))
  }, TRUE)
  if (!all(zero)) return(invisible())
  s <- fit$smooth[[match(terms[1], labels)]]
  stop(sprintf(paste0("'terms': %s %s zero at %s = %s (%s the smooth of %s = %s); ",
                      "give its level in 'at' (at = list(%s = \"%s\"))"),
               paste(terms, collapse = ", "), if (length(terms) > 1L) "are" else "is",
               s$by, format(at[[s$by]]), if (length(terms) > 1L) "each is" else "it is",
               s$by, s$by.level, s$by, s$by.level), call. = FALSE)
}

# The random effects (bs = "re" smooths) a gam's curve holds: a character
# vector, each "s(id) at id = 3" or "s(id) excluded"; NULL without any.
random_effects <- function(fit, at, terms, exclude) {
  re <- Filter(function(s) inherits(s, "random.effect"), fit$smooth)
  if (!length(re)) return(NULL)
  vapply(re, function(s) {
    if (s$label %in% exclude || (!is.null(terms) && !s$label %in% terms))
      return(sprintf("%s excluded", s$label))
    held <- intersect(s$term, names(at))
    sprintf("%s at %s", s$label,
            paste(held, vapply(held, function(v) format(at[[v]]), ""), sep = " = ",
                  collapse = ", "))
  }, "")
}

# Whether predict(type = "response") is linkinv of the linear predictor at
# two of the data's points (taken as so for a source without data).
response_is_linkinv <- function(fit, covs) {
  x <- covs$xdata
  pts <- if (is.null(x)) return(TRUE) else some_points(x, unique(c(1L, npoints(x))))
  nd <- covs$newdata(pts)
  r <- tryCatch(stats::predict(fit, nd, type = "response"), error = function(e) NULL)
  eta <- tryCatch(stats::predict(fit, nd, type = "link"), error = function(e) NULL)
  if (is.null(r) || is.null(eta) || NCOL(r) != 1L || NCOL(eta) != 1L) return(FALSE)
  mu <- fit$family$linkinv(as.vector(eta))
  isTRUE(all.equal(as.vector(r), mu, tolerance = 1e-8))
}

# The period of a cyclic smooth of a curve's covariate (its knots' range,
# which may reach past the data): the fit's own range, no extrapolation.
cyclic_extent <- function(fit, along) {
  if (length(along) != 1L) return(NULL)
  ext <- NULL
  for (s in fit$smooth)
    if (identical(s$term, along) && inherits(s, c("cyclic.smooth", "cpspline.smooth")))
      ext <- range(ext, if (inherits(s, "cyclic.smooth")) s$xp else s$knots)
  ext
}

# The random effects a band holds, for print (nothing without any).
print_random <- function(x) {
  re <- attr(x, "random")
  if (is.null(re)) return(invisible())
  held <- !grepl(" excluded$", re)
  cat("random effects: ", paste(re, collapse = "; "),
      if (any(held)) sprintf(" (exclude = %s for the population curve)",
                             deparse1(sub(" at .*$", "", re[held]))),
      "\n", sep = "")
}
