// Surface area by adaptive Clenshaw-Curtis cells of the area element, and
// the boundary's length as one curve along the edges.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry {
namespace {

using detail::call;
using detail::dot;
using detail::norm;

// Clenshaw-Curtis on the N Chebyshev points of [-1, 1] (increasing) and the
// differentiation matrices of the interpolants through both (barycentric
// form): D[i][j] u_j summed over j is the derivative at node i.
template <int N>
struct Chebyshev {
  double x[N], w[N], D[N][N];
  Chebyshev() {
    const int n = N - 1;
    for (int k = 0; k < N; ++k) {
      x[k] = -std::cos(k * std::numbers::pi / n);
      double s = 0;
      for (int j = 1; j <= n / 2; ++j)
        s += (2 * j == n ? 1.0 : 2.0) / (4.0 * j * j - 1) *
             std::cos(2.0 * j * k * std::numbers::pi / n);
      w[k] = (k == 0 || k == n ? 1.0 : 2.0) / n * (1 - s);
    }
    x[n / 2] = 0;
    detail::differentiation_matrix(x, D);
  }
};
constexpr int kSide = 17, kCoarse = 9, kCoarsest = 5;
constexpr int kCellPoints = kSide * kSide;
constexpr size_t kMaxLines = 8;  // break lines used per axis
struct CellRule {
  Chebyshev<kSide> fine;
  Chebyshev<kCoarse> coarse;      // fine's even nodes
  Chebyshev<kCoarsest> coarsest;  // every fourth node
};

// The error of a cell's 17 x 17 value from its differences to the
// embedded rules, d17 = |Q17 - Q9| and d9 = |Q9 - Q5|: d17 times
// max(1/2, min(1, 3 rho)) with rho = d17 / d9, the observed rate.
//
// Why it bounds the error.  Let e_N = |Q_N - I| and r = e17 / e9.  Where
// the rows are analytic in the cell (polynomials between break lines, a
// quadratic lm, loess's blending on its cells) the errors fall
// geometrically, e_N ~ R^-N, so r = R^-8 <= (e9 / e5)^2 and d17 / d9 is
// about e9 / e5; then d17 >= e9 (1 - r) and e17 = r e9 <= r d17 / (1 - r),
// and with e9 / e5 <= 2 rho (which holds for e9 / e5 <= 1/3 by d9 >= e5 -
// e9, d17 <= e9 + e17) r <= 4 rho^2 <= rho for rho <= 1/4: e17 <= 3 rho
// d17 with room.  Where the rows are only C^1 in the cell (a thin-plate
// spline's r^2 log r at each of its knots: the area element has r log r
// singularities, whose error falls as N^-3; a kink line of the rows
// within a cell, N^-2) the geometric part of the error dies first and
// the rest falls no faster than r = (9/17)^2 = 0.28, so rho says nothing
// about it; then e17 <= r d17 / (1 - r) = 0.39 d17, hence the floor 1/2
// (measured on thin-plate surfaces: 3 rho alone fell 50 times short).
// Rows with steps in their first derivatives off the break lines
// converge as N^-1, where no embedded estimate bounds e17 (d17 alone
// is 0.9 of it).  The estimate is d17 itself where rho > 1/3.
double cell_error(double fine, double coarse, double coarsest) {
  const double d17 = std::fabs(fine - coarse), d9 = std::fabs(coarse - coarsest);
  const double rho = d9 > 0 ? d17 / d9 : 1.0;
  return std::max(d17 * std::clamp(3 * rho, 0.5, 1.0),
                  50 * std::numeric_limits<double>::epsilon() * std::fabs(fine));
}
const CellRule &cell_rule() {
  static const CellRule rule;  // constant tables: no state
  return rule;
}

// A quadrilateral a, b, c, d (counter-clockwise) as the bilinear image of
// the unit square, P(s, t) = (1-s)(1-t) a + s(1-t) b + st c + (1-s)t d;
// a triangle is the quadrilateral with d = a (its side s = 0 collapsed).
struct Quad {
  Point a, b, c, d;
  Point at(double s, double t) const {
    const double u = (1 - s) * (1 - t), v = s * (1 - t), w = s * t, z = (1 - s) * t;
    return {u * a.x + v * b.x + w * c.x + z * d.x, u * a.y + v * b.y + w * c.y + z * d.y};
  }
};
double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
// A cell: the image of [s0, s1] x [t0, t1] under one of the base quads.
struct Cell {
  int base = 0;
  double s0 = 0, s1 = 1, t0 = 0, t1 = 1;
  double value = 0, err = 0;
};
// A cell's children, appended to out: its quarters, or the halves of
// its longer side where that is more than twice the other in the plane
// (thin cells, a cap's trapezoids among them, are refined along their
// length, not across).
void split(const Quad &q, const Cell &c, std::vector<Cell> *out) {
  const double sm = 0.5 * (c.s0 + c.s1), tm = 0.5 * (c.t0 + c.t1);
  const double ls = distance(q.at(c.s0, c.t0), q.at(c.s1, c.t0)) +
                    distance(q.at(c.s0, c.t1), q.at(c.s1, c.t1)),
               lt = distance(q.at(c.s0, c.t0), q.at(c.s0, c.t1)) +
                    distance(q.at(c.s1, c.t0), q.at(c.s1, c.t1));
  if (ls > 2 * lt) {
    out->push_back({c.base, c.s0, sm, c.t0, c.t1});
    out->push_back({c.base, sm, c.s1, c.t0, c.t1});
  } else if (lt > 2 * ls) {
    out->push_back({c.base, c.s0, c.s1, c.t0, tm});
    out->push_back({c.base, c.s0, c.s1, tm, c.t1});
  } else {
    out->push_back({c.base, c.s0, sm, c.t0, tm});
    out->push_back({c.base, sm, c.s1, c.t0, tm});
    out->push_back({c.base, c.s0, sm, tm, c.t1});
    out->push_back({c.base, sm, c.s1, tm, c.t1});
  }
}

// A convex polygon cut by the line x = b (axis 0) or y = b (axis 1): the
// parts on either side, each empty or convex.
void cut(const Polygon &v, int axis, double b, Polygon *lo, Polygon *hi) {
  lo->clear();
  hi->clear();
  const size_t k = v.size();
  auto coord = [axis](Point p) { return axis == 0 ? p.x : p.y; };
  for (size_t i = 0; i < k; ++i) {
    const Point p = v[i], q = v[(i + 1) % k];
    const double cp = coord(p) - b, cq = coord(q) - b;
    if (cp <= 0) lo->push_back(p);
    if (cp >= 0) hi->push_back(p);
    if ((cp < 0 && cq > 0) || (cp > 0 && cq < 0)) {
      const double f = cp / (cp - cq);
      // On the line, and between p and q despite rounding (the region's
      // box is where the rows may be evaluated).
      Point m = {p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)};
      m.x = std::clamp(m.x, std::min(p.x, q.x), std::max(p.x, q.x));
      m.y = std::clamp(m.y, std::min(p.y, q.y), std::max(p.y, q.y));
      (axis == 0 ? m.x : m.y) = b;
      lo->push_back(m);
      hi->push_back(m);
    }
  }
}

