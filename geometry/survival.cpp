// Simultaneous bands for Kaplan-Meier curves: the exact distributions of
// the two classical bands' limiting processes, their quantiles, and the
// bands themselves from a survival table.
//
// The Kaplan-Meier estimate S with the Greenwood sum s^2(t) = sum over
// event times t_i <= t of d_i / (r_i (r_i - d_i)) (the variance of log S)
// satisfies, as a process, sqrt(n) (S - S0) / S0 ~ W(n s^2) for a Brownian
// motion W.  With K = n s^2 / (1 + n s^2) and W(v) = (1 + v) B(v / (1 +
// v)) for a Brownian bridge B,
//   sqrt(n) (S - S0) / (S0 (1 + n s^2)) ~ B(K)                  (Hall-Wellner),
//   (S - S0) / (S0 s) ~ B(K) / sqrt(K (1 - K))               (equal precision),
// so the bands over a window [t_L, t_U] take the quantiles of
//   sup |B(x)| over x in [a_L, a_U]               and
//   sup |B(x)| / sqrt(x (1 - x)) over [a_L, a_U],
// a_L, a_U the values of K at the window's ends.  The second is the sup of
// |U| for the stationary Ornstein-Uhlenbeck process U(s) = e^-s W(e^2s)
// (dU = -U ds + sqrt(2) dB, covariance e^-|s - s'|) over an interval of
// length (1/2) log[a_U (1 - a_L) / (a_L (1 - a_U))]: B(x) / sqrt(x (1 -
// x)) = W(t) / sqrt(t) at t = x / (1 - x).
//
// Neither process is smooth, so the tube formula does not apply; both
// probabilities are computed here to an absolute 1e-12 (Hall-Wellner: the
// method of images, closed in one variable and integrated in the other;
// equal precision: a Legendre-Galerkin eigen-expansion of the
// Ornstein-Uhlenbeck process killed at +-c), and the quantiles solved to
// 1e-11 in c.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

using std::numbers::pi;
constexpr double kSqrt2 = std::numbers::sqrt2;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Target absolute errors of the probabilities (quadrature and the
// eigen-expansion's convergence) and of the quantile's bracket.
constexpr double kProbabilityTol = 1e-13;
constexpr double kQuantileTol = 1e-11;

// P(lo < Z < hi) for a standard normal Z, each side by erfc so that both
// tails keep their relative accuracy.
double normal_between(double lo, double hi) {
  if (!(lo < hi)) return 0;
  if (lo >= 0) return 0.5 * (std::erfc(lo / kSqrt2) - std::erfc(hi / kSqrt2));
  if (hi <= 0) return 0.5 * (std::erfc(-hi / kSqrt2) - std::erfc(-lo / kSqrt2));
  return 1 - 0.5 * std::erfc(-lo / kSqrt2) - 0.5 * std::erfc(hi / kSqrt2);
}

// The N(0, v) density at x.
double normal_density(double x, double v) {
  return std::exp(-x * x / (2 * v)) / std::sqrt(2 * pi * v);
}

// Gauss-Legendre nodes and weights of n points on [-1, 1]: Newton's method
// on P_n (three-term recurrence) from cos(pi (i + 3/4) / (n + 1/2)), the
// weight 2 / ((1 - z^2) P_n'(z)^2) at the converged node.
void gauss_legendre(int n, std::vector<double> *x, std::vector<double> *w) {
  x->assign(n, 0);
  w->assign(n, 0);
  for (int i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 1;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      if (n == 1) p0 = 1;
      dp = n == 1 ? 1 : n * (z * p1 - p0) / (z * z - 1);
      const double step = p1 / dp;
      z -= step;
      if (std::fabs(step) <= 1e-16) break;
    }
    (*x)[n - 1 - i] = z;
    (*x)[i] = -z;
    (*w)[i] = (*w)[n - 1 - i] = 2 / ((1 - z * z) * dp * dp);
  }
}

