// The safeguarded Newton iteration behind critval, written once for any
// pair of tail functions (P the tail probability, D = -dP/dc its density).
#ifndef SORVIN_SOLVER_H
#define SORVIN_SOLVER_H

#include <math.h>

namespace sorvin {

inline constexpr int solver_budget = 20;
inline constexpr double solver_tolerance = 1e-10;

// Solves P(c) = alpha from c, with lower bracket 0 and upper bracket
// `upper` (<= 0: none yet).  Each evaluation moves a bracket by the sign
// of P - alpha, takes the Newton step c + (P - alpha)/D and bisects
// towards a bracket the step passed.  Returns the point after the step of
// the last evaluation: when |(P - alpha)/alpha| < 1e-10 or after 20
// evaluations.
template <class Tail, class Density>
double solve(double alpha, double c, double upper, Tail P, Density D) {
  double lower = 0.0;
  for (int budget = solver_budget;;) {
    const double e = P(c) - alpha;
    const double slope = D(c);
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

}  // namespace sorvin

#endif
