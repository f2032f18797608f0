// Sphere areas, the tube sum and the three processes' tails and dispatch.
#include <math.h>

#include <climits>
#include <vector>

#include "exact.h"
#include "reference.h"
#include "sorvin.h"
#include "tube/sphere_area_table.h"

namespace {

using exact::inf;
using exact::nan;
using Tail = double (*)(double, const double *, int, int, int, double);

// One row per process, so the tube-sum tests below can run the same checks on all three. The code
// must select the same p and d when passed to tailp and taild.
struct Process {
  const char *name;
  Tail p, d;
  int code;
  double c, nu;  // a point inside the range and a valid nu
};
// The uniform process gets c = 0.4 because its tail is 0 once |c| reaches 1; even the largest
// multiple used below, 1.3 * 0.4 = 0.52, stays inside.
const Process processes[] = {
    {"gaussian", tailp_gaussian, taild_gaussian, PROC_GAUSSIAN, 1.7, 0.0},
    {"tprocess", tailp_tprocess, taild_tprocess, PROC_TPROCESS, 1.7, 9.0},
    {"uniform", tailp_uniform, taild_uniform, PROC_UNIFORM, 0.4, 9.0},
};

TEST(Area, TableEntriesAndFormula) {
  for (const auto &c : ref::load("tables")) {
    if (c.name != "sphere_area_table") continue;
    const int j = ref::integer(c.args[0]);
    EXPECT_BITS(sorvin::sphere_area_table[j], static_cast<double>(c.expected)) << j;
  }
  for (int j = 0; j <= 9; ++j) EXPECT_BITS(area(j), sorvin::sphere_area_table[j]);
  // A table convention: the general formula 2 pi^(j/2) / Gamma(j/2) would tend to 0 at j = 0.
  EXPECT_BITS(area(0), 1.0);
  EXPECT_BITS(area(3), 12.566370614359172);
  int sign;
  // 10 is the first dimension past the table. The constant is log(pi), and the grouping of the
  // operations matters because the result is compared bit for bit.
  EXPECT_BITS(area(10), 2 * exp(((10 * 1.1447298858494002) * 0.5) - lgamma_r(10 * 0.5, &sign)));
}

TEST(Area, NegativeDimensionHasNoSphere) {
  for (int d : {-1, -2, -9, INT_MIN}) EXPECT_BITS(area(d), nan) << d;
  EXPECT_BITS(area(INT_MAX), 0.0);  // exp underflows
}

TEST(TubeSum, NoCoefficientsGiveZero) {
  const double k[1] = {1.0};
  for (const auto &pr : processes)
    for (int m : {0, -1, INT_MIN}) {
      EXPECT_BITS(pr.p(pr.c, k, m, 3, 2, pr.nu), 0.0) << pr.name;
      EXPECT_BITS(pr.d(pr.c, k, m, 3, 2, pr.nu), 0.0) << pr.name;
    }
}

// Coefficient i belongs to dimension j = d + 1 - i. In {0, 1} with d = 1 the second coefficient
// has j = 1, the same as the only one in {1} with d = 0, so the results must match. Negative zero
// compares equal to 0 and has to be skipped too.
TEST(TubeSum, SkippedCoefficientStillUsesItsDimension) {
  const double one[1] = {1.0}, zero_one[2] = {0.0, 1.0}, negzero_one[2] = {-0.0, 1.0};
  for (const auto &pr : processes)
    for (Tail f : {pr.p, pr.d}) {
      const double want = f(pr.c, one, 1, 0, 2, pr.nu);
      EXPECT_BITS(f(pr.c, zero_one, 2, 1, 2, pr.nu), want) << pr.name;
      EXPECT_BITS(f(pr.c, negzero_one, 2, 1, 2, pr.nu), want) << pr.name;
    }
}

// Only s == 2 doubles. Multiplying by 2 is exact in binary here, so a bit comparison is fair.
TEST(TubeSum, TwoSidedDoublesEveryOtherSidednessDoesNot) {
  const double k[3] = {2.5, 1.25, 1.0};
  for (const auto &pr : processes)
    for (Tail f : {pr.p, pr.d}) {
      const double two = f(pr.c, k, 3, 2, 2, pr.nu);
      for (int s : {1, 0, 3, -2}) EXPECT_BITS(f(pr.c, k, 3, 2, s, pr.nu) * 2, two) << pr.name;
    }
}

TEST(TubeSum, NaNCoefficientGivesNaN) {
  const double k[3] = {1.0, nan, 1.0};
  for (const auto &pr : processes)
    for (Tail f : {pr.p, pr.d}) EXPECT_BITS(f(pr.c, k, 3, 2, 2, pr.nu), nan) << pr.name;
}

TEST(TubeSum, NegativeDimensionsGiveNaN) {
  // m > d + 2 reaches j < 0: no area exists; never a read outside the table.
  const double k[4] = {1.0, 1.0, 1.0, 1.0};
  // With m = 4 and d = 1 the dimensions run 2, 1, 0, -1, so just the last term is out of range,
  // and its NaN must survive the sum.
  for (const auto &pr : processes)
    for (Tail f : {pr.p, pr.d}) {
      EXPECT_BITS(f(pr.c, k, 4, 1, 2, pr.nu), nan) << pr.name;
      EXPECT_BITS(f(pr.c, k, 2, INT_MIN, 2, pr.nu), nan) << pr.name;
    }
}

TEST(TubeSum, ExtremeDimensionsDoNotOverflow) {
  const double k[2] = {1.0, 1.0};
  for (const auto &pr : processes)
    for (Tail f : {pr.p, pr.d}) {
      // j = 2^31 and 2^31 - 1: computed in a wide type; the value is what
      // the arithmetic gives there.
      const double v = f(pr.c, k, 2, INT_MAX, 2, pr.nu);
      // The area underflows to 0 at this size, so a term divided by it can be infinite, or NaN if
      // its numerator is 0 as well. Both are accepted; a negative value is not.
      EXPECT_TRUE(std::isnan(v) || v >= 0) << pr.name;
    }
}

// With d = 0 the single term has j = 1 and area(1) = 2, which the two-sided factor cancels,
// leaving P(|Z| > c).
TEST(Gaussian, OneDimensionIsTheNormalTail) {
  const double k[1] = {1.0};
  EXPECT_NEAR(tailp_gaussian(1.96, k, 1, 0, 2, 0), 0.04999579029644087, 1e-15);
  EXPECT_NEAR(taild_gaussian(1.96, k, 1, 0, 2, 0), 2 * exp(-1.96 * 1.96 / 2) / sqrt(2 * M_PI),
              1e-15);
  for (double nu : {0.0, 5.0, -1.0, nan, inf})
    EXPECT_BITS(tailp_gaussian(1.96, k, 1, 0, 2, nu), tailp_gaussian(1.96, k, 1, 0, 2, 0));
  // At c = 0 every chi-square factor is 1.
  const double k3[3] = {4.0, 0.0, 1.0};
  // The dimensions are 3, 2 and 1, with the middle one skipped: 2 * (4 / 12.566 + 1 / 2) is about
  // 1.637. The sum is not clamped to 1.
  EXPECT_BITS(tailp_gaussian(0, k3, 3, 2, 2, 0), 2 * ((4.0 / area(3)) + (1.0 / area(1))));
}

TEST(Tprocess, OneDimensionIsTheStudentTail) {
  const double k[1] = {1.0};
  // P(|T_10| > 2.228138851986274) = 0.05.
  EXPECT_NEAR(tailp_tprocess(2.228138851986274, k, 1, 0, 2, 10), 0.05, 1e-13);
  EXPECT_BITS(tailp_tprocess(0, k, 1, 0, 2, 10), 2 * (1.0 / area(1)));
  // Large nu approaches the Gaussian.
  const double k2[2] = {3.0, 1.0};
  EXPECT_NEAR(tailp_tprocess(2.5, k2, 2, 1, 2, 1e7), tailp_gaussian(2.5, k2, 2, 1, 2, 0), 1e-6);
}

// A coordinate of a uniform point on the sphere in three dimensions is itself uniform on [-1, 1],
// so the two-sided tail is 1 - c, its density is 1, and the one-sided tail is half as large.
TEST(Uniform, OneDimensionWithNuThreeIsLinear) {
  const double k[1] = {1.0};
  for (double c : {0.05, 0.3, 0.77}) {
    EXPECT_NEAR(tailp_uniform(c, k, 1, 0, 2, 3), 1 - c, 1e-15);
    EXPECT_NEAR(taild_uniform(c, k, 1, 0, 2, 3), 1, 1e-13);
    EXPECT_NEAR(tailp_uniform(c, k, 1, 0, 1, 3), (1 - c) / 2, 1e-15);
  }
  for (double c : {1.0, -1.0, 1.5}) EXPECT_BITS(tailp_uniform(c, k, 1, 0, 2, 3), 0.0);
  EXPECT_BITS(tailp_uniform(0, k, 1, 0, 2, 3), 2 * (1.0 / area(1)));
}

// Central difference with a step relative to c. It is taken as p(c - h) - p(c + h) because the
// tail falls as c grows, which makes the slope comparable to a positive density.
TEST(Tails, DensityIsTheNegativeDerivative) {
  const double k[3] = {6.0, 2.5, 1.0};
  for (const auto &pr : processes)
    for (double c : {pr.c * 0.6, pr.c, pr.c * 1.3}) {
      const double h = 1e-5 * c;
      const double slope =
          (pr.p(c - h, k, 3, 2, 2, pr.nu) - pr.p(c + h, k, 3, 2, 2, pr.nu)) / (2 * h);
      const double dens = pr.d(c, k, 3, 2, 2, pr.nu);
      EXPECT_NEAR(slope, dens, 1e-7 * fabs(dens)) << pr.name << " c=" << c;
    }
}

TEST(Dispatch, SelectsByCodeAndPassesArgumentsUnchanged) {
  const double k[3] = {6.0, 2.5, 1.0};
  for (const auto &pr : processes)
    for (int s : {1, 2})
      for (double c : {0.2, pr.c}) {
        EXPECT_BITS(tailp(c, k, 3, 2, s, pr.nu, pr.code), pr.p(c, k, 3, 2, s, pr.nu));
        EXPECT_BITS(taild(c, k, 3, 2, s, pr.nu, pr.code), pr.d(c, k, 3, 2, s, pr.nu));
      }
  // Codes just outside the valid range, a negated one and the int limits: an unknown code gives 0,
  // not NaN.
  for (int code : {0, 399, 403, -401, INT_MIN, INT_MAX}) {
    EXPECT_BITS(tailp(1.5, k, 3, 2, 2, 5, code), 0.0);
    EXPECT_BITS(taild(1.5, k, 3, 2, 2, 5, code), 0.0);
  }
}

// The Gaussian and t tails as the plain sums give them,
// S sum kappa_i (1 - F_j) / area(j), from the exported distribution
// functions.
double plain_sum(bool gaussian, double c, const std::vector<double> &k, int d, int s, double nu) {
  // The terms are added in index order with the same grouping as the tails, since the caller
  // compares bits. When F is close to 1, 1 - F cancels and keeps only an absolute accuracy near
  // 1e-16, so small results lose their digits.
  double sum = 0;
  for (int i = 0; i < static_cast<int>(k.size()); ++i) {
    if (k[i] == 0) continue;
    const int j = d + 1 - i;
    const double dj = j;
    const double upper =
        gaussian ? 1 - igamma((c * c) * 0.5, dj * 0.5) : 1 - pf((c * c) / dj, dj, nu);
    sum = sum + (k[i] * upper) / area(j);
  }
  return s == 2 ? 2 * sum : sum;
}

TEST(Tails, AtOrAboveTheSwitchTheSumKeepsItsBits) {
  // From c = 0 into the far tail (to about 1e-306 for the Gaussian-like
  // tails): where the plain sum is at least 2^-20 the tail is that sum
  // bit for bit; below it the tail of positive coefficients is positive,
  // and within a few percent of the sum where the sum still has digits.
  const std::vector<std::vector<double>> kappas = {
      {1.0}, {2.7, 1.0}, {5.5, 3.25, 1.0}, {0.0, 1.5}, {-0.5, 1.0}, {40.0, 12.0, 6.5, 2.0, 1.0}};
  int same = 0, far = 0;
  for (const auto &k : kappas)
    for (int s : {1, 2})
      for (double nu : {0.0, 3.0, 30.0, 1e4}) {
        const bool gaussian = nu == 0;
        const int m = static_cast<int>(k.size()), d = m - 1;
        // Only the first coefficient of a row is ever negative here. Such a row can have a
        // negative sum far out, so no sign is demanded of it.
        const bool positive = k[0] >= 0;
        // The added 0.01 moves c off 0 and the factor then widens the steps. The 37.5 limit keeps
        // the Gaussian tail, about exp(-c * c / 2), above the smallest normal double; the heavier
        // t tails can go on to 1000.
        for (double c = 0; c < (gaussian || nu > 100 ? 37.5 : 1e3); c = c * 1.02 + 0.01) {
          const double plain = plain_sum(gaussian, c, k, d, s, nu);
          const double got = gaussian ? tailp_gaussian(c, k.data(), m, d, s, nu)
                                      : tailp_tprocess(c, k.data(), m, d, s, nu);
          const int proc = gaussian ? PROC_GAUSSIAN : PROC_TPROCESS;
          EXPECT_BITS(tailp(c, k.data(), m, d, s, nu, proc), got);
          if (plain >= 0x1p-20) {
            EXPECT_BITS(got, plain) << c << " " << nu;
            ++same;
          } else {
            if (positive) {
              EXPECT_GT(got, 0) << c << " " << nu;
            }
            // At 1e-12 the cancelled sum still has a few digits, enough for a 5 percent check;
            // below that only the sign is tested.
            if (plain > 1e-12) {
              EXPECT_NEAR(got / plain, 1.0, 0.05) << c << " " << nu;
            }
            ++far;
          }
        }
      }
  // Guards against a grid that hardly reaches one of the two branches and so passes without
  // testing it.
  EXPECT_GT(same, 1000);
  EXPECT_GT(far, 1000);
}

}  // namespace
