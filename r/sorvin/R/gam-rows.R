# A gam's rows b(x) without a sum over every knot.  A one-dimensional
# thin-plate smooth of order m (tprs, or ts with shrinkage; no `by`) has
# the radial basis |x - x_k|^(2m - 1) and polynomials of degree m - 1, so
# each of its columns (after mgcv's eigen-truncation and constraints, all
# linear) is a polynomial of degree 2m - 1 between consecutive knots and
# one beyond each end: tabulated once from the basis, a row then costs a
# findInterval and a Horner evaluation.  A thin-plate smooth of more
# covariates (or a numeric `by`) has its rows from compiled code, the
# radial part over every knot and then a product with UZ (tp_compiled).
# The other smooths come from PredictMat, the parametric part from the
# fit's parametric terms, without predict.gam's own checks of the new
# data (gam_lpmatrix), both checked against predict() before they are
# used.  Along a curve (gam_curve_rows) the smooths of the curve's
# covariate whose columns are piecewise polynomials between their knots
# (cr, cs, cc, ps, ad, bs) are Chebyshev tables as well, the other terms
# one constant row, all built once per source.

# Whether a smooth is a one-dimensional thin-plate spline with its knots.
tp_tabulable <- function(s) {
  inherits(s, c("tprs.smooth", "ts.smooth")) && isTRUE(s$dim == 1) &&
    identical(s$by, "NA") && is.null(s$margin) && is.matrix(s$Xu) && ncol(s$Xu) == 1L &&
    nrow(s$Xu) >= 2L && length(s$term) == 1L
}

# The order m of a thin-plate smooth (mgcv's default for one dimension: 2).
tp_order <- function(s) {
  m <- s$p.order[1]
  if (is.null(m) || is.na(m) || m < 1) 2 else m
}

# The table of a one-dimensional thin-plate smooth of order m, from its
# basis: a raw column is sum_j d_j eta(|x - k_j|) + sum_p a_p x^p (x less
# the smooth's shift), eta(r) = Gamma(1/2 - m) / (4^m sqrt(pi) (m - 1)!)
# r^(2m - 1) (the delta and alpha rows of UZ); on the interval of x with i
# knots at or below it, |x - k_j|^D = +-(x - k_j)^D, so the coefficient of
# x^q is choose(D, q) (2 S_i - S_K) + a_q with S_i the cumulative sum over
# the first i sorted knots of d_j (-k_j)^(D - q): the whole table in
# O(K) per column (compiled, sorvin_radial_pieces).  mgcv's constraints
# are a linear map Z of the raw columns: the null space of its stored
# identifiability constraint (tp_constraint), or, where that does not
# match, a least-squares fit of PredictMat at 3 q + 8 points; the table
# is that of UZ Z.  It is checked against PredictMat at 16 points (inside
# intervals spread over the knots, at both end knots and out to one range
# beyond the ends; further out PredictMat itself): NULL where it does not
# match to 1e-10 of the column's scale.  The table's coef is one array:
# interval by column by power.  m is the order assumed (for a test);
# PredictMat at the points `extra` too, in the same call (each call costs
# a pass over the knots), kept as the table's `extra`.
tp_table <- function(s, m = tp_order(s), extra = NULL) {
  D <- 2 * m - 1
  shift <- if (is.null(s$shift)) 0 else as.double(s$shift[1])
  kn <- as.double(s$Xu[, 1])
  K <- length(kn)
  UZ <- s$UZ
  if (!is.matrix(UZ) || nrow(UZ) != K + m || K < 2L) return(NULL)
  o <- order(kn)
  k <- kn[o]
  w <- k[K] - k[1]
  if (!is.finite(w) || !(w > 0)) return(NULL)
  eta <- gamma(0.5 - m) / (4^m * sqrt(pi) * factorial(m - 1))
  at <- function(x) {
    nd <- data.frame(x)
    names(nd) <- s$term
    nd
  }
  predict_at <- function(x) mgcv::PredictMat(s, at(x))
  # The check's points: inside 10 intervals (both ends among them; a
  # golden-ratio sequence of positions), both end knots, and points out to
  # the table's limits.
  j <- unique(round(seq(0, K, length.out = 10)))
  u <- (seq_along(j) * 0.6180339887498949) %% 1
  lo <- c(k[1] - w, k)[j + 1L]
  hi <- c(k, k[K] + w)[j + 1L]
  x <- c(lo + (hi - lo) * u, k[c(1L, K)], k[1] - c(0.5, 1) * w, k[K] + c(0.5, 1) * w) + shift
  want <- predict_at(c(x, extra))
  kept <- want[length(x) + seq_along(extra), , drop = FALSE]
  want <- want[seq_along(x), , drop = FALSE]
  scale <- pmax(col_max_abs(want), .Machine$double.xmin)
  table_of <- function(Z) {
    if (is.null(Z) || !identical(dim(Z), c(ncol(UZ), ncol(want)))) return(NULL)
    # One product of UZ (its polynomial rows too, a few more) with eta Z.
    coef <- .Call("sorvin_radial_pieces", k, (UZ %*% (eta * Z))[o, , drop = FALSE],
                  UZ[K + seq_len(m), , drop = FALSE] %*% Z, as.integer(D), PACKAGE = "sorvin")
    tab <- list(knots = k + shift, shift = shift, coef = coef,
                limits = c(k[1] - w, k[K] + w) + shift, predict_at = predict_at, extra = kept)
    got <- tp_table_rows(tab, x)
    if (!all(is.finite(got)) || any(col_max_abs(got - want) > 1e-10 * scale)) NULL
    else tab
  }
  tab <- table_of(tp_constraint(s, ncol(UZ)))
  if (!is.null(tab)) return(tab)
  # The constraints fitted: points spread over the knots and beyond.
  r <- ncol(UZ)
  x0 <- c(stats::quantile(k, seq(0, 1, length.out = 3 * r), names = FALSE),
          k[1] - c(0.2, 0.6, 1) * w, k[K] + c(0.2, 0.6, 1) * w, mean(k), stats::median(k)) + shift
  tab <- table_of(qr.solve(mgcv::Predict.matrix(s, at(x0)), predict_at(x0)))
  tab
}

