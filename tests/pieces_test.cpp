// Piecewise polynomial rows against closed forms: the pieces of radial
// columns |t - k_j|^D (D = 1, 3, 5) with polynomial terms reproduce the
// direct sums to rounding inside every interval, at the knots and beyond
// the ends; a hand-made table's rows pick the right piece at a knot; bad
// arguments are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

// A radial basis of q = 2 columns on K = 4 knots and its direct value.
struct Basis {
  std::vector<double> knots{-1.0, -0.25, 0.5, 2.0};
  std::vector<double> radial{1.0, -2.0, 0.5, 3.0, 0.25, 1.0, -1.0, -0.75};  // K x q
  std::vector<double> poly;                                                // m x q
  long m = 0;
  int D = 3;
  long K() const { return static_cast<long>(knots.size()); }
  // b_c(t) and the sum of the absolute values of its terms (the scale of
  // its rounding).
  void direct(double t, long c, double *value, double *scale) const {
    long double v = 0, s = 0;
    for (long j = 0; j < K(); ++j) {
      const long double term = radial[j + K() * c] * std::pow(std::fabs(t - knots[j]), D);
      v += term;
      s += std::fabs(term);
    }
    for (long p = 0; p < m; ++p) {
      const long double term = poly[p + m * c] * std::pow(t, static_cast<double>(p));
      v += term;
      s += std::fabs(term);
    }
    *value = static_cast<double>(v);
    *scale = static_cast<double>(s);
  }
};

// Points inside each interval, the knots themselves and points beyond
// the ends, as t (before the shift).
std::vector<double> probe_points(const std::vector<double> &k) {
  std::vector<double> t{k.front() - 3.0, k.front() - 0.1, k.back() + 0.1, k.back() + 3.0};
  for (size_t j = 0; j < k.size(); ++j) {
    t.push_back(k[j]);
    if (j + 1 < k.size())
      for (double u : {0.01, 0.382, 0.5, 0.99}) t.push_back(k[j] + u * (k[j + 1] - k[j]));
  }
  return t;
}

}  // namespace

TEST(RadialPieces, ReproduceTheDirectSumsToRounding) {
  struct Case {
    int D;
    std::vector<double> poly;  // m x 2
    double shift;
  };
  const std::vector<Case> cases = {
      {1, {0.5, 2.0}, 0.0},                            // linear radial, constants
      {3, {0.5, -1.0, 2.0, 0.125}, 0.0},               // the cubic thin plate (m = 2)
      {3, {0.5, -1.0, 2.0, 0.125}, 1.5},               // the same, knots shifted
      {5, {0.5, -1.0, 0.25, 2.0, 0.125, -3.0}, -0.75}  // order 3 (m = 3)
  };
  for (const Case &cs : cases) {
    Basis b;
    b.D = cs.D;
    b.poly = cs.poly;
    b.m = static_cast<long>(cs.poly.size()) / 2;
    const long K = b.K(), q = 2, terms = cs.D + 1;
    std::vector<double> coef(static_cast<size_t>((K + 1) * q * terms), -1.0);
    ASSERT_EQ(g::radial_pieces(b.knots.data(), K, b.radial.data(), b.poly.data(), b.m, q, cs.D,
                               coef.data()),
              g::kOk);
    std::vector<double> shifted(b.knots);
    for (double &v : shifted) v += cs.shift;
    const std::vector<double> t = probe_points(b.knots);
    std::vector<double> x(t);
    for (double &v : x) v += cs.shift;
    const long n = static_cast<long>(x.size());
    std::vector<double> out(static_cast<size_t>(n * q));
    ASSERT_EQ(g::piecewise_rows(shifted.data(), K, cs.shift, coef.data(), q, terms, x.data(), n,
                                out.data()),
              g::kOk);
    for (long c = 0; c < q; ++c)
      for (long i = 0; i < n; ++i) {
        double want, scale;
        b.direct(t[i], c, &want, &scale);
        // The table's coefficients carry the knots' powers up to |k|^D
        // times |t|^p: rounding of 64 eps of the terms' scale, with the
        // shift's rounding of t inside it.
        const double knot_scale = std::pow(std::fabs(t[i]) + 2.0, cs.D) * 16.0;
        EXPECT_NEAR(out[i + n * c], want, 64 * 2.2e-16 * std::max(scale, knot_scale))
            << "D = " << cs.D << " shift = " << cs.shift << " t = " << t[i] << " column " << c;
      }
  }
}

