// Time of the band's rule at a new level on kept coefficients:
// band_critical and kappa_again for a curve (tube), an exact arc, a
// closed curve, a surface and a Scheffe-won curve, at 10, 100, 1e4, 1e6
// df and the Gaussian, one and two sides, the levels cycling through
// 0.8, 0.9, 0.95 and 0.99.  Every iteration is one call.
#include <benchmark/benchmark.h>

#include <string>

#include "geometry.h"

namespace {

namespace g = sorvin::geometry;

struct Kept {
  const char *name;
  int d;
  double kappa[3];
  int rank;
  double extent, spread;
  bool closed;
};

const Kept kept[] = {
    {"tube", 1, {4.0, 1, 0}, 8, 0, 2.5, false},
    {"arc", 1, {1.5, 1, 0}, 2, 1.5, 1.5, false},
    {"closed", 1, {7.0, 0, 0}, 6, 0, 2.0, true},
    {"surface", 2, {6.0, 3.0, 1.0}, 12, 0, 2.8, false},
    {"scheffe", 1, {40.0, 1, 0}, 3, 0, 2.8, false},
};
constexpr double levels[] = {0.8, 0.9, 0.95, 0.99};
constexpr double dfs[] = {10, 100, 1e4, 1e6, 1e300};  // 1e300: Gaussian

g::KappaResult result_of(const Kept &k) {
  g::KappaResult r;
  r.d = k.d;
  for (int j = 0; j < 3; ++j) r.kappa[j] = k.kappa[j];
  r.shape.rank = k.rank;
  r.shape.extent = k.extent;
  r.shape.spread = k.spread;
  r.closed = k.closed;
  return r;
}

void band(benchmark::State &state, const Kept &k, double df, int sides) {
  const g::KappaResult r = result_of(k);
  g::Policy p;
  p.df = df;
  p.sides = sides;
  g::Critical cr;
  std::size_t i = 0;
  for (auto _ : state) {
    p.level = levels[i++ & 3];
    benchmark::DoNotOptimize(g::band_critical(r.kappa.data(), k.d, r.shape, k.closed, p, &cr));
  }
}

void again(benchmark::State &state, const Kept &k, double df, int sides) {
  const g::KappaResult r = result_of(k);
  g::Policy p;
  p.df = df;
  p.sides = sides;
  std::size_t i = 0;
  for (auto _ : state) {
    p.level = levels[i++ & 3];
    g::KappaResult next = r;
    benchmark::DoNotOptimize(g::kappa_again(p, &next));
  }
}

const int registered = [] {
  for (const Kept &k : kept)
    for (double df : dfs)
      for (int sides : {1, 2}) {
        const std::string tail = std::string(k.name) + "/df:" +
                                 (df > g::kGaussianDf ? "inf" : std::to_string(df)) +
                                 "/sides:" + std::to_string(sides);
        benchmark::RegisterBenchmark(("band_critical/" + tail).c_str(), band, k, df, sides)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("kappa_again/" + tail).c_str(), again, k, df, sides)
            ->Unit(benchmark::kMicrosecond);
      }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
