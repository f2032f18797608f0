# A gam's tensor-product smooths (te, ti) in compiled code.  A te() row
# is the row-wise Kronecker product of its margins' rows (the last
# margin's index fastest, as mgcv's tensor.prod.model.matrix), then the
# smooth's identifiability constraint and reparametrization, all linear
# maps that the smooth object holds (qrc, udrop, diagRP, del.index).
# Each margin of one covariate (cr, cs, cc, ps, bs) is a polynomial of
# known degree between its knots: its rows, with te's own margin
# constraint (ti) and reparametrization XP, are tabulated once from one
# batch of their values at degree + 1 Chebyshev points of each piece (the
# engine's Chebyshev tables, as a curve's rows), and beyond its end knots
# come from PredictMat; a thin-plate
# margin (tp, ts) comes from its own table (tp_table).  The tables and
# the map are checked against PredictMat before they are used (te_rows);
# a surface's rows switch to them only once they match lpmatrix
# (te_rows_function).

# Whether a smooth is a tensor-product smooth whose margins the tables
# cover: each of one covariate, of a piecewise polynomial class or a
# one-covariate thin-plate spline.
te_tabulable <- function(s) {
  inherits(s, "tensor.smooth") && is.list(s$margin) && length(s$margin) >= 1L &&
    all(vapply(s$margin, function(m)
      length(m$term) == 1L && identical(m$by, "NA") &&
        (inherits(m, c("cr.smooth", "cs.smooth", "cyclic.smooth", "pspline.smooth",
                       "Bspline.smooth")) || tp_tabulable(m)), TRUE))
}

# The columns of margin k of s as te builds them, at x: PredictMat where
# the margin keeps its own constraint (ti), else Predict.matrix, times
# the margin's reparametrization XP where there is one.
te_margin_columns <- function(s, k) {
  mg <- s$margin[[k]]
  XP <- if (length(s$XP) >= k) s$XP[[k]]
  function(x) {
    dat <- stats::setNames(list(as.double(x)), mg$term)
    X <- if (isTRUE(s$mc[k])) mgcv::PredictMat(mg, dat, n = length(x))
         else mgcv::Predict.matrix(mg, dat)
    if (!is.null(XP)) X <- X %*% XP
    X
  }
}

# The table of one margin: the Chebyshev table of a curve's smooth
# (chebyshev_table, chebyshev_fill in gam-rows.R: its breaks and degree
# from gam_pieces, one evaluation of the margin's columns at the table's
# points and one check point of each piece), NULL where it does not
# match (a degree or a break that is not the margin's).  A list: engine
# (the margin as sorvin_tensor_rows takes it), q (its columns) and limits
# (the table's end breaks: beyond them a point's row comes from
# PredictMat).
te_margin_table <- function(s, k) {
  mg <- s$margin[[k]]
  if (tp_tabulable(mg)) return(te_tp_margin(s, k))
  pc <- gam_pieces(list(smooth = list(mg), pterms = stats::terms(~ 1)), mg$term)
  if (is.null(pc$degree) || length(pc$breaks) < 2L || !all(is.finite(pc$breaks))) return(NULL)
  tab <- chebyshev_table(mg, pc)
  if (is.null(tab)) return(NULL)
  tab <- chebyshev_fill(tab, te_margin_columns(s, k)(c(tab$points, tab$xc)))
  if (is.null(tab)) return(NULL)
  list(engine = list(tab$breaks, tab$terms, tab$coef), q = dim(tab$coef)[3],
       limits = range(tab$breaks))
}

# The table of a one-covariate thin-plate margin: tp_table's (powers of x
# less the shift on every interval, so origin the shift and width 1),
# its columns times te's XP, checked again against the margin's columns
# as te builds them; NULL where either check fails.
te_tp_margin <- function(s, k) {
  tab <- tp_table(s$margin[[k]])
  if (is.null(tab)) return(NULL)
  XP <- if (length(s$XP) >= k) s$XP[[k]]
  coef <- tab$coef
  if (!is.null(XP)) {
    d <- dim(coef)
    coef <- array(apply(coef, 3, function(C) C %*% XP), c(d[1], ncol(XP), d[3]))
  }
  K <- length(tab$knots)
  engine <- list(tab$knots, rep(tab$shift, K + 1), rep(1, K + 1), coef)
  x <- seq(tab$limits[1], tab$limits[2], length.out = 41)
  want <- te_margin_columns(s, k)(x)
  got <- .Call("sorvin_tensor_rows", matrix(x), list(engine), NULL, NULL, NULL,
               PACKAGE = "sorvin")
  if (!same_rows(got, want)) return(NULL)
  list(engine = engine, q = dim(coef)[2], limits = tab$limits)
}

