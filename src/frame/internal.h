// Internal declarations shared across the library; nothing here is exported.
#ifndef SORVIN_INTERNAL_H
#define SORVIN_INTERNAL_H

#include <limits>

#include "sorvin.h"

namespace sorvin {

inline constexpr double nan_result = std::numeric_limits<double>::quiet_NaN();

// ln sqrt(2 pi) and 2 pi as the nearest doubles.
inline constexpr double ln_sqrt_2pi = 0.9189385332046728;
inline constexpr double two_pi = 6.283185307179586;

// Relative tolerance of the series and continued fractions: 2^-52.
inline constexpr double eps52 = 2.220446049250313e-16;
static_assert(eps52 == 0x1p-52);

// The zero and unit results on the scale give_log selects.
inline double zero_result(int give_log) { return give_log ? LOG_ZERO : 0.0; }
inline double unit_result(int give_log) { return give_log ? 0.0 : 1.0; }

// Log-gamma of the host (R's Rf_lgammafn) when the library is loaded into
// R, the re-entrant C library lgamma_r otherwise.
double host_lgamma(double x);

// Log-gamma of the C library without touching signgam.
double lgamma_reentrant(double x);

// Unit-sphere area for a dimension given as a wide integer, so that
// d + 1 - i never overflows; NaN for j < 0.
double sphere_area(long long j);

// I_x(a, b) for 0 < x < 1 (or NaN x) by the continued fraction; NaN when
// the iteration cap is reached.
double ibeta_cf(double x, double a, double b);

// Upper tails computed without 1 - (lower tail) where that would cancel:
// 1 - P(a, x) and P(F(df1, df2) > x).
double igamma_upper(double x, double a);
double pf_upper(double x, double df1, double df2);

// Below this tail probability the Gaussian and t tails are summed from
// the upper tails above (2^-20, about 1e-6).
inline constexpr double far_tail = 0x1p-20;

// P(a, x) for a >= 1 (or NaN a) and x > 0, given the gamma density
// dgamma(x, a, 1.0, 0) that scales its series or continued fraction.
double igamma_regime(double x, double a, double density);

// Both tails of a process at one threshold, {tailp_*, taild_*} bit for
// bit, with each term's sphere area (and for the Gaussian process its
// Poisson kernel) computed once for the two.  The Gaussian pair ignores nu.
struct TailPair {
  double p, d;
};
TailPair gaussian_tails(double c, const double *kappa, int m, int d, int s, double nu);
TailPair tprocess_tails(double c, const double *kappa, int m, int d, int s, double nu);
TailPair uniform_tails(double c, const double *kappa, int m, int d, int s, double nu);

}  // namespace sorvin

#endif
