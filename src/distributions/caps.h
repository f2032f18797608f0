// Iteration bounds of the distribution functions.  Every loop that the
// mathematics alone would leave unbounded stops here and returns NaN.
// The caps sit far above the iterations that shapes and points up to 1e8
// need (measured: see README, "Iteration bounds"), so they never change
// a result that the loops reach in reasonable time, while a call at the
// cap still returns within a few milliseconds.
#ifndef SORVIN_CAPS_H
#define SORVIN_CAPS_H

#include "../frame/internal.h"

namespace sorvin {

// Lowest shape igamma recurses from: a below -1000 would need more than
// about a thousand levels of a + 1 (and a = -inf never reaches 1).
inline constexpr double igamma_min_shape = 1000;

// Terms of igamma's power series.
inline constexpr int igamma_series_cap = 1 << 19;

// Steps of igamma's continued fraction.
inline constexpr int igamma_cf_cap = 1 << 18;

// Steps of ibeta's continued fraction.
inline constexpr int ibeta_cf_cap = 1 << 18;

// Rescales a continued fraction's last two numerators and denominators by
// one division each (a division by 1e-30, not a product by 1e30).
inline void rescale(double by, double &an, double &bn, double &a1, double &b1) {
  an = an / by;
  bn = bn / by;
  a1 = a1 / by;
  b1 = b1 / by;
}

// A converged loop's result, or NaN where it is no probability at all:
// beyond the shapes the loops resolve, rounding can make them settle on
// values far outside [0, 1].
inline double probability(double p) { return p >= 0 && p <= 1 ? p : nan_result; }

}  // namespace sorvin

#endif
