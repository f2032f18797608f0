// Local regression in the engine: the rows of local polynomial fits
// against weighted least squares solved independently (normal equations
// in long double on brute-force neighbourhoods), polynomial reproduction,
// the neighbour counts, rank-deficient designs, the breaks of the rows,
// and loess's interpolation weights against a function they reproduce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

// Rows e_c' (X'WX)^-1 X'W at point t, from the definition: distances over
// the local covariates, h the q-th smallest (all: largest times
// sqrt(span)), tricube weights times prior weights, unscaled offsets,
// normal equations by Gauss-Jordan in long double.
std::vector<std::vector<double>> reference_rows(const g::LocalData &d, const double *t,
                                                int coefficients) {
  const int n = d.n, dim = d.dim;
  const int q = g::local_neighbours(d);
  std::vector<long double> dist(n);
  for (int i = 0; i < n; ++i) {
    long double s = 0;
    for (int j = 0; j < dim; ++j)
      if (!d.parametric[j]) {
        const long double o = static_cast<long double>(d.x[j * n + i]) - t[j];
        s += o * o;
      }
    dist[i] = std::sqrt(s);
  }
  std::vector<long double> sorted = dist;
  std::sort(sorted.begin(), sorted.end());
  const long double h = q < n ? sorted[q - 1] : sorted[n - 1] * std::sqrt((long double)d.span);
  std::vector<std::vector<long double>> X;
  std::vector<long double> W;
  std::vector<int> idx;
  for (int i = 0; i < n; ++i) {
    const long double r = dist[i] / h;
    const long double w = d.weights ? d.weights[i] : 1.0L;
    if (!(r < 1 && w > 0)) continue;
    long double o[2] = {0, 0};
    for (int j = 0; j < dim; ++j) o[j] = static_cast<long double>(d.x[j * n + i]) - t[j];
    std::vector<long double> row = {1};
    if (d.degree >= 1)
      for (int j = 0; j < dim; ++j) row.push_back(o[j]);
    if (d.degree == 2) {
      for (int j = 0; j < dim; ++j)
        if (!d.drop_square[j]) row.push_back(o[j] * o[j]);
      if (dim == 2) row.push_back(o[0] * o[1]);
    }
    X.push_back(row);
    const long double c = 1 - r * r * r;
    W.push_back(w * c * c * c);
    idx.push_back(i);
  }
  const int p = static_cast<int>(X[0].size()), m = static_cast<int>(X.size());
  // A = X'WX augmented with the identity, reduced to [I | A^-1].
  std::vector<std::vector<long double>> A(p, std::vector<long double>(2 * p, 0));
  for (int a = 0; a < p; ++a) {
    for (int b = 0; b < p; ++b)
      for (int l = 0; l < m; ++l) A[a][b] += X[l][a] * W[l] * X[l][b];
    A[a][p + a] = 1;
  }
  for (int c = 0; c < p; ++c) {
    int piv = c;
    for (int a = c + 1; a < p; ++a)
      if (std::fabs(A[a][c]) > std::fabs(A[piv][c])) piv = a;
    std::swap(A[c], A[piv]);
    const long double f = A[c][c];
    for (auto &e : A[c]) e /= f;
    for (int a = 0; a < p; ++a)
      if (a != c) {
        const long double s = A[a][c];
        for (int b = 0; b < 2 * p; ++b) A[a][b] -= s * A[c][b];
      }
  }
  std::vector<std::vector<double>> out(coefficients, std::vector<double>(n, 0.0));
  for (int c = 0; c < coefficients && c < p; ++c)
    for (int l = 0; l < m; ++l) {
      long double s = 0;
      for (int b = 0; b < p; ++b) s += A[c][p + b] * X[l][b];
      out[c][idx[l]] = static_cast<double>(s * W[l]);
    }
  return out;
}

struct Case {
  const char *name;
  int dim, degree;
  double span;
  g::Neighbours rule;
  bool weighted, parametric1, drop_square0;
};