# The smooth's constraint and reparametrization from the raw tensor
# columns to PredictMat's, in PredictMat's order: udrop, the constraint
# (a Householder QR of nCons columns: Q's columns past the first nCons; a
# dropped column; differences; sweep-and-drop, a dropped column less an
# offset row), diagRP, del.index.  Where the constraint is a QR on all
# raw columns, its reflections themselves (qrc's LINPACK vectors u_l
# with u_l[l] = qraux[l]: H_l = I - u_l u_l' / u_l[l], w_l = u_l /
# sqrt(u_l[l])), O(r nCons) a row in place of the r x (r - nCons)
# product, taken where they give qr.qy's Q to 1e-13; the rest a dense
# map (NULL where it is the identity).  list(householder, map, offset),
# NULL for a constraint not written here (qrc with indi, a Kronecker
# product of constraints).
te_map <- function(s, raw) {
  Z <- diag(raw)
  W <- NULL
  if (!is.null(s$udrop)) Z <- Z[, s$udrop, drop = FALSE]
  off <- NULL
  qrc <- attr(s, "qrc")
  j <- attr(s, "nCons")
  if (inherits(qrc, "sweepDrop")) {
    Z <- Z[, -qrc[1], drop = FALSE]
    off <- matrix(qrc[-1], 1L)
  } else if (!is.null(qrc) && isTRUE(j > 0)) {
    k <- ncol(Z)
    if (inherits(qrc, "qr")) {
      if (!is.null(attr(s, "indi"))) return(NULL)
      Q <- qr.qy(qrc, diag(k))
      if (is.null(s$udrop) && k > j) {
        W <- vapply(seq_len(j), function(l) {
          u <- c(rep(0, l - 1L), qrc$qraux[l], qrc$qr[-seq_len(l), l])
          if (u[l] > 0) u / sqrt(u[l]) else rep(NA_real_, k)
        }, double(k))
        H <- diag(k)
        for (l in seq_len(j)) H <- H - tcrossprod(H %*% W[, l], W[, l])
        if (!isTRUE(all(abs(H - Q) <= 1e-13))) W <- NULL
      }
      Z <- if (is.null(W)) Z %*% Q[, (j + 1):k, drop = FALSE] else diag(k - j)
    } else if (!is.numeric(qrc) || length(qrc) != 1L) return(NULL)
    else if (qrc > 0) Z <- Z[, -qrc, drop = FALSE]
    else Z <- Z %*% t(diff(diag(k)))
  }
  if (!is.null(s$diagRP)) {
    Z <- Z %*% s$diagRP
    if (!is.null(off)) off <- off %*% s$diagRP
  }
  del <- attr(s, "del.index")
  if (!is.null(del)) {
    Z <- Z[, -del, drop = FALSE]
    if (!is.null(off)) off <- off[, -del, drop = FALSE]
  }
  identity <- nrow(Z) == ncol(Z) && all(Z == diag(nrow(Z)))
  list(householder = W, map = if (!identity) Z, offset = if (!is.null(off)) as.double(off))
}

