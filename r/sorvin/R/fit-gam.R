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
                     offset_variables(tt, fit$call$offset))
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
  rows <- function(x) {
    X <- lpmatrix(covs$newdata(x))
    if (!is.null(cols)) {
      X[, -cols] <- 0
      attr(X, "model.offset") <- NULL
    }
    X
  }
  gaussian <- fam$family == "gaussian" && fam$link == "identity"
  pc <- if (length(covs$along) == 1L) gam_pieces(fit, covs$along) else list()
  data <- source_data(covs$xdata, covs$along, fit$y, if (gaussian) "link" else "response")
  attr(data, "extent") <- cyclic_extent(fit, covs$along)
  new_source(rows = rows, dirs = function(B) R %*% t(B[, vpiv, drop = FALSE]),
             coef = fit$coefficients,
             df = if (isTRUE(fit$scale.estimated)) residual_df(fit$df.residual) else Inf,
             family = fam,
             data = data,
             along = covs$along, at = covs$at, what = if (is.null(terms)) "fit" else "terms",
             breaks = pc$breaks, accuracy = pieces_accuracy(pc))
}

# predict(fit, nd, type = "lpmatrix") as `predicted` computes it, from its
# pieces where the fit has one linear predictor and nothing predict.gam
# adds or drops columns for: the parametric terms' model matrix (a column
# of ones for the intercept alone), each smooth's PredictMat and the
# formula's offset, without predict.gam's checks of the new data, most of
# its cost on a few hundred points.  The first call computes both and
# keeps to `predicted` for good unless the pieces give the same numbers.
gam_lpmatrix <- function(fit, predicted, along) {
  tt <- stats::delete.response(fit$pterms)
  nsdf <- fit$nsdf
  # predict.gam evaluates the variables of pred.formula: bare names only.
  pv <- if (!is.null(fit$pred.formula)) as.list(attr(stats::terms(fit$pred.formula), "variables"))
  simple <- !is.list(fit$pterms) && length(nsdf) == 1L && is.null(attr(nsdf, "drop.ind")) &&
    all(vapply(pv[-1L], is.name, TRUE)) && is.null(fit$Xcentre) &&
    !any(fit$family$drop.intercept)
  offset <- attr(tt, "offset")
  ones <- nsdf == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels")) &&
    is.null(offset)
  contrasts <- fit$contrasts[names(fit$contrasts) %in% attr(tt, "term.labels")]
  nb <- length(fit$coefficients)
  # A smooth of other covariates than `along` is constant along the curve
  # (or over the surface): its row once.
  fixed <- vapply(fit$smooth, function(s) !any(c(s$term, s$by) %in% along), TRUE)
  held <- vector("list", length(fit$smooth))
  pieces <- function(nd) {
    X <- matrix(0, nrow(nd), nb)
    off <- 0
    if (ones) X[, 1L] <- 1
    else {
      mf <- stats::model.frame(tt, nd, xlev = fit$xlevels)
      if (nsdf > 0L) X[, seq_len(nsdf)] <- stats::model.matrix(tt, mf, contrasts = contrasts)
      if (!is.null(offset)) off <- mf[[names(attr(tt, "dataClasses"))[offset + 1L]]]
    }
    for (k in seq_along(fit$smooth)) {
      s <- fit$smooth[[k]]
      cols <- s$first.para:s$last.para
      if (!fixed[k]) X[, cols] <- mgcv::PredictMat(s, nd)
      else {
        if (is.null(held[[k]])) held[[k]] <<- mgcv::PredictMat(s, nd[1L, , drop = FALSE])
        X[, cols] <- rep(held[[k]], each = nrow(nd))
      }
    }
    structure(X, model.offset = off)
  }
  same <- function(X, Y) {
    identical(dim(X), dim(Y)) && identical(as.vector(X), as.vector(Y)) &&
      identical(as.vector(attr(X, "model.offset")), as.vector(attr(Y, "model.offset")))
  }
  use <- FALSE
  function(nd) {
    if (use) return(pieces(nd))
    X <- predicted(nd)
    if (simple) {
      simple <<- FALSE
      use <<- same(X, tryCatch(suppressWarnings(pieces(nd)), error = function(e) NULL))
    }
    X
  }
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
