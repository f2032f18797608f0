# lm and glm: u(x) = R^-T b(x) from the fit's QR (pivoted columns; aliased
# ones left out), se(x) = sigma |u(x)|.  A fit of a class built on lm
# without residual degrees of freedom (MASS::rlm) gets the default method.
band_source.lm <- function(fit, along = NULL, at = NULL, terms = NULL, ...) {
  if (is.na(fit$df.residual)) return(NextMethod())
  no_more_arguments(...)
  if (is.matrix(fit$coefficients))
    stop(sprintf(paste0("'fit' has %d responses (%s): a band is of one; fit each response on ",
                        "its own"), ncol(fit$coefficients),
                 deparse1(formula(fit)[[2L]])), call. = FALSE)
  tt <- delete.response(stats::terms(fit))
  # The variables of an offset = argument are covariates like the others:
  # held at `at` or their typical value, as predict() would be given them.
  vars <- union(formula_variables(tt, fit), all.vars(fit$call$offset))
  covs <- covariates(vars, model_variables(fit, vars), along, at,
                     offset_variables(tt, fit$call$offset))
  terms <- check_terms(terms, attr(tt, "term.labels"))
  rank <- fit$rank
  piv <- fit$qr$pivot[seq_len(rank)]
  R <- qr.R(fit$qr)[seq_len(rank), seq_len(rank), drop = FALSE]
  mf <- stats::model.frame(fit)
  rows <- lm_rows(fit, tt, covs, terms, piv, mf)
  pr <- lm_process(fit)
  pc <- along_pieces(covs$along, function(a) frame_pieces(mf, a))
  # The response as the frame holds it (model.response() would copy its n
  # values to name them).
  y <- if (is.null(pr$family) || pr$family$family %in% c("gaussian", "poisson")) {
         v <- mf[[1L]]
         if (is.matrix(v) && ncol(v) == 1L) dim(v) <- NULL
         v
       } else fit$y
  new_source(rows = rows, dirs = function(B) backsolve(R, t(B), transpose = TRUE),
             coef = coef(fit)[piv], scale = pr$scale, df = pr$df, family = pr$family,
             data = source_data(covs$xdata, covs$along,
                                if (is.null(dim(y))) unnamed_double(y),
                                if (is.null(pr$family)) "link" else "response"),
             along = covs$along, at = covs$at, what = if (is.null(terms)) "fit" else "terms",
             breaks = pc$breaks, accuracy = pieces_accuracy(pc))
}

# The design rows at x in the pivoted columns, with the offsets predict()
# adds; for terms only their columns, centred on the data's mean row as
# predict(type = "terms") does, and no offsets.  Rows in compiled code
# where basis_rows() covers the formula (model.frame() for a batch where
# they are not defined, as a B-spline basis beyond its boundary knots).
lm_rows <- function(fit, tt, covs, terms, piv, mf) {
  offset_call <- fit$call$offset
  fast <- if (is.null(offset_call))
            basis_rows(tt, fit$xlevels, fit$contrasts, length(fit$coefficients), fit$assign,
                       covs, mf)
  # The model.frame() way is made when first needed (compiled rows that
  # cover the formula never need it).
  batch <- NULL
  batches <- function(offsets) {
    if (is.null(batch))
      batch <<- formula_batches(tt, fit$xlevels, fit$contrasts, offsets,
                                if (offsets) offset_call)
    batch
  }
  if (is.null(terms)) {
    return(function(x) {
      B <- if (!is.null(fast)) fast(x)
      if (!is.null(B)) return(B[, piv, drop = FALSE])
      B <- batches(TRUE)(covs$newdata(x))
      structure(B[, piv, drop = FALSE], model.offset = attr(B, "model.offset"))
    })
  }
  X <- model.matrix(fit)
  asgn <- attr(X, "assign")
  cols <- which(asgn %in% match(terms, attr(tt, "term.labels")))
  avx <- if (attr(tt, "intercept") > 0) colMeans(X) else 0 * asgn
  function(x) {
    B <- if (!is.null(fast)) fast(x)
    if (is.null(B)) B <- batches(FALSE)(covs$newdata(x))
    Bt <- matrix(0, nrow(B), ncol(B))
    Bt[, cols] <- B[, cols, drop = FALSE] - rep(avx[cols], each = nrow(B))
    Bt[, piv, drop = FALSE]
  }
}

# The process and scale: for a glm with a fixed dispersion Gaussian with
# scale 1, otherwise t with summary.glm's dispersion (the Pearson estimate
# from the working weights and residuals, without its O(n) deviance
# residuals); for an lm the residual standard error.
lm_process <- function(fit) {
  if (!inherits(fit, "glm")) {
    df <- residual_df(fit$df.residual)
    w <- fit$weights
    return(list(df = df, family = NULL, scale = sqrt(weighted_squares(fit$residuals, w) / df)))
  }
  fam <- fit$family
  if (fixed_dispersion(fam)) return(list(df = Inf, scale = 1, family = fam))
  df <- residual_df(fit$df.residual)
  list(df = df, family = fam,
       scale = sqrt(weighted_squares(fit$residuals, fit$weights) / fit$df.residual))
}

# sum((w * r^2)[w > 0]) (sum(r^2) without weights) in one compiled pass,
# within an ulp or two of R's own; R's expression where r or w is not
# double.  An lm's zero weights give residuals whose w r^2 is 0 either way.
weighted_squares <- function(r, w) {
  if (is.double(r) && (is.null(w) || (is.double(w) && length(w) == length(r))))
    return(.Call("sorvin_weighted_squares", r, w, PACKAGE = "sorvin"))
  if (is.null(w)) sum(r^2) else sum((w * r^2)[w > 0])
}
