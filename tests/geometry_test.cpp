// The geometry engine against closed forms: great-circle arcs, circles,
// closed curves, a polynomial basis against an mpmath reference, a
// piecewise-linear basis with and without its breaks, zero se and
// reversals; polygons; gnomonic rectangles and a cap; the accuracy policy.
#include "geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "sorvin.h"

namespace g = sorvin::geometry;
using std::numbers::pi;

namespace {

// A source from a function of one point; fail_call > 0 makes that
// callback (1-based) fail with code 7.
struct Fn {
  using F = std::function<void(const double *x, double *u)>;
  Fn(int p_, int dim_, const F &u_) : p(p_), dim(dim_), u(u_) {}
  Fn(int p_, int dim_, const F &u_, const F &du_) : p(p_), dim(dim_), u(u_), du(du_) {}
  int p, dim;
  F u, du;
  int calls = 0, fail_call = 0;
};
int eval_u(void *ctx, const double *x, int n, double *out) {
  Fn &f = *static_cast<Fn *>(ctx);
  if (++f.calls == f.fail_call) return 7;
  for (int i = 0; i < n; ++i) f.u(x + i * f.dim, out + static_cast<size_t>(i) * f.p);
  return 0;
}
int eval_du(void *ctx, const double *x, int n, double *out) {
  Fn &f = *static_cast<Fn *>(ctx);
  if (++f.calls == f.fail_call) return 7;
  for (int i = 0; i < n; ++i) f.du(x + i * f.dim, out + static_cast<size_t>(i) * f.p);
  return 0;
}
g::Source source(Fn &f, bool with_deriv = false) {
  g::Source s;
  s.p = f.p;
  s.dim = f.dim;
  s.eval = eval_u;
  s.deriv = with_deriv ? eval_du : nullptr;
  s.context = &f;
  return s;
}

void line_u(const double *x, double *u) { u[0] = 1, u[1] = x[0]; }
void line_du(const double *, double *d) { d[0] = 0, d[1] = 1; }
Fn line() { return Fn(2, 1, line_u, line_du); }  // u = (1, x): a great-circle arc

void report(const char *name, const g::CurveResult &r) {
  std::printf("  %-34s length %.15g  error %.2g  intervals %ld  points %ld  calls %ld\n", name,
              r.length, r.error, r.intervals, r.work.points + r.work.deriv_points, r.work.calls);
}

// ---- curves -------------------------------------------------------------------

TEST(CurveLength, GreatCircleArcs) {
  // A piece far shorter than the scale on which u varies loses digits to
  // the differences' rounding (about 1e-16 |u| / (h |u'|), h = 2e-5 of the
  // piece): [2, 2.001] keeps 9; the exact derivative keeps all.
  struct Case {
    double a, b;
    bool deriv;
    double tol;
  } cases[] = {{0, 1, false, 1e-10},     {-3, 5, false, 1e-10},  {-100, 100, false, 1e-10},
               {2, 2.001, false, 1e-8},  {0, 1, true, 1e-10},    {-3, 5, true, 1e-10},
               {-100, 100, true, 1e-10}, {2, 2.001, true, 1e-12}};
  for (const Case &k : cases) {
    Fn f = line();
    g::CurveResult r;
    ASSERT_EQ(g::curve_length(source(f, k.deriv), k.a, k.b, {}, 1e-10, &r), g::kOk);
    const double exact = std::atan(k.b) - std::atan(k.a);
    EXPECT_NEAR(r.length, exact, k.tol * exact) << k.a << " " << k.b;
    EXPECT_LE(r.error, std::max(1e-10 * r.length, 1e-13));  // the absolute floor
    EXPECT_FALSE(r.closed);
    char name[64];
    std::snprintf(name, sizeof name, "arc [%g, %g]%s", k.a, k.b, k.deriv ? " exact u'" : "");
    report(name, r);
  }
}

TEST(CurveLength, CirclesWithVaryingSpeedAndScale) {
  // T runs along a great circle at angle x^3 while |u| varies: the
  // length is the angle swept.
  struct Case {
    double end;
    double length;
  } cases[] = {{std::cbrt(pi / 2), pi / 2}, {std::cbrt(pi), pi}};
  for (const Case &k : cases) {
    Fn f{3, 1, [](const double *x, double *u) {
           const double s = 1 + x[0] * x[0], a = x[0] * x[0] * x[0];
           u[0] = s * std::cos(a), u[1] = s * std::sin(a) / std::sqrt(2.0);
           u[2] = s * std::sin(a) / std::sqrt(2.0);
         }};
    g::CurveResult r;
    ASSERT_EQ(g::curve_length(source(f), 0, k.end, {}, 1e-10, &r), g::kOk);
    EXPECT_NEAR(r.length, k.length, 1e-9 * k.length);
    report(k.length < 2 ? "quarter circle" : "half circle", r);
  }
}

TEST(CurveLength, ClosedAndFoldedCurves) {
  // Once round a circle with varying |u|: closed, length 2 pi.
  Fn round{3, 1, [](const double *x, double *u) {
             const double s = 2 + std::sin(3 * x[0]);
             u[0] = s * std::cos(x[0]), u[1] = s * std::sin(x[0]), u[2] = 0;
           }};
  g::CurveResult r;
  ASSERT_EQ(g::curve_length(source(round), 0, 2 * pi, {}, 1e-9, &r), g::kOk);
  EXPECT_NEAR(r.length, 2 * pi, 2e-9 * 2 * pi);
  EXPECT_TRUE(r.closed);
  report("closed circle", r);
  // Out and back along an arc, angle sin(x / 2): the ends meet but the
  // curve arrives against its start: not closed; length 2.
  Fn fold{2, 1, [](const double *x, double *u) {
            u[0] = std::cos(std::sin(x[0] / 2)), u[1] = std::sin(std::sin(x[0] / 2));
          }};
  ASSERT_EQ(g::curve_length(source(fold), 0, 2 * pi, {}, 1e-9, &r), g::kOk);
  EXPECT_NEAR(r.length, 2, 2e-9 * 2);
  EXPECT_FALSE(r.closed);
  // The same arc run through in the same direction at the join: angle
  // sin(x) is periodic, length 4, closed.
  Fn wave{2, 1, [](const double *x, double *u) {
            u[0] = std::cos(std::sin(x[0])), u[1] = std::sin(std::sin(x[0]));
          }};
  ASSERT_EQ(g::curve_length(source(wave), 0, 2 * pi, {}, 1e-9, &r), g::kOk);
  EXPECT_NEAR(r.length, 4, 2e-9 * 4);
  EXPECT_TRUE(r.closed);
}

TEST(CurveLength, CubicBasisAgainstMpmath) {
  // u = (1, x, x^2, x^3) over [-1, 2]; mpmath quad of |T'| at 30 digits.
  const double want = 2.97529821577012996761196490881;
  for (bool deriv : {false, true}) {
    Fn f{4, 1,
         [](const double *x, double *u) {
           u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
         },
         [](const double *x, double *d) {
           d[0] = 0, d[1] = 1, d[2] = 2 * x[0], d[3] = 3 * x[0] * x[0];
         }};
    for (double tol : {1e-6, 1e-8, 1e-10}) {
      g::CurveResult r;
      ASSERT_EQ(g::curve_length(source(f, deriv), -1, 2, {}, tol, &r), g::kOk);
      // Central differences are good to about 1e-10; the exact
      // derivative to the quadrature's own accuracy, which its estimate
      // bounds.
      EXPECT_NEAR(r.length, want, std::max(tol, deriv ? 0.0 : 1e-10) * want);
      if (deriv) {
        EXPECT_GE(r.error, std::fabs(r.length - want));
      }
      char name[64];
      std::snprintf(name, sizeof name, "cubic basis tol %g%s", tol, deriv ? " exact u'" : "");
      report(name, r);
    }
  }
}

TEST(CurveLength, WigglingBasesAgainstMpmath) {
  // Rows that vary faster than |T'|: (1, x, sin(2 pi k x) / k, cos(2 pi k x) / k),
  // k = 1..5, has a smooth |T'| that one interval integrates, so the
  // differences of u must be good on u's own scale (second-order ones lost
  // 2.6e-9 here).  And cubic radial rows 10 |x - k/19|^3, k = 0..19: piecewise
  // cubic between the centres, with and without them as breaks.  References:
  // mpmath quad of |T'| at 25 digits (over the centres for the radial rows).
  struct Case {
    const char *name;
    int p;
    std::function<void(const double *, double *)> u;
    bool breaks;
    double want;
  } cases[] = {
      {"fourier rows", 12,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0];
         for (int k = 1; k <= 5; ++k) {
           u[2 * k] = std::sin(2 * pi * k * x[0]) / k;
           u[2 * k + 1] = std::cos(2 * pi * k * x[0]) / k;
         }
       },
       false, 8.454278199215350711629055},
      {"radial rows", 22,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0];
         for (int k = 0; k < 20; ++k) u[2 + k] = 10 * std::pow(std::fabs(x[0] - k / 19.0), 3);
       },
       false, 2.037818962205598932816814},
      {"radial rows, breaks", 22,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0];
         for (int k = 0; k < 20; ++k) u[2 + k] = 10 * std::pow(std::fabs(x[0] - k / 19.0), 3);
       },
       true, 2.037818962205598932816814},
  };
  for (const Case &k : cases) {
    Fn f{k.p, 1, k.u};
    std::vector<double> breaks;
    if (k.breaks)
      for (int j = 1; j < 19; ++j) breaks.push_back(j / 19.0);
    for (double tol : {1e-6, 1e-10}) {
      g::CurveResult r;
      ASSERT_EQ(g::curve_length(source(f), 0, 1, breaks, tol, &r), g::kOk) << k.name;
      EXPECT_NEAR(r.length, k.want, std::max(tol, 1e-11) * k.want) << k.name << " " << tol;
      char name[64];
      std::snprintf(name, sizeof name, "%s tol %g", k.name, tol);
      report(name, r);
    }
  }
}

