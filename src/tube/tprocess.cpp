// Tails of the maximum of a t process with nu degrees of freedom: F terms.
#include "../frame/internal.h"
#include "tube_sum.h"

namespace {

// The term of dimension j at c^2/j: the F upper tail and the F density.
inline double upper(double c2, double dj, double nu) { return 1 - pf(c2 / dj, dj, nu); }
inline double density(double c2, double dj, double nu) { return df(c2 / dj, dj, nu, 0); }

// The tail probability's sum, each term's upper tail 1 - pf or, with
// `direct`, the F upper tail itself (the same order and doubling).
double probability_sum(double c, const double *kappa, int m, int d, int s, double nu, bool direct) {
  const double c2 = c * c;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    const double u = direct ? sorvin::pf_upper(c2 / dj, dj, nu) : upper(c2, dj, nu);
    return sorvin::probability_term(k, u, sorvin::sphere_area(j));
  });
}

}  // namespace

// S sum_i kappa_i P(F(j, nu) > c^2/j) / area(j).
//
// Method: the sum of kappa_i (1 - pf(c^2/j, j, nu)) / area(j); where that
// is below 2^-20 (or negative) each 1 - pf is replaced by the F upper
// tail worked on its own side of the beta fraction.  Above c of about
// 1e154 c^2 overflows and the tail is 0.  0.0 for m <= 0.
extern "C" double tailp_tprocess(double c, const double *kappa, int m, int d, int s, double nu) {
  const double sum = probability_sum(c, kappa, m, d, s, nu, false);
  if (!(sum < sorvin::far_tail)) return sum;
  return probability_sum(c, kappa, m, d, s, nu, true);
}

// S sum_i kappa_i (2c/j) f(c^2/j; j, nu) / area(j), f the F density: the
// negative derivative of tailp_tprocess in c.
extern "C" double taild_tprocess(double c, const double *kappa, int m, int d, int s, double nu) {
  const double c2 = c * c;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return sorvin::density_term(k, c, density(c2, dj, nu), dj * sorvin::sphere_area(j));
  });
}

// One pass for the solver: the sphere area once per term.
sorvin::TailPair sorvin::tprocess_tails(double c, const double *kappa, int m, int d, int s,
                                        double nu) {
  const double c2 = c * c;
  TailPair tails = tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    const double area = sphere_area(j);
    return TailPair{probability_term(k, upper(c2, dj, nu), area),
                    density_term(k, c, density(c2, dj, nu), dj * area)};
  });
  if (tails.p < far_tail) tails.p = probability_sum(c, kappa, m, d, s, nu, true);
  return tails;
}