# The map Z (q x q less the constraints) from a smooth's raw columns (its
# Predict.matrix, q of them) to PredictMat's: the identity without a
# constraint; with mgcv's absorbed one, Q of its stored QR (attribute
# qrc) less its first nCons columns; NULL for a constraint of another
# kind.
tp_constraint <- function(s, q) {
  qrc <- attr(s, "qrc")
  nc <- attr(s, "nCons")
  if (is.null(qrc) || identical(nc, 0L) || identical(nc, 0) || is.character(qrc)) diag(q)
  else if (inherits(qrc, "qr") && is.numeric(nc) && nc < q)
    qr.qy(qrc, diag(q))[, -seq_len(nc), drop = FALSE]
}

# The rows of a tabulated smooth at x: Horner in x less the shift on each
# point's interval (compiled: a surface asks for 10^5 rows); points beyond
# the checked limits (or not finite) from PredictMat.
tp_table_rows <- function(tab, x) {
  x <- as.double(x)
  B <- .Call("sorvin_piecewise_rows", tab$knots, tab$shift, tab$coef, x, PACKAGE = "sorvin")
  out <- !(x >= tab$limits[1] & x <= tab$limits[2])
  out[is.na(out)] <- TRUE
  if (any(out)) B[out, ] <- tab$predict_at(x[out])
  B
}

# The rows of a gam at a data frame nd assembled term by term, as
# predict(type = "lpmatrix") builds them: the parametric terms' model
# matrix (a column of ones for the intercept alone) with the fit's xlevels
# and contrasts, the formula's offsets (0 without), each smooth's columns
# from PredictMat or, where tables[[k]] is given, from its table; a smooth
# of none of the covariates `along` is constant along the curve (or over
# the surface): its row once.  A function of (nd, tables).
gam_term_rows <- function(fit, along = NULL) {
  tt <- stats::delete.response(fit$pterms)
  nsdf <- fit$nsdf
  ones <- nsdf == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels")) &&
    is.null(attr(tt, "offset"))
  contrasts <- fit$contrasts[names(fit$contrasts) %in% attr(tt, "term.labels")]
  nb <- length(fit$coefficients)
  fixed <- if (is.null(along)) logical(length(fit$smooth))
           else vapply(fit$smooth, function(s) !any(c(s$term, s$by) %in% along), TRUE)
  held <- vector("list", length(fit$smooth))
  function(nd, tables = NULL) {
    X <- matrix(0, nrow(nd), nb)
    off <- 0
    if (ones) X[, 1L] <- 1
    else {
      mf <- stats::model.frame(tt, nd, xlev = fit$xlevels, na.action = stats::na.pass)
      if (nsdf > 0L) X[, seq_len(nsdf)] <- stats::model.matrix(tt, mf, contrasts.arg = contrasts)
      o <- stats::model.offset(mf)
      if (!is.null(o)) off <- as.double(o)
    }
    for (k in seq_along(fit$smooth)) {
      s <- fit$smooth[[k]]
      cols <- s$first.para:s$last.para
      X[, cols] <- if (fixed[k]) {
        if (is.null(held[[k]])) held[[k]] <<- mgcv::PredictMat(s, nd[1L, , drop = FALSE])
        rep(held[[k]], each = nrow(nd))
      } else if (is.function(tables[[k]][["rows"]])) tables[[k]][["rows"]](nd)
      else if (!is.null(tables[[k]])) tp_table_rows(tables[[k]], nd[[s$term]])
      else mgcv::PredictMat(s, nd)
    }
    structure(X, model.offset = off)
  }
}

