// The band's rule against closed forms (Working-Hotelling, Scheffe's
// chi-square and F values, the Gaussian arc's tube formula), mpmath
// references (tests/reference/band.py: K, the closed curve's bound and
// its roots, arc roots, the cars line), the R package's exact tails and
// critical values (tests/reference/r_exact.csv), the choice of bound, the
// closed curve's floor and limit, argument errors, and a simulation of a
// closed curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry.h"
#include "internal.h"
#include "sorvin.h"

namespace g = sorvin::geometry;
namespace dt = sorvin::geometry::detail;
using std::numbers::pi;

constexpr double kInf = std::numeric_limits<double>::infinity();

namespace {

double rel(double got, double want) {
  return want == 0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
}

g::Policy policy(double level, double df, int sides) {
  g::Policy p;
  p.level = level;
  p.df = df;
  p.sides = sides;
  return p;
}

g::Shape shape(int rank, double extent = 0, double spread = 0) {
  g::Shape s;
  s.rank = rank;
  s.extent = extent;
  s.spread = spread;
  return s;
}

// The process parameter the rule uses for df (0: Gaussian).
double nu_of(double df) { return df > g::kGaussianDf ? 0 : df; }

// ---- K and the radial survival --------------------------------------------------

TEST(Band, ArcIntegralMatchesMpmath) {
  struct Case {
    double c, a, b, nu, want, tol = 1e-13;
  };
  // tests/reference/band.py, 40 digits.
  const Case cases[] = {
      {2.0, 0.0, 1.0, 0.0, 0.022737202408782506025},
      {2.0, 0.25, 1.5707963267948966, 0.0, 0.012423401128802172243},
      {3.5, 0.5, 1.2, 0.0, 9.7583348588380225987e-6},
      {1.0, 0.1, 0.7, 3.0, 0.11425057155196082051},
      {2.5, 0.0, 0.3, 48.0, 0.0046581142671482483763},
      {4.0, 0.75, 1.5707963267948966, 5.0, 0.00043099154907194327033},
      {0.5, 0.0, 1.5, 0.0, 0.3085375387259808537},
      // Steep near psi = pi / 2 (t with 48 df falls as cos^48 there), and
      // a far tail.
      // (pi / 2 in double is 6e-17 short: the width pi / 2 - a = 0.005 is
      // 1.2e-14 narrower, the integral, as t^49, 6e-13 smaller.)
      {1.0, 1.5657963267948967, 1.5707963267948966, 48.0, 2.5111959866588225252e-75, 1e-12},
      {30.0, 0.0, 0.05, 0.0, 4.2548013435426561213e-198},
  };
  for (const Case &k : cases)
    EXPECT_LE(rel(dt::arc_integral(k.c, k.a, k.b, k.nu), k.want), k.tol)
        << k.c << " " << k.a << " " << k.b << " " << k.nu;
  // The whole quarter turn is the pointwise tail (Craig's formula), which
  // the rule takes from mut_pnorm and ibeta instead.
  for (double nu : {0.0, 3.0, 48.0})
    for (double c : {0.5, 2.0, 4.0})
      EXPECT_LE(rel(dt::arc_integral(c, 0, pi / 2, nu), dt::pointwise_tail(c, nu)), 1e-13)
          << nu << " " << c;
  // An empty range is 0.
  EXPECT_EQ(dt::arc_integral(2.0, 1.0, 1.0, 0), 0.0);
}

TEST(Band, PointwiseValuesAreTheQuantiles) {
  struct Case {
    double level, df;
    int sides;
    double want;  // R's qnorm / qt
  };
  const Case cases[] = {
      {0.95, kInf, 2, 1.9599639845400536}, {0.95, kInf, 1, 1.6448536269514715},
      {0.99, kInf, 2, 2.5758293035488999}, {0.95, 3, 2, 3.1824463052837078},
      {0.95, 48, 2, 2.0106347576242318},   {0.95, 10, 1, 1.8124611228116756},
  };
  for (const Case &k : cases) {
    g::Critical cr;
    const double kappa[2] = {0, 1};
    ASSERT_EQ(g::band_critical(kappa, 1, shape(1), false, policy(k.level, k.df, k.sides), &cr),
              g::kOk);
    EXPECT_LE(rel(cr.c, k.want), 1e-14) << k.level << " " << k.df << " " << k.sides;
    EXPECT_EQ(cr.bound, g::Bound::kExact);
    EXPECT_EQ(cr.pointwise, cr.c);
  }
}

// ---- Closed forms -------------------------------------------------------------

TEST(Band, WorkingHotellingAtAHalfTurn) {
  // Two-sided over an arc of extent pi (or more) the tail is S(c), so
  // c = S^-1(alpha): sqrt(2 F(2, nu)) = sqrt(nu (alpha^(-2 / nu) - 1)),
  // sqrt(-2 log alpha) for the Gaussian.
  for (double df : {3.0, 48.0, 1e6, kInf})
    for (double level : {0.9, 0.95, 0.999})
      for (double theta : {pi, 5.0, 2 * pi}) {
        const double a = 1 - level, nu = nu_of(df);
        const double want = nu == 0 ? std::sqrt(-2 * std::log(a))
                                    : std::sqrt(nu * std::expm1(-2 / nu * std::log(a)));
        g::Critical cr;
        const double kappa[2] = {theta, 1};
        ASSERT_EQ(g::band_critical(kappa, 1, shape(2, theta), false, policy(level, df, 2), &cr),
                  g::kOk);
        EXPECT_LE(rel(cr.c, want), 1e-13) << df << " " << level << " " << theta;
        EXPECT_EQ(cr.bound, g::Bound::kExact);
      }
}

TEST(Band, GaussianOneSidedArcIsTheTubeFormula) {
  // One side, Gaussian: the integral term is exactly the normal tail, so
  // the exact tail is kappa0 / (2 pi) e^(-c^2 / 2) + (1 - Phi(c)), the tube
  // formula with kappa = (theta, 1), for theta <= pi.
  for (double theta : {0.2, 1.0, 2.2, 3.0, pi}) {
    const double kappa[2] = {theta, 1};
    for (double c : {0.7, 1.5, 2.5, 4.0})
      EXPECT_LE(rel(dt::arc_tail(c, theta, 0, 1), tailp(c, kappa, 2, 1, 1, 0, PROC_GAUSSIAN)),
                3e-14)
          << theta << " " << c;
    const double tube = critval(0.05, kappa, 2, 1, 1, 0, PROC_GAUSSIAN);
    EXPECT_LE(rel(dt::arc_critical(0.05, theta, 0, 1), tube), 1e-10) << theta;
  }
}

TEST(Band, ScheffeIsTheChiSquareAndFValue) {
  // Closed forms of the tails: P(chi^2_r > x) for r = 1..6 (odd ranks by
  // the normal tail and the series in x^(k + 1/2), even by the Poisson
  // sum), and P(r F(r, nu) > c^2) = I_{nu / (nu + c^2)}(nu / 2, r / 2).
  const auto chi2 = [](double c, int r) {
    const double x = c * c, e = std::exp(-x / 2);
    double s = 0, term;
    if (r % 2 == 0) {
      term = 1;
      for (int k = 0; k < r / 2; ++k) {
        s += term;
        term *= x / 2 / (k + 1);
      }
      return e * s;
    }
    s = std::erfc(c / std::sqrt(2.0));
    term = std::sqrt(2 / pi) * c * e;
    for (int k = 1; 2 * k < r; ++k) {
      s += term;
      term *= x / (2 * k + 1);
    }
    return s;
  };
  for (int r = 1; r <= 6; ++r)
    for (double c : {1.0, 2.0, 3.5, 5.0}) {
      EXPECT_LE(rel(dt::scheffe_tail(c, r, 0), chi2(c, r)), 1e-14) << r << " " << c;
      for (double nu : {3.0, 10.0, 48.0})
        EXPECT_LE(rel(dt::scheffe_tail(c, r, nu), ibeta(nu / (nu + c * c), nu / 2, r / 2.0)), 1e-14)
            << r << " " << c << " " << nu;
      // The same tail is the library's tube sum of the whole sphere
      // S^(r-1): one coefficient of dimension r, its volume area(r), one
      // side (the library's far tails are good to about 1e-11).
      const double k[1] = {area(r)};
      EXPECT_LE(rel(tailp(c, k, 1, r - 1, 1, 0, PROC_GAUSSIAN), chi2(c, r)), 1e-10)
          << r << " " << c;
      EXPECT_LE(rel(tailp(c, k, 1, r - 1, 1, 10, PROC_TPROCESS), dt::scheffe_tail(c, r, 10)), 1e-10)
          << r << " " << c;
    }
  // R's sqrt(qchisq(0.95, r)) and sqrt(r qf(0.95, r, 10)).
  const double chi[6] = {1.9599639845400538, 2.4477468306808161, 2.7954834829151074,
                         3.0802157451680481, 3.3272357436040432, 3.5484626592010207};
  const double f10[6] = {2.2281388519862739, 2.8645491844722795, 3.3353852037119380,
                         3.7299059992258408, 4.0778882588988452, 4.3935233337714221};
  for (int r = 1; r <= 6; ++r) {
    EXPECT_LE(rel(dt::scheffe_critical(0.05, r, 0), chi[r - 1]), 1e-13) << r;
    EXPECT_LE(rel(dt::scheffe_critical(0.05, r, 10), f10[r - 1]), 1e-13) << r;
    // The root has the tail asked for, by the closed form.
    EXPECT_LE(rel(chi2(dt::scheffe_critical(0.01, r, 0), r), 0.01), 1e-13) << r;
  }
  EXPECT_EQ(dt::scheffe_critical(0.05, 0, 0), kInf);
  EXPECT_EQ(dt::scheffe_tail(2.0, 0, 0), 1.0);
}

// ---- mpmath references --------------------------------------------------------

TEST(Band, ClosedCurveBoundMatchesMpmath) {
  struct Tail {
    double c, kappa0, phi, nu;
    int sides;
    double want;
  };
  const Tail tails[] = {
      {2.5, 3.0, 1.0, 0.0, 2, 0.043541685688412712315},
      {2.0, 0.5, 0.2, 0.0, 1, 0.029240576984132351587},
      {3.0, 6.0, 2.5, 10.0, 2, 0.077131984585619300915},
      {2.2, 1.0, 0.4, 48.0, 1, 0.026031108096406660783},
      {2.8, 8.0, 3.0, 0.0, 2, 0.050524932878738530858},
  };
  for (const Tail &t : tails)
    EXPECT_LE(rel(dt::closed_tail(t.c, t.kappa0, t.phi, t.nu, t.sides), t.want), 1e-13)
        << t.c << " " << t.kappa0 << " " << t.phi;
  struct Root {
    double alpha, kappa0, phi, nu;
    int sides;
    double want;
  };
  const Root roots[] = {
      {0.05, 3.0, 1.0, 0.0, 2, 2.4451512909968866983},
      {0.05, 0.357, 0.1, 0.0, 2, 2.0531967336025207962},
      {0.01, 6.0, 2.5, 10.0, 2, 4.3115067112340609208},
      {0.1, 1.0, 0.4, 48.0, 1, 1.5126387583288429944},
      {0.05, 2.0, 0.8, 3.0, 1, 3.0916839148982052913},
  };
  for (const Root &r : roots) {
    const double c = dt::closed_critical(r.alpha, r.kappa0, r.phi, r.nu, r.sides);
    EXPECT_LE(rel(c, r.want), 1e-13) << r.alpha << " " << r.kappa0 << " " << r.phi;
    // Through the rule (a rank-3 closed curve; Scheffe's rank-3 value is
    // larger in each case).
    g::Critical cr;
    const double kappa[2] = {r.kappa0, 0};
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3, 0, r.phi), true,
                               policy(1 - r.alpha, r.nu == 0 ? kInf : r.nu, r.sides), &cr),
              g::kOk);
    EXPECT_EQ(cr.bound, g::Bound::kClosed);
    EXPECT_LE(rel(cr.c, r.want), 1e-13);
  }
}

