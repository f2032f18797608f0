# Mixed models' population curves: the fixed-effect part of the linear
# predictor (predict(..., re.form = NA)), with the fixed effects'
# covariance.  lme4's lmer and glmer, glmmTMB's conditional model; gamm4
# and mgcv's gamm through their gam part.
#
# u(x) = R b(x) with V = R'R (pivoted Cholesky of the fixed effects'
# vcov), se(x) = |u(x)|.  The process: a linear mixed model (lmer, a
# gaussian glmmTMB) is a t process with n - p degrees of freedom, n
# observations and p fixed effects, as lm counts them; a generalized one
# (glmer, any other glmmTMB family) is Gaussian, as their z statistics.
# `df` replaces that choice: a number (Inf for the Gaussian process), or
# for an lmer fit "satterthwaite" (lmerTest) or "kenward-roger"
# (pbkrtest; its adjusted covariance too).  Those give each contrast
# b(x)' beta its own df; a band has one process, so it takes the smallest
# df over the curve's rows at 21 points spread over the band's range (the
# differences' or the slope's rows for a comparison, the derivative's
# for deriv = 1): the t process with the fewest degrees of freedom has
# the largest critical value, so the choice is conservative for those
# points and, the df varying smoothly along the curve, for the rest.

band_source.merMod <- function(fit, along = NULL, at = NULL, terms = NULL, ..., df = NULL) {
  no_more_arguments(...)
  if (!requireNamespace("lme4", quietly = TRUE))
    stop("an lme4 fit needs the lme4 package", call. = FALSE)
  if (!inherits(fit, c("lmerMod", "glmerMod")))
    refuse(fit, "only lmer and glmer fits have a population curve of a linear predictor")
  linear <- inherits(fit, "lmerMod")
  fam <- if (linear) NULL else stats::family(fit)
  ddf <- mixed_ddf(fit, df, linear)
  V <- if (is.null(ddf)) as.matrix(stats::vcov(fit)) else ddf$V
  src <- mixed_source(fit, lme4::fixef(fit), V, fam, linear, if (is.null(ddf)) df else Inf,
                      along, at, terms)
  if (!is.null(ddf)) {
    src$ddf <- ddf$df
    src$df <- ddf$df(src$rows(range_points(source_xdata(src), NULL)))
  }
  src
}

# The df methods for an lmer fit's contrasts: list(df = function of a
# matrix of rows giving the smallest df over its non-zero rows, V = the
# fixed effects' covariance the method goes with); NULL for a number.
mixed_ddf <- function(fit, df, linear) {
  if (!is.character(df)) return(NULL)
  choices <- c("satterthwaite", "kenward-roger")
  method <- if (length(df) == 1L && !is.na(df)) choices[pmatch(tolower(df), choices)]
  if (!length(method) || is.na(method))
    stop(sprintf("'df' must be a number, \"satterthwaite\" or \"kenward-roger\", not %s",
                 deparse1(df)), call. = FALSE)
  if (!linear)
    stop(sprintf(paste0("'df' = \"%s\" is for a linear mixed model (lmer); a glmer fit's ",
                        "process is Gaussian (df = Inf)"), method), call. = FALSE)
  pkg <- if (method == "satterthwaite") "lmerTest" else "pbkrtest"
  if (!have_package(pkg))
    stop(sprintf("'df' = \"%s\" needs the %s package: install.packages(\"%s\")", method, pkg,
                 pkg), call. = FALSE)
  V0 <- as.matrix(stats::vcov(fit))
  smallest <- function(one) function(L) {
    L <- unclass(L)[, seq_len(ncol(L)), drop = FALSE]
    keep <- rowSums(L != 0) > 0
    if (!any(keep)) return(Inf)
    dfs <- apply(L[keep, , drop = FALSE], 1L, one)
    if (!all(is.finite(dfs) & dfs > 0))
      stop(sprintf("the %s df could not be computed for this fit", method), call. = FALSE)
    min(dfs)
  }
  if (method == "satterthwaite") {
    m <- suppressMessages(lmerTest::as_lmerModLmerTest(fit))
    list(V = V0, df = smallest(function(l) {
      lmerTest::contest1D(m, l, ddf = "Satterthwaite")$df
    }))
  } else {
    # Lb_ddf reads the attributes vcovAdj() gives its result.
    adj <- pbkrtest::vcovAdj(fit)
    V <- as.matrix(adj)
    dimnames(V) <- dimnames(V0)
    list(V = V, df = smallest(function(l) pbkrtest::Lb_ddf(matrix(l, 1L), stats::vcov(fit), adj)))
  }
}

