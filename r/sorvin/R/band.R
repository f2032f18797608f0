# Bands: the one path from a domain to a band, the one constructor of band
# objects, and their subsets.

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1)
    stop("'level' must be a single number strictly between 0 and 1", call. = FALSE)
}

# A one-sided band below level 0.5 would put its bound on the far side of
# the fit (the pointwise value is negative there); at 0.5 it is the fit
# itself pointwise, and the simultaneous value is above 0.
check_one_sided <- function(level, side) {
  if (side != "two.sided" && any(level < 0.5))
    stop(paste0("'level' must be at least 0.5 for a one-sided band: below it the bound would ",
                "lie beyond the fit, on the other side"), call. = FALSE)
}

# One of `choices` for argument `arg` (the first when left at its default;
# a unique prefix will do, as with match.arg).
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1L])
  i <- if (is.character(value) && length(value) == 1L && !is.na(value)) pmatch(value, choices)
  if (is.null(i) || is.na(i))
    stop(sprintf("'%s' must be one of %s", arg, paste0("\"", choices, "\"", collapse = ", ")),
         call. = FALSE)
  choices[i]
}

# type = "response" needs the inverse link: a source without a family has
# none, and one whose response is not linkinv(eta) (an ordered
# categorical's probabilities) says why through its response_check().
check_response <- function(src) {
  if (is.null(src$family))
    stop("'type' = \"response\" needs a fit with a link (glm or gam)", call. = FALSE)
  why <- if (is.function(src$response_check)) src$response_check()
  if (!is.null(why)) stop(why, call. = FALSE)
}

# The band of a domain on its grid (level, side, type and tol checked by
# the caller): NA outside a surface's region.  `joint`, where given, is
# list(kappa, value, bound): the domain's kappa and a critical value that
# holds jointly with other bands (comparisons_band()).  `parts`, where
# given, is an environment that is given the link-scale est and se on the
# whole grid (NA outside a region), which do not depend on level or side
# (kept_band()).
domain_band <- function(dom, level, n, side, type, tol, joint = NULL, parts = NULL) {
  src <- dom$source
  grid <- domain_grid(dom, n)
  if (type == "response") check_response(src)
  # The coefficients and critical value first, from the engine's own
  # points alone (as tube_kappa() computes them): rows evaluated with the
  # grid's, or after a grid's request switched a gam to its tables, could
  # move c in its last digits with n.  Then the grid's rows, in one
  # evaluation.
  kappa <- if (is.null(joint)) kept_kappa(dom, tol, level, side) else joint$kappa
  fs <- estimate_se(src, grid$x)
  # At a reference (a Cox model's log hazard ratio) the se is 0 by design.
  zero <- fs$se <= 0 & !at_reference(dom, grid$x)
  if (any(zero)) stop_zero_se(src, some_points(grid$x, which(zero)[1]))
  # The engine's critical value at the band's level and side, from its
  # own points: the grid does not move it.
  crit <- if (is.null(joint)) list(value = attr(kappa, "critical"), bound = attr(kappa, "bound"))
          else joint[c("value", "bound")]
  est <- se <- rep(NA_real_, length(grid$inside))
  est[grid$inside] <- fs$est
  se[grid$inside] <- fs$se
  if (is.environment(parts)) {
    parts$est <- est
    parts$se <- se
  }
  frame <- band_frame(grid$points, est, se, crit$value, side,
                      if (type == "response") src$family)
  band <- new_band(frame, kappa, src$df, level, src$at, side, type, src$along, src$what,
                   band_data(src, type), region = dom$region, grid = grid$grid,
                   bound = crit$bound)
  if (!is.null(reference_of(dom))) attr(band, "reference") <- reference_of(dom)
  band
}

# A band along a date or time covariate (the source's data of that
# class) with its x in that class; the ranges that exclude 0 stay numbers
# (days or seconds), as the engine's.
time_band <- function(band, src) {
  along <- src$along
  if (length(along) != 1L || !.row_names_info(band, 2L)) return(band)
  like <- .subset2(src$data, along)
  if (!is_time(like)) return(band)
  band$x <- as_time(band$x, like)
  attr(band, "time") <- like[0]
  band
}

# The numbers v (days or seconds) of a band along a date or time
# covariate in its class; v itself otherwise.
band_time <- function(band, v) {
  like <- attr(band, "time")
  if (is.null(like)) v else as_time(v, like)
}

