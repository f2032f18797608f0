// Kaplan-Meier bands: the Hall-Wellner distribution against Kolmogorov's
// series (its full-range case), against the eigenfunction (sine) series
// of the killed Brownian motion, and against a seeded simulation of the
// bridge with the exact crossing probability between grid points; the
// equal-precision distribution against a Crank-Nicolson solution of the
// Ornstein-Uhlenbeck backward equation and the same bridge simulation; the quantiles' roots and
// floors; the band from a survival table (its rows, window, formulas, joint level) and its
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;
using g::SurvivalMethod;
using std::numbers::pi;

namespace {

constexpr SurvivalMethod kHW = SurvivalMethod::kHallWellner;
constexpr SurvivalMethod kEP = SurvivalMethod::kEqualPrecision;

double probability(SurvivalMethod m, double a, double b, double c) {
  double p = -1, e = -1;
  EXPECT_EQ(g::survival_sup_probability(m, a, b, c, &p, &e), g::kOk) << a << " " << b << " " << c;
  EXPECT_LE(e, 1e-12);
  return p;
}

// Kolmogorov's distribution, 1 - 2 sum_j>=1 (-1)^(j-1) exp(-2 j^2 c^2).
double kolmogorov(double c) {
  double s = 0;
  for (int j = 1; j < 200; ++j) s += (j % 2 ? 1 : -1) * std::exp(-2.0 * j * j * c * c);
  return 1 - 2 * s;
}

// P(sup_[a,b] |B| < c) by the eigenfunction series of a Brownian motion
// killed outside (-c, c): k_T(y, z) = (1/c) sum_n exp(-n^2 pi^2 T / (8
// c^2)) sin(n pi (y + c) / (2c)) sin(n pi (z + c) / (2c)), so the
// bridge's probability (1 / phi_1(0)) int int phi_a(y) k_T(y, z)
// phi_(1-b)(z) dy dz separates into one-dimensional integrals, here by
// composite Simpson's rule on 4000 panels (for 0 < a, b < 1, windows
// whose Gaussians are not narrow).
double hall_wellner_sine_series(double a, double b, double c) {
  const double T = b - a;
  const int panels = 4000;
  const auto weight = [&](double v, int n) {
    const double h = 2 * c / panels;
    double s = 0;
    for (int i = 0; i <= panels; ++i) {
      const double y = -c + i * h;
      const double f =
          std::exp(-y * y / (2 * v)) / std::sqrt(2 * pi * v) * std::sin(n * pi * (y + c) / (2 * c));
      s += f * (i == 0 || i == panels ? 1 : (i % 2 ? 4 : 2));
    }
    return s * h / 3;
  };
  double p = 0;
  for (int n = 1;; ++n) {
    const double decay = std::exp(-n * n * pi * pi * T / (8 * c * c));
    if (decay < 1e-18) break;
    p += decay / c * weight(a, n) * weight(1 - b, n);
  }
  return p * std::sqrt(2 * pi);
}

// P(sup_[0,L] |U| < c) for the stationary OU process by Crank-Nicolson on
// u_s = u'' - x u' over a uniform grid of J intervals on [-c, c] (u = 0
// at the ends, u = 1 at s = 0), J time steps of L / J after four implicit
// Euler half-steps (Rannacher's start, for the corners of the initial
// data); P = int phi u dx by the trapezoid rule; then Richardson's
// extrapolation over J, 2J, 4J of the h^2 and h^4 errors (agreeing with
// the engine to 3e-11 over the cases below; the sine series agrees with
// the Hall-Wellner images to 6e-15).
double ou_crank_nicolson_once(double c, double L, int J) {
  const double h = 2 * c / J;
  std::vector<double> u(J + 1, 1.0), lo(J + 1), di(J + 1), up(J + 1), rhs(J + 1);
  u[0] = u[J] = 0;
  // A u at node i: a_i u_(i-1) + b_i u_i + c_i u_(i+1).
  std::vector<double> al(J + 1), be(J + 1), ga(J + 1);
  for (int i = 1; i < J; ++i) {
    const double x = -c + i * h;
    al[i] = 1 / (h * h) + x / (2 * h);
    be[i] = -2 / (h * h);
    ga[i] = 1 / (h * h) - x / (2 * h);
  }
  // (I - theta dt A) u' = (I + (1 - theta) dt A) u, by Thomas's algorithm.
  const auto step = [&](double dt, double theta) {
    for (int i = 1; i < J; ++i)
      rhs[i] = u[i] + (1 - theta) * dt * (al[i] * u[i - 1] + be[i] * u[i] + ga[i] * u[i + 1]);
    for (int i = 1; i < J; ++i) {
      lo[i] = -theta * dt * al[i];
      di[i] = 1 - theta * dt * be[i];
      up[i] = -theta * dt * ga[i];
    }
    for (int i = 2; i < J; ++i) {
      const double w = lo[i] / di[i - 1];
      di[i] -= w * up[i - 1];
      rhs[i] -= w * rhs[i - 1];
    }
    u[J - 1] = rhs[J - 1] / di[J - 1];
    for (int i = J - 2; i >= 1; --i) u[i] = (rhs[i] - up[i] * u[i + 1]) / di[i];
  };
  const double dt = L / J;
  for (int k = 0; k < 4; ++k) step(dt / 2, 1.0);
  for (int k = 2; k < J; ++k) step(dt, 0.5);
  double p = 0;
  for (int i = 1; i < J; ++i) {
    const double x = -c + i * h;
    p += std::exp(-x * x / 2) / std::sqrt(2 * pi) * u[i];
  }
  return p * h;
}

double ou_crank_nicolson(double c, double L) {
  const double p1 = ou_crank_nicolson_once(c, L, 500), p2 = ou_crank_nicolson_once(c, L, 1000),
               p4 = ou_crank_nicolson_once(c, L, 2000);
  const double r1 = (4 * p2 - p1) / 3, r2 = (4 * p4 - p2) / 3;
  return (16 * r2 - r1) / 15;
}

}  // namespace

