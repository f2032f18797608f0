// Regularized incomplete beta ratio and the F distribution function,
// both through one continued-fraction worker.
#include <math.h>

#include "../frame/internal.h"
#include "caps.h"

namespace sorvin {

// I_x(a, b) by the continued fraction
//   I_x(a, b) = x^a (1-x)^(b-1) / (a B(a, b)) / (1 + d2 / (1 + d3 / ...))
// in v = x/(1-x), worked in the tail where it converges: beyond
// x = (a+1)/(a+b+1) the tails are swapped, I_x(a, b) = 1 - I_(1-x)(b, a).
// Numerators and denominators are rescaled by 1e30 as they leave
// (1e-30, 1e30).  NaN when ibeta_cf_cap steps pass without convergence
// (shapes at or below 0, where the convergents can settle on a negative
// value, or shapes beyond about 1e12), and when the fraction settles on a
// value that is no probability (rounding swamps it at shapes near 1e16).
double ibeta_cf(double x, double a, double b) {
  bool swapped = false;
  if ((a + b + 1) * x > a + 1) {
    x = 1 - x;
    const double t = a;
    a = b;
    b = t;
    swapped = true;
  }
  const double v = x / (1 - x);
  double a2 = 0, a1 = 1;  // A[n-2], A[n-1]
  double b2 = 1, b1 = 1;  // B[n-2], B[n-1]
  double f1 = 1;          // f[n-1]
  for (int n = 2; n < ibeta_cf_cap; ++n) {
    const double k = static_cast<double>(n >> 1);
    double dn;
    if ((n & 1) == 0)
      dn = -((a + k - 1) * (b - k) * v) / ((a + 2 * k - 2) * (a + 2 * k - 1));
    else
      dn = ((a + b + k - 1) * k * v) / ((a + 2 * k) * (a + 2 * k - 1));
    double an = a1 + dn * a2;
    double bn = b1 + dn * b2;
    const double f = an / bn;
    if (fabs(an) >= 1e30)
      rescale(1e30, an, bn, a1, b1);
    else if (fabs(an) <= 1e-30)
      rescale(1e-30, an, bn, a1, b1);
    // The reference is the previous convergent, sign and all.
    if (!(fabs(f - f1) > f1 * eps52)) {
      const double r = exp(log(x / a) + dbeta(x, a, b, 1)) * f;
      return probability(swapped ? 1 - r : r);
    }
    a2 = a1;
    a1 = an;
    b2 = b1;
    b1 = bn;
    f1 = f;
  }
  return nan_result;
}

}  // namespace sorvin

// I_x(a, b): 0 for x <= 0, 1 for x >= 1, the continued fraction between
// (a NaN x included, giving NaN).  Shapes are not validated: a <= 0 or
// b <= 0 ends in NaN at the iteration cap where the fraction stalls.
extern "C" double ibeta(double x, double a, double b) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return sorvin::ibeta_cf(x, a, b);
}

// P(F <= x) = I_y(df1/2, df2/2) with y = df1 x / (df2 + df1 x); y is
// clamped to 0 and 1, nothing else is validated (pf(+inf, ...) is NaN,
// from inf/inf).
extern "C" double pf(double x, double df1, double df2) {
  const double d = x * df1;
  const double y = d / (d + df2);
  if (y <= 0) return 0;
  if (y >= 1) return 1;
  return sorvin::ibeta_cf(y, df1 * 0.5, df2 * 0.5);
}

// P(F > x) = I_y'(df2/2, df1/2) with y' = df2 / (df1 x + df2) formed
// directly, so a far upper tail is the fraction's own small side rather
// than 1 - pf (and stays positive where y itself rounds to 1).  1 for
// y <= 0 (x <= 0), 0 for y' <= 0 (x = +inf included); NaN for a NaN
// argument.
double sorvin::pf_upper(double x, double df1, double df2) {
  const double d = x * df1;
  const double y = d / (d + df2);
  if (y <= 0) return 1;
  const double yc = df2 / (d + df2);
  if (yc <= 0) return 0;
  if (yc >= 1) return 1;
  return ibeta_cf(yc, df2 * 0.5, df1 * 0.5);
}
