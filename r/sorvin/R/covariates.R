# The covariates of a fit: which one the band runs along, the values of
# the others, and the new data along the curve.

# The data of the model's variables as the fit used them (rows it dropped
# for NA left out), from its model frame `mf`.  A variable the frame holds
# only inside a term (speed in poly(speed, 2), expo in an offset = log(expo))
# is looked up where the fit found it, and kept only if the frame's columns
# built from it come out the same again: data changed or removed since the
# fit give no values (attribute "lost", with the terms they were seen in),
# never other ones.  Attribute "factors": the numeric variables the model
# uses only as a factor (cyl in factor(cyl)); "typical": values for `at` of
# lost variables that the fit itself gives.
model_variables <- function(fit, vars, mf = model.frame(fit)) {
  env <- environment(formula(fit))
  dropped <- fit$na.action
  nall <- nrow(mf) + length(dropped)
  exprs <- frame_expressions(fit, mf)
  found <- NULL
  constants <- character()
  held <- list()
  candidate <- function(v) {
    if (is.null(found)) {
      data <- tryCatch(eval(fit$call$data, env), error = function(e) NULL)
      found <<- list(data = if (is.list(data)) data)
    }
    val <- tryCatch(eval(as.name(v), found$data, env), error = function(e) NULL)
    # A function of that name (t, when the data are not found) is no value.
    if (is.null(val) || is.function(val)) return(NULL)
    # A name that holds no value per observation is a constant of the
    # formula (pi in sin(2 * pi * t), the degree k in poly(t, k)), not a
    # covariate.
    if (!is.matrix(val) && NROW(val) != nall &&
        (is.null(fit$call$subset) || length(val) == 1L)) {
      constants <<- c(constants, v)
      if (is.atomic(val) && length(val) == 1L) held[[v]] <<- val
      return(NULL)
    }
    # The call's subset first, then the rows the fit dropped, as model.frame.
    if (!is.null(fit$call$subset)) {
      keep <- tryCatch(eval(fit$call$subset, found$data, env), error = function(e) NULL)
      if (is.null(keep) || (is.logical(keep) && length(keep) != NROW(val))) return(NULL)
      if (is.logical(keep)) keep <- which(keep)
      val <- if (is.matrix(val)) val[keep, , drop = FALSE] else val[keep]
    }
    if (NROW(val) != nall) return(NULL)
    if (!length(dropped)) val
    else if (is.matrix(val)) val[-dropped, , drop = FALSE]
    else val[-dropped]
  }
  cols <- lapply(vars, function(v) if (v %in% names(mf)) mf[[v]] else candidate(v))
  names(cols) <- vars
  cols <- cols[!names(cols) %in% constants]
  vars <- setdiff(vars, constants)
  lost <- list()
  checked <- character()
  for (v in setdiff(vars, names(mf))) {
    uses <- exprs[vapply(exprs, function(e) v %in% all.vars(e), TRUE)]
    if (is.null(cols[[v]])) {
      if (length(uses)) lost[[v]] <- names(uses)
      next
    }
    have <- cols[!vapply(cols, is.null, TRUE)]
    # A fit of more than 8 rows is checked on 8 of them spread over the
    # data first (data replaced or reordered since the fit differ there),
    # so that a band costs no O(n) work while they are unchanged; a
    # mismatch there is checked on every row (an expression that is not
    # row by row).
    rows <- if (nrow(mf) > 8L) spread_rows(nrow(mf))
    same <- vapply(names(uses), function(nm) {
      if (same_basis(uses[[nm]], v, cols[[v]], mf[[nm]], env, rows)) {
        checked <<- c(checked, nm)
        return(TRUE)
      }
      (!is.null(rows) && same_values(uses[[nm]], have, mf[[nm]], env, rows)) ||
        same_values(uses[[nm]], have, mf[[nm]], env)
    }, TRUE)
    if (!all(same)) {
      cols[v] <- list(NULL)
      lost[[v]] <- names(uses)
    }
  }
  uses <- lapply(vars, function(v) names(exprs)[vapply(exprs, function(e) v %in% all.vars(e), TRUE)])
  names(uses) <- vars
  factors <- vars[vapply(vars, function(v) {
    is.numeric(cols[[v]]) && !v %in% names(mf) && length(uses[[v]]) &&
      all(vapply(uses[[v]], function(nm) is.factor(mf[[nm]]), TRUE))
  }, TRUE)]
  # A lost variable the model uses only as a factor is still held at the
  # fit's most frequent level of it.
  typical <- list()
  for (v in names(lost)) {
    if (all(vapply(uses[[v]], function(nm) is.factor(mf[[nm]]), TRUE))) {
      tab <- table(mf[[uses[[v]][1]]])
      mode <- utils::type.convert(names(tab)[which.max(tab)], as.is = TRUE)
      typical[[v]] <- if (is.numeric(mode)) as.double(mode) else mode
    }
  }
  cols <- cols[!vapply(cols, is.null, TRUE)]
  # Vectors of one length (nearly always) make the frame as they are,
  # without as.data.frame()'s work over the n rows.
  plain <- length(cols) && all(vapply(cols, function(v) is.atomic(v) && is.null(dim(v)), TRUE)) &&
    length(unique(lengths(cols))) == 1L
  out <- if (!length(cols)) data.frame()
         else if (plain) structure(cols, row.names = c(NA_integer_, -length(cols[[1L]])),
                                   class = "data.frame")
         else as.data.frame(cols, stringsAsFactors = FALSE, optional = TRUE)
  # attr<- in place of structure(), whose attributes() of a data frame
  # spells out its n row names and sets them again.
  attr(out, "lost") <- lost
  attr(out, "factors") <- factors
  attr(out, "uses") <- uses
  attr(out, "typical") <- typical
  attr(out, "constants") <- held
  attr(out, "checked") <- checked
  out
}