// ---- Hall-Wellner: sup |B| over [a, b] -------------------------------------------
//
// B is W conditioned on W(1) = 0, so with T = b - a
//   P(sup_[a,b] |B| < c) = (1 / phi_1(0)) int int phi_a(y) k_T(y, z)
//                          phi_(1-b)(z) dy dz   over y, z in (-c, c),
// phi_v the N(0, v) density and k_T the density of a Brownian motion from
// y at z after time T, killed on leaving (-c, c), by the method of images
//   k_T(y, z) = sum_k phi_T(z - y - 4kc) - phi_T(z + y - 2c - 4kc).
// Each image's y integral is closed:
//   G(m) = int_(-c)^c phi_a(y) phi_T(m - y) dy = phi_b(m) P(-c < Y < c),
// Y ~ N(m a / b, a T / b); so the killed density of W(b) is
//   F(z) = sum_k G(z - 4kc) - G(2c + 4kc - z),
// even in z, and P = 2 sqrt(2 pi) int_0^c phi_(1-b)(z) F(z) dz, integrated
// in u = z / sqrt(1 - b) (phi(u) F(sqrt(1 - b) u) over [0, min(c /
// sqrt(1 - b), 10)]: beyond 10 the weight is below 1e-22) by adaptive
// Gauss-Legendre.  At b = 1, P = sqrt(2 pi) F(0); at a = 0 the y integral
// is phi_b(m).  The full range (a = 0, b = 1) gives Kolmogorov's series
// sum_j (-1)^j exp(-2 j^2 c^2).
//
// Images: for |k| >= 1 and z in [0, c] both arguments are at least (4|k|
// - 2) c, so G is below phi_b((4|k| - 2) c); the sum stops where that is
// below 1e-20 phi_b(0) (the rest is smaller still, falling faster than
// geometrically).
struct HallWellner {
  double a, b, c, T;
  int images;

  double G(double m) const {
    const double dens = normal_density(m, b);
    if (a == 0) return dens;
    const double mu = m * a / b, sd = std::sqrt(a * T / b);
    return dens * normal_between((-c - mu) / sd, (c - mu) / sd);
  }
  double F(double z) const {
    double s = G(z) - G(2 * c - z);
    for (int k = 1; k <= images; ++k) {
      const double shift = 4 * k * c;
      s += G(z - shift) + G(z + shift) - G(2 * c + shift - z) - G(2 * c - shift - z);
    }
    return s;
  }
};

// Gauss-Legendre on [lo, hi] of f with the nodes x, w on [-1, 1].
template <class Fn>
double panel(const Fn &f, double lo, double hi, const std::vector<double> &x,
             const std::vector<double> &w) {
  const double h = (hi - lo) / 2, mid = (lo + hi) / 2;
  double s = 0;
  for (size_t i = 0; i < x.size(); ++i) s += w[i] * f(mid + h * x[i]);
  return s * h;
}

// Adaptive Gauss-Legendre (15 points) of f over [lo, hi]: each panel's
// value is the sum over its two halves, its error the difference from the
// whole panel's rule (an overestimate of the halves' error, which falls
// far faster); panels whose error exceeds their share (by width) of tol
// are halved, until the errors add up to at most tol.  Returns the
// integral; *error the summed estimate; false past 4096 panels.
template <class Fn>
bool integrate(const Fn &f, double lo, double hi, double tol, double *value, double *error) {
  std::vector<double> x, w;
  gauss_legendre(15, &x, &w);
  struct Panel {
    double lo, hi, whole, left, right;
  };
  std::vector<Panel> panels;
  const auto make = [&](double a, double b, double whole) {
    const double m = (a + b) / 2;
    return Panel{a, b, whole, panel(f, a, m, x, w), panel(f, m, b, x, w)};
  };
  constexpr int kStart = 8;
  for (int i = 0; i < kStart; ++i) {
    const double a = lo + (hi - lo) * i / kStart,
                 b = i + 1 == kStart ? hi : lo + (hi - lo) * (i + 1) / kStart;
    panels.push_back(make(a, b, panel(f, a, b, x, w)));
  }
  for (;;) {
    double sum = 0, err = 0;
    for (const Panel &p : panels) {
      sum += p.left + p.right;
      err += std::fabs(p.left + p.right - p.whole);
    }
    *value = sum;
    *error = err;
    if (err <= tol) return true;
    if (panels.size() > 4096) return false;
    std::vector<Panel> next;
    next.reserve(panels.size() * 2);
    for (const Panel &p : panels) {
      const double e = std::fabs(p.left + p.right - p.whole);
      if (e > tol * (p.hi - p.lo) / (hi - lo)) {
        const double m = (p.lo + p.hi) / 2;
        next.push_back(make(p.lo, m, p.left));
        next.push_back(make(m, p.hi, p.right));
      } else {
        next.push_back(p);
      }
    }
    panels.swap(next);
  }
}

