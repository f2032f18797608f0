// The shape of the directions T = u/|u| over a domain: their numerical
// rank, a rank-2 curve's extent on its great circle and the spread, read
// from every point the quadratures evaluate (ShapeReader) or from a host's
// matrix (matrix_shape); and the engine's one difference rule for the rows
// of a derivative (derivative_rows).
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry {
namespace detail {
namespace {

using std::numbers::pi;

// Numbers of unit directions kept for the spread (at most 4096
// directions): a smoother's rows are as long as its data.
constexpr long kSpreadNumbers = 1L << 20;
constexpr long kSpreadDirections = 4096;
// The rank is counted up to this many dimensions.  Scheffe's value for 64
// dimensions (9.1 at 95% for a Gaussian process, more for a t process)
// lies far above any tube value a band reaches (about 5.5 for a kappa0
// of 1e6), so past it the rank only decides that no Scheffe cap applies:
// it is then taken as p, which is valid (at least the true rank) and
// spares the O(p rank) orthogonalization of every further point (rows of
// a smoother have as many components as data).
constexpr int kRankCount = 64;
constexpr int kZoomPoints = 17;    // points of one zoom batch
constexpr int kZoomBatches = 4;    // batches per extreme, then one parabolic step
// Neighbours along a curve further apart than this angle are bisected
// before the angles are unwrapped, so that no turn between them can be
// taken the wrong way round (the quadrature's nodes are that dense
// wherever |T'| is resolved; declared rows reconstructed from a few points
// per piece are not).
constexpr double kDenseStep = 0.5;
constexpr int kDenseRounds = 16;
constexpr long kDensePoints = 4096;  // per round

double wrap(double a) { return a - 2 * pi * std::round(a / (2 * pi)); }

// The directions u at x that a callback returned (status), recorded.
int record(ShapeReader *r, int status, const double *x, int n, const double *u) {
  if (status != 0) return status;
  try {
    r->add(x, n, u);
  } catch (const std::bad_alloc &) {
    r->status_ = kNoMemory;
    return kNoMemory;
  }
  return 0;
}

int record_eval(void *ctx, const double *x, int n, double *out) {
  auto *r = static_cast<ShapeReader *>(ctx);
  return record(r, r->inner.eval(r->inner.context, x, n, out), x, n, out);
}

int record_both(void *ctx, const double *x, int n, double *out, double *dout) {
  auto *r = static_cast<ShapeReader *>(ctx);
  return record(r, r->inner.both(r->inner.context, x, n, out, dout), x, n, out);
}

int forward_deriv(void *ctx, const double *x, int n, double *out) {
  auto *r = static_cast<ShapeReader *>(ctx);
  return r->inner.deriv(r->inner.context, x, n, out);
}

}  // namespace

ShapeReader::ShapeReader(const Source &src, double from_, double to_)
    : inner(src), from(from_), to(to_), curve(src.dim == 1), p(src.p < 1 ? 1 : src.p) {}

Source ShapeReader::source() {
  Source s = inner;
  s.eval = inner.eval ? record_eval : nullptr;
  s.deriv = inner.deriv ? forward_deriv : nullptr;
  s.both = inner.both && inner.eval ? record_both : nullptr;
  s.context = this;
  return s;
}

// Modified Gram-Schmidt of the unit direction t against the basis so far,
// twice (Kahan's "twice is enough": the second pass removes what rounding
// left of the first, so the residual is the distance of t from the span
// to within a few ulps); a residual above kRankTol joins the basis.
// The threshold is a sound numerical rank: every direction recorded lies
// within kRankTol of the span of the basis (it joined it, or its distance
// was at most that when it came, and the span only grows), so
// sup <Z, T> over the domain is at most |P Z| + kRankTol |Z| for the
// projection P on the span: Scheffe's value for the rank found moves by
// about kRankTol sqrt(p), far below any target, while each basis vector
// adds a component above kRankTol that no smaller rank can hold.  A
// greedy basis may count a rank above the singular values' (never
// below): the Scheffe cap is then only larger.
bool ShapeReader::orthogonalize(const double *t) {
  scratch.assign(t, t + p);
  double *r = scratch.data();
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < rank; ++k) {
      const double *q = &basis[static_cast<size_t>(k) * p];
      const double c = dot(q, r, p);
      for (int j = 0; j < p; ++j) r[j] -= c * q[j];
    }
    const double res = norm(r, p);
    // The second pass lowers the residual by no more than rounding: one at
    // most half the threshold stays below it.
    if (pass == 0 && !(res > 0.5 * kRankTol)) return false;
    if (pass == 1) {
      if (!(res > kRankTol)) return false;
      for (int j = 0; j < p; ++j) r[j] /= res;
      basis.insert(basis.end(), r, r + p);
      ++rank;
    }
  }
  return true;
}