TEST(Band, ArcCriticalMatchesMpmath) {
  struct Root {
    double alpha, theta, nu;
    int sides;
    double want;
  };
  const Root roots[] = {
      {0.05, 1.0, 0.0, 2, 2.2481215613458127926},  {0.05, 2.5, 5.0, 2, 3.3902562775663732283},
      {0.01, 0.3, 0.0, 1, 2.4315773753425172565},  {0.05, 4.0, 48.0, 1, 2.4186839297734950641},
      {0.05, 2.0, 10.0, 2, 2.8142561049193974307},
  };
  for (const Root &r : roots)
    EXPECT_LE(rel(dt::arc_critical(r.alpha, r.theta, r.nu, r.sides), r.want), 1e-13)
        << r.alpha << " " << r.theta << " " << r.nu << " " << r.sides;
}

TEST(Band, CarsLine) {
  // lm(dist ~ speed) over speed in [4, 25], t with 48 df, 95% two-sided:
  // the directions span a plane and the ends are 2.21194 radians apart.
  const double theta = 2.2119446896527816713;  // band.py, from cars.csv
  const double kappa[2] = {theta, 1};
  g::Critical cr;
  ASSERT_EQ(g::band_critical(kappa, 1, shape(2, theta), false, policy(0.95, 48, 2), &cr), g::kOk);
  EXPECT_EQ(cr.bound, g::Bound::kExact);
  EXPECT_LE(rel(cr.c, 2.501642976993521322), 1e-13);  // mpmath
  EXPECT_NEAR(cr.c, 2.50164, 5e-6);                   // the note's figure
  // The tube formula (2.5269) and Working-Hotelling (2.52615) are wider.
  EXPECT_NEAR(g::critical_value(kappa, 1, policy(0.95, 48, 2)), 2.5269, 5e-5);
  EXPECT_NEAR(cr.scheffe, 2.52615, 5e-6);
  EXPECT_LE(rel(g::band_tail(cr.c, kappa, 1, shape(2, theta), false, policy(0.95, 48, 2)), 0.05),
            1e-12);
}

