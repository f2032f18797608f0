// Speed of sorvin beside Boost.Math and GSL on the same inputs, the floor
// of C library calls under each density, critical values against the
// peers' root finders, and how the cost grows with the shapes and the
// number of tube terms.  Every benchmark iteration is one call.
#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "critval/solver.h"
#include "inputs.h"
#include "peers.h"
#include "sorvin.h"
#include "tube_peers.h"

namespace {

enum Lib { kSorvin, kBoost, kGsl, kFloor };
constexpr const char *lib_name[] = {"sorvin", "boost", "gsl", "floor"};

constexpr peers::Fn pick(const peers::Family &f, Lib lib) {
  return lib == kSorvin ? f.sorvin : lib == kBoost ? f.boost : lib == kGsl ? f.gsl : f.floor;
}

// One call of F per iteration, cycling through the inputs of `name`.  F
// is a constant: the call is direct and may be inlined, as in user code.
template <peers::Fn F>
void cycle(benchmark::State &state, const char *name) {
  const std::vector<inputs::Args> args = inputs::make(name);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(args[i].data()));
    i = (i + 1) & (inputs::count - 1);
  }
}

template <std::size_t I, Lib L>
void speed(benchmark::State &state) {
  cycle<pick(peers::families[I], L)>(state, peers::families[I].name.data());
}

template <std::size_t I>
void register_family() {
  const peers::Family &f = peers::families[I];
  const std::string base = "speed/" + std::string(f.name) + "/";
  benchmark::RegisterBenchmark((base + lib_name[kSorvin]).c_str(), speed<I, kSorvin>);
  benchmark::RegisterBenchmark((base + lib_name[kBoost]).c_str(), speed<I, kBoost>);
  benchmark::RegisterBenchmark((base + lib_name[kGsl]).c_str(), speed<I, kGsl>);
  if constexpr (peers::families[I].floor != nullptr)
    benchmark::RegisterBenchmark((base + lib_name[kFloor]).c_str(), speed<I, kFloor>);
}

template <std::size_t... I>
void register_speed(std::index_sequence<I...>) {
  (register_family<I>(), ...);
  // Boost with its default long-double promotion, on the same inputs.
  using peers::PromotingPolicy;
  benchmark::RegisterBenchmark("promote/dgamma/boost", cycle<peers::bm_dgamma<PromotingPolicy>>,
                               "dgamma");
  benchmark::RegisterBenchmark("promote/igamma/boost", cycle<peers::bm_igamma<PromotingPolicy>>,
                               "igamma");
  benchmark::RegisterBenchmark("promote/ibeta/boost", cycle<peers::bm_ibeta<PromotingPolicy>>,
                               "ibeta");
}

// ---- critical values ----

// Tube coefficients of a point (d = 0), a curve (d = 1) and a surface in
// three dimensions (d = 3); the levels cycle through common choices.
const double kappa_d0[] = {1.0};
const double kappa_d1[] = {3.7, 2.0};
const double kappa_d3[] = {12.0, 9.0, 4.0, 1.0};
constexpr double alphas[] = {0.1, 0.05, 0.01, 0.001};
constexpr double t_nu = 20;

struct Case {
  const char *name;
  tube_peers::Tube tube;
};

const Case critval_cases[] = {
    {"gaussian/d=0", {kappa_d0, 1, 0, 0}},    {"gaussian/d=1", {kappa_d1, 2, 1, 0}},
    {"gaussian/d=3", {kappa_d3, 4, 3, 0}},    {"tprocess/d=0", {kappa_d0, 1, 0, t_nu}},
    {"tprocess/d=1", {kappa_d1, 2, 1, t_nu}}, {"tprocess/d=3", {kappa_d3, 4, 3, t_nu}},
};

int process_of(const tube_peers::Tube &t) { return t.nu == 0 ? PROC_GAUSSIAN : PROC_TPROCESS; }

// `calls`, when given, counts the tail evaluations, through the solver's
// own iteration on the public tail functions (critval's steps exactly).
double sorvin_critval(const tube_peers::Tube &t, double alpha, int *calls = nullptr) {
  if (calls == nullptr) return critval(alpha, t.kappa, t.m, t.d, 2, t.nu, process_of(t));
  return sorvin::solve(
      alpha, 2.0, 0.0,
      [&](double x) { return ++*calls, tailp(x, t.kappa, t.m, t.d, 2, t.nu, process_of(t)); },
      [&](double x) { return taild(x, t.kappa, t.m, t.d, 2, t.nu, process_of(t)); });
}

// Runs solve(tube, alpha, calls) over the levels.  Counters: rel_diff, the
// largest relative distance from sorvin's critical values; evaluations,
// the mean number of tail evaluations (P and D together count once for
// sorvin and Boost, which ask for both at each point; GSL's Newton asks
// for f and f' at each point too, but may ask for either alone).
template <class Solve>
void critval_loop(benchmark::State &state, const tube_peers::Tube &t, Solve solve) {
  double worst = 0;
  int calls = 0;
  for (double a : alphas) {
    const double own = sorvin_critval(t, a);
    worst = std::fmax(worst, std::fabs(solve(t, a, &calls) - own) / own);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(solve(t, alphas[i], nullptr));
    i = (i + 1) % std::size(alphas);
  }
  state.counters["rel_diff"] = worst;
  state.counters["evaluations"] = static_cast<double>(calls) / std::size(alphas);
}

