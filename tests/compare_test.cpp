// The slope in another covariate and the ranges a band excludes 0 over:
// the steps stay inside the data, the quotient is taken exactly where an
// entry is at most quadratic and by the small central difference where
// it is not, the ranges' ends are the linear crossings of 0, and several
// comparisons pair each curve once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "geometry.h"

namespace g = sorvin::geometry;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The slope at w0 of each function, by slope_steps and slope_entries.
std::vector<double> slopes(double w0, const std::vector<double> &data,
                           const std::vector<std::function<double(double)>> &fns,
                           g::SlopeSteps *steps_out = nullptr) {
  g::SlopeSteps st;
  EXPECT_EQ(g::slope_steps(w0, data.data(), static_cast<long>(data.size()), &st), g::kOk);
  const long m = static_cast<long>(fns.size());
  std::vector<double> up(static_cast<size_t>(4 * m)), down(up.size()), out(fns.size());
  for (int k = 0; k < 4; ++k)
    for (long j = 0; j < m; ++j) {
      up[static_cast<size_t>(k * m + j)] = fns[static_cast<size_t>(j)](st.at[k]);
      down[static_cast<size_t>(k * m + j)] = fns[static_cast<size_t>(j)](st.at[4 + k]);
    }
  EXPECT_EQ(g::slope_entries(up.data(), down.data(), m, st, out.data()), g::kOk);
  if (steps_out) *steps_out = st;
  return out;
}

}  // namespace

TEST(SlopeSteps, StayInsideTheDataAndFollowItsRange) {
  struct Case {
    double w0;
    std::vector<double> data;
    double H, h;
  };
  const Case cases[] = {
      {5.0, {0.0, 10.0, 3.0}, 2.5, 6e-5},        // a quarter of the range
      {1.0, {0.0, 10.0}, 1.0, 6e-5},             // one step from the lower end
      {9.5, {0.0, 10.0, kNaN}, 0.5, 6e-5},       // from the upper end; NaN ignored
      {0.0, {0.0, 8.0}, 2.0, 4.8e-5},            // at the data's end: the quarter
      {1e-6, {0.0, 1.0}, 1e-6, 2.5e-7},          // h within the quotients' reach
      {-3.0, {}, 0.75, 1.8e-5},                  // no data: the range is |w0|
      {0.2, {4.0, 4.0}, 0.25, 6e-6},             // one value: the range is 1
  };
  for (const Case &c : cases) {
    g::SlopeSteps st;
    ASSERT_EQ(g::slope_steps(c.w0, c.data.data(), static_cast<long>(c.data.size()), &st), g::kOk);
    EXPECT_DOUBLE_EQ(st.H, c.H) << c.w0;
    EXPECT_DOUBLE_EQ(st.h, c.h) << c.w0;
    const double steps[4] = {st.H, st.H / 2, st.H / 4, st.h};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(st.at[k], c.w0 + steps[k]);
      EXPECT_EQ(st.at[4 + k], c.w0 - steps[k]);
      EXPECT_EQ(st.den[k], st.at[k] - st.at[4 + k]);
    }
  }
  g::SlopeSteps st;
  const double v = 1;
  EXPECT_EQ(g::slope_steps(kNaN, &v, 1, &st), g::kBadArgument);
  EXPECT_EQ(g::slope_steps(1, &v, 1, nullptr), g::kBadArgument);
  EXPECT_EQ(g::slope_steps(1, nullptr, 2, &st), g::kBadArgument);
}

TEST(SlopeEntries, ExactForQuadraticsDifferencesOtherwise) {
  const double w0 = 1.3;
  const std::vector<double> data = {0.0, 4.0};
  g::SlopeSteps st;
  const std::vector<double> s = slopes(
      w0, data,
      {[](double) { return 7.0; }, [](double w) { return 2 - 3 * w; },
       [](double w) { return 100 + w * w; }, [](double w) { return 1e4 * w; },
       [](double w) { return w * w * w; }, [](double w) { return std::sin(w); },
       [](double w) { return w > 1.4 ? kNaN : w; }},
      &st);
  // Constants, lines and quadratics: the quotient at H, exact to rounding.
  EXPECT_EQ(s[0], 0.0);
  EXPECT_NEAR(s[1], -3.0, 4e-16 * 3);
  EXPECT_NEAR(s[2], 2 * w0, 1e-14 * 100 / st.H);
  EXPECT_NEAR(s[3], 1e4, 1e-12 * 1e4);
  // A cubic: its H quotient is 3 w0^2 + H^2, off by 0.5; the central
  // difference at h is off by h^2 exactly (plus its rounding, about
  // eps w0^3 / h = 2e-11).
  const double d3 = 3 * w0 * w0;
  EXPECT_NEAR(s[4], d3, st.h * st.h + 1e-10);
  EXPECT_GT(std::fabs((st.at[0] * st.at[0] * st.at[0] - st.at[4] * st.at[4] * st.at[4]) /
                          st.den[0] - d3),
            0.4);
  EXPECT_NEAR(s[5], std::cos(w0), 1e-9);
  EXPECT_TRUE(std::isnan(s[6]));
}