void ShapeReader::add(const double *x, long n, const double *u, int side) {
  const int dim = curve ? 1 : 2;
  std::vector<double> t(p);
  for (long i = 0; i < n; ++i) {
    const double *col = u + static_cast<size_t>(i) * p;
    coords.insert(coords.end(), x + i * dim, x + (i + 1) * dim);
    const double len = norm(col, p);
    // A zero or non-finite column has no direction (the quadrature
    // reports it).
    if (!(len > 0) || !std::isfinite(len)) continue;
    for (int j = 0; j < p; ++j) t[j] = col[j] / len;
    if (rank < p && rank < kRankCount) orthogonalize(t.data());
    if (!curve) continue;
    if (rank <= 2) {
      // Coordinates on the plane's basis: a direction recorded while the
      // rank was 1 has no component above kRankTol on the second vector.
      plane.push_back({x[i], side, dot(&basis[0], t.data(), p),
                       rank > 1 ? dot(&basis[static_cast<size_t>(p)], t.data(), p) : 0.0});
    } else if (!plane.empty()) {
      std::vector<Planar>().swap(plane);
    }
    // Every stride-th direction; when full, every other one is dropped
    // and the stride doubles, so the kept ones stay spread evenly.
    if (seen++ % stride == 0) {
      spread.insert(spread.end(), t.begin(), t.end());
      const long cap = std::clamp(kSpreadNumbers / p, 64L, kSpreadDirections);
      if (static_cast<long>(spread.size() / p) >= cap) {
        const size_t m = spread.size() / p;
        size_t k = 0;
        for (size_t j = 0; j < m; j += 2, ++k)
          std::copy(&spread[j * p], &spread[j * p] + p, &spread[k * p]);
        spread.resize(k * p);
        stride *= 2;
      }
    }
  }
}

// Unit directions at the points x through the host's callback (recorded
// as well); a zero column gives NaN.
int ShapeReader::eval_unit(const std::vector<double> &x, std::vector<double> *T, Work *work) {
  T->assign(x.size() * p, 0.0);
  const long chunk = chunk_points(p);
  for (size_t s = 0; s < x.size(); s += chunk) {
    const long n = static_cast<long>(std::min(x.size() - s, static_cast<size_t>(chunk)));
    const int status = call(inner, &x[s], n, &(*T)[s * p], work);
    if (status != kOk) return status;
  }
  add(x.data(), static_cast<long>(x.size()), T->data());
  for (size_t i = 0; i < x.size(); ++i) {
    double *t = &(*T)[i * p];
    const double len = norm(t, p);
    for (int j = 0; j < p; ++j) t[j] = len > 0 && std::isfinite(len) ? t[j] / len : NAN;
  }
  return kOk;
}