// ---- The R package's exact values -------------------------------------------------

struct RRow {
  std::string fn, side;
  double a, df, x, value;
};

std::vector<RRow> read_r_exact() {
  std::vector<RRow> rows;
  std::ifstream in(std::string(SORVIN_REFERENCE_DIR) + "/r_exact.csv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string f[6];
    for (auto &s : f) std::getline(ss, s, ',');
    const auto num = [](const std::string &s) { return std::strtod(s.c_str(), nullptr); };
    rows.push_back({f[0], f[3], num(f[1]), num(f[2]), num(f[4]), num(f[5])});
  }
  return rows;
}

TEST(Band, ReproducesTheRPackagesExactValues) {
  // tests/reference/r_exact.csv (written by python/tests/data/make_r_exact.R
  // from the R package's arc_tail, arc_critical and scheffe_critical):
  // angles 0 to 2 pi, Gaussian and t (3, 48, 1e9 df), both sides, levels
  // 0.9 to 1 - 1e-6, thresholds -1 to 12, Scheffe for ranks 1 to 200.  At
  // 1e9 df R's t and F functions are normal and chi-square approximations,
  // off by up to 3e-8 relative; elsewhere the two agree to rounding.
  const std::vector<RRow> rows = read_r_exact();
  ASSERT_EQ(rows.size(), 656u);
  double worst = 0;
  int n = 0;
  for (const RRow &r : rows) {
    const double nu = nu_of(r.df);
    const int sides = r.side == "two.sided" ? 2 : 1;
    double got;
    if (r.fn == "arc_tail") {
      got = dt::arc_tail(r.x, r.a, nu, sides);
      // Through the rule: rank 1 for a point, else a rank-2 curve.
      const double kappa[2] = {r.a, 1};
      const double t = g::band_tail(r.x, kappa, 1, shape(r.a == 0 ? 1 : 2, r.a), false,
                                    policy(0.95, r.df, sides));
      EXPECT_LE(rel(t, got), 1e-15) << r.x << " " << r.a;
    } else if (r.fn == "arc_critical") {
      const double kappa[2] = {r.a, 1};
      g::Critical cr;
      ASSERT_EQ(g::band_critical(kappa, 1, shape(r.a == 0 ? 1 : 2, r.a), false,
                                 policy(r.x, r.df, sides), &cr),
                g::kOk);
      got = cr.c;
    } else {
      got = dt::scheffe_critical(1 - r.x, static_cast<int>(r.a), nu);
    }
    const double e = rel(got, r.value);
    const double tol = r.df == 1e9 ? 1e-7 : 1e-12;
    EXPECT_LE(e, tol) << r.fn << " a=" << r.a << " df=" << r.df << " " << r.side << " x=" << r.x
                      << ": " << got << " vs " << r.value;
    if (r.df != 1e9) worst = std::max(worst, e);
    ++n;
  }
  std::printf("r_exact: %d rows, worst relative difference %.3g (df != 1e9)\n", n, worst);
}

// ---- The rule's choice of bound ---------------------------------------------------

// A case of the rule: coefficients, shape and process, and the bound wanted.
struct RuleCase {
  const char *what;
  double kappa[3];
  int d;
  g::Shape shape;
  bool closed;
  double df;
  int sides;
  g::Bound want;
};

// The rule's value for a case at level (one side or two as the case
// says), checked to come from the bound the case wants.
void rule_of(const RuleCase &k, double level, g::Critical *cr) {
  const g::Policy pol = policy(level, k.df, k.sides);
  ASSERT_EQ(g::band_critical(k.kappa, k.d, k.shape, k.closed, pol, cr), g::kOk) << k.what;
  EXPECT_EQ(cr->bound, k.want) << k.what << ": " << g::bound_name(cr->bound);
}

TEST(Band, ChoosesTheBoundAndItsTailIsAlpha) {
  const RuleCase cases[] = {
      {"rank 1", {0, 1}, 1, shape(1), false, kInf, 2, g::Bound::kExact},
      {"rank 1 surface", {0, 0, 1}, 2, shape(1), false, 10, 1, g::Bound::kExact},
      {"rank-2 arc", {1.5, 1}, 1, shape(2, 1.5), false, 10, 2, g::Bound::kExact},
      {"rank-2 closed", {2 * pi, 0}, 1, shape(2, 2 * pi, pi), true, kInf, 2, g::Bound::kExact},
      {"rank-3 curve", {2.0, 1}, 1, shape(3, 0, 1.0), false, 20, 2, g::Bound::kTube},
      {"long rank-3 curve", {40.0, 1}, 1, shape(3, 0, pi), false, kInf, 2, g::Bound::kScheffe},
      {"closed rank-4", {3.0, 0}, 1, shape(4, 0, 1.0), true, kInf, 2, g::Bound::kClosed},
      {"long closed rank-3", {40.0, 0}, 1, shape(3, 0, pi), true, 5, 2, g::Bound::kScheffe},
      {"surface", {0.5, 1.2, 1}, 2, shape(5), false, kInf, 2, g::Bound::kTube},
      {"surface rank 3", {4 * pi, 0, 2}, 2, shape(3), false, kInf, 1, g::Bound::kScheffe},
      {"open, kappa1 = 0", {0.2, 0}, 1, shape(3), false, kInf, 2, g::Bound::kPointwise},
      {"rank 0", {2.0, 1}, 1, shape(0), false, kInf, 2, g::Bound::kTube},
  };
  for (const RuleCase &k : cases) {
    const g::Policy pol = policy(0.95, k.df, k.sides);
    g::Critical cr;
    ASSERT_NO_FATAL_FAILURE(rule_of(k, 0.95, &cr));
    EXPECT_GE(cr.c, cr.pointwise) << k.what;
    EXPECT_LE(cr.c, cr.scheffe * (1 + 1e-14)) << k.what;
    // The rule's tail at its critical value is alpha whichever bound gave it.
    EXPECT_LE(rel(g::band_tail(cr.c, k.kappa, k.d, k.shape, k.closed, pol), 0.05), 1e-9) << k.what;
    // And it falls with c across the critical value.
    EXPECT_GT(g::band_tail(cr.c * 0.99, k.kappa, k.d, k.shape, k.closed, pol), 0.05) << k.what;
    EXPECT_LT(g::band_tail(cr.c * 1.01, k.kappa, k.d, k.shape, k.closed, pol), 0.05) << k.what;
  }
  EXPECT_STREQ(g::bound_name(g::Bound::kTube), "tube");
  EXPECT_STREQ(g::bound_name(g::Bound::kExact), "exact");
  EXPECT_STREQ(g::bound_name(g::Bound::kScheffe), "scheffe");
  EXPECT_STREQ(g::bound_name(g::Bound::kClosed), "closed");
  EXPECT_STREQ(g::bound_name(g::Bound::kPointwise), "pointwise");
}