# The compiled rows of a tensor-product smooth s: list(rows) with rows a
# function of a data frame (n x the smooth's columns), or NULL where a
# margin's table or the map does not match PredictMat (to 1e-10 of each
# column's largest value) at the corners and break crossings of the
# margins' box, points spread over it (a Weyl sequence) and points
# beyond it.  A point outside a margin's limits (or not finite) has its
# row from PredictMat; a `by` variable multiplies each row (a factor by
# its level's indicator).
te_rows <- function(s) {
  tabs <- lapply(seq_along(s$margin), function(k) te_margin_table(s, k))
  if (any(vapply(tabs, is.null, TRUE))) return(NULL)
  raw <- prod(vapply(tabs, function(tb) tb$q, 1))
  zm <- te_map(s, raw)
  if (is.null(zm)) return(NULL)
  terms <- vapply(s$margin, function(m) m$term, "")
  margins <- lapply(tabs, function(tb) tb$engine)
  lo <- vapply(tabs, function(tb) tb$limits[1], 0)
  hi <- vapply(tabs, function(tb) tb$limits[2], 0)
  by <- !identical(s$by, "NA")
  rows <- function(nd) {
    x <- matrix(unlist(lapply(terms, function(v) as.double(nd[[v]]))), nrow(nd))
    X <- .Call("sorvin_tensor_rows", x, margins, zm$householder, zm$map, zm$offset,
               PACKAGE = "sorvin")
    if (by) {
      v <- nd[[s$by]]
      X <- X * (if (is.factor(v) || is.character(v)) as.double(v == s$by.level) else as.double(v))
    }
    out <- logical(nrow(x))
    for (k in seq_along(lo)) out <- out | !(x[, k] >= lo[k] & x[, k] <= hi[k])
    out[is.na(out)] <- TRUE
    if (any(out)) X[out, ] <- mgcv::PredictMat(s, nd[out, , drop = FALSE])
    X
  }
  # The check: each margin's breaks crossed with the others' (at most 8 of
  # each), 40 Weyl points over the box widened by a tenth, the box's
  # corners beyond the knots.
  d <- length(tabs)
  knots <- lapply(tabs, function(tb) tb$engine[[1L]])
  pick <- lapply(knots, function(b) b[unique(round(seq(1, length(b), length.out = 8)))])
  P <- as.matrix(expand.grid(pick))
  if (nrow(P) > 64L) P <- P[unique(round(seq(1, nrow(P), length.out = 64))), , drop = FALSE]
  a <- vapply(knots, function(b) b[1], 0)
  e <- vapply(knots, function(b) b[length(b)], 0)
  u <- outer(seq_len(40), sqrt(c(2, 3, 5, 7, 11, 13, 17, 19)[(seq_len(d) - 1L) %% 8L + 1L]),
             "*") %% 1
  W <- sweep(sweep(u * 1.2 - 0.1, 2, e - a, "*"), 2, a, "+")
  C <- as.matrix(expand.grid(lapply(seq_len(d), function(k) c(a[k], e[k]) +
                                      c(-0.05, 0.05) * (e[k] - a[k]))))
  P <- rbind(P, W, C)
  nd <- as.data.frame(stats::setNames(lapply(seq_len(d), function(k) P[, k]), terms))
  if (by) {
    nd[[s$by]] <- if (is.null(s$by.level)) seq_len(nrow(P)) / 7 - 1
                  else factor(rep(s$by.level, nrow(P)))
  }
  got <- tryCatch(rows(nd), error = function(e) NULL)
  want <- mgcv::PredictMat(s, nd)
  if (is.null(got) || !same_rows(got, want)) return(NULL)
  list(rows = rows)
}

# The rows function of a gam surface (two covariates `along`) with
# tensor-product smooths of them: lpmatrix until the first request has
# been matched (first_call_checked), then the fit's rows assembled term by
# term with those smooths' compiled rows (the others from PredictMat);
# lpmatrix itself without such a smooth, and for a curve (its few hundred
# rows cost PredictMat little, and stay lpmatrix's to the last bit).  A
# smooth whose tables do not match keeps PredictMat.
te_rows_function <- function(fit, lpmatrix, along) {
  force(lpmatrix)  # the caller may rebind its name to the result
  if (length(along) != 2L) return(lpmatrix)
  te <- which(vapply(fit$smooth, function(s) te_tabulable(s) && any(s$term %in% along), TRUE))
  if (!length(te)) return(lpmatrix)
  assembled <- gam_term_rows(fit, along)
  tables <- NULL
  fast <- function(nd) {
    if (is.null(tables)) {
      tables <<- vector("list", length(fit$smooth))
      for (i in te) tables[i] <<- list(tryCatch(te_rows(fit$smooth[[i]]),
                                                error = function(e) NULL))
    }
    assembled(nd, tables)
  }
  first_call_checked(lpmatrix, fast, TRUE, same_rows)
}
