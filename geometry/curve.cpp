// Curve length: adaptive Gauss-Kronrod 7-15 on |T'| between breaks, the
// reversal and closure checks, and the plain arc sum.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry {
namespace {

using detail::call;
using detail::chord;
using detail::call_both;
using detail::derivative_weights;
using detail::dot;
using detail::norm;

// Kronrod nodes on [-1, 1] (the positive half, largest first; 0 last)
// with their weights, and the weights of the Gauss nodes among them
// (every second one: xk[1], xk[3], xk[5], 0).
constexpr double xk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                          0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                          0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                          0.207784955007898467600689403773245, 0.0};
constexpr double wk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                          0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                          0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                          0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double wg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                          0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

constexpr int kNodes = 15;  // the most nodes of any rule

// Node k (increasing) of [-1, 1] with its weight and its companion's
// weight (0 off the companion's nodes): Kronrod 15 with Gauss 7, or
// Gauss 3 (nodes 0, +-sqrt(3/5), weights 8/9, 5/9) with the midpoint rule
// on its middle node.
struct NodeRule {
  int nodes = kNodes;
  bool kronrod = true;  // QUADPACK's scaling of the error fits this pair only
  double s[kNodes], k[kNodes], g[kNodes];
  explicit NodeRule(bool gauss3) {
    if (gauss3) {
      nodes = 3;
      kronrod = false;
      const double r = 0.774596669241483377035853079956480;  // sqrt(3/5)
      const double s3[3] = {-r, 0.0, r}, k3[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9}, g3[3] = {0, 2, 0};
      for (int i = 0; i < 3; ++i) {
        s[i] = s3[i];
        k[i] = k3[i];
        g[i] = g3[i];
      }
      return;
    }
    for (int i = 0; i < kNodes; ++i) {
      const int j = i < 7 ? i : 14 - i;  // index into the half tables
      s[i] = i < 7 ? -xk[j] : xk[j];
      k[i] = wk[j];
      g[i] = (j % 2 == 1) ? wg[j / 2] : 0.0;
    }
  }
};
const NodeRule &rule(bool gauss3 = false) {
  static const NodeRule r(false), r3(true);  // constant tables: no state
  return gauss3 ? r3 : r;
}

}  // namespace

struct CurveQuadrature::Impl {
  struct Interval {
    double a, b, k15, err;
    int piece;
    double parent = NAN;         // kGauss3 halves: the value of the interval halved
    double turn, ta, tb;         // largest chord between its nodes, and where
    double umin, xmin;           // smallest |u| at its nodes, and where
    std::vector<double> t0, t1;  // T at its first and last node
  };
  // The arc-sum rule's state of one piece: T at its steps + 1 points, the
  // last row of its Romberg table, its extrapolated value and error.
  struct Piece {
    double a, b;
    long steps = 0;
    std::vector<double> T;
    double row[4] = {0, 0, 0, 0};
    int columns = 0;
    int levels = 0;
    double value = 0, err = INFINITY;
    double umin = INFINITY, xmin = 0;
    std::vector<double> right_side;  // T just right of its start where T jumps there
  };
  Source src;
  double from, to;
  std::vector<double> ends;  // from, the breaks inside, to
  long max_intervals;
  bool arcs = false;
  bool gauss3 = false;  // CurveRule::kGauss3
  const NodeRule &nodes(const Interval &) const { return rule(gauss3); }
  std::vector<Piece> pieces;
  std::vector<Interval> intervals;
  double umax = 0;
  bool started = false;
  bool bad = false;
  Work work;

  // The difference step: 2e-5 of the interval.  The fourth-order
  // difference's truncation, (h/s)^4 / 30 on a scale s of u, stays below
  // 1e-12 while u varies on scales down to 1/100 of the interval (u may
  // wiggle where |T'| does not, so the quadrature does not shrink the
  // intervals there); rounding, about 1e-16 / (h/s), near 5e-12.  At
  // least 2e-8 of the piece, so that rounding stays bounded where the
  // intervals are short.
  double step(const Interval &iv) const {
    return 2e-5 * std::max(iv.b - iv.a, 1e-3 * (ends[iv.piece + 1] - ends[iv.piece]));
  }
  // Rows polynomial of a known degree between the breaks: u on each piece
  // is the interpolant through its deg + 1 Chebyshev points (zs, their u
  // in zu), evaluated once; the quadrature's nodes cost no evaluations.
  bool recon = false;
  int deg = 0;
  std::vector<double> zs, zu;
  int sample(double *where);
  void interpolate(int piece, double x, double *u, double *du) const;
  int evaluate(std::vector<Interval> &todo, double *where);
  int unit(const std::vector<double> &x, std::vector<double> *T, double *where,
           const std::vector<size_t> *owner = nullptr, int piece = -1,
           std::vector<double> *lens = nullptr);
  std::vector<double> checks, check_u;  // check points of the pieces and their u
  bool degree_holds() const;
  // unit() at points of one piece: from its interpolant where the rows
  // are reconstructed.
  int unit_on(int piece, const std::vector<double> &x, std::vector<double> *T, double *where) {
    return unit(x, T, where, nullptr, recon ? piece : -1);
  }
  int finish(CurveResult *out);
  int jumps_between(CurveResult *out);
  int jump_sides(double *where);
  bool jumps_at(size_t i) const;
  std::vector<double> jump_T;  // T at b -+ delta, b -+ 2 delta of each break
  void add_jump(CurveResult *out, double b, const double *left, const double *right);
  int bisect(int piece, double a, double b, std::vector<double> Ta, std::vector<double> Tb,
             double *where);
  // Jumps the quadrature found where no break was declared: each becomes
  // a break, and the arc sums start again with it (at most kMaxFound).
  int found = 0;
  double offset(double b) const;
  int locate(double a, double b, std::vector<double> Ta, std::vector<double> Tb, double *jump,
             double *where);
  int scan(const std::vector<size_t> &which, std::vector<double> *jumps, double *where);
  bool add_breaks(std::vector<double> jumps);
  int arc_start(double *where);
  int arc_level(const std::vector<size_t> &which, double *where);
  int arc_refine(double tol, double abs_tol, CurveResult *out);
  int arc_pass(double tol, double abs_tol, CurveResult *out);
  int arc_finish(CurveResult *out);
  int unit_checked(const std::vector<double> &x, const std::vector<size_t> &owner,
                   std::vector<double> *T, double *where);
};

