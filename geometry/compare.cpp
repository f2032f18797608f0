// Comparisons along a curve: the steps and the rule for the slope of a
// fit's rows in another covariate, and the ranges where a band excludes 0
// (geometry.h), the pairs several comparisons make and the range where
// both curves of one have data.
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "geometry.h"

namespace sorvin::geometry {

int slope_steps(double w0, const double *values, long n, SlopeSteps *out) {
  if (!out || !std::isfinite(w0) || n < 0 || (n > 0 && !values)) return kBadArgument;
  double lo = INFINITY, hi = -INFINITY;
  for (long i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) continue;
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  const bool spread = lo < hi;
  const double width = spread ? hi - lo : std::max(1.0, std::fabs(w0));
  double H = width / 4;
  // From a w0 strictly inside the data the quotient's points stay in their
  // range (a spline in w is only defined over its boundary knots).
  if (spread && w0 > lo && w0 < hi) H = std::min({H, w0 - lo, hi - w0});
  out->H = H;
  // The central difference's step: that of the derivative rows, a
  // relative 6e-6 of the range, within the quotients' reach.
  out->h = std::min(6e-6 * width, H / 4);
  const double steps[4] = {H, H / 2, H / 4, out->h};
  for (int k = 0; k < 4; ++k) {
    out->at[k] = w0 + steps[k];
    out->at[4 + k] = w0 - steps[k];
    // The distance the points actually lie apart, not 2 step: the
    // quotient of a linear entry is then exact to rounding.
    out->den[k] = out->at[k] - out->at[4 + k];
  }
  return kOk;
}

int slope_entries(const double *up, const double *down, long count, const SlopeSteps &steps,
                  double *out) {
  if (count < 0 || (count > 0 && (!up || !down || !out))) return kBadArgument;
  for (int k = 0; k < 4; ++k)
    if (!(steps.den[k] > 0)) return kBadArgument;
  if (!(steps.H > 0)) return kBadArgument;
  for (long j = 0; j < count; ++j) {
    double q[4];
    for (int k = 0; k < 4; ++k) q[k] = (up[k * count + j] - down[k * count + j]) / steps.den[k];
    // Rounding in the entries at H is about eps max(|up|, |down|), which
    // moves the quotient by that over H; 1e-9 leaves room for rows that a
    // host computes through a few operations (a patsy build, a QR).
    const double size = std::max(std::fabs(up[j]), std::fabs(down[j]));
    const double tol = 1e-9 * (std::fabs(q[0]) + size / steps.H);
    // A quadratic's central quotient is its derivative at every step: the
    // three agree.  A term a w^3 moves it by 3 a H^2 / 4 from H to H / 2,
    // far above rounding for an H that is a quarter of the data's range.
    const bool exact = std::fabs(q[0] - q[1]) <= tol && std::fabs(q[1] - q[2]) <= 2 * tol;
    // An entry that is NaN at any step is NaN: its quotients cannot be told
    // apart (the rows are not defined that far from w0).
    const bool known = !std::isnan(q[0]) && !std::isnan(q[1]) && !std::isnan(q[2]);
    out[j] = !known ? NAN : exact ? q[0] : q[3];
  }
  return kOk;
}

namespace {

// Appends the maximal runs of sign v > 0 on the grid x, each (from, to)
// with the crossings of 0 interpolated between grid points, and the index
// of each run's first point.
void positive_runs(const double *x, const double *v, long n, double sign, int tag,
                   std::vector<ZeroRange> *out, std::vector<long> *first) {
  auto value = [&](long k) { return sign * v[k]; };
  auto positive = [&](long k) { return value(k) > 0; };  // NaN: false
  auto cross = [&](long k) {  // where v crosses 0 between x[k] and x[k + 1]
    return x[k] + (x[k + 1] - x[k]) * value(k) / (value(k) - value(k + 1));
  };
  long i = 0;
  while (i < n) {
    if (!positive(i)) {
      ++i;
      continue;
    }
    long j = i;
    while (j + 1 < n && positive(j + 1)) ++j;
    ZeroRange r;
    r.from = i == 0 ? x[0] : cross(i - 1);
    r.to = j == n - 1 ? x[n - 1] : cross(j);
    r.sign = tag;
    out->push_back(r);
    first->push_back(i);
    i = j + 1;
  }
}

}  // namespace

int zero_ranges(const double *x, const double *lower, const double *upper, long n,
                std::vector<ZeroRange> *out) {
  if (!out || !x || !lower || !upper || n < 1) return kBadArgument;
  try {
    std::vector<ZeroRange> runs;
    std::vector<long> first;
    positive_runs(x, lower, n, 1.0, 1, &runs, &first);
    positive_runs(x, upper, n, -1.0, -1, &runs, &first);
    // Runs above and below never overlap (lower <= upper), so ordering by
    // the first grid point orders them along the curve (by index, not by
    // the interpolated start, which may be NaN).
    std::vector<size_t> order(runs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return first[a] < first[b]; });
    out->clear();
    for (size_t i : order) out->push_back(runs[i]);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int comparison_pairs(const long *first, long nfirst, const long *second, long nsecond,
                     std::vector<ComparisonPair> *out) {
  if (!out || nfirst < 0 || nsecond < 0 || (nfirst > 0 && !first) || (nsecond > 0 && !second))
    return kBadArgument;
  try {
    out->clear();
    // The key pairs taken so far: a handful of curves, so a linear search.
    std::vector<std::pair<long, long>> seen;
    for (long i = 0; i < nfirst; ++i)
      for (long j = 0; j < nsecond; ++j) {
        const long a = first[i], b = second[j];
        if (a == b || std::find(seen.begin(), seen.end(), std::make_pair(b, a)) != seen.end())
          continue;
        seen.emplace_back(a, b);
        ComparisonPair p;
        p.first = i;
        p.second = j;
        out->push_back(p);
      }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int group_range(const double *x, const unsigned char *first, const unsigned char *second, long n,
                double lower, double upper, GroupRange *out) {
  if (!out || n < 0 || (n > 0 && (!x || !first || !second))) return kBadArgument;
  double a[2] = {INFINITY, -INFINITY}, b[2] = {INFINITY, -INFINITY};
  for (long i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) continue;
    if (first[i]) a[0] = std::min(a[0], x[i]), a[1] = std::max(a[1], x[i]);
    if (second[i]) b[0] = std::min(b[0], x[i]), b[1] = std::max(b[1], x[i]);
  }
  const double common[2] = {std::max(a[0], b[0]), std::min(a[1], b[1])};
  const bool lo_given = !std::isnan(lower), hi_given = !std::isnan(upper);
  for (int k = 0; k < 2; ++k) {
    out->first[k] = a[k];
    out->second[k] = b[k];
    out->common[k] = common[k];
  }
  out->range[0] = lo_given ? lower : common[0];
  out->range[1] = hi_given ? upper : common[1];
  if (!(common[0] < common[1]))
    out->verdict = lo_given && hi_given ? GroupVerdict::kNoneGiven : GroupVerdict::kNoneRefused;
  else if ((lo_given && lower < common[0]) || (hi_given && upper > common[1]))
    out->verdict = GroupVerdict::kBeyond;
  else
    out->verdict = GroupVerdict::kWithin;
  return kOk;
}

}  // namespace sorvin::geometry
