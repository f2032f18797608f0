// The shape of the directions the engine reads from its own points: the
// rank (independent of any grid a host prints), a rank-2 curve's extent
// where it turns back or wraps, the jumps at breaks joined by geodesics,
// the spread of a closed curve; a host's matrix; the difference rule for
// the rows of a derivative.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;
using std::numbers::pi;

namespace {

// A source from a function of one point; fail makes every callback fail
// with code 7.
struct Fn {
  using F = std::function<void(const double *x, double *u)>;
  int p, dim;
  F u;
  bool fail = false;
  long points = 0;
};
int eval_u(void *ctx, const double *x, int n, double *out) {
  Fn &f = *static_cast<Fn *>(ctx);
  if (f.fail) return 7;
  f.points += n;
  for (int i = 0; i < n; ++i) f.u(x + i * f.dim, out + static_cast<size_t>(i) * f.p);
  return 0;
}
g::Source source(Fn &f, int degree = -1) {
  g::Source s;
  s.p = f.p;
  s.dim = f.dim;
  s.eval = eval_u;
  s.degree = degree;
  s.context = &f;
  return s;
}

// A smooth bump supported on (0.6, 0.9).
double bump(double x) {
  const double s = (x - 0.75) / 0.15;
  return std::fabs(s) < 1 ? std::exp(1 - 1 / (1 - s * s)) : 0.0;
}

// ---- rank ---------------------------------------------------------------------

TEST(ShapeRank, FromTheEnginesOwnPoints) {
  struct Case {
    const char *name;
    int p, degree, rank;
    Fn::F u;
  } cases[] = {
      {"line (1, x)", 2, -1, 2, [](const double *x, double *u) { u[0] = 1, u[1] = x[0]; }},
      {"line (1, x), degree 1", 2, 1, 2, [](const double *x, double *u) { u[0] = 1, u[1] = x[0]; }},
      {"(1, x, x^2) in R^4", 4, -1, 3,
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = 0; }},
      {"(1, x, x^2, x^3), degree 3", 4, 3, 4,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
       }},
      // Zero at a grid of 0, 0.5, 1 (rank 2 there): rank 3 over [0, 1].
      {"(1, x, bump(x))", 3, -1, 3,
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = bump(x[0]); }},
      // Constant direction with |u| varying: rank 1.
      {"(1, 2) (1 + x^2)", 2, -1, 1,
       [](const double *x, double *u) { u[0] = 1 + x[0] * x[0], u[1] = 2 + 2 * x[0] * x[0]; }},
  };
  for (const Case &k : cases) {
    Fn f{k.p, 1, k.u};
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f, k.degree), 0, 1, {}, g::Policy{}, &r), g::kOk) << k.name;
    EXPECT_EQ(r.shape.rank, k.rank) << k.name;
    EXPECT_GE(r.shape.points, k.rank) << k.name;
    EXPECT_EQ(r.shape.jumps, 0) << k.name;
  }
  // The bump's rows on the grid a host might print: rank 2 only.
  double U[9];
  Fn f{3, 1, [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = bump(x[0]); }};
  for (int i = 0; i < 3; ++i) {
    const double x = 0.5 * i;
    f.u(&x, &U[3 * i]);
  }
  g::Shape s;
  ASSERT_EQ(g::matrix_shape(U, 3, 3, true, &s), g::kOk);
  EXPECT_EQ(s.rank, 2);
}

TEST(ShapeRank, Surfaces) {
  struct Case {
    int p, rank;
    Fn::F u;
  } cases[] = {
      {3, 3, [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = x[1]; }},
      {5, 3,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0] + x[1], u[2] = x[0] - x[1], u[3] = 2 * x[0], u[4] = 0;
       }},
      {4, 4,
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = x[1], u[3] = x[0] * x[1]; }},
  };
  g::Region reg;
  ASSERT_EQ(g::rectangle_region({-1, 0}, {2, 1}, &reg), g::kOk);
  for (const Case &k : cases) {
    Fn f{k.p, 2, k.u};
    g::KappaResult r;
    ASSERT_EQ(g::surface_kappa(source(f), reg, g::Policy{}, &r), g::kOk) << k.p;
    EXPECT_EQ(r.shape.rank, k.rank) << k.p;
    EXPECT_GT(r.shape.points, 289) << k.p;  // at least one cell's
  }
}