// A fixed cloud: uneven x (clusters and a gap), a second covariate on
// another scale, prior weights from 0.5 to 2 (one of them 0).
void cloud(int n, std::vector<double> *x, std::vector<double> *w) {
  x->assign(2 * n, 0);
  w->assign(n, 0);
  for (int i = 0; i < n; ++i) {
    const double u = std::fmod(0.618033988749895 * (i + 1), 1.0);
    (*x)[i] = (i < n / 2 ? 3 * u : 5 + 2 * u * u);
    (*x)[n + i] = 100 + 40 * std::fmod(0.7548776662466927 * (i + 3), 1.0);
    (*w)[i] = i == 5 ? 0 : 0.5 + 1.5 * std::fmod(0.5698402909980532 * (i + 7), 1.0);
  }
}

}  // namespace

TEST(LocalRows, MatchWeightedLeastSquaresFromTheDefinition) {
  const Case cases[] = {
      {"loess 1d degree 0", 1, 0, 0.4, g::Neighbours::kLoess, true, false, false},
      {"loess 1d degree 1", 1, 1, 0.3, g::Neighbours::kLoess, false, false, false},
      {"loess 1d degree 2 weighted", 1, 2, 0.5, g::Neighbours::kLoess, true, false, false},
      {"loess 1d span 1", 1, 2, 1.0, g::Neighbours::kLoess, false, false, false},
      {"loess 1d span > 1", 1, 1, 1.7, g::Neighbours::kLoess, true, false, false},
      {"lowess", 1, 1, 2.0 / 3.0, g::Neighbours::kLowess, false, false, false},
      {"loess 2d degree 1", 2, 1, 0.5, g::Neighbours::kLoess, true, false, false},
      {"loess 2d degree 2", 2, 2, 0.6, g::Neighbours::kLoess, false, false, false},
      {"loess 2d parametric", 2, 2, 0.5, g::Neighbours::kLoess, true, true, false},
      {"loess 2d drop square", 2, 2, 0.7, g::Neighbours::kLoess, false, false, true},
      {"loess 2d span > 1", 2, 2, 1.4, g::Neighbours::kLoess, true, false, false},
  };
  const int n = 40;
  std::vector<double> x, w;
  cloud(n, &x, &w);
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    g::LocalData d;
    d.x = x.data();
    d.n = n;
    d.dim = cs.dim;
    d.degree = cs.degree;
    d.span = cs.span;
    d.rule = cs.rule;
    d.weights = cs.weighted ? w.data() : nullptr;
    d.parametric[1] = cs.parametric1;
    d.drop_square[0] = cs.drop_square0;
    // Points inside, between clusters, at a datum and beyond the data.
    const std::vector<double> t1 = {0.1, 1.7, 4.1, x[7], 6.9, -0.5};
    const std::vector<double> t2 = {101, 139, 120, x[n + 7], 111, 95};
    const int m = static_cast<int>(t1.size());
    std::vector<double> pts = t1;
    if (cs.dim == 2) pts.insert(pts.end(), t2.begin(), t2.end());
    const int coef = cs.dim + 1;
    // R's layout: rows (point, coefficient) down, observations across.
    const long nrow = static_cast<long>(m) * coef;
    std::vector<double> out(nrow * n, -1);
    int failed = 0;
    ASSERT_EQ(g::local_rows(d, pts.data(), m, coef, out.data(), 1, nrow, &failed), g::kOk);
    EXPECT_EQ(failed, -1);
    for (int k = 0; k < m; ++k) {
      const double t[2] = {t1[k], t2[k]};
      const auto ref = reference_rows(d, t, coef);
      double big = 0;
      for (int c = 0; c < coef; ++c)
        for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(ref[c][j]));
      for (int c = 0; c < coef; ++c)
        for (int j = 0; j < n; ++j)
          ASSERT_NEAR(out[(k * coef + c) + nrow * j], ref[c][j], 1e-12 * big)
              << "point " << k << " coefficient " << c << " observation " << j;
    }
    // The value rows alone, in the row-major layout, are the same numbers.
    std::vector<double> val(static_cast<size_t>(m) * n);
    ASSERT_EQ(g::local_rows(d, pts.data(), m, 1, val.data(), n, 1), g::kOk);
    for (int k = 0; k < m; ++k)
      for (int j = 0; j < n; ++j) EXPECT_EQ(val[k * n + j], out[k * coef + nrow * j]);
  }
}