TEST(RadialPieces, EachPieceIsTheSignedExpansion) {
  // One column, one knot at 1, |t - 1|^3 alone: (t - 1)^3 on the right,
  // -(t - 1)^3 on the left, coefficients exactly (-1, 3, -3, 1) and their
  // negatives.
  const double knot = 1.0, radial = 1.0;
  std::vector<double> coef(2 * 4);
  ASSERT_EQ(g::radial_pieces(&knot, 1, &radial, nullptr, 0, 1, 3, coef.data()), g::kOk);
  const double left[4] = {1, -3, 3, -1}, right[4] = {-1, 3, -3, 1};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(coef[0 + 2 * p], left[p]) << p;
    EXPECT_EQ(coef[1 + 2 * p], right[p]) << p;
  }
}

TEST(PiecewiseRows, PickThePieceAtAKnotAndPassNonFinitePoints) {
  // Knots 0 and 1, one column, linear pieces 10 + t, 20 + 2t, 30 + 3t
  // (t = x - 0.5): a knot belongs to the piece on its right.
  const double knots[2] = {0.0, 1.0};
  const double coef[6] = {10, 20, 30, 1, 2, 3};  // 3 intervals x 1 column x 2 terms
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x{-5.0, -1e-300, 0.0, 0.25, 1.0, 7.0, NAN, inf, -inf};
  const std::vector<double> want{10 - 5.5, 10 - 0.5, 20 - 1.0, 20 - 0.5, 30 + 1.5, 30 + 19.5};
  std::vector<double> out(x.size());
  ASSERT_EQ(g::piecewise_rows(knots, 2, 0.5, coef, 1, 2, x.data(), static_cast<long>(x.size()),
                              out.data()),
            g::kOk);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out[i], want[i]) << x[i];
  for (size_t i = want.size(); i < x.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << x[i];
  // No knots: one polynomial everywhere.
  double y = 0;
  const double at = 2.5;
  ASSERT_EQ(g::piecewise_rows(nullptr, 0, 0.5, coef, 1, 1, &at, 1, &y), g::kOk);
  EXPECT_EQ(y, 10);
}

TEST(PiecewiseRows, RefuseBadArguments) {
  const double sorted[3] = {0, 1, 2}, unsorted[3] = {0, 2, 1}, nan_knot[3] = {0, NAN, 2};
  double coef[16] = {}, x = 0.5, out[4] = {};
  const double radial[3] = {1, 1, 1};
  struct Case {
    const double *knots;
    long K;
    long q;
    int terms;
    long n;
  };
  for (const Case &c : {Case{unsorted, 3, 1, 1, 1}, Case{nan_knot, 3, 1, 1, 1},
                        Case{sorted, -1, 1, 1, 1}, Case{sorted, 3, 0, 1, 1},
                        Case{sorted, 3, 1, 0, 1}, Case{sorted, 3, 1, 1, -1}})
    EXPECT_EQ(g::piecewise_rows(c.knots, c.K, 0, coef, c.q, c.terms, &x, c.n, out),
              g::kBadArgument)
        << c.K << " " << c.q << " " << c.terms << " " << c.n;
  struct RCase {
    const double *knots;
    long m;
    long q;
    int degree;
  };
  for (const RCase &c : {RCase{unsorted, 0, 1, 3}, RCase{nan_knot, 0, 1, 3},
                         RCase{sorted, 0, 1, 2}, RCase{sorted, 0, 1, 0}, RCase{sorted, 0, 1, -1},
                         RCase{sorted, -1, 1, 3}, RCase{sorted, 0, 0, 3}})
    EXPECT_EQ(g::radial_pieces(c.knots, 3, radial, nullptr, c.m, c.q, c.degree, coef),
              g::kBadArgument)
        << c.m << " " << c.q << " " << c.degree;
}