have_package <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# 21 points spread over [from, to] (the data's range where not given); of
# a surface's data (a two-column matrix), 21 of its points.
range_points <- function(xdata, range) {
  if (is.matrix(xdata)) return(xdata[unique(round(seq(1, nrow(xdata), length.out = 21L))), ,
                                     drop = FALSE])
  r <- if (!is.null(range)) range else range(xdata)
  seq(r[1], r[2], length.out = 21L)
}

band_source.glmmTMB <- function(fit, along = NULL, at = NULL, terms = NULL, ..., df = NULL) {
  no_more_arguments(...)
  if (is.character(df))
    stop(sprintf(paste0("'df' = \"%s\" is for an lmer fit (lmerTest, pbkrtest); a glmmTMB ",
                        "fit takes a number"), df[1]), call. = FALSE)
  if (!requireNamespace("glmmTMB", quietly = TRUE))
    stop("a glmmTMB fit needs the glmmTMB package", call. = FALSE)
  forms <- fit$modelInfo$allForm
  # A zero-inflated mean is (1 - p) mu, not the conditional model's mu; a
  # dispersion model is a second linear predictor: neither is one curve.
  has_part <- function(f) {
    tf <- stats::terms(f)
    attr(tf, "intercept") > 0 || length(attr(tf, "term.labels")) > 0
  }
  if (!is.null(forms$ziformula) && has_part(forms$ziformula))
    stop(sprintf(paste0("'fit' has a zero-inflation model (ziformula = %s): its mean is not the ",
                        "conditional model's; refit with ziformula = ~0 for a band of the ",
                        "conditional model"), deparse1(forms$ziformula)), call. = FALSE)
  if (!is.null(forms$dispformula) && length(attr(stats::terms(forms$dispformula),
                                                 "term.labels")))
    stop(sprintf(paste0("'fit' has a dispersion model (dispformula = %s): a band is of the ",
                        "conditional model alone; refit with dispformula = ~1"),
                 deparse1(forms$dispformula)), call. = FALSE)
  fam <- stats::family(fit)
  if (!is.function(fam$mu.eta)) fam$mu.eta <- stats::make.link(fam$link)$mu.eta
  linear <- fam$family == "gaussian" && fam$link == "identity"
  mixed_source(fit, glmmTMB::fixef(fit)$cond, as.matrix(stats::vcov(fit)$cond),
               if (linear) NULL else fam, linear, df, along, at, terms,
               contrasts = fit$modelInfo$contrasts)
}

# gamm4 returns a plain list (gam, mer), mgcv's gamm one of class "gamm"
# (gam, lme): the population curve is the band of the gam part.
band_source.gamm <- function(fit, along = NULL, at = NULL, terms = NULL, ...)
  band_source(gamm_part(fit), along = along, at = at, terms = terms, ...)

band_source.list <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  if (!is_gamm4(fit)) return(NextMethod())
  band_source(fit$gam, along = along, at = at, terms = terms, ...)
}

simultaneous_band.gamm <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...)
  simultaneous_band(gamm_part(fit), level = level, from = from, to = to, n = n, ...)

simultaneous_band.list <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...) {
  if (!is_gamm4(fit)) return(NextMethod())
  simultaneous_band(fit$gam, level = level, from = from, to = to, n = n, ...)
}

tube_kappa.gamm <- function(fit, from = NULL, to = NULL, ...)
  tube_kappa(gamm_part(fit), from = from, to = to, ...)

tube_kappa.list <- function(fit, from = NULL, to = NULL, ...) {
  if (!is_gamm4(fit)) return(NextMethod())
  tube_kappa(fit$gam, from = from, to = to, ...)
}

is_gamm4 <- function(fit) inherits(fit$gam, "gam") && inherits(fit$mer, "merMod")

gamm_part <- function(fit) {
  if (!inherits(fit$gam, "gam"))
    stop("'fit' of class \"gamm\" has no gam part ('fit$gam')", call. = FALSE)
  fit$gam
}

