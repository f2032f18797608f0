# Critical values and tail probabilities: argument checks here, the numbers
# in the compiled code: the library's tube formula (through .C) for plain
# coefficients, the engine's band rule (through .Call) for a kappa object
# that carries the shape of its directions.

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

# The library's nu for the plain tube formula: 0 (the Gaussian process)
# for 0, Inf or more degrees of freedom than the engine's threshold
# (kGaussianDf, 1e9), where its policy takes the process as Gaussian too,
# so that plain numbers and a band's kappa never disagree on the process.
process_nu <- function(df) {
  if (!is.numeric(df) || length(df) != 1L || is.na(df))
    stop("'df' must be a single number", call. = FALSE)
  if (df < 0) stop("'df' must not be negative", call. = FALSE)
  if (df > .Call("sorvin_gaussian_df", PACKAGE = "sorvin")) 0 else as.double(df)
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
  shaped <- has_shape(kappa)
  # The library's tube formula has no value at one side's 1/2 (its
  # two-sided level 0); the engine's rule has.
  if (!shaped && side != "two.sided" && any(level[ok] == 0.5))
    stop(paste0("'level' = 0.5 for a one-sided band needs the shape of the directions: give ",
                "a kappa of tube_kappa()"), call. = FALSE)
  check_one_sided(level[ok], side)
  if (shaped) return(rule_critical(kappa, level, df, side)$value)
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

# Whether kappa carries the shape of its directions (a kappa object of a
# domain or of a matrix of directions): then the engine's rule applies.
has_shape <- function(kappa) inherits(kappa, "sorvin_kappa") && !is.null(attr(kappa, "rank"))

# The engine's policy for the band's rule: its process (df; 0 is the
# Gaussian process, as for the library) and side (level is set per call).
rule_policy <- function(df, side) {
  df <- if (is.null(df) || df == 0) Inf else df
  c(target = 1e-7, df = df, sides = if (side == "two.sided") 2 else 1, level = 0.95, tol = 0)
}

# The arguments of the rule's entries from a kappa object with a shape.
rule_args <- function(kappa) {
  d <- attr(kappa, "d")
  shape <- c(attr(kappa, "rank"), attr(kappa, "extent"), attr(kappa, "spread"),
             attr(kappa, "jumps"), attr(kappa, "njumps"), attr(kappa, "points"),
             c(attr(kappa, "reversals"), 0L)[1])
  list(kappa = as.double(unclass(kappa)[seq_len(d + 1L)]), d = as.integer(d),
       shape = as.double(shape), closed = isTRUE(attr(kappa, "closed")))
}

# The band's critical value at each level (checked; NA gives NA) by the
# engine's rule (geometry.h, band_critical): exact for rank 1 and a rank-2
# curve's arc, the closed curve's bound, the tube formula, Scheffe's value
# where smaller, never below the pointwise value.  list(value, bound).
rule_critical <- function(kappa, level, df, side) {
  a <- rule_args(kappa)
  r <- .Call("sorvin_band_critical", a$kappa, a$d, a$shape, a$closed, rule_policy(df, side),
             as.double(level), PACKAGE = "sorvin")
  bad <- which(!is.na(r$status) & r$status != 0L)
  if (length(bad))
    stop(sprintf("no critical value found for level %s with these coefficients (%s)",
                 format(level[bad[1]], digits = 15), engine_message(r$status[bad[1]])),
         call. = FALSE)
  list(value = r$c, bound = r$bound, pointwise = r$pointwise, scheffe = r$scheffe)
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
  if (has_shape(kappa)) {
    a <- rule_args(kappa)
    return(.Call("sorvin_band_tail", c, a$kappa, a$d, a$shape, a$closed, rule_policy(df, side),
                 PACKAGE = "sorvin"))
  }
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
  if (is.null(df) || process_nu(df) == 0) "Gaussian process"
  else sprintf("t process with %s degrees of freedom", format(df, digits = 6))
}