TEST(CurveLength, PolynomialPiecesAreEvaluatedOnce) {
  // Rows declared polynomial between their breaks: u on each piece is the
  // interpolant through degree + 1 points, evaluated in one batch with
  // the points that check it; the
  // quadrature's nodes and refinement cost no more evaluations.
  struct Case {
    const char *name;
    int p, degree;
    std::function<void(const double *, double *)> u;
    std::vector<double> breaks;
    double from, to, want;
  } cases[] = {
      {"cubic basis",
       4,
       3,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
       },
       {},
       -1,
       2,
       2.97529821577012996761196490881},
      {"radial rows",
       22,
       3,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0];
         for (int k = 0; k < 20; ++k) u[2 + k] = 10 * std::pow(std::fabs(x[0] - k / 19.0), 3);
       },
       {},
       0,
       1,
       2.037818962205598932816814},
      {"hat basis",
       5,
       1,
       [](const double *x, double *u) {
         const double knots[5] = {0, 0.3, 0.55, 0.8, 1};
         for (int k = 0; k < 5; ++k) u[k] = 0;
         int i = 0;
         while (i < 3 && x[0] > knots[i + 1]) ++i;
         const double s = (x[0] - knots[i]) / (knots[i + 1] - knots[i]);
         u[i] = 1 - s;
         u[i + 1] = s;
       },
       {0.3, 0.55, 0.8},
       0,
       1,
       2 * pi},
  };
  for (int j = 1; j < 19; ++j) cases[1].breaks.push_back(j / 19.0);
  for (const Case &k : cases) {
    Fn f{k.p, 1, k.u};
    g::Source poly = source(f);
    poly.degree = k.degree;
    g::CurveResult r;
    ASSERT_EQ(g::curve_length(poly, k.from, k.to, k.breaks, 1e-10, &r), g::kOk) << k.name;
    EXPECT_NEAR(r.length, k.want, 1e-12 * k.want) << k.name;
    EXPECT_GE(r.error + 1e-15, std::fabs(r.length - k.want)) << k.name;
    // degree + 1 points and 3 check points of each piece.
    EXPECT_EQ(r.work.points, static_cast<long>((k.degree + 4) * (k.breaks.size() + 1))) << k.name;
    EXPECT_EQ(r.work.calls, 1) << k.name;
    char name[64];
    std::snprintf(name, sizeof name, "%s, degree %d", k.name, k.degree);
    report(name, r);
  }
}

TEST(CurveLength, HatBasisConvergesFastWithItsBreaks) {
  // Linear B-splines on the knots 0, 0.3, 0.55, 0.8, 1: between knots T
  // runs a quarter great circle from one basis vector to the next, so the
  // length is 4 x pi/2, and |T'| is smooth only between the knots.
  Fn f{5, 1, [](const double *x, double *u) {
         const double knots[5] = {0, 0.3, 0.55, 0.8, 1};
         for (int k = 0; k < 5; ++k) u[k] = 0;
         int i = 0;
         while (i < 3 && x[0] > knots[i + 1]) ++i;
         const double s = (x[0] - knots[i]) / (knots[i + 1] - knots[i]);
         u[i] = 1 - s;
         u[i + 1] = s;
       }};
  g::CurveResult with, without;
  ASSERT_EQ(g::curve_length(source(f), 0, 1, {0.3, 0.55, 0.8}, 1e-9, &with), g::kOk);
  ASSERT_EQ(g::curve_length(source(f), 0, 1, {}, 1e-9, &without), g::kOk);
  EXPECT_NEAR(with.length, 2 * pi, 1e-9);
  EXPECT_NEAR(without.length, 2 * pi, 1e-7);  // kinks: slow, and its estimate optimistic
  report("hat basis with breaks", with);
  report("hat basis without breaks", without);
  EXPECT_LT(4 * with.work.points, without.work.points);
}

TEST(CurveLength, ZeroSeAndReversals) {
  struct Case {
    const char *name;
    int p;
    std::function<void(const double *, double *)> u;
    int status;
    double where, slack;
    int degree;  // of polynomial rows between the breaks (-1: none)
    std::vector<double> breaks;
  } cases[] = {
      // se = 0 at the start: found at the end point.
      {"zero at an end",
       2,
       [](const double *x, double *u) { u[0] = x[0], u[1] = x[0] * x[0]; },
       g::kZeroSe,
       0,
       0,
       2,
       {}},
      // u = (x - 0.3) (1, x): T flips to -T at 0.3, and has no length elsewhere.
      {"flip",
       2,
       [](const double *x, double *u) { u[0] = x[0] - 0.3, u[1] = (x[0] - 0.3) * x[0]; },
       g::kReversal,
       0.3,
       1e-9,
       2,
       {}},
      // A smooth curve times (x - 0.7)^1: flips at 0.7.
      {"flip on a curve",
       3,
       [](const double *x, double *u) {
         u[0] = (x[0] - 0.7) * std::cos(x[0]), u[1] = (x[0] - 0.7) * std::sin(x[0]);
         u[2] = (x[0] - 0.7) * 0.5;
       },
       g::kReversal,
       0.7,
       1e-9,
       -1,
       {}},
      // se = 0 on all of [0, 0.4].
      {"zero on an interval",
       2,
       [](const double *x, double *u) {
         const double s = std::max(0.0, x[0] - 0.4);
         u[0] = s, u[1] = s * x[0];
       },
       g::kZeroSe,
       0.2,
       0.2,
       2,
       {0.4}},
  };
  for (const Case &k : cases) {
    Fn f{k.p, 1, k.u};
    g::CurveResult r;
    EXPECT_EQ(g::curve_length(source(f), 0, 1, {}, 1e-8, &r), k.status) << k.name;
    EXPECT_NEAR(r.where, k.where, k.slack) << k.name;
    if (k.degree < 0) continue;
    // The same found from each piece's interpolant.
    g::Source poly = source(f);
    poly.degree = k.degree;
    EXPECT_EQ(g::curve_length(poly, 0, 1, k.breaks, 1e-8, &r), k.status) << k.name;
    EXPECT_NEAR(r.where, k.where, k.slack) << k.name;
  }
  // A fast but smooth turn is no reversal: u = (1, 1000 (x - 1/2)).
  Fn fast{2, 1, [](const double *x, double *u) { u[0] = 1, u[1] = 1000 * (x[0] - 0.5); }};
  g::CurveResult r;
  ASSERT_EQ(g::curve_length(source(fast), 0, 1, {}, 1e-10, &r), g::kOk);
  EXPECT_NEAR(r.length, 2 * std::atan(500.0), 1e-9);
  report("fast turn", r);
}

TEST(CurveLength, HostFailureAndBadArguments) {
  for (int fail : {1, 2, 3}) {
    Fn f = line();
    f.fail_call = fail;
    g::CurveResult r;
    EXPECT_EQ(g::curve_length(source(f), -3, 5, {}, 1e-12, &r), 7) << fail;
  }
  Fn f = line();
  g::CurveResult r;
  EXPECT_EQ(g::curve_length(source(f), 1, 1, {}, 1e-8, &r), g::kBadArgument);
  EXPECT_EQ(g::curve_length(source(f), 0, NAN, {}, 1e-8, &r), g::kBadArgument);
  g::Source none = source(f);
  none.eval = nullptr;
  EXPECT_EQ(g::curve_length(none, 0, 1, {}, 1e-8, &r), g::kBadArgument);
  // A host that returns NaN: no length from it.
  Fn nan{2, 1, [](const double *x, double *u) { u[0] = 1, u[1] = x[0] > 0.5 ? NAN : x[0]; }};
  EXPECT_EQ(g::curve_length(source(nan), 0, 1, {}, 1e-8, &r), g::kBadArgument);
}

TEST(CurveLength, LongRowsAreSentInChunksWithTheSameResult) {
  // p = 2^16: a callback takes one interval's 75 points, so every batch
  // is cut into many; zeros padded to (1, x) change no bit of the length.
  const int p = 1 << 16;
  Fn wide{p, 1, [](const double *x, double *u) {
            std::fill(u, u + (1 << 16), 0.0);
            u[0] = 1, u[1] = x[0], u[(1 << 16) - 1] = x[0] * x[0];
          }};
  Fn narrow{3, 1, [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0]; }};
  g::CurveResult a, b;
  ASSERT_EQ(g::curve_length(source(wide), -3, 5, {1.0}, 1e-8, &a), g::kOk);
  ASSERT_EQ(g::curve_length(source(narrow), -3, 5, {1.0}, 1e-8, &b), g::kOk);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.work.points, b.work.points);
  EXPECT_GT(a.work.calls, b.work.calls);
  report("p = 2^16 in chunks", a);
}

TEST(CurveLength, IntervalCapIsReported) {
  // A jump in |T'| (u's kink where the kinked row is not 0) without its
  // break, and room for 3 intervals: not settled, with the last estimate.
  Fn f{3, 1, [](const double *x, double *u) {
         u[0] = 1, u[1] = 0.5 + std::max(0.0, x[0] - 0.3), u[2] = x[0] * x[0];
       }};
  g::CurveQuadrature q(source(f), 0, 1, {}, 3);
  g::CurveResult r;
  EXPECT_EQ(q.refine(1e-12, &r), g::kNotSettled);
  EXPECT_EQ(r.intervals, 3);
  EXPECT_GT(r.length, 0);
  EXPECT_GT(r.error, 1e-12 * r.length);
}

TEST(CurveLength, ContinuationMatchesOneShot) {
  Fn f{4, 1, [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = std::exp(x[0]);
       }};
  g::CurveQuadrature q(source(f), -1, 2, {});
  g::CurveResult coarse, fine, once;
  ASSERT_EQ(q.refine(1e-4, &coarse), g::kOk);
  ASSERT_EQ(q.refine(1e-11, &fine), g::kOk);
  ASSERT_EQ(g::curve_length(source(f), -1, 2, {}, 1e-11, &once), g::kOk);
  EXPECT_NEAR(fine.length, once.length, 2e-11 * once.length);
  EXPECT_LE(fine.work.points, once.work.points + coarse.work.points);
  report("continued 1e-4 -> 1e-11", fine);
  report("one shot 1e-11", once);
}

// ---- curves by arc sums (rows of no known degree) ---------------------------