// The largest (or smallest) angle on the plane of the curve between lo
// and hi, unwrapped next to ref: batches of kZoomPoints equally spaced
// points, each zoomed to the best one's neighbours (a factor 8 a batch),
// then the vertex of the parabola through the last best three.
double ShapeReader::zoom(double lo, double hi, double ref, bool largest, Work *work, int *status) {
  double best = ref;
  const double sgn = largest ? 1 : -1;
  std::vector<double> xs(kZoomPoints), T, a(kZoomPoints);
  for (int batch = 0; batch < kZoomBatches && hi > lo; ++batch) {
    for (int j = 0; j < kZoomPoints; ++j)
      xs[j] = j == kZoomPoints - 1 ? hi : lo + (hi - lo) * j / (kZoomPoints - 1);
    *status = eval_unit(xs, &T, work);
    if (*status != kOk || rank > 2) return best;
    int at = -1;
    for (int j = 0; j < kZoomPoints; ++j) {
      const double *t = &T[static_cast<size_t>(j) * p];
      const double an = std::atan2(dot(&basis[static_cast<size_t>(p)], t, p), dot(&basis[0], t, p));
      a[j] = std::isfinite(an) ? ref + wrap(an - ref) : -sgn * INFINITY;
      if (at < 0 || sgn * a[j] > sgn * a[at]) at = j;
    }
    if (sgn * a[at] > sgn * best) best = a[at];
    if (batch + 1 == kZoomBatches && at > 0 && at + 1 < kZoomPoints) {
      const double h = xs[1] - xs[0], den = a[at - 1] - 2 * a[at] + a[at + 1];
      if (sgn * den < 0) {
        const double xv = xs[at] + 0.5 * h * (a[at - 1] - a[at + 1]) / den;
        std::vector<double> one = {std::clamp(xv, xs[at - 1], xs[at + 1])};
        *status = eval_unit(one, &T, work);
        if (*status != kOk || rank > 2) return best;
        const double an = std::atan2(dot(&basis[static_cast<size_t>(p)], T.data(), p),
                                     dot(&basis[0], T.data(), p));
        if (std::isfinite(an) && sgn * (ref + wrap(an - ref)) > sgn * best)
          best = ref + wrap(an - ref);
      }
    }
    lo = xs[std::max(at - 1, 0)];
    hi = xs[std::min(at + 1, kZoomPoints - 1)];
  }
  return best;
}