TEST(Survival, FullRangeHallWellnerIsKolmogorov) {
  for (double c : {0.4, 0.6, 0.8, 1.0, 1.2238, 1.3581, 1.6276, 2.0, 2.5})
    EXPECT_NEAR(probability(kHW, 0, 1, c), kolmogorov(c), 1e-13) << c;
  // The classical points of Kolmogorov's distribution.
  const struct { double level, c; } points[] = {{0.90, 1.22385}, {0.95, 1.35810}, {0.99, 1.62762}};
  for (const auto &pt : points) {
    g::SurvivalCritical cr;
    ASSERT_EQ(g::survival_critical(kHW, 0, 1, pt.level, &cr), g::kOk);
    EXPECT_NEAR(cr.c, pt.c, 5e-6) << pt.level;
    EXPECT_NEAR(kolmogorov(cr.c), pt.level, 1e-11) << pt.level;
  }
}

TEST(Survival, HallWellnerMatchesTheSineSeries) {
  const struct {
    double a, b, c;
  } cases[] = {{0.1, 0.4, 0.9},   {0.1, 0.9, 1.2},  {0.3, 0.35, 0.8},
               {0.05, 0.6, 1.35}, {0.5, 0.95, 0.5}, {0.2, 0.8, 0.6}};
  for (const auto &k : cases) {
    const double want = hall_wellner_sine_series(k.a, k.b, k.c);
    EXPECT_NEAR(probability(kHW, k.a, k.b, k.c), want, 1e-13) << k.a << " " << k.b << " " << k.c;
  }
}

// The ends of the window where a Gaussian is narrow or absent: a = 0
// (the bridge starts at 0), b = 1, b near 1, a tiny window, and the
// window of one point.
TEST(Survival, HallWellnerAtTheEnds) {
  // [0, b] and [1 - b, 1] are mirror images (B(1 - x) is a bridge).
  for (double b : {0.3, 0.7, 0.999999})
    EXPECT_NEAR(probability(kHW, 0, b, 1.1), probability(kHW, 1 - b, 1, 1.1), 1e-12) << b;
  // Continuity into the full range and into a point.
  EXPECT_NEAR(probability(kHW, 0, 1 - 1e-12, 1.3), kolmogorov(1.3), 1e-9);
  const double sd = std::sqrt(0.3 * 0.7);
  const double point = std::erf(0.9 / sd / std::numbers::sqrt2);
  EXPECT_NEAR(probability(kHW, 0.3, 0.3, 0.9), point, 1e-15);
  EXPECT_NEAR(probability(kHW, 0.3, 0.3 + 1e-9, 0.9), point, 1e-6);
  EXPECT_LT(probability(kHW, 0.3, 0.3 + 1e-9, 0.9), point);
  EXPECT_EQ(probability(kHW, 0.2, 0.5, 0), 0);
  EXPECT_EQ(probability(kHW, 0.2, 0.5, std::numeric_limits<double>::infinity()), 1);
}