// A convex polygon (counter-clockwise) as a fan of quadrilaterals from its
// first vertex (a triangle for an odd remainder).
void fan_quads(const Polygon &v, std::vector<Quad> *out) {
  const size_t k = v.size();
  if (k == 3) {
    out->push_back({v[0], v[1], v[2], v[0]});
    return;
  }
  size_t i = 1;
  for (; i + 2 < k; i += 2) out->push_back({v[0], v[i], v[i + 1], v[i + 2]});
  if (i + 1 < k) out->push_back({v[0], v[i], v[i + 1], v[0]});
}

// A cap: a convex polygon whose last edge, back to its first vertex, is a
// chord of the region.  Cut across the chord at each vertex it projects
// to: trapezoids with sides square to the chord, triangles at its ends (a
// fan's slivers are sheared: their two directions of integration nearly
// parallel, which magnifies the interpolants' errors in the area element).
// A fan where the projections do not run along the chord.
void cap_quads(const Polygon &v, std::vector<Quad> *out) {
  const size_t m = v.size() - 1;
  const Point A = v[0], B = v[m];
  const double len = distance(A, B);
  if (!(len > 0)) return fan_quads(v, out);
  const Point e = {(B.x - A.x) / len, (B.y - A.y) / len};
  std::vector<double> at(m + 1);
  for (size_t i = 0; i <= m; ++i) at[i] = (v[i].x - A.x) * e.x + (v[i].y - A.y) * e.y;
  at[0] = 0;
  at[m] = len;
  for (size_t i = 1; i <= m; ++i)
    if (!(at[i] >= at[i - 1]) || !(at[i] <= len)) return fan_quads(v, out);
  auto foot = [&](size_t i) {
    return i == 0 ? A : i == m ? B : Point{A.x + at[i] * e.x, A.y + at[i] * e.y};
  };
  for (size_t i = 0; i < m; ++i) {
    Polygon piece = clean_polygon({foot(i), foot(i + 1), v[i + 1], v[i]});
    if (piece.size() < 3 || !(std::fabs(signed_area2(piece)) > 0)) continue;
    make_ccw(piece);
    fan_quads(piece, out);
  }
}