int ShapeReader::finish(Shape *out, Work *work) {
  *out = Shape{};
  if (status_ != kOk) return status_;
  try {
    const bool refine = inner.eval != nullptr && from < to;
    const auto order = [](const Planar &l, const Planar &r) {
      return l.x != r.x ? l.x < r.x : l.side < r.side;
    };
    double extent = 0;
    // The ends (rows reconstructed from points inside the pieces have not
    // been evaluated there).
    if (refine && curve && rank == 2 && !plane.empty()) {
      std::vector<double> T;
      const int status = eval_unit({from, to}, &T, work);
      if (status != kOk) return status;
    }
    if (curve && rank == 2 && !plane.empty()) {
      // Bisect neighbours too far apart to unwrap (not the two sides of a
      // jump, closer than 2^-26 of the range).
      const double gap = 0x1p-26 * (to - from);
      for (int round = 0; refine && round < kDenseRounds && rank == 2; ++round) {
        std::sort(plane.begin(), plane.end(), order);
        std::vector<double> mid;
        for (size_t i = 0; i + 1 < plane.size() && static_cast<long>(mid.size()) < kDensePoints;
             ++i) {
          const Planar &l = plane[i], &r = plane[i + 1];
          const double step = wrap(std::atan2(r.c2, r.c1) - std::atan2(l.c2, l.c1));
          if (std::fabs(step) > kDenseStep && r.x - l.x > gap) mid.push_back(0.5 * (l.x + r.x));
        }
        if (mid.empty()) break;
        std::vector<double> T;
        const int status = eval_unit(mid, &T, work);
        if (status != kOk) return status;
      }
      if (rank == 2) {
        std::sort(plane.begin(), plane.end(), order);
        // The angles unwrapped along the curve: each step the shorter way
        // round, across a jump too (the geodesic join).
        double path = std::atan2(plane[0].c2, plane[0].c1), hi = path, lo = path;
        size_t ihi = 0, ilo = 0;
        for (size_t i = 1; i < plane.size(); ++i) {
          path += wrap(std::atan2(plane[i].c2, plane[i].c1) -
                       std::atan2(plane[i - 1].c2, plane[i - 1].c1));
          if (path > hi) hi = path, ihi = i;
          if (path < lo) lo = path, ilo = i;
        }
        // The extreme samples are only the nearest of a curve that turns
        // back: each is zoomed between its neighbours (at an end too, where
        // the curve may turn back before its first neighbour).
        if (refine && hi - lo < 2 * pi) {
          const std::vector<Planar> sorted = plane;
          const auto span = [&](size_t i) {
            return std::pair<double, double>(sorted[i > 0 ? i - 1 : 0].x,
                                             sorted[std::min(i + 1, sorted.size() - 1)].x);
          };
          int status = kOk;
          const auto [a0, b0] = span(ihi);
          hi = zoom(a0, b0, hi, true, work, &status);
          if (status != kOk) return status;
          if (rank == 2) {
            const auto [a1, b1] = span(ilo);
            lo = zoom(a1, b1, lo, false, work, &status);
            if (status != kOk) return status;
          }
        }
        if (rank == 2) extent = std::min(2 * pi, hi - lo);
      }
    }
    // The spread: the farthest stored direction from the first, the
    // farthest from that, and so on (each round O(N p)); any pair found is
    // a pair of the curve's directions.
    double spread_angle = 0;
    const size_t m = spread.size() / p;
    if (curve && m > 1) {
      size_t a = 0;
      double best = 0;
      for (int round = 0; round < 4; ++round) {
        size_t far = a;
        double most = 0;
        for (size_t j = 0; j < m; ++j) {
          const double c = chord(&spread[a * p], &spread[j * p], p);
          if (c > most) most = c, far = j;
        }
        if (!(most > best)) break;
        best = most;
        a = far;
      }
      spread_angle = 2 * std::asin(std::min(best / 2, 1.0));
    }
    // Distinct points.
    long points = 0;
    if (curve) {
      std::vector<double> xs = coords;
      std::sort(xs.begin(), xs.end());
      points = static_cast<long>(std::unique(xs.begin(), xs.end()) - xs.begin());
    } else {
      std::vector<std::pair<double, double>> xy(coords.size() / 2);
      for (size_t i = 0; i < xy.size(); ++i) xy[i] = {coords[2 * i], coords[2 * i + 1]};
      std::sort(xy.begin(), xy.end());
      points = static_cast<long>(std::unique(xy.begin(), xy.end()) - xy.begin());
    }
    out->rank = rank;
    out->extent = extent;
    out->spread = spread_angle;
    out->points = points;
    // A rank read from no more points than it counts may be short of the
    // domain's: the rank is then p (no Scheffe cap can be too small).
    // The engine's points do determine the span otherwise: rows declared
    // polynomial of degree k on a piece are spanned by their values at
    // any k + 1 distinct points of it, and the quadrature evaluates at
    // least that many per piece (its Chebyshev points); rows analytic on
    // a piece lie in the span of their values at generic points, of which
    // every rule evaluates dozens per piece.
    if (points <= rank) {
      out->rank = p;
      out->extent = 0;
    }
    // Counted no further (kRankCount): at least that many dimensions.
    if (rank >= kRankCount) out->rank = p;
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

// The Lagrange basis differentiated at x[0] (see internal.h).
void derivative_weights(const double *x, int n, double *w) {
  for (int j = 0; j < n; ++j) {
    double s = 0;
    for (int m = 0; m < n; ++m) {
      if (m == j) continue;
      double t = 1 / (x[j] - x[m]);
      for (int l = 0; l < n; ++l)
        if (l != j && l != m) t *= (x[0] - x[l]) / (x[j] - x[l]);
      s += t;
    }
    w[j] = s;
  }
}

}  // namespace detail

int matrix_shape(const double *U, int p, int n, bool curve, Shape *out, int *zero_at) {
  if (p < 1 || n < 1 || U == nullptr || out == nullptr) return kBadArgument;
  const size_t total = static_cast<size_t>(p) * n;
  for (size_t i = 0; i < total; ++i)
    if (!std::isfinite(U[i])) return kBadArgument;
  double umax = 0;
  for (int i = 0; i < n; ++i)
    umax = std::max(umax, detail::norm(&U[static_cast<size_t>(i) * p], p));
  for (int i = 0; i < n; ++i)
    if (!(detail::norm(&U[static_cast<size_t>(i) * p], p) > detail::kZeroRelative * umax)) {
      if (zero_at) *zero_at = i;
      return kZeroSe;
    }
  try {
    // No callback: the columns are all there is (a sampled extent).
    Source src;
    src.p = p;
    src.dim = curve ? 1 : 2;
    detail::ShapeReader reader(src);
    std::vector<double> x(curve ? n : 2 * static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) x[curve ? i : 2 * static_cast<size_t>(i)] = i;
    reader.add(x.data(), n, U);
    return reader.finish(out, nullptr);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

// The step: 1e-5 of the piece's width (at least 2^-30 of |x|, so that
// the points stay apart by many ulps; at most 1/8 of the piece, so that a
// one-sided stencil fits in it).  Rows of a spline, or any rows fitted on
// the piece, vary on scales s down to about 1/100 of it: the fourth-order
// difference's truncation, about (h/s)^4 / 30, is then near 3e-14, and
// its rounding, about 1.5 eps |u| / h relative to |u'| ~ |u| / s, near
// 3e-13, so that u' is good to about 1e-12 relative and well within 1e-10
// on rows as rough as that.  The weights come from the points' actual
// offsets (differences of doubles this close are exact), so the rounding
// of x + h costs nothing.
int derivative_rows(const Source &src, const double *x, int n, double from, double to,
                    const std::vector<double> &breaks, double *out, Work *work) {
  if (!detail::valid_source(src, 1) || n < 0 || (n > 0 && (x == nullptr || out == nullptr)) ||
      !std::isfinite(from) || !std::isfinite(to) || !(from < to))
    return kBadArgument;
  for (int i = 0; i < n; ++i)
    if (!(x[i] >= from && x[i] <= to)) return kBadArgument;
  if (n == 0) return kOk;
  try {
    std::vector<double> ends{from};
    for (double b : breaks)
      if (b > from && b < to) ends.push_back(b);
    std::sort(ends.begin() + 1, ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    ends.push_back(to);
    constexpr int kPer = 5;
    const int p = src.p;
    std::vector<double> pts(static_cast<size_t>(n) * kPer), w(pts.size());
    for (int i = 0; i < n; ++i) {
      // The piece: the one to the right of a break, the last one at to.
      size_t k =
          static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), x[i]) - ends.begin());
      k = std::min(std::max<size_t>(k, 1), ends.size() - 1) - 1;
      const double lo = ends[k], hi = ends[k + 1], width = hi - lo;
      const double h = std::min(std::max(1e-5 * width, 0x1p-30 * std::fabs(x[i])), width / 8);
      double *px = &pts[static_cast<size_t>(i) * kPer];
      px[0] = x[i];
      const bool central = x[i] - 2 * h >= lo && x[i] + 2 * h <= hi;
      const double sgn = central || x[i] - 2 * h < lo ? 1.0 : -1.0;
      for (int j = 1; j < kPer; ++j) {
        const double off = central ? (j % 2 ? 1 : -1) * ((j + 1) / 2) : sgn * j;
        px[j] = x[i] + off * h;
      }
      // A point rounded past the piece's end is pulled back to it.
      for (int j = 1; j < kPer; ++j) px[j] = std::clamp(px[j], lo, hi);
      detail::derivative_weights(px, kPer, &w[static_cast<size_t>(i) * kPer]);
    }
    Work local;
    Work *wk = work ? work : &local;
    std::vector<double> u(pts.size() * p);
    const long chunk = std::max<long>(kPer, detail::chunk_points(p) / kPer * kPer);
    for (size_t s = 0; s < pts.size(); s += chunk) {
      const long m = static_cast<long>(std::min(pts.size() - s, static_cast<size_t>(chunk)));
      const int status = detail::call(src, &pts[s], m, &u[s * p], wk);
      if (status != kOk) return status;
    }
    for (int i = 0; i < n; ++i) {
      double *o = out + static_cast<size_t>(i) * p;
      const double *wi = &w[static_cast<size_t>(i) * kPer];
      const double *ui = &u[static_cast<size_t>(i) * kPer * p];
      for (int r = 0; r < p; ++r) {
        double s = 0;
        for (int j = 0; j < kPer; ++j) s += wi[j] * ui[static_cast<size_t>(j) * p + r];
        o[r] = s;
      }
    }
    for (size_t i = 0; i < static_cast<size_t>(n) * p; ++i)
      if (!std::isfinite(out[i])) return kBadArgument;
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

}  // namespace sorvin::geometry