// A seeded simulation of P(|B(x)| < g(x) on [a, b]): the bridge on a
// grid of 400 steps over [a, b] (exact Gaussian increments), each path
// weighted by the exact probability that the Brownian bridge between
// neighbouring grid values y0, y1 (a standard Brownian bridge over the
// step dt) stays below the chord of g, 1 - exp(-2 (g0 - y0) (g1 - y1) /
// dt), and above its mirror image (a crossing of both within one step, at
// most exp(-8 g^2 / dt), is far below 1e-12 here).  g = c is the
// Hall-Wellner event, g = c sqrt(x (1 - x)) the equal-precision one; the
// chord lies within |g''| dt^2 / 8 (below 2e-6 here) of that g, a bias far
// under the se.  20000 paths: se about 0.0035, measured; the engine must
// lie within 4 se, and an error of 0.02 is over 5.
template <class Boundary>
void simulate(double a, double b, Boundary g, unsigned seed, double *mean, double *se) {
  const int steps = 400, paths = 20000;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0, 1);
  const double dt = (b - a) / steps;
  double sum = 0, sum2 = 0;
  for (int r = 0; r < paths; ++r) {
    // B(a) ~ N(0, a (1 - a)); then B(x + dt) | B(x) = y is N(y (1 - x -
    // dt) / (1 - x), dt (1 - x - dt) / (1 - x)).
    double x = a, y = std::sqrt(a * (1 - a)) * z(rng), g0 = g(a);
    double w = std::fabs(y) < g0 ? 1 : 0;
    for (int k = 0; k < steps && w > 0; ++k) {
      const double keep = (1 - x - dt) / (1 - x);
      const double y1 = y * keep + std::sqrt(dt * keep) * z(rng);
      const double x1 = k + 1 == steps ? b : a + (k + 1) * dt, g1 = g(x1);
      if (std::fabs(y1) >= g1) {
        w = 0;
        break;
      }
      w *= 1 - std::exp(-2 * (g0 - y) * (g1 - y1) / dt) - std::exp(-2 * (g0 + y) * (g1 + y1) / dt);
      y = y1;
      x = x1;
      g0 = g1;
    }
    sum += w;
    sum2 += w * w;
  }
  *mean = sum / paths;
  *se = std::sqrt((sum2 / paths - *mean * *mean) / paths);
}

TEST(Survival, HallWellnerMatchesASimulation) {
  const double a = 0.15, b = 0.7, c = 0.8;
  double mean = 0, se = 0;
  simulate(
      a, b, [&](double) { return c; }, 20240611, &mean, &se);
  EXPECT_LT(se, 0.004);
  EXPECT_NEAR(probability(kHW, a, b, c), mean, 4 * se) << "se " << se;
}

// The bridge's own sup |B(x)| / sqrt(x (1 - x)), against the engine's
// Ornstein-Uhlenbeck form of it: checks the time change as well.
TEST(Survival, EqualPrecisionMatchesASimulation) {
  const double a = 0.2, b = 0.6, c = 2.3;
  double mean = 0, se = 0;
  simulate(
      a, b, [&](double x) { return c * std::sqrt(x * (1 - x)); }, 777, &mean, &se);
  EXPECT_LT(se, 0.004);
  EXPECT_NEAR(probability(kEP, a, b, c), mean, 4 * se) << "se " << se;
}