int hall_wellner_probability(double a, double b, double c, double *p, double *error) {
  *error = 0;
  if (c <= 0) {
    *p = 0;
    return kOk;
  }
  if (std::isinf(c) || b <= 0 || a >= 1) {  // the bridge is 0 at 0 and 1
    *p = 1;
    return kOk;
  }
  if (a == b) {  // one point: |B(a)| < c, B(a) ~ N(0, a (1 - a))
    const double sd = std::sqrt(a * (1 - a));
    *p = normal_between(-c / sd, c / sd);
    return kOk;
  }
  HallWellner hw{a, b, c, b - a, 0};
  const double reach = std::sqrt(2 * b * 46.1);  // phi_b(reach) = 1e-20 phi_b(0)
  const double images = std::ceil((reach / c + 2) / 4);
  if (images > 1e5) return kNotSettled;  // c below about 3e-5: too many images
  hw.images = static_cast<int>(images);
  if (b >= 1) {
    *p = std::sqrt(2 * pi) * hw.F(0);
    return kOk;
  }
  const double sd = std::sqrt(1 - b);
  const double top = std::min(c / sd, 10.0);
  const auto f = [&](double u) { return std::exp(-u * u / 2) * hw.F(sd * u); };
  double v = 0;
  // phi(u) = exp(-u^2 / 2) / sqrt(2 pi): the 2 sqrt(2 pi) in front cancels.
  const bool settled = integrate(f, 0, top, kProbabilityTol / 2, &v, error);
  *error *= 2;
  *p = std::clamp(2 * v, 0.0, 1.0);
  return settled ? kOk : kNotSettled;
}

// ---- Equal precision: sup |U| over [0, L] for the stationary OU process -----------
//
// u(x, s) = P_x(|U| < c over [0, s]) solves u_s = u'' - x u' on (-c, c),
// u(+-c, s) = 0, u(x, 0) = 1, and P = int phi(x) u(x, L) dx with the
// stationary start phi.  The operator is self-adjoint in L2(phi); with
// psi = phi^(-1/2) g its eigenproblem -psi'' + x psi' = lambda psi becomes
// -g'' + (x^2 / 4 - 1/2) g = lambda g, g(+-c) = 0, and
//   P = sum_n exp(-lambda_n L) (int phi^(1/2) g_n dx)^2
// over the L2-orthonormal eigenfunctions g_n (only even ones contribute).
// Galerkin on y = x / c in the even basis b_j = P_2j - P_2j+2 (zero at
// +-1; b_j' = -(4j + 3) P_2j+1): mass c int b_i b_j (tridiagonal, exact),
// stiffness (1 / c) 2 (4j + 3) delta_ij + c int (c^2 y^2 / 4 - 1/2) b_i
// b_j (Gauss-Legendre, exact for the polynomial), the load c int
// phi(cy)^(1/2) b_j dy (Gauss-Legendre, 2N + 16 + 2c^2 points: the
// Gaussian is resolved to rounding); Cholesky of the mass, the symmetric
// eigenproblem by cyclic Jacobi, the load rotated along.  Ritz values lie
// above the true eigenvalues, so unresolved modes are damped the more;
// modes with lambda L > 40 add at most e^-40 in all.  N starts where the
// even modes below lambda = 40 / L (about c sqrt(40 / L) / pi of them) are
// resolved (1.4 times as many basis functions, plus 10) and grows by a
// third until two successive N agree to 1e-12; that difference is the
// error reported.  More than 320 basis functions (an interval much
// shorter than 0.01 at c near 3): kNotSettled.
constexpr int kMaxBasis = 320;

