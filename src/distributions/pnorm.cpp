// Normal distribution function.
#include <math.h>

#include "../frame/internal.h"

// P(X <= x) for X normal with mean mu and standard deviation s.
// x == mu gives exactly 0.5 before s is looked at.  With z = (x - mu)/s:
// z > 0 uses 1 + erf (no cancellation above the mean), otherwise erfc, so
// the lower tail keeps its relative accuracy down to about 1e-300.
// s = 0 gives 1 above mu and 0 below; a negative s gives the upper tail.
extern "C" double mut_pnorm(double x, double mu, double s) {
  if (x == mu) return 0.5;
  const double z = (x - mu) / s;
  if (z > 0) return (erf(z / 1.4142135623730951) + 1) * 0.5;
  return erfc(-z / 1.4142135623730951) * 0.5;
}
