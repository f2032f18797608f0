# Design rows of a formula fit along a curve in compiled code, from what
# the fit stores: the terms' predvars (the knots and boundary knots of
# ns() and bs(), poly()'s coefs), its factor levels and contrasts.  Every
# variable that involves `along` must be `along` itself or one of those
# bases of it; the other variables are held at `at`, so their coded
# columns are one constant row each.  A term's columns are the row-wise
# Kronecker product of its variables' columns, the first varying fastest
# (as model.matrix builds them).  NULL where the formula has anything else
# (an offset, a basis of an expression of `along`, a logical held
# variable, contrasts given otherwise): the caller keeps model.frame().

# The basis of one variable e (a call of the predvars) that involves
# along, as a function of x; NULL for any other expression.
along_basis <- function(e, along, env) {
  if (is.symbol(e)) return(if (identical(as.character(e), along)) function(x) matrix(x) )
  if (!is.call(e) || length(e) < 2L || !identical(e[[2L]], as.name(along))) return(NULL)
  fn <- function_name(e[[1L]])
  a <- as.list(e)[-(1:2)]
  # (predvars hold the knots and coefficients as values: no evaluation.)
  arg <- function(nm, default = NULL) {
    v <- if (!nm %in% names(a)) default
         else if (is.atomic(a[[nm]]) || is.list(a[[nm]])) a[[nm]]
         else tryCatch(eval(a[[nm]], env), error = function(e) NULL)
    if (is.null(v)) default else v
  }
  if (fn %in% c("ns", "splines::ns", "bs", "splines::bs")) {
    natural <- fn %in% c("ns", "splines::ns")
    known <- c("knots", "Boundary.knots", "intercept", if (!natural) "degree")
    if (!all(nzchar(names(a))) || !all(names(a) %in% known)) return(NULL)
    knots <- as.double(unname(arg("knots", numeric())))
    bk <- as.double(unname(arg("Boundary.knots")))
    degree <- as.integer(arg("degree", 3L))
    intercept <- isTRUE(arg("intercept", FALSE))
    if (length(bk) != 2L || length(degree) != 1L || is.na(degree)) return(NULL)
    return(function(x) .Call("sorvin_spline_rows", as.double(x), knots, bk, degree, intercept,
                             natural, PACKAGE = "sorvin"))
  }
  if (fn %in% c("poly", "stats::poly")) {
    co <- arg("coefs")
    if (length(a) != 2L || !"coefs" %in% names(a) || !is.list(co) ||
        !all(c("alpha", "norm2") %in% names(co)))
      return(NULL)
    alpha <- as.double(co$alpha)
    norm2 <- as.double(co$norm2)
    return(function(x) .Call("sorvin_poly_rows", as.double(x), alpha, norm2, PACKAGE = "sorvin"))
  }
  NULL
}

# The name of a called function as deparse1() writes it: f, or pkg::f
# (pkg:::f); "" for anything else.
function_name <- function(f) {
  if (is.symbol(f)) return(as.character(f))
  if (is.call(f) && length(f) == 3L && is.symbol(f[[1L]]) && is.symbol(f[[2L]]) &&
      is.symbol(f[[3L]]) && as.character(f[[1L]]) %in% c("::", ":::"))
    return(paste0(as.character(f[[2L]]), as.character(f[[1L]]), as.character(f[[3L]])))
  ""
}

# The coded columns (one row) of a held variable's value v, named nm, in a
# term where factors[nm, term] is `how` (1: coded by its contrasts, 2: by
# an indicator of each level); NULL where not known here.
held_columns <- function(v, nm, how, xlevels, contrasts) {
  if (is.factor(v) || is.character(v)) {
    lev <- xlevels[[nm]]
    k <- match(as.character(v), lev)
    if (length(k) != 1L || is.na(k)) return(NULL)
    if (how == 2L) return(matrix(as.double(seq_along(lev) == k), 1L))
    ctr <- contrasts[[nm]]
    C <- if (is.matrix(ctr)) ctr
         else if (is.character(ctr) && length(ctr) == 1L)
           tryCatch(get(ctr, mode = "function")(lev), error = function(e) NULL)
    if (!is.matrix(C) || nrow(C) != length(lev)) return(NULL)
    return(matrix(as.double(C[k, ]), 1L))
  }
  if (is.numeric(v) && NROW(v) == 1L && all(is.finite(v))) return(matrix(as.double(v), 1L))
  NULL
}

