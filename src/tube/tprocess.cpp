// Tails of the maximum of a t process with nu degrees of freedom: F terms.
#include "../frame/internal.h"
#include "tube_sum.h"

namespace {

// The term of dimension j at c^2/j: the F upper tail and the F density.
inline double upper(double c2, double dj, double nu) { return 1 - pf(c2 / dj, dj, nu); }
inline double density(double c2, double dj, double nu) { return df(c2 / dj, dj, nu, 0); }

}  // namespace

// S sum_i kappa_i P(F(j, nu) > c^2/j) / area(j).  0.0 for m <= 0.
extern "C" double tailp_tprocess(double c, const double *kappa, int m, int d, int s, double nu) {
  const double c2 = c * c;
  return sorvin::tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    return sorvin::probability_term(k, upper(c2, dj, nu), sorvin::sphere_area(j));
  });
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
  return tube_sum(kappa, m, d, s, [=](double k, long long j) {
    const double dj = static_cast<double>(j);
    const double area = sphere_area(j);
    return TailPair{probability_term(k, upper(c2, dj, nu), area),
                    density_term(k, c, density(c2, dj, nu), dj * area)};
  });
}
