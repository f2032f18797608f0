// Spline and orthogonal polynomial bases against their defining
// properties: B-splines with the intercept are a partition of unity, each
// row nonzero on at most degree + 1 columns, exact cubic B-splines on a
// uniform knot sequence; natural splines span the lines, are linear
// beyond their boundary knots and have zero second derivative at them;
// orthogonal polynomials from Stieltjes coefficients are orthonormal over
// their data; bad arguments are refused.  (The R package's tests check
// the same rows against splines::ns, splines::bs and poly to 1e-12.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

struct Spline {
  std::vector<double> knots;
  double lo, hi;
  int degree;
  bool intercept, natural;
  long q() const { return g::spline_columns(static_cast<long>(knots.size()), degree, intercept, natural); }
  std::vector<double> rows(const std::vector<double> &x, int *status = nullptr) const {
    std::vector<double> out(x.size() * static_cast<size_t>(q()));
    const int s = g::spline_rows(knots.data(), static_cast<long>(knots.size()), lo, hi, degree,
                                 intercept, natural, x.data(), static_cast<long>(x.size()),
                                 out.data());
    if (status) *status = s;
    else EXPECT_EQ(s, g::kOk);
    return out;
  }
};

std::vector<double> points(double a, double b, int n) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = a + (b - a) * i / (n - 1);
  return x;
}

TEST(Basis, BSplinesArePartitionOfUnityWithLocalSupport) {
  // Uneven knots with a double knot, degrees 1 to 5.
  for (int degree = 1; degree <= 5; ++degree) {
    const Spline s{{0.1, 0.35, 0.35, 0.8}, -0.5, 1.5, degree, true, false};
    const std::vector<double> x = points(-0.5, 1.5, 401);
    const std::vector<double> B = s.rows(x);
    const long n = static_cast<long>(x.size()), q = s.q();
    ASSERT_EQ(q, 4 + degree + 1);
    for (long r = 0; r < n; ++r) {
      double sum = 0;
      int nonzero = 0;
      for (long j = 0; j < q; ++j) {
        const double b = B[static_cast<size_t>(r + n * j)];
        EXPECT_GE(b, -1e-15) << "degree " << degree << " x " << x[static_cast<size_t>(r)];
        sum += b;
        nonzero += b != 0;
      }
      EXPECT_NEAR(sum, 1.0, 1e-14) << "degree " << degree << " x " << x[static_cast<size_t>(r)];
      EXPECT_LE(nonzero, degree + 1);
    }
  }
}

TEST(Basis, UniformCubicBSplineIsTheClosedForm) {
  // Interior knots 1 ... 5 on [0, 6]: the B-spline starting at knot 1
  // (column 4 of 9 with the intercept: the first four start at the
  // boundary block) is the uniform cubic B-spline on [1, 5], t^3 / 6 on
  // its first unit.
  const Spline s{{1, 2, 3, 4, 5}, 0, 6, 3, true, false};
  const std::vector<double> x = points(0, 6, 121);
  const std::vector<double> B = s.rows(x);
  const long n = static_cast<long>(x.size());
  for (long r = 0; r < n; ++r) {
    const double t = x[static_cast<size_t>(r)] - 1;
    double want = 0;
    if (t > 0 && t < 1) want = t * t * t / 6;
    else if (t >= 1 && t < 2) want = (-3 * std::pow(t - 1, 3) + 3 * std::pow(t - 1, 2) + 3 * (t - 1) + 1) / 6;
    else if (t >= 2 && t < 3) want = (-3 * std::pow(3 - t, 3) + 3 * std::pow(3 - t, 2) + 3 * (3 - t) + 1) / 6;
    else if (t >= 3 && t < 4) want = std::pow(4 - t, 3) / 6;
    EXPECT_NEAR(B[static_cast<size_t>(r + n * 4)], want, 1e-14) << "x " << x[static_cast<size_t>(r)];
  }
}

