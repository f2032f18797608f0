# Curve geometry: the length of T = u/|u| on the unit sphere along a
# curve of a source, by the geometry engine (adaptive Gauss-Kronrod on
# |T'| between the source's breaks, exact derivatives where the rows are
# polynomial between them or the rows take deriv = 1; great-circle arc
# sums with Romberg extrapolation otherwise), to the tolerance the
# accuracy policy sets; whether it closes up, and where se crosses 0.

# The length of T over range = c(from, to) under the policy: list(kappa =
# c(length, 1 or 0), error, tol, c, c_error, closed, points, bound,
# pointwise, scheffe, shape; sorvin_curve_kappa's result).  breaks
# outside the range are ignored; degree -1 when the rows are not known to
# be polynomial between the breaks.  Zero se and reversals stop with
# their location; a length that did not settle warns.
#
# Where the rows are not known to be polynomial, slope is TRUE and the
# rows take deriv = 1, du/dx comes from rows(x, deriv = 1) (u is linear in
# the rows).  Otherwise (no such rows, or a derivative band's rows) the
# engine sums arcs through u alone: one row per point.
#
# reference (NA for none) is a point where the rows vanish: the engine
# then measures the curve through it and pinches a one-sided band there
# (geometry.h, curve_kappa); a zero se it finds there is the curve being
# flat at its reference.
curve_kappa <- function(src, range, breaks, degree, policy, slope = FALSE,
                        reference = NA_real_) {
  # A step of the progress bar per evaluation the engine asks for.
  progress_start(20L)
  on.exit(progress_end(), add = TRUE)
  p <- as.integer(src$p)
  # A source that computes its own kappa from its data (a direct loess),
  # while its rows are still those it was made for.
  cs <- src$compiled
  if (slope && !is.null(cs) && identical(cs$rows, src$rows))
    return(engine_status(cs$kappa(as.double(range), policy), src, "curve length"))
  breaks <- as.double(breaks[breaks > range[1] & breaks < range[2]])
  cl <- engine_closures(src, p)
  df <- if (slope && degree < 0 && takes_deriv(src$rows)) {
    dsrc <- src
    dsrc$rows <- function(x) src$rows(x, deriv = 1L)
    engine_closures(dsrc, p)$f
  }
  res <- .Call("sorvin_curve_kappa", cl$f, df, environment(), p, as.double(range),
               sorted_unique(breaks), as.integer(degree), policy, as.double(reference),
               PACKAGE = "sorvin")
  if (res$status %in% c(-1L, -2L) && isTRUE(res$where == reference))
    stop(sprintf(paste0("the standard error is 0 at %s = %s, so the band is degenerate there: ",
                        "the curve is flat at its reference %s; choose another reference"),
                 src$along, format(reference, digits = 8), format(reference, digits = 8)),
         call. = FALSE)
  engine_status(res, src, "curve length", cl$f, df)
}

# The distinct values of x (breaks: a few numbers) as doubles in
# increasing order, NA left out: sort(unique(as.double(x))) without
# sort()'s dispatch to an order() (a few times its cost for a short vector).
sorted_unique <- function(x) {
  x <- unique(as.double(x))
  if (anyNA(x)) x <- x[!is.na(x)]
  if (is.unsorted(x)) sort.int(x, method = "quick") else x
}

# Rows that are piecewise polynomial along one covariate: a class names
# its pieces, each list(breaks, degree) (degree NULL where the rows are
# smooth but not polynomial, such as a thin-plate basis).  The union of the
# breaks, and the largest degree, NULL where any piece has none or it
# exceeds the engine's 14.
polynomial_pieces <- function(pieces) {
  if (!length(pieces)) return(list(breaks = NULL, degree = NULL))
  deg <- vapply(pieces, function(p) if (is.null(p$degree)) NA_real_ else p$degree, 0)
  breaks <- unlist(lapply(pieces, `[[`, "breaks"))
  list(breaks = if (length(breaks)) sorted_unique(breaks),
       degree = if (!anyNA(deg) && max(deg) <= 14) as.integer(max(deg)))
}

# The pieces of a curve's rows along its covariate, or a surface's: a
# list of the break lines along each of its two covariates (where a tensor
# spline's rows are only piecewise smooth), no degree.
along_pieces <- function(along, pieces) {
  if (length(along) == 1L) return(pieces(along))
  list(breaks = lapply(along, function(a) unname(pieces(a)$breaks)))
}

# The source's fields for the pieces: breaks, and accuracy's degree.
pieces_accuracy <- function(pc) if (is.null(pc$degree)) list() else list(degree = pc$degree)

