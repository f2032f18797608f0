// The Gaussian and t tube tails written with each peer's own distribution
// functions and solved with its usual root finder: what a user of Boost or
// GSL would write in place of critval.  Each sums kappa[i] over dimensions
// j = d + 1 - i exactly as sorvin does, two-sided.
#ifndef SORVIN_BENCH_TUBE_PEERS_H
#define SORVIN_BENCH_TUBE_PEERS_H

#include <gsl/gsl_roots.h>
#include <gsl/gsl_sf_gamma.h>

#include <boost/math/tools/roots.hpp>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "peers.h"

namespace tube_peers {

// The relative tolerance of every solver; sorvin's is on the tail
// probability, the peers' on the threshold.
inline constexpr double tolerance = 1e-10;
inline constexpr int max_iterations = 100;

struct Tube {
  const double *kappa;
  int m, d;
  double nu;  // 0: Gaussian process
};

// Surface area of the unit sphere in R^j from the peer's gamma function.
inline double boost_area(double j) {
  return 2 * std::pow(std::numbers::pi, j / 2) / boost::math::tgamma(j / 2, peers::Policy());
}
inline double gsl_area(double j) {
  return 2 * std::pow(std::numbers::pi, j / 2) / gsl_sf_gamma(j / 2);
}

// Tail probability P(c) and density D(c) = -dP/dc with Boost.
inline std::pair<double, double> boost_tail(const Tube &t, double c) {
  namespace bm = boost::math;
  double p = 0, dens = 0;
  for (int i = 0; i < t.m; ++i) {
    if (t.kappa[i] == 0) continue;
    const double j = t.d + 1 - i, w = t.kappa[i] / boost_area(j);
    if (t.nu == 0) {
      p += w * bm::gamma_q(j / 2, c * c / 2, peers::Policy());
      dens += w * 2 * c * pdf(bm::chi_squared_distribution<double, peers::Policy>(j), c * c);
    } else {
      const bm::fisher_f_distribution<double, peers::Policy> f(j, t.nu);
      p += w * cdf(complement(f, c * c / j));
      dens += w * 2 * c / j * pdf(f, c * c / j);
    }
  }
  return {2 * p, 2 * dens};
}

// The same with GSL.
inline std::pair<double, double> gsl_tail(const Tube &t, double c) {
  double p = 0, dens = 0;
  for (int i = 0; i < t.m; ++i) {
    if (t.kappa[i] == 0) continue;
    const double j = t.d + 1 - i, w = t.kappa[i] / gsl_area(j);
    if (t.nu == 0) {
      p += w * gsl_sf_gamma_inc_Q(j / 2, c * c / 2);
      dens += w * 2 * c * gsl_ran_chisq_pdf(c * c, j);
    } else {
      p += w * gsl_cdf_fdist_Q(c * c / j, j, t.nu);
      dens += w * 2 * c / j * gsl_ran_fdist_pdf(c * c / j, j, t.nu);
    }
  }
  return {2 * p, 2 * dens};
}

// Boost's Newton-Raphson on [0, 100] from c = 2; digits such that its step
// tolerance 2^(1 - digits) is just below 1e-10.
// `calls`, when given, counts the tail evaluations.
inline double boost_critval(const Tube &t, double alpha, int *calls = nullptr) {
  constexpr int digits = 35;
  std::uintmax_t iterations = max_iterations;
  return boost::math::tools::newton_raphson_iterate(
      [&](double c) {
        if (calls) ++*calls;
        const auto [p, dens] = boost_tail(t, c);
        return std::make_pair(p - alpha, -dens);
      },
      2.0, 0.0, 100.0, digits, iterations);
}

// GSL's Newton solver from c = 2 until successive iterates agree to 1e-10
// relatively.  The solver state is made once by the caller and reused.
struct GslProblem {
  const Tube *tube;
  double alpha;
  int *calls;
};

inline double gsl_f(double c, void *v) {
  auto *q = static_cast<GslProblem *>(v);
  if (q->calls) ++*q->calls;
  return gsl_tail(*q->tube, c).first - q->alpha;
}
inline double gsl_df(double c, void *v) {
  auto *q = static_cast<GslProblem *>(v);
  if (q->calls) ++*q->calls;
  return -gsl_tail(*q->tube, c).second;
}
inline void gsl_fdf(double c, void *v, double *f, double *df) {
  auto *q = static_cast<GslProblem *>(v);
  if (q->calls) ++*q->calls;
  const auto [p, dens] = gsl_tail(*q->tube, c);
  *f = p - q->alpha;
  *df = -dens;
}

inline double gsl_critval(gsl_root_fdfsolver *solver, const Tube &t, double alpha,
                          int *calls = nullptr) {
  GslProblem problem{&t, alpha, calls};
  gsl_function_fdf fdf{gsl_f, gsl_df, gsl_fdf, &problem};
  double c = 2.0;
  gsl_root_fdfsolver_set(solver, &fdf, c);
  for (int i = 0; i < max_iterations; ++i) {
    if (gsl_root_fdfsolver_iterate(solver) != GSL_SUCCESS) break;
    const double previous = c;
    c = gsl_root_fdfsolver_root(solver);
    if (gsl_root_test_delta(c, previous, 0, tolerance) == GSL_SUCCESS) break;
  }
  return c;
}

}  // namespace tube_peers

#endif
