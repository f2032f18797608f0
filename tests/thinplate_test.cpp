// Thin-plate rows against their definition: the Green's function's
// constants in closed form, the rows against a direct long-double sum with
// std::log in one, two and three dimensions (points on knots, far away and
// at tiny distances among them), the same bits whatever the threads, NaN
// rows for non-finite points, bad arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(ThinPlate, ConstantsAreTheGreensFunctions) {
  // d = 2, m = 2: r^2 log r / (8 pi); d = 1, m = 2: |r|^3 / 12; d = 3,
  // m = 2: -r / (8 pi); d = 2, m = 3: -r^4 log r / (128 pi); d = 1, m = 3:
  // -|r|^5 / 240; d = 4, m = 3: r^2 log r / (64 pi^2); d = 1, m = 1:
  // -|r| / 2 (each up to the sign convention, Delta^m eta = delta).
  struct Case {
    int m, d;
    double want;
  } cases[] = {{2, 2, 1 / (8 * kPi)},     {2, 1, 1.0 / 12},         {2, 3, -1 / (8 * kPi)},
               {3, 2, -1 / (128 * kPi)},  {3, 1, -1.0 / 240},       {3, 4, 1 / (64 * kPi * kPi)},
               {1, 1, -0.5}};
  for (const Case &c : cases)
    EXPECT_NEAR(g::thinplate_constant(c.m, c.d), c.want, 1e-15 * std::fabs(c.want))
        << "m = " << c.m << ", d = " << c.d;
  EXPECT_TRUE(std::isnan(g::thinplate_constant(1, 2)));
  EXPECT_TRUE(std::isnan(g::thinplate_constant(2, 0)));
}

// A random spline of order m in d covariates: K knots in [-1, 1]^d, the
// monomials of degree below m, q columns of weights.
struct Spline {
  int d, m;
  long K, q;
  std::vector<double> knots, weights, shift;
  std::vector<int> powers;
  long M = 0;
  // shifted: a shift of up to 10 in each coordinate (else none, so a
  // point on a knot is at distance 0 exactly).
  Spline(int d_, int m_, long K_, long q_, unsigned seed, bool shifted = true)
      : d(d_), m(m_), K(K_), q(q_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    knots.resize(K * d);
    for (double &v : knots) v = u(rng);
    shift.resize(d);
    for (double &v : shift) v = shifted ? 10 * u(rng) : 0.0;
    // Monomials of degree below m, by a count in base m.
    std::vector<std::vector<int>> mono;
    std::vector<int> e(d, 0);
    for (;;) {
      int total = 0;
      for (int k : e) total += k;
      if (total < m) mono.push_back(e);
      int k = 0;
      while (k < d && ++e[k] == m) e[k++] = 0;
      if (k == d) break;
    }
    M = static_cast<long>(mono.size());
    powers.resize(M * d);
    for (long t = 0; t < M; ++t)
      for (int k = 0; k < d; ++k) powers[t + M * k] = mono[t][k];
    weights.resize((K + M) * q);
    for (double &v : weights) v = u(rng);
  }
  g::ThinPlate plate(int threads) const {
    g::ThinPlate tp;
    tp.d = d;
    tp.order = m;
    tp.K = K;
    tp.knots = knots.data();
    tp.shift = shift.data();
    tp.M = M;
    tp.powers = powers.data();
    tp.q = q;
    tp.weights = weights.data();
    tp.eta = g::thinplate_constant(m, d);
    tp.threads = threads;
    return tp;
  }
  // Column c at the point y (d numbers, before the shift) in long double,
  // and the sum of its terms' sizes.
  void direct(const double *y, long c, long double *value, long double *scale) const {
    const long double eta = g::thinplate_constant(m, d);
    long double v = 0, s = 0;
    for (long j = 0; j < K; ++j) {
      long double r2 = 0;
      for (int k = 0; k < d; ++k) {
        const long double h = static_cast<long double>(y[k]) - shift[k] - knots[j + K * k];
        r2 += h * h;
      }
      long double e = 0;
      if (r2 > 0) {
        const long double r = std::sqrt(r2);
        e = std::pow(r, 2 * m - d);
        if (d % 2 == 0) e *= std::log(r);
      }
      const long double t = eta * e * weights[j + (K + M) * c];
      v += t;
      s += std::fabs(t);
    }
    for (long t = 0; t < M; ++t) {
      long double p = 1;
      for (int k = 0; k < d; ++k)
        for (int i = 0; i < powers[t + M * k]; ++i) p *= static_cast<long double>(y[k]) - shift[k];
      const long double w = p * weights[K + t + (K + M) * c];
      v += w;
      s += std::fabs(w);
    }
    *value = v;
    *scale = s;
  }
};