TEST(Band, OneSidedAtLevelOneHalf) {
  // The one-sided pointwise value at level 1/2 is 0; the sup over
  // directions of rank 2 or more exceeds 0 with probability above 1/2, so
  // the band's value is above 0, and the rule's tail is 1/2 there.
  const RuleCase cases[] = {
      {"rank 1", {0, 1}, 1, shape(1), false, kInf, 1, g::Bound::kExact},
      {"rank-2 arc", {1.5, 1}, 1, shape(2, 1.5), false, 10, 1, g::Bound::kExact},
      {"rank-3 curve", {2.0, 1}, 1, shape(3, 0, 1.0), false, kInf, 1, g::Bound::kTube},
      {"rank-3 curve, t", {2.0, 1}, 1, shape(3, 0, 1.0), false, 8, 1, g::Bound::kTube},
      {"closed rank-4", {3.0, 0}, 1, shape(4, 0, 1.0), true, kInf, 1, g::Bound::kClosed},
      {"surface", {0.5, 1.2, 1}, 2, shape(5), false, kInf, 1, g::Bound::kTube},
      {"surface, t", {62.7, 11.3, -9.0}, 2, shape(30), false, 1978, 1, g::Bound::kTube},
      // kappa0 = 0 with rank 3 (a curve read as a point): the tube tail at
      // 0 is 1/2, no root above it: Scheffe's value.
      {"no length, rank 3", {0, 1}, 1, shape(3), false, kInf, 1, g::Bound::kScheffe},
  };
  for (const RuleCase &k : cases) {
    const g::Policy pol = policy(0.5, k.df, k.sides);
    g::Critical cr;
    ASSERT_NO_FATAL_FAILURE(rule_of(k, 0.5, &cr));
    EXPECT_EQ(cr.pointwise, 0) << k.what;
    if (k.shape.rank == 1) {
      EXPECT_EQ(cr.c, 0) << k.what;
      continue;
    }
    EXPECT_GT(cr.c, 0.01) << k.what;
    EXPECT_LE(cr.c, cr.scheffe * (1 + 1e-14)) << k.what;
    if (k.want != g::Bound::kScheffe) {
      EXPECT_LE(rel(g::band_tail(cr.c, k.kappa, k.d, k.shape, k.closed, pol), 0.5), 1e-9)
          << k.what;
    }
  }
  // The Gaussian open curve's value is the root of Rice's bound
  // kappa0 / (2 pi) e^(-c^2 / 2) + P(N > c) = 1/2, here by bisection.
  const double kappa[2] = {2.0, 1};
  const auto rice = [&](double c) {
    return kappa[0] / (2 * pi) * std::exp(-c * c / 2) + 0.5 * std::erfc(c / std::sqrt(2.0));
  };
  double lo = 0, hi = 5;
  for (int i = 0; i < 200; ++i) (rice((lo + hi) / 2) > 0.5 ? lo : hi) = (lo + hi) / 2;
  g::Critical cr;
  ASSERT_EQ(g::band_critical(kappa, 1, shape(3), false, policy(0.5, kInf, 1), &cr), g::kOk);
  EXPECT_LE(rel(cr.c, lo), 1e-9) << cr.c << " " << lo;
  // Below 1/2 one side is refused.
  EXPECT_EQ(g::band_critical(kappa, 1, shape(3), false, policy(0.49, kInf, 1), &cr),
            g::kBadArgument);
}

TEST(Band, TubeValueIsTheLibrarys) {
  // Where the tube formula gives the band, the value is critval's on kappa
  // (the Newton polish moves it by at most critval's 1e-10 tolerance).
  const double k1[2] = {2.0, 1}, k2[3] = {0.5, 1.2, 1};
  for (double df : {kInf, 20.0})
    for (int sides : {1, 2}) {
      const g::Policy pol = policy(0.95, df, sides);
      g::Critical cr;
      ASSERT_EQ(g::band_critical(k1, 1, shape(3), false, pol, &cr), g::kOk);
      EXPECT_LE(rel(cr.c, g::critical_value(k1, 1, pol)), 1e-9);
      ASSERT_EQ(g::band_critical(k2, 2, shape(6), false, pol, &cr), g::kOk);
      EXPECT_LE(rel(cr.c, g::critical_value(k2, 2, pol)), 1e-9);
    }
}

// Directions that jump: the smaller of the joined curve's tube value and
// the union of the pieces' (kappa0 without the jumps, one end term per
// piece).  Five constant pieces joined by jumps of 8.74 in all (the slope
// of a degree-1 spline of cars) take the five points' value, joined by 3
// in all the joined curve's; a curve with one tiny jump keeps the joined
// one; either way the tail is alpha at c.
TEST(Band, JumpsTakeTheSmallerOfJoinedAndPieces) {
  struct Case {
    double kappa0, jumps;
    int njumps;
    bool pieces_win;
  } cases[] = {{8.74, 8.74, 4, true}, {3.0, 3.0, 4, false}, {2.0 + 1e-3, 1e-3, 1, false},
               {1.0 + 2.5, 2.5, 2, true}};
  for (const Case &k : cases)
    for (int sides : {1, 2}) {
      const g::Policy pol = policy(0.95, 48, sides);
      g::Shape s = shape(5);
      s.jumps = k.jumps;
      s.njumps = k.njumps;
      const double joined[2] = {k.kappa0, 1}, pieces[2] = {k.kappa0 - k.jumps, k.njumps + 1.0};
      const double cj = g::critical_value(joined, 1, pol), cp = g::critical_value(pieces, 1, pol);
      g::Critical cr;
      ASSERT_EQ(g::band_critical(joined, 1, s, false, pol, &cr), g::kOk);
      EXPECT_EQ(cr.bound, g::Bound::kTube);
      EXPECT_LE(rel(cr.c, std::min(cj, cp)), 1e-9) << k.kappa0 << " " << sides;
      EXPECT_EQ(cp < cj, k.pieces_win) << k.kappa0;
      EXPECT_NEAR(g::band_tail(cr.c, joined, 1, s, false, pol), 0.05, 1e-9);
    }
}

