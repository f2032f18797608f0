// Entry points for R's .C interface: every argument a pointer to the first
// element of an R vector, results written into out[0..n-1] and nowhere
// else.  Both are two-sided; nu == 0 selects the Gaussian process, any
// other nu (NaN included) the t process.
#include "../frame/internal.h"

namespace {

inline int process_for(double nu) { return nu == 0.0 ? PROC_GAUSSIAN : PROC_TPROCESS; }

}  // namespace

// out[i] = critval(1 - levels[i], ...) for i < *n; nothing for *n <= 0.
// 2.0 where levels[i] is outside (0, 1) or *m < 0.
extern "C" void scritval(const double *kappa, const int *d, const double *levels, const int *m,
                         const double *nu, double *out, const int *n) {
  const int count = *n;
  for (int i = 0; i < count; ++i)
    out[i] = critval(1 - levels[i], kappa, *m, *d, 2, *nu, process_for(*nu));
}

// out[i] = tailp(c[i], ...) for i < *n; nothing for *n <= 0.
// 0.0 for *m <= 0; NaN when *m > *d + 2 (coefficients of negative
// dimension).
extern "C" void stailp(const double *c, const double *kappa, const int *m, const int *d,
                       const double *nu, double *out, const int *n) {
  const int count = *n;
  for (int i = 0; i < count; ++i) out[i] = tailp(c[i], kappa, *m, *d, 2, *nu, process_for(*nu));
}
