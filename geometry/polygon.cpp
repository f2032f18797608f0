// Polygon geometry for surface regions: cleaning, the simplicity test,
// orientation, triangulation, point in polygon and the convex hull.
#include <algorithm>
#include <cmath>
#include <new>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

// Twice the signed area of the triangle abc: > 0 for a left turn.
double orient(Point a, Point b, Point c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}
int sign(double v) { return (v > 0) - (v < 0); }
bool same(Point a, Point b) { return a.x == b.x && a.y == b.y; }

// Whether r (collinear with pq) lies in the box of pq.
bool within(Point p, Point q, Point r) {
  return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
         r.y <= std::max(p.y, q.y);
}

// Whether the closed segments ab and cd share a point.
bool segments_meet(Point a, Point b, Point c, Point d) {
  // Each sign tells on which side of the other segment's line an endpoint lies; 0 means it is on
  // that line.
  const int d1 = sign(orient(c, d, a)), d2 = sign(orient(c, d, b));
  const int d3 = sign(orient(a, b, c)), d4 = sign(orient(a, b, d));
  // A proper crossing: each segment's ends lie strictly on opposite sides of the other's line.
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  // What remains is touching or collinear overlap, where some endpoint lies on the other segment.
  // The box test suffices because a zero sign already puts the point on the line.
  return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) ||
         (d3 == 0 && within(a, b, c)) || (d4 == 0 && within(a, b, d));
}

}  // namespace

