// Every exported function over every combination of special values of its
// arguments.  Each call must return, and the result must obey the
// sentinel rules that apply to it; the rules are one table.
#include <math.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "exact.h"
#include "sorvin.h"

namespace {

using exact::inf;
using exact::nan;

// The smallest subnormal and 1e17 are here for rounding. Half of 4.94e-324 rounds to 0, and adding
// 1 to 1e17 changes nothing. The list also fills the coefficient vector odd, so its order decides
// which coefficients are NaN, infinite or zero.
const double specials[] = {nan,    inf,  -inf,  0.0,  -0.0,  4.9406564584124654e-324,
                           1e-300, 0.1,  0.5,   1.0,  2.0,   15.0,
                           35.0,   80.0, 500.0, 1e17, 1e300, -1e300,
                           -1.0};
const int integers[] = {INT_MIN, -1, 0, 1, 9, 10, INT_MAX};
const double thresholds[] = {nan, inf, -inf, 0.0, -0.0, 1e-300, 0.5, 1.0, 1.96, 1e17, -1e300};
const double nus[] = {nan, inf, 0.0, -1.0, 0.5, 3.0, 30.0, 1e17};
// The largest count equals the length of the coefficient vectors below. A larger one would make
// the tails and negative_dimension read past their end, so grow ones and odd with it.
const int counts[] = {INT_MIN, -1, 0, 1, 2, 3, 10, 64};
const int codes[] = {PROC_UNIFORM, PROC_GAUSSIAN, PROC_TPROCESS, 0, 403};

// One call: the function's name, its arguments, and its result.
struct Call {
  std::string fn;
  // The meaning of a slot depends on fn: tails keep the threshold in x[0] and nu in x[1], critval
  // keeps alpha and nu there. Slots a function does not take stay 0.
  double x[4] = {0, 0, 0, 0};
  int g = 0;  // give_log
  int m = 0, d = 0, s = 2, process = 0;
  // Borrowed, not owned: it points into ones or odd, which outlive every Call.
  const double *kappa = nullptr;  // m coefficients when m > 0
  double result = 0;
};

// On the plain scale -0.0 passes as well, because it compares equal to 0.0; plain_zero is the
// stricter test.
bool is_zero_result(const Call &c) { return c.g ? c.result == LOG_ZERO : c.result == 0.0; }
// The sign bit has to be looked at separately, since -0.0 == 0.0 is true. The log scale gets no
// exception: LOG_ZERO passes only if it is itself +0.0.
bool plain_zero(const Call &c) { return c.result == 0.0 && !std::signbit(c.result); }
bool in_unit(double v) { return std::isnan(v) || (v >= 0 && v <= 1); }
bool is_density(const Call &c) {
  return c.fn == "dgamma" || c.fn == "dchisq" || c.fn == "dbeta" || c.fn == "df";
}
// With a start position of 0, rfind can match only at index 0, so this is a prefix test. It takes
// in the six direct tails and both dispatchers.
bool is_tail(const Call &c) { return c.fn.rfind("tail", 0) == 0; }
bool known_code(int p) { return p == PROC_UNIFORM || p == PROC_GAUSSIAN || p == PROC_TPROCESS; }
bool dispatcher(const Call &c) { return c.fn == "tailp" || c.fn == "taild"; }

// A density's parameters fail their tests (a NaN fails none).
bool invalid_parameter(const Call &c) {
  const double *a = c.x;
  if (c.fn == "dgamma") return a[1] <= 0 || a[2] < 0;
  // The product is tested, not a[1]. For a[1] = 4.94e-324 the half rounds to 0, so a positive
  // argument still counts as invalid.
  if (c.fn == "dchisq") return a[1] * 0.5 <= 0;
  if (c.fn == "dbeta" || c.fn == "df") return a[1] <= 0 || a[2] <= 0;
  return false;
}
// Not the negation of invalid_parameter: with a NaN parameter both return false, so rules that
// need either one leave that call alone. The final return serves dbeta and df, as callers test
// is_density first.
bool valid_parameters(const Call &c) {
  const double *a = c.x;
  if (c.fn == "dgamma") return a[1] > 0 && a[2] >= 0;
  if (c.fn == "dchisq") return a[1] * 0.5 > 0;  // the half is what is tested
  return a[1] > 0 && a[2] > 0;
}
// Endpoints count as outside, so dbeta at exactly 0 or 1 must give the zero result. A NaN point
// compares false and is left to the NaN rule.
bool outside_support(const Call &c) {
  return c.fn == "dbeta" ? (c.x[0] <= 0 || c.x[0] >= 1) : c.x[0] <= 0;
}
// Some coefficient of a tail falls in a negative dimension and is not zero.
bool negative_dimension(const Call &c) {
  // The cast comes before the addition because d can be INT_MAX. With d = 0 and m = 3, i = 1 gives
  // 0 and passes, while i = 2 gives -1, so a nonzero kappa[2] makes this true. A NaN coefficient
  // counts as nonzero. For m <= 0 the loop never reads kappa.
  for (int i = 0; i < c.m; ++i)
    if (static_cast<long long>(c.d) + 1 - i < 0 && c.kappa[i] != 0) return true;
  return false;
}

// A rule is an implication: holds is consulted only for calls where applies is true, and what
// labels the failure message.
struct Rule {
  const char *what;
  std::function<bool(const Call &)> applies, holds;
};

// Rows are independent, and a call is checked against every row that applies, so two rows that can
// apply together must not demand different results. That is why the support rule requires valid
// parameters: invalid ones give 0.0 even on the log scale. A new row also needs at least one call
// that triggers it, or the sweep fails at its end.
const Rule rules[] = {
    {"density: invalid parameter gives plain 0.0 on both scales",
     [](const Call &c) { return is_density(c) && invalid_parameter(c); }, plain_zero},
    {"density: outside the support gives the zero result",
     [](const Call &c) { return is_density(c) && valid_parameters(c) && outside_support(c); },
     is_zero_result},
    {"density: plain scale is never negative", [](const Call &c) { return is_density(c) && !c.g; },
     [](const Call &c) { return std::isnan(c.result) || c.result >= 0; }},
    {"density: NaN point with valid parameters gives NaN",
     [](const Call &c) { return is_density(c) && valid_parameters(c) && std::isnan(c.x[0]); },
     [](const Call &c) { return std::isnan(c.result); }},
    {"kernels: count outside [0, n] gives the zero result",
     [](const Call &c) {
       if (c.fn == "dpois_raw") return c.x[1] != 0 && c.x[0] < 0;
       // Calls with x[2] or x[3] zero, or with the count equal to 0 or n, are exempt even when the
       // count is out of range. A count of 2 with n = 1 and both others 0.5 is covered; a count of
       // 0 with n = -1 is not.
       return c.fn == "dbinom_raw" && c.x[2] != 0 && c.x[3] != 0 && c.x[0] != 0 &&
              c.x[0] != c.x[1] && (c.x[0] > c.x[1] || c.x[0] < 0);
     },
     is_zero_result},
    {"stirlerr: negative or NaN n gives NaN",
     [](const Call &c) { return c.fn == "stirlerr" && !(c.x[0] >= 0); },
     [](const Call &c) { return std::isnan(c.result); }},
    {"distribution: at or below the support gives 0",
     [](const Call &c) { return (c.fn == "igamma" || c.fn == "ibeta") && c.x[0] <= 0; },
     [](const Call &c) { return c.result == 0; }},
    {"ibeta: at or above 1 gives 1", [](const Call &c) { return c.fn == "ibeta" && c.x[0] >= 1; },
     [](const Call &c) { return c.result == 1; }},
    {"distribution: NaN point gives NaN",
     [](const Call &c) {
       return (c.fn == "igamma" || c.fn == "ibeta" || c.fn == "pf" || c.fn == "mut_pnorm") &&
              std::isnan(c.x[0]);
     },
     [](const Call &c) { return std::isnan(c.result); }},
    {"distribution: valid arguments give a probability (or NaN at a cap)",
     [](const Call &c) {
       if (c.fn == "igamma") return c.x[1] > 0;
       if (c.fn == "ibeta") return c.x[1] > 0 && c.x[2] > 0;
       if (c.fn == "pf") return c.x[0] >= 0 && c.x[1] > 0 && c.x[2] > 0;
       // No condition on the arguments: even a NaN or negative third argument must give NaN or a
       // value in [0, 1].
       return c.fn == "mut_pnorm";
     },
     [](const Call &c) { return in_unit(c.result); }},
    {"mut_pnorm: x == mu gives exactly 0.5",
     [](const Call &c) { return c.fn == "mut_pnorm" && c.x[0] == c.x[1]; },
     [](const Call &c) { return c.result == 0.5; }},
    {"area: negative dimension gives NaN", [](const Call &c) { return c.fn == "area" && c.d < 0; },
     [](const Call &c) { return std::isnan(c.result); }},
    {"area: a dimension of 0 or more gives a non-negative area",
     [](const Call &c) { return c.fn == "area" && c.d >= 0; },
     [](const Call &c) { return c.result >= 0; }},
    {"tails: no coefficients give 0.0",
     [](const Call &c) {
       return is_tail(c) && c.m <= 0 && (!dispatcher(c) || known_code(c.process));
     },
     plain_zero},
    {"dispatch: unknown process code gives 0.0",
     [](const Call &c) { return dispatcher(c) && !known_code(c.process); }, plain_zero},
    {"tails: a coefficient in a negative dimension gives NaN",
     [](const Call &c) {
       // The known-code guard prevents a conflict, as the dispatch rule already demands 0.0 for an
       // unknown code. Calls with m <= 0 cannot conflict either, since negative_dimension is then
       // false.
       return is_tail(c) && (!dispatcher(c) || known_code(c.process)) && negative_dimension(c);
     },
     [](const Call &c) { return std::isnan(c.result); }},
    {"critval: m < 0 or alpha outside (0, 1) gives 2.0",
     [](const Call &c) { return c.fn == "critval" && (c.m < 0 || c.x[0] >= 1 || c.x[0] <= 0); },
     [](const Call &c) { return c.result == 2.0; }},
    {"critval: unknown process code gives 0.0",
     [](const Call &c) {
       // m and alpha are restricted because the previous rule demands 2.0 for bad values of them
       // whatever the process code is.
       return c.fn == "critval" && c.m >= 0 && c.x[0] > 0 && c.x[0] < 1 && !known_code(c.process);
     },
     plain_zero},
    {"critval: NaN alpha gives NaN",
     [](const Call &c) {
       // A negative m is left out because it must give 2.0 even when alpha is NaN.
       return c.fn == "critval" && c.m >= 0 && std::isnan(c.x[0]) && known_code(c.process);
     },
     [](const Call &c) { return std::isnan(c.result); }},
};

struct Sweep {
  long calls = 0;
  double slowest_ms = 0;
  std::string slowest;
  // One counter per rule, at the same index as in rules. The parentheses matter: braces would make
  // a vector of one element holding the size.
  std::vector<long> applied = std::vector<long>(std::size(rules));