# The data beside the band, where they are on its scale: the covariate(s)
# (under x for a curve) and y; only with a band of the fit.
band_data <- function(src, type) {
  # Kept with the source (its memo) for its next band: a frame of the
  # data's n rows.
  if (!is.environment(src$memo)) return(source_band_data(src, type))
  key <- list(type, src$what, src$along, src$data)
  hit <- memo_find(src$memo, "band_data", key)
  if (!is.null(hit)) return(hit$value)
  memo_keep(src$memo, "band_data", key, source_band_data(src, type))
}

source_band_data <- function(src, type) {
  d <- src$data
  if (is.null(d) || is.null(d$y) || src$what != "fit") return(NULL)
  scale <- attr(d, "scale")
  if (is.null(scale)) scale <- if (is.null(src$family)) "link" else "response"
  if (type != scale) return(NULL)
  # The data's own vectors (no copy of the n rows; the frame as
  # data.frame() would give it, without its checks).
  cols <- c(lapply(src$along, function(a) d[[a]]), list(d$y))
  names(cols) <- c(if (length(src$along) == 1L) "x" else src$along, "y")
  structure(cols, row.names = c(NA_integer_, -length(d$y)), class = "data.frame")
}

# The band's columns: the points, fit, se, lower, upper (infinite on the
# open side of a one-sided band, NA where there is no estimate) and
# critical; with a family, the link-scale band mapped through its inverse
# link (se by the delta method).
band_frame <- function(points, est, se, critical, side, family = NULL) {
  b <- band_bounds(est, se, critical, side, family)
  fit <- est
  if (!is.null(family)) {
    se <- abs(family$mu.eta(est)) * se
    fit <- family$linkinv(est)
  }
  cols <- list(fit = fit, se = se, lower = b$lower, upper = b$upper, critical = critical)
  # Named columns give data.frame() its row names; otherwise the same
  # frame is built without data.frame()'s checks (a tenth of a
  # millisecond, a few percent of a band).
  n <- length(est)
  if (any(vapply(cols, function(v) !is.null(names(v)), TRUE)) ||
      .row_names_info(points) > 0L || nrow(points) != n || !length(critical) %in% c(1L, n))
    return(cbind(points, data.frame(fit = fit, se = se, lower = b$lower, upper = b$upper,
                                    critical = critical)))
  cols$critical <- rep_len(critical, n)
  structure(c(as.list(points), cols), row.names = c(NA_integer_, -n), class = "data.frame")
}

# The band's lower and upper bounds from the link-scale est and se at the
# critical value: infinite on the open side of a one-sided band, NA where
# there is no estimate; with a family mapped through its inverse link
# (which may reverse them: the smaller is the lower).
band_bounds <- function(est, se, critical, side, family = NULL) {
  open <- if (side != "two.sided") {
    v <- est
    v[!is.na(est)] <- Inf
    v
  }
  lower <- if (side == "upper") -open else est - critical * se
  upper <- if (side == "lower") open else est + critical * se
  if (is.null(family)) return(list(lower = lower, upper = upper))
  a <- family$linkinv(lower)
  b <- family$linkinv(upper)
  list(lower = pmin(a, b), upper = pmax(a, b))
}

# The columns print and plot need besides the points.
band_columns <- c("fit", "se", "lower", "upper", "critical")

# A band object: the frame of band_frame() with its kappa, the process's
# degrees of freedom, level, the other covariates' values `at`, side,
# type ("link" or "response"), the covariate(s) `along`, what it bands
# ("fit", "terms" or "derivative") and the data beside it; over a surface
# also the region (the list of surface_region(), or its vertices) and the
# grid's size; and which bound gave the critical value (the engine's rule:
# "tube", "exact", "scheffe", "closed" or "pointwise").  simultaneous_band() adds the fit's call,
# response, link and terms (label_band(), for print and plot).
new_band <- function(frame, kappa, df, level, at, side, type, along, what, data = NULL,
                     region = NULL, grid = NULL, bound = "tube") {
  surface <- length(along) == 2L
  if (!(is.data.frame(frame) && all(c(if (surface) along else "x", band_columns) %in% names(frame)) &&
        inherits(kappa, "sorvin_kappa")))
    stop("new_band(): 'frame' must be a band's data frame and 'kappa' a kappa object", call. = FALSE)
  if (is.list(region)) region <- list(vertices = region$vertices, type = region$type)
  else if (surface) region <- list(vertices = attr(kappa, "region"),
                                   type = attr(kappa, "region_type"))
  # attr<- one by one, as structure() would set them (a NULL sets none),
  # without structure()'s spelling out of the frame's row names.
  a <- list(kappa = kappa, df = df, level = level, at = at, side = side, type = type,
            along = along, what = what, bound = bound, region = if (surface) region$vertices,
            region_type = if (surface) region$type, grid = grid, data = data,
            class = c(if (surface) "sorvin_surface", "sorvin_band", "data.frame"))
  for (nm in names(a)) if (!is.null(a[[nm]])) attr(frame, nm) <- a[[nm]]
  frame
}