TEST(Survival, EqualPrecisionMatchesCrankNicolson) {
  // (a, b) and the OU interval's length L = (1/2) log[b (1 - a) / (a (1 - b))].
  const struct {
    double a, b, c;
  } cases[] = {{0.1, 0.9, 3.0},  {0.2, 0.4, 2.5},   {0.05, 0.95, 2.0},
               {0.3, 0.31, 2.0}, {0.01, 0.99, 3.3}, {0.1, 0.6, 1.0}};
  for (const auto &k : cases) {
    const double L = 0.5 * std::log(k.b * (1 - k.a) / (k.a * (1 - k.b)));
    EXPECT_NEAR(probability(kEP, k.a, k.b, k.c), ou_crank_nicolson(k.c, L), 1e-10)
        << k.a << " " << k.b << " " << k.c;
  }
}

TEST(Survival, EqualPrecisionAtTheEnds) {
  // One point: |Z| < c; a window shrinking to it approaches that from below.
  const double point = std::erf(2.0 / std::numbers::sqrt2);
  EXPECT_NEAR(probability(kEP, 0.4, 0.4, 2.0), point, 1e-15);
  const double near = probability(kEP, 0.4, 0.4 * (1 + 1e-3), 2.0);
  EXPECT_LT(near, point);
  EXPECT_GT(near, point - 0.01);
  // Falls as the window widens.
  double last = point;
  for (double b : {0.5, 0.7, 0.9, 0.99}) {
    const double p = probability(kEP, 0.4, b, 2.0);
    EXPECT_LT(p, last) << b;
    last = p;
  }
  // A window too short for the expansion's basis is not settled, and says so.
  double p = 0;
  EXPECT_EQ(g::survival_sup_probability(kEP, 0.4, 0.4 * (1 + 1e-7), 3.0, &p), g::kNotSettled);
}

// Quantiles: the root's probability is the level, above the pointwise
// floor; a one-point window gives the floor itself; bad arguments refuse.
TEST(Survival, CriticalValues) {
  const struct {
    SurvivalMethod m;
    double a, b, level;
  } cases[] = {{kHW, 0.1, 0.6, 0.95}, {kHW, 0, 0.5, 0.99},     {kHW, 0.6, 0.9, 0.5},
               {kEP, 0.1, 0.6, 0.95}, {kEP, 0.02, 0.98, 0.99}, {kEP, 0.3, 0.5, 0.8}};
  for (const auto &k : cases) {
    g::SurvivalCritical cr;
    ASSERT_EQ(g::survival_critical(k.m, k.a, k.b, k.level, &cr), g::kOk);
    EXPECT_NEAR(cr.probability, k.level, 1e-11);
    EXPECT_GT(cr.c, cr.pointwise);
    // 1e-10 either side of c brackets the level (the root is within it).
    EXPECT_LT(probability(k.m, k.a, k.b, cr.c - 1e-10), k.level + 1e-12);
    EXPECT_GT(probability(k.m, k.a, k.b, cr.c + 1e-10), k.level - 1e-12);
  }
  g::SurvivalCritical cr;
  ASSERT_EQ(g::survival_critical(kEP, 0.3, 0.3, 0.95, &cr), g::kOk);
  EXPECT_NEAR(cr.c, 1.959963984540054, 1e-10);
  EXPECT_EQ(cr.c, cr.pointwise);
  ASSERT_EQ(g::survival_critical(kHW, 0.7, 0.9, 0.95, &cr), g::kOk);
  EXPECT_NEAR(cr.pointwise, 1.959963984540054 * std::sqrt(0.7 * 0.3), 1e-10);
  for (double level : {0.0, 1.0, -0.5, std::nan("")})
    EXPECT_EQ(g::survival_critical(kHW, 0.1, 0.5, level, &cr), g::kBadArgument) << level;
  EXPECT_EQ(g::survival_critical(kEP, 0, 0.5, 0.95, &cr), g::kBadArgument);
  EXPECT_EQ(g::survival_critical(kEP, 0.2, 1, 0.95, &cr), g::kBadArgument);
  EXPECT_EQ(g::survival_critical(kHW, 0.5, 0.2, 0.95, &cr), g::kBadArgument);
  double p = 0;
  EXPECT_EQ(g::survival_sup_probability(kHW, -0.1, 0.5, 1, &p), g::kBadArgument);
  EXPECT_TRUE(std::isnan(p));
}