TEST(LocalRows, ReproduceLocalPolynomialsAndTheirGradients) {
  // A local fit of degree p reproduces polynomials of degree p: the value
  // row applied to f(x) is f(t), the gradient rows give f's gradient.
  const int n = 60;
  std::vector<double> x, w;
  cloud(n, &x, &w);
  auto f = [](double a, double b) { return 2 - 0.7 * a + 0.05 * b + 0.3 * a * a - 0.01 * a * b; };
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) y[i] = f(x[i], x[n + i]);
  g::LocalData d;
  d.x = x.data();
  d.n = n;
  d.dim = 2;
  d.degree = 2;
  d.span = 0.4;
  d.weights = w.data();
  const double pts[4] = {1.2, 5.5, 110, 130};
  std::vector<double> out(6 * n);
  ASSERT_EQ(g::local_rows(d, pts, 2, 3, out.data(), n, 1), g::kOk);
  for (int k = 0; k < 2; ++k) {
    const double a = pts[k], b = pts[2 + k];
    double fit[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) fit[c] += out[(k * 3 + c) * n + j] * y[j];
    EXPECT_NEAR(fit[0], f(a, b), 1e-11);
    EXPECT_NEAR(fit[1], -0.7 + 0.6 * a - 0.01 * b, 1e-11);
    EXPECT_NEAR(fit[2], 0.05 - 0.01 * a, 1e-11);
  }
}

TEST(LocalRows, NeighbourCountsFollowEachRule) {
  g::LocalData d;
  d.n = 10;
  const struct {
    double span;
    g::Neighbours rule;
    int q;
  } cases[] = {
      {0.3, g::Neighbours::kLoess, 3},     // 10 * 0.3 = 3 exactly in binary64
      {0.29, g::Neighbours::kLoess, 2},    // floor(2.9)
      {0.7, g::Neighbours::kLoess, 7},     // 10 * 0.7 rounds to 7 (not 6.999...)
      {2.5, g::Neighbours::kLoess, 10},    // beyond span 1: every point
      {0.05, g::Neighbours::kLoess, 0},    // no neighbour
      {0.3, g::Neighbours::kLowess, 3},    // 0.3 * 10 + 1e-10
      {1.0, g::Neighbours::kLowess, 10},
      {1.5, g::Neighbours::kLowess, 0},    // frac above 1: refused
      {-0.2, g::Neighbours::kLoess, 0},
  };
  for (const auto &c : cases) {
    d.span = c.span;
    d.rule = c.rule;
    EXPECT_EQ(g::local_neighbours(d), c.q) << c.span;
  }
  // frac * n just below a whole number counts as that number for lowess
  // (statsmodels adds 1e-10) and not for loess.
  d.n = 3;
  d.span = 1.0 / 3.0 * 2.9999999999;  // frac n = 2.9999999999
  d.rule = g::Neighbours::kLowess;
  EXPECT_EQ(g::local_neighbours(d), 3);
  d.rule = g::Neighbours::kLoess;
  EXPECT_EQ(g::local_neighbours(d), 2);
}

TEST(LocalRows, RefuseRankDeficientDesignsAndBadArguments) {
  // Three tied x at 0 and five apart: a local line at 0.5 has the three
  // tied points as its neighbours (q = 4, the fourth at the radius), one
  // distinct x, so its design has rank 1; at 7 it is well posed.
  const std::vector<double> x = {0, 0, 0, 5, 6, 7, 8, 9};
  g::LocalData d;
  d.x = x.data();
  d.n = 8;
  d.degree = 1;
  d.span = 0.5;
  const double pts[2] = {7.0, 0.5};
  std::vector<double> out(3 * 8);
  int failed = 7;
  EXPECT_EQ(g::local_rows(d, pts, 2, 1, out.data(), 8, 1, &failed), g::kBadArgument);
  EXPECT_EQ(failed, 1);
  d.degree = 0;  // a local mean of the three is well posed
  EXPECT_EQ(g::local_rows(d, pts, 2, 1, out.data(), 8, 1, &failed), g::kOk);
  EXPECT_EQ(failed, -1);
  EXPECT_DOUBLE_EQ(out[8 + 0], 1.0 / 3.0);
  d.degree = 1;
  // Bad arguments: coefficients, degree, dim, a non-finite point, all
  // covariates parametric.
  EXPECT_EQ(g::local_rows(d, pts, 2, 3, out.data(), 8, 1, &failed), g::kBadArgument);
  d.degree = 3;
  EXPECT_EQ(g::local_rows(d, pts, 2, 1, out.data(), 8, 1), g::kBadArgument);
  d.degree = 1;
  d.dim = 3;
  EXPECT_EQ(g::local_rows(d, pts, 1, 1, out.data(), 8, 1), g::kBadArgument);
  d.dim = 1;
  const double nan_pt = std::nan("");
  EXPECT_EQ(g::local_rows(d, &nan_pt, 1, 1, out.data(), 8, 1), g::kBadArgument);
  d.parametric[0] = true;
  EXPECT_EQ(g::local_rows(d, pts, 1, 1, out.data(), 8, 1), g::kBadArgument);
}

