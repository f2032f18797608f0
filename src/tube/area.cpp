// Surface area of the unit sphere.
#include <math.h>

#include "../frame/internal.h"
#include "sphere_area_table.h"

namespace sorvin {

// 2 pi^(j/2) / G(j/2): the table for j <= 9, above it from the host's
// log-gamma, 2 exp(j ln(pi)/2 - lnG(j/2)).  NaN for j < 0, which has no
// sphere (and no table entry).
double sphere_area(long long j) {
  if (j > 9) {
    const double dj = static_cast<double>(j);
    return 2 * exp(((dj * 1.1447298858494002) * 0.5) - host_lgamma(dj * 0.5));
  }
  if (j < 0) return nan_result;
  return sphere_area_table[j];
}

}  // namespace sorvin

// Surface area of the unit sphere in d dimensions; area(0) = 1 by
// convention, NaN for d < 0.
extern "C" double area(int d) { return sorvin::sphere_area(d); }