TEST(Basis, UpperBoundaryIsContinuousFromTheLeftAndBeyondIsNaN) {
  const Spline s{{0.3, 0.6}, 0, 1, 3, false, false};
  const std::vector<double> B = s.rows({1.0, 1.0 - 1e-9, 1.0 + 1e-9, -1e-9,
                                        std::numeric_limits<double>::quiet_NaN()});
  const long n = 5;
  for (long j = 0; j < s.q(); ++j) {
    EXPECT_NEAR(B[static_cast<size_t>(n * j)], B[static_cast<size_t>(1 + n * j)], 1e-8);
    for (long r = 2; r < n; ++r) EXPECT_TRUE(std::isnan(B[static_cast<size_t>(r + n * j)]));
  }
  EXPECT_EQ(B[static_cast<size_t>(n * (s.q() - 1))], 1.0);  // the last B-spline is 1 at hi
}

// Least squares residual of y on the q columns of B (n rows), by modified
// Gram-Schmidt: the distance of y from their span.
double residual(std::vector<double> B, long n, long q, std::vector<double> y) {
  for (long j = 0; j < q; ++j) {
    double *c = B.data() + n * j;
    double nrm = 0;
    for (long r = 0; r < n; ++r) nrm += c[r] * c[r];
    nrm = std::sqrt(nrm);
    for (long r = 0; r < n; ++r) c[r] /= nrm;
    for (long k = j + 1; k < q; ++k) {
      double *d = B.data() + n * k;
      double dot = 0;
      for (long r = 0; r < n; ++r) dot += c[r] * d[r];
      for (long r = 0; r < n; ++r) d[r] -= dot * c[r];
    }
    double dot = 0;
    for (long r = 0; r < n; ++r) dot += c[r] * y[static_cast<size_t>(r)];
    for (long r = 0; r < n; ++r) y[static_cast<size_t>(r)] -= dot * c[r];
  }
  double s = 0;
  for (double v : y) s += v * v;
  return std::sqrt(s);
}

TEST(Basis, NaturalSplinesAreNaturalAndSpanLines) {
  const Spline s{{0.2, 0.45, 0.5, 0.9}, 0, 1, 3, true, true};
  ASSERT_EQ(s.q(), 6);
  const std::vector<double> x = points(-0.5, 1.5, 201);
  const long n = static_cast<long>(x.size()), q = s.q();
  const std::vector<double> B = s.rows(x);
  // The constant and the line are natural splines: in the span to rounding.
  EXPECT_LT(residual(B, n, q, std::vector<double>(x.size(), 1.0)), 1e-12);
  EXPECT_LT(residual(B, n, q, x), 1e-12);
  // ... and x^2 is not (its second derivative is 2 at the boundaries).
  std::vector<double> x2(x);
  for (double &v : x2) v *= v;
  EXPECT_GT(residual(B, n, q, x2), 1e-3);
  // Zero second derivative at both boundary knots (a central second
  // difference there of step h is O(h) for a cubic with f'' = 0 on one
  // side and linear on the other), and linear beyond them.
  const double h = 1e-5;
  for (double edge : {0.0, 1.0}) {
    const std::vector<double> E = s.rows({edge - h, edge, edge + h});
    for (long j = 0; j < q; ++j) {
      const double d2 = (E[static_cast<size_t>(3 * j)] - 2 * E[static_cast<size_t>(1 + 3 * j)] +
                         E[static_cast<size_t>(2 + 3 * j)]) / (h * h);
      EXPECT_LT(std::abs(d2), 0.1) << "edge " << edge << " column " << j;
    }
  }
  const std::vector<double> L = s.rows({-2, -1, 0, 1, 2, 3});
  for (long j = 0; j < q; ++j) {
    const double *c = L.data() + 6 * j;
    EXPECT_NEAR(c[0] - 2 * c[1] + c[2], 0, 1e-12);
    EXPECT_NEAR(c[3] - 2 * c[4] + c[5], 0, 1e-12);
  }
}