TEST(LocalBreaks, AreTheWindowsMidpointsAndTheData) {
  const std::vector<double> x = {6, 0, 10, 1, 3};  // unsorted on purpose
  std::vector<double> b;
  ASSERT_EQ(g::local_breaks(x.data(), 5, 2, false, &b), g::kOk);
  // Windows of 2: (0+1)/2, (1+3)/2, (3+6)/2, (6+10)/2; of 3: (0+3)/2,
  // (1+6)/2, (3+10)/2.
  EXPECT_EQ(b, (std::vector<double>{0.5, 1.5, 2, 3.5, 4.5, 6.5, 8}));
  ASSERT_EQ(g::local_breaks(x.data(), 5, 2, true, &b), g::kOk);
  EXPECT_EQ(b, (std::vector<double>{0, 0.5, 1, 1.5, 2, 3, 3.5, 4.5, 6, 6.5, 8, 10}));
  ASSERT_EQ(g::local_breaks(x.data(), 5, 5, false, &b), g::kOk);
  EXPECT_EQ(b, (std::vector<double>{5}));
  EXPECT_EQ(g::local_breaks(x.data(), 5, 0, false, &b), g::kBadArgument);
}

TEST(LocalBreaks, AreWhereTheRowsLoseSmoothness) {
  // Between breaks a lowess row is smooth: its second differences on a
  // fine grid are small; across the middle break of a window they jump.
  const int n = 9;
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = i * i * 0.25;
  g::LocalData d;
  d.x = x.data();
  d.n = n;
  d.degree = 1;
  d.span = 4.0 / 9.0;
  d.rule = g::Neighbours::kLowess;
  std::vector<double> b;
  ASSERT_EQ(g::local_breaks(x.data(), n, g::local_neighbours(d), false, &b), g::kOk);
  // The break inside (x_3, x_4) = (2.25, 4): the window {1, 2, 3, 4} vs
  // {2, 3, 4, 5} and ends changing sides; take the first one there.
  double br = 0;
  for (double v : b)
    if (v > 2.3 && v < 3.9) {
      br = v;
      break;
    }
  ASSERT_GT(br, 0);
  const double e = 1e-4;
  const double t[6] = {br - 3 * e, br - 2 * e, br - e, br + e, br + 2 * e, br + 3 * e};
  std::vector<double> r(6 * n);
  ASSERT_EQ(g::local_rows(d, t, 6, 1, r.data(), n, 1), g::kOk);
  // Slopes of row entries left and right of the break: one of them
  // changes by far more than the curvature moves it.
  double jump = 0, curv = 0;
  for (int j = 0; j < n; ++j) {
    const double sl = (r[1 * n + j] - r[0 * n + j]) / e, sl2 = (r[2 * n + j] - r[1 * n + j]) / e;
    const double sr = (r[4 * n + j] - r[3 * n + j]) / e, sr2 = (r[5 * n + j] - r[4 * n + j]) / e;
    jump = std::max(jump, std::fabs(sr - sl2));
    curv = std::max({curv, std::fabs(sl2 - sl), std::fabs(sr2 - sr)});
  }
  EXPECT_GT(jump, 100 * curv);
}