CurveQuadrature::CurveQuadrature(const Source &src, double from, double to,
                                 const std::vector<double> &breaks, long max_intervals,
                                 CurveRule rule) {
  try {
    impl_ = std::make_unique<Impl>();
    Impl &m = *impl_;
    m.src = src;
    m.from = from;
    m.to = to;
    m.max_intervals = max_intervals < 1 ? 1 : max_intervals;
    m.arcs = rule == CurveRule::kArcSums;
    m.gauss3 = rule == CurveRule::kGauss3 && src.deriv != nullptr;
    m.recon = !m.arcs && src.deriv == nullptr && src.degree >= 0 && src.degree < kNodes;
    m.deg = std::max(src.degree, 1);
    m.bad =
        !detail::valid_source(src, 1) || !std::isfinite(from) || !std::isfinite(to) || !(from < to);
    m.ends.push_back(from);
    std::vector<double> b;
    for (double x : breaks)
      if (x > from && x < to) b.push_back(x);
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    for (double x : b) m.ends.push_back(x);
    m.ends.push_back(to);
  } catch (const std::bad_alloc &) {
    impl_.reset();
  }
}

CurveQuadrature::~CurveQuadrature() = default;

// u at each piece's deg + 1 Chebyshev points (inside it: rows may jump at
// a break) and at its three check points (degree_holds), all pieces in
// one batch cut into chunks.
int CurveQuadrature::Impl::sample(double *where) {
  const int p = src.p, n = deg + 1;
  const size_t np = ends.size() - 1;
  std::vector<double> x(np * (n + 3));
  for (size_t i = 0; i < np; ++i) {
    const double a = ends[i], b = ends[i + 1];
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    for (int j = 0; j < n; ++j)
      x[i * n + j] = c - h * std::cos((2 * j + 1) * std::numbers::pi / (2 * n));
    double *q = &x[np * n + 3 * i];
    q[0] = a + std::min(offset(a), 0.25 * (b - a));
    q[1] = a + 0.381966011250105 * (b - a);
    q[2] = b - std::min(offset(b), 0.25 * (b - a));
  }
  std::vector<double> u(x.size() * p);
  const long chunk = detail::chunk_points(p);
  for (size_t s0 = 0; s0 < x.size(); s0 += chunk) {
    const long m = static_cast<long>(std::min(x.size() - s0, static_cast<size_t>(chunk)));
    const int status = call(src, &x[s0], m, &u[s0 * p], &work);
    if (status != kOk) return status;
  }
  for (size_t i = 0; i < x.size(); ++i)
    if (!std::isfinite(norm(&u[i * p], p))) {
      *where = x[i];
      return kBadArgument;
    }
  zs.assign(x.begin(), x.begin() + np * n);
  zu.assign(u.begin(), u.begin() + np * n * p);
  checks.assign(x.begin() + np * n, x.end());
  check_u.assign(u.begin() + np * n * p, u.end());
  return kOk;
}

// u (and du/dx where du is not null) at x from the interpolant of a piece:
// the Lagrange basis at x and its derivative (sums of products, exact at
// the points themselves).
void CurveQuadrature::Impl::interpolate(int piece, double x, double *u, double *du) const {
  const int p = src.p, n = deg + 1;
  const double *z = &zs[static_cast<size_t>(piece) * n];
  const double *v = &zu[static_cast<size_t>(piece) * n * p];
  std::fill(u, u + p, 0.0);
  if (du) std::fill(du, du + p, 0.0);
  for (int j = 0; j < n; ++j) {
    double l = 1, dl = 0;
    for (int m = 0; m < n; ++m) {
      if (m == j) continue;
      l *= (x - z[m]) / (z[j] - z[m]);
      if (!du) continue;
      double t = 1 / (z[j] - z[m]);
      for (int k = 0; k < n; ++k)
        if (k != j && k != m) t *= (x - z[k]) / (z[j] - z[k]);
      dl += t;
    }
    const double *vj = v + static_cast<size_t>(j) * p;
    for (int r = 0; r < p; ++r) u[r] += l * vj[r];
    if (du)
      for (int r = 0; r < p; ++r) du[r] += dl * vj[r];
  }
}

