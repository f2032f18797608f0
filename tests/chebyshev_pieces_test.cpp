// Chebyshev tables of piecewise polynomials against the polynomials they
// are built from: every piece (short, long, far from 0) reproduced to
// rounding between its points, a break's row taken from the piece on its
// right, the last break's from the last piece, NaN outside the range; a
// polynomial of a degree above the table's not reproduced (what a host's
// check of a declared degree relies on); bad arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

// Column c on piece i: a polynomial of degree `degree` in (x - breaks[i]),
// different on every piece and column (so a wrong piece shows).
struct Pieces {
  std::vector<double> breaks;
  int degree;
  double value(long i, long c, double x) const {
    const double u = x - breaks[static_cast<size_t>(i)];
    double v = 0;
    for (int p = degree; p >= 0; --p) v = v * u + (1.0 + 0.37 * p + 0.11 * i - 0.5 * c) / (p + 1);
    return v;
  }
  long piece(double x) const {
    long i = 0;
    while (i + 2 < static_cast<long>(breaks.size()) && breaks[static_cast<size_t>(i + 1)] <= x) ++i;
    return i;
  }
};

// The table of q columns of `p` with `terms` points a piece.
std::vector<double> table(const Pieces &p, int terms, long q) {
  const long nb = static_cast<long>(p.breaks.size()), P = nb - 1;
  std::vector<double> x(static_cast<size_t>(P * terms)), values(x.size() * q),
      coef(static_cast<size_t>(terms * P * q));
  EXPECT_EQ(g::chebyshev_points(p.breaks.data(), nb, terms, x.data()), g::kOk);
  for (long i = 0; i < P; ++i)
    for (int k = 0; k < terms; ++k) {
      const double xk = x[static_cast<size_t>(i * terms + k)];
      EXPECT_GE(xk, p.breaks[static_cast<size_t>(i)]);
      EXPECT_LE(xk, p.breaks[static_cast<size_t>(i + 1)]);
      if (k > 0) {
        EXPECT_LT(x[static_cast<size_t>(i * terms + k - 1)], xk);
      }
      for (long c = 0; c < q; ++c)
        values[static_cast<size_t>(i * terms + k + P * terms * c)] = p.value(i, c, xk);
    }
  EXPECT_EQ(g::chebyshev_pieces(p.breaks.data(), nb, terms, values.data(), q, coef.data()), g::kOk);
  return coef;
}

// The largest error of the table's rows at x over the polynomials' scale.
double worst(const Pieces &p, int terms, long q, const std::vector<double> &x) {
  const std::vector<double> coef = table(p, terms, q);
  const long n = static_cast<long>(x.size()), nb = static_cast<long>(p.breaks.size());
  std::vector<double> out(static_cast<size_t>(n * q));
  EXPECT_EQ(g::chebyshev_rows(p.breaks.data(), nb, terms, coef.data(), q, x.data(), n, out.data()),
            g::kOk);
  double err = 0;
  for (long r = 0; r < n; ++r)
    for (long c = 0; c < q; ++c) {
      const double want = p.value(p.piece(x[static_cast<size_t>(r)]), c, x[static_cast<size_t>(r)]);
      err = std::max(err, std::fabs(out[static_cast<size_t>(r + n * c)] - want) /
                              std::max(1.0, std::fabs(want)));
    }
  return err;
}

// Points inside every piece (golden-ratio positions) and every break.
std::vector<double> probe(const std::vector<double> &b) {
  std::vector<double> x;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    for (int k = 1; k <= 5; ++k) {
      const double u = std::fmod(k * 0.6180339887498949, 1.0);
      x.push_back(b[i] + u * (b[i + 1] - b[i]));
    }
    x.push_back(b[i]);
  }
  x.push_back(b.back());
  return x;
}

