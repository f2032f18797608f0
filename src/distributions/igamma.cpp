// Regularized lower incomplete gamma ratio.
#include <math.h>

#include "../frame/internal.h"
#include "caps.h"

namespace {

using sorvin::eps52;

// Lower tail by the power series
//   P(a, x) = x^a e^-x / G(a+1) * sum_k x^k / ((a+1)...(a+k)),
// stable where the terms fall from the start (x <= 1 or x < a).
double series(double x, double a, double g) {
  double h = a;
  double term = 1;
  double sum = 1;
  for (int n = 0; n < sorvin::igamma_series_cap; ++n) {
    h = h + 1;
    term = term * (x / h);
    sum = sum + term;
    if (!(term > sum * eps52)) return sorvin::probability(sum * (g / a));
  }
  return sorvin::nan_result;
}

// Upper tail by Legendre's continued fraction
//   1 - P(a, x) = g / (x + (1-a) / (1 + 1 / (x + (2-a) / (1 + 2 / ...)))),
// stable for x > 1 and x >= a, where it converges fast; the numerators
// and denominators are rescaled by 1e30 as they grow.  Returns the
// fraction's f times g (NaN at the cap).
double continued_fraction(double x, double a, double g) {
  double a2 = 0, a1 = 1;  // A[n-2], A[n-1]
  double b2 = 1, b1 = x;  // B[n-2], B[n-1]
  double f1 = 1 / x;      // f[n-1]
  for (int n = 2; n < sorvin::igamma_cf_cap; ++n) {
    const double k = static_cast<double>(n >> 1);
    double u, w;
    if ((n & 1) == 0) {
      u = k - a;
      w = 1;
    } else {
      u = k;
      w = x;
    }
    double an = w * a1 + u * a2;
    double bn = w * b1 + u * b2;
    const double f = an / bn;
    if (an > 1e30) sorvin::rescale(1e30, an, bn, a1, b1);
    if (!(fabs(f1 - f) > f * eps52)) return f * g;
    a2 = a1;
    a1 = an;
    b2 = b1;
    b1 = bn;
    f1 = f;
  }
  return sorvin::nan_result;
}

}  // namespace

// P(a, x) for a >= 1 (or NaN) from the density x^(a-1) e^-x / G(a):
// the series or the fraction, scaled by density * x.
double sorvin::igamma_regime(double x, double a, double density) {
  const double g = density * x;
  // Written as the fraction's condition so that a NaN selects the series.
  if (x > 1 && x >= a) return sorvin::probability(1 - continued_fraction(x, a, g));
  return series(x, a, g);
}

// 1 - P(a, x) without the subtraction where P is near 1: for x > 1 and
// x >= a the continued fraction's own upper tail, which converges there
// for every a > 0 (so a < 1 needs no recursion, whose last step would
// subtract two nearly equal terms); elsewhere P is at most about 0.6 and
// 1 - P loses at most two bits.  1 for x <= 0; NaN for a NaN argument, or
// a <= 0 with x > 1.
double sorvin::igamma_upper(double x, double a) {
  if (x <= 0) return 1;
  if (x > 1 && x >= a) {
    if (!(a > 0)) return nan_result;
    return probability(continued_fraction(x, a, dgamma(x, a, 1.0, 0) * x));
  }
  return 1 - igamma(x, a);
}

// P(a, x) = (1/G(a)) int_0^x t^(a-1) e^-t dt.
//
// x <= 0:            0 (whatever a is).
// a < 1:             P(a, x) = P(a+1, x) + x^a e^-x / G(a+1), one level of
//                    recursion per unit of shape; NaN below a shape of
//                    -igamma_min_shape (also a = -inf), which would need
//                    more than about a thousand levels.
// x <= 1 or x < a:   power series.
// otherwise:         continued fraction for the upper tail.
// Both loops are capped (caps.h); the cap turns a result that would take
// too long into NaN, and so does a loop that settles outside [0, 1] (at
// shapes near 1e16 rounding swamps the fraction).  A NaN argument with
// x > 0 gives NaN.
extern "C" double igamma(double x, double a) {
  if (x <= 0) return 0;
  if (a < 1) {
    if (a < -sorvin::igamma_min_shape) return sorvin::nan_result;
    const double b = a + 1;
    const double density = dgamma(x, b, 1.0, 0);
    // At the last level the added density is also the one that scales the
    // series or fraction: computed once, the sum is the same.
    if (!(b < 1)) return sorvin::igamma_regime(x, b, density) + density;
    return igamma(x, b) + density;
  }
  return sorvin::igamma_regime(x, a, dgamma(x, a, 1.0, 0));
}