// Evaluates the nodes of every interval in todo: k15, the error, the
// chords and |u|.  Nodes go to the host in chunks of whole intervals, or
// come from the pieces' interpolants.
int CurveQuadrature::Impl::evaluate(std::vector<Interval> &todo, double *where) {
  const int p = src.p;
  const bool exact = src.deriv != nullptr;
  const int per = exact || recon ? 1 : 5;  // points per node
  const long chunk = std::max<long>(1, detail::chunk_points(p) / (kNodes * per * (exact ? 2 : 1)));
  std::vector<double> x, u, du, T(static_cast<size_t>(p) * kNodes);
  for (size_t start = 0; start < todo.size(); start += chunk) {
    const size_t stop = std::min(todo.size(), start + chunk);
    const size_t nint = stop - start;
    // Each interval's first point: its rule's nodes times per.
    std::vector<size_t> at(nint + 1, 0);
    for (size_t i = 0; i < nint; ++i)
      at[i + 1] = at[i] + static_cast<size_t>(nodes(todo[start + i]).nodes * per);
    x.assign(at[nint], 0.0);
    // Where the derivative comes from: the weights of each node's points.
    std::vector<double> wts(at[nint], 0.0);
    for (size_t i = 0; i < nint; ++i) {
      const Interval &iv = todo[start + i];
      const double c = 0.5 * (iv.a + iv.b), hw = 0.5 * (iv.b - iv.a);
      const double lo = ends[iv.piece], hi = ends[iv.piece + 1], h = step(iv);
      const NodeRule &r = nodes(iv);
      for (int k = 0; k < r.nodes; ++k) {
        const double xn = c + hw * r.s[k];
        double *px = &x[at[i] + k * per];
        double *pw = &wts[at[i] + k * per];
        px[0] = xn;
        if (exact || recon) continue;
        // Central (x +- h, x +- 2h), or one-sided (x + h ... x + 4h, or
        // toward the left) within 2h of the piece's ends: fourth order
        // either way, never across a break.
        const bool central = xn - 2 * h >= lo && xn + 2 * h <= hi;
        const double sgn = central || xn - 2 * h < lo ? 1.0 : -1.0;
        for (int j = 1; j < per; ++j) {
          const double off = central ? (j % 2 ? 1 : -1) * ((j + 1) / 2) : sgn * j;
          px[j] = xn + off * h;
        }
        derivative_weights(px, per, pw);
      }
    }
    const long npts = static_cast<long>(x.size());
    int status = kOk;
    // u and u' in one call where the source gives them together (it
    // writes every entry of both: nothing to clear first).
    const bool together = exact && src.both != nullptr;
    if (together) {
      u.resize(static_cast<size_t>(npts) * p);
      du.resize(static_cast<size_t>(npts) * p);
      status = call_both(src, x.data(), npts, u.data(), du.data(), &work);
    } else if (recon) {
      u.assign(static_cast<size_t>(npts) * p, 0.0);
      du.assign(static_cast<size_t>(npts) * p, 0.0);
      for (size_t i = 0; i < nint; ++i)
        for (int k = 0; k < nodes(todo[start + i]).nodes; ++k) {
          const size_t q = at[i] + k;
          interpolate(todo[start + i].piece, x[q], &u[q * p], &du[q * p]);
        }
    } else {
      u.assign(static_cast<size_t>(npts) * p, 0.0);
      status = call(src, x.data(), npts, u.data(), &work);
    }
    if (status != kOk) return status;
    if (exact && !together) {
      du.assign(static_cast<size_t>(npts) * p, 0.0);
      status = call(src, x.data(), npts, du.data(), &work, true);
      if (status != kOk) return status;
    }
    std::vector<double> d(p);
    for (size_t i = 0; i < nint; ++i) {
      Interval &iv = todo[start + i];
      const double hw = 0.5 * (iv.b - iv.a);
      double k15 = 0, g7 = 0;
      iv.umin = INFINITY;
      double f[kNodes];
      const NodeRule &r = nodes(iv);
      const int kn = r.nodes;
      for (int k = 0; k < kn; ++k) {
        const size_t q = at[i] + k * per;
        const double *u0 = &u[q * p];
        const double len = norm(u0, p);
        if (!std::isfinite(len)) {
          *where = x[q];
          return kBadArgument;
        }
        umax = std::max(umax, len);
        if (len < iv.umin) {
          iv.umin = len;
          iv.xmin = x[q];
        }
        if (!(len > detail::kZeroRelative * umax)) {
          *where = x[q];
          return kZeroSe;
        }
        // u' in place where it was evaluated, else the difference into d.
        const double *dd = exact || recon ? &du[q * p] : d.data();
        if (!(exact || recon)) {
          const double *w = &wts[q];
          for (int j = 0; j < p; ++j)
            d[j] = w[0] * u0[j] + w[1] * u[(q + 1) * p + j] + w[2] * u[(q + 2) * p + j] +
                   w[3] * u[(q + 3) * p + j] + w[4] * u[(q + 4) * p + j];
        }
        double *t = &T[static_cast<size_t>(k) * p];
        for (int j = 0; j < p; ++j) t[j] = u0[j] / len;
        // |(I - T T') u'| / |u|
        const double td = dot(t, dd, p);
        double s = 0;
        for (int j = 0; j < p; ++j) {
          const double e = dd[j] - t[j] * td;
          s += e * e;
        }
        f[k] = std::sqrt(s) / len;
        k15 += r.k[k] * f[k];
        g7 += r.g[k] * f[k];
      }
      // QUADPACK's error estimate (Piessens et al. 1983): |K15 - G7|
      // scaled by its ratio to the integrand's variation, as the Kronrod
      // value is far more accurate than the Gauss one it is compared with.
      const double mean = k15 / 2;
      double asc = 0;
      for (int k = 0; k < kn; ++k) asc += r.k[k] * std::fabs(f[k] - mean);
      double err = std::fabs(hw * (k15 - g7));
      asc *= std::fabs(hw);
      // Gauss 3 against the midpoint: |G3 - G1| is about G1's error, far
      // above G3's own on a piece short beside the scale of |T'|: kept
      // as it is, a safe overestimate.
      if (r.kronrod && asc != 0 && err != 0)
        err = asc * std::min(1.0, std::pow(200 * err / asc, 1.5));
      iv.k15 = hw * k15;
      iv.err = std::max(err, 50 * 2.220446049250313e-16 * std::fabs(iv.k15));
      iv.turn = 0;
      iv.ta = iv.tb = iv.a;
      for (int k = 0; k + 1 < kn; ++k) {
        const double ch =
            chord(&T[static_cast<size_t>(k) * p], &T[static_cast<size_t>(k + 1) * p], p);
        if (!(ch <= iv.turn)) {
          iv.turn = ch;
          iv.ta = x[at[i] + k * per];
          iv.tb = x[at[i] + (k + 1) * per];
        }
      }
      iv.t0.assign(T.begin(), T.begin() + p);
      iv.t1.assign(T.end() - p, T.end());
    }
  }
  return kOk;
}

// Unit directions at the points x (one column each), with the zero check;
// with owner, also the smallest |u| of each point's piece (owner[i];
// checked again against the final largest |u|); with a piece (>= 0), u
// from that piece's interpolant instead of the host; with lens, |u| at
// each point.
int CurveQuadrature::Impl::unit(const std::vector<double> &x, std::vector<double> *T, double *where,
                                const std::vector<size_t> *owner, int piece,
                                std::vector<double> *lens) {
  const int p = src.p;
  T->assign(x.size() * p, 0.0);
  if (lens) lens->assign(x.size(), 0.0);
  if (piece >= 0) {
    for (size_t i = 0; i < x.size(); ++i) interpolate(piece, x[i], &(*T)[i * p], nullptr);
  } else {
    const long chunk = detail::chunk_points(p);
    for (size_t s = 0; s < x.size(); s += chunk) {
      const long n = static_cast<long>(std::min(x.size() - s, static_cast<size_t>(chunk)));
      const int status = call(src, &x[s], n, &(*T)[s * p], &work);
      if (status != kOk) return status;
    }
  }
  for (size_t i = 0; i < x.size(); ++i) {
    double *t = &(*T)[i * p];
    const double len = norm(t, p);
    if (!std::isfinite(len)) {
      *where = x[i];
      return kBadArgument;
    }
    umax = std::max(umax, len);
    if (!(len > detail::kZeroRelative * umax)) {
      *where = x[i];
      return kZeroSe;
    }
    if (lens) (*lens)[i] = len;
    if (owner) {
      Piece &pc = pieces[(*owner)[i]];
      if (len < pc.umin) {
        pc.umin = len;
        pc.xmin = x[i];
      }
    }
    for (int j = 0; j < p; ++j) t[j] /= len;
  }
  return kOk;
}

