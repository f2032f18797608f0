// Incomplete gamma and beta ratios, F and normal distribution functions:
// clamps, regime edges, and the bounds on every loop.
#include <math.h>

#include "exact.h"
#include "reference.h"
#include "sorvin.h"

namespace {

using exact::inf;
using exact::nan;

// |got - want| within n ulps of want.
::testing::AssertionResult within_ulps(double got, double want, double n) {
  const double e = ref::ulps(got, want);
  if (e <= n) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is " << e << " ulps from " << want;
}

TEST(Igamma, AtOrBelowZeroIsZeroForAnyShape) {
  for (double x : {0.0, -0.0, -3.0, -inf})
    for (double a : {0.5, 1.0, 7.0, -2.0, nan, inf}) EXPECT_BITS(igamma(x, a), 0.0);
}

TEST(Igamma, RecursionBelowShapeOne) {
  for (double x : {0.05, 0.3, 2.0, 30.0}) {
    EXPECT_BITS(igamma(x, 0.5), igamma(x, 1.5) + dgamma(x, 1.5, 1.0, 0));
    EXPECT_BITS(igamma(x, -0.5),
                (igamma(x, 1.5) + dgamma(x, 1.5, 1.0, 0)) + dgamma(x, 0.5, 1.0, 0));
  }
  EXPECT_TRUE(within_ulps(igamma(0.3, 0.5), erf(sqrt(0.3)), ref::ulp::few));
}

TEST(Igamma, SeriesAndFractionRegimes) {
  // x = 1 with a = 1: series; x = a = 2: continued fraction; x = 2, a = 3: series.
  EXPECT_TRUE(within_ulps(igamma(1, 1), 1 - exp(-1.0), ref::ulp::few));
  EXPECT_TRUE(within_ulps(igamma(0.5, 1), 1 - exp(-0.5), ref::ulp::few));
  EXPECT_TRUE(within_ulps(igamma(2, 2), 1 - 3 * exp(-2.0), ref::ulp::few));
  EXPECT_TRUE(within_ulps(igamma(2, 3), 1 - 5 * exp(-2.0), ref::ulp::few));
  EXPECT_BITS(igamma(nan, 2), nan);
  EXPECT_BITS(igamma(2, nan), nan);
  EXPECT_BITS(igamma(inf, 2), nan);  // the fraction's 1/x is 0: inf * 0 in the prefactor
}

TEST(Igamma, UnendingRecursionIsNaN) {
  // Shapes that adding 1 never brings to 1, or only after more than a
  // thousand levels.
  for (double a : {-inf, -1e300, -1e17, -1000.5}) EXPECT_BITS(igamma(0.5, a), nan) << a;
  EXPECT_FALSE(std::isnan(igamma(0.5, -999.5)));
}

TEST(Igamma, LoopsStopAtTheirCaps) {
  // The series just below the shape and the fraction just above it need
  // about 7 sqrt(a) terms: beyond the caps at these shapes.
  EXPECT_BITS(igamma(1e17, 1.00000001e17), nan);
  EXPECT_BITS(igamma(1e10 * (1 - 1e-12), 1e10), nan);
  EXPECT_BITS(igamma(1e14, 1e14), nan);
  // Shapes up to 1e8 converge well within them.
  EXPECT_NEAR(igamma(1e8 * (1 - 1e-9), 1e8), 0.5000093, 1e-6);
  EXPECT_NEAR(igamma(1e8, 1e8), 0.5000133, 1e-6);
}

TEST(Ibeta, ClampsAtTheEnds) {
  for (double a : {2.0, -1.0, nan})
    for (double b : {3.0, nan}) {
      EXPECT_BITS(ibeta(0, a, b), 0.0);
      EXPECT_BITS(ibeta(-1, a, b), 0.0);
      EXPECT_BITS(ibeta(1, a, b), 1.0);
      EXPECT_BITS(ibeta(2, a, b), 1.0);
    }
  EXPECT_BITS(ibeta(nan, 2, 3), nan);
}

TEST(Ibeta, TailChoiceAndClosedForms) {
  EXPECT_TRUE(within_ulps(ibeta(0.5, 1, 2), 0.75, ref::ulp::few));  // on the switch point
  auto poly = [](double x) {
    return 6 * x * x * (1 - x) * (1 - x) + 4 * x * x * x * (1 - x) + x * x * x * x;
  };
  EXPECT_TRUE(within_ulps(ibeta(0.3, 2, 3), poly(0.3), ref::ulp::few));
  EXPECT_TRUE(within_ulps(ibeta(0.9, 2, 3), poly(0.9), ref::ulp::few));
  EXPECT_TRUE(within_ulps(ibeta(0.7, 1, 1), 0.7, ref::ulp::few));
  // Mirror: I_x(a, b) = 1 - I_(1-x)(b, a).
  EXPECT_NEAR(ibeta(0.2, 3.5, 9), 1 - ibeta(0.8, 9, 3.5), 1e-15);
}

TEST(Ibeta, StalledFractionsEndInNaN) {
  // Shapes far beyond the fraction's reach within its cap.
  EXPECT_BITS(ibeta(0.5, 1e14, 1e14), nan);
  EXPECT_BITS(ibeta(0.5, 1e300, 1e300), nan);
  EXPECT_BITS(ibeta(0.5, inf, 2), nan);
  // A negative shape returns what the fraction settles on (here 43/48)
  // instead of looping.
  EXPECT_NEAR(ibeta(0.5, -3, 2), 43.0 / 48.0, 1e-15);
  EXPECT_NEAR(ibeta(0.5, 1e8, 1e8), 0.5, 1e-12);
}

TEST(Pf, ClampsOnTheBetaArgument) {
  EXPECT_BITS(pf(0, 3, 5), 0.0);
  EXPECT_BITS(pf(-1, 1, 3), 0.0);   // y = -0.5
  EXPECT_BITS(pf(-5, 1, 3), 1.0);   // y = 2.5
  EXPECT_BITS(pf(inf, 3, 5), nan);  // y = inf/inf
  EXPECT_BITS(pf(nan, 3, 5), nan);
  EXPECT_TRUE(within_ulps(pf(3, 2, 2), 0.75, ref::ulp::few));
  for (double k : {1.0, 2.0, 7.0, 40.0, 1e4})
    EXPECT_TRUE(within_ulps(pf(1, k, k), 0.5, ref::ulp::tens)) << k;
  for (double x : {0.1, 1.0, 9.0}) EXPECT_BITS(pf(x, 4, 6), ibeta((x * 4) / ((x * 4) + 6), 2, 3));
}

TEST(MutPnorm, MeanIsExactlyOneHalf) {
  for (double s : {1.0, 0.0, -2.0, nan, inf}) EXPECT_BITS(mut_pnorm(3, 3, s), 0.5);
  EXPECT_BITS(mut_pnorm(inf, inf, 1), 0.5);
  EXPECT_BITS(mut_pnorm(1, 0, inf), 0.5);  // z = 0 takes erfc
}

TEST(MutPnorm, BranchesAndDegenerateScale) {
  EXPECT_BITS(mut_pnorm(1, 0, 1), (erf(1 / 1.4142135623730951) + 1) * 0.5);
  EXPECT_BITS(mut_pnorm(-1, 0, 1), erfc(1 / 1.4142135623730951) * 0.5);
  EXPECT_NEAR(mut_pnorm(1, 0, 1) + mut_pnorm(-1, 0, 1), 1.0, 2e-16);
  EXPECT_BITS(mut_pnorm(-37, 0, 1), erfc(37 / 1.4142135623730951) * 0.5);
  EXPECT_GT(mut_pnorm(-37, 0, 1), 5e-300);
  EXPECT_BITS(mut_pnorm(1, 0, 0), 1.0);
  EXPECT_BITS(mut_pnorm(-1, 0, 0), 0.0);
  EXPECT_NEAR(mut_pnorm(1.3, 0.2, -1.5), 1 - mut_pnorm(1.3, 0.2, 1.5), 2e-16);
  EXPECT_BITS(mut_pnorm(nan, 0, 1), nan);
  EXPECT_BITS(mut_pnorm(1, 0, nan), nan);
}

}  // namespace