namespace {

// A small table: 10 at risk, events and censorings (a censoring-only row
// at time 4), the last row all failing.
const double kTime[] = {1, 2, 3, 4, 5, 6, 7};
const double kRisk[] = {10, 9, 7, 5, 4, 2, 1};
const double kEvents[] = {1, 2, 1, 0, 1, 1, 1};
constexpr int kRows = 7;

g::SurvivalBand band(const g::SurvivalOptions &o, int expect = g::kOk) {
  g::SurvivalBand b;
  EXPECT_EQ(g::survival_band(kTime, kRisk, kEvents, kRows, 10, o, &b), expect);
  return b;
}

}  // namespace

TEST(Survival, BandFromATable) {
  // By hand: S and the Greenwood sum over the event rows.
  double S[kRows], v[kRows], s = 1, gw = 0;
  for (int i = 0; i < kRows; ++i) {
    if (kEvents[i] > 0) {
      s *= 1 - kEvents[i] / kRisk[i];
      if (kRisk[i] > kEvents[i]) gw += kEvents[i] / (kRisk[i] * (kRisk[i] - kEvents[i]));
    }
    S[i] = s;
    v[i] = gw;
  }
  for (auto method : {kHW, kEP}) {
    for (auto scale :
         {g::SurvivalScale::kLinear, g::SurvivalScale::kLogLog, g::SurvivalScale::kArcsine}) {
      g::SurvivalOptions o;
      o.method = method;
      o.scale = scale;
      // The first event to the last row with more at risk than events
      // (time 6), with the caution that it starts before the 10th event
      // (equal precision) or ends with 2 at risk (Hall-Wellner).  Rows the
      // event times 1, 2, 3, 5, 6.
      o.from = 1;
      o.to = 6;
      const g::SurvivalBand b = band(o);
      EXPECT_EQ(b.caution, method == kEP ? g::SurvivalCaution::kEarlyStart
                                         : g::SurvivalCaution::kFewAtRisk);
      EXPECT_EQ(b.from, 1);
      EXPECT_EQ(b.to, 6);
      ASSERT_EQ(b.rows, (std::vector<int>{0, 1, 2, 4, 5}));
      EXPECT_NEAR(b.a_lo, 10 * v[0] / (1 + 10 * v[0]), 1e-15);
      EXPECT_NEAR(b.a_hi, 10 * v[5] / (1 + 10 * v[5]), 1e-15);
      g::SurvivalCritical cr;
      ASSERT_EQ(g::survival_critical(method, b.a_lo, b.a_hi, 0.95, &cr), g::kOk);
      EXPECT_EQ(b.c, cr.c);
      EXPECT_NEAR(b.pointwise, 1.959963984540054, 1e-10);
      for (size_t j = 0; j < b.rows.size(); ++j) {
        const int i = b.rows[j];
        EXPECT_NEAR(b.surv[j], S[i], 1e-15);
        EXPECT_NEAR(b.se[j], S[i] * std::sqrt(v[i]), 1e-15);
        const double w =
            method == kHW ? cr.c * (1 + 10 * v[i]) / std::sqrt(10.0) : cr.c * std::sqrt(v[i]);
        if (scale == g::SurvivalScale::kLinear) {
          EXPECT_NEAR(b.lower[j], std::max(0.0, S[i] - w * S[i]), 1e-14);
          EXPECT_NEAR(b.upper[j], std::min(1.0, S[i] + w * S[i]), 1e-14);
        } else if (scale == g::SurvivalScale::kArcsine) {
          // arcsin(sqrt S) -+ (w / 2) sqrt(S / (1 - S)), the angle in [0, pi / 2].
          const double a = std::asin(std::sqrt(S[i])), h = w / 2 * std::sqrt(S[i] / (1 - S[i]));
          EXPECT_NEAR(b.lower[j], std::pow(std::sin(std::max(0.0, a - h)), 2), 1e-14);
          EXPECT_NEAR(b.upper[j], std::pow(std::sin(std::min(pi / 2, a + h)), 2), 1e-14);
        } else {
          // log(-log S) -+ w / |log S| mapped back.
          const double ll = std::log(-std::log(S[i])), e = w / -std::log(S[i]);
          EXPECT_NEAR(b.lower[j], std::exp(-std::exp(ll + e)), 1e-14);
          EXPECT_NEAR(b.upper[j], std::exp(-std::exp(ll - e)), 1e-14);
          EXPECT_GT(b.lower[j], 0);
          EXPECT_LT(b.upper[j], 1);
        }
        // The simultaneous band holds the pointwise one.
        EXPECT_LE(b.lower[j], b.plower[j]);
        EXPECT_GE(b.upper[j], b.pupper[j]);
        EXPECT_LE(b.plower[j], S[i]);
        EXPECT_GE(b.pupper[j], S[i]);
      }
    }
  }
}

