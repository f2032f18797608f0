# The public entries: tube_kappa, simultaneous_band and tube_directions for
# any fit with a band_source() method (the generic is in source.R).
# A method describes its fit (source.R); these apply the domain (from/to or
# region, deriv), the accuracy and the grid.

tube_kappa <- function(fit, from = NULL, to = NULL, ...) UseMethod("tube_kappa")

simultaneous_band <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...)
  UseMethod("simultaneous_band")

tube_kappa.default <- function(fit, from = NULL, to = NULL, ..., along = NULL, at = NULL,
                               terms = NULL, region = NULL, deriv = 0, unconditional = FALSE,
                               tol = NULL, progress = getOption("sorvin.progress", interactive()),
                               versus = NULL, wrt = NULL) {
  check_tol(tol)
  bar <- progress_on(progress)
  on.exit(progress_off(bar), add = TRUE)
  cmp <- compare_source(fit, along, at, terms, versus, wrt, deriv, "link", from, to,
                        missing(unconditional), unconditional, ...)
  if (!is.null(cmp$several)) stop_several("tube_kappa")
  kept_kappa(new_domain(cmp$source, cmp$from, cmp$to, region, cmp$deriv), tol)
}

simultaneous_band.default <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...,
                                      along = NULL, at = NULL, terms = NULL, region = NULL,
                                      deriv = 0, unconditional = FALSE,
                                      side = c("two.sided", "upper", "lower"),
                                      type = c("link", "response"), tol = NULL,
                                      progress = getOption("sorvin.progress", interactive()),
                                      versus = NULL, wrt = NULL) {
  check_level(level)
  side <- check_choice(side, c("two.sided", "upper", "lower"), "side")
  check_one_sided(level, side)
  type <- check_choice(type, c("link", "response"), "type")
  check_tol(tol)
  if (type == "response" && check_deriv(deriv) == 1L)
    stop(paste0("'type' = \"response\" with 'deriv' = 1: the derivative band is on the link ",
                "scale; use type = \"link\""), call. = FALSE)
  # The grid's default depends on the shape: 201 points along a curve,
  # 51 x 51 over a surface.
  n <- if (missing(n)) NULL else n
  # A kept source's own band (no other covariates, terms, region,
  # derivative or comparison): at a level or side it has not given yet,
  # from what it keeps of its last band over the same range and grid.
  kept <- inherits(fit, "sorvin_source") && is.null(along) && is.null(at) && is.null(terms) &&
    is.null(region) && (identical(deriv, 0) || identical(deriv, 0L)) && missing(unconditional) &&
    is.null(versus) && is.null(wrt) && !...length()
  if (kept) {
    # No progress to show: nothing is computed but the engine's rule.
    check_progress(progress)
    band <- kept_band(fit, level, from, to, n, side, type, tol)
    if (!is.null(band)) return(band)
  }
  bar <- progress_on(progress)
  on.exit(progress_off(bar), add = TRUE)
  # versus and wrt: the difference of two curves, the slope in another
  # covariate (differences.R).
  cmp <- compare_source(fit, along, at, terms, versus, wrt, deriv, type, from, to,
                        missing(unconditional), unconditional, ...)
  # Several comparisons: one band each, jointly.
  # A kept source (band_source()) labels its band by its fit and terms.
  model <- source_fit(fit)
  shown <- if (is.null(terms) && inherits(fit, "sorvin_source")) fit$origin$terms else terms
  if (!is.null(cmp$several))
    return(comparisons_band(cmp, model, shown, region, level, n, side, tol))
  # A fit's own source (not one the caller keeps) serves this band alone:
  # nothing of it is kept for a next one.
  if (!inherits(fit, "sorvin_source") && is.null(cmp$versus) && is.null(cmp$wrt))
    cmp$source$memo <- NULL
  parts <- if (kept) new.env(parent = emptyenv())
  make <- function() {
    dom <- new_domain(cmp$source, cmp$from, cmp$to, region, cmp$deriv)
    if (kept) parts$domain <- dom
    domain_band(dom, level, n, side, cmp$type, tol, parts = parts)
  }
  # A kept source keeps the band for its next level unless it warned (an
  # extrapolation, a quadrature that did not settle: the user's every time).
  warned <- FALSE
  band <- if (!kept) make() else withCallingHandlers(make(), warning = function(w) warned <<- TRUE)
  attr(band, "random") <- cmp$source$random
  band <- time_band(compared_band(source_labels(band, model, shown, fit), cmp), cmp$source)
  if (kept && !warned) keep_band(fit, from, to, n, cmp$type, tol, band, parts)
  band
}

# label_band(band, model, terms), the labels (the fit's call, response
# and link) read from the model once for a kept source `fit` and reused
# with it (its memo).
source_labels <- function(band, model, terms, fit) {
  memo <- if (inherits(fit, "sorvin_source")) fit$memo
  hit <- if (is.environment(memo)) memo_find(memo, "labels", terms)
  lab <- if (!is.null(hit)) hit$value else attributes(label_band(list(), model, terms))
  if (is.environment(memo) && is.null(hit)) memo_keep(memo, "labels", terms, lab)
  for (a in names(lab)) attr(band, a) <- lab[[a]]
  band
}

# The directions u(x) at points x (a vector along a curve, a two-column
# matrix over a surface) as the band uses them, one column per point, and
# se(x) = scale |u(x)|; with deriv = 1 those of the first derivative
# (differences, where the rows have no exact derivative, within the range
# of x); with versus or wrt those of the difference or the slope.
tube_directions <- function(fit, x, ..., deriv = 0, versus = NULL, wrt = NULL) {
  if (is.null(versus) && is.null(wrt)) src <- band_source(fit, ...)
  else {
    cmp <- comparison_directions(fit, x, versus, wrt, deriv, ...)
    if (!is.null(cmp$several)) stop_several("tube_directions")
    src <- cmp$source
    deriv <- cmp$deriv
  }
  surface <- length(src$along) == 2L
  if (!is.numeric(x) || anyNA(x) || !length(x) ||
      (surface && !(is.matrix(x) && ncol(x) == 2L)) || (!surface && is.matrix(x)))
    stop(if (surface) "'x' must be a two-column numeric matrix of points (a surface)"
         else "'x' must be a numeric vector of points along the curve", call. = FALSE)
  deriv <- check_deriv(deriv)
  if (deriv == 1L && surface)
    stop("'deriv' = 1 is for curves: a surface has no one direction to differentiate along",
         call. = FALSE)
  if (deriv == 1L) src <- derived_source(src, deriv, min(x), max(x))
  U <- directions(src, x)
  list(u = U, se = src$scale * sqrt(colSums(U^2)), scale = src$scale, df = src$df)
}

# ggplot2's data pronoun in autoplot(): resolved by ggplot2 at run time.
utils::globalVariables(".data")
