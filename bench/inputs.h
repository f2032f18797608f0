// Benchmark inputs: fixed-seed argument vectors in the ranges the tube
// tails use (shapes j/2, points c^2 or c^2/j for thresholds c up to 6,
// denominator degrees of freedom 2 to 1000).  Counts are whole so that
// GSL's unsigned binomial and Poisson arguments take them unchanged.
#ifndef SORVIN_BENCH_INPUTS_H
#define SORVIN_BENCH_INPUTS_H

#include <array>
#include <cmath>
#include <random>
#include <string_view>
#include <vector>

namespace inputs {

using Args = std::array<double, 3>;
inline constexpr std::size_t count = 1024;  // a power of two: cheap cycling
static_assert((count & (count - 1)) == 0);

class Draw {
 public:
  explicit Draw(unsigned seed) : rng_(seed) {}
  double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
  double whole(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng_); }
  double log_uniform(double lo, double hi) {
    return std::round(std::exp(uniform(std::log(lo), std::log(hi))));
  }

 private:
  std::mt19937_64 rng_;
};

// The arguments of `name` as the sorvin function takes them.
inline std::vector<Args> make(std::string_view name) {
  Draw r(20261222);
  std::vector<Args> v(count);
  for (Args &a : v) {
    if (name == "dbinom_raw") {
      const double n = r.whole(1, 100);
      a = {r.whole(0, static_cast<int>(n)), n, r.uniform(0.05, 0.95)};
    } else if (name == "dpois_raw") {
      a = {r.whole(0, 60), r.uniform(0.5, 50), 0};
    } else if (name == "dgamma") {
      const double c = r.uniform(0.25, 6);
      a = {c * c / 2, r.whole(1, 40) / 2, r.uniform(0.5, 2)};
    } else if (name == "dchisq") {
      const double c = r.uniform(0.25, 6);
      a = {c * c, r.whole(1, 40), 0};
    } else if (name == "dbeta" || name == "ibeta") {
      // Uniform-process terms: I(1 - c^2; (nu - j)/2, j/2).
      const double j = r.whole(1, 4), nu = r.whole(static_cast<int>(j) + 1, 100);
      const double c = r.uniform(0.05, 0.95);
      a = {1 - c * c, (nu - j) / 2, j / 2};
    } else if (name == "df" || name == "pf") {
      // t-process terms: F(c^2/j; j, nu).
      const double j = r.whole(1, 20), c = r.uniform(0.25, 6);
      a = {c * c / j, j, r.log_uniform(2, 1000)};
    } else if (name == "igamma") {
      const double c = r.uniform(0.25, 6);
      a = {c * c / 2, r.whole(1, 40) / 2, 0};
    } else if (name == "mut_pnorm") {
      a = {r.uniform(-8, 8), r.uniform(-1, 1), r.uniform(0.5, 2)};
    }
  }
  return v;
}

}  // namespace inputs

#endif