TEST(LoessBlend, ReproducesACubicWithoutCrossTermsOnCellsWithAHangingVertex) {
  // Cells [0, .5] x [0, 1], [.5, 1] x [0, .5], [.5, 1] x [.5, 1]: the
  // left cell's right edge carries the hanging vertex (.5, .5).  The
  // blend reproduces f = 1 + 2x - 3y + x^3 - y^2 from its values and
  // gradients at the vertices (each edge's interpolants are exact for a
  // cubic along it and a constant cross derivative; f_xy = 0).
  const std::vector<double> leaves = {0, .5, .5, 0, 0, .5, .5, 1, 1, 1, .5, 1};  // 3 x 4
  const std::vector<double> vx = {0, 1, 0, 1, .5, .5, .5, 1, 0, 0, 1, 1, 0, 1, .5, .5};  // 8 x 2
  const int nl = 3, nv = 8;
  auto f = [](double x, double y) { return 1 + 2 * x - 3 * y + x * x * x - y * y; };
  std::vector<double> vval(3 * nv);
  for (int k = 0; k < nv; ++k) {
    const double x = vx[k], y = vx[nv + k];
    vval[3 * k] = f(x, y);
    vval[3 * k + 1] = 2 + 3 * x * x;
    vval[3 * k + 2] = -3 - 2 * y;
  }
  const std::vector<double> px = {0.1, 0.45, 0.5, 0.7, 0.9, 0.3, 1.2};
  const std::vector<double> py = {0.2, 0.8, 0.5, 0.1, 0.95, 0.55, 0.5};
  const int n = static_cast<int>(px.size());
  std::vector<double> z = px;
  z.insert(z.end(), py.begin(), py.end());
  std::vector<double> w(static_cast<size_t>(n) * 3 * nv, 9);
  std::vector<int> leaf(n, 9);
  ASSERT_EQ(g::loess_blend(z.data(), n, leaves.data(), nl, vx.data(), nv, w.data(), leaf.data()),
            g::kOk);
  EXPECT_EQ(leaf, (std::vector<int>{1, 1, 1, 2, 3, 1, 0}));
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int c = 0; c < 3 * nv; ++c) s += w[i + static_cast<size_t>(n) * c] * vval[c];
    if (leaf[i] == 0)
      EXPECT_EQ(s, 0);  // outside every cell: no weight
    else
      EXPECT_NEAR(s, f(px[i], py[i]), 1e-13) << "point " << i;
  }
  // A cell whose corner is not a vertex is refused.
  std::vector<double> vx2(vx);
  vx2[7] = 0.9;  // (1, 1) moved
  EXPECT_EQ(g::loess_blend(z.data(), n, leaves.data(), nl, vx2.data(), nv, w.data(), leaf.data()),
            g::kBadArgument);
}

// ---- The compiled curve source ------------------------------------------------

namespace {

struct CurveCase {
  const char *name;
  int degree;
  double span;
  g::Neighbours rule;
  bool weighted, drop_square;
};

const CurveCase kCurveCases[] = {
    {"lowess, frac 0.3", 1, 0.3, g::Neighbours::kLowess, false, false},
    {"loess degree 2, weights", 2, 0.5, g::Neighbours::kLoess, true, false},
    {"loess degree 0", 0, 0.4, g::Neighbours::kLoess, false, false},
    {"loess degree 1, span 1.3", 1, 1.3, g::Neighbours::kLoess, true, false},
    {"loess degree 2, square dropped", 2, 0.6, g::Neighbours::kLoess, false, true},
    {"lowess, frac 1", 1, 1.0, g::Neighbours::kLowess, false, false},
};

g::LocalData curve_data(const CurveCase &c, const std::vector<double> &x,
                        const std::vector<double> &w, int n) {
  g::LocalData d;
  d.x = x.data();
  d.n = n;
  d.dim = 1;
  d.weights = c.weighted ? w.data() : nullptr;
  d.span = c.span;
  d.rule = c.rule;
  d.degree = c.degree;
  d.drop_square[0] = c.drop_square;
  return d;
}

// A local fit of one covariate on x (tied, for rank-deficient designs).
g::LocalData tied_data(const std::vector<double> &x, double span, int degree) {
  g::LocalData d;
  d.x = x.data();
  d.n = static_cast<int>(x.size());
  d.span = span;
  d.degree = degree;
  return d;
}

// Per-observation scales (sigma / sqrt(w) in a host): uneven, positive.
std::vector<double> scales(int n) {
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[i] = 0.3 + std::fmod(0.414213562373095 * (i + 2), 1.0);
  return s;
}

// n points of the cloud, their weights and scales, and steps + 1 points
// t from -0.5 to 7.5, beyond both ends of the cloud.
struct CurveFixture {
  int n;
  std::vector<double> x, w, s, t;
  CurveFixture(int n_, int steps) : n(n_), s(scales(n_)) {
    cloud(n, &x, &w);
    for (int k = 0; k <= steps; ++k) t.push_back(-0.5 + 8.0 * k / steps);
  }
};

// local_rows times the scales at m points: n x m, column-major.
std::vector<double> scaled_rows(const g::LocalData &d, const std::vector<double> &s,
                                const std::vector<double> &t) {
  const int n = d.n, m = static_cast<int>(t.size());
  std::vector<double> u(static_cast<size_t>(n) * m);
  EXPECT_EQ(g::local_rows(d, t.data(), m, 1, u.data(), n, 1), g::kOk);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) u[static_cast<size_t>(k) * n + i] *= s[i];
  return u;
}

