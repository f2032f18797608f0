// Curves against a reference: rows that vanish at a point x0 of the range
// (a log hazard ratio against x0), their divided difference as the
// curve's source, and the band's one-sided pinch at x0.
//
// Why these give the band.  Rows with u(x0) = 0 and u'(x0) != 0 have
// u(x) = (x - x0) (u'(x0) + O(x - x0)), so se(x0) = 0 and T = u / |u|
// jumps from -d to d at x0, d = u'(x0) / |u'(x0)|: a reversal.
// - Two-sided: T~(x) = sign(x - x0) T(x) is the direction of the divided
//   difference D(x) = u(x) / (x - x0), continuous through x0 (D(x0) =
//   u'(x0)), and |T~'Z| = |T'Z| for every Z, so max |T'Z| over the range
//   is max |T~'Z|: the coefficients of the curve T~ (of the same length as
//   T, which it is piece by piece up to sign) and the band's rule on them
//   (the exact, closed and Scheffe cases included) are those of the band.
// - One-sided: max T'Z is the larger of the maxima over the two pieces, T
//   on [from, x0) and on (x0, to], each an open curve, so P(max T'Z > c)
//   is at most the sum of their Rice bounds, the tube formula on (kappa0,
//   2); or at most the Rice bound of the one open curve that joins them by
//   a geodesic of length pi from -d to d, the tube formula on (kappa0 +
//   pi, 1).  Those are the rule's two bounds for a curve that jumps once
//   by pi (jumps + pi, njumps + 1; with other jumps at breaks, theirs
//   too).  The rule's exact cases for rank 1 and 2 read T~'s own geometry,
//   not the two pieces' (with rank 1 the pieces are d and -d, and max T'Z
//   = |d'Z| needs the two-sided pointwise value), so a rank below 3 is
//   taken as 3: Scheffe's value for rank 3 bounds the maximum over any
//   directions of rank at most 3 (T spans what T~ does), and the tube
//   bounds hold whatever the rank.  The joined curve is open even where
//   T~ closes (its ends are then antipodal): kappa1 = 1.
// - A reference at an end of the range leaves one piece: T~ = +-T there,
//   and max T'Z and max (-T)'Z have one distribution (Z and -Z do), so the
//   rule on T~ is the band's, one-sided too.
// - Where u'(x0) = 0 the directions do not reverse linearly and D(x0) =
//   0: a zero se, refused.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry::detail {
namespace {

// D at n points: the host's u divided by x - x0, or within h of x0 the
// line through D(a) and D(b) (no digits lost to u(x) ~ 0 there).
int divided_eval(void *context, const double *x, int n, double *out) {
  auto *s = static_cast<DividedSource *>(context);
  const int status = s->inner.eval(s->inner.context, x, n, out);
  if (status != kOk) return status;
  const int p = s->inner.p;
  for (int i = 0; i < n; ++i) {
    double *col = out + static_cast<size_t>(i) * static_cast<size_t>(p);
    const double t = x[i] - s->x0;
    if (std::fabs(t) < s->h) {
      const double w = (x[i] - s->a) / (s->b - s->a);
      for (int j = 0; j < p; ++j) col[j] = (1 - w) * s->da[j] + w * s->db[j];
    } else {
      for (int j = 0; j < p; ++j) col[j] /= t;
    }
  }
  return kOk;
}

}  // namespace

DividedSource::DividedSource(const Source &src, double from, double to)
    : inner(src), x0(src.reference), h(0x1p-16 * (to - from)) {
  // x0 -+ h, or the two points h and 2 h inside the range where x0 is
  // within h of an end (the host is never asked for a point outside it).
  if (x0 - h < from) {
    a = x0 + h;
    b = x0 + 2 * h;
  } else if (x0 + h > to) {
    a = x0 - 2 * h;
    b = x0 - h;
  } else {
    a = x0 - h;
    b = x0 + h;
  }
}

int DividedSource::prepare(Work *work) {
  const int p = inner.p;
  std::vector<double> u(2 * static_cast<size_t>(p));
  const double x[2] = {a, b};
  const int status = call(inner, x, 2, u.data(), work);
  if (status != kOk) return status;
  da.assign(u.begin(), u.begin() + p);
  db.assign(u.begin() + p, u.end());
  for (int j = 0; j < p; ++j) {
    da[static_cast<size_t>(j)] /= a - x0;
    db[static_cast<size_t>(j)] /= b - x0;
  }
  return kOk;
}

Source DividedSource::source() {
  Source s;
  s.p = inner.p;
  s.dim = 1;
  s.eval = divided_eval;
  s.context = this;
  // The rows' kinks at their breaks stay; D has no steps the rows lack.
  s.continuous = inner.continuous;
  return s;
}

bool pinch(const double *kappa, int d, const Shape &shape, int sides, Pinched *out) {
  if (d != 1 || sides != 1 || shape.reversals <= 0) return false;
  const double turn = std::numbers::pi * shape.reversals;
  out->kappa[0] = kappa[0] + turn;
  out->kappa[1] = 1;
  out->shape = shape;
  out->shape.jumps += turn;
  out->shape.njumps += shape.reversals;
  out->shape.rank = std::max(shape.rank, 3);
  out->shape.reversals = 0;
  out->closed = false;
  return true;
}

}  // namespace sorvin::geometry::detail
