// Every function against the mpmath tables, with the bound of its rung on
// the ulp ladder; prints max and median errors per function and scale.
#include "reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "sorvin.h"

namespace {

using ref::Case;

double evaluate(const Case &c) {
  const auto &a = c.args;
  auto r = [&](size_t i) { return ref::real(a[i]); };
  auto n = [&](size_t i) { return ref::integer(a[i]); };
  const std::string &f = c.name;
  if (f == "stirlerr") return stirlerr(r(0));
  if (f == "bd0") return bd0(r(0), r(1));
  if (f == "dbinom_raw") return dbinom_raw(r(0), r(1), r(2), r(3), n(4));
  if (f == "dpois_raw") return dpois_raw(r(0), r(1), n(2));
  if (f == "dgamma") return dgamma(r(0), r(1), r(2), n(3));
  if (f == "dchisq") return dchisq(r(0), r(1), n(2));
  if (f == "dbeta") return dbeta(r(0), r(1), r(2), n(3));
  if (f == "df") return df(r(0), r(1), r(2), n(3));
  if (f == "igamma") return igamma(r(0), r(1));
  if (f == "ibeta") return ibeta(r(0), r(1), r(2));
  if (f == "pf") return pf(r(0), r(1), r(2));
  if (f == "mut_pnorm") return mut_pnorm(r(0), r(1), r(2));
  if (f == "area") return area(n(0));
  using Tail = double (*)(double, const double *, int, int, int, double);
  static const std::map<std::string, Tail> tails = {
      {"tailp_gaussian", tailp_gaussian}, {"taild_gaussian", taild_gaussian},
      {"tailp_tprocess", tailp_tprocess}, {"taild_tprocess", taild_tprocess},
      {"tailp_uniform", tailp_uniform},   {"taild_uniform", taild_uniform}};
  if (auto t = tails.find(f); t != tails.end()) {
    const std::vector<double> kappa = ref::reals(a[1]);
    return t->second(r(0), kappa.data(), n(2), n(3), n(4), r(5));
  }
  ADD_FAILURE() << "no such function in the tables: " << f;
  return NAN;
}

// The key under which a case's error is bounded and reported: the function,
// with "/log" for the log scale of a kernel or density.
std::string key(const Case &c) {
  static const std::map<std::string, size_t> log_flag = {
      {"dbinom_raw", 4}, {"dpois_raw", 2}, {"dgamma", 3}, {"dchisq", 2}, {"dbeta", 3}, {"df", 3}};
  if (auto it = log_flag.find(c.name); it != log_flag.end())
    return c.name + (ref::integer(c.args[it->second]) ? "/log" : "/plain");
  return c.name;
}

struct TableBound {
  const char *table;
  std::map<std::string, double> bound;  // key -> ulps
};

void check(const TableBound &t) {
  const auto cases = ref::load(t.table);
  ASSERT_FALSE(cases.empty()) << "missing table " << t.table;
  std::map<std::string, ref::Summary> summary;
  for (const Case &c : cases) {
    const std::string k = key(c);
    const auto b = t.bound.find(k);
    ASSERT_NE(b, t.bound.end()) << "no bound for " << k;
    const double err = ref::ulps(evaluate(c), c.expected);
    summary[k].add(err, c.text);
    EXPECT_LE(err, b->second) << c.text;
  }
  for (auto &[k, s] : summary) s.print(k);
}

namespace ulp = ref::ulp;

TEST(Reference, Kernels) {
  // stirlerr below 15 off the half-integers subtracts from lgamma(n + 1)
  // (about 28 at n = 15) to leave a result near 0.0056.
  check({"kernels",
         {{"stirlerr", ulp::thousands},
          {"bd0", ulp::few},
          {"dbinom_raw/plain", ulp::large},
          {"dbinom_raw/log", ulp::thousands},
          {"dpois_raw/plain", ulp::tens},
          {"dpois_raw/log", ulp::few}}});
}

TEST(Reference, Densities) {
  check({"densities",
         {{"dgamma/plain", ulp::tens},
          {"dgamma/log", ulp::few},
          {"dchisq/plain", ulp::ten},
          {"dchisq/log", ulp::few},
          {"dbeta/plain", ulp::few},
          {"dbeta/log", ulp::few},
          {"df/plain", ulp::ten},
          {"df/log", ulp::few}}});
}

TEST(Reference, Distributions) {
  // pf with nu up to 1e6 inherits the rounding of y = d/(d + nu); the far
  // lower normal tail that of z/sqrt(2) squared inside erfc.
  check({"distributions",
         {{"igamma", ulp::tens},
          {"ibeta", ulp::hundreds},
          {"pf", ulp::large},
          {"mut_pnorm", ulp::hundreds}}});
}

TEST(Reference, Tube) {
  check({"tube",
         {{"area", ulp::tens},
          {"tailp_gaussian", ulp::cancellation},
          {"taild_gaussian", ulp::ten},
          {"tailp_tprocess", ulp::cancellation},
          {"taild_tprocess", ulp::tens},
          {"tailp_uniform", ulp::hundreds},
          {"taild_uniform", ulp::hundreds}}});
}

TEST(Reference, FarTails) {
  // Tails from about 1e-6 down to 1e-300.  At or above 2^-20 the sums keep
  // their cancellation; below it each term's upper tail is computed
  // directly.  There the Gaussian threshold enters through c^2/2, whose
  // rounding alone moves the tail by up to c^2/4 ulps (about 340 at
  // c = 37), and the t tails through the beta prefactor exp(log ...), whose
  // rounding grows with |log P|.
  std::map<std::string, ref::Summary> summary;
  for (const Case &c : ref::load("far")) {
    if (c.name.rfind("tailp_", 0) != 0) continue;
    const bool direct = c.expected < 0x1p-20L;
    const double bound = direct ? ulp::thousands : ulp::cancellation;
    const double err = ref::ulps(evaluate(c), c.expected);
    summary[c.name + (direct ? " far" : " near")].add(err, c.text);
    EXPECT_LE(err, bound) << c.text;
  }
  ASSERT_EQ(summary.size(), 4u) << "missing far-tail cases";
  for (auto &[k, s] : summary) s.print(k);
}

}  // namespace