# Eight rows spread evenly over n (1 and n among them; fewer where n < 8):
# unique(round(seq(1, n, length.out = 8))) without seq()'s dispatch.  The
# fractions of (n - 1) i / 7 are multiples of 1/7, never 1/2, so the
# rounding is that of seq()'s values whatever their last bit.
spread_rows <- function(n) unique(round(1 + (0:7) * ((n - 1) / 7)))

# Whether the frame's column `col` is a basis the package computes itself
# (along_basis(): ns(), bs(), poly() of the one variable v, with the
# predvars' knots or coefficients) of the values `val` of v, on the rows
# `rows` (all where NULL), to 1e-12 of each entry: one compiled evaluation
# in place of the expression's own in R.  FALSE where e is no such basis or
# any entry differs (the caller then evaluates e itself, which decides).
# A column checked so is not checked again by basis_rows() (attribute
# "checked" of model_variables(), covs$checked of covariates()).
same_basis <- function(e, v, val, col, env, rows = NULL) {
  if (!is.call(e) || !identical(all.vars(e), v) || !is.double(val) || !is.null(dim(val)) ||
      !is.numeric(col))
    return(FALSE)
  basis <- along_basis(e, v, env)
  if (is.null(basis)) return(FALSE)
  if (!is.null(rows)) {
    val <- val[rows]
    col <- if (is.matrix(col)) col[rows, , drop = FALSE] else col[rows]
  }
  if (anyNA(val)) return(FALSE)
  same_columns(tryCatch(basis(val), error = function(e) NULL), col)
}

# Whether B (a basis evaluated here) is the frame's column `col` (a vector
# or matrix), every entry to 1e-12 of the column's largest (at least 1);
# FALSE for a NULL B.
same_columns <- function(B, col) {
  col <- as.matrix(col)
  !is.null(B) && identical(dim(B), dim(col)) && isTRUE(all(abs(B - col) <= 1e-12 * max(1, abs(col))))
}

# Whether the expression e of the variables `cols` gives the model frame's
# column `col` again (on the rows `rows` only, where given); an expression
# that fails to evaluate does not count against it.
same_values <- function(e, cols, col, env, rows = NULL) {
  if (!is.null(rows)) {
    cols <- lapply(cols, function(v) if (is.matrix(v)) v[rows, , drop = FALSE] else v[rows])
    col <- if (is.matrix(col)) col[rows, , drop = FALSE] else col[rows]
  }
  value <- tryCatch(eval(e, cols, env), error = function(e) NULL)
  is.null(value) || isTRUE(all.equal(as.vector(unclass(value)), as.vector(unclass(col)),
                                     check.attributes = FALSE))
}

