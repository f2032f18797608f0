// Tails of the maximum of a uniform process with shape nu: beta terms in
// 1 - c^2 with shapes (nu - j)/2 and j/2.
#include "../frame/internal.h"
#include "tube_sum.h"

namespace {

// First beta shape (nu - j)/2, formed as ((nu - d) + i - 1)/2 from the
// call's d and the coefficient's index i = d + 1 - j.
inline double first_shape(double nu, int d, long long j) {
  const long long i = static_cast<long long>(d) + 1 - j;
  return (((nu - d) + static_cast<double>(i)) - 1) * 0.5;
}

// The term of dimension j at 1 - c^2: the beta distribution function and
// density with shapes (nu - j)/2 and j/2.
inline double upper(double x, double a, double dj) { return ibeta(x, a, dj * 0.5); }
inline double density(double x, double a, double dj) { return dbeta(x, a, dj * 0.5, 0); }

}  // namespace

// S sum_i kappa_i I(1 - c^2; (nu - j)/2, j/2) / area(j).  0.0 for m <= 0.
extern "C" double tailp_uniform(double c, const double *kappa, int m, int d, int s, double nu) {
  const double x = 1 - (c * c);
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return sorvin::probability_term(k, upper(x, first_shape(nu, d, j), dj), sorvin::sphere_area(j));
  });
}

// S sum_i kappa_i 2c g(1 - c^2; (nu - j)/2, j/2) / area(j), g the beta
// density: the negative derivative of tailp_uniform in c.
extern "C" double taild_uniform(double c, const double *kappa, int m, int d, int s, double nu) {
  const double x = 1 - (c * c);
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return sorvin::density_term(k, c, density(x, first_shape(nu, d, j), dj),
                                sorvin::sphere_area(j));
  });
}

// One pass for the solver: the sphere area once per term.
sorvin::TailPair sorvin::uniform_tails(double c, const double *kappa, int m, int d, int s,
                                       double nu) {
  const double x = 1 - (c * c);
  return tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    const double a = first_shape(nu, d, j);
    const double area = sphere_area(j);
    return TailPair{probability_term(k, upper(x, a, dj), area),
                    density_term(k, c, density(x, a, dj), area)};
  });
}