# The source of a mixed model's fixed effects beta with covariance V:
# rows from its fixed-effect terms and model frame, as predict(re.form =
# NA) builds them (the call's offset too).
mixed_source <- function(fit, beta, V, fam, linear, df, along, at, terms, contrasts = NULL) {
  if (!is.numeric(beta) || !length(beta) || anyNA(beta))
    refuse(fit, "its fixed effects are missing or aliased (NA)")
  if (!identical(dim(V), rep(length(beta), 2L)))
    refuse(fit, sprintf("the fixed effects' vcov is not %d x %d", length(beta), length(beta)))
  if (!is.null(rownames(V))) V <- V[names(beta), names(beta), drop = FALSE]
  mf <- stats::model.frame(fit)
  tt <- delete.response(stats::terms(fit))
  call <- stats::getCall(fit)
  # What model_variables() reads of a fit: its call, dropped rows, formula.
  view <- list(call = call, na.action = attr(mf, "na.action"),
               formula = stats::formula(tt))
  environment(view$formula) <- environment(stats::formula(fit))
  vars <- union(formula_variables(tt, view), all.vars(call$offset))
  covs <- covariates(vars, model_variables(view, vars, mf), along, at,
                     offset_variables(tt, call$offset))
  terms <- check_terms(terms, attr(tt, "term.labels"))
  xlevels <- stats::.getXlevels(tt, mf)
  if (is.null(contrasts))
    contrasts <- tryCatch(attr(stats::model.matrix(fit), "contrasts"), error = function(e) NULL)
  rows <- mixed_rows(fit, tt, covs, terms, names(beta), xlevels, contrasts, call$offset)
  R <- suppressWarnings(chol(V, pivot = TRUE))
  vpiv <- attr(R, "pivot")
  R <- R[seq_len(attr(R, "rank")), , drop = FALSE]
  if (is.null(df))
    df <- if (linear) residual_df(as.double(stats::nobs(fit) - length(beta))) else Inf
  else if (!is.numeric(df) || length(df) != 1L || is.na(df) || !(df > 0))
    stop("'df' must be a single positive number (Inf for the Gaussian process)", call. = FALSE)
  y <- model.response(mf)
  if (!is.numeric(y) || !is.null(dim(y))) y <- NULL
  new_source(rows = rows, dirs = function(B) tcrossprod(R, B[, vpiv, drop = FALSE]), coef = beta,
             df = df, family = fam,
             data = source_data(covs$xdata, covs$along, if (!is.null(y)) unname(y),
                                if (is.null(fam) || fam$link == "identity") "link" else "response"),
             along = covs$along, at = covs$at, what = if (is.null(terms)) "fit" else "terms")
}

# The fixed-effect rows at x in the order of the coefficients `names`
# (lme4 drops aliased columns), with the offsets; for terms only their
# columns, centred on the fit's mean row where there is an intercept.
mixed_rows <- function(fit, tt, covs, terms, names, xlevels, contrasts, offset_call) {
  pick <- function(B) {
    if (!all(names %in% colnames(B)))
      refuse(fit, "its fixed effects do not match the columns of its model matrix")
    B[, names, drop = FALSE]
  }
  if (is.null(terms))
    return(function(x) {
      B <- formula_rows(tt, covs$newdata(x), xlevels, contrasts, TRUE, offset_call)
      structure(pick(B), model.offset = attr(B, "model.offset"))
    })
  X <- pick(stats::model.matrix(tt, stats::model.frame(fit), contrasts.arg = contrasts))
  B0 <- formula_rows(tt, covs$newdata(some_typical(covs)), xlevels, contrasts, FALSE)
  cols <- which(attr(B0, "assign") %in% match(terms, attr(tt, "term.labels")))
  cols <- match(colnames(B0)[cols], names)
  cols <- cols[!is.na(cols)]
  centre <- if (attr(tt, "intercept") > 0) colMeans(X) else numeric(length(names))
  function(x) {
    B <- pick(formula_rows(tt, covs$newdata(x), xlevels, contrasts, FALSE))
    Bt <- matrix(0, nrow(B), ncol(B))
    Bt[, cols] <- B[, cols, drop = FALSE] - rep(centre[cols], each = nrow(B))
    Bt
  }
}