# The expressions of a model frame's columns (their predvars where the
# terms have them), named by column; "(offset)" is the call's offset.
frame_expressions <- function(fit, mf) {
  tt <- attr(mf, "terms")
  pv <- if (!is.null(tt)) attr(tt, "predvars")
  vars <- if (!is.null(tt)) attr(tt, "variables")
  # model.frame() names column j by its variable j (the extras, "(weights)"
  # and the like, after them): a frame with as many columns before those,
  # whose symbols are their variables' own, is read by position without
  # deparsing each variable.
  labels <- if (!is.null(frame_labels(mf))) names(mf)[!startsWith(names(mf), "(")]
            else if (!is.null(vars)) vapply(as.list(vars)[-1L], deparse1, "")
  exprs <- lapply(names(mf), function(nm) {
    if (nm == "(offset)") return(fit$call$offset)
    if (startsWith(nm, "(")) return(NULL)
    i <- if (!is.null(vars)) match(nm, labels) else NA
    if (!is.na(i) && !is.null(pv)) return(pv[[i + 1L]])
    tryCatch(str2lang(nm), error = function(e) NULL)
  })
  names(exprs) <- names(mf)
  exprs[!vapply(exprs, is.null, TRUE)]
}

# The variables of a model frame's terms, one per column in order, where
# model.frame() named the columns by them: as many columns before the
# extras ("(weights)" and the like), each symbol's column its own name;
# NULL otherwise.
frame_labels <- function(mf) {
  tt <- attr(mf, "terms")
  vars <- if (!is.null(tt)) attr(tt, "variables")
  if (is.null(vars)) return(NULL)
  vl <- as.list(vars)[-1L]
  own <- names(mf)[!startsWith(names(mf), "(")]
  sym <- vapply(vl, is.symbol, TRUE)
  if (length(own) != length(vl) || !identical(own[sym], vapply(vl[sym], as.character, "")))
    return(NULL)
  vl
}

# The median of a numeric covariate, the most frequent value of any other
# (and of a numeric one the model uses as a factor, `as_factor`).
typical_value <- function(v, as_factor = FALSE) {
  if (is.numeric(v) && !is.matrix(v) && !as_factor) return(stats::median(v, na.rm = TRUE))
  tab <- table(v)
  mode <- names(tab)[which.max(tab)]
  if (is.factor(v)) factor(mode, levels = levels(v))
  else if (is.logical(v)) as.logical(mode)
  else if (is.numeric(v)) v[match(mode, as.character(v))]
  else mode
}

# The variables only of the offsets (offset() terms and the call's offset
# argument `extra`), which the others do not use.
offset_variables <- function(tt, extra = NULL) {
  v <- as.list(attr(tt, "variables"))[-1L]
  off <- attr(tt, "offset")
  inner <- unlist(lapply(v[setdiff(seq_along(v), off)], all.vars))
  setdiff(c(unlist(lapply(v[off], all.vars)), all.vars(extra)), inner)
}

# The names of `vars` a fit without a model frame (nlme::gls) takes as
# constants of its formula: not columns of its data, and found where the
# formula was made as a value (not a function) of other than one per
# observation (pi; the degree k of poly(t, k)); one value where the
# number of observations is not known.
constant_names <- function(vars, fit) {
  env <- tryCatch(environment(formula(fit)), error = function(e) NULL)
  if (!is.environment(env)) return(character())
  data <- tryCatch(eval(fit$call$data, env), error = function(e) NULL)
  n <- tryCatch(stats::nobs(fit), error = function(e) NULL)
  vars[vapply(vars, function(v) {
    if (is.list(data) && v %in% names(data)) return(FALSE)
    val <- tryCatch(get(v, envir = env), error = function(e) NULL)
    !is.null(val) && !is.function(val) &&
      if (is.numeric(n) && length(n) == 1L) NROW(val) != n else NROW(val) == 1L
  }, TRUE)]
}