// A source that records every point it is evaluated at.
struct Recorded {
  Fn f;
  std::vector<double> seen;
};
int eval_recorded(void *ctx, const double *x, int n, double *out) {
  Recorded &r = *static_cast<Recorded *>(ctx);
  r.seen.insert(r.seen.end(), x, x + n);
  return eval_u(&r.f, x, n, out);
}
g::Source recorded(Recorded &r) {
  g::Source s;
  s.p = r.f.p;
  s.eval = eval_recorded;
  s.context = &r;
  return s;
}
int arc_length(Recorded &r, double a, double b, const std::vector<double> &breaks, double tol,
               g::CurveResult *out) {
  g::CurveQuadrature q(recorded(r), a, b, breaks, 1L << 14, g::CurveRule::kArcSums);
  return q.refine(tol, out);
}
bool evaluated_once(std::vector<double> seen) {
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

void hat_u(const double *x, double *u) {
  // Linear B-splines on the knots 0, 0.3, 0.55, 0.8, 1: a quarter great
  // circle between knots, 2 pi in all, kinked at the knots.
  const double knots[5] = {0, 0.3, 0.55, 0.8, 1};
  for (int k = 0; k < 5; ++k) u[k] = 0;
  int i = 0;
  while (i < 3 && x[0] > knots[i + 1]) ++i;
  const double s = (x[0] - knots[i]) / (knots[i + 1] - knots[i]);
  u[i] = 1 - s;
  u[i + 1] = s;
}

TEST(ArcSums, ClosedFormsEachPointOnce) {
  struct Case {
    const char *name;
    int p;
    Fn::F u;
    double a, b;
    std::vector<double> breaks;
    double tol, want, slack;
    bool closed;
  } cases[] = {
      // Great-circle arcs: every arc sum is the length.
      {"arc [0, 1]", 2, line_u, 0, 1, {}, 1e-10, std::atan(1.0), 1e-14, false},
      {"arc [-3, 5]", 2, line_u, -3, 5, {}, 1e-10, std::atan(5.0) + std::atan(3.0), 1e-14, false},
      {"arc [-100, 100]", 2, line_u, -100, 100, {}, 1e-10, 2 * std::atan(100.0), 1e-14, false},
      // (1, x, x^2, x^3) over [-1, 2]; mpmath quad of |T'| at 30 digits.
      {"cubic basis",
       4,
       [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
       },
       -1,
       2,
       {},
       1e-10,
       2.97529821577012996761196490881,
       1e-10,
       false},
      // The kinked basis with its breaks: a great circle on each piece.
      {"hat basis with breaks", 5, hat_u, 0, 1, {0.3, 0.55, 0.8}, 1e-10, 2 * pi, 1e-13, false},
      // Without them the kinks fall between points: slower, still there.
      {"hat basis without breaks", 5, hat_u, 0, 1, {}, 1e-4, 2 * pi, 1e-4, false},
      {"circle",
       3,
       [](const double *x, double *u) { u[0] = std::cos(x[0]), u[1] = std::sin(x[0]), u[2] = 0; },
       0,
       2 * pi,
       {},
       1e-10,
       2 * pi,
       1e-13,
       true},
  };
  for (Case &k : cases) {
    Recorded rec{Fn(k.p, 1, k.u), {}};
    g::CurveResult r;
    ASSERT_EQ(arc_length(rec, k.a, k.b, k.breaks, k.tol, &r), g::kOk) << k.name;
    EXPECT_NEAR(r.length, k.want, k.slack * k.want) << k.name;
    EXPECT_LE(r.error, std::max(k.tol * r.length, 1e-13)) << k.name;
    EXPECT_EQ(r.closed, k.closed) << k.name;
    EXPECT_TRUE(evaluated_once(rec.seen)) << k.name;
    EXPECT_EQ(r.work.points, static_cast<long>(rec.seen.size())) << k.name;
    report(k.name, r);
  }
}

TEST(ArcSums, ThinPlateLikeSplineNeedsFewPoints) {
  // A cubic spline with knots at every 1/50 (truncated powers): smooth
  // where the arc sum's error series holds only to h^4.  Against
  // Gauss-Kronrod with the exact derivative at 1e-12.
  const Fn::F u = [](const double *x, double *v) {
    v[0] = 1, v[1] = x[0];
    for (int k = 1; k < 50; ++k) {
      const double t = std::max(0.0, x[0] - k / 50.0);
      v[k + 1] = t * t * t * (1 + 0.1 * k);
    }
  };
  const Fn::F du = [](const double *x, double *d) {
    d[0] = 0, d[1] = 1;
    for (int k = 1; k < 50; ++k) {
      const double t = std::max(0.0, x[0] - k / 50.0);
      d[k + 1] = 3 * t * t * (1 + 0.1 * k);
    }
  };
  Fn exact{51, 1, u, du};
  g::CurveResult ref;
  ASSERT_EQ(g::curve_length(source(exact, true), 0, 1, {}, 1e-12, &ref), g::kOk);
  Recorded rec{Fn{51, 1, u}, {}};
  g::CurveResult r;
  ASSERT_EQ(arc_length(rec, 0, 1, {}, 1e-7, &r), g::kOk);
  EXPECT_NEAR(r.length, ref.length, 1e-7 * ref.length);
  EXPECT_LE(r.work.points, 1027);  // 1,025 points and the closure check's two
  report("spline, arc sums 1e-7", r);
  report("spline, exact u' 1e-12", ref);
}

TEST(ArcSums, ZeroSeAndReversals) {
  struct Case {
    const char *name;
    int p;
    Fn::F u;
    int status;
    double where, slack;
  } cases[] = {
      {"zero at an end", 2, [](const double *x, double *u) { u[0] = x[0], u[1] = x[0] * x[0]; },
       g::kZeroSe, 0, 0},
      {"flip", 2, [](const double *x, double *u) { u[0] = x[0] - 0.3, u[1] = (x[0] - 0.3) * x[0]; },
       g::kReversal, 0.3, 1e-9},
      // The same at 0.5, a point of the first level: se = 0 there.
      {"flip at a point", 2,
       [](const double *x, double *u) { u[0] = x[0] - 0.5, u[1] = (x[0] - 0.5) * x[0]; },
       g::kZeroSe, 0.5, 0},
      {"zero on an interval", 2,
       [](const double *x, double *u) {
         const double s = std::max(0.0, x[0] - 0.4);
         u[0] = s, u[1] = s * x[0];
       },
       g::kZeroSe, 0.2, 0.2},
  };
  for (Case &k : cases) {
    Recorded rec{Fn(k.p, 1, k.u), {}};
    g::CurveResult r;
    EXPECT_EQ(arc_length(rec, 0, 1, {}, 1e-8, &r), k.status) << k.name;
    EXPECT_NEAR(r.where, k.where, k.slack) << k.name;
  }
  // A fast smooth turn is no reversal.
  Recorded fast{Fn{2, 1, [](const double *x, double *u) { u[0] = 1, u[1] = 1000 * (x[0] - 0.5); }},
                {}};
  g::CurveResult r;
  ASSERT_EQ(arc_length(fast, 0, 1, {}, 1e-10, &r), g::kOk);
  EXPECT_NEAR(r.length, 2 * std::atan(500.0), 1e-9);
}

TEST(ArcSums, ContinuationEvaluatesOnlyNewPoints) {
  Fn f{4, 1, [](const double *x, double *u) {
         u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = std::exp(x[0]);
       }};
  Recorded rec{f, {}};
  g::CurveQuadrature q(recorded(rec), -1, 2, {0.5}, 1L << 14, g::CurveRule::kArcSums);
  g::CurveResult coarse, fine, once;
  ASSERT_EQ(q.refine(1e-4, &coarse), g::kOk);
  ASSERT_EQ(q.refine(1e-11, &fine), g::kOk);
  EXPECT_LT(coarse.work.points, fine.work.points);
  Recorded rec1{f, {}};
  ASSERT_EQ(arc_length(rec1, -1, 2, {0.5}, 1e-11, &once), g::kOk);
  EXPECT_NEAR(fine.length, once.length, 2e-11 * once.length);
  // The continued run evaluates what the one-shot run does, plus the
  // coarse pass's two closure points.
  EXPECT_LE(fine.work.points, once.work.points + 2);
  std::vector<double> pts(rec.seen.begin(), rec.seen.end());
  EXPECT_EQ(pts.size(), static_cast<size_t>(fine.work.points));
  // Apart from the closure check's points, none twice.
  std::sort(pts.begin(), pts.end());
  EXPECT_LE(pts.size() - static_cast<size_t>(std::unique(pts.begin(), pts.end()) - pts.begin()),
            2u);
}

TEST(ArcSums, CapIsReported) {
  // The kinked basis without its breaks, to 1e-12 with room for 16 x 8
  // steps: not settled, the last estimate kept.
  Fn f{5, 1, hat_u};
  g::CurveQuadrature q(source(f), 0, 1, {}, 8, g::CurveRule::kArcSums);
  g::CurveResult r;
  EXPECT_EQ(q.refine(1e-12, &r), g::kNotSettled);
  EXPECT_EQ(r.intervals, 128);
  EXPECT_NEAR(r.length, 2 * pi, 0.05);
  EXPECT_GT(r.error, 1e-12 * r.length);
}

TEST(ArcSum, GreatAndSmallCircles) {
  // Points on a great circle: the arc sum is the length, to rounding.
  const int n = 101;
  std::vector<double> U(2 * n), V(3 * n);
  for (int i = 0; i < n; ++i) {
    const double x = -3 + 8.0 * i / (n - 1);
    U[2 * i] = 1, U[2 * i + 1] = x;
    const double t = pi * i / (n - 1);  // a small circle of radius 1/sqrt(2)
    V[3 * i] = std::cos(t), V[3 * i + 1] = std::sin(t), V[3 * i + 2] = 1;
  }
  g::ArcResult r;
  ASSERT_EQ(g::arc_sum(U.data(), 2, n, &r), g::kOk);
  EXPECT_NEAR(r.length, std::atan(5.0) + std::atan(3.0), 1e-13);
  EXPECT_LT(r.error, 1e-13);
  ASSERT_EQ(g::arc_sum(V.data(), 3, n, &r), g::kOk);
  const double want = pi / std::sqrt(2.0);
  EXPECT_LT(r.length, want);  // chords cut the small circle's corners
  // The h^2 estimate is the error made, to a few percent.
  EXPECT_NEAR(r.error, want - r.length, 0.05 * (want - r.length));
  V[3 * 40] = V[3 * 40 + 1] = V[3 * 40 + 2] = 0;
  EXPECT_EQ(g::arc_sum(V.data(), 3, n, &r), g::kZeroSe);
  EXPECT_EQ(r.at, 40);
}

// ---- polygons -------------------------------------------------------------------

double triangles_area(const g::Polygon &v, const std::vector<g::Triangle> &t) {
  double s = 0;
  for (const auto &k : t) {
    const double a2 = g::signed_area2({v[k[0]], v[k[1]], v[k[2]]});
    EXPECT_GT(a2, 0);  // counter-clockwise, not flat
    s += a2 / 2;
  }
  return s;
}

TEST(Polygon, Square) {
  g::Polygon sq = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_EQ(g::signed_area2(sq), 8);
  EXPECT_EQ(g::clean_polygon(sq).size(), 4u);
  EXPECT_TRUE(g::polygon_is_simple(sq));
  std::vector<g::Triangle> t;
  ASSERT_EQ(g::triangulate(sq, &t), g::kOk);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_DOUBLE_EQ(triangles_area(sq, t), 4);
  struct Case {
    g::Point p;
    bool in;
  } cases[] = {{{1, 1}, true},         {{0, 0}, true},      {{2, 1}, true},  {{1, 2 + 1e-12}, true},
               {{1, 2 + 1e-6}, false}, {{-1e-6, 1}, false}, {{3, 1}, false}, {{1, -5}, false}};
  for (const Case &k : cases) EXPECT_EQ(g::in_polygon(k.p, sq), k.in) << k.p.x << " " << k.p.y;
  // Clockwise in, counter-clockwise out.
  g::Region reg;
  ASSERT_EQ(g::make_region({{0, 0}, {0, 2}, {2, 2}, {2, 0}}, &reg), g::kOk);
  EXPECT_GT(g::signed_area2(reg.vertices), 0);
  EXPECT_EQ(reg.area, 4);
}

TEST(Polygon, LShapeIsClippedIntoEars) {
  g::Polygon L = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  EXPECT_TRUE(g::polygon_is_simple(L));
  std::vector<g::Triangle> t;
  ASSERT_EQ(g::triangulate(L, &t), g::kOk);
  EXPECT_EQ(t.size(), 4u);
  EXPECT_DOUBLE_EQ(triangles_area(L, t), 3);
  // No triangle covers the notch: every centroid lies in the L.
  for (const auto &k : t) {
    const g::Point c = {(L[k[0]].x + L[k[1]].x + L[k[2]].x) / 3,
                        (L[k[0]].y + L[k[1]].y + L[k[2]].y) / 3};
    EXPECT_TRUE(g::in_polygon(c, L));
  }
  EXPECT_FALSE(g::in_polygon({1.5, 1.5}, L));
  EXPECT_TRUE(g::in_polygon({0.5, 1.5}, L));
}

TEST(Polygon, SelfCrossingAndCollinear) {
  g::Polygon bowtie = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  EXPECT_FALSE(g::polygon_is_simple(bowtie));
  g::Region reg;
  EXPECT_EQ(g::make_region(bowtie, &reg), g::kNotSimple);
  // An edge that touches another vertex is not simple either.
  EXPECT_FALSE(g::polygon_is_simple({{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}));
  // Repeats, a closing repeat and vertices in the middle of edges go.
  g::Polygon messy = {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 0}};
  const g::Polygon clean = g::clean_polygon(messy);
  ASSERT_EQ(clean.size(), 4u);
  EXPECT_EQ(g::signed_area2(clean), 8);
  // All on a line: nothing left; no area.
  EXPECT_TRUE(g::clean_polygon({{0, 0}, {1, 1}, {3, 3}, {2, 2}}).empty());
  EXPECT_EQ(g::make_region({{0, 0}, {1, 1}, {3, 3}}, &reg), g::kZeroArea);
  EXPECT_EQ(g::make_region({{0, 0}, {1, 0}, {NAN, 1}}, &reg), g::kBadArgument);
  EXPECT_EQ(g::convex_hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).size(), 2u);
  // Strictly convex and counter-clockwise only.
  EXPECT_TRUE(g::is_convex({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_FALSE(g::is_convex({{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
  EXPECT_FALSE(g::is_convex({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}));
  EXPECT_FALSE(g::is_convex({{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
  EXPECT_FALSE(g::is_convex({{0, 0}, {1, 0}}));
}

TEST(Polygon, ConvexHull) {
  std::vector<g::Point> pts = {{0, 0},     {1, 0}, {1, 1},     {0, 1},  {0.5, 0},
                               {0.5, 0.5}, {1, 1}, {0.2, 0.9}, {0, 0.5}};
  for (int i = 0; i < 50; ++i)  // inner points on a fixed pattern
    pts.push_back({0.5 + 0.45 * std::cos(i * 2.4), 0.5 + 0.45 * std::sin(i * 1.7)});
  const g::Polygon h = g::convex_hull(pts);
  ASSERT_EQ(h.size(), 4u);
  const g::Polygon want = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h[i].x, want[i].x);
    EXPECT_EQ(h[i].y, want[i].y);
  }
  for (const g::Point &p : pts) EXPECT_TRUE(g::in_polygon(p, h));
}

// ---- surfaces -------------------------------------------------------------------

// The gnomonic chart u = (1, x, y): the solid angle over [0, a] x [0, b]
// is atan(ab / sqrt(1 + a^2 + b^2)), odd in a and in b.
double solid_angle(double a, double b) { return std::atan(a * b / std::sqrt(1 + a * a + b * b)); }
double angle(double ax, double ay, double bx, double by) {
  const double d = 1 + ax * bx + ay * by;
  const double na = 1 + ax * ax + ay * ay, nb = 1 + bx * bx + by * by;
  return std::atan2(std::sqrt(std::max(na * nb - d * d, 0.0)), d);
}

Fn gnomonic() {
  return Fn(3, 2, [](const double *x, double *u) { u[0] = 1, u[1] = x[0], u[2] = x[1]; });
}

TEST(Surface, GnomonicRectangles) {
  struct Case {
    double x0, x1, y0, y1;
  } cases[] = {{0, 1, 0, 1}, {-2, 3, -1, 0.5}, {-20, 20, -20, 20}, {1, 1.01, 2, 2.5}};
  for (const Case &k : cases) {
    Fn f = gnomonic();
    g::Region reg;
    ASSERT_EQ(g::rectangle_region({k.x0, k.y0}, {k.x1, k.y1}, &reg), g::kOk);
    g::SurfaceResult r;
    ASSERT_EQ(g::surface_kappa(source(f), reg, 1e-9, 1e-10, &r), g::kOk);
    const double area = solid_angle(k.x1, k.y1) - solid_angle(k.x0, k.y1) -
                        solid_angle(k.x1, k.y0) + solid_angle(k.x0, k.y0);
    const double bnd = angle(k.x0, k.y0, k.x1, k.y0) + angle(k.x1, k.y0, k.x1, k.y1) +
                       angle(k.x1, k.y1, k.x0, k.y1) + angle(k.x0, k.y1, k.x0, k.y0);
    EXPECT_NEAR(r.kappa[0], area, 2e-9 * area) << k.x0;
    EXPECT_NEAR(r.kappa[1], bnd / 2, 1e-9 * bnd) << k.x0;
    EXPECT_NEAR(r.kappa[2], 1 - area / (2 * pi), 1e-9) << k.x0;
    EXPECT_GE(r.error[0] + 1e-12, std::fabs(r.kappa[0] - area) / 10) << k.x0;
    std::printf(
        "  rectangle [%g, %g] x [%g, %g]: kappa (%.12g, %.12g, %.12g), area error %.2g"
        " (estimate %.2g), %ld cells, %d rounds, %ld points, %ld calls\n",
        k.x0, k.x1, k.y0, k.y1, r.kappa[0], r.kappa[1], r.kappa[2], r.kappa[0] - area, r.error[0],
        r.cells, r.rounds, r.work.points, r.work.calls);
  }
}

TEST(Surface, GnomonicLShapeIsTheSumOfItsRectangles) {
  Fn f = gnomonic();
  g::Region reg;
  ASSERT_EQ(g::make_region({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, &reg), g::kOk);
  g::SurfaceResult r;
  ASSERT_EQ(g::surface_kappa(source(f), reg, 1e-9, 1e-10, &r), g::kOk);
  const double area = solid_angle(2, 1) + solid_angle(1, 2) - solid_angle(1, 1);
  EXPECT_NEAR(r.kappa[0], area, 2e-9 * area);
  const double bnd = angle(0, 0, 2, 0) + angle(2, 0, 2, 1) + angle(2, 1, 1, 1) + angle(1, 1, 1, 2) +
                     angle(1, 2, 0, 2) + angle(0, 2, 0, 0);
  EXPECT_NEAR(r.boundary, bnd, 1e-9 * bnd);
}

TEST(Surface, LongRowsAreSentInChunksWithTheSameResult) {
  // p = 2^13: a callback takes at most 512 points (one cell's 289).
  Fn wide{1 << 13, 2, [](const double *x, double *u) {
            std::fill(u, u + (1 << 13), 0.0);
            u[0] = 1, u[1] = x[0], u[(1 << 13) - 1] = x[1];
          }};
  Fn narrow = gnomonic();
  g::Region reg;
  ASSERT_EQ(g::make_region({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, &reg), g::kOk);
  g::SurfaceResult a, b;
  ASSERT_EQ(g::surface_kappa(source(wide), reg, 1e-6, 1e-8, &a), g::kOk);
  ASSERT_EQ(g::surface_kappa(source(narrow), reg, 1e-6, 1e-8, &b), g::kOk);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(a.kappa[j], b.kappa[j]);
    EXPECT_EQ(a.error[j], b.error[j]);
  }
  EXPECT_EQ(a.work.points, b.work.points);
  EXPECT_GT(a.work.calls, b.work.calls);
}

// The square [-1, 1]^2 onto the unit disc, (x sqrt(1 - y^2/2),
// y sqrt(1 - x^2/2)), then the gnomonic chart scaled by tan t: the image is
// the cap of angular radius t, kappa = (2 pi (1 - cos t), pi sin t, cos t).
Fn cap(double t) {
  const double s = std::tan(t);
  return Fn{3, 2, [s](const double *x, double *u) {
              u[0] = 1;
              u[1] = s * x[0] * std::sqrt(1 - x[1] * x[1] / 2);
              u[2] = s * x[1] * std::sqrt(1 - x[0] * x[0] / 2);
            }};
}

TEST(Surface, CapFromADisc) {
  for (double t : {0.3, 1.0, 1.4}) {
    Fn f = cap(t);
    g::Region reg;
    ASSERT_EQ(g::rectangle_region({-1, -1}, {1, 1}, &reg), g::kOk);
    g::SurfaceResult r;
    ASSERT_EQ(g::surface_kappa(source(f), reg, 1e-8, 1e-10, &r), g::kOk);
    EXPECT_NEAR(r.kappa[0], 2 * pi * (1 - std::cos(t)), 2e-8 * r.kappa[0]) << t;
    EXPECT_NEAR(r.kappa[1], pi * std::sin(t), 1e-9) << t;
    EXPECT_NEAR(r.kappa[2], std::cos(t), 1e-8) << t;
    std::printf("  cap t = %g: kappa (%.12g, %.12g, %.12g), %ld cells, %ld points\n", t, r.kappa[0],
                r.kappa[1], r.kappa[2], r.cells, r.work.points);
  }
}

// A gnomonic chart through a kinked map of x, g(x) = x below the kink and
// k + 3 (x - k) above it: T is only continuous across x = k, and the image
// is the gnomonic rectangle over [g(x0), g(x1)] x [y0, y1] (area and
// boundary do not depend on the parametrization).
TEST(Surface, BreakLinesAtAKink) {
  const double k = 0.37;
  auto g = [k](double x) { return x < k ? x : k + 3 * (x - k); };
  Fn f{3, 2, [g](const double *x, double *u) { u[0] = 1, u[1] = g(x[0]), u[2] = x[1]; }};
  const double x0 = -0.4, x1 = 1.3, y0 = -0.7, y1 = 0.9;
  const double a = g(x0), b = g(x1);
  const double area =
      solid_angle(b, y1) - solid_angle(a, y1) - solid_angle(b, y0) + solid_angle(a, y0);
  const double bnd =
      angle(a, y0, b, y0) + angle(b, y0, b, y1) + angle(b, y1, a, y1) + angle(a, y1, a, y0);
  g::Region reg;
  ASSERT_EQ(g::rectangle_region({x0, y0}, {x1, y1}, &reg), g::kOk);
  struct Case {
    std::vector<double> xb, yb;
  } cases[] = {
      {{k}, {}},
      // lines outside the box, repeated, or with others: the same
      {{k, -3, 5, k, 0.1}, {0.2, 7}},
      // more lines than are used (every other one of 16): k among them
      {{0.01, k, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.05, 1.1, 1.15, 1.2, 1.25, 1.27, 1.28, 1.29}, {}}};
  long without = 0;
  {
    Fn h = f;
    g::SurfaceResult r;
    g::surface_kappa(source(h), reg, 1e-9, 1e-10, &r);
    without = r.work.points;
  }
  for (const Case &c : cases) {
    Fn h = f;
    g::SurfaceResult r;
    ASSERT_EQ(g::surface_kappa(source(h), reg, 1e-9, 1e-10, &r, c.xb, c.yb), g::kOk);
    EXPECT_NEAR(r.kappa[0], area, 2e-9 * area);
    EXPECT_NEAR(r.boundary, bnd, 1e-9 * bnd);
    EXPECT_GE(r.error[0] + 1e-13, std::fabs(r.kappa[0] - area));
    // The cells no longer straddle the kink: far fewer points.
    EXPECT_LT(3 * r.work.points, without);
    std::printf(
        "  kink at x = %g: area error %.2g (estimate %.2g), %ld cells, %ld points"
        " (%ld without breaks)\n",
        k, r.kappa[0] - area, r.error[0], r.cells, r.work.points, without);
  }
}

// The nodes stay in the region's box (a fit may have no rows beyond its
// data's range) for triangles, fans and cut pieces alike.
TEST(Surface, PointsStayInTheBox) {
  // A triangle whose first corner is the box's lower left corner (the
  // collapsed side of its cells: (1 - t) a + t a rounds below a), a
  // hexagon, an L-shape; without and with break lines.
  struct Case {
    g::Polygon v;
    std::vector<double> xb, yb;
  } cases[] = {
      {{{1.0 / 3, 0.013}, {0.9, 0.2}, {0.5, 0.8}}, {}, {}},
      {{{0.013, 0.52}, {0.2, 0.0131}, {0.71, 0.05}, {0.9927, 0.4}, {0.96, 0.9918}, {0.3, 0.97}},
       {0.5, 0.3},
       {0.25}},
      {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {0.5, 1.5, 0.3}, {0.25, 0.5}}};
  for (const Case &c : cases) {
    g::Region reg;
    ASSERT_EQ(g::make_region(c.v, &reg), g::kOk);
    const g::Point lo = reg.lo, hi = reg.hi;
    bool outside = false;
    Fn f{3, 2, [&](const double *x, double *u) {
           outside = outside || x[0] < lo.x || x[0] > hi.x || x[1] < lo.y || x[1] > hi.y;
           u[0] = 1, u[1] = x[0], u[2] = x[1] * x[1];
         }};
    g::SurfaceResult r;
    ASSERT_EQ(g::surface_kappa(source(f), reg, 1e-8, 1e-9, &r, c.xb, c.yb), g::kOk);
    EXPECT_FALSE(outside) << c.v.size();
  }
}

// A chart kinked along lines of x and of y, u = (1, g(x), h(y)) with g and
// h piecewise linear (slopes 1 and 1.3 in turn, kinks every 0.09): the
// image of a polygon is the gnomonic image of the polygon mapped by (g, h),
// whose edges bend where they cross a kink, a spherical polygon with those
// bends among its vertices: its area the sum of the signed solid angles of
// the triangles from (1, 0, 0) to its edges, each edge's bends included.
double kinked(double x) {
  double v = 0, at = 0;
  for (int i = 0;; ++i) {
    const double next = at + 0.09, slope = i % 2 ? 1.3 : 1.0;
    if (x <= next) return v + slope * (x - at);
    v += slope * 0.09;
    at = next;
  }
}
double kinked_area(const g::Polygon &poly) {
  auto lift = [](double x, double y) { return std::array<double, 3>{1, kinked(x), kinked(y)}; };
  auto norm3 = [](const std::array<double, 3> &a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  };
  auto dot3 = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  const std::array<double, 3> o = {1, 0, 0};
  double total = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const g::Point p = poly[i], q = poly[(i + 1) % poly.size()];
    std::vector<double> ts = {0, 1};
    for (int axis = 0; axis < 2; ++axis) {
      const double a = axis ? p.y : p.x, b = axis ? q.y : q.x;
      for (double line = 0.09; line < 1.2; line += 0.09)
        if ((a - line) * (b - line) < 0) ts.push_back((line - a) / (b - a));
    }
    std::sort(ts.begin(), ts.end());
    for (size_t j = 0; j + 1 < ts.size(); ++j) {
      const auto a = lift(p.x + ts[j] * (q.x - p.x), p.y + ts[j] * (q.y - p.y));
      const auto b = lift(p.x + ts[j + 1] * (q.x - p.x), p.y + ts[j + 1] * (q.y - p.y));
      const double triple = o[0] * (a[1] * b[2] - a[2] * b[1]) -
                            o[1] * (a[0] * b[2] - a[2] * b[0]) + o[2] * (a[0] * b[1] - a[1] * b[0]);
      const double den =
          norm3(a) * norm3(b) + dot3(o, a) * norm3(b) + dot3(o, b) * norm3(a) + dot3(a, b);
      total += 2 * std::atan2(triple, den);
    }
  }
  return std::fabs(total);
}

// The hull of 20,000 scattered points: nearly its box, 30-odd vertices
// crowded at the corners, thin caps along its sides.  Under the kinked
// chart its area is right and costs about what its box costs (cut into a
// fan from one vertex, or refined where the error is large for a sliver's
// area though small in all, it cost several times as many points).
TEST(Surface, DataHullCostsAboutItsBox) {
  std::vector<g::Point> pts;
  uint64_t state = 20261224;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < 20000; ++i) {
    const double x = uniform();
    pts.push_back({x, uniform()});
  }
  const g::Polygon hull = g::convex_hull(pts);
  ASSERT_GT(hull.size(), 20u);
  g::Region box, reg;
  ASSERT_EQ(g::make_region(hull, &reg), g::kOk);
  ASSERT_EQ(g::rectangle_region(reg.lo, reg.hi, &box), g::kOk);
  Fn f{3, 2,
       [](const double *x, double *u) { u[0] = 1, u[1] = kinked(x[0]), u[2] = kinked(x[1]); }};
  g::SurfaceResult rh, rb;
  ASSERT_EQ(g::surface_kappa(source(f), reg, 1e-6, 1e-3, &rh), g::kOk);
  ASSERT_EQ(g::surface_kappa(source(f), box, 1e-6, 1e-3, &rb), g::kOk);
  const double area = kinked_area(reg.vertices);
  EXPECT_NEAR(rh.kappa[0], area, 1e-6 * area);
  EXPECT_GE(rh.error[0] + 1e-13, std::fabs(rh.kappa[0] - area));
  EXPECT_NEAR(rb.kappa[0], kinked_area(box.vertices), 1e-6 * area);
  EXPECT_LT(rh.work.points, 1.5 * rb.work.points);
  std::printf(
      "  hull of %zu vertices: area error %.2g (estimate %.2g), %ld cells, %ld points;"
      " its box %ld points\n",
      reg.vertices.size(), rh.kappa[0] - area, rh.error[0], rh.cells, rh.work.points,
      rb.work.points);
}

// Rows of thin-plate form over [0, 1]^2: 1, x, y and six columns of
// radial terms r^2 log r about 40 knots inside the square (weights from a
// fixed sequence), smooth but for r log r singularities of the area
// element at every knot.  Their area converges algebraically, where the
// rate the three embedded rules show says nothing: the estimate must
// still bound the error at each tolerance, against a run 10^3 finer.
// And on analytic rows (the gnomonic chart, a closed form) the estimate
// scaled by the observed rate still bounds the error.
TEST(Surface, AreaErrorEstimateBoundsItsErrorOnThinPlateRows) {
  constexpr int kKnots = 40, kCols = 6;
  std::vector<double> kx(kKnots), ky(kKnots), w(kKnots * kCols);
  for (int k = 0; k < kKnots; ++k) {
    kx[k] = std::fmod(0.05 + 0.6180339887 * k, 1.0);
    ky[k] = std::fmod(0.11 + 0.7548776662 * k, 1.0);
    for (int j = 0; j < kCols; ++j) w[k * kCols + j] = std::sin(1.3 * k + 2.1 * j + 0.5);
  }
  Fn f(3 + kCols, 2, [&](const double *x, double *u) {
    u[0] = 1, u[1] = x[0], u[2] = x[1];
    for (int j = 0; j < kCols; ++j) u[3 + j] = 0;
    for (int k = 0; k < kKnots; ++k) {
      const double r2 = (x[0] - kx[k]) * (x[0] - kx[k]) + (x[1] - ky[k]) * (x[1] - ky[k]);
      const double e = r2 > 0 ? 0.5 * r2 * std::log(r2) : 0.0;
      for (int j = 0; j < kCols; ++j) u[3 + j] += w[k * kCols + j] * e;
    }
  });
  g::Region reg;
  ASSERT_EQ(g::rectangle_region({0, 0}, {1, 1}, &reg), g::kOk);
  g::SurfaceResult truth;
  {
    g::SurfaceQuadrature q(source(f), reg, {}, {}, 40);
    ASSERT_EQ(q.refine_area(1e-10, &truth), g::kOk);
  }
  for (double tol : {1e-4, 1e-5, 1e-6, 1e-7}) {
    g::SurfaceQuadrature q(source(f), reg);
    g::SurfaceResult r;
    ASSERT_EQ(q.refine_area(tol, &r), g::kOk) << tol;
    const double err = std::fabs(r.area - truth.area);
    EXPECT_LE(err, r.area_error) << tol;
    std::printf("  thin-plate rows, tol %g: area error %.2g (estimate %.2g), %ld cells\n", tol,
                err, r.area_error, r.cells);
  }
  Fn gn = gnomonic();
  const double area = solid_angle(3, 2) - solid_angle(-1, 2) - solid_angle(3, -0.5) +
                      solid_angle(-1, -0.5);
  ASSERT_EQ(g::rectangle_region({-1, -0.5}, {3, 2}, &reg), g::kOk);
  for (double tol : {1e-5, 1e-7, 1e-9}) {
    g::SurfaceQuadrature q(source(gn), reg);
    g::SurfaceResult r;
    ASSERT_EQ(q.refine_area(tol, &r), g::kOk) << tol;
    EXPECT_LE(std::fabs(r.area - area), r.area_error) << tol;
    EXPECT_LE(r.area_error, tol * area) << tol;
  }
}

TEST(Surface, ZeroSeHostFailureAndCap) {
  // |u| = 0 at the corner (0, 0).
  Fn f{3, 2, [](const double *x, double *u) { u[0] = x[0], u[1] = x[1], u[2] = x[0] * x[1]; }};
  g::Region reg;
  ASSERT_EQ(g::rectangle_region({0, 0}, {1, 1}, &reg), g::kOk);
  g::SurfaceResult r;
  EXPECT_EQ(g::surface_kappa(source(f), reg, 1e-6, 1e-8, &r), g::kZeroSe);
  EXPECT_EQ(r.where.x, 0);
  EXPECT_EQ(r.where.y, 0);
  // |u| = 0 on the segment x = 0.5 inside the region: found by a node's
  // difference point or an edge's node, close to it.
  Fn g2{2, 2, [](const double *x, double *u) {
          const double s = std::max(0.0, x[0] - 0.5);
          u[0] = s, u[1] = s * x[1];
        }};
  EXPECT_EQ(g::surface_kappa(source(g2), reg, 1e-6, 1e-8, &r), g::kZeroSe);
  EXPECT_LE(r.where.x, 0.5);
  for (int fail : {1, 2, 4}) {
    Fn h = gnomonic();
    h.fail_call = fail;
    EXPECT_EQ(g::surface_kappa(source(h), reg, 1e-9, 1e-10, &r), 7);
  }
  // A kink through the region settles slowly: the round cap says so.
  Fn kink{3, 2, [](const double *x, double *u) {
            u[0] = 1, u[1] = std::fabs(x[0] - x[1] * 0.37), u[2] = x[1];
          }};
  g::SurfaceQuadrature q(source(kink), reg, {}, {}, 2);
  EXPECT_EQ(q.refine_area(1e-12, &r), g::kNotSettled);
  EXPECT_GT(r.area, 0);
}

// ---- the accuracy policy --------------------------------------------------------

TEST(Policy, KappaMovedByItsToleranceMovesCByTheTarget) {
  const double inf = INFINITY;
  struct Case {
    int d;
    double kappa[3];
    double df, level;
    int sides;
  } cases[] = {{1, {5.431, 1, 0}, 46, 0.95, 2},
               {1, {5.431, 1, 0}, inf, 0.95, 2},
               {1, {26.0, 1, 0}, 120, 0.99, 1},
               {1, {3.0, 0, 0}, inf, 0.9, 2},
               {2, {10.4226, 4.6497, -0.6588}, 108, 0.95, 2},
               {2, {0.5, 1.2, 0.92}, inf, 0.95, 1},
               {2, {2.0, 2.0, 0.68}, 20, 0.99, 2}};
  for (const Case &k : cases) {
    g::Policy pol;
    pol.df = k.df;
    pol.level = k.level;
    pol.sides = k.sides;
    const bool exact[3] = {false, k.d == 1, false};
    double tol[3];
    const double c = g::coefficient_tolerances(k.kappa, k.d, pol, exact, tol);
    ASSERT_TRUE(std::isfinite(c));
    EXPECT_NEAR(c, g::critical_value(k.kappa, k.d, pol), 0);
    // Every free coefficient moved up by its tolerance (each term raises
    // the tail, so the moves add): c moves by the whole budget, not more.
    double up[3];
    for (int j = 0; j < 3; ++j) up[j] = k.kappa[j] + (std::isfinite(tol[j]) ? tol[j] : 0);
    const double moved = std::fabs(g::critical_value(up, k.d, pol) - c) / c;
    EXPECT_LE(moved, pol.target * 1.001) << k.kappa[0];
    EXPECT_GE(moved, pol.target * 0.95) << k.kappa[0];
    // And each alone moves it by its share.
    for (int j = 0; j <= k.d; ++j) {
      if (!std::isfinite(tol[j])) continue;
      double one[3] = {k.kappa[0], k.kappa[1], k.kappa[2]};
      one[j] -= tol[j];
      const double share = pol.target / (k.d == 1 ? 1 : 3);
      EXPECT_NEAR(std::fabs(g::critical_value(one, k.d, pol) - c) / c, share, 0.01 * share);
    }
    const double err[3] = {tol[0], std::isfinite(tol[1]) ? tol[1] : 0, k.d == 2 ? tol[2] : 0};
    EXPECT_NEAR(g::implied_error(k.kappa, err, k.d, c, pol), pol.target * c, 0.01 * pol.target * c);
    std::printf("  d %d kappa0 %g df %g: c %.10g, tolerances %.3g %.3g %.3g\n", k.d, k.kappa[0],
                k.df, c, tol[0], tol[1], k.d == 2 ? tol[2] : 0.0);
  }
  g::Policy bad;
  bad.level = 1;
  double tol[2];
  const double kappa[2] = {1, 1};
  EXPECT_TRUE(std::isnan(g::coefficient_tolerances(kappa, 1, bad, nullptr, tol)));
}

TEST(Policy, CurveDriverGivesCToItsTarget) {
  struct Case {
    double a, b, df;
  } cases[] = {{-3, 5, INFINITY}, {0, 1, 10}, {-100, 100, 46}};
  for (const Case &k : cases) {
    Fn f = line();
    g::Policy pol;
    pol.df = k.df;
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f), k.a, k.b, {}, pol, &r), g::kOk);
    // A great-circle arc (rank 2): the band's c is the arc's exact one,
    // at an extent equal to the length; the tolerances were set at the
    // tube's.
    const double exact[2] = {std::atan(k.b) - std::atan(k.a), 1};
    g::Shape arc;
    arc.rank = 2;
    arc.extent = exact[0];
    arc.spread = exact[0];
    g::Critical want;
    ASSERT_EQ(g::band_critical(exact, 1, arc, false, pol, &want), g::kOk);
    const double c = want.c;
    EXPECT_EQ(r.bound, g::Bound::kExact);
    EXPECT_LT(c, g::critical_value(exact, 1, pol));
    EXPECT_LE(std::fabs(r.c - c), pol.target * c);
    EXPECT_LE(r.c_error, pol.target * c * 1.0001);
    EXPECT_LE(r.error[0], r.tol[0]);
    EXPECT_EQ(r.kappa[1], 1);
    std::printf(
        "  curve driver [%g, %g]: c %.10g (the rule on the exact kappa %.10g), kappa0 error %.2g"
        " (tol %.2g), passes %d, points %ld, calls %ld\n",
        k.a, k.b, r.c, c, r.kappa[0] - exact[0], r.tol[0], r.passes, r.work.points, r.work.calls);
  }
  // A user's tol tighter than c needs: the length to it.
  Fn cubic{4, 1, [](const double *x, double *u) {
             u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
           }};
  g::Source poly = source(cubic);
  poly.degree = 3;
  g::Policy tight;
  tight.tol = 1e-12;
  g::KappaResult t;
  ASSERT_EQ(g::curve_kappa(poly, -1, 2, {}, tight, &t), g::kOk);
  const double want = 2.97529821577012996761196490881;
  EXPECT_LE(t.error[0], 1e-12 * want);
  EXPECT_NEAR(t.kappa[0], want, 1e-12 * want);
  // A closed curve: kappa1 = 0.
  Fn round{3, 1, [](const double *x, double *u) {
             u[0] = std::cos(x[0]), u[1] = std::sin(x[0]), u[2] = 0;
           }};
  g::KappaResult r;
  ASSERT_EQ(g::curve_kappa(source(round), 0, 2 * pi, {}, g::Policy{}, &r), g::kOk);
  EXPECT_NEAR(r.kappa[0], 2 * pi, r.tol[0]);
  EXPECT_EQ(r.kappa[1], 0);
  EXPECT_TRUE(r.closed);
  // A reversal comes back with its place.
  Fn flip{2, 1, [](const double *x, double *u) { u[0] = x[0] - 0.3, u[1] = (x[0] - 0.3) * x[0]; }};
  EXPECT_EQ(g::curve_kappa(source(flip), 0, 1, {}, g::Policy{}, &r), g::kReversal);
  EXPECT_NEAR(r.where[0], 0.3, 1e-9);
}

TEST(Policy, CurveAgainAtAnotherLevelIsTheDriversBand) {
  // A cubic's curve (rank 4: the tube formula) at 95% two-sided, then at
  // other levels and sides from the same coefficients, against the driver
  // run at each.
  Fn cubic{4, 1, [](const double *x, double *u) {
             u[0] = 1, u[1] = x[0], u[2] = x[0] * x[0], u[3] = x[0] * x[0] * x[0];
           }};
  g::Source poly = source(cubic);
  poly.degree = 3;
  g::Policy first;
  first.df = 30;
  g::KappaResult kept;
  ASSERT_EQ(g::curve_kappa(poly, -1, 2, {}, first, &kept), g::kOk);
  struct Case {
    double level;
    int sides;
  } cases[] = {{0.9, 2}, {0.99, 2}, {0.999, 2}, {0.95, 1}, {0.6, 1}};
  for (const Case &k : cases) {
    g::Policy pol = first;
    pol.level = k.level;
    pol.sides = k.sides;
    g::KappaResult again = kept, fresh;
    ASSERT_EQ(g::kappa_again(pol, &again), g::kOk) << k.level;
    ASSERT_EQ(g::curve_kappa(poly, -1, 2, {}, pol, &fresh), g::kOk) << k.level;
    EXPECT_EQ(again.kappa, kept.kappa);
    EXPECT_EQ(again.bound, fresh.bound) << k.level;
    EXPECT_LE(again.error[0], again.tol[0]) << k.level;
    // The same c where the driver stopped at the same coefficients, c to
    // the policy's target otherwise, its implied error within the target
    // (the driver, stopping at another pass, reports its own).
    if (fresh.kappa == kept.kappa) {
      EXPECT_EQ(again.c, fresh.c) << k.level;
    }
    EXPECT_LE(std::fabs(again.c - fresh.c), pol.target * fresh.c) << k.level;
    EXPECT_GT(again.c_error, 0) << k.level;
    EXPECT_LE(again.c_error, pol.target * again.c) << k.level;
    EXPECT_EQ(again.critical.c, again.c);
    std::printf("  again at %g (%d sides): c %.12g, fresh %.12g\n", k.level, k.sides, again.c,
                fresh.c);
  }
  // A target the kept error does not meet: compute again, out unchanged.
  g::Policy strict = first;
  strict.target = 1e-15;
  g::KappaResult same = kept;
  EXPECT_EQ(g::kappa_again(strict, &same), g::kNotSettled);
  EXPECT_EQ(same.c, kept.c);
  EXPECT_EQ(same.tol, kept.tol);
  // A tol of the caller's, or a dimension the drivers do not give: not
  // for this.
  g::Policy own = first;
  own.tol = 1e-9;
  EXPECT_EQ(g::kappa_again(own, &same), g::kBadArgument);
  same.d = 3;
  EXPECT_EQ(g::kappa_again(first, &same), g::kBadArgument);
}

TEST(Policy, SurfaceAgainAtAnotherLevelIsTheDriversBand) {
  // The cap of angular radius 1 at 95% two-sided, then at other levels
  // and sides from the same coefficients.
  Fn f = cap(1.0);
  g::Region reg;
  ASSERT_EQ(g::rectangle_region({-1, -1}, {1, 1}, &reg), g::kOk);
  g::Policy first;
  first.df = 40;
  g::KappaResult kept;
  ASSERT_EQ(g::surface_kappa(source(f), reg, first, &kept), g::kOk);
  for (double level : {0.9, 0.99}) {
    for (int sides : {1, 2}) {
      g::Policy pol = first;
      pol.level = level;
      pol.sides = sides;
      g::KappaResult again = kept, fresh;
      ASSERT_EQ(g::kappa_again(pol, &again), g::kOk) << level;
      ASSERT_EQ(g::surface_kappa(source(f), reg, pol, &fresh), g::kOk) << level;
      EXPECT_EQ(again.kappa, kept.kappa);
      EXPECT_EQ(again.bound, fresh.bound) << level;
      EXPECT_LE(std::fabs(again.c - fresh.c), pol.target * fresh.c) << level;
      EXPECT_LE(again.c_error, pol.target * again.c) << level;
      std::printf("  surface again at %g (%d sides): c %.12g, fresh %.12g\n", level, sides,
                  again.c, fresh.c);
    }
  }
  g::Policy strict = first;
  strict.target = 1e-15;
  g::KappaResult same = kept;
  EXPECT_EQ(g::kappa_again(strict, &same), g::kNotSettled);
  EXPECT_EQ(same.c, kept.c);
}

TEST(Policy, DriversGiveTheBandsRule) {
  // The drivers' c is the band's rule on the kappa and shape they found.
  g::Policy pol;
  pol.df = 48;
  // lm(dist ~ speed, cars) over speed in [4, 25]: u = L^-1 (1, x) with
  // X'X = L L' (the directions of the fit's standard errors) span a plane;
  // the band is the arc's exact one, 2.501642976993521 (mpmath), below the
  // tube's 2.5269.  Rows declared linear, and of no degree (arc sums).
  const double speed[50] = {4,  4,  7,  7,  8,  9,  10, 10, 10, 11, 11, 12, 12, 12, 12, 13, 13,
                            13, 13, 14, 14, 14, 14, 15, 15, 15, 16, 16, 17, 17, 17, 18, 18, 18,
                            18, 19, 19, 19, 20, 20, 20, 20, 20, 22, 23, 24, 24, 24, 24, 25};
  double sx = 0, sxx = 0;
  for (double x : speed) sx += x, sxx += x * x;
  const double l11 = std::sqrt(50.0), l21 = sx / l11, l22 = std::sqrt(sxx - l21 * l21);
  const Fn::F cars = [=](const double *x, double *u) {
    u[0] = 1 / l11;
    u[1] = (x[0] - l21 * u[0]) / l22;
  };
  for (int degree : {1, -1}) {
    Fn f(2, 1, cars);
    g::Source src = source(f);
    src.degree = degree;
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(src, 4, 25, {}, pol, &r), g::kOk) << degree;
    EXPECT_EQ(r.bound, g::Bound::kExact) << degree;
    EXPECT_STREQ(g::bound_name(r.bound), "exact");
    EXPECT_EQ(r.shape.rank, 2) << degree;
    EXPECT_NEAR(r.shape.extent, 2.2119446896527816713, 1e-9) << degree;
    EXPECT_NEAR(r.c, 2.501642976993521322, pol.target * 2.5) << degree;
    EXPECT_LE(r.c_error, pol.target * r.c) << degree;
    EXPECT_EQ(r.critical.c, r.c) << degree;
    EXPECT_GT(r.critical.scheffe, r.c) << degree;
    std::printf("  cars line, degree %2d: c %.12g (%s), c_error %.2g\n", degree, r.c,
                g::bound_name(r.bound), r.c_error);
  }
  // A short closed curve: T on the circle of latitude atan(h), length
  // 2 pi / sqrt(1 + h^2) (0.31 for h = 20).  With kappa1 = 0 the tube's
  // value falls below the pointwise one; the band's is at least that,
  // from the closed bound through the pair spread 2 atan(1 / h) apart.
  for (double h : {20.0, 3.0}) {
    const double a = 3;
    Fn f(3, 1, [a, h](const double *t, double *u) {
      u[0] = std::cos(a * t[0]), u[1] = std::sin(a * t[0]), u[2] = h;
    });
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(source(f), 0, 2 * pi / a, {}, pol, &r), g::kOk) << h;
    ASSERT_TRUE(r.closed) << h;
    const double length = 2 * pi / std::sqrt(1 + h * h);
    EXPECT_NEAR(r.kappa[0], length, 1e-6 * length) << h;
    EXPECT_EQ(r.kappa[1], 0) << h;
    EXPECT_EQ(r.shape.rank, 3) << h;
    EXPECT_TRUE(r.bound == g::Bound::kClosed || r.bound == g::Bound::kPointwise) << h;
    EXPECT_GE(r.c, r.critical.pointwise) << h;
    const double exact[2] = {length, 0};
    g::Shape ring;
    ring.rank = 3;
    ring.spread = 2 * std::atan(1 / h);
    g::Critical want;
    ASSERT_EQ(g::band_critical(exact, 1, ring, true, pol, &want), g::kOk);
    EXPECT_NEAR(r.c, want.c, 1e-6 * want.c) << h;
    const double tube = g::critical_value(exact, 1, pol);
    std::printf("  closed ring h = %g: kappa0 %.6g, c %.10g (%s; pointwise %.10g, tube %.6g)\n", h,
                r.kappa[0], r.c, g::bound_name(r.bound), r.critical.pointwise, tube);
  }
  // Rank 1 (u a fixed direction times a positive scale): the pointwise value.
  Fn ray(2, 1,
         [](const double *x, double *u) { u[0] = 1 + x[0] * x[0], u[1] = 2 + 2 * x[0] * x[0]; });
  g::KappaResult r;
  ASSERT_EQ(g::curve_kappa(source(ray), 0, 1, {}, pol, &r), g::kOk);
  EXPECT_EQ(r.shape.rank, 1);
  EXPECT_EQ(r.bound, g::Bound::kExact);
  EXPECT_EQ(r.c, r.critical.pointwise);
  EXPECT_EQ(r.c_error, 0);
}

TEST(Policy, CurveOfRoundingNoiseLengthSettles) {
  // u constant up to 1e-12 (a slope band's rows of a straight line):
  // kappa0 is rounding noise, settled on the policy's absolute tolerance
  // in the first pass, and c is the pointwise one.
  const Fn::F noisy = [](const double *x, double *u) {
    std::uint64_t bits;
    std::memcpy(&bits, x, sizeof bits);
    bits *= 0x9E3779B97F4A7C15ULL;
    u[0] = 1;
    u[1] = 2 + 1e-12 * (static_cast<double>(bits >> 11) * 0x1p-53 - 0.5);
  };
  for (int degree : {-1, 1}) {
    Fn f{2, 1, noisy};
    g::Source src = source(f);
    src.degree = degree;
    g::Policy pol;
    pol.df = 48;
    g::KappaResult r;
    ASSERT_EQ(g::curve_kappa(src, 4, 25, {}, pol, &r), g::kOk) << degree;
    EXPECT_LT(r.kappa[0], 1e-6) << degree;
    EXPECT_EQ(r.passes, 1) << degree;
    const double pointwise[2] = {0, 1};
    EXPECT_NEAR(r.c, g::critical_value(pointwise, 1, pol), 1e-9) << degree;
    EXPECT_LT(r.work.points, 1000) << degree;
  }
}

TEST(Policy, SurfaceDriverGivesCToItsTarget) {
  struct Case {
    double x0, x1, y0, y1, df;
  } cases[] = {{-2, 3, -1, 0.5, INFINITY}, {-20, 20, -20, 20, 30}};
  for (const Case &k : cases) {
    Fn f = gnomonic();
    g::Region reg;
    ASSERT_EQ(g::rectangle_region({k.x0, k.y0}, {k.x1, k.y1}, &reg), g::kOk);
    g::Policy pol;
    pol.df = k.df;
    g::KappaResult r;
    ASSERT_EQ(g::surface_kappa(source(f), reg, pol, &r), g::kOk);
    const double area = solid_angle(k.x1, k.y1) - solid_angle(k.x0, k.y1) -
                        solid_angle(k.x1, k.y0) + solid_angle(k.x0, k.y0);
    const double bnd = angle(k.x0, k.y0, k.x1, k.y0) + angle(k.x1, k.y0, k.x1, k.y1) +
                       angle(k.x1, k.y1, k.x0, k.y1) + angle(k.x0, k.y1, k.x0, k.y0);
    const double exact[3] = {area, bnd / 2, 1 - area / (2 * pi)};
    // u = (1, x, y) has rank 3: the band's rule (Scheffe's value for rank 3
    // where below the tube's, on the large square).
    g::Shape plane;
    plane.rank = 3;
    g::Critical want;
    ASSERT_EQ(g::band_critical(exact, 2, plane, false, pol, &want), g::kOk);
    const double c = want.c;
    EXPECT_EQ(r.shape.rank, 3);
    EXPECT_EQ(r.bound, want.bound);
    EXPECT_LE(std::fabs(r.c - c), pol.target * c);
    EXPECT_LE(r.c_error, pol.target * c * 1.0001);
    // With a user's tol of 1e-9 the area and boundary follow it.
    g::Policy tight = pol;
    tight.tol = 1e-9;
    g::KappaResult t;
    ASSERT_EQ(g::surface_kappa(source(f), reg, tight, &t), g::kOk);
    EXPECT_NEAR(t.kappa[0], area, 2e-9 * area);
    EXPECT_NEAR(t.kappa[1], bnd / 2, 1e-9 * bnd);
    EXPECT_LE(t.error[0], 1e-9 * t.kappa[0]);
    std::printf(
        "  surface driver [%g, %g] x [%g, %g]: c %.10g (the rule on the exact kappa %.10g), area "
        "error"
        " %.2g, passes %d, points %ld, calls %ld\n",
        k.x0, k.x1, k.y0, k.y1, r.c, c, r.kappa[0] - area, r.passes, r.work.points, r.work.calls);
  }
}

}  // namespace

// The grid of a surface band: equal steps whose last point is the box's
// end exactly, x fastest, and which points lie in an L-shaped region.
TEST(RegionGrid, StepsEndsAndPointsInsideAConcaveRegion) {
  const g::Polygon L = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<double> gx, gy;
  std::vector<unsigned char> inside;
  // 0.1 + 6 * 0.1 is 0.7000000000000001: the last point is set to 0.7.
  ASSERT_EQ(g::region_grid({0.1, 0}, {0.7, 2}, 7, 5, L, &gx, &gy, &inside), g::kOk);
  ASSERT_EQ(gx.size(), 7u);
  ASSERT_EQ(gy.size(), 5u);
  EXPECT_EQ(gx[3], 0.1 + 3 * (0.6 / 6));
  EXPECT_EQ(gx.back(), 0.7);
  EXPECT_EQ(gy, (std::vector<double>{0, 0.5, 1, 1.5, 2}));
  ASSERT_EQ(g::region_grid({0, 0}, {2, 2}, 5, 5, L, &gx, &gy, &inside), g::kOk);
  ASSERT_EQ(inside.size(), 25u);
  // Rows of y from the bottom: the notch x > 1, y > 1 is out, its edges in.
  const char *want[5] = {"11111", "11111", "11111", "11100", "11100"};
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(inside[static_cast<size_t>(i + 5 * j)], want[j][i] == '1') << i << " " << j;
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(g::region_grid({0, 0}, {2, 2}, 1, 5, L, &gx, &gy, &inside), g::kBadArgument);
  EXPECT_EQ(g::region_grid({0, 0}, {2, 2}, 5, 1, L, &gx, &gy, &inside), g::kBadArgument);
  EXPECT_EQ(g::region_grid({0, 0}, {inf, 2}, 5, 5, L, &gx, &gy, &inside), g::kBadArgument);
  EXPECT_EQ(g::region_grid({0, 0}, {2, 2}, 5, 5, {{0, 0}, {1, 0}}, &gx, &gy, &inside),
            g::kBadArgument);
  EXPECT_EQ(g::region_grid({0, 0}, {2, 2}, 5, 5, {{0, 0}, {1, 0}, {0, NAN}}, &gx, &gy, &inside),
            g::kBadArgument);
}

// The rank is counted to 64 dimensions: columns of 50 independent
// functions in R^120 have rank 50; of 80, at least 64, reported as p (the
// valid side: no Scheffe cap then applies).  A wrong cap, or one taken
// as the rank itself, gives 64 or 80.
TEST(Shape, RankIsCountedTo64DimensionsThenTakenAsP) {
  const int p = 120, n = 300;
  for (int functions : {50, 80}) {
    std::vector<double> U(static_cast<size_t>(p) * n, 0.0);
    for (int i = 0; i < n; ++i) {
      const double x = i / (n - 1.0);
      for (int k = 0; k < functions; ++k) U[static_cast<size_t>(i) * p + k] = std::cos(k * pi * x);
    }
    g::Shape s;
    ASSERT_EQ(g::matrix_shape(U.data(), p, n, true, &s), g::kOk);
    EXPECT_EQ(s.rank, functions == 50 ? 50 : p) << functions;
  }
}

// A closed curve so short that its tube tail with kappa1 = 0 stays below
// alpha at every c (kappa0 / pi < 0.05): a circle of latitude of length
// 2 pi / sqrt(1 + h^2) = 0.113.  Its kappa0 settles (the tolerance comes
// from the open curve's tube formula; with kappa1 = 0 there was no root
// and the driver ended kNotSettled), and the closed-curve bound keeps c
// above the pointwise value.
TEST(Policy, ShortClosedCurveSettles) {
  const double h = std::sqrt(std::pow(2 * pi / 0.113, 2) - 1);
  Fn ring{3, 1, [h](const double *x, double *u) {
            u[0] = std::cos(x[0]), u[1] = std::sin(x[0]), u[2] = h;
          }};
  g::Policy pol;
  pol.df = 299;
  g::KappaResult r;
  ASSERT_EQ(g::curve_kappa(source(ring), 0, 2 * pi, {}, pol, &r), g::kOk);
  EXPECT_TRUE(r.closed);
  EXPECT_NEAR(r.kappa[0], 0.113, 1e-9);
  EXPECT_EQ(r.bound, g::Bound::kClosed);
  EXPECT_GE(r.c, r.critical.pointwise);
}

// ---- The Gauss 3-point rule and continuous rows --------------------------------

namespace {
// u = (cos e^x, sin e^x): |T'| = e^x, a length of e^b - e^a, smooth but
// of no polynomial degree; the breaks are equally spaced and declared
// continuous where asked.
void exp_u(const double *x, double *u) {
  const double f = std::exp(x[0]);
  u[0] = std::cos(f), u[1] = std::sin(f);
}
void exp_du(const double *x, double *d) {
  const double f = std::exp(x[0]);
  d[0] = -f * std::sin(f), d[1] = f * std::cos(f);
}
// u = (x - 1, 1e-14): T turns by pi within about 1e-14 of x = 1.
void flip_u(const double *x, double *u) { u[0] = x[0] - 1, u[1] = 1e-14; }
void flip_du(const double *, double *d) { d[0] = 1, d[1] = 0; }
std::vector<double> equal_breaks(double a, double b, int pieces) {
  std::vector<double> br;
  for (int k = 1; k < pieces; ++k) br.push_back(a + (b - a) * k / pieces);
  return br;
}
}  // namespace

TEST(CurveGauss3, SettlesOnThreeNodesPerShortPieceToTheClosedForm) {
  Fn f(2, 1, exp_u, exp_du);
  g::Source src = source(f, true);
  src.continuous = true;
  const double a = 0.5, b = 2, truth = std::exp(b) - std::exp(a);
  const std::vector<double> br = equal_breaks(a, b, 200);
  g::CurveQuadrature q(src, a, b, br, 1L << 14, g::CurveRule::kGauss3);
  g::CurveResult r;
  ASSERT_EQ(q.refine(1e-5, &r), g::kOk);
  // G3's error on a piece of width h = 0.0075 is about h^6 / 2e6 of it;
  // the estimate |G3 - G1| about h^2 / 24 = 2.3e-6, below the tolerance.
  EXPECT_NEAR(r.length, truth, 1e-13 * truth);
  EXPECT_LE(r.error, 1e-5 * r.length);
  EXPECT_GE(r.error, std::fabs(r.length - truth));
  EXPECT_EQ(r.intervals, 200);
  EXPECT_EQ(r.work.deriv_points, 3 * 200);  // no Kronrod node anywhere
  EXPECT_EQ(r.work.points, 3 * 200 + 4);    // and only the ends for the checks
  EXPECT_EQ(r.njumps, 0);
}

TEST(CurveGauss3, MeetsATightToleranceByHalvesAgainstTheirParentOnDemand) {
  Fn f(2, 1, exp_u, exp_du);
  const double a = 0.5, b = 2, truth = std::exp(b) - std::exp(a);
  g::CurveQuadrature q(source(f, true), a, b, {}, 1L << 14, g::CurveRule::kGauss3);
  g::CurveResult coarse, fine;
  ASSERT_EQ(q.refine(1e-3, &coarse), g::kOk);
  EXPECT_NEAR(coarse.length, truth, 1e-3 * truth);
  ASSERT_EQ(q.refine(1e-13, &fine), g::kOk);
  EXPECT_NEAR(fine.length, truth, 1e-13 * truth);
  // The |G3 - G1| estimate alone (h^3) would need some 10^4 intervals
  // for 1e-13; halves against their parent (h^7) need few.
  EXPECT_LT(fine.intervals, 100);
}

TEST(CurveGauss3, WithoutAnExactDerivativeIsGaussKronrod) {
  Fn f(2, 1, exp_u, exp_du);
  const std::vector<double> br = equal_breaks(0.5, 2, 20);
  g::CurveQuadrature q3(source(f), 0.5, 2, br, 1L << 14, g::CurveRule::kGauss3);
  g::CurveQuadrature qk(source(f), 0.5, 2, br, 1L << 14, g::CurveRule::kGaussKronrod);
  g::CurveResult r3, rk;
  ASSERT_EQ(q3.refine(1e-8, &r3), g::kOk);
  ASSERT_EQ(qk.refine(1e-8, &rk), g::kOk);
  EXPECT_EQ(r3.length, rk.length);
  EXPECT_EQ(r3.work.points, rk.work.points);
}

TEST(CurveContinuous, SameLengthWithoutTheJumpChecksOrTheBreaksOwnPoints) {
  Fn f(2, 1, exp_u, exp_du);
  const std::vector<double> br = equal_breaks(0.5, 2, 50);
  g::Source plain = source(f, true), cont = plain;
  cont.continuous = true;
  g::CurveResult rp, rc;
  ASSERT_EQ(g::curve_length(plain, 0.5, 2, br, 1e-9, &rp), g::kOk);
  ASSERT_EQ(g::curve_length(cont, 0.5, 2, br, 1e-9, &rc), g::kOk);
  EXPECT_EQ(rc.length, rp.length);
  EXPECT_EQ(rc.closed, rp.closed);
  EXPECT_EQ(rp.njumps, 0);
  EXPECT_EQ(rc.njumps, 0);
  // Four jump-check points per break and the 51 piece ends (bar from, to).
  EXPECT_EQ(rp.work.points - rc.work.points, 4 * 49 + 49);
}

TEST(CurveContinuous, StillFindsAReversalAcrossABreak) {
  // T turns by pi within about 1e-14 of x = 1, right at a break: the
  // chained checks compare the nodes on either side of the break (chord
  // about 2) and bisect to it: refused, as a reversal or as the se there
  // (1e-14, below 1e-12 of its largest).
  Fn f(2, 1, flip_u, flip_du);
  g::Source src = source(f, true);
  src.continuous = true;
  g::CurveResult r;
  const int status = g::curve_length(src, 0, 2, {0.5, 1.0, 1.5}, 1e-6, &r);
  EXPECT_TRUE(status == g::kReversal || status == g::kZeroSe) << status;
  EXPECT_NEAR(r.where, 1.0, 1e-12);
}

namespace {

// A helix with a wobble, u = (cos 3x, sin 3x, 0.4 x, 1 + 0.2 sin 7x), and
// its derivative, through eval and deriv or through both at once.
struct Helix {
  long both_calls = 0;
  static void fill(const double *x, int n, double *u, double *du) {
    for (int i = 0; i < n; ++i) {
      const double t = x[i];
      double *a = u + 4 * i;
      a[0] = std::cos(3 * t), a[1] = std::sin(3 * t), a[2] = 0.4 * t, a[3] = 1 + 0.2 * std::sin(7 * t);
      if (du == nullptr) continue;
      double *b = du + 4 * i;
      b[0] = -3 * std::sin(3 * t), b[1] = 3 * std::cos(3 * t), b[2] = 0.4,
      b[3] = 1.4 * std::cos(7 * t);
    }
  }
  static int eval(void *, const double *x, int n, double *out) {
    fill(x, n, out, nullptr);
    return 0;
  }
  static int deriv(void *, const double *x, int n, double *out) {
    std::vector<double> u(static_cast<size_t>(4) * n);
    fill(x, n, u.data(), out);
    return 0;
  }
  static int both(void *ctx, const double *x, int n, double *out, double *dout) {
    ++static_cast<Helix *>(ctx)->both_calls;
    fill(x, n, out, dout);
    return 0;
  }
};

}  // namespace

TEST(CurveKappa, UAndItsDerivativeInOneCallGiveTheSameBits) {
  // Source::both in place of eval then deriv: the same nodes, the same
  // numbers, so the same bits, in one call per batch instead of two;
  // for both rules that read an exact derivative.
  for (bool short_pieces : {false, true}) {
    Helix h;
    g::Source two;
    two.p = 4;
    two.eval = &Helix::eval;
    two.deriv = &Helix::deriv;
    two.context = &h;
    two.short_pieces = short_pieces;
    g::Source one = two;
    one.both = &Helix::both;
    std::vector<double> breaks;
    for (int k = 1; k < 40; ++k) breaks.push_back(0.1 * k);
    g::Policy policy;
    policy.df = 20;
    g::KappaResult a, b;
    ASSERT_EQ(g::curve_kappa(two, 0.0, 4.0, breaks, policy, &a), 0);
    ASSERT_EQ(g::curve_kappa(one, 0.0, 4.0, breaks, policy, &b), 0);
    EXPECT_GT(h.both_calls, 0);
    EXPECT_EQ(std::memcmp(&a.kappa[0], &b.kappa[0], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.c, &b.c, sizeof(double)), 0);
    EXPECT_EQ(a.work.points, b.work.points);
    EXPECT_EQ(a.work.deriv_points, b.work.deriv_points);
    EXPECT_LT(b.work.calls, a.work.calls);
    EXPECT_EQ(a.shape.rank, b.shape.rank);
  }
}