TEST(SlopeEntries, BadArguments) {
  g::SlopeSteps st;
  const double x = 0;
  double out;
  EXPECT_EQ(g::slope_entries(&x, &x, 1, st, &out), g::kBadArgument);  // steps not set
  ASSERT_EQ(g::slope_steps(1, nullptr, 0, &st), g::kOk);
  EXPECT_EQ(g::slope_entries(nullptr, &x, 1, st, &out), g::kBadArgument);
  EXPECT_EQ(g::slope_entries(&x, &x, -1, st, &out), g::kBadArgument);
  EXPECT_EQ(g::slope_entries(nullptr, nullptr, 0, st, nullptr), g::kOk);
}

TEST(ZeroRanges, RunsWithInterpolatedEnds) {
  struct Case {
    const char *name;
    std::vector<double> lower, upper;
    std::vector<g::ZeroRange> want;
  };
  // Grid 0, 1, 2, 3, 4.
  const std::vector<double> x = {0, 1, 2, 3, 4};
  const Case cases[] = {
      {"nowhere", {-1, -1, -1, -1, -1}, {1, 1, 1, 1, 1}, {}},
      {"everywhere above", {1, 2, 3, 2, 1}, {5, 5, 5, 5, 5}, {{0, 4, 1}}},
      // lower crosses 0 at 1.25 (from -1 at 1 to 3 at 2) and at 3.5.
      {"inner run", {-2, -1, 3, 1, -1}, {9, 9, 9, 9, 9}, {{1.25, 3.5, 1}}},
      // below from the start to 0.5, above from 2.5 to the end.
      {"below then above", {-3, -2, -1, 1, 2}, {-1, 1, 3, 4, 5}, {{0, 0.5, -1}, {2.5, 4, 1}}},
      // A one-sided band: the open side never excludes 0.
      {"upper bound only", {-kInf, -kInf, -kInf, -kInf, -kInf}, {1, -1, -1, 1, 1},
       {{0.5, 2.5, -1}}},
      // NaN excludes nothing; a run ending before it crosses to NaN.
      {"NaN", {1, kNaN, 1, 1, 1}, {2, kNaN, 2, 2, 2}, {{0, kNaN, 1}, {kNaN, 4, 1}}},
      {"single points", {1, -1, -1, -1, 1}, {2, 2, 2, 2, 2}, {{0, 0.5, 1}, {3.5, 4, 1}}},
  };
  for (const Case &c : cases) {
    std::vector<g::ZeroRange> got = {{9, 9, 9}};
    ASSERT_EQ(g::zero_ranges(x.data(), c.lower.data(), c.upper.data(), 5, &got), g::kOk);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      const g::ZeroRange &w = c.want[i];
      if (std::isnan(w.from)) EXPECT_TRUE(std::isnan(got[i].from)) << c.name;
      else EXPECT_DOUBLE_EQ(got[i].from, w.from) << c.name << " " << i;
      if (std::isnan(w.to)) EXPECT_TRUE(std::isnan(got[i].to)) << c.name;
      else EXPECT_DOUBLE_EQ(got[i].to, w.to) << c.name << " " << i;
      EXPECT_EQ(got[i].sign, w.sign) << c.name << " " << i;
    }
  }
  std::vector<g::ZeroRange> out;
  const double v = 1;
  EXPECT_EQ(g::zero_ranges(&v, &v, &v, 0, &out), g::kBadArgument);
  EXPECT_EQ(g::zero_ranges(&v, &v, &v, 1, nullptr), g::kBadArgument);
  ASSERT_EQ(g::zero_ranges(&v, &v, &v, 1, &out), g::kOk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].from, 1.0);
  EXPECT_EQ(out[0].to, 1.0);
}