TEST(Survival, BandWindowsAndJointLevel) {
  g::SurvivalOptions o;
  o.from = 2.5;  // not an event time: the row before it (time 2) holds S there
  o.to = 5.5;
  g::SurvivalBand b = band(o);
  EXPECT_EQ(b.rows, (std::vector<int>{1, 2, 4}));
  o.from = 1;
  o.to = 6;
  const g::SurvivalBand whole = band(o);
  EXPECT_LT(b.c, whole.c);  // a narrower window, a smaller sup
  // Two independent strata held jointly: each at sqrt(0.95).
  o.strata = 2;
  b = band(o);
  EXPECT_NEAR(b.level, std::sqrt(0.95), 1e-15);
  g::SurvivalCritical cr;
  ASSERT_EQ(g::survival_critical(kHW, b.a_lo, b.a_hi, std::sqrt(0.95), &cr), g::kOk);
  EXPECT_EQ(b.c, cr.c);
  EXPECT_GT(b.c, whole.c);
  // Hall-Wellner may start at time 0 (K = 0); equal precision refuses.
  o = g::SurvivalOptions{};
  o.from = 0;
  b = band(o);
  EXPECT_EQ(b.a_lo, 0);
  EXPECT_EQ(b.rows.front(), 0);
  o.method = kEP;
  o.to = 6;
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kWindowAtZero);
}

