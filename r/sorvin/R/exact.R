# Exact tails for directions of rank 2, and Scheffe's bound for any rank.
#
# When every direction lies in a plane, the unit curve T(x) runs along a
# great circle and covers an arc of angular extent theta.  In that plane
# Z = R (cos phi, sin phi) with phi uniform and independent of R, and
# S(r) = P(R > r) is exp(-r^2 / 2) for a Gaussian process and
# (1 + r^2 / df)^(-df / 2) for a t process (R^2 / 2 ~ F(2, df)).  The
# supremum of <T, Z> over the arc is R cos d, d the angular distance from
# phi to the arc.  With K(a, b) = (1 / pi) int_a^b S(c / cos psi) dpsi,
# for c > 0:
#   upper:     min(theta, 2 pi) / (2 pi) S(c) + K(0, min(pi / 2, pi - theta / 2))
#              (phi on the arc and R > c, or phi at distance psi < pi / 2
#              off an end and R > c / cos psi; the gap is 2 pi - theta wide);
#   two-sided: theta / pi S(c) + 2 K(0, (pi - theta) / 2) for theta < pi,
#              S(c) for theta >= pi (the arc and its antipode leave two gaps
#              of width pi - theta; past a half turn they cover the circle).
# K(0, pi / 2) is the pointwise tail P(<e, Z> > c) (Craig's formula for the
# Gaussian), taken from pnorm/pt.  For c < 0 (one side only) sup <= c needs
# phi more than pi / 2 off the arc and R > |c| / |cos d|, so the tail is
# 1 - K(theta / 2, pi / 2) at |c|; a two-sided tail at c <= 0 is 1.
# theta = 0 gives the pointwise tail.
#
# K's other ranges are integrated by adaptive Gauss-Legendre quadrature to
# 1e-14 of the tail (checked against bivariate normal and t orthants): a
# panel's 20-point value is checked against its two halves' (the integrand
# is smooth, positive and decreasing, so the halves' sum is far more
# accurate than their difference from the whole shows).

# Above this many degrees of freedom the t process is taken as Gaussian:
# there the t tails lose more to rounding than the Gaussian limit is off
# (both about 1e-9 in the critical value at df = 1e9; the t tails give NaN
# near 1e17).
GAUSSIAN_DF <- 1e9

# Gauss-Legendre nodes and weights on [-1, 1]: Newton's method on P_n from
# the Chebyshev-like starting values.
gauss_legendre <- function(n) {
  x <- cos(pi * (seq_len(n) - 0.25) / (n + 0.5))
  legendre <- function(x) {
    p0 <- 1
    p1 <- x
    for (k in 2:n) {
      p2 <- ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
      p0 <- p1
      p1 <- p2
    }
    list(p = p1, dp = n * (x * p1 - p0) / (x^2 - 1))
  }
  for (it in 1:100) {
    l <- legendre(x)
    dx <- l$p / l$dp
    x <- x - dx
    if (max(abs(dx)) < 1e-16) break
  }
  l <- legendre(x)
  list(x = x, w = 2 / ((1 - x^2) * l$dp^2))
}

GL20 <- gauss_legendre(20L)

# S(r) = P(R > r) for the radius of the process in the plane (nu = 0:
# Gaussian).
arc_surv <- function(r, nu) {
  if (nu == 0) exp(-r^2 / 2) else exp(-nu / 2 * log1p(r^2 / nu))
}

# The pointwise upper tail K(0, pi / 2) = P(<e, Z> > c).
arc_pointwise <- function(c, nu) {
  if (nu == 0) stats::pnorm(c, lower.tail = FALSE) else stats::pt(c, nu, lower.tail = FALSE)
}

