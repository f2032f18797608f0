# survival::coxph: the log hazard ratio along a covariate against a
# reference value x0 of it, the other covariates held at `at`:
# f(x) = (b(x) - b(x0))'beta with b the rows of the fit's model matrix
# (no intercept; strata and cluster terms change the baseline hazard or
# the variance only and are left out), V = vcov(fit) (the fit's own
# variance: the robust one for a fit with cluster() or robust = TRUE),
# u(x) = R (b(x) - b(x0)) with V = R'R.  The process is Gaussian (Wald).
# At x0 the se is 0 and the directions reverse (u(x) ~ (x - x0) R b'(x0));
# the source says so in its field `reference`, which the engine takes
# (geometry.h, curve_kappa: the curve continued through x0, the one-sided
# pinch there).  type = "response" is the hazard ratio.
# Comparisons (versus, wrt) are of the rows b(x) themselves: the field
# `plain` holds that source.
band_source.coxph <- function(fit, along = NULL, at = NULL, terms = NULL, ...,
                              reference = NULL) {
  no_more_arguments(...)
  if (inherits(fit, "coxphms"))
    stop(paste0("'fit' is a multi-state Cox model: its hazard ratios are one per transition; ",
                "band a coxph fit of one transition"), call. = FALSE)
  tt <- delete.response(stats::terms(fit))
  labels <- attr(tt, "term.labels")
  special <- function(name) {
    vapply(labels, function(l) name %in% all.names(str2lang(l)), TRUE)
  }
  if (any(special("tt")))
    stop(sprintf(paste0("'fit' has the time-transformed term%s %s: its log hazard ratio ",
                        "changes with time, so there is no one curve of it to band; fit the ",
                        "time dependence as a covariate of a counting-process model (Surv(start, ",
                        "stop, event)) or band a model without tt()"),
                 if (sum(special("tt")) > 1L) "s" else "", paste(labels[special("tt")],
                                                                 collapse = ", ")),
         call. = FALSE)
  if (any(special("frailty") | special("frailty.gaussian") | special("frailty.gamma") |
          special("frailty.t")))
    stop(paste0("'fit' has a frailty term: its coefficients include random effects, whose ",
                "variance vcov(fit) does not give as a fixed effect's; band a model without ",
                "frailty() (with cluster() for a robust variance)"), call. = FALSE)
  drop <- which(special("strata") | special("cluster"))
  # A covariate's effect that differs by stratum (age:strata(sex)) is a
  # curve per stratum.
  if (length(drop) && any(vapply(labels[drop], function(l) grepl(":", l, fixed = TRUE), TRUE)))
    stop(sprintf(paste0("'fit' has the term %s: the effect differs by stratum; fit the ",
                        "stratum as a factor (and its interaction) to band it"),
                 labels[drop][grepl(":", labels[drop], fixed = TRUE)][1]), call. = FALSE)
  if (length(drop) == length(labels))
    stop("'fit' has no covariate outside strata() and cluster(): no hazard ratio to band",
         call. = FALSE)
  if (length(drop)) tt <- stats::drop.terms(tt, drop, keep.response = FALSE)
  beta <- fit_coef(fit)
  V <- fit_piece(fit, "vcov", as.matrix(stats::vcov(fit)))
  if (!identical(dim(V), rep(length(beta), 2L)))
    refuse(fit, sprintf("vcov(fit) is not %d x %d, one row per coefficient", length(beta),
                        length(beta)))
  vars <- formula_variables(tt, fit)
  mf <- tryCatch(stats::model.frame(fit), error = function(e) NULL)
  data <- if (is.data.frame(mf)) model_variables(fit, vars, mf)
  covs <- covariates(vars, data, along, at)
  terms <- check_terms(terms, attr(tt, "term.labels"))
  rows <- cox_rows(fit, tt, covs, terms, beta)
  x0 <- cox_reference(reference, covs)
  fac <- vcov_factor(V)
  plain <- new_source(rows = rows, dirs = fac$dirs, coef = beta, df = Inf,
                      family = hazard_ratio_family(),
                      data = source_data(covs$xdata, covs$along), along = covs$along,
                      at = covs$at, what = if (is.null(terms)) "fit" else "terms")
  if (is.null(x0) || length(covs$along) != 1L) return(plain)
  b0 <- rows(x0)
  src <- plain
  src$rows <- function(x) {
    B <- rows(x)
    B - rep(b0, each = nrow(B))
  }
  src$reference <- x0
  src$plain <- plain
  src
}

# The log hazard ratio's scale: the hazard ratio is exp of it.
hazard_ratio_family <- function() {
  structure(list(family = "Cox", link = "log", linkfun = log, linkinv = exp, mu.eta = exp),
            class = "family")
}