// A chord above that of 2 radians between a and b (in one piece), bisected
// toward the larger turn: kReversal when it stays in one half for 50
// halvings.
int CurveQuadrature::Impl::bisect(int piece, double a, double b, std::vector<double> Ta,
                                  std::vector<double> Tb, double *where) {
  const int p = src.p;
  std::vector<double> Tm;
  for (int k = 0; k < 50; ++k) {
    const double m = 0.5 * (a + b);
    const int status = unit_on(piece, {m}, &Tm, where);
    if (status == kZeroSe) return kReversal;  // at the crossing itself
    if (status != kOk) return status;
    if (chord(Tm.data(), Ta.data(), p) >= chord(Tb.data(), Tm.data(), p)) {
      b = m;
      Tb = Tm;
    } else {
      a = m;
      Ta = Tm;
    }
    if (chord(Tb.data(), Ta.data(), p) <= detail::flip_chord()) return kOk;
  }
  *where = 0.5 * (a + b);
  return kReversal;
}

namespace {
// Angles below this between the two sides of a break are no jump: far
// above the rounding of T, far below any length a band would notice.
constexpr double kJumpAngle = 1e-7;
double angle_between(const double *a, const double *b, int p) {
  return 2 * std::asin(std::min(chord(a, b, p) / 2, 1.0));
}
}  // namespace

// A jump at b from the side left to the side right (unit), where their
// angle is above kJumpAngle.
void CurveQuadrature::Impl::add_jump(CurveResult *out, double b, const double *left,
                                     const double *right) {
  const int p = src.p;
  const double a = angle_between(left, right, p);
  if (!(a > kJumpAngle)) return;
  out->jumps += a;
  ++out->njumps;
  out->sides.push_back(b);
  out->sides.insert(out->sides.end(), left, left + p);
  out->sides.insert(out->sides.end(), right, right + p);
}

// Jumps at the breaks of rows evaluated by the host: T at b -+ delta and
// b -+ 2 delta (delta 2^-30 of the range, at least 4 ulps of b), one
// batch for all breaks.  T continuous at b turns between the two pairs
// by about twice as much as between the inner one; a jump by about the
// same: a jump counts where the outer angle is below 1.5 times the inner
// one, and it is the inner one (the length between b -+ delta is in the
// quadrature's already: a conservative overlap of O(delta |T'|)).
int CurveQuadrature::Impl::jumps_between(CurveResult *out) {
  const int p = src.p;
  const size_t nb = ends.size() - 2;
  if (nb == 0 || src.continuous) return kOk;  // declared continuous: no jump to find
  const int status = jump_sides(&out->where);
  if (status != kOk) return status;
  for (size_t i = 0; i < nb; ++i)
    if (jumps_at(i)) {
      const double *t = &jump_T[i * 4 * p];
      add_jump(out, ends[i + 1], t + p, t + 2 * p);
    }
  return kOk;
}

// Whether T jumps at break i (0-based among the breaks), from jump_T.
bool CurveQuadrature::Impl::jumps_at(size_t i) const {
  const int p = src.p;
  const double *t = &jump_T[i * 4 * p];
  const double inner = angle_between(t + p, t + 2 * p, p);
  const double outer = angle_between(t, t + 3 * p, p);
  return inner > kJumpAngle && outer < 1.5 * inner;
}

// T at b -+ delta and b -+ 2 delta of every break into jump_T, once.
int CurveQuadrature::Impl::jump_sides(double *where) {
  std::vector<double> x, &T = jump_T;
  if (T.empty())
    for (size_t i = 1; i + 1 < ends.size(); ++i) {
      const double b = ends[i], d = offset(b);
      x.insert(x.end(), {b - 2 * d, b - d, b + d, b + 2 * d});
    }
  // Evaluated once: the sides do not change as the quadrature goes on.
  if (!x.empty()) {
    const int status = unit(x, &T, where);
    if (status != kOk) {
      T.clear();
      return status;
    }
  }
  return kOk;
}

// The offset of the jump check's points from a break at b: 2^-30 of the
// range, at least 4 ulps of b.
double CurveQuadrature::Impl::offset(double b) const {
  return std::max((to - from) * 0x1p-30,
                  4 * (std::nextafter(std::fabs(b), INFINITY) - std::fabs(b)));
}

namespace {
constexpr int kMaxFound = 64;  // jumps found where no break was declared
}  // namespace

// Follows a turn of T between a and b (T there Ta, Tb, from the host) by
// bisection toward the half of the larger chord, down to a quarter of the
// jump check's offset (at least 12 halvings; fewer only where the doubles
// between a and b run out).  What is left tells three things apart:
// - a reversal: |u| falls toward 0 at the place (below 1e-6 of the
//   largest |u|; a zero of u crossed linearly leaves about 2^-32 of the
//   range's |u| there, a jump both sides' |u|): kReversal at the place;
// - a jump: T has two limits there, so the chord keeps at least half its
//   size over the last 10 halvings (a smooth T's chord falls with the
//   width, by about 2^-10 over them), and their angle exceeds kJumpAngle:
//   *jump = the place, kOk;
// - else a fast smooth turn, spread out at this width: kOk, *jump NaN.
int CurveQuadrature::Impl::locate(double a, double b, std::vector<double> Ta,
                                  std::vector<double> Tb, double *jump, double *where) {
  const int p = src.p;
  *jump = NAN;
  std::vector<double> Tm, len;
  double ua = INFINITY, ub = INFINITY;  // |u| at a and b once evaluated here
  std::vector<double> widths = {b - a}, chords = {chord(Ta.data(), Tb.data(), p)};
  for (int k = 0; k < 64; ++k) {
    const double m = 0.5 * (a + b);
    if (!(m > a && m < b) || (k >= 12 && b - a <= 0.25 * offset(m))) break;
    const int status = unit({m}, &Tm, where, nullptr, -1, &len);
    if (status == kZeroSe) return kReversal;  // at the crossing itself
    if (status != kOk) return status;
    if (chord(Tm.data(), Ta.data(), p) >= chord(Tb.data(), Tm.data(), p)) {
      b = m;
      Tb = Tm;
      ub = len[0];
    } else {
      a = m;
      Ta = Tm;
      ua = len[0];
    }
    widths.push_back(b - a);
    chords.push_back(chord(Ta.data(), Tb.data(), p));
  }
  const double place = 0.5 * (a + b);
  if (!(std::min(ua, ub) > 1e-6 * umax)) {
    *where = place;
    return kReversal;
  }
  const double c = chords.back();
  double ref = chords.front();
  for (size_t k = 0; k < widths.size(); ++k)
    if (widths[k] >= 1024 * widths.back()) ref = chords[k];
  if (2 * std::asin(std::min(c / 2, 1.0)) > kJumpAngle && c >= 0.5 * ref) *jump = place;
  return kOk;
}