# K(lo, hi) at c > 0, to 1e-14 of 'scale' + K: globally adaptive 20-point
# Gauss-Legendre.  Each panel's error is bounded by how far its two halves'
# values move its own; the panel with the largest bound is split until the
# bounds sum to the tolerance of the current total.
arc_integral <- function(c, lo, hi, nu, scale = 0) {
  if (hi <= lo) return(0)
  f <- function(psi) arc_surv(c / cos(psi), nu)
  panel <- function(a, b) {
    h <- (b - a) / 2
    h * sum(GL20$w * f(a + h + h * GL20$x))
  }
  split <- function(a, b, whole) {
    m <- (a + b) / 2
    left <- panel(a, m)
    right <- panel(m, b)
    list(a = c(a, m), b = c(m, b), value = c(left, right),
         err = rep(abs(left + right - whole) / 2, 2L))
  }
  s <- split(lo, hi, panel(lo, hi))
  a <- s$a
  b <- s$b
  value <- s$value
  err <- s$err
  # 2000 panels: far past what a smooth integrand needs; a guard on rounding.
  while (sum(err) > 1e-14 * (scale * pi + sum(value)) && length(a) < 2000L) {
    i <- which.max(err)
    s <- split(a[i], b[i], value[i])
    a <- c(a[-i], s$a)
    b <- c(b[-i], s$b)
    value <- c(value[-i], s$value)
    err <- c(err[-i], s$err)
  }
  sum(value) / pi
}

# The tail at one threshold c (not NA); 'one' is TRUE for one side.
arc_tail1 <- function(c, theta, nu, one) {
  if (c == Inf) return(0)
  if (one) {
    if (c < 0) {
      return(1 - arc_integral(-c, theta / 2, pi / 2, nu))
    }
    s <- arc_surv(c, nu)
    th <- min(theta, 2 * pi)
    hi <- min(pi / 2, pi - th / 2)
    k <- if (hi == pi / 2) arc_pointwise(c, nu) else arc_integral(c, 0, hi, nu, th / (2 * pi) * s)
    return(th / (2 * pi) * s + k)
  }
  if (c <= 0) return(1)
  s <- arc_surv(c, nu)
  if (theta >= pi) return(s)
  hi <- (pi - theta) / 2
  k <- if (hi == pi / 2) arc_pointwise(c, nu) else arc_integral(c, 0, hi, nu, theta / pi * s)
  theta / pi * s + 2 * k
}

# Argument checks: errors name the argument.
arc_side <- function(side) {
  choices <- c("two.sided", "upper", "lower")
  if (identical(side, choices)) return("two.sided")
  if (!is.character(side) || length(side) != 1L || !(side %in% choices))
    stop("'side' must be one of \"two.sided\", \"upper\", \"lower\"", call. = FALSE)
  side
}

arc_theta <- function(theta) {
  if (!is.numeric(theta) || length(theta) != 1L || is.na(theta) ||
      theta < 0 || theta > 2 * pi)
    stop("'theta' must be a single angle in [0, 2 * pi]", call. = FALSE)
  as.double(theta)
}

# Degrees of freedom as the library takes them: 0, Inf or above
# GAUSSIAN_DF is the Gaussian process (nu = 0).
arc_nu <- function(df) {
  if (!is.numeric(df) || length(df) != 1L || is.na(df) || df < 0)
    stop("'df' must be a single positive number (Inf for a Gaussian process)", call. = FALSE)
  if (df > GAUSSIAN_DF) 0 else as.double(df)
}

arc_levels <- function(level) {
  if (is.logical(level) && all(is.na(level))) level <- as.double(level)
  if (!is.numeric(level)) stop("'level' must be numeric", call. = FALSE)
  ok <- !is.na(level)
  if (any(level[ok] <= 0 | level[ok] >= 1))
    stop("'level' must lie strictly between 0 and 1", call. = FALSE)
  as.double(level)
}

# P(sup <T, Z> > c) (side "upper" or "lower", the same by symmetry) or
# P(sup |<T, Z>| > c) over an arc of extent theta; vectorised in c, NA gives NA.
arc_tail <- function(c, theta, df = Inf, side = c("two.sided", "upper", "lower")) {
  side <- arc_side(side)
  theta <- arc_theta(theta)
  nu <- arc_nu(df)
  if (is.logical(c) && all(is.na(c))) c <- as.double(c)
  if (!is.numeric(c)) stop("'c' must be numeric", call. = FALSE)
  vapply(as.double(c), function(ci) {
    if (is.na(ci)) NA_real_ else arc_tail1(ci, theta, nu, side != "two.sided")
  }, 0)
}

