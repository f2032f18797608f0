// Binomial and Poisson saddle-point kernels, assembled from Stirling errors
// and deviance terms; no factorials and no powers.
#include <math.h>

#include "../frame/internal.h"

namespace {

using sorvin::unit_result;
using sorvin::zero_result;

// The result lc on the scale give_log selects.
inline double from_log(double lc, int give_log) { return give_log ? lc : exp(lc); }

// Deviance term of the kernels: bd0, with 0 against 0 counting as 0 (the
// edge form of a binomial with n = 0, where x ln(x/np) is 0 ln 0).
inline double deviance(double x, double np) {
  if (x == 0 && np == 0) return 0.0;
  return bd0(x, np);
}

}  // namespace

// Binomial probability C(n, x) p^x q^(n-x) for real x, n; q = 1 - p is the
// caller's.  Edge cases first (p = 0, q = 0, x = 0, x = n), then the
// saddle-point form
//   exp(stirlerr(n) - stirlerr(x) - stirlerr(n-x) - bd0(x, np) - bd0(n-x, nq))
//   / sqrt(2 pi x (n-x) / n),
// accurate to a few ulps where the Stirling errors are.  Zero result for
// x > n and x < 0; p, q and n are not validated.
extern "C" double dbinom_raw(double x, double n, double p, double q, int give_log) {
  if (p == 0) return x == 0 ? unit_result(give_log) : zero_result(give_log);
  if (q == 0) return x == n ? unit_result(give_log) : zero_result(give_log);
  if (x == 0) {
    // Small p: n ln q would lose the bits of q = 1 - p; the deviance keeps them.
    const double lc = p < 0.1 ? -deviance(n, n * q) - n * p : n * log(q);
    return from_log(lc, give_log);
  }
  if (x == n) {
    const double lc = q < 0.1 ? -deviance(n, n * p) - n * q : n * log(p);
    return from_log(lc, give_log);
  }
  if (x > n) return zero_result(give_log);
  if (x < 0) return zero_result(give_log);
  const double m = n - x;
  const double lc =
      ((stirlerr(n) - stirlerr(x)) - stirlerr(m)) - deviance(x, n * p) - deviance(m, n * q);
  const double f = ((x * sorvin::two_pi) * m) / n;
  return give_log ? -0.5 * log(f) + lc : exp(lc) / sqrt(f);
}

// Poisson probability lambda^x e^(-lambda) / G(x + 1) for real x >= 0:
//   exp(-stirlerr(x) - bd0(x, lambda)) / sqrt(2 pi x).
// lambda = 0 gives the unit result at x = 0 and the zero result elsewhere;
// zero result for x < 0; lambda is not validated.
extern "C" double dpois_raw(double x, double lambda, int give_log) {
  if (lambda == 0) return x == 0 ? unit_result(give_log) : zero_result(give_log);
  if (x == 0) return give_log ? -lambda : exp(-lambda);
  if (x < 0) return zero_result(give_log);
  const double lc = -stirlerr(x) - deviance(x, lambda);
  const double f = x * sorvin::two_pi;
  return give_log ? lc + (-0.5 * log(f)) : exp(lc) / sqrt(f);
}
