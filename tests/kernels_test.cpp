// Stirling error, deviance term and the two kernels: exact values, branch
// choices and the edge cases of each step.
#include <math.h>

#include <tuple>

#include "exact.h"
#include "kernels/stirlerr_halves.h"
#include "reference.h"
#include "sorvin.h"

namespace {

using exact::inf;
using exact::nan;

TEST(StirlingTable, EveryEntryIsTheNearestDouble) {
  for (const auto &c : ref::load("tables")) {
    if (c.name != "stirlerr_halves") continue;
    const int k = ref::integer(c.args[0]);
    EXPECT_BITS(sorvin::stirlerr_halves[k], static_cast<double>(c.expected)) << k;
  }
  EXPECT_BITS(sorvin::stirlerr_halves[0], 0.0);
}

TEST(Stirlerr, HalfIntegersBelow15AreTableReads) {
  // The index is twice the argument, so k = 29 reads the entry for 14.5, the last half-integer
  // below 15.
  for (int k = 0; k < 30; ++k) EXPECT_BITS(stirlerr(k * 0.5), sorvin::stirlerr_halves[k]);
  EXPECT_BITS(stirlerr(0.5), 0.15342640972002736);
  EXPECT_BITS(stirlerr(14.5), 0.0057462165130101155);
}

TEST(Stirlerr, OtherPointsBelow15UseLogGamma) {
  for (double n : {1.25, 0.1, 3.7, 14.99}) {
    int sign;
    // The grouping is part of the expectation: adding n before the logarithm product is subtracted
    // could round differently and fail the bit comparison.
    const double want = (lgamma_r(n + 1, &sign) - (n + 0.5) * log(n)) + n - 0.9189385332046728;
    EXPECT_BITS(stirlerr(n), want) << n;
  }
}

// Nested evaluation of the series in 1/n, keeping the given number of coefficients; a count other
// than 2, 3 or 4 keeps all five. It must round as stirlerr does, since results are compared bit
// for bit.
double series(double n, int terms) {
  const double S0 = 1.0 / 12, S1 = 1.0 / 360, S2 = 1.0 / 1260, S3 = 1.0 / 1680, S4 = 1.0 / 1188,
               nn = n * n;
  switch (terms) {
    case 2: return (S0 - S1 / nn) / n;
    case 3: return (S0 - (S1 - S2 / nn) / nn) / n;
    case 4: return (S0 - (S1 - (S2 - S3 / nn) / nn) / nn) / n;
    default: return (S0 - (S1 - (S2 - (S3 - S4 / nn) / nn) / nn) / nn) / n;
  }
}

TEST(Stirlerr, SeriesTermsSwitchAtStrictThresholds) {
  const struct {
    double n;
    int terms;
  } cases[] = {{15, 5},   {20.25, 5}, {35, 5},  {35.5, 4}, {80, 4},
               {80.5, 3}, {500, 3},   {501, 2}, {1e10, 2}};
  // A threshold itself still belongs to the longer series: 35 uses five terms and 35.5 four, 80
  // four and 80.5 three, 500 three and 501 two.
  for (auto c : cases) EXPECT_BITS(stirlerr(c.n), series(c.n, c.terms)) << c.n;
  // 15 is not read from the table's last entry.
  EXPECT_NE(stirlerr(15), sorvin::stirlerr_halves[30]);
  // The next term, 1/(360 n^3), is about 3e-33 here, far below the tolerance, so the leading 1/(12
  // n) is enough.
  EXPECT_NEAR(stirlerr(1e10), 1 / 12e10, 1e-26);
}

TEST(Stirlerr, SpecialValues) {
  EXPECT_BITS(stirlerr(0.0), 0.0);
  EXPECT_BITS(stirlerr(-0.0), 0.0);
  EXPECT_BITS(stirlerr(inf), 0.0);
  EXPECT_BITS(stirlerr(nan), nan);
  // Outside the domain: never an index before the table.
  for (double n : {-0.5, -1.0, -14.5, -1e-300, -1e300, -inf}) EXPECT_BITS(stirlerr(n), nan) << n;
}

TEST(Bd0, SeriesAndDirectForms) {
  for (double x : {1e-300, 0.5, 3.0, 1e6, 1e300}) EXPECT_BITS(bd0(x, x), 0.0) << x;
  EXPECT_BITS(bd0(10, 5), (10 * log(10.0 / 5) + 5) - 10);
  // With np = 9 the deviance is 10 log(10/9) + 9 - 10, about 0.0536. The subtraction cancels
  // digits, so this close pair gets a tolerance instead of a bit comparison.
  EXPECT_NEAR(bd0(10, 9), 10 * log(10.0 / 9) - 1, 1e-15);
  // A zero count gives NaN here, so the kernels have to settle x = 0 without calling bd0(0, np).
  EXPECT_BITS(bd0(0, 4), nan);
  EXPECT_BITS(bd0(4, 0), inf);
  EXPECT_BITS(bd0(0, 0), nan);
  EXPECT_BITS(bd0(nan, 1), nan);
  EXPECT_BITS(bd0(1, nan), nan);
}

TEST(Bd0, OverflowingSumEndsTheSeries) {
  // x + np overflows to +inf: the series sum becomes NaN and must end the
  // loop rather than spin on a comparison that never holds.
  EXPECT_BITS(bd0(1e308, 1.05e308), nan);
  EXPECT_BITS(bd0(1.7e308, 1.75e308), nan);
}

TEST(DbinomRaw, ProbabilityZeroAndOneEdges) {
  for (int g : {0, 1}) {
    // g = 1 asks for logarithms, so certainty becomes 0 and impossibility LOG_ZERO.
    const double one = g ? 0.0 : 1.0, zero = g ? LOG_ZERO : 0.0;
    EXPECT_BITS(dbinom_raw(0, 10, 0, 1, g), one);
    EXPECT_BITS(dbinom_raw(3, 10, 0, 1, g), zero);
    EXPECT_BITS(dbinom_raw(10, 10, 0, 1, g), zero);  // p = 0 decides first
    EXPECT_BITS(dbinom_raw(10, 10, 1, 0, g), one);
    EXPECT_BITS(dbinom_raw(3, 10, 1, 0, g), zero);
    EXPECT_BITS(dbinom_raw(0, 10, 0, 0, g), one);
    EXPECT_BITS(dbinom_raw(11, 10, 0.5, 0.5, g), zero);
    EXPECT_BITS(dbinom_raw(-1, 10, 0.5, 0.5, g), zero);
    // n = 0: both count-zero forms give 0 (on the log scale as -0.0, from
    // -0 - 0 and 0 times a negative logarithm).
    for (double p : {0.05, 0.5, 0.95}) EXPECT_EQ(dbinom_raw(0, 0, p, 1 - p, g), one) << p;
  }
}

TEST(DbinomRaw, CountZeroAndFullCountForms) {
  EXPECT_BITS(dbinom_raw(0, 10, 0.5, 0.5, 0), 0x1p-10);
  // bd0(10, 9.5) is 10 log(10/9.5) - 0.5, and adding n p = 0.5 leaves -10 log 0.95, so the result
  // is 0.95^10 without taking the logarithm of q directly.
  EXPECT_BITS(dbinom_raw(0, 10, 0.05, 0.95, 0), exp(-bd0(10, 10 * 0.95) - 10 * 0.05));
  // A full count mirrors a zero count with p and q exchanged, hence the same expression as above.
  EXPECT_BITS(dbinom_raw(10, 10, 0.95, 0.05, 0), exp(-bd0(10, 10 * 0.95) - 10 * 0.05));
  EXPECT_BITS(dbinom_raw(0, 10, 0.5, 0.5, 1), 10 * log(0.5));
  EXPECT_BITS(dbinom_raw(10, 10, 0.5, 0.5, 1), 10 * log(0.5));
  EXPECT_NEAR(dbinom_raw(0, 10, 0.05, 0.95, 0), pow(0.95, 10), 1e-15);
}

TEST(DbinomRaw, SaddlePointCaseFollowsItsSteps) {
  // The count 2.5 checks that the saddle-point form also accepts non-integer x.
  for (auto [x, n, p] : {std::tuple{3.0, 10.0, 0.3}, {2.5, 10.0, 0.3}, {50.0, 100.0, 0.5}}) {
    const double q = 1 - p, m = n - x;
    const double lc = ((stirlerr(n) - stirlerr(x)) - stirlerr(m)) - bd0(x, n * p) - bd0(m, n * q);
    const double f = ((x * 6.283185307179586) * m) / n;
    EXPECT_BITS(dbinom_raw(x, n, p, q, 0), exp(lc) / sqrt(f));
    // The log form is built from lc, not from the log of the density, so it stays finite where
    // exp(lc) would underflow.
    EXPECT_BITS(dbinom_raw(x, n, p, q, 1), -0.5 * log(f) + lc);
  }
  EXPECT_NEAR(dbinom_raw(3, 10, 0.3, 0.7, 0), 120 * pow(0.3, 3) * pow(0.7, 7), 1e-15);
}

TEST(DpoisRaw, EdgesAndGeneralCase) {
  EXPECT_BITS(dpois_raw(0, 0, 0), 1.0);
  EXPECT_BITS(dpois_raw(0, 0, 1), 0.0);
  EXPECT_BITS(dpois_raw(2, 0, 1), LOG_ZERO);
  // NaN fails the test for x = 0, so with a zero mean it counts as an impossible value and gives
  // 0, not NaN.
  EXPECT_BITS(dpois_raw(nan, 0, 0), 0.0);
  EXPECT_BITS(dpois_raw(0, 2.5, 1), -2.5);
  EXPECT_BITS(dpois_raw(0, 2.5, 0), exp(-2.5));
  EXPECT_BITS(dpois_raw(-1, 3, 0), 0.0);
  EXPECT_BITS(dpois_raw(-1, 3, 1), LOG_ZERO);
  const double lc = -stirlerr(3) - bd0(3, 3), f = 3 * 6.283185307179586;
  EXPECT_BITS(dpois_raw(3, 3, 0), exp(lc) / sqrt(f));
  EXPECT_BITS(dpois_raw(3, 3, 1), lc + (-0.5 * log(f)));
  // 3^3 / 3! is 4.5, so the Poisson log probability at 3 with mean 3 is log(4.5) - 3.
  EXPECT_NEAR(dpois_raw(3, 3, 1), log(4.5) - 3, 1e-15);
  EXPECT_BITS(dpois_raw(3, -1, 1), nan);  // negative mean: log of a negative ratio
}

}  // namespace