# The variables of a model's terms, refused where the formula reaches into
# an object (mtcars$wt): the band cannot set such a variable.
formula_variables <- function(tt, fit) {
  if (reaches_into(attr(tt, "variables"))) {
    f <- deparse1(formula(fit))
    stop(sprintf(paste0("'fit': its formula %s takes its variables from an object; fit with ",
                        "a data frame and the bare names, e.g. %s with 'data'"),
                 f, gsub("[A-Za-z.][A-Za-z0-9._]*\\$", "", f)), call. = FALSE)
  }
  all.vars(tt)
}

# Whether an expression takes a value from inside an object: a call of $,
# [ or [[, or a name holding $ or [ (as its deparsed text would show
# them); all.names() lists both, functions and names, in one pass.
reaches_into <- function(e) any(grepl("[$[]", all.names(e)))

# One value of covariate v for `at`, checked against its data `xd` (NULL
# when unknown): a single, non-missing, finite value of the data's kind
# (a level the fit knows for a factor, a value seen for a numeric variable
# the model uses as a factor).
at_value <- function(a, v, xd, as_factor = FALSE) {
  bad <- function(why) stop(sprintf("'at$%s' %s", v, why), call. = FALSE)
  if (length(a) != 1L || is.list(a)) bad("must be a single value")
  if (is.na(a)) bad("is NA: give a value")
  if (is.numeric(a) && !is.finite(a)) bad(sprintf("must be finite, not %s", a))
  if (is.null(xd)) return(a)
  if (is.factor(xd) || is.character(xd) || as_factor) {
    seen <- if (is.factor(xd)) levels(xd) else sort(unique(xd))
    if (!as.character(a) %in% as.character(seen))
      bad(sprintf("= %s is not a level of %s (%s)", deparse1(a), v,
                  paste(as.character(seen), collapse = ", ")))
    if (is.factor(xd)) return(factor(as.character(a), levels = levels(xd)))
    if (is.numeric(xd)) return(as.numeric(a))
    return(as.character(a))
  }
  if (is.numeric(xd) && !is.numeric(a))
    bad(sprintf("must be a number: %s is numeric, not %s", v, deparse1(a)))
  if (is.logical(xd) && !is.logical(a))
    bad(sprintf("must be TRUE or FALSE: %s is logical", v))
  a
}