  template <class F>
  void run(Call c, F f) {
    // Only the call itself is timed; c is a private copy, so storing the result leaves the
    // caller's Call unchanged.
    const auto t0 = std::chrono::steady_clock::now();
    c.result = f(c);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++calls;
    if (ms > slowest_ms) slowest_ms = ms, slowest = describe(c);
    for (size_t r = 0; r < std::size(rules); ++r) {
      if (!rules[r].applies(c)) continue;
      // Counted before the check, so a rule that fails still counts as exercised.
      ++applied[r];
      // A failure does not stop the sweep, so one run reports every broken call.
      EXPECT_TRUE(rules[r].holds(c)) << rules[r].what << ": " << describe(c);
    }
  }
  static std::string describe(const Call &c) {
    // The coefficients are not printed, so a tail or critval line does not tell whether ones or
    // odd was used. snprintf cuts the text to the buffer if it is too long.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s(%g, %g, %g, %g; g=%d m=%d d=%d s=%d proc=%d) = %g",
                  c.fn.c_str(), c.x[0], c.x[1], c.x[2], c.x[3], c.g, c.m, c.d, c.s, c.process,
                  c.result);
    return buf;
  }
};

// Coefficient vectors of length 64: ordinary ones, and special values.
std::vector<double> ones(64, 1.0);
// Element 0 is NaN and 1 is infinite, while 3 and 4 are the two zeros, which negative_dimension
// must ignore.
std::vector<double> odd = [] {
  std::vector<double> v(64);
  for (size_t i = 0; i < v.size(); ++i) v[i] = specials[i % std::size(specials)];
  return v;
}();

