// The tube sum shared by every tail: coefficient kappa[i] goes with
// dimension j = d + 1 - i, zero coefficients add nothing (but still use up
// their dimension), terms are added in increasing i, and s == 2 doubles
// the sum.
#ifndef SORVIN_TUBE_SUM_H
#define SORVIN_TUBE_SUM_H

#include "../frame/internal.h"

namespace sorvin {

// Both sums of a TailPair, each added and doubled exactly as alone.
inline TailPair operator+(TailPair a, TailPair b) { return {a.p + b.p, a.d + b.d}; }
inline TailPair operator*(double k, TailPair a) { return {k * a.p, k * a.d}; }

// A term's share of the tail probability: kappa_i times the upper tail of
// its distribution over the sphere area.
inline double probability_term(double k, double upper, double area) { return (k * upper) / area; }

// A term's share of the density: kappa_i times 2c (the derivative of c^2)
// times the density at the term's point, over the given denominator.
inline double density_term(double k, double c, double density, double denominator) {
  return (((2 * k) * c) * density) / denominator;
}

// The value of a term in a negative dimension.
inline double nan_like(double) { return nan_result; }
inline TailPair nan_like(TailPair) { return {nan_result, nan_result}; }

// term(kappa_i, j) gives the contribution of one nonzero coefficient (a
// double, or a TailPair for two sums at once); j is wide so that d + 1 - i
// cannot overflow for any int d and i.
template <class Term>
inline auto tube_sum(const double *kappa, int m, int d, int s, Term term) {
  decltype(term(0.0, 0LL)) sum{};
  for (int i = 0; i < m; ++i) {
    if (kappa[i] == 0) continue;
    const long long j = static_cast<long long>(d) + 1 - i;
    // No sphere has a negative dimension: such a term is NaN, and its
    // distribution function (whose loops may run to their caps) is skipped.
    sum = sum + (j < 0 ? nan_like(sum) : term(kappa[i], j));
  }
  return s == 2 ? 2 * sum : sum;
}

}  // namespace sorvin

#endif