// ---- extent -------------------------------------------------------------------

TEST(ShapeExtent, TurningBackAndWrapping) {
  struct Case {
    const char *name;
    int degree;
    double from, to, extent, length;
    Fn::F u;
  } cases[] = {
      // The angle atan(x^2) falls from pi/4 to 0 and rises to atan(4).
      {"(1, x^2) on [-1, 2]", -1, -1, 2, std::atan(4.0), pi / 4 + std::atan(4.0),
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0] * x[0]; }},
      {"(1, x^2) on [-1, 2], degree 2", 2, -1, 2, std::atan(4.0), pi / 4 + std::atan(4.0),
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0] * x[0]; }},
      // The minimum of the angle between grid points: atan(x^2 - x)
      // from 0 down to atan(-1/4) at 1/2 and up to atan(2) at 2, in R^3.
      {"(1, x^2 - x, 0) on [0, 2], degree 2", 2, 0, 2, std::atan(2.0) + std::atan(0.25),
       2 * std::atan(0.25) + std::atan(2.0),
       [](const double *x, double *u) { u[0] = 1, u[1] = x[0] * x[0] - x[0], u[2] = 0; }},
      // Monotone: the extent is the length.
      {"angle 4x on [0, 1.5]", -1, 0, 1.5, 6, 6,
       [](const double *x, double *u) { u[0] = std::cos(4 * x[0]), u[1] = std::sin(4 * x[0]); }},
      // Round more than once: 2 pi.
      {"angle 4x on [0, 2]", -1, 0, 2, 2 * pi, 8,
       [](const double *x, double *u) { u[0] = std::cos(4 * x[0]), u[1] = std::sin(4 * x[0]); }},
  };
  for (const Case &k : cases) {
    Fn f{std::string(k.name).find(", 0)") != std::string::npos ? 3 : 2, 1, k.u};
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f, k.degree), k.from, k.to, {}, g::Policy{}, &r), g::kOk)
        << k.name;
    EXPECT_EQ(r.shape.rank, 2) << k.name;
    EXPECT_NEAR(r.kappa[0], k.length, 1e-6 * k.length) << k.name;
    EXPECT_NEAR(r.shape.extent, k.extent, 1e-9) << k.name;
    EXPECT_LE(r.shape.extent, 2 * pi) << k.name;
    std::printf("  %-36s extent %.12g (exact %.12g), kappa0 %.10g, points %ld\n", k.name,
                r.shape.extent, k.extent, r.kappa[0], r.shape.points);
  }
}

// ---- jumps --------------------------------------------------------------------

// Piecewise constant rows on the 5 pieces between 0, 0.2, 0.4, 0.6, 0.8, 1
// (a degree-1 spline's derivative): each piece's direction at angle
// a[k] in the plane of the first two rows, tilted out of it by b[k].
constexpr double kCuts[4] = {0.2, 0.4, 0.6, 0.8};
int piece_of(double x) {
  int k = 0;
  while (k < 4 && x >= kCuts[k]) ++k;
  return k;
}

