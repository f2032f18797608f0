// Gamma, chi-square, beta and F densities: sentinels, branch choices and
// the factor-times-kernel composition, bit for bit.
#include <math.h>

#include "exact.h"
#include "sorvin.h"

namespace {

using exact::inf;
using exact::nan;

// A bad shape, rate or degrees of freedom gives 0.0 even with g = 1, where 0.0 read as a log
// density would mean density 1, so log-scale results need valid parameters to be meaningful.
TEST(Densities, InvalidParameterIsPlainZeroOnBothScales) {
  for (int g : {0, 1}) {
    EXPECT_BITS(dgamma(1, 0, 1, g), 0.0);
    EXPECT_BITS(dgamma(1, 2, -1, g), 0.0);
    // Both x and the shape are out of range here: the parameter check must come first, since the
    // support check would give LOG_ZERO for g = 1.
    EXPECT_BITS(dgamma(-1, -1, 1, g), 0.0);
    EXPECT_BITS(dchisq(1, 0, g), 0.0);
    EXPECT_BITS(dchisq(1, -1, g), 0.0);
    EXPECT_BITS(dbeta(0.5, 0, 2, g), 0.0);
    EXPECT_BITS(dbeta(0.5, 2, -1, g), 0.0);
    EXPECT_BITS(dbeta(2, -1, 2, g), 0.0);
    EXPECT_BITS(df(1, 0, 5, g), 0.0);
    EXPECT_BITS(df(1, 3, -1, g), 0.0);
    for (double x : {inf, nan}) EXPECT_BITS(df(x, 0, 5, g), 0.0);
  }
}

TEST(Densities, OutsideTheSupportIsTheZeroResult) {
  for (int g : {0, 1}) {
    const double zero = g ? LOG_ZERO : 0.0;
    // x = 0 counts as outside for every shape, even 0.5, whose density is unbounded there, and 1,
    // whose density tends to the rate.
    for (double shape : {0.5, 1.0, 3.0}) EXPECT_BITS(dgamma(0, shape, 1, g), zero);
    EXPECT_BITS(dgamma(-1, 2, 1, g), zero);
    EXPECT_BITS(dchisq(0, 3, g), zero);
    for (double x : {1.0, 0.0, 1.5, -0.5}) EXPECT_BITS(dbeta(x, 2, 3, g), zero) << x;
    EXPECT_BITS(dbeta(0, 0.5, 0.5, g), zero);
    EXPECT_BITS(df(0, 3, 5, g), zero);
    EXPECT_BITS(df(-1, 3, 5, g), zero);
  }
}

TEST(Dgamma, BranchesAndRateZero) {
  for (double x : {0.3, 2.0, 7.5}) {
    // Below shape 1 the kernel takes the shape itself as its count, not shape - 1, which would be
    // negative; the factor shape / x makes up the difference.
    EXPECT_BITS(dgamma(x, 0.5, 1, 0), (dpois_raw(0.5, x, 0) * 0.5) / x);
    EXPECT_BITS(dgamma(x, 0.5, 1, 1), log(0.5 / x) + dpois_raw(0.5, x, 1));
    EXPECT_BITS(dgamma(x, 3.5, 2, 0), 2 * dpois_raw(2.5, x * 2, 0));
    EXPECT_BITS(dgamma(x, 3.5, 2, 1), log(2.0) + dpois_raw(2.5, x * 2, 1));
    EXPECT_BITS(dgamma(x, 1, 1.5, 0), 1.5 * exp(-(x * 1.5)));
    EXPECT_BITS(dgamma(x, 1, 1.5, 1), log(1.5) + -(x * 1.5));
    EXPECT_BITS(dgamma(x, 2, 0, 0), 0.0);
    EXPECT_BITS(dgamma(x, 2, 0, 1), -inf);
    EXPECT_BITS(dgamma(x, 0.5, 0, 1), LOG_ZERO);
    EXPECT_BITS(dgamma(x, 1, 0, 0), 0.0);
  }
}

TEST(Dchisq, BranchesAndAgreementWithGamma) {
  for (double x : {0.01, 1.0, 3.84, 40.0}) {
    EXPECT_BITS(dchisq(x, 2, 0), exp(-(x * 0.5)) * 0.5);
    EXPECT_BITS(dchisq(x, 2, 1), -(x * 0.5) - 0.6931471805599453);
    EXPECT_BITS(dchisq(x, 1, 0), (dpois_raw(0.5, x * 0.5, 0) * 0.5) / x);
    EXPECT_BITS(dchisq(x, 3, 0), dpois_raw(0.5, x * 0.5, 0) * 0.5);
    // Chi-square with k degrees is gamma with shape k / 2 and rate 0.5; the two may round
    // differently, hence a relative bound here instead of equal bits.
    for (double k : {1.0, 3.0, 7.0, 20.0})
      for (int g : {0, 1})
        EXPECT_NEAR(dchisq(x, k, g), dgamma(x, k / 2, 0.5, g),
                    4e-16 * fabs(dgamma(x, k / 2, 0.5, g)) + 1e-300);
  }
}

TEST(Dbeta, FactorAndKernelByShapeBranch) {
  const double x = 0.3, y = 1 - x;
  // Each shape below 1 keeps its full value in the kernel instead of losing 1, and the factor
  // corrects for it: here the size is 0.5 + 0.5 = 1.
  EXPECT_BITS(dbeta(x, 0.5, 0.5, 0),
              dbinom_raw(0.5, 1.0, x, y, 0) * ((0.5 * 0.5) / (((0.5 + 0.5) * x) * y)));
  EXPECT_BITS(dbeta(x, 0.5, 2, 0), dbinom_raw(0.5, (2 + 0.5) - 1, x, y, 0) * (0.5 / x));
  EXPECT_BITS(dbeta(x, 2, 0.5, 0), dbinom_raw(1, (0.5 + 2) - 1, x, y, 0) * (0.5 / y));
  // Count 1 of size 3 at x = 0.3 gives 3 * 0.3 * 0.49 = 0.441; times the factor 4 this is 1.764,
  // the density 12 x (1 - x)^2.
  EXPECT_BITS(dbeta(x, 2, 3, 0), dbinom_raw(1, (3 - 1) + (2 - 1), x, y, 0) * ((2 + 3) - 1));
  EXPECT_BITS(dbeta(x, 2, 3, 1), log((2 + 3) - 1.0) + dbinom_raw(1, 3, x, y, 1));
  EXPECT_NEAR(dbeta(0.3, 0.5, 0.5, 0), 1 / (M_PI * sqrt(0.3 * 0.7)), 1e-15);
}

TEST(Dbeta, UniformAndPowerShapes) {
  for (double x : {0.01, 0.05, 0.3, 0.95, 0.999}) {
    EXPECT_BITS(dbeta(x, 1, 1, 0), 1.0);
    EXPECT_BITS(dbeta(x, 1, 1, 1), 0.0);
    EXPECT_NEAR(dbeta(x, 1, 4, 0), 4 * pow(1 - x, 3), 1e-14);
    EXPECT_NEAR(dbeta(x, 4, 1, 0), 4 * pow(x, 3), 1e-14);
    EXPECT_NEAR(dbeta(x, 0.5, 2, 0), dbeta(1 - x, 2, 0.5, 0), 1e-12 * dbeta(x, 0.5, 2, 0));
  }
}

TEST(Df, FactorAndKernelByFirstDegrees) {
  for (double x : {0.2, 1.0, 4.0}) {
    // q comes from the shared reciprocal, not from 1 - p, which could change its last bits; x = 1
    // gives dd = 0.1, p = 0.3, q = 0.7.
    const double m = 3, n = 7, dd = 1 / ((x * m) + n), p = (x * m) * dd, q = n * dd;
    EXPECT_BITS(df(x, m, n, 0),
                dbinom_raw((m - 2) * 0.5, ((n + m) - 2) * 0.5, p, q, 0) * ((m * q) * 0.5));
    const double m1 = 1, d1 = 1 / ((x * m1) + n), p1 = (x * m1) * d1, q1 = n * d1;
    EXPECT_BITS(df(x, m1, n, 1), log((m1 * m1 * q1) / ((p1 + p1) * (n + m1))) +
                                     dbinom_raw(m1 * 0.5, (n + m1) * 0.5, p1, q1, 1));
    EXPECT_NEAR(df(x, 2, 5, 0), pow(5 / (5 + 2 * x), 5 / 2.0 + 1), 1e-15);
  }
  EXPECT_NEAR(df(1, 3, 7, 1), log(df(1, 3, 7, 0)), 1e-15);
}

TEST(Df, HugeFirstDegreesTakeTheFullCountCase) {
  // Size rounds to the count: the kernel's x = n form, finite.
  const double v = df(1, 1e20, 1, 0);
  EXPECT_TRUE(std::isfinite(v));
  // 1e20 + 1 rounds to 1e20, so count and size are both 5e19 while q stays near 1e-20, and the
  // factor is about 0.5.
  const double dd = 1 / ((1 * 1e20) + 1), p = 1e20 * dd, q = 1 * dd;
  EXPECT_BITS(v,
              dbinom_raw((1e20 - 2) * 0.5, ((1 + 1e20) - 2) * 0.5, p, q, 0) * ((1e20 * q) * 0.5));
}

}  // namespace