// The Galerkin value with N basis functions; false on a failed
// Cholesky (not expected: the mass matrix is positive definite).
bool ou_galerkin(double c, double L, int N, double *p) {
  const int Q = 2 * N + 16 + static_cast<int>(std::ceil(2 * c * c));
  std::vector<double> y, wq;
  gauss_legendre(Q, &y, &wq);
  // Basis values at the nodes: B[q * N + j] = b_j(y_q), from P_0 ... P_2N.
  std::vector<double> B(static_cast<size_t>(Q) * N), Pn(2 * N + 1);
  for (int q = 0; q < Q; ++q) {
    Pn[0] = 1;
    Pn[1] = y[q];
    for (int k = 2; k <= 2 * N; ++k)
      Pn[k] = ((2 * k - 1) * y[q] * Pn[k - 1] - (k - 1) * Pn[k - 2]) / k;
    for (int j = 0; j < N; ++j) B[q * N + j] = Pn[2 * j] - Pn[2 * j + 2];
  }
  std::vector<double> A(static_cast<size_t>(N) * N, 0), M(static_cast<size_t>(N) * N, 0), m(N, 0);
  for (int j = 0; j < N; ++j) {
    M[j * N + j] = c * (2.0 / (4 * j + 1) + 2.0 / (4 * j + 5));
    if (j + 1 < N) M[j * N + j + 1] = M[(j + 1) * N + j] = -c * 2.0 / (4 * j + 5);
  }
  const double root_phi = std::pow(2 * pi, -0.25);
  for (int q = 0; q < Q; ++q) {
    const double *b = &B[q * N];
    const double pot = wq[q] * (c * c * c * y[q] * y[q] / 4);
    const double load = wq[q] * c * root_phi * std::exp(-c * c * y[q] * y[q] / 4);
    for (int i = 0; i < N; ++i) {
      m[i] += load * b[i];
      for (int j = 0; j <= i; ++j) A[i * N + j] += pot * b[i] * b[j];
    }
  }
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j <= i; ++j) A[i * N + j] -= 0.5 * M[i * N + j];
    A[i * N + i] += 2.0 * (4 * i + 3) / c;
    for (int j = 0; j < i; ++j) A[j * N + i] = A[i * N + j];
  }
  // Cholesky M = R'R (R upper; stored as the lower factor Lc = R').
  std::vector<double> Lc(static_cast<size_t>(N) * N, 0);
  for (int j = 0; j < N; ++j) {
    double d = M[j * N + j];
    for (int k = 0; k < j; ++k) d -= Lc[j * N + k] * Lc[j * N + k];
    if (!(d > 0)) return false;
    Lc[j * N + j] = std::sqrt(d);
    for (int i = j + 1; i < N; ++i) {
      double s = M[i * N + j];
      for (int k = 0; k < j; ++k) s -= Lc[i * N + k] * Lc[j * N + k];
      Lc[i * N + j] = s / Lc[j * N + j];
    }
  }
  // A <- Lc^-1 A Lc^-T (columns by forward solves, then rows), m <- Lc^-1 m.
  const auto forward = [&](double *v, long stride) {
    for (int i = 0; i < N; ++i) {
      double s = v[i * stride];
      for (int k = 0; k < i; ++k) s -= Lc[i * N + k] * v[k * stride];
      v[i * stride] = s / Lc[i * N + i];
    }
  };
  for (int j = 0; j < N; ++j) forward(&A[j], N);      // column j
  for (int i = 0; i < N; ++i) forward(&A[i * N], 1);  // row i
  forward(m.data(), 1);
  for (int i = 0; i < N; ++i)  // symmetric up to rounding: make it exact
    for (int j = 0; j < i; ++j) A[i * N + j] = A[j * N + i] = (A[i * N + j] + A[j * N + i]) / 2;
  // Cyclic Jacobi: rotations in (r, s) until the off-diagonal part is at
  // rounding level; the load m rotated with the eigenvectors (m'Z).
  double scale = 0;
  for (double v : A) scale += v * v;
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0;
    for (int r = 0; r < N; ++r)
      for (int s = r + 1; s < N; ++s) off += A[r * N + s] * A[r * N + s];
    if (off <= 1e-32 * scale) break;
    for (int r = 0; r < N; ++r) {
      for (int s = r + 1; s < N; ++s) {
        const double ars = A[r * N + s];
        if (ars == 0) continue;
        const double theta = (A[s * N + s] - A[r * N + r]) / (2 * ars);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
        for (int k = 0; k < N; ++k) {
          if (k == r || k == s) continue;
          const double akr = A[k * N + r], aks = A[k * N + s];
          A[k * N + r] = A[r * N + k] = cs * akr - sn * aks;
          A[k * N + s] = A[s * N + k] = sn * akr + cs * aks;
        }
        A[r * N + r] -= t * ars;
        A[s * N + s] += t * ars;
        A[r * N + s] = A[s * N + r] = 0;
        const double mr = m[r], ms = m[s];
        m[r] = cs * mr - sn * ms;
        m[s] = sn * mr + cs * ms;
      }
    }
  }
  double sum = 0;
  for (int n = 0; n < N; ++n) sum += std::exp(-A[n * N + n] * L) * m[n] * m[n];
  *p = sum;
  return true;
}