// A convex polygon (counter-clockwise) as quadrilaterals: past four
// vertices, the larger of the quadrilaterals of its extreme vertices along
// the axes and along the diagonals (coordinates over the region's scale),
// which nearly fills a hull of scattered data, and the thin caps left
// between it and the polygon.
void convex_quads(const Polygon &v, Point scale, std::vector<Quad> *out) {
  const size_t k = v.size();
  if (k <= 4) {
    fan_quads(v, out);
    return;
  }
  auto extremes = [&](double ax, double ay, double bx, double by) {
    std::array<size_t, 4> e = {0, 0, 0, 0};
    double best[4];
    for (size_t i = 0; i < k; ++i) {
      const double x = v[i].x / scale.x, y = v[i].y / scale.y;
      const double f[4] = {-(ax * x + ay * y), -(bx * x + by * y), ax * x + ay * y,
                           bx * x + by * y};
      for (int j = 0; j < 4; ++j)
        if (i == 0 || f[j] > best[j]) {
          best[j] = f[j];
          e[j] = i;
        }
    }
    std::sort(e.begin(), e.end());
    std::vector<size_t> idx(e.begin(), std::unique(e.begin(), e.end()));
    return idx;
  };
  auto area = [&](const std::vector<size_t> &idx) {
    Polygon q;
    for (size_t i : idx) q.push_back(v[i]);
    return idx.size() < 3 ? 0.0 : signed_area2(q);
  };
  std::vector<size_t> idx = extremes(1, 0, 0, 1), diag = extremes(1, 1, 1, -1);
  if (area(diag) > area(idx)) idx = diag;
  if (idx.size() < 3) {
    fan_quads(v, out);
    return;
  }
  Polygon inner;
  for (size_t i : idx) inner.push_back(v[i]);
  fan_quads(inner, out);
  for (size_t j = 0; j < idx.size(); ++j) {
    const size_t a = idx[j], b = j + 1 < idx.size() ? idx[j + 1] : idx[0] + k;
    if (b - a < 2) continue;
    Polygon cap;
    for (size_t i = a; i <= b; ++i) cap.push_back(v[i % k]);
    cap_quads(cap, out);
  }
}