TEST(Sweep, EveryFunctionOverSpecialValues) {
  Sweep sw;
  // Loops nest by number of arguments, each function being called at the depth where its arguments
  // are complete. The deepest dominates: dbinom_raw gets 19^4 * 2 = 260642 calls.
  for (double a : specials) {
    sw.run({.fn = "stirlerr", .x = {a}}, [](const Call &c) { return stirlerr(c.x[0]); });
    for (double b : specials) {
      sw.run({.fn = "bd0", .x = {a, b}}, [](const Call &c) { return bd0(c.x[0], c.x[1]); });
      sw.run({.fn = "igamma", .x = {a, b}}, [](const Call &c) { return igamma(c.x[0], c.x[1]); });
      for (int g : {0, 1}) {
        sw.run({.fn = "dpois_raw", .x = {a, b}, .g = g},
               [](const Call &c) { return dpois_raw(c.x[0], c.x[1], c.g); });
        sw.run({.fn = "dchisq", .x = {a, b}, .g = g},
               [](const Call &c) { return dchisq(c.x[0], c.x[1], c.g); });
      }
      for (double e : specials) {
        sw.run({.fn = "ibeta", .x = {a, b, e}},
               [](const Call &c) { return ibeta(c.x[0], c.x[1], c.x[2]); });
        sw.run({.fn = "pf", .x = {a, b, e}},
               [](const Call &c) { return pf(c.x[0], c.x[1], c.x[2]); });
        sw.run({.fn = "mut_pnorm", .x = {a, b, e}},
               [](const Call &c) { return mut_pnorm(c.x[0], c.x[1], c.x[2]); });
        for (int g : {0, 1}) {
          sw.run({.fn = "dgamma", .x = {a, b, e}, .g = g},
                 [](const Call &c) { return dgamma(c.x[0], c.x[1], c.x[2], c.g); });
          sw.run({.fn = "dbeta", .x = {a, b, e}, .g = g},
                 [](const Call &c) { return dbeta(c.x[0], c.x[1], c.x[2], c.g); });
          sw.run({.fn = "df", .x = {a, b, e}, .g = g},
                 [](const Call &c) { return df(c.x[0], c.x[1], c.x[2], c.g); });
          for (double h : specials)
            sw.run({.fn = "dbinom_raw", .x = {a, b, e, h}, .g = g},
                   [](const Call &c) { return dbinom_raw(c.x[0], c.x[1], c.x[2], c.x[3], c.g); });
        }
      }
    }
  }
  for (int d : integers) sw.run({.fn = "area", .d = d}, [](const Call &c) { return area(c.d); });

  using Tail = double (*)(double, const double *, int, int, int, double);
  // One signature lets a single loop drive all six; nu comes last in it and is passed to each of
  // them.
  const std::pair<const char *, Tail> tails[] = {
      {"tailp_gaussian", tailp_gaussian}, {"taild_gaussian", taild_gaussian},
      {"tailp_tprocess", tailp_tprocess}, {"taild_tprocess", taild_tprocess},
      {"tailp_uniform", tailp_uniform},   {"taild_uniform", taild_uniform}};
  for (const auto *kappa : {&ones, &odd})
    for (int m : counts)
      for (int d : integers)
        for (double c : thresholds)
          for (double nu : nus)
            for (int s : {1, 2}) {
              const Call base{
                  .fn = "", .x = {c, nu}, .m = m, .d = d, .s = s, .kappa = kappa->data()};
              for (const auto &[name, f] : tails) {
                Call call = base;
                call.fn = name;
                // The init-capture gives the lambda its own copy of the function pointer taken
                // from the structured binding.
                sw.run(call, [f = f](const Call &q) {
                  return f(q.x[0], q.kappa, q.m, q.d, q.s, q.x[1]);
                });
              }
              for (int code : codes) {
                Call call = base;
                call.process = code;
                call.fn = "tailp";
                sw.run(call, [](const Call &q) {
                  return tailp(q.x[0], q.kappa, q.m, q.d, q.s, q.x[1], q.process);
                });
                call.fn = "taild";
                sw.run(call, [](const Call &q) {
                  return taild(q.x[0], q.kappa, q.m, q.d, q.s, q.x[1], q.process);
                });
              }
            }

  // The solver spends up to 40 tail evaluations a call: a smaller grid.
  const double alphas[] = {nan, -inf, -1.0, 0.0, 1e-300, 0.05, 0.5, 0.95, 1.0, inf};
  for (const auto *kappa : {&ones, &odd})
    for (int m : {INT_MIN, -1, 0, 1, 2, 3})
      for (int d : integers)
        for (double alpha : alphas)
          for (double nu : nus)
            for (int code : codes)
              sw.run({.fn = "critval",
                      .x = {alpha, nu},
                      .m = m,
                      .d = d,
                      .process = code,
                      .kappa = kappa->data()},
                     [](const Call &q) {
                       // The literal 2 matches the default of Call::s, so describe prints the
                       // value really used.
                       return critval(q.x[0], q.kappa, q.m, q.d, 2, q.x[1], q.process);
                     });

  // A rule that never applied would pass without testing anything, so each must have matched at
  // least once.
  for (size_t r = 0; r < std::size(rules); ++r)
    EXPECT_GT(sw.applied[r], 0) << "no call exercised: " << rules[r].what;
  std::printf("[sweep] %ld calls; slowest %.3f ms: %s\n", sw.calls, sw.slowest_ms,
              sw.slowest.c_str());
}