# predict(fit, nd, type = "lpmatrix") as `predicted` computes it, from its
# pieces where the fit has one linear predictor and nothing predict.gam
# adds or drops columns for: the parametric terms' model matrix (a column
# of ones for the intercept alone), each smooth's PredictMat and the
# formula's offset, without predict.gam's checks of the new data, most of
# its cost on a few hundred points.  The first call computes the pieces
# and `predicted` on 16 of its rows, and keeps to `predicted` for good
# unless those give the same numbers.
gam_lpmatrix <- function(fit, predicted, along) {
  simple <- assembled_like_predict(fit)
  same <- function(X, Y) {
    identical(dim(X), dim(Y)) && identical(as.vector(X), as.vector(Y)) &&
      identical(as.vector(attr(X, "model.offset")), as.vector(attr(Y, "model.offset")))
  }
  # predict.gam builds each row from its own row of the new data.
  rows <- function(X, i) {
    o <- attr(X, "model.offset")
    structure(X[i, , drop = FALSE], model.offset = if (length(o) > 1L) o[i] else o)
  }
  first_call_checked(predicted, gam_term_rows(fit, along), simple, same, rows)
}

# Whether predict.gam's lpmatrix of a fit is the assembly of its pieces
# (gam_term_rows, curve_rows_build): one linear predictor, no columns it
# drops (drop.ind, a family's drop.intercept) or centres (Xcentre), and
# the variables it evaluates in the new data (pred.formula's) bare names:
# a sum of names, walked without a terms object (any other operator is
# taken as not bare, which only forgoes the assembly).
assembled_like_predict <- function(fit) {
  bare <- function(e) is.name(e) || (is.call(e) && identical(e[[1L]], as.name("+")) &&
                                       all(vapply(as.list(e)[-1L], bare, TRUE)))
  f <- fit$pred.formula
  !is.list(fit$pterms) && length(fit$nsdf) == 1L && is.null(attr(fit$nsdf, "drop.ind")) &&
    is.null(fit$Xcentre) && !any(fit$family$drop.intercept) &&
    (is.null(f) || bare(f[[length(f)]]))
}

# The largest absolute value in each column of A: apply(abs(A), 2, max)
# without apply's overhead (most of the cost on a table's few rows).
col_max_abs <- function(A) vapply(seq_len(ncol(A)), function(j) max(abs(A[, j])), 0)

# Whether rows A match rows B (predict's) to 1e-10 of each column's scale
# (the largest column's where a column is 0), offsets too.
same_rows <- function(A, B) {
  if (!identical(dim(A), dim(B)) || !all(is.finite(A))) return(FALSE)
  scale <- col_max_abs(B)
  scale[!(scale > 0)] <- max(scale, .Machine$double.xmin)
  oa <- attr(A, "model.offset")
  ob <- attr(B, "model.offset")
  oa <- if (is.null(oa)) 0 else oa
  ob <- if (is.null(ob)) 0 else ob
  all(col_max_abs(A - B) <= 1e-10 * scale) &&
    (length(oa) == length(ob) || length(oa) == 1L || length(ob) == 1L) &&
    all(abs(oa - ob) <= 1e-10 * pmax(1, abs(ob)))
}