TEST(Band, TubeValueWhereCritvalGivesUp) {
  // critval stops after 20 steps: at kappa0 = 1e10 its answer does not
  // have the tail asked for.  The rule then solves the tube tail itself.
  const double kappa[2] = {1e10, 1};
  const double c0 = critval(0.05, kappa, 2, 1, 2, 0, PROC_GAUSSIAN);
  EXPECT_FALSE(std::fabs(tailp(c0, kappa, 2, 1, 2, 0, PROC_GAUSSIAN) / 0.05 - 1) <= 1e-7);
  const g::Policy pol = policy(0.95, kInf, 2);
  g::Critical cr;
  ASSERT_EQ(g::band_critical(kappa, 1, shape(5000), false, pol, &cr), g::kOk);
  EXPECT_EQ(cr.bound, g::Bound::kTube);
  // The library's tail is a staircase there (steps of 7e-6 relative, 3e-8
  // in c); the root is where it steps across alpha.  The tube formula
  // written out, kappa0 / pi e^(-c^2 / 2) + 2 (1 - Phi(c)), has its root
  // within that of the rule's value.
  EXPECT_LE(rel(tailp(cr.c, kappa, 2, 1, 2, 0, PROC_GAUSSIAN), 0.05), 1e-5);
  const auto tube = [](double c) {
    return 1e10 / pi * std::exp(-c * c / 2) + std::erfc(c / std::sqrt(2.0));
  };
  EXPECT_GT(tube(cr.c * (1 - 1e-7)), 0.05);
  EXPECT_LT(tube(cr.c * (1 + 1e-7)), 0.05);
}

TEST(Band, GaussianAboveABillionDf) {
  // Above kGaussianDf the t process is the Gaussian one, in the rule and
  // in the policy alike; at 1e9 df it is still t, about 1e-9 away.
  const double kappa[2] = {3.0, 1};
  for (int sides : {1, 2}) {
    g::Critical at, above, gauss;
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3), false, policy(0.95, 1e9, sides), &at), g::kOk);
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3), false, policy(0.95, 2e9, sides), &above),
              g::kOk);
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3), false, policy(0.95, kInf, sides), &gauss),
              g::kOk);
    EXPECT_EQ(above.c, gauss.c);
    EXPECT_EQ(above.pointwise, gauss.pointwise);
    EXPECT_NE(at.pointwise, gauss.pointwise);
    EXPECT_LE(rel(at.c, gauss.c), 1e-8);
    EXPECT_EQ(g::critical_value(kappa, 1, policy(0.95, 2e9, sides)),
              g::critical_value(kappa, 1, policy(0.95, kInf, sides)));
  }
}

// ---- The closed curve's bound ------------------------------------------------------

TEST(Band, ClosedBoundNeverBelowPointwise) {
  // Without the rule's floor: for kappa0 >= 2 spread (any closed curve
  // through two directions at that angle) the bound's root is at least
  // the pointwise value.
  for (double df : {kInf, 4.0, 48.0})
    for (int sides : {1, 2})
      for (double spread : {0.0, 0.01, 0.3, 1.0, 2.0, 3.0, pi})
        for (double m : {2.0, 2.5, 4.0, 10.0}) {
          const double nu = nu_of(df), kappa0 = m * spread;
          const double pw = dt::pointwise_critical(0.05, nu, sides);
          const double c = dt::closed_critical(0.05, kappa0, spread, nu, sides);
          EXPECT_GE(c, pw * (1 - 1e-14)) << df << " " << sides << " " << spread << " " << m;
          // The tail at the pointwise value itself, at least alpha.
          EXPECT_GE(dt::closed_tail(pw, kappa0, spread, nu, sides), 0.05 * (1 - 1e-13));
        }
}

TEST(Band, ClosedBoundIsTheOpenTubeAtAHalfTurn) {
  // At spread = pi the pair is antipodal: the joint term vanishes and the
  // bound is the tube formula on kappa = (kappa0, 0).
  for (double df : {kInf, 10.0})
    for (int sides : {1, 2})
      for (double kappa0 : {2 * pi, 9.0, 20.0}) {
        const double nu = nu_of(df);
        const double kappa[2] = {kappa0, 0};
        const dt::Process proc = {nu == 0 ? PROC_GAUSSIAN : PROC_TPROCESS, nu};
        EXPECT_LE(rel(dt::closed_tail(2.5, kappa0, pi, nu, sides),
                      tailp(2.5, kappa, 2, 1, sides, nu, proc.code)),
                  1e-14);
        EXPECT_LE(rel(dt::closed_critical(0.05, kappa0, pi, nu, sides),
                      dt::library_critical(0.05, kappa, 2, 1, sides, proc)),
                  1e-12)
            << df << " " << sides << " " << kappa0;
      }
  // The joint term falls as the pair spreads (at fixed length): the bound
  // approaches the open tube from above.
  double last = kInf;
  for (double spread : {0.0, 0.5, 1.0, 2.0, 2.5}) {
    const double c = dt::closed_critical(0.05, 8.0, spread, 0, 2);
    EXPECT_LT(c, last) << spread;
    last = c;
  }
  // (At 2.5 the joint term is K(1.25, pi / 2), under 1e-17 of alpha at
  // c = 2.8: the two roots agree to rounding.)
  EXPECT_LE(dt::closed_critical(0.05, 8.0, pi, 0, 2), last * (1 + 1e-15));
}

TEST(Band, ShortClosedCurveStaysAbovePointwise) {
  // gam(y ~ s(t, bs = "cc")) with a huge smoothing parameter: kappa =
  // (0.357, 0).  The tube formula gives 1.28 at 95% two-sided, below the
  // pointwise 1.96; the closed rule is at least the pointwise value, for
  // any spread a curve of that length can have (at most kappa0 / 2).
  const double kappa[2] = {0.357, 0};
  const g::Policy pol = policy(0.95, kInf, 2);
  EXPECT_NEAR(g::critical_value(kappa, 1, pol), 1.28, 0.005);
  for (double spread : {0.0, 0.05, 0.1, 0.1785}) {
    g::Critical cr;
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3, 0, spread), true, pol, &cr), g::kOk);
    EXPECT_GE(cr.c, 1.9599639845400536) << spread;
    EXPECT_EQ(cr.bound, g::Bound::kClosed) << spread;
  }
}

// A small circle on the sphere at angle rho from the pole e3: T(a) =
// (sin rho cos a, sin rho sin a, cos rho), length 2 pi sin rho, closed,
// rank 3, antipodal points 2 rho apart.  The sup of |<T, Z>| over it is
// exactly |(Z1, Z2)| sin rho + |Z3| cos rho, so draws need no grid.
double circle_exceedance(double rho, double c, double nu, int draws, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::chi_squared_distribution<double> chi(nu > 0 ? nu : 1);
  int hits = 0;
  for (int i = 0; i < draws; ++i) {
    const double z1 = z(gen), z2 = z(gen), z3 = z(gen);
    const double s = nu > 0 ? std::sqrt(chi(gen) / nu) : 1;
    const double sup = (std::hypot(z1, z2) * std::sin(rho) + std::fabs(z3) * std::cos(rho)) / s;
    hits += sup > c;
  }
  return static_cast<double>(hits) / draws;
}

