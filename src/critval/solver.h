// The safeguarded Newton iteration behind critval, written once for any
// pair of tail functions (P the tail probability, D = -dP/dc its density),
// and its continuation into the far tails.
#ifndef SORVIN_SOLVER_H
#define SORVIN_SOLVER_H

#include <math.h>

#include "../frame/internal.h"

namespace sorvin {

inline constexpr int solver_budget = 20;
inline constexpr double solver_tolerance = 1e-10;

// Evaluations the continuation may add: bisection alone closes any
// bracket of doubles in far fewer.
inline constexpr int refine_budget = 200;

// Where the 20-evaluation iteration ended: its result, its brackets,
// whether it met its tolerance and whether every tail it evaluated was at
// least far_tail.
struct Iteration {
  double value, lower, upper;
  bool converged, near;
};

// The iteration from c, with lower bracket 0 and upper bracket `upper`
// (<= 0: none yet); tails(c) gives {P(c), D(c)}.  Each evaluation moves a
// bracket by the sign of P - alpha, takes the Newton step c + (P - alpha)/D
// and bisects towards a bracket the step passed.  Its value is the point
// after the step of the last evaluation: when |(P - alpha)/alpha| < 1e-10
// or after 20 evaluations.
template <class Tails>
Iteration iterate(double alpha, double c, double upper, Tails tails) {
  double lower = 0.0;
  bool near = true;
  for (int budget = solver_budget;;) {
    const TailPair t = tails(c);
    near = near && t.p >= far_tail;
    const double e = t.p - alpha;
    const double slope = t.d;
    if (e > 0) lower = c;
    if (e < 0) upper = c;
    double cn = c + e / slope;
    if (lower > cn) cn = (c + lower) * 0.5;
    if (cn > upper && upper > 0) cn = (c + upper) * 0.5;
    if (fabs(e / alpha) < solver_tolerance) return {cn, lower, upper, true, near};
    if (--budget == 0) return {cn, lower, upper, false, near};
    c = cn;
  }
}

// A point strictly inside (lo, hi): the geometric mean across a wide
// bracket, else the midpoint; lo itself when none is left.
inline double inside(double lo, double hi) {
  const double m = lo > 0 && hi > 4 * lo ? sqrt(lo) * sqrt(hi) : lo + (hi - lo) * 0.5;
  return m > lo && m < hi ? m : lo;
}

// Continues the iteration where it stopped short or reached tails below
// far_tail, whose values a Newton step on P itself resolves badly: Newton
// on log P in u = log c, u' = u + (log P - log alpha) P / (c D) (exact for
// a power-law tail, monotone from above for a Gaussian one); where D has
// underflowed (t tails at c near 1e100), the secant through the last two
// points in (u, log P).  Steps are kept inside the bracket [lower, upper]
// by bisection (geometric across a wide one); without an upper bracket c
// grows to max(2c, c^2).  Stops at the same relative tolerance on P,
// returning the point after the step, or when no double is left inside
// the bracket.  A tail that is not finite leaves the iteration's result.
template <class Tails>
double refine(double alpha, const Iteration &it, Tails tails) {
  double lo = it.lower, hi = it.upper, c = it.value;
  double last = lo;  // the last point evaluated (at first, the lower bracket)
  const double log_alpha = log(alpha);
  double u1 = nan_result, lp1 = nan_result;  // the last point in (log c, log P)
  for (int k = 0;; ++k) {
    // The next point inside the bracket, from the step or in its place.
    if (!(c > lo) || (hi > 0 && !(c < hi)) || !isfinite(c)) {
      if (!(hi > 0)) {
        c = fmax(2 * lo, lo * lo);
      } else {
        c = inside(lo, hi);
        if (c == lo) return last;
      }
    }
    if (k == refine_budget) return c;
    const TailPair t = tails(c);
    // No finite tail (a sphere area that underflowed): nothing to solve.
    if (!isfinite(t.p)) return it.value;
    last = c;
    const double e = t.p - alpha;
    if (e > 0) lo = c;
    if (e < 0) hi = c;
    double cn = nan_result;
    if (t.p > 0) {
      const double u = log(c), lp = log(t.p);
      if (t.d > 0)
        cn = c * exp((lp - log_alpha) * (t.p / (c * t.d)));
      else if (lp != lp1 && isfinite(lp1))
        cn = exp(u + (log_alpha - lp) * ((u - u1) / (lp - lp1)));
      u1 = u;
      lp1 = lp;
    }
    if (fabs(e / alpha) < solver_tolerance)
      return cn > lo && (!(hi > 0) || cn < hi) && isfinite(cn) ? cn : c;
    c = cn;
  }
}

// The iteration, continued where it did not settle within its budget or
// went below far_tail, provided it found a point whose tail exceeds alpha
// (with none, as when there are no terms, there is no root to continue
// to and its own result stands).
template <class Tails>
double solve_tails(double alpha, double c, double upper, Tails tails) {
  const Iteration it = iterate(alpha, c, upper, tails);
  if ((it.converged && it.near) || !(it.lower > 0)) return it.value;
  return refine(alpha, it, tails);
}

// The same with the tail probability and its density as two functions,
// P called before D at each point.
template <class Tail, class Density>
double solve(double alpha, double c, double upper, Tail P, Density D) {
  return solve_tails(alpha, c, upper, [&](double x) {
    const double p = P(x);
    return TailPair{p, D(x)};
  });
}

}  // namespace sorvin

#endif
