// The critical-value solver: sentinels, its special case, the number of
// evaluations it spends, and its roots against mpmath.
#include <math.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "critval/solver.h"
#include "exact.h"
#include "reference.h"
#include "sorvin.h"

namespace {

using exact::nan;

const double one[1] = {1.0};

TEST(Critval, InvalidArgumentsGiveTwo) {
  for (int proc : {PROC_GAUSSIAN, PROC_TPROCESS, PROC_UNIFORM, 0}) {
    EXPECT_BITS(critval(0.05, one, -1, 0, 2, 5, proc), 2.0);
    EXPECT_BITS(critval(0.05, one, INT_MIN, 0, 2, 5, proc), 2.0);
    for (double alpha : {0.0, 1.0, -0.5, 1.5, -exact::inf, exact::inf})
      EXPECT_BITS(critval(alpha, one, 1, 0, 2, 5, proc), 2.0) << alpha;
  }
  EXPECT_BITS(critval(0.05, one, 1, 0, 2, 5, 0), 0.0);
  EXPECT_BITS(critval(0.05, one, 1, 0, 2, 5, 403), 0.0);
  EXPECT_BITS(critval(nan, one, 1, 0, 2, 0, PROC_GAUSSIAN), nan);
}

// Runs the solver on one Gaussian term of dimension 1 and counts the tail
// evaluations.
struct Counted {
  double value;
  int evaluations;
};

template <class P, class D>
Counted counted(double alpha, double c, double upper, P p, D d) {
  int np = 0, nd = 0;
  const double v = sorvin::solve(
      alpha, c, upper, [&](double x) { return ++np, p(x); }, [&](double x) { return ++nd, d(x); });
  EXPECT_EQ(np, nd);
  return {v, np};
}

TEST(Critval, EvaluationCountsOfTheOneTermCases) {
  auto gp = [](double c) { return tailp_gaussian(c, one, 1, 0, 2, 0); };
  auto gd = [](double c) { return taild_gaussian(c, one, 1, 0, 2, 0); };
  const struct {
    double alpha;
    int evaluations;
  } gaussian[] = {{0.05, 4}, {0.5, 6}, {0.01, 7}, {0.95, 6}};
  for (auto g : gaussian) {
    const Counted r = counted(g.alpha, 2.0, 0.0, gp, gd);
    EXPECT_EQ(r.evaluations, g.evaluations) << g.alpha;
    EXPECT_BITS(critval(g.alpha, one, 1, 0, 2, 0, PROC_GAUSSIAN), r.value);
  }
  EXPECT_NEAR(critval(0.05, one, 1, 0, 2, 0, PROC_GAUSSIAN), 1.959963984540054, 1e-9);

  auto up = [](double c) { return tailp_uniform(c, one, 1, 0, 2, 3); };
  auto ud = [](double c) { return taild_uniform(c, one, 1, 0, 2, 3); };
  for (double alpha : {0.05, 0.9}) {
    const Counted r = counted(alpha, 0.5, 1.0, up, ud);
    EXPECT_EQ(r.evaluations, 2) << alpha;
    EXPECT_BITS(critval(alpha, one, 1, 0, 2, 3, PROC_UNIFORM), r.value);
    EXPECT_NEAR(r.value, 1 - alpha, 1e-14);
  }
}

TEST(Critval, OnlyTheFirstDPlusOneCoefficientsCount) {
  const double k[2] = {1.0, 5.0};
  EXPECT_BITS(critval(0.05, k, 2, 0, 2, 0, PROC_GAUSSIAN),
              critval(0.05, one, 1, 0, 2, 0, PROC_GAUSSIAN));
}

TEST(Critval, NoTermsAboveOneHalfUseOneUnitTerm) {
  const double want = critval(0.95, one, 1, 0, 2, 0, PROC_GAUSSIAN);
  EXPECT_BITS(critval(0.95, nullptr, 0, 0, 2, 0, PROC_GAUSSIAN), want);
  EXPECT_GT(want, 0.06);
  EXPECT_LT(want, 0.07);
  // d = -1 with coefficients: the caller's array is read, never written.
  double k[2] = {7.0, 3.0};
  EXPECT_BITS(critval(0.95, k, 2, -1, 2, 0, PROC_GAUSSIAN), want);
  EXPECT_BITS(k[0], 7.0);
  EXPECT_BITS(k[1], 3.0);
  for (int proc : {PROC_TPROCESS, PROC_UNIFORM})
    EXPECT_BITS(critval(0.7, k, 2, -1, 2, 6, proc), critval(0.7, one, 1, 0, 2, 6, proc));
}

TEST(Critval, NoTermsAtOrBelowOneHalfHalveTheStart) {
  for (double alpha : {0.3, 0.5}) {
    EXPECT_BITS(critval(alpha, nullptr, 0, 0, 2, 0, PROC_GAUSSIAN), 0x1p-19);
    EXPECT_BITS(critval(alpha, nullptr, 0, 0, 2, 5, PROC_TPROCESS), 0x1p-19);
    EXPECT_BITS(critval(alpha, nullptr, 0, 0, 2, 5, PROC_UNIFORM), 0x1p-21);
  }
  // d + 1 < 0: negative n, every tail 0.
  EXPECT_BITS(critval(0.05, one, 1, -5, 2, 0, PROC_GAUSSIAN), 0x1p-19);
  EXPECT_BITS(critval(0.05, one, 1, INT_MIN, 2, 0, PROC_GAUSSIAN), 0x1p-19);
}

TEST(Critval, ExtremeDimensionParameterIsSafe) {
  // d + 1 for d = INT_MAX is formed without overflow; n = m.  The one
  // term's sphere area underflows to 0, so the tail is infinite and its
  // density NaN at every c: no root, NaN.
  EXPECT_BITS(tailp_gaussian(2, one, 1, INT_MAX, 2, 0), exact::inf);
  EXPECT_BITS(critval(0.05, one, 1, INT_MAX, 2, 0, PROC_GAUSSIAN), nan);
}

// The solver evaluates both tails in one pass; every point it visits must
// give the bits of the two tail functions: for the Gaussian dimension-1
// term (shape 1/2), tabled and computed sphere areas, skipped
// coefficients, both sides and levels from near 1 (small c) to 1e-12.
TEST(Critval, SolverMatchesTheTailFunctions) {
  const std::vector<std::vector<double>> kappas = {{1.0},
                                                   {3.7, 2.0},
                                                   {0.0, 1.5},
                                                   {12.0, 9.0, 4.0, 1.0},
                                                   {2.0, 0.0, 0.5},
                                                   std::vector<double>(12, 1.0),
                                                   std::vector<double>(40, 0.25)};
  const struct {
    int proc;
    double nu, start, upper;
  } processes[] = {
      {PROC_GAUSSIAN, 0, 2.0, 0.0}, {PROC_TPROCESS, 7, 2.0, 0.0}, {PROC_UNIFORM, 60, 0.5, 1.0}};
  for (const auto &pr : processes) {
    for (const auto &k : kappas) {
      const int m = static_cast<int>(k.size()), d = m - 1;
      for (int s : {1, 2}) {
        for (double alpha : {0.999, 0.9, 0.5, 0.1, 0.05, 0.01, 1e-4, 1e-8, 1e-12}) {
          auto p = [&](double x) { return tailp(x, k.data(), m, d, s, pr.nu, pr.proc); };
          auto dd = [&](double x) { return taild(x, k.data(), m, d, s, pr.nu, pr.proc); };
          EXPECT_BITS(critval(alpha, k.data(), m, d, s, pr.nu, pr.proc),
                      counted(alpha, pr.start, pr.upper, p, dd).value)
              << "process " << pr.proc << " m " << m << " s " << s << " alpha " << alpha;
        }
      }
    }
  }
}

TEST(Critval, RootsAgainstMpmath) {
  ref::Summary summary;
  std::vector<int> evaluations;
  for (const auto &c : ref::load("critval")) {
    const auto &a = c.args;
    const std::vector<double> kappa = ref::reals(a[1]);
    const double alpha = ref::real(a[0]), nu = ref::real(a[5]);
    const int m = ref::integer(a[2]), d = ref::integer(a[3]), s = ref::integer(a[4]),
              proc = ref::integer(a[6]);
    const double got = critval(alpha, kappa.data(), m, d, s, nu, proc);
    const long double rel = ref::relative(got, c.expected);
    summary.add(static_cast<double>(rel), c.text);
    // The solver stops at a relative 1e-10 in the tail; c moves less.
    EXPECT_LT(rel, 1e-10L) << c.text;
    // Count its evaluations through the same iteration.
    const int n = std::min(m, d + 1);
    auto p = [&](double x) { return tailp(x, kappa.data(), n, d, s, nu, proc); };
    auto dd = [&](double x) { return taild(x, kappa.data(), n, d, s, nu, proc); };
    const bool uniform = proc == PROC_UNIFORM;
    const Counted r = counted(alpha, uniform ? 0.5 : 2.0, uniform ? 1.0 : 0.0, p, dd);
    EXPECT_BITS(r.value, got) << c.text;
    evaluations.push_back(r.evaluations);
  }
  summary.print("critval (relative)", "");
  std::sort(evaluations.begin(), evaluations.end());
  std::printf("[accuracy] critval evaluations over %zu roots: min %d median %d max %d\n",
              evaluations.size(), evaluations.front(), evaluations[evaluations.size() / 2],
              evaluations.back());
}

TEST(Critval, FarRootsAgainstMpmath) {
  // alpha from 1e-6 to 1e-300, one to three coefficients, both sides.
  std::map<int, ref::Summary> summary;
  for (const auto &c : ref::load("far")) {
    if (c.name != "critval") continue;
    const auto &a = c.args;
    const std::vector<double> kappa = ref::reals(a[1]);
    const int proc = ref::integer(a[6]);
    const double got = critval(ref::real(a[0]), kappa.data(), ref::integer(a[2]),
                               ref::integer(a[3]), ref::integer(a[4]), ref::real(a[5]), proc);
    const long double rel = ref::relative(got, c.expected);
    // At or above 2^-20 the iteration keeps its bits, and the tails' own
    // cancellation (about 1e-10 at 1e-6) bounds them.
    const bool far = ref::real(a[0]) < 0x1p-20;
    summary[proc + (far ? 0 : 1000)].add(static_cast<double>(rel), c.text);
    EXPECT_LT(rel, far ? 1e-13L : 1e-10L) << c.text;
  }
  ASSERT_EQ(summary.size(), 6u) << "missing far-tail roots";
  for (auto &[key, s] : summary)
    s.print("critval " + std::to_string(key % 1000) + (key > 1000 ? " 1e-6" : " far") + " (rel)",
            "");
}

// The 20-evaluation iteration on the plain sums, written out on its own:
// its result, and whether it met its tolerance with every tail at least
// 2^-20.
struct Plain {
  double value;
  bool settled;
};

template <class P, class D>
Plain plain_iteration(double alpha, double c, double upper, P p, D d) {
  double lower = 0;
  bool near = true;
  for (int budget = 20;;) {
    const double e = p(c) - alpha;
    const double slope = d(c);
    near = near && e + alpha >= 0x1p-20;
    if (e > 0) lower = c;
    if (e < 0) upper = c;
    double cn = c + e / slope;
    if (lower > cn) cn = (c + lower) * 0.5;
    if (cn > upper && upper > 0) cn = (c + upper) * 0.5;
    if (fabs(e / alpha) < 1e-10) return {cn, near};
    if (--budget == 0) return {cn, false};
    c = cn;
  }
}

double plain_tail(int proc, double c, const std::vector<double> &k, int n, int d, int s,
                  double nu) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    if (k[i] == 0) continue;
    const double dj = d + 1 - i;
    const double upper = proc == PROC_GAUSSIAN   ? 1 - igamma((c * c) * 0.5, dj * 0.5)
                         : proc == PROC_TPROCESS ? 1 - pf((c * c) / dj, dj, nu)
                                                 : ibeta(1 - c * c, (nu - dj) * 0.5, dj * 0.5);
    sum = sum + (k[i] * upper) / area(d + 1 - i);
  }
  return s == 2 ? 2 * sum : sum;
}

