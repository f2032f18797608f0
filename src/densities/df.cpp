// F density as a factor times the binomial kernel at success probability
// p = m x / (n + m x), count and size half the degrees of freedom (less 1
// for m >= 2).
#include <math.h>

#include "../frame/internal.h"

// F density with m and n degrees of freedom.
// 0.0 on both scales for m <= 0 or n <= 0 (tested before x, so also for
// an infinite or NaN x); zero result for x <= 0.
extern "C" double df(double x, double m, double n, int give_log) {
  if (m <= 0) return 0.0;
  if (n <= 0) return 0.0;
  if (x <= 0) return sorvin::zero_result(give_log);
  // p and q from one reciprocal: q = 1 - p would lose q's bits for p near 1.
  const double d = 1 / ((x * m) + n);
  const double p = (x * m) * d;
  const double q = n * d;
  double factor, count, size;
  if (m >= 2) {
    factor = (m * q) * 0.5;
    count = (m - 2) * 0.5;
    size = ((n + m) - 2) * 0.5;
  } else {
    factor = (m * m * q) / ((p + p) * (n + m));
    count = m * 0.5;
    size = (n + m) * 0.5;
  }
  const double r = dbinom_raw(count, size, p, q, give_log);
  return give_log ? log(factor) + r : r * factor;
}
