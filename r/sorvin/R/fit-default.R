# Any formula fit whose generics give the pieces: coef (or the fixed
# effects of summary(fit) for a mixed model's population curve), vcov, terms and model.frame, with the
# fit's factor levels and contrasts; u(x) = R b(x) with V = R'R (pivoted
# Cholesky), se(x) = |u(x)|.  The process is Gaussian where family(fit)
# fixes the dispersion or the fit gives no residual degrees of freedom,
# t with df.residual(fit) otherwise.  Without a model frame (nlme::gls)
# the band needs `at` for the other covariates and from/to.
band_source.default <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  no_more_arguments(...)
  beta <- fit_coef(fit)
  V <- fit_piece(fit, "vcov", as.matrix(stats::vcov(fit)))
  if (!is.null(rownames(V)) && !is.null(names(beta)) && all(names(beta) %in% rownames(V)))
    V <- V[names(beta), names(beta), drop = FALSE]  # e.g. survreg's Log(scale) left out
  if (!identical(dim(V), rep(length(beta), 2L)))
    refuse(fit, sprintf("vcov(fit) is not %d x %d, one row per coefficient", length(beta),
                        length(beta)))
  tt <- fit_piece(fit, "terms", delete.response(stats::terms(fit)))
  mf <- tryCatch(stats::model.frame(fit), error = function(e) NULL)
  if (!is.data.frame(mf)) mf <- NULL
  vars <- formula_variables(tt, fit)
  # The covariates as the lm method finds them: the terms' variables from
  # the model frame, or from the fit's data where the frame holds them only
  # inside a term (age in ns(age, 3)); without a frame (nlme::gls) the
  # names alone, constants (pi) left out.
  covs <- covariates(if (is.null(mf)) setdiff(vars, constant_names(vars, fit)) else vars,
                     if (!is.null(mf)) model_variables(fit, vars, mf), along, at)
  terms <- check_terms(terms, attr(tt, "term.labels"))
  rows <- default_rows(fit, tt, mf, covs, terms, names(beta))
  fam <- tryCatch(stats::family(fit), error = function(e) NULL)
  if (!is.function(fam$linkinv) || !is.function(fam$mu.eta)) fam <- NULL
  df <- if (!is.null(fam) && fixed_dispersion(fam)) Inf else {
    dfr <- tryCatch(stats::df.residual(fit), error = function(e) NULL)
    if (is.numeric(dfr) && length(dfr) == 1L && !is.na(dfr)) residual_df(dfr) else Inf
  }
  y <- if (!is.null(mf)) model.response(mf)
  if (!is.numeric(y) || !is.null(dim(y))) y <- NULL
  new_source(rows = rows, dirs = vcov_factor(V)$dirs, coef = beta,
             df = df, family = fam,
             data = source_data(covs$xdata, covs$along, y,
                                if (is.null(fam) || fam$link == "identity") "link" else "response"),
             along = covs$along, at = covs$at, what = if (is.null(terms)) "fit" else "terms")
}

# The directions of a covariance V of the coefficients: u = R b for the
# rows b, V = R'R by the pivoted Cholesky factor (the rank's rows of it:
# a singular V gives fewer directions, which the engine pads with zeros).
vcov_factor <- function(V) {
  R <- suppressWarnings(chol(V, pivot = TRUE))
  vpiv <- attr(R, "pivot")
  R <- R[seq_len(attr(R, "rank")), , drop = FALSE]
  list(dirs = function(B) tcrossprod(R, B[, vpiv, drop = FALSE]))
}

refuse <- function(fit, why)
  stop(sprintf(paste0("'fit' of class \"%s\" is not supported: %s; use a fit whose coef, vcov, ",
                      "terms and model.frame give its model (an lm, glm, gam, loess or ",
                      "smooth.spline fit, among others), or a matrix of directions"),
               class(fit)[1], why), call. = FALSE)

# One piece of a fit from its generic, or a refusal naming what is missing.
fit_piece <- function(fit, what, value) {
  tryCatch(value, error = function(e) refuse(fit, sprintf("%s(fit) gives nothing", what)))
}

# The fixed-effect coefficients: coef(fit), or where that is not one
# vector (a mixed model's coefficients per group) the estimates of
# summary(fit)'s coefficient table, its fixed effects; aliased (NA) ones
# are refused.
fit_coef <- function(fit) {
  beta <- tryCatch(stats::coef(fit), error = function(e) NULL)
  if (!is.numeric(beta) || is.list(beta)) {
    tab <- tryCatch(stats::coef(summary(fit)), error = function(e) NULL)
    beta <- if (is.matrix(tab) && is.numeric(tab) && !is.null(rownames(tab)))
              stats::setNames(tab[, 1], rownames(tab))
  }
  if (!is.numeric(beta) || !length(beta)) refuse(fit, "coef(fit) gives no coefficient vector")
  if (anyNA(beta)) refuse(fit, "coef(fit) has aliased (NA) coefficients")
  beta
}

# The rows of the fit's model matrix at x, in the order of the
# coefficients; for terms only their columns, centred on the fit's mean
# row where the model has an intercept (as predict.lm's type = "terms").
default_rows <- function(fit, tt, mf, covs, terms, names) {
  xlevels <- tryCatch(fit$xlevels, error = function(e) NULL)
  if (is.null(xlevels) && !is.null(mf)) xlevels <- stats::.getXlevels(tt, mf)
  X <- tryCatch(stats::model.matrix(fit), error = function(e) NULL)
  contrasts <- attr(X, "contrasts")
  # A fit that keeps neither a model frame nor its model matrix (nlme::gls)
  # may keep its factors' contrast matrices, whose rows name the levels.
  kept <- tryCatch(fit$contrasts, error = function(e) NULL)
  if (is.list(kept) && length(kept) &&
      all(vapply(kept, function(m) is.matrix(m) && !is.null(rownames(m)), TRUE))) {
    if (is.null(xlevels)) xlevels <- lapply(kept, rownames)
    if (is.null(contrasts)) contrasts <- kept
  }
  p <- length(names)
  order_cols <- function(B) {
    if (!is.null(names) && all(names %in% colnames(B))) return(B[, names, drop = FALSE])
    if (ncol(B) != p)
      refuse(fit, sprintf("model.matrix gives %d columns for %d coefficients", ncol(B), p))
    B
  }
  cols <- centre <- NULL
  if (!is.null(terms)) {
    B0 <- formula_rows(tt, covs$newdata(some_typical(covs)), xlevels, contrasts, FALSE)
    cols <- which(attr(B0, "assign") %in% match(terms, attr(tt, "term.labels")))
    cols <- match(colnames(B0)[cols], colnames(order_cols(B0)))
    centre <- if (attr(tt, "intercept") > 0 && !is.null(X)) colMeans(order_cols(X)) else numeric(p)
  }
  function(x) {
    B <- formula_rows(tt, covs$newdata(x), xlevels, contrasts, is.null(terms))
    offset <- attr(B, "model.offset")
    B <- order_cols(B)
    if (is.null(terms)) return(structure(B, model.offset = offset))
    Bt <- matrix(0, nrow(B), ncol(B))
    Bt[, cols] <- B[, cols, drop = FALSE] - rep(centre[cols], each = nrow(B))
    Bt
  }
}

# One point along the covariate(s), to read the model matrix's layout.
some_typical <- function(covs) {
  if (length(covs$along) == 2L) matrix(0, 1L, 2L) else 0
}