// The base quads of a region: the region itself where it is convex (else
// its triangles), cut along every break line inside its box (at most
// kMaxLines per axis), each convex piece in quadrilaterals and triangles.
// Pieces below 1e-13 of the region's area are dropped.
std::vector<Quad> base_quads(const Region &region, const std::vector<double> &xbreaks,
                             const std::vector<double> &ybreaks) {
  std::vector<Polygon> pieces;
  if (is_convex(region.vertices)) {
    pieces.push_back(region.vertices);
  } else {
    for (const Triangle &t : region.triangles)
      pieces.push_back({region.vertices[t[0]], region.vertices[t[1]], region.vertices[t[2]]});
  }
  const double small = 1e-13 * region.area;
  for (int axis = 0; axis < 2; ++axis) {
    const double lo = axis == 0 ? region.lo.x : region.lo.y,
                 hi = axis == 0 ? region.hi.x : region.hi.y;
    std::vector<double> inside;
    for (double line : axis == 0 ? xbreaks : ybreaks)
      if (line > lo && line < hi) inside.push_back(line);
    std::sort(inside.begin(), inside.end());
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    // At most kMaxLines of them, evenly among the sorted ones: past that
    // the cells would cost more than refining across the rest.
    const size_t m = inside.size(), step = (m + kMaxLines - 1) / kMaxLines;
    for (size_t i = step - 1; i < m; i += step) {
      const double line = inside[i];
      std::vector<Polygon> next;
      Polygon a, c;
      for (const Polygon &v : pieces) {
        cut(v, axis, line, &a, &c);
        for (Polygon *w : {&a, &c}) {
          Polygon clean = clean_polygon(*w);
          if (clean.size() >= 3 && std::fabs(signed_area2(clean)) / 2 > small)
            next.push_back(std::move(clean));
        }
      }
      pieces = std::move(next);
    }
  }
  std::vector<Quad> quads;
  const Point scale = {region.hi.x - region.lo.x, region.hi.y - region.lo.y};
  for (Polygon &v : pieces) {
    make_ccw(v);
    convex_quads(v, scale, &quads);
  }
  return quads;
}

// The boundary as a curve over [0, k]: t in [i, i + 1] runs along edge i.
struct EdgeContext {
  Source src;
  const Polygon *v = nullptr;
  Point lo, hi;  // the region's box
  std::vector<double> xy;
};
Point edge_point(const Polygon &v, double t) {
  const int k = static_cast<int>(v.size());
  int i = static_cast<int>(std::floor(t));
  i = std::clamp(i, 0, k - 1);
  const double s = t - i;
  const Point a = v[i], b = v[(i + 1) % k];
  return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
}
int edge_eval(void *context, const double *t, int n, double *out) {
  EdgeContext &e = *static_cast<EdgeContext *>(context);
  e.xy.resize(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Point q = edge_point(*e.v, t[i]);
    e.xy[2 * i] = std::clamp(q.x, e.lo.x, e.hi.x);
    e.xy[2 * i + 1] = std::clamp(q.y, e.lo.y, e.hi.y);
  }
  return e.src.eval(e.src.context, e.xy.data(), n, out);
}

}  // namespace

struct SurfaceQuadrature::Impl {
  Source src;
  Region region;
  std::vector<double> xbreaks, ybreaks;
  int max_rounds;
  int rounds = 0;
  bool started = false, bad = false;
  double umax = 0;
  std::vector<Quad> quads;
  std::vector<Cell> cells;
  Work work;
  EdgeContext edges;
  std::unique_ptr<CurveQuadrature> boundary;
  CurveResult curve;
  bool have_area = false, have_boundary = false;
  double area = 0, area_error = 0;

  int evaluate(std::vector<Cell> *batch, Point *where);
  int corners(Point *where);
  void fill(SurfaceResult *out) const;
};