TEST(ChebyshevPieces, ReproducesEachPieceToRounding) {
  struct Case {
    std::vector<double> breaks;
    int degree;
  };
  const std::vector<Case> cases = {
      {{0.0, 0.1, 0.35, 0.36, 1.0}, 3},   // uneven, one piece of 0.01
      {{-2.0, -1.0, 0.5, 3.0}, 2},        // a quadratic spline (ps with m = 1)
      {{1e6, 1e6 + 1e-3, 1e6 + 3e-3}, 3},  // short pieces far from 0
      {{0.0, 1.0}, 0},                    // one constant piece
      {{0.0, 0.5, 1.0}, 5}};
  for (const auto &cs : cases) {
    const Pieces p{cs.breaks, cs.degree};
    EXPECT_LT(worst(p, cs.degree + 1, 2, probe(cs.breaks)), 1e-13) << "degree " << cs.degree << " from " << cs.breaks[0];
    // More points than the degree needs: still exact.
    EXPECT_LT(worst(p, cs.degree + 3, 2, probe(cs.breaks)), 1e-13) << "degree " << cs.degree;
  }
}

TEST(ChebyshevPieces, TooLowADegreeIsNotReproduced) {
  // A cubic tabulated as a quadratic: off by far more than rounding
  // between the points (the interpolation error is the leading
  // coefficient, above 0.5 here, times (h/2)^3 T_3(t) / 4: up to 0.016 on
  // pieces of length 1).
  const Pieces p{{0.0, 1.0, 2.0, 3.0}, 3};
  EXPECT_GT(worst(p, 3, 1, probe(p.breaks)), 1e-4);
}

TEST(ChebyshevPieces, BreaksEndsAndOutside) {
  const Pieces p{{0.0, 1.0, 2.0}, 2};
  const std::vector<double> coef = table(p, 3, 1);
  const std::vector<double> x = {1.0, 2.0, 0.0, -1e-12, 2.0 + 1e-12, NAN, INFINITY};
  std::vector<double> out(x.size());
  ASSERT_EQ(g::chebyshev_rows(p.breaks.data(), 3, 3, coef.data(), 1, x.data(), 7, out.data()),
            g::kOk);
  EXPECT_NEAR(out[0], p.value(1, 0, 1.0), 1e-14);  // the piece on the right
  EXPECT_NEAR(out[1], p.value(1, 0, 2.0), 1e-14);  // the last piece
  EXPECT_NEAR(out[2], p.value(0, 0, 0.0), 1e-14);
  // The two pieces differ at the break, so the right one was taken.
  EXPECT_GT(std::fabs(p.value(0, 0, 1.0) - p.value(1, 0, 1.0)), 0.1);
  for (size_t r = 3; r < x.size(); ++r) EXPECT_TRUE(std::isnan(out[r])) << r;
}

TEST(ChebyshevPieces, RefusesBadArguments) {
  double x[64], v[64] = {0}, c[64], o[4];
  const double good[] = {0.0, 1.0}, tie[] = {0.0, 0.0, 1.0}, back[] = {1.0, 0.0},
               inf[] = {0.0, INFINITY};
  EXPECT_EQ(g::chebyshev_points(tie, 3, 2, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_points(back, 2, 2, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_points(inf, 2, 2, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_points(good, 1, 2, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_points(good, 2, 0, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_points(good, 2, g::kMaxChebyshevTerms + 1, x), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_pieces(good, 2, 2, v, 0, c), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_pieces(good, 1, 2, v, 1, c), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_pieces(tie, 3, 2, v, 1, c), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_pieces(good, 2, 2, nullptr, 1, c), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_rows(tie, 3, 2, c, 1, x, 1, o), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_rows(good, 2, 2, c, 1, x, -1, o), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_rows(good, 2, 2, nullptr, 1, x, 1, o), g::kBadArgument);
  EXPECT_EQ(g::chebyshev_rows(good, 2, 2, c, 1, nullptr, 0, nullptr), g::kOk);
}

}  // namespace