// Looks for jumps inside the pieces in which at their current level: in
// each, up to 4 steps (the largest first) whose arc exceeds kJumpAngle
// and twice either neighbour's in the piece (a smooth T's neighbouring
// arcs differ by a factor near 1 once its turns are resolved; a jump's
// step keeps the jump's angle as the steps shrink), each followed by
// locate().  The jumps go to jumps; a step found smooth holds a turn the
// grid does not resolve (its arc sums may agree with each other, each the
// chord across the turn), so its arc bounds the piece's error from below
// until the steps resolve it.
int CurveQuadrature::Impl::scan(const std::vector<size_t> &which, std::vector<double> *jumps,
                                double *where) {
  const int p = src.p;
  std::vector<double> arcs;
  std::vector<long> cand;
  for (size_t i : which) {
    if (found + static_cast<int>(jumps->size()) >= kMaxFound) return kOk;
    Piece &pc = pieces[i];
    const long n = pc.steps;
    arcs.resize(static_cast<size_t>(n));
    for (long k = 0; k < n; ++k)
      arcs[k] = angle_between(&pc.T[static_cast<size_t>(k) * p],
                              &pc.T[static_cast<size_t>(k + 1) * p], p);
    cand.clear();
    for (long k = 0; k < n; ++k) {
      const double left = k > 0 ? arcs[k - 1] : 0, right = k + 1 < n ? arcs[k + 1] : 0;
      if (arcs[k] > kJumpAngle && arcs[k] > 2 * std::max(left, right)) cand.push_back(k);
    }
    std::sort(cand.begin(), cand.end(), [&](long l, long r) { return arcs[l] > arcs[r]; });
    if (cand.size() > 4) cand.resize(4);
    for (long k : cand) {
      const double dn = static_cast<double>(n);
      const double xa = pc.a + (pc.b - pc.a) * (static_cast<double>(k) / dn);
      const double xb =
          k + 1 == n ? pc.b : pc.a + (pc.b - pc.a) * (static_cast<double>(k + 1) / dn);
      const double *ta = &pc.T[static_cast<size_t>(k) * p];
      const double *tb = &pc.T[static_cast<size_t>(k + 1) * p];
      double at;
      const int status = locate(xa, xb, std::vector<double>(ta, ta + p),
                                std::vector<double>(tb, tb + p), &at, where);
      if (status != kOk) return status;
      if (std::isfinite(at))
        jumps->push_back(at);
      else
        pc.err = std::max(pc.err, arcs[k]);
    }
  }
  return kOk;
}

// Makes breaks of the jumps found (not within twice the jump check's
// offset of an end or a break, at most kMaxFound in all) and, where any
// was added, starts the arc sums again.  Whether any was.
bool CurveQuadrature::Impl::add_breaks(std::vector<double> jumps) {
  std::sort(jumps.begin(), jumps.end());
  bool added = false;
  for (double x : jumps) {
    if (found >= kMaxFound) break;
    const auto at = std::upper_bound(ends.begin(), ends.end(), x);
    if (at == ends.begin() || at == ends.end()) continue;
    if (x - *(at - 1) <= 2 * offset(x) || *at - x <= 2 * offset(x)) continue;
    ends.insert(at, x);
    ++found;
    added = true;
  }
  if (added) {
    jump_T.clear();
    pieces.clear();
    started = false;
  }
  return added;
}

// Whether the rows are the polynomials of the declared degree on every
// piece: u from the host at three check points of each piece (at the jump
// check's offset inside each end, and 0.382 of the way; from sample())
// against the piece's interpolant, to 1e-8 of the largest |u| at the
// piece's points (the interpolant's rounding is a few ulps of that).  A
// step or a kink inside a piece (a break not declared, a degree too
// small) moves the interpolant off u on a whole side of it: where every
// Chebyshev point lies on one side, the check point at the other end sees
// it; else the interpolant is none of the sides' polynomials.  Only a
// fault within the offset of an end, or an exact coincidence, goes unseen.
bool CurveQuadrature::Impl::degree_holds() const {
  const int p = src.p, n = deg + 1;
  const size_t np = ends.size() - 1;
  std::vector<double> v(p);
  for (size_t i = 0; i < np; ++i) {
    double scale = 0;
    for (int j = 0; j < n; ++j) scale = std::max(scale, norm(&zu[(i * n + j) * p], p));
    for (int k = 0; k < 3; ++k) {
      const size_t q = 3 * i + k;
      const double *w = &check_u[q * p];
      interpolate(static_cast<int>(i), checks[q], v.data(), nullptr);
      if (!(chord(w, v.data(), p) <= 1e-8 * std::max(scale, norm(w, p)))) return false;
    }
  }
  return true;
}