SurfaceQuadrature::SurfaceQuadrature(const Source &src, const Region &region,
                                     const std::vector<double> &xbreaks,
                                     const std::vector<double> &ybreaks, int max_rounds) {
  try {
    impl_ = std::make_unique<Impl>();
    Impl &m = *impl_;
    m.src = src;
    m.region = region;
    m.max_rounds = max_rounds < 1 ? 1 : max_rounds;
    m.bad = !detail::valid_source(src, 2) || region.vertices.size() < 3 ||
            region.triangles.empty() || !(region.lo.x < region.hi.x) ||
            !(region.lo.y < region.hi.y) || !(region.area > 0);
    for (double b : xbreaks) m.bad = m.bad || !std::isfinite(b);
    for (double b : ybreaks) m.bad = m.bad || !std::isfinite(b);
    m.xbreaks = xbreaks;
    m.ybreaks = ybreaks;
    m.edges.src = src;
    m.edges.v = &m.region.vertices;
    m.edges.lo = region.lo;
    m.edges.hi = region.hi;
  } catch (const std::bad_alloc &) {
    impl_.reset();
  }
}

SurfaceQuadrature::~SurfaceQuadrature() = default;

// The tensor Clenshaw-Curtis rule on each cell of the batch, in the
// cell's own coordinates (s, t) scaled to [-1, 1]^2, where the area
// element is sqrt(|T_s|^2 |T_t|^2 - <T_s, T_t>^2): T at the 17 x 17 nodes,
// its derivatives along the node lines from the interpolants, one
// evaluation per node.  The error is cell_error's, from the embedded 9 x 9
// and 5 x 5 rules, and at least 50 eps of the value.  Cells are sent in
// chunks.
int SurfaceQuadrature::Impl::evaluate(std::vector<Cell> *batch, Point *where) {
  const CellRule &rule = cell_rule();
  const Chebyshev<kSide> &F = rule.fine;
  const Chebyshev<kCoarse> &C = rule.coarse;
  const Chebyshev<kCoarsest> &E = rule.coarsest;
  const int p = src.p;
  const long chunk = std::max<long>(1, detail::chunk_points(p) / kCellPoints);
  std::vector<double> x, U, ds(p), dt(p);
  auto element = [&](const double *a, const double *b) {
    const double g11 = dot(a, a, p), g22 = dot(b, b, p), g12 = dot(a, b, p);
    return std::sqrt(std::max(g11 * g22 - g12 * g12, 0.0));
  };
  for (size_t start = 0; start < batch->size(); start += chunk) {
    const size_t stop = std::min(batch->size(), start + static_cast<size_t>(chunk));
    const size_t nc = stop - start;
    x.assign(nc * kCellPoints * 2, 0.0);
    for (size_t c = 0; c < nc; ++c) {
      const Cell &cell = (*batch)[start + c];
      const Quad &q = quads[cell.base];
      for (int i = 0; i < kSide; ++i) {
        const double s = cell.s0 + 0.5 * (F.x[i] + 1) * (cell.s1 - cell.s0);
        for (int j = 0; j < kSide; ++j) {
          const double t = cell.t0 + 0.5 * (F.x[j] + 1) * (cell.t1 - cell.t0);
          const Point pt = q.at(s, t);
          double *o = &x[(c * kCellPoints + i * kSide + j) * 2];
          // Within the box despite rounding (a fit may end at its edge).
          o[0] = std::clamp(pt.x, region.lo.x, region.hi.x);
          o[1] = std::clamp(pt.y, region.lo.y, region.hi.y);
        }
      }
    }
    const long npts = static_cast<long>(nc) * kCellPoints;
    U.assign(static_cast<size_t>(npts) * p, 0.0);
    const int status = call(src, x.data(), npts, U.data(), &work);
    if (status != kOk) return status;
    for (long j = 0; j < npts; ++j) umax = std::max(umax, norm(&U[j * p], p));
    for (long j = 0; j < npts; ++j) {
      double *u = &U[j * p];
      const double len = norm(u, p);
      if (!std::isfinite(len) || !(len > detail::kZeroRelative * umax)) {
        *where = {x[2 * j], x[2 * j + 1]};
        return std::isfinite(len) ? kZeroSe : kBadArgument;
      }
      for (int r = 0; r < p; ++r) u[r] /= len;
    }
    for (size_t c = 0; c < nc; ++c) {
      const double *T = &U[c * kCellPoints * p];
      auto node = [&](int i, int j) { return T + static_cast<size_t>(i * kSide + j) * p; };
      // The element at node (i, j) of the rule on every step-th node line.
      auto at = [&](const auto &rule, int step, int i, int j) {
        std::fill(ds.begin(), ds.end(), 0.0);
        std::fill(dt.begin(), dt.end(), 0.0);
        for (int k = 0; k * step < kSide; ++k) {
          const double a = rule.D[i][k], b = rule.D[j][k];
          const double *ts = node(k * step, j * step), *tt = node(i * step, k * step);
          for (int r = 0; r < p; ++r) {
            ds[r] += a * ts[r];
            dt[r] += b * tt[r];
          }
        }
        return element(ds.data(), dt.data());
      };
      double fine = 0, coarse = 0, coarsest = 0;
      for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) fine += F.w[i] * F.w[j] * at(F, 1, i, j);
      for (int i = 0; i < kCoarse; ++i)
        for (int j = 0; j < kCoarse; ++j) coarse += C.w[i] * C.w[j] * at(C, 2, i, j);
      for (int i = 0; i < kCoarsest; ++i)
        for (int j = 0; j < kCoarsest; ++j) coarsest += E.w[i] * E.w[j] * at(E, 4, i, j);
      Cell &cell = (*batch)[start + c];
      cell.value = fine;
      cell.err = cell_error(fine, coarse, coarsest);
    }
  }
  return kOk;
}