TEST(ShapeJumps, DeclaredBreaksAddTheirGeodesics) {
  const double a[5] = {0, 0.3, 0.1, 0.5, 0.4};
  const std::vector<double> breaks(kCuts, kCuts + 4);
  struct Case {
    const char *name;
    int p, degree;
    bool flat;
  } cases[] = {{"in a plane, degree 0", 2, 0, true},
               {"in a plane, degree 1", 2, 1, true},
               {"in R^3, degree 0", 3, 0, false}};
  for (const Case &k : cases) {
    const bool flat = k.flat;
    Fn f{k.p, 1, [&a, flat](const double *x, double *u) {
           const int i = piece_of(x[0]);
           const double lift = flat ? 0 : 0.2 * i;
           u[0] = 3 * std::cos(a[i]) * std::cos(lift), u[1] = 3 * std::sin(a[i]) * std::cos(lift);
           if (!flat) u[2] = 3 * std::sin(lift);
         }};
    double want = 0;
    for (int i = 0; i < 4; ++i) {
      double s[2][3];
      for (int j = 0; j < 2; ++j) {
        const double lift = flat ? 0 : 0.2 * (i + j);
        s[j][0] = std::cos(a[i + j]) * std::cos(lift),
        s[j][1] = std::sin(a[i + j]) * std::cos(lift);
        s[j][2] = std::sin(lift);
      }
      want += std::acos(
          std::clamp(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2], -1.0, 1.0));
    }
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f, k.degree), 0, 1, breaks, g::Policy{}, &r), g::kOk) << k.name;
    EXPECT_NEAR(r.kappa[0], want, 1e-12) << k.name;
    EXPECT_NEAR(r.shape.jumps, want, 1e-12) << k.name;
    EXPECT_EQ(r.shape.njumps, 4) << k.name;
    EXPECT_EQ(r.shape.rank, flat ? 2 : 3) << k.name;
    // The geodesic joins run from 0 to 0.5 and back: extent 0.5.
    if (flat) {
      EXPECT_NEAR(r.shape.extent, 0.5, 1e-12) << k.name;
    }
    std::printf("  %-22s kappa0 %.15g (sum of jumps %.15g), extent %.6g\n", k.name, r.kappa[0],
                want, r.shape.extent);
  }
}

TEST(ShapeJumps, ContinuousRowsAtBreaksKeepTheirLength) {
  // The hat basis (kinked at its knots, T continuous): no jump, kappa0 is
  // the quadrature's length bit for bit; also with rows of no degree.
  const double knots[5] = {0, 0.3, 0.55, 0.8, 1};
  Fn::F hat = [&knots](const double *x, double *u) {
    for (int k = 0; k < 5; ++k) u[k] = 0;
    int i = 0;
    while (i < 3 && x[0] > knots[i + 1]) ++i;
    const double s = (x[0] - knots[i]) / (knots[i + 1] - knots[i]);
    u[i] = 1 - s;
    u[i + 1] = s;
  };
  const std::vector<double> breaks = {0.3, 0.55, 0.8};
  for (int degree : {-1, 1}) {
    Fn f{5, 1, hat};
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f, degree), 0, 1, breaks, g::Policy{}, &r), g::kOk);
    EXPECT_EQ(r.shape.njumps, 0) << degree;
    EXPECT_EQ(r.shape.jumps, 0) << degree;
    EXPECT_NEAR(r.kappa[0], 2 * pi, 1e-6) << degree;
    EXPECT_EQ(r.shape.rank, 5) << degree;
  }
}

TEST(ShapeJumps, StepAtADeclaredBreakWithRowsOfNoDegree) {
  // (1, x/30, I(x > 15)) on [0, 30], the break declared: arc sums on each
  // side end on their own side of the jump, and kappa0 is the two smooth
  // arcs plus the jump (once; the host's value at 15 is the left one).
  Fn f{3, 1, [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0] / 30, u[2] = x[0] > 15 ? 1.0 : 0.0;
       }};
  const auto angle = [](const double *a, const double *b) {
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(d / std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                                   (b[0] * b[0] + b[1] * b[1] + b[2] * b[2])));
  };
  const double a0[3] = {1, 0, 0}, a1[3] = {1, 0.5, 0}, b0[3] = {1, 0.5, 1}, b1[3] = {1, 1, 1};
  const double jump = angle(a1, b0), want = angle(a0, a1) + angle(b0, b1) + jump;
  for (int degree : {-1, 1}) {
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f, degree), 0, 30, {15}, g::Policy{}, &r), g::kOk) << degree;
    EXPECT_NEAR(r.kappa[0], want, 1e-8 * want) << degree;
    EXPECT_NEAR(r.shape.jumps, jump, 1e-8) << degree;
    EXPECT_EQ(r.shape.njumps, 1) << degree;
  }
}

// The angle between two rows (not normalized).
double row_angle(const double *a, const double *b, int p) {
  double d = 0, na = 0, nb = 0;
  for (int j = 0; j < p; ++j) d += a[j] * b[j], na += a[j] * a[j], nb += b[j] * b[j];
  return std::acos(std::clamp(d / std::sqrt(na * nb), -1.0, 1.0));
}