int ou_probability(double c, double L, double *p, double *error) {
  *error = 0;
  if (c <= 0) {
    *p = 0;
    return kOk;
  }
  if (std::isinf(c)) {
    *p = 1;
    return kOk;
  }
  if (L == 0) {  // one point: |U(0)| < c
    *p = normal_between(-c, c);
    return kOk;
  }
  const double modes = c * std::sqrt(40 / L) / pi + 1;
  if (!(modes < kMaxBasis)) return kNotSettled;
  int N = static_cast<int>(std::ceil(1.4 * modes)) + 10;
  double prev = 0;
  if (!ou_galerkin(c, L, N, &prev)) return kPolicyFailed;
  for (;;) {
    const int next = N + std::max(8, N / 3);
    if (next > kMaxBasis) {
      *p = std::clamp(prev, 0.0, 1.0);
      return kNotSettled;
    }
    double cur = 0;
    if (!ou_galerkin(c, L, next, &cur)) return kPolicyFailed;
    *error = std::fabs(cur - prev);
    *p = std::clamp(cur, 0.0, 1.0);
    if (*error <= 1e-12) return kOk;
    N = next;
    prev = cur;
  }
}

// ---- Quantiles ----------------------------------------------------------------

bool valid_window(SurvivalMethod method, double a_lo, double a_hi) {
  if (!(std::isfinite(a_lo) && std::isfinite(a_hi) && a_lo <= a_hi)) return false;
  if (method == SurvivalMethod::kHallWellner) return a_lo >= 0 && a_hi <= 1;
  if (method == SurvivalMethod::kEqualPrecision) return a_lo > 0 && a_hi < 1;
  return false;
}

// The root of P(c) = level in [lo, hi] (P(lo) <= level <= P(hi)) by
// regula falsi with Illinois's halving of the retained end's value
// (superlinear), falling back to bisection where a step lands within 1%
// of an end; stops when the bracket is below tol.
template <class Fn>
int solve_level(const Fn &P, double level, double lo, double hi, double flo, double fhi, double *c,
                double tol = kQuantileTol) {
  int side = 0;
  for (int it = 0; it < 200; ++it) {
    if (hi - lo <= tol) break;
    double x = lo - flo * (hi - lo) / (fhi - flo);
    const double w = hi - lo;
    if (!(x > lo + 0.01 * w && x < hi - 0.01 * w)) x = (lo + hi) / 2;
    double px = 0;
    const int status = P(x, &px);
    if (status != kOk) return status;
    const double fx = px - level;
    if (fx == 0) {
      lo = hi = x;
      break;
    }
    if (fx < 0) {
      lo = x;
      flo = fx;
      if (side == -1) fhi /= 2;
      side = -1;
    } else {
      hi = x;
      fhi = fx;
      if (side == 1) flo /= 2;
      side = 1;
    }
  }
  *c = (lo + hi) / 2;
  return kOk;
}

// z with P(|Z| < z) = level, by the same root search over [0, 40], to
// 1e-15 (a few ulps; the normal probability is cheap).
double normal_quantile(double level) {
  const auto normal = [](double x, double *px) {
    *px = normal_between(-x, x);
    return kOk;
  };
  double z = kNaN;
  solve_level(normal, level, 0, 40, -level, 1 - level, &z, 1e-15);
  return z;
}

int critical_value(SurvivalMethod method, double a_lo, double a_hi, double level,
                   SurvivalCritical *out);