// se = 0 at a corner would otherwise show only as an area that does not
// settle.
int SurfaceQuadrature::Impl::corners(Point *where) {
  const int p = src.p;
  const size_t k = region.vertices.size();
  std::vector<double> x(2 * k), U(k * p);
  for (size_t i = 0; i < k; ++i) {
    x[2 * i] = region.vertices[i].x;
    x[2 * i + 1] = region.vertices[i].y;
  }
  const int status = call(src, x.data(), static_cast<long>(k), U.data(), &work);
  if (status != kOk) return status;
  for (size_t i = 0; i < k; ++i) umax = std::max(umax, norm(&U[i * p], p));
  for (size_t i = 0; i < k; ++i) {
    const double len = norm(&U[i * p], p);
    if (!std::isfinite(len) || !(len > detail::kZeroRelative * umax)) {
      *where = region.vertices[i];
      return std::isfinite(len) ? kZeroSe : kBadArgument;
    }
  }
  return kOk;
}

void SurfaceQuadrature::Impl::fill(SurfaceResult *out) const {
  out->area = area;
  out->area_error = area_error;
  out->boundary = curve.length;
  out->boundary_error = curve.error;
  out->kappa = {area, curve.length / 2, 1 - area / (2 * std::numbers::pi)};
  out->error = {area_error, curve.error / 2, area_error / (2 * std::numbers::pi)};
  out->rounds = rounds;
  out->cells = static_cast<long>(cells.size());
  out->work = work;
  out->work.points += curve.work.points;
  out->work.calls += curve.work.calls;
}