# The rows of a Cox model's linear predictor at x, in the order of the
# coefficients: model.matrix() of the terms without its intercept column,
# with the fit's factor levels and contrasts (columns matched by name, or
# by position where the fit names its coefficients otherwise, as
# pspline()'s ps(age)3, ...).  For terms only their columns.
cox_rows <- function(fit, tt, covs, terms, beta) {
  # The levels of the terms kept (not of strata()).
  vnames <- vapply(as.list(attr(tt, "variables"))[-1L], deparse1, "")
  xlevels <- fit$xlevels[intersect(names(fit$xlevels), vnames)]
  batch <- formula_batches(tt, if (length(xlevels)) xlevels, fit$contrasts, FALSE)
  B0 <- batch(covs$newdata(some_typical(covs)))
  asgn <- attr(B0, "assign")
  if (sum(asgn > 0L) != length(beta))
    refuse(fit, sprintf("its terms give %d columns for %d coefficients", sum(asgn > 0L),
                        length(beta)))
  cols <- if (all(names(beta) %in% colnames(B0))) match(names(beta), colnames(B0))
          else which(asgn > 0L)
  # A band of terms: the other columns are 0 (their log hazard ratio
  # against the reference is 0 along the curve).
  keep <- if (is.null(terms)) rep(TRUE, length(cols))
          else asgn[cols] %in% match(terms, attr(tt, "term.labels"))
  function(x) {
    B <- unname(batch(covs$newdata(x))[, cols, drop = FALSE])
    if (!all(keep)) B[, !keep] <- 0
    B
  }
}

# The reference value of the covariate along the curve: `reference`, or
# the median of its data; NA for none (the rows b(x) themselves).
cox_reference <- function(reference, covs) {
  if (length(covs$along) != 1L) {
    if (!is.null(reference) && !identical(reference, NA))
      stop("'reference' is for a curve: a surface of a Cox model is of its linear predictor",
           call. = FALSE)
    return(NULL)
  }
  if (identical(reference, NA)) return(NULL)
  if (is.null(reference)) {
    if (is.null(covs$xdata))
      stop(sprintf(paste0("'reference' is required: the fit keeps no data of %s to take its ",
                          "median from (reference = a value of %s)"), covs$along, covs$along),
           call. = FALSE)
    return(stats::median(covs$xdata))
  }
  if (!is.numeric(reference) || length(reference) != 1L || !is.finite(reference))
    stop(sprintf("'reference' must be a single finite value of %s", covs$along), call. = FALSE)
  as.double(reference)
}

# Bands and coefficients of a Cox model: the log hazard ratio against the
# reference, or with versus, wrt or deriv = 1 the comparison of the rows
# themselves (which no reference changes).
simultaneous_band.coxph <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...,
                                    reference = NULL, versus = NULL, wrt = NULL, deriv = 0) {
  ref <- comparison_reference(reference, versus, wrt, deriv)
  band <- if (missing(n))
            simultaneous_band.default(fit, level, from, to, ..., reference = ref,
                                      versus = versus, wrt = wrt, deriv = deriv)
          else simultaneous_band.default(fit, level, from, to, n, ..., reference = ref,
                                         versus = versus, wrt = wrt, deriv = deriv)
  cox_label(band, fit)
}

tube_kappa.coxph <- function(fit, from = NULL, to = NULL, ..., reference = NULL, versus = NULL,
                             wrt = NULL, deriv = 0) {
  tube_kappa.default(fit, from, to, ..., reference = comparison_reference(reference, versus,
                                                                          wrt, deriv),
                     versus = versus, wrt = wrt, deriv = deriv)
}

comparison_reference <- function(reference, versus, wrt, deriv) {
  if (is.null(versus) && is.null(wrt) && identical(as.numeric(deriv), 0)) return(reference)
  if (!is.null(reference))
    stop(paste0("'reference' is for the log hazard ratio along the curve; with versus, wrt or ",
                "deriv = 1 the band is of a difference or a slope, which no reference changes"),
         call. = FALSE)
  NA
}

# The band's reference (attribute "reference": the value along the curve
# and the other covariates' values) and its response, the (log) hazard
# ratio.
cox_label <- function(band, fit) {
  attr(band, "link") <- "log"
  src_ref <- attr(band, "reference")
  if (!is.null(attr(band, "versus")) || !is.null(attr(band, "wrt")) ||
      attr(band, "what") == "derivative") {
    attr(band, "response") <- "log hazard ratio"
    return(band)
  }
  if (is.null(src_ref)) return(band)
  attr(band, "response") <- sprintf("hazard ratio against %s = %s", attr(band, "along"),
                                    format(src_ref, digits = 6))
  band
}