// The band's table pass and rule; survival_band without the allocation guard.
int band(const double *time, const double *risk, const double *events, int m, double n,
         const SurvivalOptions &o, SurvivalBand *out) {
  const auto refuse = [&](SurvivalRefusal r) {
    out->refusal = r;
    return kBadArgument;
  };
  const bool hw = o.method == SurvivalMethod::kHallWellner;
  if (!(o.level > 0 && o.level < 1) || o.strata < 1 ||
      (!hw && o.method != SurvivalMethod::kEqualPrecision) ||
      (o.scale != SurvivalScale::kLinear && o.scale != SurvivalScale::kLogLog &&
       o.scale != SurvivalScale::kArcsine))
    return refuse(SurvivalRefusal::kBadOptions);
  if (!time || !risk || !events || m < 1 || !(n >= 1 && std::isfinite(n)))
    return refuse(SurvivalRefusal::kBadTable);
  for (int i = 0; i < m; ++i) {
    if (!(std::isfinite(time[i]) && std::isfinite(risk[i]) && risk[i] > 0 && events[i] >= 0 &&
          events[i] <= risk[i] && (i == 0 || time[i] > time[i - 1])))
      return refuse(SurvivalRefusal::kBadTable);
  }
  // S and the Greenwood sum at each row (infinite from a row where all at
  // risk fail: S is 0 from there on).
  std::vector<double> S(m), v(m);
  double s = 1, g = 0;
  int first = -1, last = -1;
  for (int i = 0; i < m; ++i) {
    const double d = events[i], r = risk[i];
    if (d > 0) {
      s *= 1 - d / r;
      g = r > d ? g + d / (r * (r - d)) : std::numeric_limits<double>::infinity();
      if (first < 0) first = i;
    }
    if (r > d) last = i;
    S[i] = s;
    v[i] = g;
  }
  if (first < 0) return refuse(SurvivalRefusal::kNoEvents);
  // The default window: Hall-Wellner from the first event, equal
  // precision from the kSurvivalFirstEvents-th event or where K reaches
  // kSurvivalFirstK, whichever is later (n s^2 >= K / (1 - K), compared as
  // odds so that no rounding of K moves the start); to the last time with at
  // least kSurvivalLastRiskHallWellner or kSurvivalLastRisk at risk (and
  // more at risk than events).  Near K = 0 the equal-precision width c s
  // rests on the first few failures, and near the end both bands' on the
  // few left at risk, where the normal approximation of the
  // Greenwood-scaled process fails (the coverage table in
  // docs/survival.md: from the first event equal precision covers 0.82 to
  // 0.91 at n = 50 to 500 on the linear and log-log scales; from the 10th
  // alone 0.926 at n = 500, where the start's K is 0.02 and c, taken over
  // the longer window, reaches deeper into the tail of the first
  // failures' count; and to the
  // last time with more at risk than events Hall-Wellner 0.93 at n = 50
  // under heavy censoring).
  const int min_risk = hw ? kSurvivalLastRiskHallWellner : kSurvivalLastRisk;
  int mth = -1, lastrisk = -1;
  for (int i = 0, seen = 0; i < m; ++i) {
    seen += events[i] > 0 ? static_cast<int>(events[i]) : 0;
    if (mth < 0 && seen >= kSurvivalFirstEvents && n * v[i] >= kSurvivalFirstOdds) mth = i;
    if (risk[i] > events[i] && risk[i] >= min_risk) lastrisk = i;
  }
  double from = o.from, to = o.to;
  if (std::isnan(from)) {
    if (!hw && mth < 0) return refuse(SurvivalRefusal::kFewEvents);
    from = time[hw ? first : mth];
  }
  if (std::isnan(to)) {
    if (last < 0) return refuse(SurvivalRefusal::kWindowAtOne);
    if (lastrisk < 0 || time[lastrisk] < from) return refuse(SurvivalRefusal::kFewEvents);
    to = time[lastrisk];
  }
  if (!(std::isfinite(from) && std::isfinite(to) && from <= to))
    return refuse(SurvivalRefusal::kBadWindow);
  out->from = from;
  out->to = to;
  // The rows at or before a time: K there is that of the last of them (0
  // before the first row).
  const auto at = [&](double t) {
    return static_cast<int>(std::upper_bound(time, time + m, t) - time) - 1;
  };
  const auto K = [&](int i) { return i < 0 ? 0.0 : n * v[i] / (1 + n * v[i]); };
  const int ilo = at(from), ihi = at(to);
  if (ihi >= 0 && std::isinf(v[ihi])) return refuse(SurvivalRefusal::kWindowAtOne);
  int start = -1;
  for (int i = ilo; i >= 0 && start < 0; --i)
    if (events[i] > 0) start = i;
  if (start >= 0) out->rows.push_back(start);
  for (int i = ilo + 1; i <= ihi; ++i)
    if (events[i] > 0) out->rows.push_back(i);
  if (out->rows.empty()) return refuse(SurvivalRefusal::kNoEvents);
  out->a_lo = K(ilo);
  out->a_hi = K(ihi);
  if (!hw && out->a_lo == 0) return refuse(SurvivalRefusal::kWindowAtZero);
  // A window of the user's reaching where the default stops: the band is
  // computed, with the reason its coverage may fall short.
  double seen = 0;
  for (int i = 0; i <= ilo; ++i) seen += events[i];
  if (!hw && (seen < kSurvivalFirstEvents || n * v[std::max(ilo, 0)] < kSurvivalFirstOdds))
    out->caution = SurvivalCaution::kEarlyStart;
  else if (ihi >= 0 && risk[ihi] < min_risk)
    out->caution = SurvivalCaution::kFewAtRisk;
  out->level = o.strata == 1 ? o.level : std::pow(o.level, 1.0 / o.strata);
  const int status = critical_value(o.method, out->a_lo, out->a_hi, out->level, &out->critical);
  if (status == kNotSettled) out->refusal = SurvivalRefusal::kTooShort;
  if (status != kOk) return status;
  out->c = out->critical.c;
  out->pointwise = normal_quantile(o.level);
  const size_t k = out->rows.size();
  for (auto *col : {&out->surv, &out->se, &out->lower, &out->upper, &out->plower, &out->pupper})
    col->resize(k);
  // Half-widths on the linear scale (relative to S), divided by |log S|
  // on the log-log scale, times sqrt(S / (1 - S)) / 2 on the arcsine
  // scale; S is in (0, 1) at every event row reported.
  const auto limits = [&](double Si, double w, double *lo, double *hi) {
    if (o.scale == SurvivalScale::kLinear) {
      *lo = std::max(0.0, Si * (1 - w));
      *hi = std::min(1.0, Si * (1 + w));
    } else if (o.scale == SurvivalScale::kArcsine) {
      const double a = std::asin(std::sqrt(Si)), h = w / 2 * std::sqrt(Si / (1 - Si));
      const double l = std::sin(std::max(0.0, a - h)), u = std::sin(std::min(pi / 2, a + h));
      *lo = l * l;
      *hi = u * u;
    } else {
      const double e = w / -std::log(Si);
      *lo = std::pow(Si, std::exp(e));
      *hi = std::pow(Si, std::exp(-e));
    }
  };
  for (size_t j = 0; j < k; ++j) {
    const int i = out->rows[j];
    const double sd = std::sqrt(v[i]);
    out->surv[j] = S[i];
    out->se[j] = S[i] * sd;
    const double w = hw ? out->c * (1 + n * v[i]) / std::sqrt(n) : out->c * sd;
    limits(S[i], w, &out->lower[j], &out->upper[j]);
    limits(S[i], out->pointwise * sd, &out->plower[j], &out->pupper[j]);
  }
  return kOk;
}

}  // namespace

