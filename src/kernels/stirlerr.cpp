// Stirling error and deviance term.
#include <math.h>

#include "../frame/internal.h"
#include "stirlerr_halves.h"

namespace {

constexpr double S0 = 0.08333333333333333;    // 1/12
constexpr double S1 = 0.002777777777777778;   // 1/360
constexpr double S2 = 0.0007936507936507937;  // 1/1260
constexpr double S3 = 0.0005952380952380953;  // 1/1680
constexpr double S4 = 0.0008417508417508417;  // 1/1188

// Asymptotic series in 1/n^2 with as many terms as n needs.
double asymptotic_series(double n) {
  const double nn = n * n;
  if (n > 500) return (S0 - S1 / nn) / n;
  if (n > 80) return (S0 - (S1 - S2 / nn) / nn) / n;
  if (n > 35) return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
  // 15 <= n <= 35, and NaN.
  return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
}

}  // namespace

// stirlerr(n) = ln G(n+1) - (n + 0.5) ln n + n - ln sqrt(2 pi).
//
// n < 15, whole or half-whole:  table lookup, exact to the rounding of
//                               the stored value.
// n < 15, otherwise:            from the C library's log-gamma; loses
//                               bits to cancellation as ln G(n+1) grows
//                               against the result (measured: about 7
//                               ulps near n = 1, 1.6e3 at 7.3, 6.7e3 at
//                               14.99).
// n >= 15:                      asymptotic series, 5 to 2 terms as n
//                               passes 35, 80, 500.
// stirlerr(0) = 0, stirlerr(+inf) = 0, NaN for n < 0 and NaN.
extern "C" double stirlerr(double n) {
  // The index 2n would point before the table, and the formula takes the
  // logarithm of a negative number: outside the domain.
  if (n < 0) return sorvin::nan_result;
  if (n < 15) {
    const double t = n + n;
    const int k = static_cast<int>(t);  // 0 <= t < 30: no overflow
    if (static_cast<double>(k) == t) return sorvin::stirlerr_halves[k];
    return (sorvin::lgamma_reentrant(n + 1) - (n + 0.5) * log(n)) + n - sorvin::ln_sqrt_2pi;
  }
  return asymptotic_series(n);
}

// bd0(x, np) = x ln(x/np) + np - x.
//
// |x - np| < 0.1 (x + np):  series in v = (x - np)/(x + np), summed until
//                           a term no longer changes the sum; avoids the
//                           cancellation of the direct form near x = np.
// otherwise:                the direct form.
// bd0(x, x) = 0, bd0(0, np) = NaN, bd0(x, 0) = +inf.
extern "C" double bd0(double x, double np) {
  const double d = x - np;
  const double s = x + np;
  if (0.1 * s > fabs(d)) {
    const double v = d / s;
    double sum = (d * d) / s;
    double e = ((x + x) * v) * (v * v);
    // |v| < 0.1: each term is below a hundredth of the one before, so the
    // sum is stationary after about eight terms.  An overflowed x + np
    // makes the sum NaN; the unordered comparison ends the loop then.
    for (int j = 1;; ++j) {
      const double next = sum + e / (2 * j + 1);
      if (!(next < sum || next > sum)) return next;
      sum = next;
      e = e * (v * v);
    }
  }
  return (x * log(x / np) + np) - x;
}