TEST(ShapeJumps, StepsWhereNoBreakIsDeclared) {
  // A step term (lm(dist ~ speed + I(speed > 15))): rows (1, x/30, I(x >
  // 15)) and with a second step at 21.3, on [4, 25], no break declared.
  // The quadrature finds each jump, cuts the curve there and adds its
  // geodesic, as at a declared break.  Rows of no degree (arc sums), and
  // rows declared linear, which they are not across a step: the check
  // points of the interpolants see it.  The closed form: each piece is a
  // straight line in u, an arc of the angle between its end rows.
  struct Case {
    const char *name;
    std::vector<double> steps;
  } cases[] = {{"one step at 15", {15}}, {"steps at 15 and 21.3", {15, 21.3}}};
  for (const Case &k : cases) {
    const std::vector<double> steps = k.steps;
    const int p = 2 + static_cast<int>(steps.size());
    const auto row = [steps, p](double x, bool right_of_step, size_t at, double *u) {
      u[0] = 1, u[1] = x / 30;
      for (size_t i = 0; i < steps.size(); ++i)
        u[2 + i] = x > steps[i] || (right_of_step && i == at) ? 1.0 : 0.0;
      (void)p;
    };
    std::vector<double> cuts = {4};
    cuts.insert(cuts.end(), steps.begin(), steps.end());
    cuts.push_back(25);
    double want = 0, jumps = 0;
    std::vector<double> a(p), b(p);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      row(cuts[i], i > 0, i - 1, a.data());
      row(cuts[i + 1], false, 0, b.data());
      want += row_angle(a.data(), b.data(), p);
      if (i > 0) {
        std::vector<double> l(p);
        row(cuts[i], false, 0, l.data());
        jumps += row_angle(l.data(), a.data(), p);
      }
    }
    want += jumps;
    for (int degree : {-1, 1}) {
      Fn f{p, 1, [row](const double *x, double *u) { row(x[0], false, 0, u); }};
      g::KappaResult r;
      ASSERT_EQ(g::curve_kappa(source(f, degree), 4, 25, {}, g::Policy{}, &r), g::kOk)
          << k.name << ", degree " << degree;
      EXPECT_NEAR(r.kappa[0], want, 1e-7 * want) << k.name << ", degree " << degree;
      EXPECT_NEAR(r.shape.jumps, jumps, 1e-8) << k.name << ", degree " << degree;
      EXPECT_EQ(r.shape.njumps, static_cast<int>(steps.size())) << k.name << ", degree " << degree;
      EXPECT_EQ(r.shape.rank, p) << k.name << ", degree " << degree;
      std::printf("  %-20s degree %2d: kappa0 %.12g (closed form %.12g), points %ld\n", k.name,
                  degree, r.kappa[0], want, r.work.points);
    }
  }
}

TEST(ShapeJumps, SteepSmoothTurnIsNoJump) {
  // u = (1, v, 1 - v^2) with v = tanh(200 (x - 15)) on [4, 25]: T turns off
  // its great circles within about 0.01 of 15, looking like a jump on the
  // first grids; it is smooth, so no jump is counted and the length is the
  // turn's: that of v -> (1, v, 1 - v^2) / |.| over [-1, 1] (tanh is +-1 to
  // rounding at the ends), 2.15156382263991 by 30-digit quadrature; the
  // geodesic between its ends (a jump's treatment) would be pi/2.
  Fn f{3, 1, [](const double *x, double *u) {
         const double v = std::tanh(200 * (x[0] - 15));
         u[0] = 1, u[1] = v, u[2] = 1 - v * v;
       }};
  const double want = 2.15156382263991083612;
  g::KappaResult r;
  ASSERT_EQ(g::curve_kappa(source(f), 4, 25, {}, g::Policy{}, &r), g::kOk);
  EXPECT_EQ(r.shape.njumps, 0);
  EXPECT_EQ(r.shape.jumps, 0);
  EXPECT_NEAR(r.kappa[0], want, 1e-7 * want);
  std::printf("  steep turn: kappa0 %.12g (want %.12g), points %ld\n", r.kappa[0], want,
              r.work.points);
}