struct RowsSource {
  const g::LocalData *d;
  const std::vector<double> *s;
  static int eval(void *ctx, const double *x, int m, double *out) {
    auto *self = static_cast<RowsSource *>(ctx);
    const std::vector<double> u = scaled_rows(*self->d, *self->s, std::vector<double>(x, x + m));
    std::copy(u.begin(), u.end(), out);
    return 0;
  }
};

}  // namespace

TEST(LocalCurveRows, EqualLocalRowsTimesTheScales) {
  const CurveFixture f(41, 60);
  const int n = f.n;
  const std::vector<double> &x = f.x, &w = f.w, &s = f.s, &t = f.t;
  for (const CurveCase &c : kCurveCases) {
    SCOPED_TRACE(c.name);
    const g::LocalData d = curve_data(c, x, w, n);
    const std::vector<double> want = scaled_rows(d, s, t);
    std::vector<double> u(want.size(), NAN);
    ASSERT_EQ(g::local_curve_rows(d, s.data(), t.data(), static_cast<int>(t.size()), u.data(),
                                  nullptr),
              g::kOk);
    for (size_t k = 0; k < t.size(); ++k) {
      double big = 0;
      for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(want[k * n + i]));
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(u[k * n + i], want[k * n + i], 1e-12 * big) << "t = " << t[k] << ", i " << i;
    }
  }
}

TEST(LocalCurveRows, DerivativeMatchesDifferencesAwayFromTheBreaks) {
  const int n = 41;
  std::vector<double> x, w;
  cloud(n, &x, &w);
  const std::vector<double> s = scales(n);
  for (const CurveCase &c : kCurveCases) {
    SCOPED_TRACE(c.name);
    const g::LocalData d = curve_data(c, x, w, n);
    std::vector<double> br;
    ASSERT_EQ(g::local_breaks(x.data(), n, g::local_neighbours(d), false, &br), g::kOk);
    // Points at least 1e-3 from a break: a fourth-order difference with
    // step 1e-4 never crosses one, its error about 1e-14 / 1e-4 in rounding
    // and (1e-4)^4 u^(5) in truncation.
    const double step = 1e-4;
    std::vector<double> t;
    for (int k = 0; k <= 200; ++k) {
      const double z = -0.3 + 7.6 * k / 200;
      bool near = false;
      for (double b : br) near = near || std::fabs(z - b) < 1e-3;
      if (!near) t.push_back(z);
    }
    ASSERT_GT(t.size(), 50u);
    const int m = static_cast<int>(t.size());
    std::vector<double> u(static_cast<size_t>(n) * m), du(u.size());
    ASSERT_EQ(g::local_curve_rows(d, s.data(), t.data(), m, u.data(), du.data()), g::kOk);
    std::vector<double> shifted[4];
    const double off[4] = {-2, -1, 1, 2};
    for (int j = 0; j < 4; ++j) {
      std::vector<double> tj(t);
      for (double &z : tj) z += off[j] * step;
      shifted[j].resize(u.size());
      ASSERT_EQ(g::local_curve_rows(d, s.data(), tj.data(), m, shifted[j].data(), nullptr),
                g::kOk);
    }
    double worst = 0;
    for (int k = 0; k < m; ++k) {
      double big = 0;
      for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(du[k * n + i]));
      for (int i = 0; i < n; ++i) {
        const size_t e = static_cast<size_t>(k) * n + i;
        const double fd = (shifted[0][e] - 8 * shifted[1][e] + 8 * shifted[2][e] - shifted[3][e]) /
                          (12 * step);
        worst = std::max(worst, std::fabs(du[e] - fd) / big);
      }
    }
    // A derivative that forgot h' or the weights' own slope is off by O(1).
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(LocalCurveKappa, EqualsTheCallbackPathAndIgnoresTheDataAsBreaks) {
  const int n = 41;
  std::vector<double> x, w;
  cloud(n, &x, &w);
  const std::vector<double> s = scales(n);
  for (const CurveCase &c : kCurveCases) {
    SCOPED_TRACE(c.name);
    const g::LocalData d = curve_data(c, x, w, n);
    g::Policy policy;
    policy.tol = 1e-11;  // both quadratures far below the agreement asked for
    policy.df = 30;
    g::KappaResult fast, fast_data, slow;
    ASSERT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 7.0, policy, &fast), g::kOk);
    ASSERT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 7.0, policy, &fast_data, true), g::kOk);
    // The callback path: local_rows through a host-style callback, no
    // derivative (arc sums), every break the data give.
    RowsSource rs{&d, &s};
    g::Source src;
    src.p = n;
    src.eval = &RowsSource::eval;
    src.context = &rs;
    std::vector<double> br;
    ASSERT_EQ(g::local_breaks(x.data(), n, g::local_neighbours(d), true, &br), g::kOk);
    ASSERT_EQ(g::curve_kappa(src, 0.0, 7.0, br, policy, &slow), g::kOk);
    EXPECT_GT(fast.kappa[0], 1.0);
    EXPECT_NEAR(fast.kappa[0], slow.kappa[0], 1e-9 * slow.kappa[0]);
    EXPECT_NEAR(fast_data.kappa[0], slow.kappa[0], 1e-9 * slow.kappa[0]);
    EXPECT_EQ(fast.kappa[1], slow.kappa[1]);
    EXPECT_NEAR(fast.c, slow.c, 1e-9 * slow.c);
    EXPECT_EQ(fast.bound, slow.bound);
    // Gauss-Kronrod on the exact derivative, not differences.
    EXPECT_GT(fast.work.deriv_points, 0);
    EXPECT_EQ(slow.work.deriv_points, 0);
  }
}