TEST(Critval, WhereThePlainIterationSettledItsBitsStand) {
  // Levels from 0.999 to 1e-300: wherever the plain iteration met its
  // tolerance with every tail at least 2^-20, critval gives its bits;
  // elsewhere it meets the tolerance itself.
  const std::vector<std::vector<double>> kappas = {
      {1.0}, {3.0, 1.0}, {5.5, 3.25, 1.0}, {0.0, 1.5}, {12.0, 9.0, 4.0, 1.0}};
  const struct {
    int proc;
    double nu, start, upper;
  } processes[] = {{PROC_GAUSSIAN, 0, 2.0, 0.0},
                   {PROC_TPROCESS, 3, 2.0, 0.0},
                   {PROC_TPROCESS, 30, 2.0, 0.0},
                   {PROC_UNIFORM, 40, 0.5, 1.0}};
  int same = 0, continued = 0;
  for (const auto &pr : processes)
    for (const auto &k : kappas)
      for (int s : {1, 2})
        for (double alpha : {0.999, 0.5, 0.05, 1e-3, 1e-5, 2e-6, 1e-6, 5e-7, 1e-8, 1e-12, 1e-20,
                             1e-60, 1e-150, 1e-300}) {
          const int m = static_cast<int>(k.size()), d = m - 1;
          auto p = [&](double x) { return plain_tail(pr.proc, x, k, m, d, s, pr.nu); };
          auto dd = [&](double x) { return taild(x, k.data(), m, d, s, pr.nu, pr.proc); };
          const Plain plain = plain_iteration(alpha, pr.start, pr.upper, p, dd);
          const double got = critval(alpha, k.data(), m, d, s, pr.nu, pr.proc);
          if (plain.settled) {
            EXPECT_BITS(got, plain.value) << pr.proc << " alpha " << alpha;
            ++same;
            continue;
          }
          // No point with a tail above alpha, no root to continue to.
          if (!(tailp(0, k.data(), m, d, s, pr.nu, pr.proc) > alpha)) {
            EXPECT_BITS(got, plain.value);
            continue;
          }
          ++continued;
          // The uniform root nears 1, where c no longer resolves small
          // tails: there the bracket closes on neighbouring doubles.
          const double tail = tailp(got, k.data(), m, d, s, pr.nu, pr.proc);
          if (pr.proc != PROC_UNIFORM || alpha > 1e-20) {
            EXPECT_LT(fabs(tail / alpha - 1), 1e-9)
                << pr.proc << " alpha " << alpha << " m " << m << " s " << s << " c " << got;
          } else {
            EXPECT_GE(tailp(nextafter(got, 0), k.data(), m, d, s, pr.nu, pr.proc), alpha);
            EXPECT_LE(tailp(nextafter(got, 2), k.data(), m, d, s, pr.nu, pr.proc), alpha);
          }
        }
  EXPECT_GT(same, 100);
  EXPECT_GT(continued, 100);
}