# Chooses `along` (one covariate for a curve, two for a surface) and
# fills `at`; returns the pieces every basis source needs: along, the data
# along it (a vector, or a two-column matrix), the values of the others,
# newdata(x) for a vector x or a two-column matrix of points.  The
# variables in `held` (those only of offsets) are not chosen as `along`
# by default.
covariates <- function(vars, data, along, at, held = NULL, constants = FALSE) {
  # Without data (a fit that keeps no model frame) the covariates are the
  # model's variables, and `at` must give the others' values.
  known <- !is.null(data)
  lost <- attr(data, "lost")
  typical <- attr(data, "typical")
  factors <- attr(data, "factors")
  if (known) vars <- intersect(vars, c(names(data), names(lost)))
  if (length(vars) == 0L) stop("the model has no covariate to run along", call. = FALSE)
  if (missing(along) || is.null(along)) {
    free <- setdiff(vars, held)
    if (length(free) != 1L)
      stop(sprintf("'along' is required: the model has covariates %s",
                   paste(vars, collapse = ", ")), call. = FALSE)
    along <- free
  }
  if (!is.character(along) || !length(along) %in% 1:2 || anyNA(along) ||
      anyDuplicated(along))
    stop("'along' must name one covariate (a curve) or two (a surface)", call. = FALSE)
  for (a in along) {
    if (!a %in% vars)
      stop(sprintf("'along' = \"%s\" is not a covariate of the model (%s)", a,
                   paste(vars, collapse = ", ")), call. = FALSE)
    # The rows of a covariate the frame holds only inside terms come from
    # the terms' predvars (poly's coefficients, a spline's knots): the
    # curve needs only the range, from/to, in place of its lost data.
    if (a %in% names(lost)) next
    if (a %in% factors)
      stop(sprintf("'along' = \"%s\": the model uses %s as a factor (%s), not as a number",
                   a, a, paste(lost_terms(a, data), collapse = ", ")), call. = FALSE)
    xd <- if (known) data[[a]] else 0
    if ((!is.numeric(xd) && !is_time(xd)) || is.matrix(xd))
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
    if (v %in% names(at)) at_value(at[[v]], v, if (known) data[[v]], v %in% factors)
    else if (v %in% names(typical)) typical[[v]]
    else if (v %in% names(lost)) stop_lost(v, lost, "at")
    else if (known) typical_value(data[[v]], v %in% factors)
    else stop(sprintf("'at$%s' is required: the fit keeps no data to choose it from", v),
              call. = FALSE)
  })
  names(values) <- others
  at <- if (length(others)) as.data.frame(values, stringsAsFactors = FALSE, optional = TRUE)
  # With `constants`, the formula's one-value constants go into the new
  # data as well, for a predict() that takes every name of the formula
  # from it (mgcv's; model.frame() finds them where the formula was made,
  # and a column of them would be a variable: poly(t, k)'s k a second
  # covariate).
  constants <- if (constants) attr(data, "constants")
  newdata <- function(x) {
    x <- as.data.frame(x)
    nd <- if (is.null(at)) x else cbind(x, at[rep(1L, nrow(x)), , drop = FALSE])
    for (v in names(constants)) nd[[v]] <- rep(constants[[v]], nrow(x))
    names(nd)[seq_along(along)] <- along
    # A date or time covariate gets its points (numbers, days or seconds)
    # in its own class.
    if (known) for (a in along) if (is_time(data[[a]])) nd[[a]] <- as_time(nd[[a]], data[[a]])
    rownames(nd) <- NULL
    nd
  }
  # Along a curve the data keep a date or time class (the band's x and
  # its plots take it from them); the engine sees their numbers.
  xdata <- if (!known || any(along %in% names(lost))) NULL
           else if (length(along) == 1L) {
             if (is_time(data[[along]])) data[[along]] else as.double(data[[along]])
           }
           else cbind(as.double(data[[along[1]]]), as.double(data[[along[2]]]))
  list(along = along, xdata = xdata, at = at, newdata = newdata,
       checked = attr(data, "checked"))
}

# Dates and date-times: covariates a band runs along by their numbers
# (days, seconds), shown in their own class.
is_time <- function(v) inherits(v, c("Date", "POSIXct")) && !is.matrix(v)

# Numbers x (days or seconds) in the class of `like` (a Date or POSIXct),
# its time zone kept.
as_time <- function(x, like) {
  if (inherits(like, "Date")) return(structure(as.double(x), class = "Date"))
  structure(as.double(x), class = c("POSIXct", "POSIXt"), tzone = attr(like, "tzone"))
}

# A from or to of a date or time covariate `like` as its number: a Date
# for a date-time covariate is its midnight in the covariate's time zone.
time_number <- function(v, like) {
  if (!is_time(like) || !is_time(v)) return(v)
  if (inherits(like, "POSIXct") && inherits(v, "Date")) {
    tz <- attr(like, "tzone")
    v <- as.POSIXct(format(v), tz = if (is.null(tz)) "" else tz[1])
  }
  as.double(v)
}

# The terms of a model frame a variable is seen in (attribute "uses").
lost_terms <- function(v, data) {
  uses <- attr(data, "uses")
  if (is.null(uses[[v]])) v else uses[[v]]
}

# The error for a variable the model frame holds only inside terms, whose
# data are gone or have changed since the fit: its value is needed in `at`.
stop_lost <- function(v, lost, arg) {
  stop(sprintf(paste0("'%s$%s': the fit holds %s only through %s, and the data it was fitted ",
                      "on are gone or have changed since; give its value in '%s' (%s = list(%s ",
                      "= ...))"), arg, v, v, paste(lost[[v]], collapse = ", "), arg, arg, v),
       call. = FALSE)
}

# Labels the argument `arg` names (terms, or a gam's smooths to exclude),
# each one of `labels`.
check_terms <- function(terms, labels, arg = "terms", what = "term") {
  if (is.null(terms)) return(NULL)
  if (!is.character(terms) || !length(terms) || anyNA(terms))
    stop(sprintf("'%s' must be a character vector of %s labels", arg, what), call. = FALSE)
  bad <- setdiff(terms, labels)
  if (length(bad))
    stop(sprintf("'%s': %s not among the model's %ss (%s)", arg,
                 paste0("\"", bad, "\"", collapse = ", "), what, paste(labels, collapse = ", ")),
         call. = FALSE)
  terms
}

