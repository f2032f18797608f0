// Local regression: the rows of loess's and lowess's local polynomial
// fits, the breaks of those rows along a curve, and loess's interpolation
// weights over two covariates (geometry.h, "Local regression").
#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry {
namespace {

// The Hermite cubics on [0, 1]: values phi0(0) = 1, phi1(1) = 1, slopes
// psi0'(0) = 1, psi1'(1) = 1 (written as R writes them, for the same bits).
double phi0(double s) { return (1 - s) * (1 - s) * (1 + 2 * s); }
double phi1(double s) { return s * s * (3 - 2 * s); }
double psi0(double s) { return s * ((1 - s) * (1 - s)); }
double psi1(double s) { return -(s * s) * (1 - s); }

// Columns of the local design: the constant, the linear terms, for degree
// 2 the squares not dropped and (two covariates) the cross product.
int design_columns(const LocalData &d) {
  if (d.degree == 0) return 1;
  int p = 1 + d.dim;
  if (d.degree == 2) {
    for (int j = 0; j < d.dim; ++j) p += d.drop_square[j] ? 0 : 1;
    if (d.dim == 2) ++p;
  }
  return p;
}

bool valid_data(const LocalData &d) {
  if (d.x == nullptr || d.n < 1 || (d.dim != 1 && d.dim != 2) || d.degree < 0 || d.degree > 2)
    return false;
  if (!(std::isfinite(d.span) && d.span > 0)) return false;
  if (d.rule == Neighbours::kLowess && d.span > 1) return false;
  bool local = false;
  for (int j = 0; j < d.dim; ++j) local = local || !d.parametric[j];
  if (!local) return false;
  const long total = static_cast<long>(d.n) * d.dim;
  for (long i = 0; i < total; ++i)
    if (!std::isfinite(d.x[i])) return false;
  if (d.weights != nullptr)
    for (int i = 0; i < d.n; ++i)
      if (!(std::isfinite(d.weights[i]) && d.weights[i] >= 0)) return false;
  return true;
}

// The working arrays of one local fit, reused from point to point.
struct LocalWork {
  std::vector<double> dist, sorted, sw, a, v, beta, r, g;
  std::vector<int> nb;
  LocalWork(int n, int p)
      : dist(n), sorted(n), sw(n), a(static_cast<size_t>(n) * p), v(static_cast<size_t>(n) * p),
        beta(p), r(static_cast<size_t>(p) * p), g(n) {
    nb.reserve(n);
  }
};

}  // namespace

int local_neighbours(const LocalData &data) {
  if (data.n < 1 || !(std::isfinite(data.span) && data.span > 0)) return 0;
  double q = 0;
  if (data.rule == Neighbours::kLowess) {
    if (data.span > 1) return 0;
    // statsmodels' count: the fraction of n, less a rounding of 1e-10.
    q = std::floor(data.span * data.n + 1e-10);
  } else {
    q = std::floor(data.n * data.span);
  }
  if (q < 1) return 0;
  return q >= data.n ? data.n : static_cast<int>(q);
}