# The rows function of a gam: predict's lpmatrix until 100 rows have been
# asked for (a band's grid is 201), then the assembled rows with tables
# of its one-dimensional thin-plate smooths and compiled rows of the
# others, once they match lpmatrix on rows of that request; lpmatrix
# again on any mismatch or error.  A table costs about
# what 300 PredictMat rows on 2,000 knots cost (5 ms), a curve band asks
# for 700 to 900 rows and a surface for 10^4 to 10^5 (measured: a
# thin-plate curve band at n = 1e4 in 10 ms instead of 18).
gam_rows_function <- function(fit, lpmatrix, from = 100L, along = NULL) {
  # Tables or compiled rows only of the smooths that vary along the curve
  # or surface.
  tp <- which(vapply(fit$smooth, function(s) (tp_tabulable(s) || tp_compilable(s)) &&
                       (is.null(along) || any(s$term %in% along)), TRUE))
  if (!length(tp)) return(lpmatrix)
  asked <- 0
  fast <- NULL
  build <- function(nd) {
    tables <- vector("list", length(fit$smooth))
    for (i in tp) {
      s <- fit$smooth[[i]]
      tab <- if (tp_tabulable(s)) tp_table(s)
      tables[i] <- list(if (is.null(tab) && tp_compilable(s)) tp_compiled(s) else tab)
    }
    if (all(vapply(tables, is.null, TRUE))) return(FALSE)
    assembled <- gam_term_rows(fit, along)
    f <- function(nd) assembled(nd, tables)
    probe <- nd[unique(round(seq(1, nrow(nd), length.out = 16))), , drop = FALSE]
    if (same_rows(f(probe), lpmatrix(probe))) f else FALSE
  }
  function(nd) {
    if (is.null(fast)) {
      asked <<- asked + nrow(nd)
      # The build is the package's own check: its warnings are not the user's.
      if (asked >= from)
        fast <<- tryCatch(suppressWarnings(build(nd)), error = function(e) FALSE)
    }
    if (is.function(fast)) {
      X <- tryCatch(fast(nd), error = function(e) NULL)
      if (!is.null(X)) return(X)
      fast <<- FALSE
    }
    lpmatrix(nd)
  }
}

# Whether a smooth is a thin-plate regression spline (tprs, or ts with
# shrinkage) whose rows the compiled kernel can give: its knots Xu in its
# d covariates, UZ with a row for each knot and each null-space
# polynomial, no `by` or a numeric one.
tp_compilable <- function(s) {
  inherits(s, c("tprs.smooth", "ts.smooth")) && is.null(s$margin) && is.matrix(s$Xu) &&
    is.matrix(s$UZ) && isTRUE(ncol(s$Xu) == s$dim) && length(s$term) == s$dim &&
    nrow(s$UZ) > nrow(s$Xu) && is.null(s$by.level)
}