TEST(Basis, NaturalSplineWithoutInterceptSpansTheCentredLine) {
  // Without the intercept the basis is 0 at lo and spans x - lo.
  const Spline s{{0.5}, 0, 2, 3, false, true};
  ASSERT_EQ(s.q(), 2);
  const std::vector<double> x = points(0, 2, 51);
  const std::vector<double> B = s.rows(x);
  EXPECT_EQ(B[0], 0.0);
  EXPECT_EQ(B[51], 0.0);
  EXPECT_LT(residual(B, 51, 2, x), 1e-12);
}

TEST(Basis, OrthogonalPolynomialsAreOrthonormalOverTheirData) {
  // Stieltjes' procedure on uneven data gives alpha and norm2; the rows at
  // the data then have orthonormal columns orthogonal to the constant.
  std::vector<double> x;
  for (int i = 0; i < 30; ++i) x.push_back(std::pow(i / 29.0, 1.7) * 3 - 1);
  const int degree = 5;
  const size_t n = x.size();
  std::vector<double> alpha, norm2{1.0}, pm(n, 0.0), pj(n, 1.0);
  for (int j = 0; j <= degree; ++j) {
    double nn = 0, xp = 0;
    for (size_t i = 0; i < n; ++i) {
      nn += pj[i] * pj[i];
      xp += x[i] * pj[i] * pj[i];
    }
    norm2.push_back(nn);
    if (j == degree) break;
    alpha.push_back(xp / nn);
    for (size_t i = 0; i < n; ++i) {
      const double next = (x[i] - alpha[static_cast<size_t>(j)]) * pj[i] -
                          (j > 0 ? norm2[static_cast<size_t>(j + 1)] / norm2[static_cast<size_t>(j)] : 0) * pm[i];
      pm[i] = pj[i];
      pj[i] = next;
    }
  }
  std::vector<double> P(n * degree);
  ASSERT_EQ(g::poly_rows(alpha.data(), norm2.data(), degree, x.data(), static_cast<long>(n),
                         P.data()), g::kOk);
  for (int a = 0; a < degree; ++a) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += P[i + n * static_cast<size_t>(a)];
    EXPECT_NEAR(s, 0, 1e-12);
    for (int b = 0; b < degree; ++b) {
      double d = 0;
      for (size_t i = 0; i < n; ++i) d += P[i + n * static_cast<size_t>(a)] * P[i + n * static_cast<size_t>(b)];
      EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-12) << a << ", " << b;
    }
  }
}

TEST(Basis, BadArgumentsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> knots;
    double lo, hi;
    int degree;
    bool natural;
  };
  const Case cases[] = {
      {{0.5}, 1, 0, 3, false},        // lo above hi
      {{0.5}, 0, 0, 3, false},        // lo = hi
      {{0.6, 0.4}, 0, 1, 3, false},   // knots descending
      {{1.5}, 0, 1, 3, false},        // a knot beyond hi
      {{nan}, 0, 1, 3, false},        // a knot not finite
      {{0.5}, 0, nan, 3, false},      // a boundary not finite
      {{0.5}, 0, 1, 0, false},        // degree 0
      {{0.5}, 0, 1, g::kMaxSplineOrder, false},  // order above the largest
      {{0.5}, 0, 1, 2, true},         // a natural spline not cubic
  };
  for (const Case &c : cases) {
    const Spline s{c.knots, c.lo, c.hi, c.degree, false, c.natural};
    std::vector<double> out(64);
    const double x = 0.5;
    EXPECT_EQ(g::spline_rows(s.knots.data(), static_cast<long>(s.knots.size()), c.lo, c.hi, c.degree, false, c.natural, &x, 1,
                             out.data()),
              g::kBadArgument);
  }
  const double alpha[] = {0.5, 0.5}, norm2[] = {1, 3, 0.5, 0.1}, zero[] = {1, 3, 0, 0.1};
  double x = 0.5, out[2];
  EXPECT_EQ(g::poly_rows(alpha, norm2, 2, &x, 1, out), g::kOk);
  EXPECT_EQ(g::poly_rows(alpha, zero, 2, &x, 1, out), g::kBadArgument);
  EXPECT_EQ(g::poly_rows(alpha, norm2, 0, &x, 1, out), g::kBadArgument);
}

}  // namespace
