// The module's link to its host and to the C library's log-gamma.
//
// Inside R, R's own log-gamma (Rf_lgammafn, exported by libR) is used; the
// reference is weak, so the library loads without R as well and then
// falls back to the C library's re-entrant lgamma_r.
#include <math.h>

#include "internal.h"

extern "C" double Rf_lgammafn(double) __attribute__((weak));

namespace sorvin {

double lgamma_reentrant(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

double host_lgamma(double x) {
  if (Rf_lgammafn != nullptr) return Rf_lgammafn(x);
  return lgamma_reentrant(x);
}

}  // namespace sorvin
