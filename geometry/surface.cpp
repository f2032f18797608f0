// Surface area by adaptive Radon quadrature of the area element, and the
// boundary's length as one curve along the edges.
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

// Radon's seven-point rule on a triangle (exact for degree 5):
// barycentric nodes and weights summing to 1.
struct RadonRule {
  double bary[7][3];
  double w[7];
  RadonRule() {
    const double r = std::sqrt(15.0);
    const double a = (6 - r) / 21, b = (9 + 2 * r) / 21, c = (6 + r) / 21, d = (9 - 2 * r) / 21;
    const double nodes[7][3] = {{1.0 / 3, 1.0 / 3, 1.0 / 3},
                                {a, a, b},
                                {a, b, a},
                                {b, a, a},
                                {c, c, d},
                                {c, d, c},
                                {d, c, c}};
    for (int k = 0; k < 7; ++k)
      for (int j = 0; j < 3; ++j) bary[k][j] = nodes[k][j];
    w[0] = 9.0 / 40;
    for (int k = 1; k < 4; ++k) w[k] = (155 - r) / 1200;
    for (int k = 4; k < 7; ++k) w[k] = (155 + r) / 1200;
  }
};
const RadonRule &radon_rule() {
  static const RadonRule rule;  // constant tables: no state
  return rule;
}

using Tri = std::array<Point, 3>;

Point mid(Point a, Point b) { return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y)}; }
double tri_area(const Tri &t) {
  return std::fabs((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) /
         2;
}
// The four midpoint children.
std::array<Tri, 4> split4(const Tri &t) {
  const Point ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
  return {{{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}}};
}

// The boundary as a curve over [0, k]: t in [i, i + 1] runs along edge i.
struct EdgeContext {
  Source src;
  const Polygon *v = nullptr;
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
    e.xy[2 * i] = q.x;
    e.xy[2 * i + 1] = q.y;
  }
  return e.src.eval(e.src.context, e.xy.data(), n, out);
}

}  // namespace

struct SurfaceQuadrature::Impl {
  struct Element {
    Tri t;
    double v;                   // the triangle's own Radon value
    std::array<double, 4> kid;  // its children's
    double value() const { return kid[0] + kid[1] + kid[2] + kid[3]; }
    double err() const { return std::fabs(value() - v) / 3; }
  };
  Source src;
  Region region;
  int max_rounds;
  int rounds = 0;
  bool started = false, bad = false;
  double umax = 0;
  std::vector<Element> elements;
  Work work;
  EdgeContext edges;
  std::unique_ptr<CurveQuadrature> boundary;
  CurveResult curve;
  bool have_area = false, have_boundary = false;
  double area = 0, area_error = 0;

  int radon(const std::vector<Tri> &tris, std::vector<double> *values, Point *where);
  int corners(Point *where);
  void fill(SurfaceResult *out) const;
};

SurfaceQuadrature::SurfaceQuadrature(const Source &src, const Region &region, int max_rounds) {
  try {
    impl_ = std::make_unique<Impl>();
    Impl &m = *impl_;
    m.src = src;
    m.region = region;
    m.max_rounds = max_rounds < 1 ? 1 : max_rounds;
    m.bad = !detail::valid_source(src, 2) || region.vertices.size() < 3 ||
            region.triangles.empty() || !(region.lo.x < region.hi.x) ||
            !(region.lo.y < region.hi.y) || !(region.area > 0);
    m.edges.src = src;
    m.edges.v = &m.region.vertices;
  } catch (const std::bad_alloc &) {
    impl_.reset();
  }
}

SurfaceQuadrature::~SurfaceQuadrature() = default;

