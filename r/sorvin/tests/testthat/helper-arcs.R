# Helpers of the tests of exact bands (test-exact.R, test-bounds.R).

# The engine's exact tail for directions of rank 2 along a curve (and
# rank 1 for theta = 0), reached as a band reaches it: critical_value()
# and tail_probability() of a kappa object of an arc of extent theta.
arc_kappa <- function(theta, df) {
  new_kappa(c(theta, 1), df, 0, c(0, 1), "x",
            shape = c(rank = if (theta == 0) 1 else 2, extent = theta, spread = min(theta, pi),
                      jumps = 0, njumps = 0, points = 2))
}
arc_critical <- function(level, theta, df = Inf, side = "two.sided")
  critical_value(arc_kappa(theta, df), level = level, side = side)
arc_tail <- function(c, theta, df = Inf, side = "two.sided")
  tail_probability(c, arc_kappa(theta, df), side = side)
# Scheffe's sqrt(r F(r, df)) (the chi-square's for a Gaussian process).
scheffe_value <- function(level, r, df)
  if (is.infinite(df)) sqrt(qchisq(level, r)) else sqrt(r * qf(level, r, df))
# The engine's shape of unit directions (columns, in order along a curve).
shape_of <- function(U) matrix_shape(U, TRUE, function(j) stop("zero column ", j))