TEST(LocalCurveKappa, RefusesWhatIsNotOneLocalCovariate) {
  const int n = 41;
  std::vector<double> x, w;
  cloud(n, &x, &w);
  std::vector<double> s = scales(n);
  g::LocalData d = curve_data(kCurveCases[1], x, w, n);
  g::Policy policy;
  g::KappaResult r;
  EXPECT_EQ(g::local_curve_kappa(d, s.data(), 1.0, 1.0, policy, &r), g::kBadArgument);
  EXPECT_EQ(g::local_curve_kappa(d, s.data(), 0.0, NAN, policy, &r), g::kBadArgument);
  g::LocalData two = d;
  two.dim = 2;
  EXPECT_EQ(g::local_curve_kappa(two, s.data(), 0.0, 1.0, policy, &r), g::kBadArgument);
  g::LocalData para = d;
  para.parametric[0] = true;
  EXPECT_EQ(g::local_curve_kappa(para, s.data(), 0.0, 1.0, policy, &r), g::kBadArgument);
  s[3] = 0;
  EXPECT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 1.0, policy, &r), g::kBadArgument);
  // A local quadratic on 4 neighbours of which 3 are one point: rank 2.
  const std::vector<double> xr = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
  const g::LocalData rd = tied_data(xr, 0.4, 2);
  const double t0 = -0.2;
  std::vector<double> u(10);
  int failed = -2;
  EXPECT_EQ(g::local_curve_rows(rd, nullptr, &t0, 1, u.data(), nullptr, &failed),
            g::kBadArgument);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(g::local_curve_kappa(rd, nullptr, -0.5, 7.0, policy, &r), g::kBadArgument);
  EXPECT_LT(r.where[0], 1.0);
}