TEST(Critval, EvaluationsIntoTheFarTail) {
  // kappa = (3, 1), d = 1, two-sided: evaluations of the tails per root,
  // and whether the 20-evaluation iteration alone met its tolerance.
  const double k[2] = {3.0, 1.0};
  const struct {
    int proc;
    double nu, start, upper;
  } processes[] = {
      {PROC_GAUSSIAN, 0, 2.0, 0.0}, {PROC_TPROCESS, 10, 2.0, 0.0}, {PROC_UNIFORM, 10, 0.5, 1.0}};
  for (const auto &pr : processes)
    for (double alpha : {1e-6, 1e-10, 1e-14, 1e-100, 1e-300}) {
      auto p = [&](double x) { return tailp(x, k, 2, 1, 2, pr.nu, pr.proc); };
      auto dd = [&](double x) { return taild(x, k, 2, 1, 2, pr.nu, pr.proc); };
      const Counted all = counted(alpha, pr.start, pr.upper, p, dd);
      const sorvin::Iteration it = sorvin::iterate(alpha, pr.start, pr.upper, [&](double x) {
        return sorvin::TailPair{p(x), dd(x)};
      });
      EXPECT_BITS(critval(alpha, k, 2, 1, 2, pr.nu, pr.proc), all.value);
      EXPECT_LE(all.evaluations, sorvin::solver_budget + sorvin::refine_budget);
      std::printf("[evaluations] process %d nu %g alpha %g: %d (the 20-step iteration %s)\n",
                  pr.proc, pr.nu, alpha, all.evaluations, it.converged ? "converged" : "ran out");
    }
}

}  // namespace