int SurfaceQuadrature::refine_area(double tol, SurfaceResult *out) {
  if (!impl_) return kNoMemory;
  Impl &m = *impl_;
  try {
    if (m.bad || !(tol > 0)) return kBadArgument;
    int status;
    if (!m.started) {
      status = m.corners(&out->where);
      if (status != kOk) return status;
      m.quads = base_quads(m.region, m.xbreaks, m.ybreaks);
      std::vector<Cell> first;
      for (size_t i = 0; i < m.quads.size(); ++i) first.push_back({static_cast<int>(i)});
      status = m.evaluate(&first, &out->where);
      if (status != kOk) return status;
      m.cells = std::move(first);
      m.started = true;
    }
    int settled = kOk;
    for (int round = 0;; ++round) {
      double total = 0, err = 0;
      for (const Cell &c : m.cells) {
        total += c.value;
        err += c.err;
      }
      m.area = total;
      m.area_error = err;
      m.have_area = true;
      if (err <= tol * std::fabs(total) || err <= 1e-14) break;
      if (round >= m.max_rounds) {
        settled = kNotSettled;
        break;
      }
      ++m.rounds;
      // The cells of largest error, down to those whose errors together
      // are within half the tolerance: a sliver of the region whose error
      // is large for its area but small in all is kept.
      std::vector<size_t> order(m.cells.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return m.cells[a].err < m.cells[b].err; });
      std::vector<bool> refine(m.cells.size(), true);
      double kept = 0;
      for (size_t i : order) {
        if (kept + m.cells[i].err > 0.5 * tol * std::fabs(total)) break;
        kept += m.cells[i].err;
        refine[i] = false;
      }
      std::vector<Cell> keep, born;
      for (size_t i = 0; i < m.cells.size(); ++i) {
        if (refine[i])
          split(m.quads[m.cells[i].base], m.cells[i], &born);
        else
          keep.push_back(m.cells[i]);
      }
      status = m.evaluate(&born, &out->where);
      if (status != kOk) return status;
      keep.insert(keep.end(), born.begin(), born.end());
      m.cells = std::move(keep);
    }
    m.fill(out);
    return settled;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int SurfaceQuadrature::refine_boundary(double tol, SurfaceResult *out) {
  if (!impl_) return kNoMemory;
  Impl &m = *impl_;
  try {
    if (m.bad || !(tol > 0)) return kBadArgument;
    const int k = static_cast<int>(m.region.vertices.size());
    if (!m.boundary) {
      Source es;
      es.p = m.src.p;
      es.dim = 1;
      es.eval = edge_eval;
      es.context = &m.edges;
      // The corners, and where an edge crosses a break line.
      std::vector<double> breaks;
      for (int i = 0; i < k; ++i) {
        if (i > 0) breaks.push_back(i);
        const Point a = m.region.vertices[i], b = m.region.vertices[(i + 1) % k];
        for (int axis = 0; axis < 2; ++axis) {
          const double ca = axis == 0 ? a.x : a.y, cb = axis == 0 ? b.x : b.y;
          for (double line : axis == 0 ? m.xbreaks : m.ybreaks) {
            const double f = (line - ca) / (cb - ca);
            if (f > 1e-9 && f < 1 - 1e-9) breaks.push_back(i + f);
          }
        }
      }
      m.boundary = std::make_unique<CurveQuadrature>(es, 0.0, static_cast<double>(k), breaks);
    }
    CurveResult r;
    const int status = m.boundary->refine(tol, &r);
    if (status == kZeroSe || status == kReversal || status == kBadArgument) {
      out->where = edge_point(m.region.vertices, r.where);
      return status;
    }
    if (status != kOk && status != kNotSettled) return status;
    m.curve = r;
    m.have_boundary = true;
    m.fill(out);
    return status;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int surface_kappa(const Source &src, const Region &region, double area_tol, double boundary_tol,
                  SurfaceResult *out, const std::vector<double> &xbreaks,
                  const std::vector<double> &ybreaks) {
  SurfaceQuadrature q(src, region, xbreaks, ybreaks);
  const int a = q.refine_area(area_tol, out);
  if (a != kOk && a != kNotSettled) return a;
  const int b = q.refine_boundary(boundary_tol, out);
  if (b != kOk) return b;
  return a;
}

}  // namespace sorvin::geometry