// Several comparisons: each against a control, every pair once, a curve
// never against itself.
TEST(ComparisonPairs, EachPairOnceNeverACurveAgainstItself) {
  struct Case {
    std::vector<long> first, second;
    std::vector<std::pair<long, long>> want;  // indices (first, second)
  };
  const std::vector<Case> cases = {
      // b, c against the control a.
      {{1, 2}, {0}, {{0, 0}, {1, 0}}},
      // a, b, c against the same: a-b, a-c, b-c (b-a and the others left out).
      {{0, 1, 2}, {0, 1, 2}, {{0, 1}, {0, 2}, {1, 2}}},
      // A first curve that is the control is left out.
      {{0, 1}, {0}, {{1, 0}}},
      // A pair met the other way round across two rows of versus.
      {{5, 7}, {7, 5}, {{0, 0}}},
      // Nothing left: the curve against itself only, or no first curve.
      {{3}, {3}, {}},
      {{}, {1}, {}},
  };
  for (const Case &c : cases) {
    std::vector<g::ComparisonPair> out(3);  // emptied first
    ASSERT_EQ(g::comparison_pairs(c.first.data(), static_cast<long>(c.first.size()),
                                  c.second.data(), static_cast<long>(c.second.size()), &out),
              g::kOk);
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k].first, c.want[k].first);
      EXPECT_EQ(out[k].second, c.want[k].second);
    }
  }
  std::vector<g::ComparisonPair> out;
  const long one = 1;
  EXPECT_EQ(g::comparison_pairs(nullptr, 1, &one, 1, &out), g::kBadArgument);
  EXPECT_EQ(g::comparison_pairs(&one, -1, &one, 1, &out), g::kBadArgument);
  EXPECT_EQ(g::comparison_pairs(&one, 1, &one, 1, nullptr), g::kBadArgument);
}

// The range where both curves of a comparison have data: the intersection
// of the two groups' ranges, the ends given kept, and the verdicts.
TEST(GroupRange, IntersectionAndVerdicts) {
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, kNaN, 9};
  const std::vector<unsigned char> a = {1, 1, 1, 1, 0, 0, 1, 0};  // rows at 0..3 (NaN ignored)
  const std::vector<unsigned char> b = {0, 0, 1, 0, 1, 1, 0, 0};  // rows at 2, 4, 5
  const std::vector<unsigned char> c = {0, 0, 0, 0, 0, 0, 0, 1};  // a row at 9 only
  const long n = static_cast<long>(x.size());
  struct Case {
    const std::vector<unsigned char> *second;
    double lower, upper;
    g::GroupVerdict verdict;
    double range0, range1;
  };
  const Case cases[] = {
      {&b, kNaN, kNaN, g::GroupVerdict::kWithin, 2, 3},
      {&b, 2.5, kNaN, g::GroupVerdict::kWithin, 2.5, 3},
      {&b, 1, kNaN, g::GroupVerdict::kBeyond, 1, 3},
      {&b, kNaN, 4, g::GroupVerdict::kBeyond, 2, 4},
      {&c, 0, 9, g::GroupVerdict::kNoneGiven, 0, 9},
      {&c, 0, kNaN, g::GroupVerdict::kNoneRefused, 0, 3},
  };
  for (const Case &k : cases) {
    g::GroupRange r;
    ASSERT_EQ(g::group_range(x.data(), a.data(), k.second->data(), n, k.lower, k.upper, &r),
              g::kOk);
    EXPECT_EQ(r.verdict, k.verdict);
    EXPECT_EQ(r.range[0], k.range0);
    EXPECT_EQ(r.range[1], k.range1);
    EXPECT_EQ(r.first[0], 0);
    EXPECT_EQ(r.first[1], 3);
  }
  g::GroupRange r;
  ASSERT_EQ(g::group_range(x.data(), a.data(), b.data(), n, kNaN, kNaN, &r), g::kOk);
  EXPECT_EQ(r.second[0], 2);
  EXPECT_EQ(r.second[1], 5);
  // A curve without rows: its range is empty, and so is the common one.
  const std::vector<unsigned char> none(x.size(), 0);
  ASSERT_EQ(g::group_range(x.data(), a.data(), none.data(), n, kNaN, kNaN, &r), g::kOk);
  EXPECT_EQ(r.second[0], kInf);
  EXPECT_EQ(r.verdict, g::GroupVerdict::kNoneRefused);
  EXPECT_EQ(g::group_range(nullptr, a.data(), b.data(), n, kNaN, kNaN, &r), g::kBadArgument);
  EXPECT_EQ(g::group_range(x.data(), a.data(), b.data(), n, kNaN, kNaN, nullptr),
            g::kBadArgument);
}
