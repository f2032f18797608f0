// Tails of the maximum of a Gaussian process: chi-square terms.
#include "../frame/internal.h"
#include "tube_sum.h"

namespace {

// The tail probability's sum, each term's upper tail 1 - igamma or, with
// `direct`, the upper tail itself (the same order and doubling).
double probability_sum(double c, const double *kappa, int m, int d, int s, bool direct) {
  const double half_c2 = (c * c) * 0.5;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double h = static_cast<double>(j) * 0.5;
    const double upper = direct ? sorvin::igamma_upper(half_c2, h) : 1 - igamma(half_c2, h);
    return sorvin::probability_term(k, upper, sorvin::sphere_area(j));
  });
}

}  // namespace

// S sum_i kappa_i P(chi2_j > c^2) / area(j), S = 2 when s == 2, else 1.
//
// Method: the sum of kappa_i (1 - igamma(c^2/2, j/2)) / area(j); where
// that is below 2^-20 (or negative) each 1 - igamma, which would have
// lost log2(1/P) bits and then vanished, is replaced by the upper tail
// itself.  Accuracy: see the README's table.  0.0 for m <= 0; NaN for a
// NaN coefficient or c; nu is not used.
extern "C" double tailp_gaussian(double c, const double *kappa, int m, int d, int s,
                                 double /*nu*/) {
  const double sum = probability_sum(c, kappa, m, d, s, false);
  if (!(sum < sorvin::far_tail)) return sum;
  return probability_sum(c, kappa, m, d, s, true);
}

// S sum_i kappa_i 2c f_j(c^2) / area(j), f_j the chi-square density: the
// negative derivative of tailp_gaussian in c.
extern "C" double taild_gaussian(double c, const double *kappa, int m, int d, int s,
                                 double /*nu*/) {
  const double c2 = c * c;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return sorvin::density_term(k, c, dchisq(c2, dj, 0), sorvin::sphere_area(j));
  });
}

// One pass for the solver.  Where both functions reach the kernel (x > 0,
// j >= 1), tailp's igamma(x, j/2) and taild's dchisq(c^2, j) rest on the
// same Poisson kernel dpois_raw(j/2 - 1, x), or dpois_raw(1/2, x) for
// j = 1 (igamma's last recursion level, dchisq's shape below 1), with
// x = c^2/2 computed alike; elsewhere the two are called as they are.
sorvin::TailPair sorvin::gaussian_tails(double c, const double *kappa, int m, int d, int s,
                                        double /*nu*/) {
  const double c2 = c * c;
  const double half_c2 = (c * c) * 0.5;
  TailPair tails = tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    const double h = dj * 0.5;
    double upper, density;
    if (!(half_c2 > 0) || j < 1) {
      upper = 1 - igamma(half_c2, h);
      density = dchisq(c2, dj, 0);
    } else if (h < 1) {
      const double p = dpois_raw(h, half_c2, 0);
      upper = 1 - (igamma_regime(half_c2, h + 1, p) + p);
      density = (p * h) / c2;
    } else {
      const double q = dpois_raw(h - 1, half_c2, 0);
      upper = 1 - igamma_regime(half_c2, h, q);
      density = q * 0.5;
    }
    const double area = sphere_area(j);
    return TailPair{probability_term(k, upper, area), density_term(k, c, density, area)};
  });
  if (tails.p < far_tail) tails.p = probability_sum(c, kappa, m, d, s, true);
  return tails;
}
