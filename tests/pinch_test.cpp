// Curves against a reference (Source::reference): rows that vanish at x0,
// as a Cox model's log hazard ratio against x0 has them.  A straight line
// (rows (x - x0) v) against its closed forms, two-sided and one-sided; a
// spline's kappa0 against a fine arc sum of T~ = sign(x - x0) T, its
// one-sided pinch against a simulation; a reference at an end (one
// piece); a reference where the curve is flat; the rule's arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;
using std::numbers::pi;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// qnorm(0.975), qnorm(0.95), qt(0.975, 10) (R).
constexpr double kZ975 = 1.9599639845400536;
constexpr double kZ95 = 1.6448536269514715;
constexpr double kT975 = 2.2281388519862739;

g::Policy policy(int sides, double df = kInf) {
  g::Policy p;
  p.sides = sides;
  p.df = df;
  p.level = 0.95;
  return p;
}

// u(x) = (x - x0) v: a straight-line log hazard ratio.
struct Line {
  double x0;
  double v[3] = {1.0, 2.0, -0.5};
};

int line_eval(void *context, const double *x, int n, double *out) {
  const Line *l = static_cast<const Line *>(context);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) out[3 * i + j] = (x[i] - l->x0) * l->v[j];
  return 0;
}

// u(x) = M (b(x) - b(x0)), b(x) = (x, x^2, x^3, (x - knot)_+^3): a cubic
// spline's rows against x0.  Records the points it is asked for.
struct Spline {
  double x0, knot = 0.6;
  double M[4][4] = {
      {1.0, 0.0, 0.0, 0.0}, {0.3, 1.5, 0.0, 0.0}, {-0.2, 0.4, 2.0, 0.0}, {0.1, -0.3, 0.5, 3.0}};
  double lo = kInf, hi = -kInf;
  void basis(double x, double *b) const {
    const double s = std::max(0.0, x - knot);
    b[0] = x;
    b[1] = x * x;
    b[2] = x * x * x;
    b[3] = s * s * s;
  }
  void u(double x, double *out) const {
    double b[4], b0[4];
    basis(x, b);
    basis(x0, b0);
    for (int r = 0; r < 4; ++r) {
      out[r] = 0;
      for (int c = 0; c < 4; ++c) out[r] += M[r][c] * (b[c] - b0[c]);
    }
  }
  // du/dx at x0: M b'(x0).
  void du0(double *out) const {
    const double s = std::max(0.0, x0 - knot);
    const double db[4] = {1.0, 2 * x0, 3 * x0 * x0, 3 * s * s};
    for (int r = 0; r < 4; ++r) {
      out[r] = 0;
      for (int c = 0; c < 4; ++c) out[r] += M[r][c] * db[c];
    }
  }
};

int spline_eval(void *context, const double *x, int n, double *out) {
  Spline *s = static_cast<Spline *>(context);
  for (int i = 0; i < n; ++i) {
    s->lo = std::min(s->lo, x[i]);
    s->hi = std::max(s->hi, x[i]);
    s->u(x[i], out + 4 * i);
  }
  return 0;
}

template <class Rows>
g::Source source_of(Rows *rows, g::Eval eval, int p, double x0) {
  g::Source src;
  src.p = p;
  src.eval = eval;
  src.context = rows;
  src.reference = x0;
  return src;
}

// The arc sum of T~ = sign(x - x0) u / |u| over n + 1 equal steps of
// [from, to] (u'(x0) at x0 itself).
double fine_length(const Spline &s, double from, double to, int n) {
  std::vector<double> U(4 * static_cast<size_t>(n + 1));
  for (int k = 0; k <= n; ++k) {
    const double x = from + (to - from) * k / n;
    double *col = &U[4 * static_cast<size_t>(k)];
    if (x == s.x0) {
      s.du0(col);
      continue;
    }
    s.u(x, col);
    if (x < s.x0)
      for (int j = 0; j < 4; ++j) col[j] = -col[j];
  }
  g::ArcResult r;
  EXPECT_EQ(g::arc_sum(U.data(), 4, n + 1, &r), g::kOk);
  return r.length;
}

}  // namespace