const char *survival_refusal_message(SurvivalRefusal refusal) {
  switch (refusal) {
    case SurvivalRefusal::kNone: return "";
    case SurvivalRefusal::kBadTable:
      return "the table is not a Kaplan-Meier table: times increasing, numbers at risk positive, "
             "events between 0 and the number at risk, a sample size of at least 1";
    case SurvivalRefusal::kBadOptions:
      return "the level must lie strictly between 0 and 1, with a known method and scale";
    case SurvivalRefusal::kBadWindow:
      return "the window's start must not exceed its end, and both must be finite";
    case SurvivalRefusal::kNoEvents: return "there is no event time in the window";
    case SurvivalRefusal::kWindowAtZero:
      return "the window starts before the first event time, where K = n s^2 / (1 + n s^2) is "
             "0: the equal-precision band's process B(K) / sqrt(K (1 - K)) is unbounded there; "
             "start at or after the first event time, or take the Hall-Wellner band";
    case SurvivalRefusal::kWindowAtOne:
      return "the window reaches a time where every subject at risk fails (S = 0, K = 1), "
             "where the band has no width; end it before that time";
    case SurvivalRefusal::kFewEvents:
      return "the default window (Hall-Wellner: the first event time to the last time with at "
             "least 10 at risk; equal precision: the later of the 10th event time and where K = "
             "n s^2 / (1 + n s^2) reaches 0.1, to the last time with at least 20 at risk) is "
             "empty: too few events or subjects for the band's "
             "approximation to hold; give the window yourself (a warning follows)";
    case SurvivalRefusal::kTooShort:
      return "the window is too short for the band's distribution to settle (K's odds change "
             "by under about 2% across it for equal precision); widen it";
  }
  return "unknown refusal";
}