# The compiled rows of a thin-plate smooth: a list with its rows function
# of a data frame, or NULL where they do not match PredictMat.  The raw
# basis is [eta(|x - shift - Xu_j|), polynomials of x - shift] UZ with the
# Green's function of the m-th order penalty (the engine's constant), m
# from the M = choose(m + d - 1, d) polynomials of degree below m; mgcv's
# order of those polynomials is read off its raw basis (Predict.matrix):
# the polynomial part left after the radial part, fitted on all the
# monomials, has each of UZ's polynomial rows for one of them.  The
# identifiability constraint is qrc's null space (Q of its QR less the
# first nCons columns), or a least-squares map from the raw basis to
# PredictMat's columns where that does not match.  A numeric `by`
# multiplies each row.  The rows are checked against PredictMat at knots,
# between them and beyond the knots' box: NULL unless within tol (1e-12)
# of each column's largest value.
tp_compiled <- function(s, tol = 1e-12) {
  Xu <- s$Xu
  K <- nrow(Xu)
  d <- ncol(Xu)
  UZ <- s$UZ
  M <- nrow(UZ) - K
  m <- which(vapply(1:20, function(m) choose(m + d - 1, d), 1) == M)
  if (length(m) != 1L || 2 * m <= d || d > 10L) return(NULL)
  shift <- if (is.null(s$shift)) rep(0, d) else as.double(s$shift)
  if (length(shift) != d || !all(is.finite(Xu))) return(NULL)
  storage.mode(Xu) <- "double"
  gen <- as.matrix(expand.grid(rep(list(0:(m - 1)), d)))
  gen <- gen[rowSums(gen) < m, , drop = FALSE]
  storage.mode(gen) <- "integer"
  by <- !identical(s$by, "NA")
  # Probe points: knots, midpoints of knot pairs, points beyond the box.
  lo <- apply(Xu, 2, min)
  hi <- apply(Xu, 2, max)
  nr <- ncol(UZ) + M + 16L
  i <- unique(round(seq(1, K, length.out = nr)))
  j <- rev(i)
  # A Weyl sequence over the box widened by half its width on each side.
  u <- outer(seq_len(nr), sqrt(c(2, 3, 5, 7, 11, 13, 17, 19, 23, 29)[seq_len(d)]), "*") %% 1
  P <- rbind(Xu[i, , drop = FALSE], (Xu[i, , drop = FALSE] + Xu[j, , drop = FALSE]) / 2,
             sweep(sweep(u * 2, 2, hi - lo, "*"), 2, lo - (hi - lo) / 2, "+"))
  P <- sweep(P, 2, shift, "+")
  at <- function(P, byval = 1) {
    nd <- as.data.frame(P)
    names(nd) <- s$term
    if (by) nd[[s$by]] <- byval
    nd
  }
  kernel <- function(P, W, pw) .Call("sorvin_thinplate_rows", P, Xu, shift, pw, W,
                                     as.integer(m), PACKAGE = "sorvin")
  nd <- at(P)
  raw <- mgcv::Predict.matrix(s, nd)
  if (!identical(dim(raw), c(nrow(P), ncol(UZ)))) return(NULL)
  rad <- kernel(P, UZ[seq_len(K), , drop = FALSE], gen[0, , drop = FALSE])
  Y <- sweep(P, 2, shift)
  Tm <- vapply(seq_len(nrow(gen)), function(k) apply(sweep(Y, 2, gen[k, ], "^"), 1, prod),
               double(nrow(P)))
  A <- qr.solve(Tm, raw - rad)
  poly <- UZ[K + seq_len(M), , drop = FALSE]
  tol <- 1e-8 * max(abs(poly), 1)
  ord <- vapply(seq_len(M), function(t) {
    k <- which(apply(abs(A - rep(poly[t, ], each = M)), 1, max) <= tol)
    if (length(k) == 1L) k else NA_integer_
  }, 1L)
  if (anyNA(ord) || anyDuplicated(ord)) return(NULL)
  pw <- gen[ord, , drop = FALSE]
  want <- mgcv::PredictMat(s, nd)
  matches <- function(got, want) all(is.finite(got)) && identical(dim(got), dim(want)) &&
    all(col_max_abs(got - want) <=
          tol * pmax(col_max_abs(want), .Machine$double.xmin))
  Z <- tp_constraint(s, ncol(UZ))
  if (is.null(Z) || ncol(Z) != ncol(want) || !matches(kernel(P, UZ %*% Z, pw), want))
    Z <- qr.solve(raw, want)
  W <- UZ %*% Z
  if (!matches(kernel(P, W, pw), want)) return(NULL)
  rows <- function(nd) {
    X <- kernel(matrix(unlist(lapply(s$term, function(v) as.double(nd[[v]]))), nrow(nd)), W, pw)
    if (by) X <- X * as.double(nd[[s$by]])
    X
  }
  # With a by variable: PredictMat at by values other than 1.
  if (by) {
    nd2 <- at(P, seq_len(nrow(P)) / 7 - 1)
    if (!matches(rows(nd2), mgcv::PredictMat(s, nd2))) return(NULL)
  }
  list(rows = rows, m = m, powers = pw, weights = W)
}