// Rows (x - x0) v: T~ is the one direction v / |v|.  Two-sided the band is
// the pointwise one; one-sided max T'Z over both sides of x0 is |v'Z| /
// |v|, the two-sided pointwise value, where a curve that does not reverse
// would have the one-sided one (kZ95).  A reference at an end leaves one
// side: the one-sided pointwise value.
TEST(Reference, StraightLineHasClosedForms) {
  struct Case {
    double x0;
    int sides;
    double df, want;
  };
  const Case cases[] = {
      {0.3, 2, kInf, kZ975}, {0.3, 1, kInf, kZ975}, {0.3, 1, 10, kT975},
      {0.3, 2, 10, kT975},   {0.0, 1, kInf, kZ95},  {1.0, 1, kInf, kZ95},
  };
  for (const Case &k : cases) {
    Line line{k.x0};
    g::KappaResult r;
    ASSERT_EQ(
        g::curve_kappa(source_of(&line, line_eval, 3, k.x0), 0, 1, {}, policy(k.sides, k.df), &r),
        g::kOk)
        << k.x0 << " " << k.sides;
    EXPECT_NEAR(r.c, k.want, 1e-9 * k.want) << k.x0 << " " << k.sides << " " << k.df;
    EXPECT_LT(r.kappa[0], 1e-6);
    EXPECT_EQ(r.shape.reversals, k.x0 > 0 && k.x0 < 1 ? 1 : 0);
    // The one-sided band through x0 far above the value it had as one piece.
    if (k.sides == 1 && r.shape.reversals == 1) {
      EXPECT_GT(r.c, kZ95 + 0.3);
    }
  }
  // Without the reference the same rows reverse at x0: refused.
  Line line{0.3};
  g::Source plain = source_of(&line, line_eval, 3, 0.3);
  plain.reference = std::numeric_limits<double>::quiet_NaN();
  g::KappaResult r;
  EXPECT_EQ(g::curve_kappa(plain, 0, 1, {}, policy(2), &r), g::kReversal);
}

// A spline through x0: kappa0 is the length of T~ (a fine arc sum), the
// two-sided band the rule on T~, the one-sided one solves the smaller of
// the two pieces' bounds: the tube formula on (kappa0, 2) or on (kappa0 +
// pi, 1).
TEST(Reference, SplineKappaIsTheLengthOfTheContinuedCurve) {
  for (double x0 : {0.4, 0.6, 0.75}) {
    Spline s{x0};
    const g::Source src = source_of(&s, spline_eval, 4, x0);
    g::KappaResult two, one;
    ASSERT_EQ(g::curve_kappa(src, 0, 1, {0.6}, policy(2), &two), g::kOk) << x0;
    ASSERT_EQ(g::curve_kappa(src, 0, 1, {0.6}, policy(1), &one), g::kOk) << x0;
    const double fine = fine_length(s, 0, 1, 1 << 17);
    // Measured within 5e-10 relative.
    EXPECT_NEAR(two.kappa[0], fine, 1e-8 * fine) << x0;
    EXPECT_NEAR(one.kappa[0], two.kappa[0], 1e-6 * fine) << x0;
    EXPECT_EQ(two.kappa[1], 1);
    EXPECT_EQ(two.shape.reversals, 1);
    EXPECT_EQ(two.shape.rank, 4);
    EXPECT_EQ(two.shape.njumps, 0);
    EXPECT_EQ(two.bound, g::Bound::kTube);
    // The host is never asked for a point outside the range.
    EXPECT_GE(s.lo, 0);
    EXPECT_LE(s.hi, 1);
    const g::Policy p1 = policy(1);
    const double k2[2] = {one.kappa[0], 2}, k1[2] = {one.kappa[0] + pi, 1};
    EXPECT_NEAR(g::critical_value(k2, 1, p1) < g::critical_value(k1, 1, p1)
                    ? g::critical_value(k2, 1, p1)
                    : g::critical_value(k1, 1, p1),
                one.c, 1e-6 * one.c)
        << x0;
    // The rule's tail at its own c is alpha, both ways round.
    EXPECT_NEAR(g::band_tail(one.c, one.kappa.data(), 1, one.shape, one.closed, p1), 0.05, 1e-8);
    // Above the one-sided value of one open curve as long.
    const double k0[2] = {one.kappa[0], 1};
    EXPECT_GT(one.c, g::critical_value(k0, 1, p1) + 0.05) << x0;
  }
}

// The one-sided band over both pieces covers the simulated maximum of T'Z
// on a fine grid; the value the rule gives without the pinch (the rows
// taken as one curve T~) does not.
TEST(Reference, OneSidedPinchCoversTheSimulatedMaximum) {
  Spline s{0.4};
  g::KappaResult one;
  ASSERT_EQ(g::curve_kappa(source_of(&s, spline_eval, 4, 0.4), 0, 1, {0.6}, policy(1), &one),
            g::kOk);
  g::Shape unpinched = one.shape;
  unpinched.reversals = 0;
  g::Critical old;
  ASSERT_EQ(g::band_critical(one.kappa.data(), 1, unpinched, false, policy(1), &old), g::kOk);
  // T on 2001 points, x0 left out (se 0 there).
  std::vector<double> T;
  for (int k = 0; k <= 2000; ++k) {
    const double x = k / 2000.0;
    if (x == 0.4) continue;
    double u[4];
    s.u(x, u);
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + u[3] * u[3]);
    for (double v : u) T.push_back(v / nu);
  }
  std::mt19937_64 rng(20240611);
  std::normal_distribution<double> z;
  const int draws = 20000;
  int over = 0, over_old = 0;
  for (int d = 0; d < draws; ++d) {
    const double Z[4] = {z(rng), z(rng), z(rng), z(rng)};
    double mx = -kInf;
    for (size_t i = 0; i < T.size(); i += 4)
      mx = std::max(mx, T[i] * Z[0] + T[i + 1] * Z[1] + T[i + 2] * Z[2] + T[i + 3] * Z[3]);
    over += mx > one.c;
    over_old += mx > old.c;
  }
  // 20,000 draws: the se of an exceedance near 0.05 is sqrt(0.05 * 0.95 /
  // 20000) = 0.0015.  The pinched value (2.106) is an upper bound
  // (measured 0.049); the unpinched one (1.910) is exceeded far more
  // often (measured 0.078, 18 se above 0.05).
  const double se = 0.0015;
  EXPECT_LE(over / double(draws), 0.05 + 3 * se);
  EXPECT_GT(over_old / double(draws), 0.05 + 10 * se);
}