const char *survival_caution_message(SurvivalCaution caution) {
  switch (caution) {
    case SurvivalCaution::kNone: return "";
    case SurvivalCaution::kEarlyStart:
      return "the equal-precision band starts before the 10th event or before K = n s^2 / (1 + "
             "n s^2) reaches 0.1, where its normal approximation fails and it covers less than "
             "its level (0.82 to 0.91 from the first event); start at the later of the two (the "
             "default), or take the Hall-Wellner band";
    case SurvivalCaution::kFewAtRisk:
      return "the band reaches times with fewer at risk than its default window's end (10 for "
             "Hall-Wellner, 20 for equal precision), where its normal approximation fails and it "
             "may cover less than its level; end it earlier (the default)";
  }
  return "unknown caution";
}

int survival_band(const double *time, const double *risk, const double *events, int m, double n,
                  const SurvivalOptions &options, SurvivalBand *out) {
  if (!out) return kBadArgument;
  try {
    *out = SurvivalBand{};
    return band(time, risk, events, m, n, options, out);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int survival_sup_probability(SurvivalMethod method, double a_lo, double a_hi, double c, double *p,
                             double *error) {
  double err = 0;
  if (error) *error = kNaN;
  if (!p) return kBadArgument;
  *p = kNaN;
  if (std::isnan(c) || !valid_window(method, a_lo, a_hi)) return kBadArgument;
  int status;
  try {
    if (method == SurvivalMethod::kHallWellner) {
      status = hall_wellner_probability(a_lo, a_hi, c, p, &err);
    } else {
      const double L = 0.5 * std::log(a_hi * (1 - a_lo) / (a_lo * (1 - a_hi)));
      status = ou_probability(c, std::max(L, 0.0), p, &err);
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  if (error) *error = err;
  return status;
}

int survival_critical(SurvivalMethod method, double a_lo, double a_hi, double level,
                      SurvivalCritical *out) {
  if (!out) return kBadArgument;
  *out = SurvivalCritical{};
  try {
    return critical_value(method, a_lo, a_hi, level, out);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

namespace {

int critical_value(SurvivalMethod method, double a_lo, double a_hi, double level,
                   SurvivalCritical *out) {
  if (!valid_window(method, a_lo, a_hi) || !(level > 0 && level < 1)) return kBadArgument;
  // The pointwise value: z, or for Hall-Wellner z times the largest sd of
  // B over the window, sqrt(x (1 - x)) at the point nearest 1/2.  The
  // sup's quantile is at least that (the sup is at least each point's).
  const auto P = [&](double x, double *px) {
    double e = 0;
    return survival_sup_probability(method, a_lo, a_hi, x, px, &e);
  };
  double pz = 0;
  const double z = normal_quantile(level);
  double lo = z;
  if (method == SurvivalMethod::kHallWellner) {
    const double x = std::clamp(0.5, a_lo, a_hi);
    lo = z * std::sqrt(x * (1 - x));
  }
  out->pointwise = lo;
  if (lo == 0 || a_lo == a_hi) {  // a point, or the window at K = 0 or 1 where B is 0
    out->c = lo;
    return survival_sup_probability(method, a_lo, a_hi, lo, &out->probability);
  }
  int status = P(lo, &pz);
  if (status != kOk) return status;
  if (pz >= level) {  // a single point: the pointwise value is the quantile
    out->c = lo;
    out->probability = pz;
    return kOk;
  }
  double hi = lo, ph = pz;
  for (int k = 0; ph < level; ++k) {
    if (k == 60) return kPolicyFailed;
    lo = hi;
    pz = ph;
    hi = hi * 1.25 + 0.05;
    status = P(hi, &ph);
    if (status != kOk) return status;
  }
  status = solve_level(P, level, lo, hi, pz - level, ph - level, &out->c);
  if (status != kOk) return status;
  status = P(out->c, &out->probability);
  return status;
}

}  // namespace

}  // namespace sorvin::geometry
