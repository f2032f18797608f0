// Tensor-product spline rows against their definition: a margin's
// piecewise polynomial by direct sums of powers, the row-wise Kronecker
// product in mgcv's column order (the last margin fastest), Householder
// reflections against the explicit product of I - w w', a dense map and
// offset, NaN rows for non-finite points, the same bits in a batch as
// alone, bad arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

// A random piecewise basis: K breaks in [lo, hi], q columns of degree d.
struct Margin {
  std::vector<double> breaks, origin, width, coef;
  g::PiecewiseBasis basis;
  Margin(long K, long q, int d, double lo, double hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (long i = 0; i < K; ++i) breaks.push_back(lo + (hi - lo) * (i + 0.3 * u(rng) + 0.5) / K);
    for (long i = 0; i <= K; ++i) {
      origin.push_back(i == 0 ? breaks[0] : breaks[i - 1]);
      width.push_back(i == 0 || i == K ? hi - lo : breaks[i] - breaks[i - 1]);
    }
    coef.resize((K + 1) * q * (d + 1));
    for (double &v : coef) v = u(rng);
    basis.K = K;
    basis.breaks = breaks.data();
    basis.origin = origin.data();
    basis.width = width.data();
    basis.q = q;
    basis.degree = d;
    basis.coef = coef.data();
  }
  // Column c at x by a direct sum of powers of the local variable.
  double value(double x, long c) const {
    long at = 0;
    while (at < basis.K && breaks[at] <= x) ++at;
    const double t = (x - origin[at]) / width[at];
    long double sum = 0;
    for (int p = 0; p <= basis.degree; ++p)
      sum += static_cast<long double>(coef[at + (basis.K + 1) * (c + basis.q * p)]) *
             std::pow(static_cast<long double>(t), p);
    return static_cast<double>(sum);
  }
};

TEST(TensorRows, MarginIsItsPiecewisePolynomial) {
  Margin m(6, 4, 3, 2.0, 20.0, 1u);
  // Points inside each interval, on each break (which starts the interval
  // above it) and beyond both ends.
  std::vector<double> x = {-5.0, 1.0, 20.5, 31.0};
  for (double b : m.breaks) {
    x.push_back(b);
    x.push_back(b + 0.25);
    x.push_back(std::nextafter(b, -1e300));
  }
  const long n = static_cast<long>(x.size());
  std::vector<double> out(n * 4);
  ASSERT_EQ(g::piecewise_basis_rows(m.basis, x.data(), n, n, out.data()), g::kOk);
  for (long i = 0; i < n; ++i)
    for (long c = 0; c < 4; ++c) {
      const double want = m.value(x[i], c);
      EXPECT_NEAR(out[i + n * c], want, 1e-12 * (1 + std::fabs(want))) << "x = " << x[i];
    }
}

TEST(TensorRows, KroneckerLastMarginFastestThenMapAndOffset) {
  Margin a(4, 3, 3, 0.0, 1.0, 2u), b(5, 4, 2, -1.0, 1.0, 3u);
  const g::PiecewiseBasis margins[2] = {a.basis, b.basis};
  const long raw = 12, n = 7, cols = 5;
  std::mt19937 rng(4u);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  std::vector<double> x(n * 2), map(raw * cols), offset(cols);
  for (double &v : x) v = u(rng);
  for (double &v : map) v = u(rng);
  for (double &v : offset) v = u(rng);
  g::TensorRows t;
  t.m = 2;
  t.margins = margins;
  t.cols = raw;
  std::vector<double> plain(n * raw), mapped(n * cols);
  ASSERT_EQ(g::tensor_rows(t, x.data(), n, plain.data()), g::kOk);
  t.cols = cols;
  t.map = map.data();
  t.offset = offset.data();
  ASSERT_EQ(g::tensor_rows(t, x.data(), n, mapped.data()), g::kOk);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < 3; ++j)
      for (long k = 0; k < 4; ++k) {
        const double want = a.value(x[i], j) * b.value(x[i + n], k);
        EXPECT_NEAR(plain[i + n * (j * 4 + k)], want, 1e-12 * (1 + std::fabs(want)));
      }
    for (long c = 0; c < cols; ++c) {
      long double want = -offset[c];
      for (long j = 0; j < raw; ++j) want += static_cast<long double>(plain[i + n * j]) * map[j + raw * c];
      EXPECT_NEAR(mapped[i + n * c], static_cast<double>(want), 1e-12);
    }
  }
}