TEST(Band, ClosedCircleSimulation) {
  // 200,000 draws: at a tail of 0.05 the Monte Carlo se is
  // sqrt(0.05 * 0.95 / 2e5) = 4.9e-4; the band's exceedance must be at most
  // 0.05 + 3 se.  The plain tube on (kappa0, 0) of the short circle
  // exceeds far more often (its value is below the pointwise one).
  constexpr int kDraws = 200000;
  const double se = std::sqrt(0.05 * 0.95 / kDraws);
  struct Case {
    double rho, df;
    bool tube_fails;
  };
  const Case cases[] = {{0.05, kInf, true}, {0.6, kInf, false}, {0.05, 10, true}, {1.0, 10, false}};
  unsigned seed = 20261226;
  for (const Case &k : cases) {
    const double kappa[2] = {2 * pi * std::sin(k.rho), 0};
    const g::Policy pol = policy(0.95, k.df, 2);
    g::Critical cr;
    ASSERT_EQ(g::band_critical(kappa, 1, shape(3, 0, 2 * k.rho), true, pol, &cr), g::kOk);
    EXPECT_EQ(cr.bound, g::Bound::kClosed);
    const double nu = nu_of(k.df);
    const double p = circle_exceedance(k.rho, cr.c, nu, kDraws, seed++);
    EXPECT_LE(p, 0.05 + 3 * se) << k.rho << " " << k.df << ": c " << cr.c;
    std::printf("circle rho %.2f df %g: closed c %.5f exceedance %.5f (se %.5f)\n", k.rho, k.df,
                cr.c, p, se);
    if (k.tube_fails) {
      const double tube = g::critical_value(kappa, 1, pol);
      const double q = circle_exceedance(k.rho, tube, nu, kDraws, seed++);
      EXPECT_GT(q, 0.05 + 20 * se) << k.rho << ": tube " << tube;
    }
  }
}

// ---- Edges and errors ----------------------------------------------------------------

TEST(Band, TailEdges) {
  const double kappa[2] = {1.0, 1};
  const g::Policy two = policy(0.95, kInf, 2), one = policy(0.95, 8, 1);
  for (const g::Shape &s : {shape(1), shape(2, 1.0), shape(3, 0, 0.5)}) {
    EXPECT_EQ(g::band_tail(kInf, kappa, 1, s, false, two), 0.0);
    EXPECT_EQ(g::band_tail(kInf, kappa, 1, s, false, one), 0.0);
    EXPECT_EQ(g::band_tail(0.0, kappa, 1, s, false, two), 1.0);
    EXPECT_EQ(g::band_tail(-2.0, kappa, 1, s, false, two), 1.0);
    EXPECT_TRUE(std::isnan(g::band_tail(NAN, kappa, 1, s, false, two)));
    // Capped at 1 where the tube sum exceeds it.
    EXPECT_LE(g::band_tail(0.1, kappa, 1, s, false, two), 1.0);
  }
  // One side below 0: a point's tail is the lower distribution function;
  // an arc of a half turn or more always has a direction with <T, Z> >= 0.
  EXPECT_LE(rel(g::band_tail(-1.0, kappa, 1, shape(1), false, one), 1 - dt::pointwise_tail(1.0, 8)),
            1e-15);
  const double half[2] = {pi, 1};
  EXPECT_EQ(g::band_tail(-1.0, half, 1, shape(2, pi), false, one), 1.0);
  EXPECT_LT(g::band_tail(-1.0, kappa, 1, shape(2, 1.0), false, one), 1.0);
  // A level is not read by the tail.
  g::Policy odd = two;
  odd.level = 7;
  EXPECT_EQ(g::band_tail(2.5, kappa, 1, shape(3), false, odd),
            g::band_tail(2.5, kappa, 1, shape(3), false, two));
}

TEST(Band, ArgumentErrors) {
  const double kappa[3] = {1.0, 1, 1};
  const double bad0[2] = {-0.1, 1}, nan1[2] = {1.0, NAN}, inf0[2] = {kInf, 1};
  const g::Policy ok = policy(0.95, kInf, 2);
  struct Case {
    const char *what;
    const double *kappa;
    int d;
    g::Shape shape;
    bool closed;
    g::Policy pol;
  };
  g::Policy df0 = ok, dfnan = ok, sides0 = ok, sides3 = ok, lv0 = ok, lv1 = ok, lvnan = ok,
            below_half = policy(0.45, kInf, 1);
  df0.df = 0;
  dfnan.df = NAN;
  sides0.sides = 0;
  sides3.sides = 3;
  lv0.level = 0;
  lv1.level = 1;
  lvnan.level = NAN;
  const Case cases[] = {
      {"no kappa", nullptr, 1, shape(3), false, ok},
      {"d = 0", kappa, 0, shape(3), false, ok},
      {"d = 3", kappa, 3, shape(3), false, ok},
      {"kappa0 < 0", bad0, 1, shape(3), false, ok},
      {"NaN kappa1", nan1, 1, shape(3), false, ok},
      {"infinite kappa0", inf0, 1, shape(3), false, ok},
      {"rank < 0", kappa, 1, shape(-1), false, ok},
      {"extent > 2 pi", kappa, 1, shape(2, 7.0), false, ok},
      {"extent NaN", kappa, 1, shape(2, NAN), false, ok},
      {"spread > pi", kappa, 1, shape(3, 0, 3.5), false, ok},
      {"spread < 0", kappa, 1, shape(3, 0, -0.1), false, ok},
      {"closed surface", kappa, 2, shape(3), true, ok},
      {"df = 0", kappa, 1, shape(3), false, df0},
      {"df NaN", kappa, 1, shape(3), false, dfnan},
      {"sides 0", kappa, 1, shape(3), false, sides0},
      {"sides 3", kappa, 1, shape(3), false, sides3},
      {"level 0", kappa, 1, shape(3), false, lv0},
      {"level 1", kappa, 1, shape(3), false, lv1},
      {"level NaN", kappa, 1, shape(3), false, lvnan},
      {"one side at 0.45", kappa, 1, shape(3), false, below_half},
  };
  for (const Case &k : cases) {
    g::Critical cr;
    cr.c = -7;
    EXPECT_EQ(g::band_critical(k.kappa, k.d, k.shape, k.closed, k.pol, &cr), g::kBadArgument)
        << k.what;
    EXPECT_EQ(cr.c, -7) << k.what;  // untouched
    // The tail reads no level: only the other arguments make it NaN.
    const bool level_only = k.pol.level != ok.level && k.pol.df == ok.df &&
                            k.pol.sides == ok.sides && std::strncmp(k.what, "level", 5) == 0;
    if (!level_only && std::strcmp(k.what, "one side at 0.45") != 0) {
      EXPECT_TRUE(std::isnan(g::band_tail(2.0, k.kappa, k.d, k.shape, k.closed, k.pol))) << k.what;
    }
  }
  EXPECT_EQ(g::band_critical(kappa, 1, shape(3), false, ok, nullptr), g::kBadArgument);
}