int local_rows(const LocalData &data, const double *points, int m, int coefficients, double *out,
               long row_stride, long obs_stride, int *failed) {
  if (failed != nullptr) *failed = -1;
  if (!valid_data(data) || m < 0 || (m > 0 && (points == nullptr || out == nullptr)) ||
      (coefficients != 1 && coefficients != data.dim + 1))
    return kBadArgument;
  const int n = data.n, dim = data.dim;
  for (long i = 0; i < static_cast<long>(m) * dim; ++i)
    if (!std::isfinite(points[i])) return kBadArgument;
  const int q = local_neighbours(data);
  if (q < 1) return kBadArgument;
  const int p = design_columns(data);
  try {
    LocalWork wk(n, p);
    double *dist = wk.dist.data();
    for (int k = 0; k < m; ++k) {
      double pt[2] = {points[k], dim == 2 ? points[static_cast<long>(m) + k] : 0.0};
      // Distances over the local covariates.
      for (int i = 0; i < n; ++i) {
        double s = 0;
        for (int j = 0; j < dim; ++j) {
          if (data.parametric[j]) continue;
          const double d = data.x[static_cast<long>(j) * n + i] - pt[j];
          s += d * d;
        }
        dist[i] = std::sqrt(s);
      }
      double h;
      if (q < n) {
        std::copy(dist, dist + n, wk.sorted.begin());
        std::nth_element(wk.sorted.begin(), wk.sorted.begin() + (q - 1), wk.sorted.end());
        h = wk.sorted[q - 1];
      } else {
        h = *std::max_element(dist, dist + n) * std::sqrt(data.span);
      }
      // The neighbours (d / h < 1, positive prior weight), their sqrt weights.
      wk.nb.clear();
      for (int i = 0; i < n; ++i) {
        const double r = dist[i] / h;
        const double w = data.weights ? data.weights[i] : 1.0;
        if (!(r < 1 && w > 0)) continue;
        const double t = 1 - r * (r * r);
        wk.sw[wk.nb.size()] = std::sqrt(w * (t * (t * t)));
        wk.nb.push_back(i);
      }
      const int nn = static_cast<int>(wk.nb.size());
      if (nn < p) {
        if (failed != nullptr) *failed = k;
        return kBadArgument;
      }
      // Offsets scaled by the largest in each column: a design of order 1
      // whatever the units (the coefficients are unscaled below).
      double scale[2] = {1, 1};
      for (int j = 0; j < dim; ++j) {
        double s = 0;
        for (int l = 0; l < nn; ++l)
          s = std::max(s, std::fabs(data.x[static_cast<long>(j) * n + wk.nb[l]] - pt[j]));
        scale[j] = s > 0 ? s : 1;
      }
      double *a = wk.a.data();  // nn x p, column-major
      for (int l = 0; l < nn; ++l) {
        const int i = wk.nb[l];
        double z[2] = {0, 0};
        for (int j = 0; j < dim; ++j) z[j] = (data.x[static_cast<long>(j) * n + i] - pt[j]) / scale[j];
        const double s = wk.sw[l];
        int c = 0;
        a[l + static_cast<long>(nn) * c++] = s;
        if (data.degree >= 1)
          for (int j = 0; j < dim; ++j) a[l + static_cast<long>(nn) * c++] = s * z[j];
        if (data.degree == 2) {
          for (int j = 0; j < dim; ++j)
            if (!data.drop_square[j]) a[l + static_cast<long>(nn) * c++] = s * (z[j] * z[j]);
          if (dim == 2) a[l + static_cast<long>(nn) * c++] = s * (z[0] * z[1]);
        }
      }
      // Householder QR, no pivoting: column c's reflector in v (rows c..),
      // R's upper triangle in r (p x p, column-major).
      double *v = wk.v.data(), *rr = wk.r.data();
      for (int c = 0; c < p; ++c) {
        double *ac = a + static_cast<long>(nn) * c;
        double norm0 = 0;
        for (int l = 0; l < nn; ++l) norm0 += ac[l] * ac[l];
        norm0 = std::sqrt(norm0);
        for (int e = 0; e < c; ++e) {  // apply the earlier reflectors
          const double *ve = v + static_cast<long>(nn) * e;
          double s = 0;
          for (int l = e; l < nn; ++l) s += ve[l] * ac[l];
          s *= wk.beta[e];
          for (int l = e; l < nn; ++l) ac[l] -= s * ve[l];
        }
        for (int e = 0; e < c; ++e) rr[e + p * c] = ac[e];
        double norm = 0;
        for (int l = c; l < nn; ++l) norm += ac[l] * ac[l];
        norm = std::sqrt(norm);
        if (!(norm > 1e-7 * norm0)) {
          if (failed != nullptr) *failed = k;
          return kBadArgument;
        }
        const double alpha = ac[c] > 0 ? -norm : norm;
        double *vc = v + static_cast<long>(nn) * c;
        for (int l = c; l < nn; ++l) vc[l] = ac[l];
        vc[c] -= alpha;
        double vv = 0;
        for (int l = c; l < nn; ++l) vv += vc[l] * vc[l];
        wk.beta[c] = 2 / vv;
        rr[c + p * c] = alpha;
      }
      for (int c = 0; c < coefficients; ++c) {
        double *o = out + (static_cast<long>(k) * coefficients + c) * row_stride;
        for (int j = 0; j < n; ++j) o[j * obs_stride] = 0;
        if (c >= p) continue;  // a local constant's gradient
        // g = R^-T e_c by forward substitution, then Q g (g below row p
        // is 0): the coefficient's row on the sqrt-weighted responses.
        double *g = wk.g.data();
        std::fill(g, g + nn, 0.0);
        g[c] = 1 / rr[c + p * c];
        for (int i = c + 1; i < p; ++i) {
          double s = 0;
          for (int l = c; l < i; ++l) s += rr[l + p * i] * g[l];
          g[i] = -s / rr[i + p * i];
        }
        for (int e = p - 1; e >= 0; --e) {
          const double *ve = v + static_cast<long>(nn) * e;
          double s = 0;
          for (int l = e; l < nn; ++l) s += ve[l] * g[l];
          s *= wk.beta[e];
          for (int l = e; l < nn; ++l) g[l] -= s * ve[l];
        }
        const double unscale = c == 0 ? 1.0 : 1.0 / scale[c - 1];
        for (int l = 0; l < nn; ++l) o[wk.nb[l] * obs_stride] = g[l] * wk.sw[l] * unscale;
      }
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int local_breaks(const double *x, int n, int q, bool with_data, std::vector<double> *out) {
  if (x == nullptr || out == nullptr || n < 1 || q < 1) return kBadArgument;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return kBadArgument;
  try {
    std::vector<double> xs(x, x + n);
    std::sort(xs.begin(), xs.end());
    std::vector<double> b;
    if (q < n) {
      b.reserve(static_cast<size_t>(2) * (n - q + 1) + (with_data ? n : 0));
      for (int i = 0; i + q - 1 < n; ++i) b.push_back((xs[i] + xs[i + q - 1]) / 2);
      for (int i = 0; i + q < n; ++i) b.push_back((xs[i] + xs[i + q]) / 2);
    } else {
      b.push_back((xs[0] + xs[n - 1]) / 2);
    }
    if (with_data) b.insert(b.end(), xs.begin(), xs.end());
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    *out = std::move(b);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int loess_blend(const double *z, int n, const double *leaves, int nl, const double *vx, int nv,
                double *w, int *leaf) {
  if (n < 0 || nl < 0 || nv < 0 || (n > 0 && (z == nullptr || w == nullptr || leaf == nullptr)))
    return kBadArgument;
  const double *lf = leaves, *v = vx;
  std::fill(w, w + static_cast<size_t>(n) * 3 * nv, 0.0);
  std::fill(leaf, leaf + n, 0);
  bool corners = true;
  try {
    // Each leaf's four edges: the vertices on them, in order along the edge.
    std::vector<std::vector<int>> on(static_cast<size_t>(nl) * 4);
    std::vector<int> corner(static_cast<size_t>(nl) * 4, -1);
    for (int l = 0; l < nl; ++l) {
      const double c[4] = {lf[l], lf[nl + l], lf[2 * nl + l], lf[3 * nl + l]};
      for (int e = 0; e < 4; ++e) {
        const int j = e < 2 ? 0 : 1, r = 1 - j;  // j fixed, r runs
        const double fixed = e == 0 ? c[0] : e == 1 ? c[2] : e == 2 ? c[1] : c[3];
        const double lo = c[r], hi = c[2 + r];
        std::vector<int> &list = on[static_cast<size_t>(l) * 4 + e];
        for (int k = 0; k < nv; ++k)
          if (v[j * nv + k] == fixed && v[r * nv + k] >= lo && v[r * nv + k] <= hi)
            list.push_back(k);
        std::stable_sort(list.begin(), list.end(),
                         [&](int a, int b) { return v[r * nv + a] < v[r * nv + b]; });
        if (list.size() < 2) corners = false;
      }
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          const double px = c[2 * a], py = c[1 + 2 * b];
          for (int k = 0; k < nv && corner[l * 4 + a * 2 + b] < 0; ++k)
            if (v[k] == px && v[nv + k] == py) corner[l * 4 + a * 2 + b] = k;
          if (corner[l * 4 + a * 2 + b] < 0) corners = false;
        }
    }
    if (!corners) return kBadArgument;
    auto add = [&](int i, int col, double value) {
      double &cell = w[i + static_cast<size_t>(n) * col];
      cell = cell + value;
    };
    // The edge terms at u along edge e of leaf l: the value (fac times)
    // and the cross derivative (gfac times).
    auto edge = [&](int i, int l, int e, double u, double fac, double gfac) {
      const int j = e < 2 ? 0 : 1, r = 1 - j;
      const std::vector<int> &list = on[static_cast<size_t>(l) * 4 + e];
      const int m = static_cast<int>(list.size());
      // R's findInterval(u, pos, rightmost.closed = TRUE, all.inside = TRUE)
      int k = 0;
      while (k + 1 < m && v[r * nv + list[k + 1]] <= u) ++k;
      k = std::min(k, m - 2);
      const double p0 = v[r * nv + list[k]], h = v[r * nv + list[k + 1]] - p0;
      const double q = (u - p0) / h;
      const int a = 3 * list[k], b = 3 * list[k + 1];
      add(i, a, fac * phi0(q));
      add(i, b, fac * phi1(q));
      add(i, a + 1 + r, fac * h * psi0(q));
      add(i, b + 1 + r, fac * h * psi1(q));
      add(i, a + 1 + j, gfac * phi0(q));
      add(i, b + 1 + j, gfac * phi1(q));
    };
    for (int i = 0; i < n; ++i) {
      const double zx = z[i], zy = z[n + i];
      for (int l = 0; l < nl; ++l) {
        const double x0 = lf[l], y0 = lf[nl + l], x1 = lf[2 * nl + l], y1 = lf[3 * nl + l];
        if (!(zx >= x0 && zx <= x1 && zy >= y0 && zy <= y1)) continue;
        leaf[i] = l + 1;
        const double hx = x1 - x0, hy = y1 - y0;
        const double s = (zx - x0) / hx, t = (zy - y0) / hy;
        edge(i, l, 0, zy, phi0(s), hx * psi0(s));
        edge(i, l, 1, zy, phi1(s), hx * psi1(s));
        edge(i, l, 2, zx, phi0(t), hy * psi0(t));
        edge(i, l, 3, zx, phi1(t), hy * psi1(t));
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            const int c = 3 * corner[l * 4 + a * 2 + b];
            const double fs = a ? phi1(s) : phi0(s), ft = b ? phi1(t) : phi0(t);
            const double gs = hx * (a ? psi1(s) : psi0(s)), gt = hy * (b ? psi1(t) : psi0(t));
            add(i, c, -fs * ft);
            add(i, c + 1, -gs * ft);
            add(i, c + 2, -fs * gt);
          }
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}


namespace {

// sum a_i b_i in four accumulators (independent chains, and loops the
// compiler can vectorize without reassociating anything itself).
double sum_prod(const double *a, const double *b, int n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// A one-covariate local fit with its data sorted: the compiled source of
// local_curve_rows and local_curve_kappa.
struct LocalCurve {
  const LocalData &d;
  int n = 0, q = 0, p = 0;
  bool all = false;      // q >= n: every point, radius sqrt(span) times the largest distance
  double root = 1;       // sqrt(span) over the whole data
  int threads = 1;       // threads a batch of points is shared among
  std::vector<double> xs, prior, scale;  // sorted x, their prior weights and scales
  std::vector<int> perm;                 // sorted position -> observation
  // The working arrays of one thread, per point over the window: weights,
  // sqrt weights and their slopes, the offsets, the design and its QR.
  struct Scratch {
    std::vector<double> sw, a, v, beta, r, g, f, wt, dwt, ones;
  };
  std::vector<Scratch> scratch;  // one per thread
  std::vector<double> spare;  // u where only u' is asked for
  int failed = -1;
  double failed_at = 0;

  explicit LocalCurve(const LocalData &data) : d(data) {}

  int setup(const double *sc) {
    n = d.n;
    q = local_neighbours(d);
    if (q < 1) return kBadArgument;
    p = design_columns(d);
    all = q >= n;
    root = std::sqrt(d.span);
    perm.resize(n);
    for (int i = 0; i < n; ++i) perm[i] = i;
    std::stable_sort(perm.begin(), perm.end(), [&](int i, int j) { return d.x[i] < d.x[j]; });
    xs.resize(n);
    prior.resize(n);
    scale.resize(n);
    for (int k = 0; k < n; ++k) {
      const int i = perm[k];
      xs[k] = d.x[i];
      prior[k] = d.weights ? d.weights[i] : 1.0;
      scale[k] = sc ? sc[i] : 1.0;
    }
    const int w = all ? n : q;
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    threads = d.threads > 0 ? std::min(d.threads, kMaxLocalThreads)
                            : std::clamp(hardware, 1, 4);
    scratch.resize(threads);
    for (Scratch &sc : scratch) {
      sc.sw.resize(w);
      sc.wt.resize(w);
      sc.dwt.resize(w);
      sc.f.resize(w);
      sc.g.resize(w);
      sc.ones.assign(w, 1.0);
      // At least two columns of scratch for the derivative's sums.
      sc.a.resize(static_cast<size_t>(w) * std::max(p, 2));
      sc.v.resize(static_cast<size_t>(w) * std::max(p, 2));
      sc.beta.resize(p);
      sc.r.resize(static_cast<size_t>(p) * p);
    }
    return kOk;
  }

  // The rows at m points t into u and du (columns of n, du may be
  // nullptr): row() at each, the points cut into contiguous runs shared
  // among the threads (each its own scratch, so every column is the same
  // bits whatever the threads).  -1, or the first point where the local
  // design is rank deficient.  A thread that cannot be started leaves its
  // run to the calling thread.
  int rows(const double *t, int m, double *u, double *du) {
    const size_t nn = static_cast<size_t>(n);
    // At least 16 points a thread: a thread's start costs about a point's rows.
    const int use = std::max(1, std::min(threads, m / 16));
    std::vector<int> first(use, -1);
    auto run = [&](int k) {
      const int a = static_cast<int>(static_cast<long>(m) * k / use);
      const int b = static_cast<int>(static_cast<long>(m) * (k + 1) / use);
      for (int i = a; i < b; ++i)
        if (!row(t[i], u + i * nn, du ? du + i * nn : nullptr, scratch[k])) {
          first[k] = i;
          return;
        }
    };
    detail::share_runs(use, run);
    for (int k = 0; k < use; ++k)
      if (first[k] >= 0) return first[k];
    return -1;
  }

  // The rows at t into u (n numbers, the data's order, times scale) and
  // du (or nullptr).  false where the local design is rank deficient.
  // Every loop runs over the whole window (a point at the radius or of
  // prior weight 0 is a zero row of the design, which changes no
  // reflector), straight and without branches, its sums in four
  // accumulators.
  bool row(double t, double *u, double *du, Scratch &ws) const {
    std::vector<double> &sw = ws.sw, &a = ws.a, &v = ws.v, &beta = ws.beta, &r = ws.r,
                        &g = ws.g, &f = ws.f, &wt = ws.wt, &dwt = ws.dwt, &ones = ws.ones;
    int lo = 0, hi = all ? 0 : n - q;
    while (lo < hi) {  // the first window whose left end is no farther than x_(a+q)
      const int mid = lo + (hi - lo) / 2;
      if (std::fabs(t - xs[mid]) > std::fabs(xs[mid + q] - t))
        lo = mid + 1;
      else
        hi = mid;
    }
    const int start = lo, stop = all ? n : lo + q, w = stop - start;
    const double dl = std::fabs(t - xs[start]), dr = std::fabs(xs[stop - 1] - t);
    double h = std::max(dl, dr), dh;
    // h' by the farther end (at a tie, a break of h', the left side's).
    if (dl > dr)
      dh = t >= xs[start] ? 1.0 : -1.0;
    else
      dh = xs[stop - 1] >= t ? -1.0 : 1.0;
    if (all) {
      h *= root;
      dh *= root;
    }
    const double ih = 1 / h;
    const double *xw = &xs[start], *pw = &prior[start];
    double *off = f.data();  // x - t, then z = (x - t) / s
    // The neighbours (weight > 0) and their largest offset, in the same pass.
    int nn = 0;
    double s = 0;
    for (int l = 0; l < w; ++l) {
      const double d = xw[l] - t, rr = std::fabs(d) * ih;
      const double c0 = 1 - rr * (rr * rr);
      const double c = rr < 1 && pw[l] > 0 ? c0 : 0.0;
      wt[l] = pw[l] * (c * (c * c));
      sw[l] = std::sqrt(wt[l]);
      // K'(r) r' with K'(r) = -9 r^2 (1 - r^3)^2, r' = (-sign(x - t) - r h') / h.
      const double sgn = d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0;
      dwt[l] = pw[l] * (-9 * rr * rr * (c * c)) * ((-sgn - rr * dh) * ih);
      off[l] = d;
      const bool in = wt[l] > 0;
      nn += in ? 1 : 0;
      s = std::max(s, in ? std::fabs(d) : 0.0);
    }
    if (nn < p) return false;
    if (!(s > 0)) s = 1;
    const double is = 1 / s;
    for (int l = 0; l < w; ++l) off[l] *= is;
    const double *z = off;
    // The sqrt-weighted design: sw, sw z, sw z^2.
    for (int l = 0; l < w; ++l) a[l] = sw[l];
    if (p > 1)
      for (int l = 0; l < w; ++l) a[w + l] = sw[l] * z[l];
    if (p > 2)
      for (int l = 0; l < w; ++l) a[2 * static_cast<size_t>(w) + l] = sw[l] * (z[l] * z[l]);
    // Householder QR without pivoting, as local_rows.
    for (int c = 0; c < p; ++c) {
      double *ac = &a[static_cast<size_t>(w) * c];
      const double norm0 = std::sqrt(sum_prod(ac, ac, w));
      for (int e = 0; e < c; ++e) {
        const double *ve = &v[static_cast<size_t>(w) * e];
        const double sum = beta[e] * sum_prod(ve + e, ac + e, w - e);
        for (int l = e; l < w; ++l) ac[l] -= sum * ve[l];
      }
      for (int e = 0; e < c; ++e) r[e + p * c] = ac[e];
      // The first column has no reflector before it: its norm is norm0.
      const double norm = c == 0 ? norm0 : std::sqrt(sum_prod(ac + c, ac + c, w - c));
      if (!(norm > 1e-7 * norm0)) return false;
      const double alpha = ac[c] > 0 ? -norm : norm;
      double *vc = &v[static_cast<size_t>(w) * c];
      std::fill(vc, vc + c, 0.0);
      for (int l = c; l < w; ++l) vc[l] = ac[l];
      vc[c] -= alpha;
      beta[c] = 2 / sum_prod(vc + c, vc + c, w - c);
      r[c + p * c] = alpha;
    }
    // g = R^-T e_1, then Q g: the value's row on the sqrt-weighted responses.
    std::fill(g.begin(), g.begin() + w, 0.0);
    double rt[3] = {0, 0, 0};
    rt[0] = 1 / r[0];
    for (int i = 1; i < p; ++i) {
      double sum = 0;
      for (int l = 0; l < i; ++l) sum += r[l + p * i] * rt[l];
      rt[i] = -sum / r[i + p * i];
    }
    for (int i = 0; i < p; ++i) g[i] = rt[i];
    for (int e = p - 1; e >= 0; --e) {
      const double *ve = &v[static_cast<size_t>(w) * e];
      const double sum = beta[e] * sum_prod(ve + e, &g[e], w - e);
      for (int l = e; l < w; ++l) g[l] -= sum * ve[l];
    }
    std::fill(u, u + n, 0.0);
    const int *pm = &perm[start];
    const double *sc = &scale[start];
    for (int l = 0; l < w; ++l) u[pm[l]] = sc[l] * (g[l] * sw[l]);
    if (du == nullptr) return true;
    // R^-1 y and R^-T y for an upper-triangular R (p <= 3), in place.
    auto back = [&](double *y) {
      for (int i = p - 1; i >= 0; --i) {
        double sum = y[i];
        for (int l = i + 1; l < p; ++l) sum -= r[i + p * l] * y[l];
        y[i] = sum / r[i + p * i];
      }
    };
    auto fwd = [&](double *y) {
      for (int i = 0; i < p; ++i) {
        double sum = y[i];
        for (int l = 0; l < i; ++l) sum -= r[l + p * i] * y[l];
        y[i] = sum / r[i + p * i];
      }
    };
    // gamma = A^-1 e_1 = R^-1 R^-T e_1; f = X gamma, f' = X' gamma with
    // X = (1, z, z^2), X' = (0, -1, -2z) / s.
    double gm[3] = {rt[0], rt[1], rt[2]};
    back(gm);
    double *fx = g.data(), *fd = a.data(), *wf = a.data() + w, *mix = v.data();
    for (int l = 0; l < w; ++l) {
      fx[l] = gm[0] + z[l] * (gm[1] + z[l] * gm[2]);
      fd[l] = -is * (gm[1] + 2 * z[l] * gm[2]);
      wf[l] = wt[l] * fx[l];
      mix[l] = dwt[l] * fx[l] + wt[l] * fd[l];
    }
    // dA gamma = sum X'_l W_l f_l + X_l (W'_l f_l + W_l f'_l).
    double vec[3] = {0, 0, 0};
    double *zz = v.data() + w;  // z^2
    for (int l = 0; l < w; ++l) zz[l] = z[l] * z[l];
    vec[0] = sum_prod(mix, ones.data(), w);
    if (p > 1) vec[1] = -is * sum_prod(wf, ones.data(), w) + sum_prod(z, mix, w);
    if (p > 2) vec[2] = -2 * is * sum_prod(wf, z, w) + sum_prod(zz, mix, w);
    // gamma' = -A^-1 (dA gamma).
    fwd(vec);
    back(vec);
    std::fill(du, du + n, 0.0);
    for (int l = 0; l < w; ++l) {
      const double xg = vec[0] + z[l] * (vec[1] + z[l] * vec[2]);
      du[pm[l]] = sc[l] * (dwt[l] * fx[l] + wt[l] * (fd[l] - xg));
    }
    return true;
  }

  // The engine's callbacks: u; u' (u computed alongside into scratch);
  // both together, the quadrature's one call per batch of nodes.
  int batch(const double *x, int m, double *u, double *du) {
    int bad = -1;
    try {
      bad = rows(x, m, u, du);
    } catch (const std::bad_alloc &) {
      return kNoMemory;
    }
    if (bad >= 0) {
      failed = bad;
      failed_at = x[bad];
      return kBadArgument;
    }
    return kOk;
  }
  static int eval(void *context, const double *x, int m, double *out) {
    return static_cast<LocalCurve *>(context)->batch(x, m, out, nullptr);
  }
  static int deriv(void *context, const double *x, int m, double *out) {
    auto *self = static_cast<LocalCurve *>(context);
    try {
      self->spare.resize(static_cast<size_t>(m) * self->n);
    } catch (const std::bad_alloc &) {
      return kNoMemory;
    }
    return self->batch(x, m, self->spare.data(), out);
  }
  static int both(void *context, const double *x, int m, double *out, double *dout) {
    return static_cast<LocalCurve *>(context)->batch(x, m, out, dout);
  }
};

bool valid_curve_data(const LocalData &data, const double *scale) {
  if (!valid_data(data) || data.dim != 1 || data.parametric[0]) return false;
  if (scale != nullptr)
    for (int i = 0; i < data.n; ++i)
      if (!(std::isfinite(scale[i]) && scale[i] > 0)) return false;
  return true;
}

}  // namespace

int local_curve_rows(const LocalData &data, const double *scale, const double *t, int m,
                     double *u, double *du, int *failed) {
  if (failed != nullptr) *failed = -1;
  if (!valid_curve_data(data, scale) || m < 0 || (m > 0 && (t == nullptr || u == nullptr)))
    return kBadArgument;
  for (int k = 0; k < m; ++k)
    if (!std::isfinite(t[k])) return kBadArgument;
  try {
    LocalCurve lc(data);
    if (lc.setup(scale) != kOk) return kBadArgument;
    const int bad = lc.rows(t, m, u, du);
    if (bad >= 0) {
      if (failed != nullptr) *failed = bad;
      return kBadArgument;
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int local_curve_kappa(const LocalData &data, const double *scale, double from, double to,
                      const Policy &policy, KappaResult *out, bool with_data) {
  return local_curve_kappa(data, scale, from, to, policy, out, with_data, nullptr, nullptr);
}

int local_curve_kappa(const LocalData &data, const double *scale, double from, double to,
                      const Policy &policy, KappaResult *out, bool with_data, DfLater late,
                      void *late_context) {
  if (out == nullptr || !valid_curve_data(data, scale) || !std::isfinite(from) ||
      !std::isfinite(to) || !(from < to))
    return kBadArgument;
  try {
    LocalCurve lc(data);
    if (lc.setup(scale) != kOk) return kBadArgument;
    std::vector<double> breaks;
    const int made = local_breaks(lc.xs.data(), lc.n, lc.q, with_data, &breaks);
    if (made != kOk) return made;
    // The Gauss 3-point rule is exact only on pieces short beside the
    // bandwidth: every piece longer than 1/16 of the smallest radius is cut
    // into equal parts no longer than that.  The radius at t is at least
    // half the span of the q nearest (sqrt(span) times half the range when
    // q >= n), so at least half the narrowest window's span.
    double hmin = INFINITY;
    if (lc.all)
      hmin = 0.5 * lc.root * (lc.xs[lc.n - 1] - lc.xs[0]);
    else
      for (int a = 0; a + lc.q <= lc.n; ++a)
        hmin = std::min(hmin, 0.5 * (lc.xs[a + lc.q - 1] - lc.xs[a]));
    if (hmin > 0) {
      const double most = hmin / 16;
      std::vector<double> ends{from};
      for (double b : breaks)
        if (b > from && b < to) ends.push_back(b);
      ends.push_back(to);
      std::vector<double> cut;
      for (size_t i = 0; i + 1 < ends.size(); ++i) {
        const double w = ends[i + 1] - ends[i];
        const double parts = std::ceil(w / most);
        if (i > 0) cut.push_back(ends[i]);
        for (double k = 1; k < parts; ++k) cut.push_back(ends[i] + w * (k / parts));
      }
      breaks = std::move(cut);
    }
    Source src;
    src.p = lc.n;
    src.dim = 1;
    src.eval = &LocalCurve::eval;
    src.deriv = &LocalCurve::deriv;
    src.both = &LocalCurve::both;
    src.context = &lc;
    // The radius, and so every weight, is continuous at the breaks (kinks
    // only), and the rows are analytic between them on the scale of the
    // bandwidth, far longer than a piece once there are many.
    src.continuous = true;
    src.short_pieces = true;
    const int status =
        detail::curve_kappa_late(src, from, to, breaks, policy, out, late, late_context);
    if (status == kBadArgument && lc.failed >= 0) out->where[0] = lc.failed_at;
    return status;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

}  // namespace sorvin::geometry