// The shoelace sum, positive for counterclockwise order: the unit square taken from (0,0) through
// (1,0) gives 0 + 1 + 1 + 0 = 2.
double signed_area2(const Polygon &v) {
  const size_t k = v.size();
  if (k < 3) return 0;
  double s = 0;
  for (size_t i = 0; i < k; ++i) {
    const Point a = v[i], b = v[(i + 1) % k];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

Polygon clean_polygon(Polygon v) {
  // One vertex at a time, as dropping one can make its neighbour flat.
  for (;;) {
    const size_t k = v.size();
    if (k < 3) return {};
    // k serves as "nothing to drop", since no index reaches it.
    size_t drop = k;
    for (size_t i = 0; i < k && drop == k; ++i) {
      const Point prv = v[(i + k - 1) % k], cur = v[i], nxt = v[(i + 1) % k];
      // A zero turn covers spikes that fold back as well as straight runs. Indices wrap, so a
      // closing vertex equal to the first goes too.
      if (same(cur, nxt) || orient(prv, cur, nxt) == 0) drop = i;
    }
    if (drop == k) return v;
    v.erase(v.begin() + static_cast<long>(drop));
  }
}

// Expects a cleaned polygon: neighbouring edges are skipped, so a fold back along the previous
// edge would go unnoticed here. A vertex touching a distant edge counts as a meeting.
bool polygon_is_simple(const Polygon &v) {
  const size_t k = v.size();
  for (size_t i = 0; i + 1 < k; ++i)
    for (size_t j = i + 1; j < k; ++j) {
      if (j == i + 1 || (i == 0 && j == k - 1)) continue;  // neighbours share a vertex
      if (segments_meet(v[i], v[(i + 1) % k], v[j], v[(j + 1) % k])) return false;
    }
  return true;
}

void make_ccw(Polygon &v) {
  if (signed_area2(v) < 0) std::reverse(v.begin(), v.end());
}

// Only local left turns are tested, so clockwise input gives false, while a pentagram, winding
// twice, would pass. Callers therefore settle simplicity first.
bool is_convex(const Polygon &v) {
  const size_t k = v.size();
  if (k < 3) return false;
  for (size_t i = 0; i < k; ++i)
    if (!(orient(v[i], v[(i + 1) % k], v[(i + 2) % k]) > 0)) return false;
  return true;
}

// Ear clipping on a simple, counterclockwise polygon; triangles hold indices into v. On failure
// out may keep a partial list.
int triangulate(const Polygon &v, std::vector<Triangle> *out) {
  try {
    out->clear();
    const int k = static_cast<int>(v.size());
    if (k < 3) return kNoTriangles;
    if (is_convex(v)) {  // a fan from the first vertex
      for (int i = 1; i + 1 < k; ++i) out->push_back({0, i, i + 1});
      return kOk;
    }
    std::vector<int> idx(k);
    for (int i = 0; i < k; ++i) idx[i] = i;
    // Each round removes one vertex, so k vertices end as k - 2 triangles, the last one pushed
    // after the loop.
    while (idx.size() > 3) {
      const int m = static_cast<int>(idx.size());
      bool clipped = false;
      for (int t = 0; t < m && !clipped; ++t) {
        const int a = idx[(t + m - 1) % m], b = idx[t], c = idx[(t + 1) % m];
        if (orient(v[a], v[b], v[c]) <= 0) continue;  // a reflex or flat corner
        bool empty = true;
        for (int o : idx) {
          if (o == a || o == b || o == c) continue;
          // Boundary points count as inside, so a vertex lying on the would-be diagonal also
          // blocks the ear.
          if (orient(v[a], v[b], v[o]) >= 0 && orient(v[b], v[c], v[o]) >= 0 &&
              orient(v[c], v[a], v[o]) >= 0) {
            empty = false;
            break;
          }
        }
        if (!empty) continue;
        out->push_back({a, b, c});
        // m and t are stale after this erase; setting clipped ends the scan before they are used
        // again.
        idx.erase(idx.begin() + t);
        clipped = true;
      }
      // Without this exit a pass that finds no ear would repeat forever.
      if (!clipped) return kNoTriangles;
    }
    out->push_back({idx[0], idx[1], idx[2]});
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

bool in_polygon(Point p, const Polygon &v) {
  const size_t k = v.size();
  double scale = 0;
  for (const Point &q : v) scale = std::max({scale, std::fabs(q.x), std::fabs(q.y)});
  // The tolerance grows with the coordinates: a largest magnitude of 1000 gives about 1e-6.
  const double eps = 1e-9 * (scale + 1);
  bool inside = false;
  for (size_t i = 0; i < k; ++i) {
    const Point a = v[i], b = v[(i + 1) % k];
    // On the edge, to a relative 1e-9.
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    // cross is the distance from the edge's line times len, so this compares the distance with eps
    // without dividing by a possibly zero len.
    if (std::fabs(cross) <= eps * len && p.x >= std::min(a.x, b.x) - eps &&
        p.x <= std::max(a.x, b.x) + eps && p.y >= std::min(a.y, b.y) - eps &&
        p.y <= std::max(a.y, b.y) + eps)
      return true;
    // Even-odd crossings of the ray to the right.
    if ((a.y > p.y) != (b.y > p.y)) {
      // The ends differ in the test above, so the divisor is not zero. A vertex level with p
      // counts as below, so a ray through it is not counted twice where the boundary passes
      // upward.
      const double xc = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < xc) inside = !inside;
    }
  }
  return inside;
}

Polygon convex_hull(std::vector<Point> pts) {
  // NaN has to go before the sort, whose comparison would otherwise not be a consistent order.
  pts.erase(std::remove_if(pts.begin(), pts.end(),
                           [](Point q) { return !std::isfinite(q.x) || !std::isfinite(q.y); }),
            pts.end());
  std::sort(pts.begin(), pts.end(),
            [](Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  pts.erase(std::unique(pts.begin(), pts.end(), same), pts.end());
  if (pts.size() < 3) return pts;
  // Room for both chains: the lower holds at most all points, the upper adds at most all but one.
  Polygon h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {  // lower chain
    while (k >= 2 && orient(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  // The first decrement skips the rightmost point, already stored. The bound lower keeps the pops
  // from eating into the lower chain. Collinear input leaves just its two end points.
  for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {  // upper chain
    while (k >= lower && orient(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  h.resize(k - 1);  // the last point is the first
  return h;
}

// The order matters: the simplicity test needs cleaned vertices, and triangulation needs a simple
// counterclockwise polygon. out is written only once everything has succeeded.
int make_region(const Polygon &vertices, Region *out) {
  try {
    for (const Point &q : vertices)
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return kBadArgument;
    Polygon v = clean_polygon(vertices);
    if (v.size() < 3) return kZeroArea;
    if (!polygon_is_simple(v)) return kNotSimple;
    Point lo = v[0], hi = v[0];
    for (const Point &q : v) {
      lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
      hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
    }
    const double a2 = signed_area2(v);
    // The limit is relative to the bounding box: a 10 by 10 box needs more than about 1e-10. The
    // negated comparison also refuses NaN from overflow.
    if (!(std::fabs(a2) > 1e-12 * ((hi.x - lo.x) * (hi.y - lo.y) + 1e-300))) return kZeroArea;
    make_ccw(v);
    std::vector<Triangle> tri;
    const int status = triangulate(v, &tri);
    if (status != kOk) return status;
    out->vertices = std::move(v);
    out->triangles = std::move(tri);
    out->lo = lo;
    out->hi = hi;
    // a2 was taken before the reorientation and may be negative.
    out->area = std::fabs(a2) / 2;
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int rectangle_region(Point lo, Point hi, Region *out) {
  // Written as negations so that NaN bounds are refused along with equal or swapped ones.
  if (!(lo.x < hi.x) || !(lo.y < hi.y)) return kZeroArea;
  return make_region({{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}}, out);
}

namespace {

// n equally spaced values from a to b, the last b exactly (as R's seq and
// numpy's linspace give them).
void spaced(double a, double b, int n, std::vector<double> *out) {
  out->resize(static_cast<size_t>(n));
  // Needs n >= 2, which region_grid checks before calling.
  const double step = (b - a) / (n - 1);
  for (int i = 0; i < n; ++i) (*out)[static_cast<size_t>(i)] = a + i * step;
  out->back() = b;
}

}  // namespace

int region_grid(Point lo, Point hi, int nx, int ny, const Polygon &v, std::vector<double> *gx,
                std::vector<double> *gy, std::vector<unsigned char> *inside) {
  if (nx < 2 || ny < 2 || v.size() < 3 || !std::isfinite(lo.x) || !std::isfinite(lo.y) ||
      !std::isfinite(hi.x) || !std::isfinite(hi.y))
    return kBadArgument;
  for (const Point &q : v)
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return kBadArgument;
  try {
    spaced(lo.x, hi.x, nx, gx);
    spaced(lo.y, hi.y, ny, gy);
    // x runs fastest: with nx = 3, the point i = 2, j = 1 is at index 5. Widening before
    // multiplying avoids int overflow.
    inside->resize(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        (*inside)[static_cast<size_t>(i) + static_cast<size_t>(nx) * j] =
            in_polygon({(*gx)[static_cast<size_t>(i)], (*gy)[static_cast<size_t>(j)]}, v);
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

}  // namespace sorvin::geometry