# The rows of a gam along a curve (one covariate `along`, the others held
# at covs$at) without a PredictMat call per request: a function of x,
# giving the n x p rows with their offsets (attribute "model.offset"), or
# NULL where they cannot be given so (the caller then keeps its own).
# Built at the first call, once per source:
# - a smooth not involving `along` is one constant row, as are the
#   parametric terms and offsets when they do not involve it;
# - a smooth of `along` alone whose columns are piecewise polynomials
#   between its knots (gam_pieces says which, and their degree D) is a
#   Chebyshev table (geometry.h, chebyshev_pieces) from its PredictMat at
#   D + 1 points of each piece between the knots (the interior ones of a
#   B-spline basis), held values of its by variable included, checked at
#   one other point of each piece; beyond the table's knots, PredictMat;
# - a one-dimensional thin-plate smooth of `along` is its tp_table;
# - any other smooth of `along` (and parametric terms of it) is evaluated
#   at each request.
# Each smooth has one PredictMat call at the build, on the held row, its
# table's points and the data's first and last rows; the assembly is then
# checked against the fit itself, its linear predictor at those two data
# rows (the rows there times the coefficients, plus the formula's offsets,
# to 1e-9 of the sum of the terms' sizes), or, for a discrete bam (whose
# linear predictor comes from binned covariates) or a fit with an offset
# argument (which predict.gam leaves out), against check(nd), predict's
# lpmatrix, on two rows of the curve; not at all where the rows are
# predict.gam's by construction (the intercept alone and plain numbers:
# see curve_rows_build).  A table failing its check is not used; a
# failed assembly check or an error gives NULL for good.  pc: the fit's
# pieces along the curve, where known (the tables' own then).
gam_curve_rows <- function(fit, covs, check, pc = NULL) {
  along <- covs$along
  if (length(along) != 1L || !assembled_like_predict(fit)) return(NULL)
  state <- NULL
  function(x) {
    if (is.null(state))
      state <<- tryCatch(suppressWarnings(curve_rows_build(fit, covs, check, pc)),
                         error = function(e) FALSE)
    if (isFALSE(state)) return(NULL)
    X <- tryCatch(state(x), error = function(e) NULL)
    if (is.null(X)) state <<- FALSE
    X
  }
}

