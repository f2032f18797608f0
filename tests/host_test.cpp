// The .C entry points: what they write, and nothing else.
#include <math.h>

#include <vector>

#include "exact.h"
#include "sorvin.h"

namespace {

using exact::nan;

// No call here should produce this value, so a slot still holding its exact bits was not written.
constexpr double untouched = -12345.0;

TEST(Host, NoLevelsWriteNothing) {
  const double k[1] = {1.0}, lv[1] = {0.95};
  const int d = 0, m = 1;
  const double nu = 0;
  for (int n : {0, -1}) {
    double out[2] = {untouched, untouched};
    // scritval takes d, then the levels, then m, while stailp takes m before d; both are int
    // pointers, so a swap would still compile.
    scritval(k, &d, lv, &m, &nu, out, &n);
    stailp(lv, k, &m, &d, &nu, out, &n);
    EXPECT_BITS(out[0], untouched);
    EXPECT_BITS(out[1], untouched);
  }
}

TEST(Host, CritvalPerLevelAndProcessByNu) {
  const double k[1] = {1.0}, levels[4] = {0.95, 1.0, 0.0, 1.5};
  const int d = 0, m = 1, n = 4;
  double out[5] = {0, 0, 0, 0, untouched};
  for (double nu : {0.0, 10.0, nan}) {
    scritval(k, &d, levels, &m, &nu, out, &n);
    // NaN compares unequal to 0, so it goes to the t process together with 10.
    const int proc = nu == 0 ? PROC_GAUSSIAN : PROC_TPROCESS;
    // The tail area is written 1 - 0.95 because the literal 0.05 is a different double and could
    // change the last bits.
    EXPECT_BITS(out[0], critval(1 - 0.95, k, 1, 0, 2, nu, proc));
    // 1 - level is 0, 1 and -0.5 here, and each must give exactly 2.0.
    for (int i = 1; i < 4; ++i) EXPECT_BITS(out[i], 2.0);
    EXPECT_BITS(out[4], untouched);
  }
  const double nu10 = 10;
  scritval(k, &d, levels, &m, &nu10, out, &n);
  EXPECT_NEAR(out[0], 2.228138851986274, 1e-8);
}

TEST(Host, TailpPerThresholdTwoSided) {
  const double k[2] = {3.0, 1.0}, c[3] = {1.96, 2.5, 0.0};
  const int d = 1, m = 2, n = 3;
  for (double nu : {0.0, 12.0}) {
    double out[4] = {0, 0, 0, untouched};
    stailp(c, k, &m, &d, &nu, out, &n);
    for (int i = 0; i < 3; ++i)
      EXPECT_BITS(out[i], tailp(c[i], k, 2, 1, 2, nu, nu == 0 ? PROC_GAUSSIAN : PROC_TPROCESS));
    EXPECT_BITS(out[3], untouched);
  }
}

TEST(Host, CritvalAndTailpAreInverse) {
  const double k[3] = {8.0, 3.0, 1.0}, levels[3] = {0.9, 0.95, 0.99};
  const int d = 2, m = 3, n = 3;
  for (double nu : {0.0, 25.0}) {
    double c[3], back[3];
    scritval(k, &d, levels, &m, &nu, c, &n);
    stailp(c, k, &m, &d, &nu, back, &n);
    // Dividing by the tail area makes the tolerance relative: at level 0.99 it allows an error of
    // 1e-11 in 0.01.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i] / (1 - levels[i]), 1.0, 1e-9);
  }
}

TEST(Host, InputsAreNotWritten) {
  double k[2] = {4.0, 2.0};
  const double levels[2] = {0.3, 0.95};
  const int d = -1, m = 2, n = 2;
  const double nu = 0;
  double out[2];
  scritval(k, &d, levels, &m, &nu, out, &n);
  EXPECT_BITS(k[0], 4.0);
  EXPECT_BITS(k[1], 2.0);
}

}  // namespace