// Points: random ones in and beyond the knots' box, two far away, every tenth knot
// exactly, points within 1e-9 and 1e-160 of a knot (the log's small and
// subnormal-adjacent distances), n odd so a block is short.
std::vector<double> points(const Spline &sp, long *n) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-3, 3);
  std::vector<std::vector<double>> pts;
  for (int i = 0; i < 37; ++i) {
    std::vector<double> p(sp.d);
    for (int k = 0; k < sp.d; ++k) p[k] = u(rng) + sp.shift[k];
    pts.push_back(p);
  }
  // Far away: distances of 1e4 and 3e5 (other binary exponents of r2).
  for (double far : {1e4, -3e5}) {
    std::vector<double> p(sp.d, far);
    pts.push_back(p);
  }
  for (long j = 0; j < sp.K; j += 10) {
    for (double off : {0.0, 1e-9, 1e-160}) {
      std::vector<double> p(sp.d);
      for (int k = 0; k < sp.d; ++k) p[k] = sp.knots[j + sp.K * k] + sp.shift[k] + (k ? 0 : off);
      pts.push_back(p);
    }
  }
  *n = static_cast<long>(pts.size());
  std::vector<double> x(*n * sp.d);
  for (long i = 0; i < *n; ++i)
    for (int k = 0; k < sp.d; ++k) x[i + *n * k] = pts[i][k];
  return x;
}

TEST(ThinPlate, RowsAreTheDirectSums) {
  struct Case {
    int d, m;
    long K, q;
    bool shifted;
  } cases[] = {{2, 2, 300, 29, false}, {2, 2, 300, 29, true}, {2, 3, 130, 7, true},
               {1, 2, 70, 5, true},     {3, 2, 90, 4, false},  {3, 3, 65, 9, true},
               {2, 2, 1, 1, true}};
  for (const Case &c : cases) {
    const Spline sp(c.d, c.m, c.K, c.q, 5 + c.d * 10 + c.m, c.shifted);
    long n = 0;
    const std::vector<double> x = points(sp, &n);
    std::vector<double> out(n * c.q);
    ASSERT_EQ(g::thinplate_rows(sp.plate(1), x.data(), n, out.data()), g::kOk);
    for (long i = 0; i < n; ++i) {
      std::vector<double> y(c.d);
      for (int k = 0; k < c.d; ++k) y[k] = x[i + n * k];
      for (long col = 0; col < c.q; ++col) {
        long double want, scale;
        sp.direct(y.data(), col, &want, &scale);
        // Rounding of each term, a few ulp each, summed: 1e-14 of the
        // terms' sizes; a wrong log or power is off by far more.
        EXPECT_NEAR(out[i + n * col], static_cast<double>(want),
                    static_cast<double>(1e-14 * scale) + 1e-300)
            << "d = " << c.d << ", m = " << c.m << ", point " << i << ", column " << col;
      }
    }
  }
}

TEST(ThinPlate, SameBitsWhateverTheThreads) {
  const Spline sp(2, 2, 700, 30, 17);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-12, 12);
  const long n = 1003;
  std::vector<double> x(2 * n);
  for (double &v : x) v = u(rng);
  std::vector<double> one(n * sp.q);
  ASSERT_EQ(g::thinplate_rows(sp.plate(1), x.data(), n, one.data()), g::kOk);
  for (int threads : {2, 3, 7}) {
    std::vector<double> many(n * sp.q);
    ASSERT_EQ(g::thinplate_rows(sp.plate(threads), x.data(), n, many.data()), g::kOk);
    EXPECT_EQ(one, many) << threads << " threads";
  }
  // A point's row does not depend on its neighbours in the call.
  std::vector<double> single(sp.q);
  const double y[2] = {x[500], x[500 + n]};
  ASSERT_EQ(g::thinplate_rows(sp.plate(1), y, 1, single.data()), g::kOk);
  for (long c = 0; c < sp.q; ++c) EXPECT_EQ(single[c], one[500 + n * c]);
}

TEST(ThinPlate, NonFinitePointsAndBadArguments) {
  const Spline sp(2, 2, 20, 3, 1);
  const double x[6] = {0.1, NAN, INFINITY, 0.2, 0.3, 0.4};
  std::vector<double> out(9);
  ASSERT_EQ(g::thinplate_rows(sp.plate(0), x, 3, out.data()), g::kOk);
  for (long c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::isfinite(out[0 + 3 * c]));
    EXPECT_TRUE(std::isnan(out[1 + 3 * c]));
    EXPECT_TRUE(std::isnan(out[2 + 3 * c]));
  }
  EXPECT_EQ(g::thinplate_rows(sp.plate(0), x, 0, nullptr), g::kOk);
  g::ThinPlate bad = sp.plate(0);
  bad.order = 1;  // 2m <= d
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
  bad = sp.plate(0);
  bad.q = 0;
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
  bad = sp.plate(0);
  bad.weights = nullptr;
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
  bad = sp.plate(0);
  bad.eta = NAN;
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
  std::vector<double> knots = sp.knots;
  knots[3] = NAN;
  bad = sp.plate(0);
  bad.knots = knots.data();
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
  std::vector<int> powers = sp.powers;
  powers[1] = -1;
  bad = sp.plate(0);
  bad.powers = powers.data();
  EXPECT_EQ(g::thinplate_rows(bad, x, 3, out.data()), g::kBadArgument);
}

}  // namespace
