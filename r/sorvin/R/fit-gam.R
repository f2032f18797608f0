# mgcv's gam and bam: rows from predict(type = "lpmatrix"), u(x) = R b(x)
# with V = R'R the Bayesian covariance Vp (Vc with unconditional = TRUE).
band_source.gam <- function(fit, along = NULL, at = NULL, terms = NULL, ...,
                            unconditional = FALSE) {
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
  cols <- NULL
  if (!is.null(terms)) {
    cols <- which(c(fit$assign, rep(0L, length(fit$coefficients) - fit$nsdf)) %in%
                    match(terms, plabels))
    for (s in fit$smooth[smooth_labels %in% terms]) cols <- c(cols, s$first.para:s$last.para)
  }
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
  lpmatrix <- gam_lpmatrix(fit, if (inherits(fit, "bam"))
    function(nd) stats::predict(fit, nd, type = "lpmatrix", discrete = FALSE)
  else function(nd) stats::predict(fit, nd, type = "lpmatrix"), covs$along)
  # Many rows (a surface) come from tables of the thin-plate smooths.
  fit_rows <- gam_rows_function(fit, lpmatrix, along = covs$along)
  rows <- function(x) {
    X <- fit_rows(covs$newdata(x))
    if (!is.null(cols)) {
      X[, -cols] <- 0
      attr(X, "model.offset") <- NULL
    }
    X
  }
  gaussian <- fam$family == "gaussian" && fam$link == "identity"
  # predict(type = "response") is linkinv(eta) for most families, not for
  # an ordered categorical (one probability per category) or zero
  # inflation: those have no response band (checked when one is asked for).
  response_check <- function() if (!response_is_linkinv(fit, covs))
    sprintf(paste0("'type' = \"response\": the response of the %s family is not the inverse ",
                   "link of the linear predictor; band the link (type = \"link\")"), fam$family)
  pc <- along_pieces(covs$along, function(a) gam_pieces(fit, a))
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
  src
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