TEST(TensorRows, ReflectionsAreTheProductOfHouseholderMatrices) {
  // Two unit-norm-squared-2 vectors (I - w w' orthogonal needs |w|^2 = 2),
  // the rows times H1 H2 less their first two columns, then a map.
  Margin a(3, 3, 3, 0.0, 1.0, 5u), b(2, 3, 3, 0.0, 1.0, 6u);
  const g::PiecewiseBasis margins[2] = {a.basis, b.basis};
  const long raw = 9, h = 2, n = 300;
  std::mt19937 rng(7u);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> w(raw * h);
  for (long r = 0; r < h; ++r) {
    double s = 0;
    for (long j = 0; j < raw; ++j) s += (w[j + raw * r] = u(rng)) * w[j + raw * r];
    for (long j = 0; j < raw; ++j) w[j + raw * r] *= std::sqrt(2 / s);
  }
  std::vector<double> x(n * 2);
  for (double &v : x) v = 0.5 + 0.7 * u(rng);
  g::TensorRows t;
  t.m = 2;
  t.margins = margins;
  t.cols = raw;
  std::vector<double> plain(n * raw), reflected(n * (raw - h));
  ASSERT_EQ(g::tensor_rows(t, x.data(), n, plain.data()), g::kOk);
  t.h = h;
  t.householder = w.data();
  t.cols = raw - h;
  ASSERT_EQ(g::tensor_rows(t, x.data(), n, reflected.data()), g::kOk);
  // Q = H1 H2 explicitly; the rows times Q's columns past h.
  std::vector<long double> Q(raw * raw, 0);
  for (long j = 0; j < raw; ++j) Q[j + raw * j] = 1;
  for (long r = 0; r < h; ++r) {
    std::vector<long double> next(Q);
    for (long i = 0; i < raw; ++i)
      for (long k = 0; k < raw; ++k) {
        long double s = 0;
        for (long j = 0; j < raw; ++j) s += Q[i + raw * j] * w[j + raw * r];
        next[i + raw * k] = Q[i + raw * k] - s * w[k + raw * r];
      }
    Q = next;
  }
  double worst = 0;
  for (long i = 0; i < n; ++i)
    for (long c = 0; c < raw - h; ++c) {
      long double want = 0;
      for (long j = 0; j < raw; ++j) want += plain[i + n * j] * Q[j + raw * (c + h)];
      worst = std::max(worst, std::fabs(reflected[i + n * c] - static_cast<double>(want)));
    }
  EXPECT_LT(worst, 1e-13);
  // One point alone gives the same bits as in the batch (a block of its own).
  std::vector<double> one(raw - h);
  const double p[2] = {x[150], x[150 + n]};
  ASSERT_EQ(g::tensor_rows(t, p, 1, one.data()), g::kOk);
  for (long c = 0; c < raw - h; ++c) EXPECT_EQ(one[c], reflected[150 + n * c]);
}

TEST(TensorRows, NonFinitePointsGiveNaNRows) {
  Margin a(3, 2, 3, 0.0, 1.0, 8u), b(3, 2, 3, 0.0, 1.0, 9u);
  const g::PiecewiseBasis margins[2] = {a.basis, b.basis};
  const double x[6] = {0.5, NAN, 0.2, INFINITY, 0.3, 0.4};  // n = 3: columns x, z
  g::TensorRows t;
  t.m = 2;
  t.margins = margins;
  t.cols = 4;
  std::vector<double> out(12);
  ASSERT_EQ(g::tensor_rows(t, x, 3, out.data()), g::kOk);
  for (long c = 0; c < 4; ++c) {
    EXPECT_TRUE(std::isnan(out[0 + 3 * c]));  // z = inf
    EXPECT_TRUE(std::isnan(out[1 + 3 * c]));  // x = NaN
    EXPECT_TRUE(std::isfinite(out[2 + 3 * c]));
  }
}

TEST(TensorRows, RefusesBadArguments) {
  Margin a(3, 2, 3, 0.0, 1.0, 10u);
  const double x[1] = {0.5};
  double out[4];
  g::TensorRows t;
  t.m = 1;
  t.margins = &a.basis;
  t.cols = 2;
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kOk);
  t.cols = 3;  // no map: the columns must be the raw ones
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  t.cols = 1;
  t.h = 1;  // h > 0 without vectors
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  const double w[2] = {1, 1};
  t.householder = w;
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kOk);
  t.h = 2;  // every column reflected away
  t.cols = 0;
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  t.h = 0;
  t.cols = 2;
  t.m = 0;
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  t.m = 1;
  std::swap(a.breaks[0], a.breaks[1]);  // not ascending
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  std::swap(a.breaks[0], a.breaks[1]);
  a.width[1] = 0;  // a width not positive
  EXPECT_EQ(g::tensor_rows(t, x, 1, out), g::kBadArgument);
  a.width[1] = 0.5;
  EXPECT_EQ(g::piecewise_basis_rows(a.basis, x, 2, 1, out), g::kBadArgument);  // ld < n
}

}  // namespace