// Radon's rule on each triangle: values[i] for tris[i].  Each node costs
// four evaluations (central differences in x and y), sent in chunks of
// whole triangles.
int SurfaceQuadrature::Impl::radon(const std::vector<Tri> &tris, std::vector<double> *values,
                                   Point *where) {
  const RadonRule &rule = radon_rule();
  const int p = src.p;
  const Point lo = region.lo, hi = region.hi;
  const double sx = hi.x - lo.x, sy = hi.y - lo.y;
  constexpr int kPer = 28;  // 7 nodes x 4 points
  const long chunk = std::max<long>(1, detail::chunk_points(p) / kPer);
  values->assign(tris.size(), 0.0);
  std::vector<double> x, U;
  for (size_t start = 0; start < tris.size(); start += chunk) {
    const size_t stop = std::min(tris.size(), start + static_cast<size_t>(chunk));
    const size_t nt = stop - start;
    x.assign(nt * kPer * 2, 0.0);
    for (size_t i = 0; i < nt; ++i) {
      const Tri &t = tris[start + i];
      // The step shrinks with the triangle: its diameter in the box's units.
      auto edge = [&](Point a, Point b) { return std::hypot((a.x - b.x) / sx, (a.y - b.y) / sy); };
      const double diam =
          std::min(1.0, std::max({edge(t[0], t[1]), edge(t[1], t[2]), edge(t[2], t[0])}));
      const double h1 = 6e-6 * sx * diam, h2 = 6e-6 * sy * diam;
      for (int k = 0; k < 7; ++k) {
        const double *b = rule.bary[k];
        const double px = b[0] * t[0].x + b[1] * t[1].x + b[2] * t[2].x;
        const double py = b[0] * t[0].y + b[1] * t[1].y + b[2] * t[2].y;
        double *q = &x[(i * kPer + 4 * k) * 2];
        // Cut back to the box (one-sided there): a fit may end at its edge.
        q[0] = std::min(px + h1, hi.x);
        q[1] = py;
        q[2] = std::max(px - h1, lo.x);
        q[3] = py;
        q[4] = px;
        q[5] = std::min(py + h2, hi.y);
        q[6] = px;
        q[7] = std::max(py - h2, lo.y);
      }
    }
    const long npts = static_cast<long>(nt) * kPer;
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
    std::vector<double> d1(p), d2(p);
    for (size_t i = 0; i < nt; ++i) {
      double s = 0;
      for (int k = 0; k < 7; ++k) {
        const long j = static_cast<long>(i) * kPer + 4 * k;
        const double *q = &x[2 * j];
        const double dx = q[0] - q[2], dy = q[5] - q[7];
        for (int r = 0; r < p; ++r) {
          d1[r] = (U[j * p + r] - U[(j + 1) * p + r]) / dx;
          d2[r] = (U[(j + 2) * p + r] - U[(j + 3) * p + r]) / dy;
        }
        const double g11 = dot(d1.data(), d1.data(), p), g22 = dot(d2.data(), d2.data(), p);
        const double g12 = dot(d1.data(), d2.data(), p);
        s += rule.w[k] * std::sqrt(std::max(g11 * g22 - g12 * g12, 0.0));
      }
      (*values)[start + i] = s * tri_area(tris[start + i]);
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
  out->triangles = static_cast<long>(elements.size());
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
      std::vector<Tri> tris;
      for (const Triangle &t : m.region.triangles) {
        const Tri tri = {m.region.vertices[t[0]], m.region.vertices[t[1]], m.region.vertices[t[2]]};
        tris.push_back(tri);
        for (const Tri &c : split4(tri)) tris.push_back(c);
      }
      std::vector<double> v;
      status = m.radon(tris, &v, &out->where);
      if (status != kOk) return status;
      for (size_t i = 0; i < m.region.triangles.size(); ++i)
        m.elements.push_back(
            {tris[5 * i], v[5 * i], {v[5 * i + 1], v[5 * i + 2], v[5 * i + 3], v[5 * i + 4]}});
      m.started = true;
    }
    int settled = kOk;
    for (int round = 0;; ++round) {
      double total = 0, err = 0;
      for (const auto &e : m.elements) {
        total += e.value();
        err += e.err();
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
      // The worst triangle and every one above its share of the tolerance.
      const double limit = tol * std::fabs(total) / m.region.area;
      size_t worst = 0;
      for (size_t i = 1; i < m.elements.size(); ++i)
        if (m.elements[i].err() > m.elements[worst].err()) worst = i;
      std::vector<Impl::Element> keep, split;
      for (size_t i = 0; i < m.elements.size(); ++i) {
        const auto &e = m.elements[i];
        if (i == worst || e.err() > limit * tri_area(e.t))
          split.push_back(e);
        else
          keep.push_back(e);
      }
      // Each child of a split triangle becomes an element: its own value
      // is known, its four children are evaluated.
      std::vector<Tri> tris;
      std::vector<Impl::Element> born;
      for (const auto &e : split) {
        const auto kids = split4(e.t);
        for (int k = 0; k < 4; ++k) {
          born.push_back({kids[k], e.kid[k], {}});
          for (const Tri &g : split4(kids[k])) tris.push_back(g);
        }
      }
      std::vector<double> v;
      status = m.radon(tris, &v, &out->where);
      if (status != kOk) return status;
      for (size_t i = 0; i < born.size(); ++i) {
        for (int k = 0; k < 4; ++k) born[i].kid[k] = v[4 * i + k];
        keep.push_back(born[i]);
      }
      m.elements = std::move(keep);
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
      std::vector<double> breaks;
      for (int i = 1; i < k; ++i) breaks.push_back(i);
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
                  SurfaceResult *out) {
  SurfaceQuadrature q(src, region);
  const int a = q.refine_area(area_tol, out);
  if (a != kOk && a != kNotSettled) return a;
  const int b = q.refine_boundary(boundary_tol, out);
  if (b != kOk) return b;
  return a;
}

}  // namespace sorvin::geometry