TEST(ShapeJumps, ReversalsAreStillRefused) {
  // T -> -T where se crosses 0: no jump to join.
  struct Case {
    Fn::F u;
    std::vector<double> breaks;
  } cases[] = {
      {[](const double *x, double *u) { u[0] = x[0] - 0.3, u[1] = 1e-3 * (x[0] - 0.3); }, {}},
      {[](const double *x, double *u) {
         const double t = x[0] - 0.3;
         u[0] = t, u[1] = t * t * t;
       },
       {0.5}}};
  for (const Case &k : cases) {
    Fn f{2, 1, k.u};
    g::KappaResult r;
    const int status = g::curve_kappa(source(f), 0, 1, k.breaks, g::Policy{}, &r);
    EXPECT_TRUE(status == g::kReversal || status == g::kZeroSe) << status;
    EXPECT_NEAR(r.where[0], 0.3, 1e-6);
  }
  // Rows that jump by more than 2 radians with |u| far from 0 on both
  // sides, no break declared: a jump (from angle atan(0.03) to pi - atan(0.2)), not
  // a reversal.
  Fn wide{2, 1, [](const double *x, double *u) {
            u[0] = x[0] > 0.3 ? -1.0 : 1.0, u[1] = x[0] > 0.3 ? 0.2 : 0.1 * x[0];
          }};
  g::KappaResult r;
  ASSERT_EQ(g::curve_kappa(source(wide), 0, 1, {}, g::Policy{}, &r), g::kOk);
  const double jump = pi - std::atan(0.2) - std::atan(0.03);
  EXPECT_EQ(r.shape.njumps, 1);
  EXPECT_NEAR(r.shape.jumps, jump, 1e-9);
  EXPECT_NEAR(r.kappa[0], jump + std::atan(0.03), 1e-7);
}

// ---- spread -------------------------------------------------------------------

TEST(ShapeSpread, ClosedSmallCircle) {
  // T on the circle of latitude h: the largest angle is between opposite
  // points, 2 atan(1 / h).
  for (double h : {1.0, 3.0, 0.2}) {
    Fn f{3, 1, [h](const double *x, double *u) {
           u[0] = std::cos(x[0]), u[1] = std::sin(x[0]), u[2] = h;
         }};
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f), 0, 2 * pi, {}, g::Policy{}, &r), g::kOk);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.shape.rank, 3);
    const double want = 2 * std::atan(1 / h);
    EXPECT_LE(r.shape.spread, want + 1e-12) << h;
    EXPECT_GT(r.shape.spread, want * (1 - 1e-4)) << h;
  }
}

// ---- a host's matrix ----------------------------------------------------------

TEST(MatrixShape, ColumnsErrorsAndFewPoints) {
  // (1, x^2) sampled on [-1, 2]: the sampled extent.
  std::vector<double> U;
  for (int i = 0; i <= 30; ++i) {
    const double x = -1 + 0.1 * i;
    U.insert(U.end(), {2.0, 2 * x * x});
  }
  g::Shape s;
  ASSERT_EQ(g::matrix_shape(U.data(), 2, 31, true, &s), g::kOk);
  EXPECT_EQ(s.rank, 2);
  EXPECT_NEAR(s.extent, std::atan(4.0), 1e-14);
  EXPECT_EQ(s.points, 31);
  EXPECT_NEAR(s.spread, std::atan(4.0), 1e-14);
  ASSERT_EQ(g::matrix_shape(U.data(), 2, 31, false, &s), g::kOk);
  EXPECT_EQ(s.rank, 2);
  EXPECT_EQ(s.extent, 0);
  // Two independent columns of R^3 may be a sample of more: rank p.
  const double two[6] = {1, 0, 0, 0, 1, 0};
  ASSERT_EQ(g::matrix_shape(two, 3, 2, false, &s), g::kOk);
  EXPECT_EQ(s.rank, 3);
  // A column near a multiple of another counts only above kRankTol.
  const double near[9] = {1, 0, 0, 1, 1e-9, 0, 1, 0, 1e-7};
  ASSERT_EQ(g::matrix_shape(near, 3, 3, false, &s), g::kOk);
  EXPECT_EQ(s.rank, 2);
  int at = -1;
  const double zero[6] = {1, 2, 0, 0, 3, 1};
  EXPECT_EQ(g::matrix_shape(zero, 2, 3, true, &s, &at), g::kZeroSe);
  EXPECT_EQ(at, 1);
  const double bad[2] = {1, NAN};
  EXPECT_EQ(g::matrix_shape(bad, 2, 1, true, &s), g::kBadArgument);
  EXPECT_EQ(g::matrix_shape(two, 0, 2, true, &s), g::kBadArgument);
  EXPECT_EQ(g::matrix_shape(two, 3, 0, true, &s), g::kBadArgument);
}