# The compiled rows of the terms tt for a fit with p coefficients (columns
# per term `assign`, NULL where the fit keeps none) and covariates `covs`
# along one covariate; `mf` the fit's model frame, on whose rows the
# bases are checked.  A function of x giving the n x p model matrix rows,
# or NULL (see above).
basis_rows <- function(tt, xlevels, contrasts, p, assign, covs, mf) {
  along <- covs$along
  if (length(along) != 1L || !is.null(attr(tt, "offset"))) return(NULL)
  env <- environment(tt)
  vars <- as.list(attr(tt, "variables"))[-1L]
  pv <- attr(tt, "predvars")
  pv <- as.list(if (is.null(pv)) attr(tt, "variables") else pv)[-1L]
  fac <- attr(tt, "factors")
  if (!length(vars) || length(pv) != length(vars) || !length(fac)) return(NULL)
  names <- rownames(fac)
  bases <- vector("list", length(vars))
  values <- vector("list", length(vars))
  for (i in seq_along(vars)) {
    if (!any(fac[i, ] > 0)) next
    # (Assigned once known not to be NULL, which would drop the element.)
    if (along %in% all.vars(pv[[i]])) {
      b <- along_basis(pv[[i]], along, env)
      if (is.null(b)) return(NULL)
      bases[[i]] <- b
    } else {
      v <- tryCatch(eval(pv[[i]], covs$at, env), error = function(e) NULL)
      if (is.null(v)) return(NULL)
      values[[i]] <- v
    }
  }
  # Each term: its along bases (by variable) and held rows, in order.
  terms <- lapply(seq_len(ncol(fac)), function(j) {
    parts <- lapply(which(fac[, j] > 0), function(i) {
      if (!is.null(bases[[i]])) i
      else held_columns(values[[i]], names[i], fac[i, j], xlevels, contrasts)
    })
    if (any(vapply(parts, is.null, TRUE))) NULL else parts
  })
  if (any(vapply(terms, is.null, TRUE))) return(NULL)
  # The bases checked on 8 rows spread over the data against the model
  # frame's columns (but those model_variables() checked so already, by the
  # same compiled bases of the same data: covs$checked); their widths give
  # the terms' column counts.
  xd <- covs$xdata
  if (is.null(mf) || !length(xd)) return(NULL)
  r <- spread_rows(length(xd))
  width <- integer(length(vars))
  for (i in which(!vapply(bases, is.null, TRUE))) {
    col <- mf[[names[i]]]
    if (names[i] %in% covs$checked && !is.null(col)) {
      width[i] <- NCOL(col)
      next
    }
    B <- tryCatch(bases[[i]](xd[r]), error = function(e) NULL)
    if (is.null(col) || !same_columns(B, as.matrix(col)[r, , drop = FALSE])) return(NULL)
    width[i] <- ncol(B)
  }
  count <- vapply(terms, function(parts) prod(vapply(parts, function(q)
    if (is.matrix(q)) ncol(q) else width[q], 1)), 1)
  icpt <- attr(tt, "intercept") > 0
  if (sum(count) + icpt != p ||
      (!is.null(assign) && !identical(as.integer(tabulate(assign + 1L, ncol(fac) + 1L)),
                                      as.integer(c(icpt, count)))))
    return(NULL)
  function(x) {
    n <- length(x)
    evaluated <- lapply(bases, function(b) if (!is.null(b)) b(x))
    cols <- lapply(terms, function(parts) {
      M <- NULL
      for (q in parts) {
        V <- if (is.matrix(q)) q else evaluated[[q]]
        M <- if (is.null(M)) V else kronecker_rows(M, V)
      }
      if (nrow(M) == n) M else matrix(rep(M, each = n), n)
    })
    B <- do.call(cbind, c(if (icpt) list(rep(1, n)), cols))
    if (anyNA(B)) NULL else B
  }
}

# The row-wise Kronecker product of M (n x a, or 1 x a) and V (n x b, or
# 1 x b): column i + a (k - 1) is M[, i] V[, k].
kronecker_rows <- function(M, V) {
  a <- ncol(M)
  b <- ncol(V)
  n <- max(nrow(M), nrow(V))
  Mi <- M[, rep(seq_len(a), b), drop = FALSE]
  Vk <- V[, rep(seq_len(b), each = a), drop = FALSE]
  if (nrow(Mi) < n) Mi <- Mi[rep(1L, n), , drop = FALSE]
  if (nrow(Vk) < n) Vk <- Vk[rep(1L, n), , drop = FALSE]
  Mi * Vk
}