namespace {

// A Chebyshev margin: the table of q polynomial pieces of degree d (the
// column c on piece i is sum_p a[p] (x - break_i)^p with a from the seed),
// built from its values at the table's own points.
struct ChebyshevMargin {
  std::vector<double> breaks, coef, a;
  long q;
  int d;
  g::PiecewiseBasis basis;
  ChebyshevMargin(long q_, int d_, unsigned seed) : q(q_), d(d_) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    breaks = {0.0, 0.3, 0.45, 1.0, 1.6};
    const long pieces = static_cast<long>(breaks.size()) - 1, terms = d + 1;
    a.resize(pieces * q * terms);
    for (double &v : a) v = u(rng);
    std::vector<double> x(pieces * terms), values(pieces * terms * q);
    EXPECT_EQ(g::chebyshev_points(breaks.data(), pieces + 1, terms, x.data()), g::kOk);
    for (long k = 0; k < pieces * terms; ++k)
      for (long c = 0; c < q; ++c) values[k + pieces * terms * c] = value(x[k], c, k / terms);
    coef.resize(terms * pieces * q);
    EXPECT_EQ(g::chebyshev_pieces(breaks.data(), pieces + 1, terms, values.data(), q, coef.data()),
              g::kOk);
    basis.K = pieces + 1;
    basis.breaks = breaks.data();
    basis.q = q;
    basis.terms = terms;
    basis.chebyshev = coef.data();
  }
  double value(double x, long c, long piece) const {
    long double sum = 0;
    for (int p = d; p >= 0; --p)
      sum = sum * (x - breaks[piece]) + a[(piece * q + c) * (d + 1) + p];
    return static_cast<double>(sum);
  }
  long piece_of(double x) const {
    long i = 0;
    while (i + 2 < static_cast<long>(breaks.size()) && breaks[i + 1] <= x) ++i;
    return i;
  }
};

}  // namespace

// A margin given as a Chebyshev table gives its pieces' values inside the
// breaks (in a product with a margin of powers, in blocks) and NaN rows
// beyond them.
TEST(TensorRows, ChebyshevMarginInAProduct) {
  ChebyshevMargin a(3, 3, 11u);
  Margin b(3, 2, 2, -1.0, 1.0, 12u);
  const g::PiecewiseBasis margins[2] = {a.basis, b.basis};
  g::TensorRows t;
  t.m = 2;
  t.margins = margins;
  t.cols = 6;
  // More points than a block, so the last block is a short one.
  const long n = 300;
  std::vector<double> x(2 * n);
  for (long i = 0; i < n; ++i) {
    x[i] = -0.1 + 1.8 * i / (n - 1);  // past both ends of the table
    x[n + i] = std::sin(0.7 * i);
  }
  std::vector<double> out(n * 6);
  ASSERT_EQ(g::tensor_rows(t, x.data(), n, out.data()), g::kOk);
  for (long i = 0; i < n; ++i) {
    const bool inside = x[i] >= 0.0 && x[i] <= 1.6;
    for (long j = 0; j < 3; ++j)
      for (long c = 0; c < 2; ++c) {
        const double got = out[i + n * (j * 2 + c)];
        if (!inside) {
          EXPECT_TRUE(std::isnan(got)) << "x = " << x[i];
          continue;
        }
        const double want = a.value(x[i], j, a.piece_of(x[i])) * b.value(x[n + i], c);
        EXPECT_NEAR(got, want, 1e-12 * (1 + std::fabs(want))) << "x = " << x[i];
      }
  }
  // The margin alone at a stride other than its points' count.
  std::vector<double> one(2 * 3 * 2, -1.0);
  const double at[2] = {0.3, 1.2};
  ASSERT_EQ(g::piecewise_basis_rows(a.basis, at, 2, 4, one.data()), g::kOk);
  for (long c = 0; c < 3; ++c)
    for (long i = 0; i < 2; ++i)
      EXPECT_NEAR(one[i + 4 * c], a.value(at[i], c, a.piece_of(at[i])), 1e-12);
  // Too few breaks or terms beyond the table's are refused.
  g::PiecewiseBasis bad = a.basis;
  bad.K = 1;
  EXPECT_EQ(g::piecewise_basis_rows(bad, at, 2, 2, one.data()), g::kBadArgument);
  bad = a.basis;
  bad.terms = g::kMaxChebyshevTerms + 1;
  EXPECT_EQ(g::piecewise_basis_rows(bad, at, 2, 2, one.data()), g::kBadArgument);
}