// ---- Several curves at once -------------------------------------------------------

// The joint value over m curves against closed forms: the tube curves'
// sum is the tube formula on the summed coefficients; two points in a
// plane are Bonferroni's value (their union bound, below Scheffe's rank-2
// radius), one point (rank 1) the pointwise value; Scheffe's value caps
// long curves in a small span; each value is the root of union_tail.
TEST(Band, UnionOfCurvesAddsTheirBounds) {
  struct Case {
    const char *what;
    std::vector<double> kappa;  // (kappa0, kappa1) per curve
    std::vector<g::Shape> shapes;
    int rank;
    double df;
    int sides;
    double want;  // NaN: the tube formula on the summed kappa (via band_critical)
    g::Bound bound;
  };
  const double alpha = 0.05;
  // P(|N| > c) = alpha / 2 for two points: Phi^-1(1 - alpha / 4) = 2.241402727604947.
  const double bonferroni2 = 2.241402727604947;
  const double pointwise = 1.959963984540054;
  const std::vector<Case> cases = {
      {"two tube curves", {2.0, 1.0, 3.5, 1.0}, {shape(6), shape(6)}, 40, kInf, 2, NAN,
       g::Bound::kTube},
      {"three tube curves, t", {1.0, 1.0, 1.5, 1.0, 4.0, 1.0}, {shape(5), shape(5), shape(5)},
       40, 25, 2, NAN, g::Bound::kTube},
      {"two tube curves, one side", {2.0, 1.0, 3.5, 1.0}, {shape(6), shape(6)}, 40, kInf, 1, NAN,
       g::Bound::kTube},
      {"two points in a plane", {0, 1, 0, 1}, {shape(1), shape(1)}, 2, kInf, 2, bonferroni2,
       g::Bound::kTube},
      {"a point twice (rank 1)", {0, 1, 0, 1}, {shape(1), shape(1)}, 1, kInf, 2, pointwise,
       g::Bound::kPointwise},
      {"long curves in a span of 3", {40, 1, 40, 1}, {shape(3), shape(3)}, 3, kInf, 2,
       std::sqrt(7.814727903251178), g::Bound::kScheffe},
      // The rank given is below a curve's own: the curve's is used.
      {"rank below a curve's", {40, 1, 40, 1}, {shape(3), shape(2, 1.0)}, 0, kInf, 2,
       std::sqrt(7.814727903251178), g::Bound::kScheffe},
  };
  for (const Case &k : cases) {
    const int m = static_cast<int>(k.shapes.size());
    const bool closed[3] = {false, false, false};
    const g::Policy pol = policy(1 - alpha, k.df, k.sides);
    g::Critical cr;
    ASSERT_EQ(g::union_critical(k.kappa.data(), m, k.shapes.data(), closed, k.rank, pol, &cr),
              g::kOk)
        << k.what;
    double want = k.want;
    if (std::isnan(want)) {
      double sum[2] = {0, 0};
      for (int i = 0; i < m; ++i) {
        sum[0] += k.kappa[2 * i];
        sum[1] += k.kappa[2 * i + 1];
      }
      g::Critical one;
      ASSERT_EQ(g::band_critical(sum, 1, shape(k.rank), false, pol, &one), g::kOk) << k.what;
      ASSERT_EQ(one.bound, g::Bound::kTube) << k.what;
      want = one.c;
    }
    EXPECT_LT(rel(cr.c, want), 1e-9) << k.what;
    EXPECT_EQ(cr.bound, k.bound) << k.what;
    EXPECT_GE(cr.c, cr.pointwise) << k.what;
    EXPECT_LT(rel(g::union_tail(cr.c, k.kappa.data(), m, k.shapes.data(), closed, k.rank, pol),
                  alpha),
              1e-9)
        << k.what;
    // Above every curve's own value: the union holds each curve.
    for (int i = 0; i < m; ++i) {
      g::Critical one;
      ASSERT_EQ(g::band_critical(&k.kappa[2 * i], 1, k.shapes[i], false, pol, &one), g::kOk);
      EXPECT_GE(cr.c, one.c - 1e-12) << k.what;
    }
  }
}

// One curve is band_critical's own value, whichever rule it takes (an
// exact arc, a closed curve, the tube formula); bad arguments refused.
TEST(Band, UnionOfOneCurveAndBadArguments) {
  const double kappa[2] = {1.3, 1.0};
  const g::Policy pol = policy(0.95, 30, 2);
  for (const g::Shape &s : {shape(2, 1.3), shape(4), shape(4, 0, 2.0)}) {
    for (bool closed : {false, true}) {
      if (closed && s.rank == 2) continue;
      g::Critical a, b;
      ASSERT_EQ(g::band_critical(kappa, 1, s, closed, pol, &a), g::kOk);
      ASSERT_EQ(g::union_critical(kappa, 1, &s, &closed, 4, pol, &b), g::kOk);
      EXPECT_EQ(a.c, b.c);
      EXPECT_EQ(a.bound, b.bound);
    }
  }
  const g::Shape two[2] = {shape(3), shape(3)};
  const double k2[4] = {1, 1, 2, 1};
  const double bad[4] = {1, 1, -2, 1};
  const bool closed[2] = {false, false};
  g::Critical cr;
  EXPECT_EQ(g::union_critical(k2, 0, two, closed, 3, pol, &cr), g::kBadArgument);
  EXPECT_EQ(g::union_critical(k2, 2, two, closed, -1, pol, &cr), g::kBadArgument);
  EXPECT_EQ(g::union_critical(bad, 2, two, closed, 3, pol, &cr), g::kBadArgument);
  EXPECT_EQ(g::union_critical(k2, 2, nullptr, closed, 3, pol, &cr), g::kBadArgument);
  EXPECT_EQ(g::union_critical(k2, 2, two, closed, 3, policy(0.95, 0, 2), &cr), g::kBadArgument);
  EXPECT_EQ(g::union_critical(k2, 2, two, closed, 3, pol, nullptr), g::kBadArgument);
  EXPECT_TRUE(std::isnan(g::union_tail(2.0, bad, 2, two, closed, 3, pol)));
  EXPECT_TRUE(std::isnan(g::union_tail(NAN, k2, 2, two, closed, 3, pol)));
  EXPECT_EQ(g::union_tail(kInf, k2, 2, two, closed, 3, pol), 0);
}

}  // namespace

