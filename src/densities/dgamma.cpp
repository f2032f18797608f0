// Gamma and chi-square densities as a factor times the Poisson kernel:
// the gamma density at x is rate times the Poisson probability of
// shape - 1 events at mean rate x (shape >= 1), or shape/x times that of
// shape events (shape < 1, where shape - 1 would be a negative count).
#include <math.h>

#include "../frame/internal.h"

namespace {
constexpr double ln2 = 0.6931471805599453;
}

// Gamma density rate^shape x^(shape-1) e^(-rate x) / G(shape).
// 0.0 on both scales for shape <= 0 or rate < 0 (tested before x); zero
// result for x <= 0.  A rate of 0 gives 0.0, or -inf on the log scale for
// shape >= 1 (log 0 plus the kernel's result).
extern "C" double dgamma(double x, double shape, double rate, int give_log) {
  if (shape <= 0) return 0.0;
  if (rate < 0) return 0.0;
  if (x <= 0) return sorvin::zero_result(give_log);
  const double mean = x * rate;
  if (shape < 1) {
    const double p = dpois_raw(shape, mean, give_log);
    return give_log ? log(shape / x) + p : (p * shape) / x;
  }
  const double q = dpois_raw(shape - 1, mean, give_log);
  return give_log ? log(rate) + q : rate * q;
}

// Chi-square density: the gamma density with shape df/2 and rate 1/2,
// the factor 1/2 applied as a product (log scale: the stored ln 2).
// 0.0 for df <= 0; zero result for x <= 0.
extern "C" double dchisq(double x, double df, int give_log) {
  const double h = df * 0.5;
  if (h <= 0) return 0.0;
  if (x <= 0) return sorvin::zero_result(give_log);
  const double mean = x * 0.5;
  if (h < 1) {
    const double p = dpois_raw(h, mean, give_log);
    return give_log ? log(h / x) + p : (p * h) / x;
  }
  const double q = dpois_raw(h - 1, mean, give_log);
  return give_log ? q - ln2 : q * 0.5;
}