// The checks after the quadrature: zero se against the final largest
// |u|, reversals between all neighbouring nodes and piece ends, closure.
int CurveQuadrature::Impl::finish(CurveResult *out) {
  const int p = src.p;
  std::sort(intervals.begin(), intervals.end(), [](const Interval &l, const Interval &r) {
    return l.piece != r.piece ? l.piece < r.piece : l.a < r.a;
  });
  const size_t np = ends.size() - 1;
  const double delta = (to - from) * 0x1p-20;
  // T at each piece's start and end (shared at a break but for
  // reconstructed rows, each piece's own), and at from + delta, to - delta.
  std::vector<double> first, last, inner;
  int status;
  if (recon) {
    std::vector<double> two;
    first.resize(np * p);
    last.resize(np * p);
    for (size_t i = 0; i < np; ++i) {
      status = unit_on(static_cast<int>(i), {ends[i], ends[i + 1]}, &two, &out->where);
      if (status != kOk) return status;
      std::copy(two.begin(), two.begin() + p, first.begin() + i * p);
      std::copy(two.begin() + p, two.end(), last.begin() + i * p);
    }
    status = unit_on(0, {from + delta}, &inner, &out->where);
    if (status != kOk) return status;
    status = unit_on(static_cast<int>(np - 1), {to - delta}, &two, &out->where);
    if (status != kOk) return status;
    inner.insert(inner.end(), two.begin(), two.end());
  } else if (src.continuous) {
    // T continuous at the breaks: the neighbours' nodes across a break are
    // checked against each other, so only the two ends are evaluated.
    std::vector<double> T;
    status = unit({from, to, from + delta, to - delta}, &T, &out->where);
    if (status != kOk) return status;
    first.assign(T.begin(), T.begin() + p);
    last.assign(T.begin() + p, T.begin() + 2 * p);
    inner.assign(T.begin() + 2 * p, T.end());
  } else {
    std::vector<double> x = ends, T;
    x.push_back(from + delta);
    x.push_back(to - delta);
    status = unit(x, &T, &out->where);
    if (status != kOk) return status;
    first.assign(T.begin(), T.begin() + np * p);
    last.assign(T.begin() + p, T.begin() + (np + 1) * p);
    inner.assign(T.begin() + (np + 1) * p, T.end());
  }
  // Where only the ends were evaluated: T at from starts the first piece,
  // T at to ends the last, and each piece continues from the one before.
  const bool chained = src.continuous && !recon;
  for (const Interval &iv : intervals)
    if (!(iv.umin > detail::kZeroRelative * umax)) {
      out->where = iv.xmin;
      return kZeroSe;
    }
  // Jumps at the breaks: each piece's interpolant gives its own side.
  out->jumps = 0;
  out->njumps = 0;
  out->sides.clear();
  if (recon) {
    for (size_t i = 1; i < np; ++i) add_jump(out, ends[i], &last[(i - 1) * p], &first[i * p]);
  } else {
    status = jumps_between(out);
    if (status != kOk) return status;
  }
  const double limit = detail::flip_chord();
  auto col = [&](const std::vector<double> &T, size_t i) {
    return std::vector<double>(&T[i * p], &T[i * p] + p);
  };
  // Neighbours in order: the piece's start, each interval's first and last
  // nodes, the piece's end; the chords inside an interval were kept.
  size_t i = 0;
  std::vector<double> prev = col(first, 0);
  double xprev = from;
  for (size_t piece = 0; piece < np; ++piece) {
    const int pc = static_cast<int>(piece);
    if (!chained) {
      prev = col(first, piece);
      xprev = ends[piece];
    }
    for (; i < intervals.size() && intervals[i].piece == pc; ++i) {
      const Interval &iv = intervals[i];
      const double xa = 0.5 * (iv.a + iv.b) + 0.5 * (iv.b - iv.a) * nodes(iv).s[0];
      if (chord(prev.data(), iv.t0.data(), p) > limit) {
        status = bisect(pc, xprev, xa, prev, iv.t0, &out->where);
        if (status != kOk) return status;
      }
      if (iv.turn > limit) {
        std::vector<double> T2;
        status = unit_on(pc, {iv.ta, iv.tb}, &T2, &out->where);
        if (status != kOk) return status;
        status = bisect(pc, iv.ta, iv.tb, std::vector<double>(T2.begin(), T2.begin() + p),
                        std::vector<double>(T2.begin() + p, T2.end()), &out->where);
        if (status != kOk) return status;
      }
      prev = iv.t1;
      xprev = 0.5 * (iv.a + iv.b) + 0.5 * (iv.b - iv.a) * nodes(iv).s[nodes(iv).nodes - 1];
    }
    if (chained && piece + 1 < np) continue;
    const size_t e = chained ? 0 : piece;
    if (chord(prev.data(), &last[e * p], p) > limit) {
      status = bisect(pc, xprev, ends[piece + 1], prev, col(last, e), &out->where);
      if (status != kOk) return status;
    }
  }
  const double *t_from = &first[0], *t_to = &last[(chained ? 0 : np - 1) * p];
  const double *t_next = &inner[0], *t_prev = &inner[p];
  double run = 0;
  for (int j = 0; j < p; ++j) run += (t_next[j] - t_from[j]) * (t_to[j] - t_prev[j]);
  out->closed = chord(t_from, t_to, p) <= 1e-7 && run > 0;
  return kOk;
}