# The threshold c with arc_tail(c) = 1 - level, vectorised in level.
# Bracket: the pointwise quantile below (the sup exceeds every point) and
# S^-1(1 - level) above (the sup is at most R); then Brent's method on the
# relative tail error, to 1e-14 of the bracket.
arc_critical <- function(level, theta, df = Inf, side = c("two.sided", "upper", "lower")) {
  side <- arc_side(side)
  theta <- arc_theta(theta)
  nu <- arc_nu(df)
  level <- arc_levels(level)
  one <- side != "two.sided"
  q <- function(p) if (nu == 0) stats::qnorm(p) else stats::qt(p, nu)
  vapply(level, function(lv) {
    if (is.na(lv)) return(NA_real_)
    p <- 1 - lv
    lo <- q(if (one) lv else (1 + lv) / 2)
    hi <- if (nu == 0) sqrt(-2 * log(p)) else sqrt(nu * expm1(-2 / nu * log(p)))
    f <- function(x) arc_tail1(x, theta, nu, one) / p - 1
    flo <- f(lo)
    if (flo <= 0) return(lo)
    fhi <- f(hi)
    if (fhi >= 0) return(hi)
    stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                   tol = 1e-14 * max(abs(lo), abs(hi)), maxiter = 500L)$root
  }, 0)
}

# Scheffe's critical value for directions spanning 'rank' dimensions:
# sqrt(rank F(rank, df)) (sqrt of the chi-square quantile for a Gaussian
# process).  The sup of |<T, Z>| over the whole span is the radius, so the
# value covers any set of such directions, on either side.
scheffe_critical <- function(level, rank, df = Inf) {
  level <- arc_levels(level)
  if (!is.numeric(rank) || length(rank) != 1L || is.na(rank) || rank < 1 || rank != round(rank))
    stop("'rank' must be a single whole number of at least 1", call. = FALSE)
  nu <- arc_nu(df)
  if (nu == 0) sqrt(stats::qchisq(level, rank)) else sqrt(rank * stats::qf(level, rank, nu))
}

# The numerical rank of a matrix of directions (columns = points): the
# singular values above 'tol' times the largest.
directions_rank <- function(U, tol = 1e-10) {
  if (!is.matrix(U) || !is.numeric(U) || any(!is.finite(U)))
    stop("'U' must be a finite numeric matrix", call. = FALSE)
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol) || tol <= 0 || tol >= 1)
    stop("'tol' must be a single number in (0, 1)", call. = FALSE)
  if (length(U) == 0L) return(0L)
  d <- svd(U, nu = 0L, nv = 0L)$d
  if (d[1] == 0) 0L else sum(d > tol * d[1])
}

# The angular extent, on its great circle, of unit directions T (columns,
# in order along the curve) spanning at most two dimensions: the angles in
# an orthonormal basis of the plane (the leading left singular vectors),
# unwrapped along the curve (consecutive columns less than half a turn
# apart), and the range they cover: less than the curve's length where it
# turns back, 2 pi once it wraps the whole circle.  tol is the rank's (see
# directions_rank).  refine(Q, angle, i, largest), if given, returns the
# largest (or smallest) angle of the curve between the neighbours of
# column i, whose angle is the sample's extreme, in the basis Q and on
# the same turn: the extreme columns are only the nearest samples of a
# curve that turns back.
arc_extent <- function(T, tol = 1e-10, refine = NULL) {
  if (!is.matrix(T) || !is.numeric(T) || any(!is.finite(T)) || ncol(T) < 1L || nrow(T) < 2L)
    stop("'T' must be a finite numeric matrix with at least two rows and a column",
         call. = FALSE)
  len <- sqrt(colSums(T^2))
  if (any(len == 0)) stop("'T' has a zero column: no direction there", call. = FALSE)
  T <- T / rep(len, each = nrow(T))
  r <- directions_rank(T, tol)
  if (r > 2L) stop(sprintf("the directions in 'T' span %d dimensions, not two", r), call. = FALSE)
  Q <- svd(T, nu = 2L, nv = 0L)$u
  xy <- crossprod(Q, T)
  a <- atan2(xy[2L, ], xy[1L, ])
  step <- diff(a)
  path <- a[1] + cumsum(c(0, step - 2 * pi * round(step / (2 * pi))))
  hi <- max(path)
  lo <- min(path)
  if (!is.null(refine) && hi - lo < 2 * pi) {
    hi <- max(hi, refine(Q, hi, which.max(path), TRUE))
    lo <- min(lo, refine(Q, lo, which.min(path), FALSE))
  }
  min(2 * pi, hi - lo)
}