# The threshold a of a step I(along > a) (or >=, <, <=, either way round)
# with a a number, or NULL: the rows jump there and are constant between.
step_of <- function(e, along) {
  if (!(is.call(e) && identical(e[[1]], as.name("I")) && length(e) == 2L)) return(NULL)
  s <- e[[2]]
  if (!(is.call(s) && as.character(s[[1]]) %in% c(">", ">=", "<", "<=") && length(s) == 3L))
    return(NULL)
  if (identical(s[[2]], as.name(along)) && is.numeric(s[[3]]) && length(s[[3]]) == 1L)
    return(as.double(s[[3]]))
  if (identical(s[[3]], as.name(along)) && is.numeric(s[[2]]) && length(s[[2]]) == 1L)
    return(as.double(s[[2]]))
  NULL
}

# Whether e is I(along^k) for a whole k from 1 to 14.
power_of <- function(e, along) {
  is.call(e) && identical(e[[1]], as.name("I")) && length(e) == 2L && is.call(e[[2]]) &&
    identical(e[[2]][[1]], as.name("^")) && identical(e[[2]][[2]], as.name(along)) &&
    is.numeric(e[[2]][[3]]) && e[[2]][[3]] %in% 1:14
}

# The pieces of a model frame's columns along `along` (lm, glm): the
# covariate itself (degree 1), I(x^k) (degree k), poly() of it (its degree), splines::ns()
# and bs() of it (their knots; cubic, or bs's degree), a step I(x > a)
# (a break at a, constant between); any other column of it is smooth but
# of no known degree.  Columns without it are
# constants along the curve.
frame_pieces <- function(mf, along) {
  pieces <- list()
  # Column j's expression is the terms' variable j where model.frame()
  # named the columns by them (frame_labels()), else read from its name.
  labels <- frame_labels(mf)
  for (j in seq_along(mf)[-1L]) {
    e <- if (!is.null(labels) && j <= length(labels)) labels[[j]]
         else tryCatch(str2lang(names(mf)[j]), error = function(e) NULL)
    if (is.null(e) || !along %in% all.vars(e)) next
    col <- mf[[j]]
    direct <- is.call(e) && length(e) >= 2L && identical(e[[2]], as.name(along))
    pieces[[length(pieces) + 1L]] <-
      if (is.name(e)) list(degree = if (is.numeric(col)) 1)
      else if (direct && (inherits(col, "ns") || inherits(col, "bs")))
        list(breaks = c(attr(col, "knots"), attr(col, "Boundary.knots")),
             degree = if (inherits(col, "bs")) attr(col, "degree") else 3)
      else if (direct && inherits(col, "poly")) list(degree = ncol(col))
      else if (power_of(e, along)) list(degree = e[[2]][[3]])
      else if (!is.null(step_of(e, along))) list(breaks = step_of(e, along), degree = 0)
      else list()
  }
  polynomial_pieces(pieces)
}

# The pieces of a gam's rows along `along`: cubic regression splines (cr,
# cs, cc) at their knots xp, P-splines and B-splines (ps, ad, bs) at their
# knots, the marginals of te/ti the same way; a parametric term that is
# the covariate itself is linear.  Any other smooth of it (thin-plate, a
# `by` of it) has no known degree.
gam_pieces <- function(fit, along) {
  smooth_pieces <- function(s) {
    if (!along %in% s$term) return(NULL)
    if (!is.null(s$by) && identical(s$by, along)) return(list())
    if (inherits(s, "tensor.smooth"))
      return(lapply(Filter(function(m) along %in% m$term, s$margin), smooth_pieces))
    if (inherits(s, c("cr.smooth", "cs.smooth", "cyclic.smooth")))
      return(list(breaks = s$xp, degree = 3))
    if (inherits(s, "pspline.smooth")) return(list(breaks = s$knots, degree = s$m[1] + 1))
    if (inherits(s, "Bspline.smooth")) return(list(breaks = s$knots, degree = s$m[1]))
    list()
  }
  pieces <- list()
  for (s in fit$smooth) {
    p <- smooth_pieces(s)
    if (is.null(p)) next
    if (inherits(s, "tensor.smooth")) pieces <- c(pieces, p)
    else pieces[[length(pieces) + 1L]] <- p
  }
  pt <- stats::delete.response(fit$pterms)
  if (along %in% all.vars(pt)) {
    labels <- attr(pt, "term.labels")
    uses <- vapply(labels, function(l) along %in% all.vars(str2lang(l)), TRUE)
    pieces[[length(pieces) + 1L]] <- list(degree = if (all(labels[uses] == along)) 1)
  }
  polynomial_pieces(pieces)
}