// The entry points write out[0..n-1] and nothing around it, with each
// element the value of the function they wrap.
TEST(Sweep, HostEntryPointsWriteOnlyTheirResults) {
  constexpr double fence = -777.0;
  // These are levels, not alphas: the wrapper is compared with critval at 1 - level, so 1.0
  // becomes alpha 0 and -inf becomes inf.
  const double levels[4] = {nan, 0.95, 1.0, -inf};
  for (const auto *kappa : {&ones, &odd})
    for (int m : {INT_MIN, -1, 0, 1, 3})
      for (int d : integers)
        for (double nu : nus)
          for (int n : {INT_MIN, -1, 0, 1, 4}) {
            // Four result slots sit between two guard slots. The entry points receive buf + 1, so
            // a write just before or just after the results changes a fence.
            double buf[6] = {fence, fence, fence, fence, fence, fence};
            scritval(kappa->data(), &d, levels, &m, &nu, buf + 1, &n);
            for (int i = 0; i < 4; ++i) {
              // For n <= 0 every slot must keep its fence. A nu of 0 selects the Gaussian process,
              // and anything else, NaN included, the t process.
              if (i < n)
                EXPECT_BITS(buf[1 + i], critval(1 - levels[i], kappa->data(), m, d, 2, nu,
                                                nu == 0 ? PROC_GAUSSIAN : PROC_TPROCESS));
              else
                EXPECT_BITS(buf[1 + i], fence);
            }
            EXPECT_BITS(buf[0], fence);
            EXPECT_BITS(buf[5], fence);
            // The last coefficient index is m - 1, and it falls in a negative dimension when m - 1
            // > d + 1. So d = 0 with m = 3 is skipped and d = 1 with m = 3 is kept. The wider type
            // keeps INT_MAX + 2 from overflowing.
            if (m > static_cast<long long>(d) + 2) continue;  // NaN tails: covered above
            double out[6] = {fence, fence, fence, fence, fence, fence};
            // With n at most 4, only the first four thresholds are used: NaN, both infinities and
            // 0.0.
            stailp(thresholds, kappa->data(), &m, &d, &nu, out + 1, &n);
            for (int i = 0; i < 4; ++i) {
              if (i >= n) {
                EXPECT_BITS(out[1 + i], fence);
              }
            }
            EXPECT_BITS(out[0], fence);
            EXPECT_BITS(out[5], fence);
          }
}

}  // namespace
