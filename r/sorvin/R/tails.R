# Critical values and tail probabilities: argument checks here, the numbers
# in the compiled code, reached through .C.

check_kappa <- function(kappa, d) {
  if (!is.numeric(kappa) || length(kappa) == 0L)
    stop("'kappa' must be a non-empty numeric vector", call. = FALSE)
  if (any(!is.finite(kappa)))
    stop("'kappa' must be finite", call. = FALSE)
  if (missing(d) || is.null(d)) {
    d <- attr(kappa, "d")
    if (is.null(d))
      stop("'d' is required unless 'kappa' comes from tube_kappa()", call. = FALSE)
  }
  if (!is.numeric(d) || length(d) != 1L || !is.finite(d) || d != round(d) || d < 0)
    stop("'d' must be a single non-negative whole number", call. = FALSE)
  kd <- attr(kappa, "d")
  if (!is.null(kd) && kd != d)
    stop(sprintf("'d' = %g, but these coefficients are for dimension %g", d, kd),
         call. = FALSE)
  if (length(kappa) > d + 2)
    stop("'kappa' has more coefficients than the dimension allows (length(kappa) > d + 2)",
         call. = FALSE)
  if (kappa[1] < 0)
    stop("'kappa[1]' (kappa0, the volume of the curve on the sphere) must not be negative",
         call. = FALSE)
  if (all(kappa == 0))
    stop("'kappa' must have a positive coefficient", call. = FALSE)
  as.integer(d)
}

# 0 or Inf degrees of freedom: the Gaussian process (the library's nu = 0).
process_nu <- function(df) {
  if (!is.numeric(df) || length(df) != 1L || is.na(df))
    stop("'df' must be a single number", call. = FALSE)
  if (df < 0) stop("'df' must not be negative", call. = FALSE)
  if (df > GAUSSIAN_DF) 0 else as.double(df)
}

# A numeric vector, or all NA (logical NA included).
as_levels <- function(x, what) {
  if (is.logical(x) && all(is.na(x))) x <- as.double(x)
  if (!is.numeric(x)) stop(sprintf("'%s' must be numeric", what), call. = FALSE)
  as.double(x)
}

critical_value <- function(kappa, d, level = 0.95, df = attr(kappa, "df"),
                           side = c("two.sided", "upper", "lower")) {
  d <- check_kappa(kappa, if (missing(d)) NULL else d)
  nu <- process_nu(if (is.null(df)) Inf else df)
  side <- match.arg(side)
  level <- as_levels(level, "level")
  ok <- !is.na(level)
  if (any(level[ok] <= 0 | level[ok] >= 1))
    stop("'level' must lie strictly between 0 and 1", call. = FALSE)
  if (side != "two.sided" && any(level[ok] <= 0.5))
    stop("'level' must exceed 0.5 for a one-sided band", call. = FALSE)
  if (has_shape(kappa)) return(band_critical(kappa, level, df, side)$value)
  tube_critical(kappa, d, level, nu, side)
}

# The tube formula's critical values from the library (arguments checked).
tube_critical <- function(kappa, d, level, nu, side) {
  # The library's entry is two-sided; a one-sided tail is half of it.
  lib_level <- if (side == "two.sided") level else 2 * level - 1
  ok <- !is.na(level)
  out <- rep(NA_real_, length(level))
  if (any(ok)) {
    cv <- .C("scritval", as.double(kappa), d, lib_level[ok], length(kappa), nu,
             out = double(sum(ok)), sum(ok), PACKAGE = "sorvin")$out
    # The library answers what it cannot solve with a sentinel: check that
    # each value has the tail it was asked for.
    p <- lib_tail(cv, kappa, d, nu)
    bad <- !is.finite(cv) | abs(p - (1 - lib_level[ok])) > 1e-7 * (1 - lib_level[ok])
    if (any(bad))
      stop(sprintf("no critical value found for level %s with these coefficients",
                   format(level[ok][which(bad)[1]], digits = 15)), call. = FALSE)
    out[ok] <- cv
  }
  out
}

# Whether kappa carries the rank of its directions (a kappa object of a
# domain or of a matrix of directions).
has_shape <- function(kappa) inherits(kappa, "sorvin_kappa") && !is.null(attr(kappa, "rank"))

# The critical value of a band with these coefficients (level, df and side
# checked; level may be a vector), and which bound gave it:
# - directions of rank 1: the pointwise value ("exact");
# - a curve whose directions span a plane: the exact value for its arc of
#   extent attr(kappa, "extent") (arc_critical(), "exact");
# - otherwise the tube formula's value ("tube"), or Scheffe's
#   sqrt(r F(r, df)) for the rank r where that is smaller ("scheffe"):
#   Scheffe's band covers every direction of the span, so no band needs
#   to be wider.
band_critical <- function(kappa, level, df, side) {
  d <- attr(kappa, "d")
  r <- attr(kappa, "rank")
  nu <- process_nu(if (is.null(df)) Inf else df)
  df <- if (nu == 0) Inf else nu
  if (r == 1L || (r == 2L && d == 1L)) {
    theta <- if (r == 1L) 0 else attr(kappa, "extent")
    return(list(value = arc_critical(level, theta, df, side),
                bound = rep("exact", length(level))))
  }
  tube <- tube_critical(kappa, d, level, nu, side)
  scheffe <- scheffe_critical(level, r, df)
  low <- !is.na(tube) & scheffe < tube
  list(value = ifelse(low, scheffe, tube), bound = ifelse(low, "scheffe", "tube"))
}

lib_tail <- function(c, kappa, d, nu) {
  .C("stailp", as.double(c), as.double(kappa), length(kappa), d, nu,
     out = double(length(c)), length(c), PACKAGE = "sorvin")$out
}

tail_probability <- function(c, kappa, d, df = attr(kappa, "df"),
                             side = c("two.sided", "upper", "lower")) {
  d <- check_kappa(kappa, if (missing(d)) NULL else d)
  nu <- process_nu(if (is.null(df)) Inf else df)
  side <- match.arg(side)
  c <- as_levels(c, "c")
  r <- attr(kappa, "rank")
  if (has_shape(kappa) && (r == 1L || (r == 2L && d == 1L)))
    return(arc_tail(c, if (r == 1L) 0 else attr(kappa, "extent"), if (nu == 0) Inf else nu,
                    side))
  out <- rep(NA_real_, length(c))
  out[!is.na(c) & c == Inf] <- 0
  out[!is.na(c) & c <= 0] <- 1
  ok <- is.finite(c) & c > 0
  if (any(ok)) {
    p <- lib_tail(c[ok], kappa, d, nu)
    out[ok] <- if (side == "two.sided") p else p / 2
  }
  # The tube formula is an expansion; for small c it exceeds 1.
  pmin(out, 1)
}

# The process a band's degrees of freedom give, for printing.
process_name <- function(df) {
  if (is.null(df) || is.infinite(df) || df > GAUSSIAN_DF) "Gaussian process"
  else sprintf("t process with %s degrees of freedom", format(df, digits = 6))
}