void register_critval() {
  for (const Case &k : critval_cases) {
    const std::string base = std::string("critval/") + k.name + "/";
    const tube_peers::Tube t = k.tube;
    benchmark::RegisterBenchmark((base + "sorvin").c_str(), [t](benchmark::State &s) {
      critval_loop(s, t, [](const tube_peers::Tube &u, double a, int *calls) {
        return sorvin_critval(u, a, calls);
      });
    });
    benchmark::RegisterBenchmark((base + "boost").c_str(), [t](benchmark::State &s) {
      critval_loop(s, t, [](const tube_peers::Tube &u, double a, int *calls) {
        return tube_peers::boost_critval(u, a, calls);
      });
    });
    benchmark::RegisterBenchmark((base + "gsl").c_str(), [t](benchmark::State &s) {
      gsl_root_fdfsolver *solver = gsl_root_fdfsolver_alloc(gsl_root_fdfsolver_newton);
      critval_loop(s, t, [solver](const tube_peers::Tube &u, double a, int *calls) {
        return tube_peers::gsl_critval(solver, u, a, calls);
      });
      gsl_root_fdfsolver_free(solver);
    });
  }
}

// ---- growth ----

// Shapes 1 to 1e8 in half decades, at the point where the series and the
// continued fractions take longest: x at the mean.
const std::vector<std::int64_t> shapes = {1,       3,       10,       32,       100,      316,
                                          1000,    3162,    10000,    31623,    100000,   316228,
                                          1000000, 3162278, 10000000, 31622777, 100000000};

template <peers::Fn F>
void growth_igamma(benchmark::State &state) {
  const double a = static_cast<double>(state.range(0));
  const double args[] = {a, a};
  for (auto _ : state) benchmark::DoNotOptimize(F(args));
}

template <peers::Fn F>
void growth_ibeta(benchmark::State &state) {
  const double a = static_cast<double>(state.range(0));
  const double args[] = {0.5, a, a};
  for (auto _ : state) benchmark::DoNotOptimize(F(args));
}

// critval with d + 1 terms, d = 0 to 50.  kappa_i = area(j)/(d + 1) makes
// the tail the mean of the d + 1 terms' upper tails, so the critical value
// stays moderate and the solver's step count comparable as d grows.
void growth_critval(benchmark::State &state, double nu) {
  const int d = static_cast<int>(state.range(0));
  std::vector<double> kappa(d + 1);
  for (int i = 0; i <= d; ++i) kappa[i] = area(d + 1 - i) / (d + 1);
  const tube_peers::Tube t{kappa.data(), d + 1, d, nu};
  for (auto _ : state) benchmark::DoNotOptimize(sorvin_critval(t, 0.05));
  int calls = 0;
  state.counters["c"] = sorvin_critval(t, 0.05, &calls);
  state.counters["evaluations"] = calls;
}

// igamma at shape 1/2 and at 0.51, x = 2: whether a library has a closed
// form for half-whole shapes (the Gaussian tube's dimension-1 term).
template <peers::Fn F>
void half_shape(benchmark::State &state) {
  const double args[] = {2.0, state.range(0) == 0 ? 0.5 : 0.51};
  for (auto _ : state) benchmark::DoNotOptimize(F(args));
}

void register_growth() {
  using namespace peers;
  const auto shape_args = [](benchmark::internal::Benchmark *b) {
    for (std::int64_t s : shapes) b->Arg(s);
  };
  shape_args(benchmark::RegisterBenchmark("growth/igamma/sorvin", growth_igamma<sv_igamma>));
  shape_args(benchmark::RegisterBenchmark("growth/igamma/boost", growth_igamma<bm_igamma<>>));
  shape_args(benchmark::RegisterBenchmark("growth/igamma/gsl", growth_igamma<gs_igamma>));
  shape_args(benchmark::RegisterBenchmark("growth/ibeta/sorvin", growth_ibeta<sv_ibeta>));
  shape_args(benchmark::RegisterBenchmark("growth/ibeta/boost", growth_ibeta<bm_ibeta<>>));
  shape_args(benchmark::RegisterBenchmark("growth/ibeta/gsl", growth_ibeta<gs_ibeta>));
  using Bench = void (*)(benchmark::State &);
  const std::pair<const char *, Bench> half[] = {{"sorvin", half_shape<sv_igamma>},
                                                 {"boost", half_shape<bm_igamma<>>},
                                                 {"gsl", half_shape<gs_igamma>}};
  for (const auto &[name, f] : half)
    benchmark::RegisterBenchmark((std::string("shape/igamma/") + name).c_str(), f)
        ->ArgName("near_half")
        ->Arg(0)
        ->Arg(1);
  benchmark::RegisterBenchmark("growth/critval/gaussian", growth_critval, 0.0)->DenseRange(0, 50);
  benchmark::RegisterBenchmark("growth/critval/tprocess", growth_critval, t_nu)->DenseRange(0, 50);
}

}  // namespace

int main(int argc, char **argv) {
  gsl_set_error_handler_off();
  register_speed(std::make_index_sequence<std::size(peers::families)>());
  register_critval();
  register_growth();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
