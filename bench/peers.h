// The functions compared: each sorvin function beside its counterparts in
// Boost.Math and GSL, all taking the same argument vector, so that the
// benchmarks and the accuracy evaluator call exactly the same code.
#ifndef SORVIN_BENCH_PEERS_H
#define SORVIN_BENCH_PEERS_H

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_sf_gamma.h>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <string_view>

#include "sorvin.h"

namespace peers {

namespace bp = boost::math::policies;

// Boost computes doubles in long double unless told not to; that default
// is about ten times slower.  Errors set errno and return a value instead
// of throwing, the nearest Boost has to a plain C result.
using Policy =
    bp::policy<bp::promote_double<false>, bp::promote_float<false>,
               bp::domain_error<bp::errno_on_error>, bp::pole_error<bp::errno_on_error>,
               bp::overflow_error<bp::errno_on_error>, bp::evaluation_error<bp::errno_on_error>>;

// The same with Boost's default promotion of double to long double, for
// the report's one measurement of what the policy above saves.
using PromotingPolicy =
    bp::policy<bp::domain_error<bp::errno_on_error>, bp::pole_error<bp::errno_on_error>,
               bp::overflow_error<bp::errno_on_error>, bp::evaluation_error<bp::errno_on_error>>;

inline unsigned as_count(double x) { return static_cast<unsigned>(x); }

// ---- one function, three libraries: a[] holds the sorvin arguments ----

// dbinom_raw(x, n, p, 1 - p): binomial probability of x in n trials.
inline double sv_dbinom(const double *a) { return dbinom_raw(a[0], a[1], a[2], 1 - a[2], 0); }
inline double bm_dbinom(const double *a) {
  return pdf(boost::math::binomial_distribution<double, Policy>(a[1], a[2]), a[0]);
}
inline double gs_dbinom(const double *a) {
  return gsl_ran_binomial_pdf(as_count(a[0]), a[2], as_count(a[1]));
}

// dpois_raw(x, lambda): Poisson probability of the count x.
inline double sv_dpois(const double *a) { return dpois_raw(a[0], a[1], 0); }
inline double bm_dpois(const double *a) {
  return pdf(boost::math::poisson_distribution<double, Policy>(a[1]), a[0]);
}
inline double gs_dpois(const double *a) { return gsl_ran_poisson_pdf(as_count(a[0]), a[1]); }

// dgamma(x, shape, rate); the peers take the scale 1/rate.
inline double sv_dgamma(const double *a) { return dgamma(a[0], a[1], a[2], 0); }
template <class P = Policy>
double bm_dgamma(const double *a) {
  return pdf(boost::math::gamma_distribution<double, P>(a[1], 1 / a[2]), a[0]);
}
inline double gs_dgamma(const double *a) { return gsl_ran_gamma_pdf(a[0], a[1], 1 / a[2]); }

// dchisq(x, df).
inline double sv_dchisq(const double *a) { return dchisq(a[0], a[1], 0); }
inline double bm_dchisq(const double *a) {
  return pdf(boost::math::chi_squared_distribution<double, Policy>(a[1]), a[0]);
}
inline double gs_dchisq(const double *a) { return gsl_ran_chisq_pdf(a[0], a[1]); }

// dbeta(x, a, b).
inline double sv_dbeta(const double *a) { return dbeta(a[0], a[1], a[2], 0); }
inline double bm_dbeta(const double *a) {
  return pdf(boost::math::beta_distribution<double, Policy>(a[1], a[2]), a[0]);
}
inline double gs_dbeta(const double *a) { return gsl_ran_beta_pdf(a[0], a[1], a[2]); }

// df(x, m, n): F density.
inline double sv_df(const double *a) { return df(a[0], a[1], a[2], 0); }
inline double bm_df(const double *a) {
  return pdf(boost::math::fisher_f_distribution<double, Policy>(a[1], a[2]), a[0]);
}
inline double gs_df(const double *a) { return gsl_ran_fdist_pdf(a[0], a[1], a[2]); }

// igamma(x, a): regularized lower incomplete gamma P(a, x).
inline double sv_igamma(const double *a) { return igamma(a[0], a[1]); }
template <class P = Policy>
double bm_igamma(const double *a) {
  return boost::math::gamma_p(a[1], a[0], P());
}
inline double gs_igamma(const double *a) { return gsl_sf_gamma_inc_P(a[1], a[0]); }

// ibeta(x, a, b): regularized incomplete beta I_x(a, b).
inline double sv_ibeta(const double *a) { return ibeta(a[0], a[1], a[2]); }
template <class P = Policy>
double bm_ibeta(const double *a) {
  return boost::math::ibeta(a[1], a[2], a[0], P());
}
inline double gs_ibeta(const double *a) { return gsl_sf_beta_inc(a[1], a[2], a[0]); }

// pf(x, df1, df2): F distribution function.
inline double sv_pf(const double *a) { return pf(a[0], a[1], a[2]); }
inline double bm_pf(const double *a) {
  return cdf(boost::math::fisher_f_distribution<double, Policy>(a[1], a[2]), a[0]);
}
inline double gs_pf(const double *a) { return gsl_cdf_fdist_P(a[0], a[1], a[2]); }

// mut_pnorm(x, mu, s): normal distribution function.
inline double sv_pnorm(const double *a) { return mut_pnorm(a[0], a[1], a[2]); }
inline double bm_pnorm(const double *a) {
  return cdf(boost::math::normal_distribution<double, Policy>(a[1], a[2]), a[0]);
}
inline double gs_pnorm(const double *a) { return gsl_cdf_gaussian_P(a[0] - a[1], a[2]); }

// ---- floors: the C library calls a density cannot avoid ----
// A saddle-point density needs one logarithm per deviance term, one
// exponential and one square root; these make those calls on arguments of
// the same size and do nothing else.

// Two deviance logarithms (binomial kernel at count x of n).
inline double floor_binomial(double x, double n, double p) {
  // Counts below 1/2 are edge cases of the kernel; keep the logarithms finite.
  x = std::fmax(x, 0.5);
  const double m = std::fmax(n - x, 0.5);
  const double lc = -(x * log(x / (n * p)) + m * log(m / (n * (1 - p))));
  return exp(lc) / sqrt((x * m) / (x + m));
}
// One deviance logarithm (Poisson kernel at count x, mean lambda).
inline double floor_poisson(double x, double lambda) {
  x = std::fmax(x, 0.5);
  return exp(-(x * log(x / lambda))) / sqrt(x);
}

inline double fl_dbinom(const double *a) { return floor_binomial(a[0], a[1], a[2]); }
inline double fl_dpois(const double *a) { return floor_poisson(a[0], a[1]); }
inline double fl_dgamma(const double *a) { return floor_poisson(a[1] - 1, a[0] * a[2]); }
inline double fl_dchisq(const double *a) { return floor_poisson(a[1] * 0.5 - 1, a[0] * 0.5); }
inline double fl_dbeta(const double *a) { return floor_binomial(a[1] - 1, a[1] + a[2] - 2, a[0]); }
inline double fl_df(const double *a) {
  const double p = (a[0] * a[1]) / (a[0] * a[1] + a[2]);
  return floor_binomial(a[1] * 0.5 - 1, (a[1] + a[2]) * 0.5 - 1, p);
}

using Fn = double (*)(const double *);

struct Family {
  std::string_view name;  // the sorvin name
  int arity;
  Fn sorvin, boost, gsl, floor;  // floor is null where there is none
};

inline constexpr Family families[] = {
    {"dbinom_raw", 3, sv_dbinom, bm_dbinom, gs_dbinom, fl_dbinom},
    {"dpois_raw", 2, sv_dpois, bm_dpois, gs_dpois, fl_dpois},
    {"dgamma", 3, sv_dgamma, bm_dgamma<>, gs_dgamma, fl_dgamma},
    {"dchisq", 2, sv_dchisq, bm_dchisq, gs_dchisq, fl_dchisq},
    {"dbeta", 3, sv_dbeta, bm_dbeta, gs_dbeta, fl_dbeta},
    {"df", 3, sv_df, bm_df, gs_df, fl_df},
    {"igamma", 2, sv_igamma, bm_igamma<>, gs_igamma, nullptr},
    {"ibeta", 3, sv_ibeta, bm_ibeta<>, gs_ibeta, nullptr},
    {"pf", 3, sv_pf, bm_pf, gs_pf, nullptr},
    {"mut_pnorm", 3, sv_pnorm, bm_pnorm, gs_pnorm, nullptr},
};

inline const Family *find(std::string_view name) {
  for (const Family &f : families)
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace peers

#endif
