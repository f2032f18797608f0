// Tails of the maximum of a Gaussian process: chi-square terms.
#include "../frame/internal.h"
#include "tube_sum.h"

// S sum_i kappa_i P(chi2_j > c^2) / area(j), S = 2 when s == 2, else 1.
// 0.0 for m <= 0; nu is not used.
extern "C" double tailp_gaussian(double c, const double *kappa, int m, int d, int s,
                                 double /*nu*/) {
  const double half_c2 = (c * c) * 0.5;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return (k * (1 - igamma(half_c2, dj * 0.5))) / sorvin::sphere_area(j);
  });
}

// S sum_i kappa_i 2c f_j(c^2) / area(j), f_j the chi-square density: the
// negative derivative of tailp_gaussian in c.
extern "C" double taild_gaussian(double c, const double *kappa, int m, int d, int s,
                                 double /*nu*/) {
  const double c2 = c * c;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return (((2 * k) * c) * dchisq(c2, dj, 0)) / sorvin::sphere_area(j);
  });
}