int CurveQuadrature::refine(double tol, CurveResult *out, double abs_tol) {
  if (!impl_) return kNoMemory;
  Impl &m = *impl_;
  try {
    if (m.bad || !(tol > 0) || !(abs_tol >= 0)) return kBadArgument;
    if (m.arcs) return m.arc_refine(tol, abs_tol, out);
    int status = kOk;
    if (!m.started) {
      std::vector<Impl::Interval> todo;
      for (size_t i = 0; i + 1 < m.ends.size(); ++i) {
        Impl::Interval iv{};
        iv.a = m.ends[i];
        iv.b = m.ends[i + 1];
        iv.piece = static_cast<int>(i);
        todo.push_back(iv);
      }
      if (m.recon) {
        status = m.sample(&out->where);
        if (status != kOk) return status;
        // Rows that are not of the declared degree between the breaks
        // (a step or a knot not declared) have no known degree: the arc
        // sums, which find their jumps.
        if (!m.degree_holds()) {
          m.recon = false;
          m.arcs = true;
          return m.arc_refine(tol, abs_tol, out);
        }
      }
      status = m.evaluate(todo, &out->where);
      if (status != kOk) return status;
      m.intervals = std::move(todo);
      m.started = true;
    }
    const double width = m.to - m.from;
    int settled = kOk;
    for (;;) {
      double total = 0, err = 0;
      for (const auto &iv : m.intervals) {
        total += iv.k15;
        err += iv.err;
      }
      if (err <= tol * std::fabs(total) || err <= abs_tol) break;
      const long room = m.max_intervals - static_cast<long>(m.intervals.size());
      if (room <= 0) {
        settled = kNotSettled;
        break;
      }
      // The worst interval and every one above its share of the tolerance.
      const double limit = std::max(tol * std::fabs(total), abs_tol);
      size_t worst = 0;
      for (size_t i = 1; i < m.intervals.size(); ++i)
        if (m.intervals[i].err > m.intervals[worst].err) worst = i;
      std::vector<Impl::Interval> keep, todo;
      long split = 0;
      for (size_t i = 0; i < m.intervals.size(); ++i) {
        const Impl::Interval &iv = m.intervals[i];
        const bool over = iv.err > limit * (iv.b - iv.a) / width;
        if ((i == worst || over) && split < room) {
          ++split;
          const double mid = 0.5 * (iv.a + iv.b);
          Impl::Interval l{}, r{};
          l.a = iv.a;
          l.b = mid;
          r.a = mid;
          r.b = iv.b;
          l.piece = r.piece = iv.piece;
          // Gauss 3 halves: their error from the parent's value.
          if (m.gauss3) l.parent = r.parent = iv.k15;
          todo.push_back(l);
          todo.push_back(r);
        } else {
          keep.push_back(iv);
        }
      }
      status = m.evaluate(todo, &out->where);
      if (status != kOk) return status;
      // Gauss 3 halves (pushed in pairs): |G3(left) + G3(right) - G3(parent)|
      // is about the parent's error, 2^6 times the halves' together: a
      // safe estimate that falls as h^7, shared between the two.
      for (size_t t = 0; t + 1 < todo.size(); ++t) {
        if (std::isnan(todo[t].parent)) continue;
        Impl::Interval &l = todo[t], &r = todo[t + 1];
        const double d = 0.5 * std::fabs(l.k15 + r.k15 - l.parent);
        l.err = std::max(d, 50 * 2.220446049250313e-16 * std::fabs(l.k15));
        r.err = std::max(d, 50 * 2.220446049250313e-16 * std::fabs(r.k15));
        ++t;
      }
      for (auto &iv : todo) keep.push_back(std::move(iv));
      m.intervals = std::move(keep);
    }
    out->length = 0;
    out->error = 0;
    for (const auto &iv : m.intervals) {
      out->length += iv.k15;
      out->error += iv.err;
    }
    out->intervals = static_cast<long>(m.intervals.size());
    status = m.finish(out);
    out->work = m.work;
    return status != kOk ? status : settled;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

// ---- The arc-sum rule -----------------------------------------------------------

namespace {
// The great-circle arc between unit columns a and b.
double arc(const double *a, const double *b, int p) {
  return 2 * std::asin(std::min(chord(a, b, p) / 2, 1.0));
}
constexpr long kFirstSteps = 16;
// Internal: a jump was found and made a break; the sums start again.
constexpr int kFoundJump = -100;
}  // namespace

int CurveQuadrature::Impl::unit_checked(const std::vector<double> &x,
                                        const std::vector<size_t> &owner, std::vector<double> *T,
                                        double *where) {
  return unit(x, T, where, &owner);
}

// The arc sum of a piece at its current level, and a new Romberg row.
static void romberg_step(int p, double *row, int *columns, const std::vector<double> &T, long steps,
                         double *value) {
  double s = 0;
  for (long i = 0; i < steps; ++i)
    s += arc(&T[static_cast<size_t>(i) * p], &T[static_cast<size_t>(i + 1) * p], p);
  double next[4];
  next[0] = s;
  int n = 1;
  for (int j = 0; j < std::min(*columns, 3); ++j, ++n)
    next[j + 1] = next[j] + (next[j] - row[j]) / (std::pow(4.0, j + 1) - 1);
  std::copy(next, next + n, row);
  *columns = n;
  *value = row[n - 1];
}

// The first level: 16 steps on every piece, each break evaluated once.
int CurveQuadrature::Impl::arc_start(double *where) {
  const int p = src.p;
  pieces.clear();
  std::vector<double> x;
  for (size_t i = 0; i + 1 < ends.size(); ++i) {
    Piece pc;
    pc.a = ends[i];
    pc.b = ends[i + 1];
    pc.steps = kFirstSteps;
    pieces.push_back(std::move(pc));
  }
  std::vector<size_t> owner;
  x.push_back(from);
  owner.push_back(0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece &pc = pieces[i];
    for (long k = 1; k < kFirstSteps; ++k)
      x.push_back(pc.a + (pc.b - pc.a) * (static_cast<double>(k) / kFirstSteps));
    x.push_back(pc.b);
    owner.insert(owner.end(), kFirstSteps, i);
  }
  std::vector<double> T;
  int status = unit_checked(x, owner, &T, where);
  if (status != kOk) return status;
  // Where T jumps at a break, each piece ends on its own side (at delta
  // from the break) so that no arc sum holds the jump, which the geodesic
  // adds once; a continuous T keeps the break's own column.
  if (ends.size() > 2 && !src.continuous) {
    status = jump_sides(where);
    if (status != kOk) return status;
    for (size_t i = 0; i + 2 < ends.size(); ++i) {
      if (!jumps_at(i)) continue;
      const double *t = &jump_T[i * 4 * p];
      const size_t col = (i + 1) * kFirstSteps;  // the break's column
      std::copy(t + p, t + 2 * p, &T[col * p]);  // left piece's end
      pieces[i + 1].right_side.assign(t + 2 * p, t + 3 * p);
    }
  }
  size_t at = 0;
  for (Piece &pc : pieces) {
    pc.T.assign(T.begin() + at * p, T.begin() + (at + kFirstSteps + 1) * p);
    if (!pc.right_side.empty()) std::copy(pc.right_side.begin(), pc.right_side.end(), pc.T.begin());
    at += kFirstSteps;
    romberg_step(p, pc.row, &pc.columns, pc.T, pc.steps, &pc.value);
    pc.levels = 1;
  }
  return kOk;
}

// The next level of the pieces in which: their new (odd) points in one
// batch, the arc sums and the Romberg rows.
int CurveQuadrature::Impl::arc_level(const std::vector<size_t> &which, double *where) {
  const int p = src.p;
  std::vector<double> x;
  std::vector<size_t> owner;
  for (size_t i : which) {
    const Piece &pc = pieces[i];
    const long steps = 2 * pc.steps;
    for (long k = 1; k < steps; k += 2) {
      x.push_back(pc.a + (pc.b - pc.a) * (static_cast<double>(k) / static_cast<double>(steps)));
      owner.push_back(i);
    }
  }
  std::vector<double> T;
  const int status = unit_checked(x, owner, &T, where);
  if (status != kOk) return status;
  size_t at = 0;
  for (size_t i : which) {
    Piece &pc = pieces[i];
    const long steps = 2 * pc.steps;
    std::vector<double> Tn(static_cast<size_t>(steps + 1) * p);
    for (long k = 0; k <= steps; ++k) {
      const double *col = k % 2 == 0 ? &pc.T[static_cast<size_t>(k / 2) * p]
                                     : &T[(at + static_cast<size_t>(k / 2)) * p];
      std::copy(col, col + p, &Tn[static_cast<size_t>(k) * p]);
    }
    at += static_cast<size_t>(pc.steps);
    pc.T = std::move(Tn);
    pc.steps = steps;
    const double prev = pc.value;
    romberg_step(p, pc.row, &pc.columns, pc.T, pc.steps, &pc.value);
    if (++pc.levels >= 3) pc.err = std::fabs(pc.value - prev);
  }
  return kOk;
}

// Refines the pieces until their errors add up to at most tol times the
// length or abs_tol; then the checks.  Each level's pieces are scanned
// for jumps; one found (or met by the reversal check) becomes a break and
// the sums start again with it.
int CurveQuadrature::Impl::arc_refine(double tol, double abs_tol, CurveResult *out) {
  for (;;) {
    std::vector<double> jumps;
    if (!started) {
      int status = arc_start(&out->where);
      if (status != kOk) return status;
      started = true;
      std::vector<size_t> all(pieces.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = i;
      status = scan(all, &jumps, &out->where);
      if (status != kOk) return status;
      if (add_breaks(jumps)) continue;
    }
    const int status = arc_pass(tol, abs_tol, out);
    if (status != kFoundJump) return status;
  }
}

// arc_refine() on the current breaks: kFoundJump where a jump was added.
int CurveQuadrature::Impl::arc_pass(double tol, double abs_tol, CurveResult *out) {
  const int p = src.p;
  const double width = to - from;
  // The cap: 16 steps an interval, and at most 2^26 numbers held.
  const long cap = std::min(16 * max_intervals, (1L << 26) / p);
  int settled = kOk;
  double total = 0, err = 0;
  long steps = 0;
  for (;;) {
    total = err = 0;
    steps = 0;
    for (const Piece &pc : pieces) {
      total += pc.value;
      err += pc.err;
      steps += pc.steps;
    }
    if (err <= tol * std::fabs(total) || err <= abs_tol) break;
    const double limit = std::max(tol * std::fabs(total), abs_tol);
    size_t worst = 0;
    for (size_t i = 1; i < pieces.size(); ++i)
      if (!(pieces[i].err <= pieces[worst].err)) worst = i;
    std::vector<size_t> which;
    long room = cap - steps;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece &pc = pieces[i];
      const bool over = !(pc.err <= limit * (pc.b - pc.a) / width);
      if ((i == worst || over) && pc.steps <= room) {
        which.push_back(i);
        room -= pc.steps;
      }
    }
    if (which.empty()) {
      settled = kNotSettled;
      break;
    }
    int status = arc_level(which, &out->where);
    if (status != kOk) return status;
    std::vector<double> jumps;
    status = scan(which, &jumps, &out->where);
    if (status != kOk) return status;
    if (add_breaks(jumps)) return kFoundJump;
  }
  out->length = total;
  out->error = err;
  out->intervals = steps;
  const int status = arc_finish(out);
  out->work = work;
  return status != kOk ? status : settled;
}

// The checks: zero se against the final largest |u|, a reversal between
// any two neighbouring points, closure.
int CurveQuadrature::Impl::arc_finish(CurveResult *out) {
  const int p = src.p;
  for (const Piece &pc : pieces)
    if (!(pc.umin > detail::kZeroRelative * umax)) {
      out->where = pc.xmin;
      return kZeroSe;
    }
  out->jumps = 0;
  out->njumps = 0;
  out->sides.clear();
  const int jumped = jumps_between(out);
  if (jumped != kOk) return jumped;
  const double limit = detail::flip_chord();
  for (const Piece &pc : pieces) {
    for (long k = 0; k < pc.steps; ++k) {
      const double *ta = &pc.T[static_cast<size_t>(k) * p];
      const double *tb = &pc.T[static_cast<size_t>(k + 1) * p];
      if (!(chord(ta, tb, p) > limit)) continue;
      const double n = static_cast<double>(pc.steps);
      const double xa = pc.a + (pc.b - pc.a) * (static_cast<double>(k) / n);
      const double xb = k + 1 == pc.steps ? pc.b : pc.a + (pc.b - pc.a) * ((k + 1) / n);
      double at;
      const int status = locate(xa, xb, std::vector<double>(ta, ta + p),
                                std::vector<double>(tb, tb + p), &at, &out->where);
      if (status != kOk) return status;
      // A jump of more than 2 radians, |u| well above 0 on both sides.
      if (std::isfinite(at) && add_breaks({at})) return kFoundJump;
    }
  }
  const double delta = (to - from) * 0x1p-20;
  std::vector<double> T;
  const int status = unit({from + delta, to - delta}, &T, &out->where);
  if (status != kOk) return status;
  const double *t_from = &pieces.front().T[0];
  const double *t_to = &pieces.back().T[static_cast<size_t>(pieces.back().steps) * p];
  const double *t_next = &T[0], *t_prev = &T[static_cast<size_t>(p)];
  double run = 0;
  for (int j = 0; j < p; ++j) run += (t_next[j] - t_from[j]) * (t_to[j] - t_prev[j]);
  out->closed = chord(t_from, t_to, p) <= 1e-7 && run > 0;
  return kOk;
}

int curve_length(const Source &src, double from, double to, const std::vector<double> &breaks,
                 double tol, CurveResult *out) {
  CurveQuadrature q(src, from, to, breaks);
  return q.refine(tol, out);
}

int arc_sum(const double *U, int p, int n, ArcResult *out) {
  if (p < 1 || n < 2 || U == nullptr) return kBadArgument;
  double umax = 0;
  for (int i = 0; i < n; ++i) umax = std::max(umax, norm(&U[static_cast<size_t>(i) * p], p));
  try {
    std::vector<double> T(static_cast<size_t>(p) * n);
    for (int i = 0; i < n; ++i) {
      const double *u = &U[static_cast<size_t>(i) * p];
      const double len = norm(u, p);
      if (!(len > detail::kZeroRelative * umax) || !std::isfinite(len)) {
        out->at = i;
        return kZeroSe;
      }
      for (int j = 0; j < p; ++j) T[static_cast<size_t>(i) * p + j] = u[j] / len;
    }
    auto arc = [&](int i, int j) {
      return 2 * std::asin(std::min(
                     chord(&T[static_cast<size_t>(i) * p], &T[static_cast<size_t>(j) * p], p) / 2,
                     1.0));
    };
    double fine = 0, coarse = 0, turn = 0;
    int at = 0;
    for (int i = 0; i + 1 < n; ++i) {
      const double a = arc(i, i + 1);
      fine += a;
      if (a > turn) {
        turn = a;
        at = i;
      }
    }
    int last = 0;
    for (int i = 2; i < n; i += 2) {
      coarse += arc(i - 2, i);
      last = i;
    }
    if (last != n - 1) coarse += arc(last, n - 1);
    out->length = fine;
    out->error = std::fabs(fine - coarse) / 3;
    out->turn = turn;
    out->at = at;
    return kOk;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

}  // namespace sorvin::geometry