// The rule's values on a table (tests/reference/band_values.txt): every
// case of the rule (rank 1, exact arcs read by the pointwise tail and by
// K, a closed curve, the tube formula on a curve, with jumps and on a
// surface, Scheffe's value on a curve and a surface, the pointwise
// floor; unions of tube curves, of an arc and a closed curve, and of
// Scheffe's) at 3 to 1e6 df and the Gaussian, one side at level 1/2 and
// both sides at 0.8, 0.95 and 0.999.  c and the pointwise value are the
// rule's as it was by Brent's method on adaptive quadratures; Scheffe's
// value is the 30-digit one.  Where the tube formula gives c it is the
// library's critical value itself.
TEST(Band, ValuesOnATable) {
  struct Case {
    int d;
    std::vector<double> kappa;
    g::Shape shape;
    bool closed;
  };
  g::Shape jumps = shape(5, 0, 2.0);
  jumps.jumps = 2.0;
  jumps.njumps = 3;
  const Case cases[] = {
      {1, {0, 1}, shape(1), false},
      {1, {1.5, 1}, shape(2, 1.5, 1.5), false},
      {1, {4.0, 1}, shape(2, 4.0, pi), false},
      {1, {7.0, 0}, shape(6, 0, 2.0), true},
      {1, {4.0, 1}, shape(8, 0, 2.5), false},
      {1, {3.0, 1}, jumps, false},
      {2, {6, 3, 1}, shape(12), false},
      {1, {40, 1}, shape(3, 0, pi), false},
      {2, {4 * pi, 0, 2}, shape(3), false},
      {1, {0.2, 0}, shape(3), false},
  };
  struct Union {
    std::vector<double> kappa;
    std::vector<g::Shape> shapes;
    bool closed[2];
    int rank;
  };
  const Union unions[] = {
      {{2, 1, 3.5, 1}, {shape(6), shape(6)}, {false, false}, 40},
      {{1.5, 1, 7, 0}, {shape(2, 1.5, 1.5), shape(6, 0, 2.0)}, {false, true}, 8},
      {{40, 1, 40, 1}, {shape(3), shape(3)}, {false, false}, 3},
  };
  std::ifstream in(std::string(SORVIN_REFERENCE_DIR) + "/band_values.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int rows = 0;
  double worst = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string kind, f[8];
    ASSERT_TRUE(row >> kind >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6] >> f[7])
        << line;
    // (strtod reads "inf".)
    const auto num = [&](int j) { return std::strtod(f[j].c_str(), nullptr); };
    const int i = std::atoi(f[0].c_str()), sides = std::atoi(f[3].c_str()),
              bound = std::atoi(f[7].c_str());
    const double df = num(1), level = num(2), c = num(4), pointwise = num(5), scheffe = num(6);
    const g::Policy pol = policy(level, df, sides);
    g::Critical cr;
    if (kind == "band") {
      const Case &k = cases[i];
      ASSERT_EQ(g::band_critical(k.kappa.data(), k.d, k.shape, k.closed, pol, &cr), g::kOk)
          << line;
      // (Case 9's tube tail is below alpha at the pointwise value, where
      // critval has no root: c is that value, by the bracket.)
      if (cr.bound == g::Bound::kTube && k.shape.njumps == 0 && i != 9) {
        const dt::Process proc = {df > g::kGaussianDf ? PROC_GAUSSIAN : PROC_TPROCESS,
                                  nu_of(df)};
        EXPECT_EQ(cr.c, dt::library_critical(1 - level, k.kappa.data(), k.d + 1, k.d, sides,
                                             proc))
            << line;
      }
    } else {
      const Union &u = unions[i];
      ASSERT_EQ(g::union_critical(u.kappa.data(), 2, u.shapes.data(), u.closed, u.rank, pol, &cr),
                g::kOk)
          << line;
    }
    EXPECT_EQ(static_cast<int>(cr.bound), bound) << line;
    EXPECT_LE(rel(cr.c, c), 1e-12) << line;
    EXPECT_LE(rel(cr.pointwise, pointwise), 1e-13) << line;
    EXPECT_LE(rel(cr.scheffe, scheffe), 1e-13) << line;
    worst = std::max(worst, rel(cr.c, c));
    ++rows;
  }
  EXPECT_EQ(rows, 528);
  std::printf("band_values: %d rows, worst relative difference in c %.2g\n", rows, worst);
}

// The pointwise t tail past 1e3 df (the closed Gaussian part and the
// correction by a fixed rule, both of its branches: lambda below and
// above 8) against 40-digit values of I_x(nu / 2, 1 / 2) / 2; 3e-14 is
// the tail's own conditioning at c = 20 (c^2 eps).
TEST(Band, PointwiseTailAtManyDf) {
  struct Case {
    double c, nu, want;
  };
  const Case cases[] = {
      {0.001, 1000.5, 0.49960115745939595756},
      {1.0, 1000.5, 0.15877614861011747135},
      {3.0, 1000.5, 0.0013833376935731141832},
      {8.0, 1000.5, 1.7124983555869628141e-15},
      {20.0, 1000.5, 2.0054001980371011501e-75},
      {0.001, 10000.0, 0.49960106775952624903},
      {1.0, 10000.0, 0.15866735216521456199},
      {3.0, 10000.0, 0.0013532240949988331429},
      {8.0, 10000.0, 6.9106043645326910272e-16},
      {20.0, 10000.0, 1.3823262932703866254e-87},
      {0.001, 1000000.0, 0.49960105788582454491},
      {1.0, 1000000.0, 0.15865537491678906464},
      {3.0, 1000000.0, 0.0013499312707108985294},
      {8.0, 1000000.0, 6.2275317166012598048e-16},
      {20.0, 1000000.0, 2.8665435236951859173e-89},
      {0.001, 1000000000.0, 0.49960105778618867303},
      {1.0, 1000000000.0, 0.15865525405244241364},
      {3.0, 1000000000.0, 0.0013498980648689578339},
      {8.0, 1000000000.0, 6.2209671422273817033e-16},
      {20.0, 1000000000.0, 2.7537348158163977301e-89},
  };
  for (const Case &k : cases) {
    EXPECT_LE(rel(dt::pointwise_tail(k.c, k.nu), k.want), 3e-14) << k.c << " " << k.nu;
    // Its root is the value whose tail it is.
    if (k.want < 0.49) {
      EXPECT_LE(rel(dt::pointwise_tail(dt::pointwise_critical(k.want, k.nu, 1), k.nu), k.want),
                1e-13)
          << k.c << " " << k.nu;
    }
  }
}