namespace {

// A df handed over late, counting its calls.
struct LateDf {
  double df;
  int calls = 0;
  static double give(void *ctx) {
    auto *self = static_cast<LateDf *>(ctx);
    ++self->calls;
    return self->df;
  }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(LocalCurveThreads, GiveTheSameBitsAsOneThread) {
  // Rows shared among threads (each its own scratch), kappa from them:
  // a thread that read another's scratch, or a run cut wrongly, changes
  // a row; the first rank-deficient point is the one a single thread
  // finds, whichever thread meets it.
  const CurveFixture f(300, 202);
  const int n = f.n, m = static_cast<int>(f.t.size());
  const std::vector<double> &x = f.x, &w = f.w, &s = f.s, &t = f.t;
  for (const CurveCase &c : kCurveCases) {
    SCOPED_TRACE(c.name);
    g::LocalData one = curve_data(c, x, w, n), many = one;
    many.threads = 5;
    std::vector<double> u1(static_cast<size_t>(n) * m), d1(u1.size()), u4(u1.size()),
        d4(u1.size());
    ASSERT_EQ(g::local_curve_rows(one, s.data(), t.data(), m, u1.data(), d1.data()), g::kOk);
    ASSERT_EQ(g::local_curve_rows(many, s.data(), t.data(), m, u4.data(), d4.data()), g::kOk);
    for (size_t i = 0; i < u1.size(); ++i) {
      ASSERT_TRUE(same_bits(u1[i], u4[i])) << "u entry " << i;
      ASSERT_TRUE(same_bits(d1[i], d4[i])) << "du entry " << i;
    }
    g::Policy policy;
    policy.df = 40;
    g::KappaResult k1, k4;
    ASSERT_EQ(g::local_curve_kappa(one, s.data(), 0.0, 7.0, policy, &k1), g::kOk);
    ASSERT_EQ(g::local_curve_kappa(many, s.data(), 0.0, 7.0, policy, &k4), g::kOk);
    EXPECT_TRUE(same_bits(k1.kappa[0], k4.kappa[0]));
    EXPECT_TRUE(same_bits(k1.c, k4.c));
    EXPECT_EQ(k1.work.points, k4.work.points);
  }
  // Rank deficient from point 150 on (a local line on tied x): the first.
  std::vector<double> xr(60);
  for (int i = 0; i < 60; ++i) xr[i] = i < 30 ? 0.001 * i : 5.0;
  g::LocalData rd = tied_data(xr, 0.3, 1);
  rd.threads = 4;
  std::vector<double> tr(200);
  for (int k = 0; k < 200; ++k) tr[k] = k < 150 ? 0.03 * k / 150 : 5.0;
  std::vector<double> ur(static_cast<size_t>(60) * 200);
  int failed = -2;
  EXPECT_EQ(g::local_curve_rows(rd, nullptr, tr.data(), 200, ur.data(), nullptr, &failed),
            g::kBadArgument);
  EXPECT_EQ(failed, 150);
}

TEST(LocalCurveKappa, WithTheDfHandedOverLateIsTheSameBits) {
  // The coarse pass at the Gaussian's df, the df given after it: for
  // curves far longer than 1e-2 radians every pass after the coarse one
  // is the one at the true df, so kappa and c are the same bits; a df
  // not positive stops it.
  const CurveFixture f(120, 1);
  const std::vector<double> &s = f.s;
  for (const CurveCase &c : kCurveCases) {
    SCOPED_TRACE(c.name);
    const g::LocalData d = curve_data(c, f.x, f.w, f.n);
    for (double df : {7.5, 60.0, std::numeric_limits<double>::infinity()}) {
      g::Policy now, coarse;
      now.df = df;
      now.level = coarse.level = 0.9;
      g::KappaResult want, got;
      ASSERT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 7.0, now, &want), g::kOk);
      LateDf late{df};
      ASSERT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 7.0, coarse, &got, false, &LateDf::give,
                                     &late),
                g::kOk);
      EXPECT_EQ(late.calls, 1);
      EXPECT_GT(want.kappa[0], 0.1);
      EXPECT_TRUE(same_bits(want.kappa[0], got.kappa[0])) << want.kappa[0] - got.kappa[0];
      EXPECT_TRUE(same_bits(want.c, got.c)) << "df " << df;
      EXPECT_EQ(want.passes, got.passes);
    }
    g::Policy coarse;
    g::KappaResult r;
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      LateDf late{bad};
      EXPECT_EQ(g::local_curve_kappa(d, s.data(), 0.0, 7.0, coarse, &r, false, &LateDf::give,
                                     &late),
                g::kPolicyFailed);
    }
  }
  // A failed coarse pass (here: no neighbours on the right of a tie at
  // 7) is returned as itself, the df never asked for.
  const std::vector<double> xr = {0, 1, 2, 3, 4, 5, 6, 7, 7, 7};
  g::Policy coarse;
  g::KappaResult r;
  LateDf never{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(g::local_curve_kappa(tied_data(xr, 0.3, 1), nullptr, 0.0, 7.0, coarse, &r, false,
                                 &LateDf::give, &never),
            g::kBadArgument);
  EXPECT_EQ(never.calls, 0);
}