// Equal precision's default window: from the 10th event (counted with
// ties: the row where the count reaches 10), or later where K first
// reaches 0.1, to the last time with at least 20 at risk; a user's window reaching beyond it is computed with a
// caution; a table with too few events has no default window.
TEST(Survival, EqualPrecisionDefaultWindow) {
  // 60 subjects; events 3, 4, 4 (the 10th inside the third row's 4), ...;
  // a censoring-only row at time 5; 21, 20, 19 at risk at times 8, 9, 10.
  const double t[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const double r[] = {60, 57, 53, 49, 46, 40, 30, 21, 20, 19, 10};
  const double d[] = {3, 4, 4, 2, 0, 5, 6, 1, 1, 2, 3};
  g::SurvivalOptions o;
  o.method = kEP;
  g::SurvivalBand b;
  ASSERT_EQ(g::survival_band(t, r, d, 11, 60, o, &b), g::kOk);
  EXPECT_EQ(b.from, 3);
  EXPECT_EQ(b.to, 9);
  EXPECT_EQ(b.rows, (std::vector<int>{2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(b.caution, g::SurvivalCaution::kNone);
  // In a large sample the start waits for K = 0.1 (K's odds 1/9): n s^2
  // is 0.0101 at time 1 (10 events, the 10th event), 0.0310 at 2, 0.0639
  // at 3, 0.1237 at 4.
  const double tk[] = {1, 2, 3, 4, 5, 6}, rk[] = {1000, 990, 970, 940, 100, 15},
               dk[] = {10, 20, 30, 50, 5, 1};
  ASSERT_EQ(g::survival_band(tk, rk, dk, 6, 1000, o, &b), g::kOk);
  EXPECT_EQ(b.from, 4);
  EXPECT_EQ(b.to, 5);
  EXPECT_NEAR(b.a_lo, 0.1237 / 1.1237, 1e-4);
  o.from = 3;
  ASSERT_EQ(g::survival_band(tk, rk, dk, 6, 1000, o, &b), g::kOk);
  EXPECT_EQ(b.caution, g::SurvivalCaution::kEarlyStart);
  o.from = std::nan("");
  // Hall-Wellner: the first event to the last time with at least 10 at
  // risk (time 11, 10 at risk and 3 events; not time 12 with 7 at risk).
  const double t12[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const double r12[] = {60, 57, 53, 49, 46, 40, 30, 21, 20, 19, 10, 7};
  const double d12[] = {3, 4, 4, 2, 0, 5, 6, 1, 1, 2, 3, 1};
  o.method = kHW;
  ASSERT_EQ(g::survival_band(t12, r12, d12, 12, 60, o, &b), g::kOk);
  EXPECT_EQ(b.from, 1);
  EXPECT_EQ(b.to, 11);
  EXPECT_EQ(b.caution, g::SurvivalCaution::kNone);
  // Windows of the user's: before the 10th event, past 20 at risk (equal
  // precision), past 10 at risk (Hall-Wellner).
  const struct {
    SurvivalMethod m;
    double from, to;
    g::SurvivalCaution why;
  } windows[] = {{kEP, 2.5, 9, g::SurvivalCaution::kEarlyStart},
                 {kEP, 3, 10, g::SurvivalCaution::kFewAtRisk},
                 {kEP, 1, 11, g::SurvivalCaution::kEarlyStart},
                 {kEP, 4, 8.5, g::SurvivalCaution::kNone},
                 {kHW, 1, 10, g::SurvivalCaution::kNone},
                 {kHW, 1, 12, g::SurvivalCaution::kFewAtRisk}};
  for (const auto &w : windows) {
    o = g::SurvivalOptions{};
    o.method = w.m;
    o.from = w.from;
    o.to = w.to;
    ASSERT_EQ(g::survival_band(t12, r12, d12, 12, 60, o, &b), g::kOk) << w.from << " " << w.to;
    EXPECT_EQ(b.caution, w.why) << w.from << " " << w.to;
    EXPECT_EQ(std::string(g::survival_caution_message(b.caution)).empty(),
              w.why == g::SurvivalCaution::kNone);
  }
  // The small table (10 subjects, 9 at risk after the first event): no
  // equal-precision default window, and says why; Hall-Wellner's is the
  // first event alone, and a later start leaves it empty.
  o = g::SurvivalOptions{};
  o.method = kEP;
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kFewEvents);
  o.from = 1;  // the end's default is empty too
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kFewEvents);
  o = g::SurvivalOptions{};
  b = band(o);
  EXPECT_EQ(b.from, 1);
  EXPECT_EQ(b.to, 1);
  o.from = 2;
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kFewEvents);
  EXPECT_NE(std::string(g::survival_refusal_message(g::SurvivalRefusal::kFewEvents)).find("10th"),
            std::string::npos);
}

TEST(Survival, BandRefusals) {
  const struct {
    double from, to;
    g::SurvivalRefusal why;
  } windows[] = {{1, 7, g::SurvivalRefusal::kWindowAtOne},  // S = 0 at 7
                 {5, 3, g::SurvivalRefusal::kBadWindow},
                 {std::numeric_limits<double>::infinity(), 9, g::SurvivalRefusal::kBadWindow},
                 {0, 0.5, g::SurvivalRefusal::kNoEvents}};
  for (const auto &w : windows) {
    g::SurvivalOptions o;
    o.from = w.from;
    o.to = w.to;
    EXPECT_EQ(band(o, g::kBadArgument).refusal, w.why) << w.from << " " << w.to;
  }
  g::SurvivalOptions o;
  o.level = 1;
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kBadOptions);
  o = g::SurvivalOptions{};
  o.strata = 0;
  EXPECT_EQ(band(o, g::kBadArgument).refusal, g::SurvivalRefusal::kBadOptions);
  // A window over which K's odds n s^2 grow by 1e-6 (999000 of a million
  // fail at once, then 1 of the 1000 left): the equal-precision
  // expansion would need thousands of basis functions, and says so.
  const double t4[] = {1, 2}, r4[] = {1e6, 1000}, d4[] = {999000, 1};
  o = g::SurvivalOptions{};
  o.method = kEP;
  g::SurvivalBand b4;
  EXPECT_EQ(g::survival_band(t4, r4, d4, 2, 1e6, o, &b4), g::kNotSettled);
  EXPECT_EQ(b4.refusal, g::SurvivalRefusal::kTooShort);
  EXPECT_STRNE(g::survival_refusal_message(b4.refusal), "");
  // Tables: times not increasing, more events than at risk, no events.
  const double t2[] = {1, 1}, r2[] = {5, 4}, d2[] = {1, 1}, d3[] = {6, 1}, d0[] = {0, 0};
  const double t3[] = {1, 2};
  g::SurvivalBand b;
  EXPECT_EQ(g::survival_band(t2, r2, d2, 2, 5, {}, &b), g::kBadArgument);
  EXPECT_EQ(b.refusal, g::SurvivalRefusal::kBadTable);
  EXPECT_EQ(g::survival_band(t3, r2, d3, 2, 5, {}, &b), g::kBadArgument);
  EXPECT_EQ(b.refusal, g::SurvivalRefusal::kBadTable);
  EXPECT_EQ(g::survival_band(t3, r2, d0, 2, 5, {}, &b), g::kBadArgument);
  EXPECT_EQ(b.refusal, g::SurvivalRefusal::kNoEvents);
  EXPECT_EQ(g::survival_band(t3, r2, d2, 2, 0.5, {}, &b), g::kBadArgument);
  EXPECT_EQ(b.refusal, g::SurvivalRefusal::kBadTable);
}

namespace {

// The root in [lo, hi] of P(c) = level for an increasing P, by bisection
// to 1e-12 in c (plain, so as to share nothing with the engine's root
// search).
template <class Fn>
double second_quantile(const Fn &P, double level, double lo, double hi) {
  while (hi - lo > 1e-12) {
    const double c = (lo + hi) / 2;
    (P(c) < level ? lo : hi) = c;
  }
  return (lo + hi) / 2;
}

}  // namespace

// Not a check but the table of docs/survival.md: each method's critical
// values over several windows at 0.90, 0.95 and 0.99, from the engine and
// from a second method's distribution (Hall-Wellner: Kolmogorov's series
// over [0, 1], the sine series inside; equal precision: Crank-Nicolson)
// solved by bisection, their difference, and the engine's time per
// value (the median of 5).  Run with (one line)
//   build/release/tests/survival_test --gtest_also_run_disabled_tests
//     --gtest_filter='*CriticalValueTable'
TEST(Survival, DISABLED_CriticalValueTable) {
  const double windows[][2] = {{0, 1},       {0.01, 0.99}, {0.05, 0.95}, {0.1, 0.9},
                               {0.2, 0.8},   {0.05, 0.5},  {0.1, 0.5},   {0.5, 0.95}};
  std::printf("| method | [a_L, a_U] | level | engine | second method | difference | ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (auto m : {kHW, kEP}) {
    for (const auto &w : windows) {
      const double a = w[0], b = w[1];
      if (m == kEP && a == 0) continue;  // unbounded at K = 0
      for (double level : {0.90, 0.95, 0.99}) {
        g::SurvivalCritical cr;
        std::vector<double> ms;
        for (int rep = 0; rep < 5; ++rep) {
          const auto t0 = std::chrono::steady_clock::now();
          ASSERT_EQ(g::survival_critical(m, a, b, level, &cr), g::kOk);
          ms.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
        }
        std::sort(ms.begin(), ms.end());
        double other;
        if (m == kHW && a == 0 && b == 1)
          other = second_quantile(kolmogorov, level, 0.5, 3);
        else if (m == kHW)
          other = second_quantile(
              [&](double c) { return hall_wellner_sine_series(a, b, c); }, level, 0.3, 3);
        else
          other = second_quantile(
              [&](double c) {
                return ou_crank_nicolson(c, 0.5 * std::log(b * (1 - a) / (a * (1 - b))));
              },
              level, 1, 5);
        std::printf("| %s | [%g, %g] | %.2f | %.10f | %.10f | %.1e | %.1f |\n",
                    m == kHW ? "Hall-Wellner" : "equal precision", a, b, level, cr.c, other,
                    cr.c - other, ms[2]);
        std::fflush(stdout);
        EXPECT_NEAR(cr.c, other, 1e-8);
      }
    }
  }
}