# A subset that keeps every row and column in order keeps the band; any
# other is a plain data frame (print and plot need the whole grid).
`[.sorvin_band` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  same <- identical(names(out), names(x)) &&
    identical(attr(out, "row.names"), attr(x, "row.names"))
  if (same) {
    attributes(out) <- attributes(x)
    return(out)
  }
  keep <- attributes(out)[c("names", "row.names")]
  attributes(out) <- c(keep, list(class = "data.frame"))
  out
}

# ---- A band at a new level or side from a kept source ---------------------

# The band of a kept source (band_source()) over the range from/to on a
# grid of n points, of type `type` and accuracy tol, at `level` and
# `side`, from what the source keeps of an earlier band of the same
# (from, to, n, type, tol) (keep_band()): the grid, the labelled frame and
# the link-scale estimate and se do not depend on level or side, so only
# the critical value and the bounds are computed again.  The critical
# value is the one kept for that level and side, or the engine's rule on
# the kept coefficients (policy_kappa(), without computing them again).
# NULL where any of that is not at hand (the caller then takes the whole
# path), or it was kept for a source with other fields (a copy of the
# source changed since shares its memo).
kept_band <- function(src, level, from, to, n, side, type, tol) {
  memo <- src$memo
  if (!is.environment(memo)) return(NULL)
  hit <- memo_find(memo, "bands", list(from, to, n, type, tol))
  if (is.null(hit) || !identical(hit$value$source, src)) return(NULL)
  t <- hit$value
  kappa <- policy_kappa(t$domain, tol, level, side, t$kappas, memo, t$kappa_key,
                        compute = FALSE)
  if (is.null(kappa)) return(NULL)
  crit <- attr(kappa, "critical")
  b <- band_bounds(t$est, t$se, crit, side, t$family)
  band <- t$band
  # The columns replaced in the list itself (no data frame method: the
  # rows stay those of the grid).
  cl <- oldClass(band)
  oldClass(band) <- NULL
  band$lower <- b$lower
  band$upper <- b$upper
  band$critical <- rep_len(crit, length(t$est))
  attr(band, "kappa") <- kappa
  attr(band, "level") <- level
  attr(band, "side") <- side
  attr(band, "bound") <- attr(kappa, "bound")
  oldClass(band) <- cl
  band
}

# Keeps with the source `src` what kept_band() needs for its next band
# of the same (from, to, n, type, tol), in place of what it kept before:
# from `parts` the domain and the link-scale est and se (domain_band()),
# the domain's entry of kept kappas (kept_kappa()), the family that maps
# est and se (type "response"), and the band (labelled, its x in a date's
# class).  Nothing where the domain's kappa was not kept (its computation
# warned).
keep_band <- function(src, from, to, n, type, tol, band, parts) {
  memo <- src$memo
  if (!is.environment(memo) || is.null(parts$est)) return(invisible())
  dom <- parts$domain
  key <- kappa_key(dom, tol)
  kappas <- memo_find(memo, "kappa", key)
  if (is.null(kappas)) return(invisible())
  bkey <- list(from, to, n, type, tol)
  memo$bands <- Filter(function(e) !identical(e$key, bkey), memo$bands)
  memo_keep(memo, "bands", bkey,
            list(source = src, domain = dom, kappas = kappas$value, kappa_key = key,
                 band = band, est = parts$est, se = parts$se,
                 family = if (type == "response") dom$source$family))
  invisible()
}
