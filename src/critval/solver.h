// The safeguarded Newton iteration behind critval, written once for any
// pair of tail functions (P the tail probability, D = -dP/dc its density).
#ifndef SORVIN_SOLVER_H
#define SORVIN_SOLVER_H

#include <math.h>

#include "../frame/internal.h"

namespace sorvin {

inline constexpr int solver_budget = 20;
inline constexpr double solver_tolerance = 1e-10;

// Solves P(c) = alpha from c, with lower bracket 0 and upper bracket
// `upper` (<= 0: none yet); tails(c) gives {P(c), D(c)}.  Each evaluation
// moves a bracket by the sign of P - alpha, takes the Newton step
// c + (P - alpha)/D and bisects towards a bracket the step passed.
// Returns the point after the step of the last evaluation: when
// |(P - alpha)/alpha| < 1e-10 or after 20 evaluations.
template <class Tails>
double solve_tails(double alpha, double c, double upper, Tails tails) {
  double lower = 0.0;
  for (int budget = solver_budget;;) {
    const TailPair t = tails(c);
    const double e = t.p - alpha;
    const double slope = t.d;
    if (e > 0) lower = c;
    if (e < 0) upper = c;
    double cn = c + e / slope;
    if (lower > cn) cn = (c + lower) * 0.5;
    if (cn > upper && upper > 0) cn = (c + upper) * 0.5;
    if (fabs(e / alpha) < solver_tolerance) return cn;
    if (--budget == 0) return cn;
    c = cn;
  }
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
