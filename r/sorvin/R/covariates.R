# The covariates of a fit: which one the band runs along, the values of
# the others, and the new data along the curve.

# The data of the model's variables, as the fit used them (rows it dropped
# for NA left out).
model_variables <- function(fit, vars) {
  mf <- model.frame(fit)
  env <- environment(formula(fit))
  data <- if (!is.null(fit$call$data)) eval(fit$call$data, env)
  dropped <- fit$na.action
  nall <- nrow(mf) + length(dropped)
  # Only the names that hold one value per observation are covariates
  # (not, say, the degree in poly(x, deg)).
  cols <- lapply(vars, function(v) {
    if (v %in% names(mf)) return(mf[[v]])
    val <- tryCatch(eval(as.name(v), data, env), error = function(e) NULL)
    if (NROW(val) != nall) return(NULL)
    if (length(dropped)) val[-dropped] else val
  })
  names(cols) <- vars
  cols <- cols[!vapply(cols, is.null, TRUE)]
  if (!length(cols)) return(data.frame())
  as.data.frame(cols, stringsAsFactors = FALSE, optional = TRUE)
}

# The median of a numeric covariate, the most frequent value of any other.
typical_value <- function(v) {
  if (is.numeric(v) && !is.matrix(v)) return(stats::median(v, na.rm = TRUE))
  tab <- table(v)
  mode <- names(tab)[which.max(tab)]
  if (is.factor(v)) factor(mode, levels = levels(v))
  else if (is.logical(v)) as.logical(mode)
  else mode
}

# Chooses `along` (one covariate for a curve, two for a surface) and
# fills `at`; returns the pieces every basis source needs: along, the data
# along it (a vector, or a two-column matrix), the values of the others,
# newdata(x) for a vector x or a two-column matrix of points.
covariates <- function(vars, data, along, at) {
  # Without data (a fit that keeps no model frame) the covariates are the
  # model's variables, and `at` must give the others' values.
  known <- !is.null(data)
  if (known) vars <- intersect(vars, names(data))
  if (length(vars) == 0L) stop("the model has no covariate to run along", call. = FALSE)
  if (missing(along) || is.null(along)) {
    if (length(vars) > 1L)
      stop(sprintf("'along' is required: the model has covariates %s",
                   paste(vars, collapse = ", ")), call. = FALSE)
    along <- vars
  }
  if (!is.character(along) || !length(along) %in% 1:2 || anyNA(along) ||
      anyDuplicated(along))
    stop("'along' must name one covariate (a curve) or two (a surface)", call. = FALSE)
  for (a in along) {
    if (!a %in% vars)
      stop(sprintf("'along' = \"%s\" is not a covariate of the model (%s)", a,
                   paste(vars, collapse = ", ")), call. = FALSE)
    xd <- if (known) data[[a]] else 0
    if (!is.numeric(xd) || is.matrix(xd))
      stop(sprintf("'along' = \"%s\" must be a numeric covariate, not a %s", a,
                   class(xd)[1]), call. = FALSE)
  }
  others <- setdiff(vars, along)
  if (is.null(at)) at <- list()
  if (!is.list(at)) stop("'at' must be a list or a one-row data frame", call. = FALSE)
  if (is.data.frame(at) && nrow(at) != 1L)
    stop("'at' must have one row", call. = FALSE)
  unknown <- setdiff(names(at), others)
  if (length(unknown))
    stop(sprintf("'at' names %s, which %s not another covariate of the model",
                 paste(unknown, collapse = ", "), if (length(unknown) > 1L) "are" else "is"),
         call. = FALSE)
  values <- lapply(others, function(v) {
    if (!is.null(at[[v]])) {
      a <- at[[v]]
      if (length(a) != 1L) stop(sprintf("'at$%s' must be a single value", v), call. = FALSE)
      if (is.factor(data[[v]])) factor(as.character(a), levels = levels(data[[v]])) else a
    } else if (known) typical_value(data[[v]])
    else stop(sprintf("'at$%s' is required: the fit keeps no data to choose it from", v),
              call. = FALSE)
  })
  names(values) <- others
  at <- as.data.frame(values, stringsAsFactors = FALSE, optional = TRUE)
  if (!length(others)) at <- NULL
  newdata <- function(x) {
    x <- as.data.frame(x)
    nd <- if (is.null(at)) x else cbind(x, at[rep(1L, nrow(x)), , drop = FALSE])
    names(nd)[seq_along(along)] <- along
    rownames(nd) <- NULL
    nd
  }
  xdata <- if (!known) NULL
           else if (length(along) == 1L) as.double(data[[along]])
           else cbind(as.double(data[[along[1]]]), as.double(data[[along[2]]]))
  list(along = along, xdata = xdata, at = at, newdata = newdata)
}

check_terms <- function(terms, labels) {
  if (is.null(terms)) return(NULL)
  if (!is.character(terms) || !length(terms))
    stop("'terms' must be a character vector of term labels", call. = FALSE)
  bad <- setdiff(terms, labels)
  if (length(bad))
    stop(sprintf("'terms': %s not among the model's terms (%s)",
                 paste0("\"", bad, "\"", collapse = ", "), paste(labels, collapse = ", ")),
         call. = FALSE)
  terms
}

# The rows of a formula fit's model matrix at new data, with the fit's
# factor levels and contrasts; with offsets = TRUE the offsets predict()
# adds (those in the formula and, as `offset_call`, the call's own) as the
# attribute "model.offset".
formula_rows <- function(tt, newdata, xlevels, contrasts, offsets = TRUE, offset_call = NULL) {
  mf <- model.frame(tt, newdata, xlev = xlevels, na.action = stats::na.pass)
  B <- model.matrix(tt, mf, contrasts.arg = contrasts)
  if (offsets) {
    o <- model.offset(mf)
    if (!is.null(offset_call))
      o <- (if (is.null(o)) 0 else o) + eval(offset_call, newdata, environment(tt))
    attr(B, "model.offset") <- o
  }
  B
}