# gam_curve_rows' build: the rows function of x, or FALSE.  pc, where
# given, are the fit's pieces along the curve (gam_pieces): those of its
# one smooth of `along` where no other term involves it.
curve_rows_build <- function(fit, covs, check, pc = NULL) {
  along <- covs$along
  nb <- length(fit$coefficients)
  nsdf <- fit$nsdf
  tt <- stats::delete.response(fit$pterms)
  contrasts <- fit$contrasts[names(fit$contrasts) %in% attr(tt, "term.labels")]
  xd <- covs$xdata
  x0 <- if (length(xd)) as.double(xd[1L]) else 0
  param_varies <- along %in% all.vars(tt)
  intercept_only <- nsdf == 1L && attr(tt, "intercept") == 1L && !length(attr(tt, "term.labels")) &&
    is.null(attr(tt, "offset"))
  # A discrete bam's linear predictor comes from binned covariates: not
  # its rows at the data's values.
  discrete <- inherits(fit, "bam") && !is.null(fit$dinfo)
  # The data's first and last rows, for the check against the fit's own
  # linear predictor; where that check does not apply, two rows of the
  # curve for predict's.
  data_i <- NULL
  mf <- fit$model
  if (!discrete && is.null(fit$call$offset) && is.data.frame(mf) &&
      length(fit$linear.predictors) == nrow(mf) && nrow(mf) >= 1L) {
    data_i <- unique(c(1L, nrow(mf)))
    lp <- fit$linear.predictors[data_i]
  }
  x1 <- if (length(xd)) as.double(xd[length(xd)]) else 1
  # The tables' layouts first: all new data in one frame, the held row,
  # the check's rows, then each table's points.
  along_smooths <- vapply(fit$smooth, function(s) any(c(s$term, s$by) %in% along), TRUE)
  own_pieces <- !is.null(pc) && sum(along_smooths) == 1L && !param_varies
  layouts <- lapply(fit$smooth, function(s) {
    if (!identical(s$term, along) || identical(s$by, along) || !is.null(s$margin)) return(NULL)
    if (!own_pieces) pc <- gam_pieces(list(smooth = list(s), pterms = stats::terms(~1)), along)
    if (!is.null(pc$degree) && length(pc$breaks) >= 2L) chebyshev_table(s, pc)
  })
  nck <- if (is.null(data_i)) 1L else length(data_i)
  at_x <- c(x0, rep(x1, nck), unlist(lapply(layouts, function(t) c(t$points, t$xc))))
  all_nd <- covs$newdata(at_x)
  if (!is.null(data_i)) {
    # The data rows' own values of every covariate (their factors' levels
    # as the fit's), or predict's check where the data lack one (or hold
    # it as a matrix).
    # (On the frame's columns as a list: a data frame's [[<- costs more
    # than the rest of this.)
    j <- 1L + seq_len(nck)
    cols <- unclass(all_nd)
    for (v in names(cols)) {
      val <- mf[[v]]
      if (is.null(val) || !is.null(dim(val))) {
        data_i <- NULL
        break
      }
      val <- val[data_i]
      if (is.factor(val) && !is.factor(cols[[v]])) val <- as.character(val)
      cols[[v]][j] <- val
    }
    all_nd <- if (is.null(data_i)) covs$newdata(at_x[-2L]) else structure(cols, class = "data.frame")
  }
  nck <- if (is.null(data_i)) 1L else nck
  nbase <- 1L + nck
  # Without the data's check, predict's is needed unless the rows are by
  # construction predict.gam's lpmatrix of the same new data: the
  # intercept alone, no offset, every covariate a plain number (no factor,
  # whose levels predict.gam sets from the fit; no matrix or classed
  # value), so that predict.gam's model frame of the new data is its
  # columns unchanged and its rows are 1 and each smooth's PredictMat of
  # them in columns first.para:last.para, as here; the tables have their
  # own checks against PredictMat.
  plain <- function(v) is.numeric(v) && is.null(dim(v)) && is.null(oldClass(v))
  trusted <- is.null(data_i) && intercept_only && is.null(fit$call$offset) &&
    all(vapply(all_nd, plain, TRUE))
  if (is.null(data_i) && !trusted) nd_check <- all_nd[c(1L, 2L), , drop = FALSE]
  base_nd <- NULL
  base <- function() {
    if (is.null(base_nd)) base_nd <<- all_nd[seq_len(nbase), , drop = FALSE]
    base_nd
  }
  X <- matrix(0, nbase, nb)
  # The parametric part and offsets at the held row and the check's rows.
  # (a column of ones for the intercept alone).
  if (intercept_only) {
    X[, 1L] <- 1
    off <- rep(0, nbase)
  } else {
    mfb <- stats::model.frame(tt, base(), xlev = fit$xlevels, na.action = stats::na.pass)
    if (nsdf > 0L) X[, seq_len(nsdf)] <- stats::model.matrix(tt, mfb, contrasts.arg = contrasts)
    off <- stats::model.offset(mfb)
    off <- if (is.null(off)) rep(0, nbase) else as.double(off)
  }
  # Each table's rows of all_nd.
  start <- nbase
  for (k in seq_along(layouts)) if (!is.null(layouts[[k]])) {
    m <- length(layouts[[k]]$points) + length(layouts[[k]]$xc)
    layouts[[k]]$rows <- start + seq_len(m)
    start <- start + m
  }
  kinds <- character(length(fit$smooth))
  tables <- vector("list", length(fit$smooth))
  for (k in seq_along(fit$smooth)) {
    s <- fit$smooth[[k]]
    cols <- s$first.para:s$last.para
    varies <- along_smooths[k]
    tab <- layouts[[k]]
    if (!is.null(tab)) {
      i <- c(seq_len(nbase), tab$rows)
      B <- mgcv::PredictMat(s, if (length(i) == nrow(all_nd)) all_nd else all_nd[i, , drop = FALSE])
      tab <- chebyshev_fill(tab, B[-seq_len(nbase), , drop = FALSE])
      B <- B[seq_len(nbase), , drop = FALSE]
    } else {
      if (varies && identical(s$term, along) && tp_tabulable(s)) {
        tab <- tp_table(s, extra = all_nd[[along]][seq_len(nbase)])
        if (!is.null(tab)) tab$kind <- "tp"
      }
      B <- if (!is.null(tab)) tab$extra else mgcv::PredictMat(s, base())
    }
    X[, cols] <- B
    kinds[k] <- if (!varies) "fixed" else if (!is.null(tab)) tab$kind else "predict"
    tables[k] <- list(tab)
  }
  const <- X[1L, ]
  off0 <- off[1L]
  varying <- which(kinds != "fixed")
  for (k in varying) const[fit$smooth[[k]]$first.para:fit$smooth[[k]]$last.para] <- 0
  pcols <- seq_len(nsdf)
  if (param_varies) const[pcols] <- 0
  rows <- function(x) {
    x <- as.double(x)
    n <- length(x)
    X <- matrix(const, n, nb, byrow = TRUE)
    nd <- NULL
    newdata <- function() {
      if (is.null(nd)) nd <<- covs$newdata(x)
      nd
    }
    for (k in varying) {
      s <- fit$smooth[[k]]
      tab <- tables[[k]]
      X[, s$first.para:s$last.para] <- switch(kinds[k],
        cheb = chebyshev_table_rows(tab, x, function(i) mgcv::PredictMat(s, covs$newdata(x[i]))),
        tp = tp_table_rows(tab, x),
        mgcv::PredictMat(s, newdata()))
    }
    o <- off0
    if (param_varies) {
      mf <- stats::model.frame(tt, newdata(), xlev = fit$xlevels, na.action = stats::na.pass)
      if (nsdf > 0L) X[, pcols] <- stats::model.matrix(tt, mf, contrasts.arg = contrasts)
      o <- stats::model.offset(mf)
      o <- if (is.null(o)) 0 else as.double(o)
    }
    structure(X, model.offset = o)
  }
  # The check: the data rows against the fit's linear predictor, or two
  # rows of the curve against predict's.
  if (!is.null(data_i)) {
    Xd <- X[-1L, , drop = FALSE]
    b <- fit$coefficients
    eta <- drop(Xd %*% b) + off[-1L]
    size <- drop(abs(Xd) %*% abs(b)) + abs(off[-1L])
    if (!all(is.finite(eta)) || any(abs(eta - lp) > 1e-9 * pmax(size, 1e-300))) return(FALSE)
  } else if (!trusted && !same_rows(rows(c(x0, x1)), check(nd_check))) return(FALSE)
  rows
}