# The rows of a formula fit's model matrix at new data, with the fit's
# factor levels and contrasts; with offsets = TRUE the offsets predict()
# adds (those in the formula and, as `offset_call`, the call's own) as the
# attribute "model.offset".
formula_rows <- function(tt, newdata, xlevels, contrasts, offsets = TRUE, offset_call = NULL,
                         frame = NULL) {
  mf <- if (is.null(frame)) model.frame(tt, newdata, xlev = xlevels, na.action = stats::na.pass)
        else frame(newdata)
  B <- model.matrix(tt, mf, contrasts.arg = contrasts)
  if (offsets) {
    o <- model.offset(mf)
    if (!is.null(offset_call))
      o <- (if (is.null(o)) 0 else o) + eval(offset_call, newdata, environment(tt))
    attr(B, "model.offset") <- o
  }
  B
}

# formula_rows() as a function of the new data, for one source's batches.
# A model without factors gets its frame from its variables evaluated in
# the new data, without model.frame()'s general work (a quarter of a
# batch of an lm's rows); the first call computes the rows so and, on 16
# of them, with model.frame(), and keeps to model.frame() for good unless
# those are identical.
formula_batches <- function(tt, xlevels, contrasts, offsets = TRUE, offset_call = NULL) {
  vars <- as.list(attr(tt, "variables"))[-1L]
  pv <- attr(tt, "predvars")
  if (is.null(pv)) pv <- attr(tt, "variables")
  # The column names model.frame() gives.
  names <- vapply(vars, function(v) paste(deparse(v, width.cutoff = 500L,
                                                  backtick = !is.symbol(v) && is.language(v)),
                                          collapse = " "), "")
  env <- environment(tt)
  frame <- function(nd) {
    v <- eval(pv, nd, env)
    if (!all(vapply(v, is.numeric, TRUE))) stop("a variable that is not numeric", call. = FALSE)
    structure(v, names = names, row.names = c(NA_integer_, -nrow(nd)), class = "data.frame",
              terms = tt)
  }
  # model.matrix builds each row from its own row of the frame.
  rows <- function(X, i) {
    o <- attr(X, "model.offset")
    structure(X[i, , drop = FALSE], assign = attr(X, "assign"),
              model.offset = if (length(o) > 1L) o[i] else o)
  }
  first_call_checked(function(nd) formula_rows(tt, nd, xlevels, contrasts, offsets, offset_call),
                     function(nd) formula_rows(tt, nd, xlevels, contrasts, offsets, offset_call,
                                               frame),
                     applies = !length(xlevels) && length(vars) > 0L, rows = rows)
}

# A quicker way, fast(nd), to compute what slow(nd) computes, for one
# source's batches: the first call computes both and keeps to `fast` for
# good only if same() holds (fast's own warnings and errors are not the
# user's); `slow` throughout where `applies` is FALSE.  With rows(X, i)
# (rows i of a result, attributes included), for results whose rows each
# depend on their own row of nd only: the first call computes fast on all
# of nd and slow on 16 of its rows spread over it, and keeps fast's result
# if those rows are the same.
first_call_checked <- function(slow, fast, applies = TRUE, same = identical, rows = NULL) {
  use <- if (applies) NA else FALSE
  function(nd) {
    if (isTRUE(use)) return(fast(nd))
    if (is.na(use) && !is.null(rows) && nrow(nd) > 16L) {
      X <- tryCatch(suppressWarnings(fast(nd)), error = function(e) NULL)
      i <- unique(round(seq(1, nrow(nd), length.out = 16L)))
      use <<- !is.null(X) && isTRUE(same(rows(X, i), slow(nd[i, , drop = FALSE])))
      return(if (use) X else slow(nd))
    }
    X <- slow(nd)
    if (is.na(use))
      use <<- isTRUE(same(X, tryCatch(suppressWarnings(fast(nd)), error = function(e) NULL)))
    X
  }
}