// A reference at an end: one piece, T~ = T or -T, whose one-sided band is
// the rule on T~ (no reversal), its kappa0 the length of T.
TEST(Reference, ReferenceAtAnEndIsOnePiece) {
  for (double x0 : {0.0, 1.0}) {
    Spline s{x0};
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source_of(&s, spline_eval, 4, x0), 0, 1, {0.6}, policy(1), &r), g::kOk)
        << x0;
    EXPECT_EQ(r.shape.reversals, 0);
    const double fine = fine_length(s, 0, 1, 1 << 17);
    EXPECT_NEAR(r.kappa[0], fine, 1e-8 * fine) << x0;
    const double k[2] = {r.kappa[0], 1};
    EXPECT_NEAR(r.c, g::critical_value(k, 1, policy(1)), 1e-6 * r.c) << x0;
    EXPECT_GE(s.lo, 0);
    EXPECT_LE(s.hi, 1);
  }
}

// u'(x0) = 0: the directions do not reverse linearly; refused at x0.
TEST(Reference, FlatAtTheReferenceIsRefusedThere) {
  struct Flat {
    static int eval(void *, const double *x, int n, double *out) {
      for (int i = 0; i < n; ++i) {
        const double t = x[i] - 0.3;
        out[2 * i] = t * t;
        out[2 * i + 1] = t * t * t;
      }
      return 0;
    }
  };
  g::Source src;
  src.p = 2;
  src.eval = Flat::eval;
  src.reference = 0.3;
  g::KappaResult r;
  const int status = g::curve_kappa(src, 0, 1, {}, policy(2), &r);
  EXPECT_TRUE(status == g::kZeroSe || status == g::kReversal) << status;
  EXPECT_EQ(r.where[0], 0.3);
}

// The rule with reversals: two-sided they change nothing; one-sided the
// pinch (a rank-1 T~ then has the two-sided pointwise value, its tail the
// two-sided pointwise tail); bad for a surface or a negative count.
TEST(Reference, RuleReadsReversalsOneSidedOnly) {
  g::Shape sh;
  sh.rank = 1;
  sh.reversals = 1;
  const double kappa[2] = {0, 1};
  g::Critical c2, c1;
  ASSERT_EQ(g::band_critical(kappa, 1, sh, false, policy(2), &c2), g::kOk);
  ASSERT_EQ(g::band_critical(kappa, 1, sh, false, policy(1), &c1), g::kOk);
  EXPECT_NEAR(c2.c, kZ975, 1e-12);
  EXPECT_EQ(c2.bound, g::Bound::kExact);
  EXPECT_NEAR(c1.c, kZ975, 1e-9);
  EXPECT_NEAR(g::band_tail(kZ975, kappa, 1, sh, false, policy(1)), 0.05, 1e-12);
  // A closed T~ cut open at its reference: the pinched curve is open.
  g::Shape round;
  round.rank = 3;
  round.spread = pi;
  round.reversals = 1;
  const double closed[2] = {2 * pi, 0};
  const double open[2] = {3 * pi, 1};
  g::Shape joined = round;
  joined.reversals = 0;
  joined.jumps = pi;
  joined.njumps = 1;
  g::Critical a, b;
  ASSERT_EQ(g::band_critical(closed, 1, round, true, policy(1), &a), g::kOk);
  ASSERT_EQ(g::band_critical(open, 1, joined, false, policy(1), &b), g::kOk);
  EXPECT_EQ(a.c, b.c);
  EXPECT_EQ(a.bound, b.bound);
  g::Shape bad = sh;
  bad.reversals = -1;
  const double surface[3] = {1, 1, 1};
  g::Shape flat;
  flat.rank = 3;
  flat.reversals = 1;
  EXPECT_EQ(g::band_critical(kappa, 1, bad, false, policy(1), &c1), g::kBadArgument);
  EXPECT_EQ(g::band_critical(surface, 2, flat, false, policy(1), &c1), g::kBadArgument);
  EXPECT_TRUE(std::isnan(g::band_tail(2.0, surface, 2, flat, false, policy(2))));
}