# The layout of a Chebyshev table of a piecewise polynomial smooth s
# (pc: its breaks and degree D from gam_pieces): the breaks inside the
# basis' own range (a B-spline basis of order D + 1, ps or bs, is
# complete between its (D + 1)-th knot and its (D + 1)-th from last;
# mgcv extends it linearly beyond), D + 1 Chebyshev points of each piece
# and one check point xc of each (a golden-ratio sequence of positions).
chebyshev_table <- function(s, pc) {
  b <- sorted_unique(pc$breaks)
  if (inherits(s, c("pspline.smooth", "Bspline.smooth"))) {
    kn <- sort(as.double(s$knots))
    o <- pc$degree + 1L
    if (length(kn) < 2L * o) return(NULL)
    b <- b[b >= kn[o] & b <= kn[length(kn) - o + 1L]]
  }
  if (length(b) < 2L) return(NULL)
  terms <- as.integer(pc$degree + 1L)
  P <- length(b) - 1L
  u <- (seq_len(P) * 0.6180339887498949) %% 1
  list(kind = "cheb", breaks = b, terms = terms, xc = b[-length(b)] + u * diff(b),
       points = .Call("sorvin_chebyshev_points", b, terms, PACKAGE = "sorvin"))
}

# A chebyshev_table with its coefficients from B (the smooth's columns at
# its points, then at its check points), checked at the check points
# (same_rows: to 1e-10 of each column's largest value there, the largest
# column's for a column of zeros, a by-factor's other level); NULL if it
# does not match.
chebyshev_fill <- function(tab, B) {
  np <- length(tab$points)
  if (!identical(nrow(B), np + length(tab$xc)) || !all(is.finite(B))) return(NULL)
  i <- seq_len(np)
  tab$coef <- .Call("sorvin_chebyshev_pieces", tab$breaks, tab$terms, B[i, , drop = FALSE],
                    PACKAGE = "sorvin")
  got <- .Call("sorvin_chebyshev_rows", tab$breaks, tab$terms, tab$coef, tab$xc,
               PACKAGE = "sorvin")
  if (!same_rows(got, B[-i, , drop = FALSE])) return(NULL)
  tab[c("kind", "breaks", "terms", "coef")]
}

# The rows of a Chebyshev table at x; points outside its breaks (or not
# finite) from outside(i), the rows at x[i].
chebyshev_table_rows <- function(tab, x, outside) {
  B <- .Call("sorvin_chebyshev_rows", tab$breaks, tab$terms, tab$coef, x, PACKAGE = "sorvin")
  out <- !(x >= tab$breaks[1L] & x <= tab$breaks[length(tab$breaks)])
  out[is.na(out)] <- TRUE
  if (any(out)) B[out, ] <- outside(which(out))
  B
}