// ---- derivative rows ----------------------------------------------------------

TEST(DerivativeRows, PolynomialsKinksAndEnds) {
  // Rows up to degree 4: exact to rounding, centrally and one-sided.
  Fn quartic{5, 1, [](const double *x, double *u) {
               const double t = x[0];
               u[0] = 1, u[1] = t, u[2] = t * t, u[3] = t * t * t, u[4] = t * t * t * t;
             }};
  const std::vector<double> xs = {-2, -1.99999, -0.3, 0, 1.7, 2.999999, 3};
  std::vector<double> out(5 * xs.size());
  g::Work work;
  ASSERT_EQ(g::derivative_rows(source(quartic), xs.data(), static_cast<int>(xs.size()), -2, 3, {},
                               out.data(), &work),
            g::kOk);
  EXPECT_EQ(work.points, 5 * static_cast<long>(xs.size()));
  for (size_t i = 0; i < xs.size(); ++i) {
    const double t = xs[i], want[5] = {0, 1, 2 * t, 3 * t * t, 4 * t * t * t};
    for (int r = 0; r < 5; ++r)
      EXPECT_NEAR(out[5 * i + r], want[r], 1e-10 * (1 + std::fabs(want[r]))) << t << " " << r;
  }
  // A kink at a declared break: each side's own slope, the right one at
  // the break, the left one at the end.
  Fn kink{2, 1, [](const double *x, double *u) {
            u[0] = 1, u[1] = x[0] < 0.3 ? -2 * (x[0] - 0.3) : 5 * (x[0] - 0.3);
          }};
  const std::vector<double> ks = {0, 0.2999999, 0.3, 0.3000001, 1};
  const double slope[5] = {-2, -2, 5, 5, 5};
  std::vector<double> kd(2 * ks.size());
  ASSERT_EQ(g::derivative_rows(source(kink), ks.data(), 5, 0, 1, {0.3, 7}, kd.data()), g::kOk);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(kd[2 * i], 0, 1e-9) << ks[i];
    EXPECT_NEAR(kd[2 * i + 1], slope[i], 1e-9) << ks[i];
  }
  // Smooth rows far from polynomial: within 1e-10 relative.
  Fn smooth{2, 1,
            [](const double *x, double *u) { u[0] = std::sin(7 * x[0]), u[1] = std::exp(x[0]); }};
  const std::vector<double> ss = {0, 0.1, 0.5, 1.234, 2};
  std::vector<double> sd(2 * ss.size());
  ASSERT_EQ(g::derivative_rows(source(smooth), ss.data(), 5, 0, 2, {}, sd.data()), g::kOk);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(sd[2 * i], 7 * std::cos(7 * ss[i]), 1e-10 * 7) << ss[i];
    EXPECT_NEAR(sd[2 * i + 1], std::exp(ss[i]), 1e-10 * std::exp(ss[i])) << ss[i];
  }
  // Errors: a point outside, a bad range, the host's code.
  const double outside = 3.5;
  EXPECT_EQ(g::derivative_rows(source(smooth), &outside, 1, 0, 2, {}, sd.data()), g::kBadArgument);
  EXPECT_EQ(g::derivative_rows(source(smooth), ss.data(), 1, 2, 2, {}, sd.data()), g::kBadArgument);
  smooth.fail = true;
  EXPECT_EQ(g::derivative_rows(source(smooth), ss.data(), 1, 0, 2, {}, sd.data()), 7);
}

}  // namespace
