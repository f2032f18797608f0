// libFuzzer harness: the input chooses one of the 24 functions and its
// arguments.  Arrays are allocated at exactly the length the call may
// use, so AddressSanitizer sees any read or write beyond them; the
// fuzzer's -timeout catches any call that does not return promptly.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sorvin.h"

namespace {

// Doubles from the input, often special values so that the edges are hit.
double real(FuzzedDataProvider &in) {
  static const double special[] = {NAN, INFINITY, -INFINITY, 0.0,  -0.0, 5e-324, 1e-300, 0.1,
                                   0.5, 1.0,      2.0,       15.0, 1e17, 1e300,  -1.0,   0.95};
  if (in.ConsumeBool()) return in.PickValueInArray(special);
  return in.ConsumeFloatingPoint<double>();
}

int integer(FuzzedDataProvider &in, int lo, int hi) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeIntegral<int>();
  return in.ConsumeIntegralInRange(lo, hi);
}

// A coefficient count: up to `hi`, or INT_MIN now and then.  Counts are
// kept small because each coefficient may cost a capped continued
// fraction (a few ms) and the per-input time limit is one second.
int count(FuzzedDataProvider &in, int hi) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return INT_MIN;
  return in.ConsumeIntegralInRange(-2, hi);
}

std::vector<double> coefficients(FuzzedDataProvider &in, int m) {
  std::vector<double> v(m > 0 ? static_cast<size_t>(m) : 0);
  for (double &k : v) k = real(in);
  return v;
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange(0, 23);
  const double a = real(in), b = real(in), c = real(in), e = real(in);
  const int g = in.ConsumeBool();
  using Tail = double (*)(double, const double *, int, int, int, double);
  static const Tail tails[] = {tailp_gaussian, taild_gaussian, tailp_tprocess,
                               taild_tprocess, tailp_uniform,  taild_uniform};
  switch (which) {
    case 0: require(!(a < 0) || std::isnan(stirlerr(a))); break;
    case 1: (void)bd0(a, b); break;
    case 2: (void)dbinom_raw(a, b, c, e, g); break;
    case 3: (void)dpois_raw(a, b, g); break;
    case 4: require(!(b <= 0) || dgamma(a, b, c, g) == 0.0); break;
    case 5: require(!(b * 0.5 <= 0) || dchisq(a, b, g) == 0.0); break;
    case 6: require(!(b <= 0) || dbeta(a, b, c, g) == 0.0); break;
    case 7: require(!(b <= 0) || df(a, b, c, g) == 0.0); break;
    case 8: {
      const double p = igamma(a, b);
      require(!(a <= 0) || p == 0);
      require(!(b > 0) || std::isnan(p) || (p >= 0 && p <= 1));
      break;
    }
    case 9: {
      const double p = ibeta(a, b, c);
      require(!(b > 0 && c > 0) || std::isnan(p) || (p >= 0 && p <= 1));
      break;
    }
    case 10: (void)pf(a, b, c); break;
    case 11: require(a != b || mut_pnorm(a, b, c) == 0.5); break;
    case 12: (void)area(integer(in, -3, 80)); break;
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: {
      const int m = count(in, 16), d = integer(in, -3, 70), s = in.ConsumeIntegralInRange(0, 3);
      const int process = in.ConsumeIntegralInRange(399, 403);
      const auto kappa = coefficients(in, m);
      double v;
      if (which <= 18)
        v = tails[which - 13](a, kappa.data(), m, d, s, b);
      else if (which == 19)
        v = tailp(a, kappa.data(), m, d, s, b, process);
      else
        v = taild(a, kappa.data(), m, d, s, b, process);
      require(m > 0 || v == 0.0);
      break;
    }
    case 21: {
      // The solver makes up to 40 tail evaluations of min(m, d + 1) terms.
      const int m = count(in, 4), d = integer(in, -3, 12);
      const int process = in.ConsumeIntegralInRange(399, 403);
      const auto kappa = coefficients(in, m);
      const double v = critval(a, kappa.data(), m, d, 2, b, process);
      require(!(m < 0 || a <= 0 || a >= 1) || v == 2.0);
      break;
    }
    case 22:
    case 23: {
      const int m = count(in, 4), d = integer(in, -3, 12), n = in.ConsumeIntegralInRange(-1, 3);
      const auto kappa = coefficients(in, m);
      std::vector<double> x(n > 0 ? static_cast<size_t>(n) : 0), out(x.size());
      for (double &v : x) v = real(in);
      if (which == 22)
        scritval(kappa.data(), &d, x.data(), &m, &b, out.data(), &n);
      else
        stailp(x.data(), kappa.data(), &m, &d, &b, out.data(), &n);
      break;
    }
  }
  return 0;
}
