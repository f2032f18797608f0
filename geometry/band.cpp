// The band's rule: which bound gives a band's critical value, and the
// exact and closed-curve tails it solves.
//
// Notation.  Z is the process (standard normal in R^p, or its t form
// Z = N / sqrt(chi^2_nu / nu)); X(t) = <Z, T(t)> for the unit directions
// T.  Projected on a plane, Z = R (cos phi, sin phi) with phi uniform and
// independent of R, whose survival is
//   S(r) = P(R > r) = exp(-r^2 / 2)             (Gaussian: R^2 ~ chi^2_2),
//   S(r) = (1 + r^2 / nu)^(-nu / 2)             (t: R^2 / 2 ~ F(2, nu)).
// For c > 0 and 0 <= a <= b <= pi / 2,
//   K(a, b) = (1 / pi) int_a^b S(c / cos psi) dpsi
// is the probability that phi lies at a distance psi in [a, b] on one
// side of a fixed direction and R cos psi > c; K(0, pi / 2) is the
// pointwise tail P(<e, Z> > c) (Craig's form of the normal tail).
//
// K is integrated in t = pi / 2 - psi.  The exact tails (rank 1, a rank-2
// curve), the closed-curve bound and Scheffe's tail are solved for c by
// Brent's method; the tube formula's value comes from the library's
// critval.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geometry.h"
#include "internal.h"
#include "sorvin.h"

namespace sorvin::geometry {
namespace detail {
namespace {

using std::numbers::pi;

// Gauss-Legendre nodes and weights of 20 points on [-1, 1], by Newton's
// method on P_20 from cos(pi (i - 1/4) / (n + 1/2)); computed once, read
// only after.
// P_n(z) by its three-term recurrence, and its derivative.
void legendre(int n, double z, double *p, double *dp) {
  double p0 = 1, p1 = z;
  for (int k = 2; k <= n; ++k) {
    const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
    p0 = p1;
    p1 = p2;
  }
  *p = p1;
  *dp = n * (z * p1 - p0) / (z * z - 1);
}

struct GaussLegendre20 {
  static constexpr int n = 20;
  double x[n], w[n];
  GaussLegendre20() {
    for (int i = 0; i < n; ++i) {
      double z = std::cos(pi * (i + 0.75) / (n + 0.5));
      double p, dp;
      for (int it = 0; it < 100; ++it) {
        legendre(n, z, &p, &dp);
        const double dz = p / dp;
        z -= dz;
        if (std::fabs(dz) < 1e-16) break;
      }
      // The derivative at the converged node, for the weight.
      legendre(n, z, &p, &dp);
      x[i] = z;
      w[i] = 2 / ((1 - z * z) * dp * dp);
    }
  }
};

const GaussLegendre20 &gl20() {
  static const GaussLegendre20 rule;
  return rule;
}

// The 20-point value of (1 / pi) int_a^b S(c / sin t) dt, K in the
// variable t = pi / 2 - psi: sin t keeps its relative accuracy where the
// integrand is steep (t near 0, c / sin t large), and is flat where t is
// near pi / 2, so its rounding moves nothing there.
double k_panel(double c, double a, double b, double nu) {
  const GaussLegendre20 &g = gl20();
  const double h = (b - a) / 2, m = a + h;
  double s = 0;
  for (int i = 0; i < g.n; ++i) s += g.w[i] * radial_surv(c / std::sin(m + h * g.x[i]), nu);
  return h * s / pi;
}

struct Panel {
  double a, b, value, err;
};

// Largest number of panels: far past what the smooth, decreasing
// integrand needs (at most PANELS_SEEN over the tests' and the R table's
// cases); a guard on rounding.
constexpr size_t kMaxPanels = 256;

// The root of f(x) = 0 in [lo, hi] where f(lo) > 0 > f(hi) (both given),
// by Brent's method: inverse quadratic interpolation or the secant step
// where it falls inside the bracket and shrinks it fast enough, else
// bisection.  Stops when the bracket is within 1e-14 relative (plus 4
// ulps) of the root.  NaN if f gives NaN.
template <class F>
double brent(F f, double lo, double hi, double flo, double fhi) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double a = lo, b = hi, fa = flo, fb = fhi;
  double c = a, fc = fa, d = b - a, e = d;
  for (int it = 0; it < 200; ++it) {
    if ((fb > 0) == (fc > 0)) {  // keep the root between b and c
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {  // b the better end
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol = 2 * eps * std::fabs(b) + 0.5e-14 * std::fabs(b);
    const double m = (c - b) / 2;
    if (std::fabs(m) <= tol || fb == 0) return b;
    if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
      double p, q, s = fb / fa;
      if (a == c) {  // secant
        p = 2 * m * s;
        q = 1 - s;
      } else {  // inverse quadratic through a, b, c
        const double r = fb / fc, t = fa / fc;
        p = s * (2 * m * t * (t - r) - (b - a) * (r - 1));
        q = (t - 1) * (r - 1) * (s - 1);
      }
      if (p > 0)
        q = -q;
      else
        p = -p;
      // Accept the step only inside the bracket and shrinking faster than
      // bisection did two steps ago.
      if (2 * p < std::min(3 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = m;
        e = m;
      }
    } else {
      d = m;
      e = m;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
    fb = f(b);
    if (std::isnan(fb)) return NAN;
  }
  return b;
}

// S^-1(alpha): the radius the process in a plane exceeds with probability
// alpha.  The sup of <T, Z> over directions in a plane is at most R, so
// the exact tails are at most alpha there: the upper end of their
// brackets (doubled for the other tails where needed).
double radial_quantile(double alpha, double nu) {
  if (nu == 0) return std::sqrt(-2 * std::log(alpha));
  return std::sqrt(nu * std::expm1(-2 / nu * std::log(alpha)));
}

// The root c of tail(c) = alpha at or above lo (the pointwise value: no
// root below it is wanted): lo itself where tail(lo) <= alpha; else the
// bracket [lo, hi] with hi = S^-1(alpha), doubled while the tail there
// still exceeds alpha, then Brent on tail / alpha - 1 (relative, so the
// same precision at every alpha).  NaN on failure.
template <class Tail>
double solve_tail(Tail tail, double alpha, double lo, double nu) {
  const auto f = [&](double x) { return tail(x) / alpha - 1; };
  const double flo = f(lo);
  if (std::isnan(flo)) return NAN;
  if (flo <= 0) return lo;
  double hi = std::max(radial_quantile(alpha, nu), lo);
  double fhi = f(hi);
  for (int k = 0; k < 60 && fhi > 0; ++k) {
    hi *= 2;
    fhi = f(hi);
  }
  if (!(fhi <= 0)) return NAN;
  if (fhi == 0) return hi;
  return brent(f, lo, hi, flo, fhi);
}

// The root c of tail(c) = alpha in (lo, hi) where tail(lo) > alpha >=
// tail(hi) (hi may be infinite), by Newton's method on log(tail / alpha)
// with density(c) = -tail'(c): the step log(tail / alpha) tail / density.
// On log the tails are near lines in c^2 (Gaussian-like) or in log c
// (t-like), so the steps converge from a start far off.  Each step that
// leaves the bracket (which every evaluation narrows), or that the tail
// or density cannot give (0 there), is replaced by bisection (geometric
// while hi > 2 lo > 0; with no upper end yet, a doubling of x).  Stops
// after a step below 1e-10 relative: Newton's error after it is the
// step's square times |(log tail)'' / (2 (log tail)')|, under 1e-19 c for
// every tail here (its ratio is about 1 / c), and a density off by a
// relative delta adds delta times the step: under 1e-15 c for delta below
// 1e-5 (the lgamma constants' rounding is at most 4e-6 near 1e9 df).
// Also stops where the bracket is within 1e-15 relative.  NaN if tail
// gives NaN or 200 steps do not settle.
template <class Tail, class Density>
double newton_tail(Tail tail, Density density, double alpha, double lo, double hi, double x) {
  const auto bisect = [&](double at) {
    if (!std::isfinite(hi)) return 2 * at;
    return lo > 0 && hi > 2 * lo ? std::sqrt(lo * hi) : (lo + hi) / 2;
  };
  if (!(x > lo && x < hi)) x = bisect(std::max(lo, 0.5));
  for (int it = 0; it < 200; ++it) {
    const double p = tail(x);
    if (std::isnan(p)) return NAN;
    const double r = p / alpha - 1;
    if (r == 0) return x;
    (r > 0 ? lo : hi) = x;
    const double d = density(x);
    double next = NAN;
    if (p > 0 && d > 0) {
      const double step = std::log1p(r) * p / d;
      next = x + step;
      // (A last step may round onto or past an end the root is within it of.)
      if (std::fabs(step) <= 1e-10 * x) return std::clamp(next, lo, hi);
    }
    x = next > lo && next < hi ? next : bisect(x);
    if (std::isfinite(hi) && hi - lo <= 1e-15 * hi) return x;
  }
  return NAN;
}

// log Gamma(a + 1/2) / (Gamma(a) sqrt(a)): the Stirling series of the
// difference, -1 / (8 a) + 1 / (192 a^3) - 1 / (640 a^5) (next term
// O(a^-7): below 1e-16 for a >= 50), else by lgamma (rounding below 1e-14
// there).
double log_gamma_half_ratio(double a) {
  if (a >= 50) {
    const double i = 1 / a, i2 = i * i;
    return i * (-1.0 / 8 + i2 * (1.0 / 192 - i2 / 640));
  }
  return std::lgamma(a + 0.5) - std::lgamma(a) - 0.5 * std::log(a);
}

// The pointwise density f(c) = -d/dc P(<e, Z> > c): the normal's, or
// Student's t with nu df, f(c) = Gamma((nu + 1) / 2) / (Gamma(nu / 2) sqrt(nu pi))
// (1 + c^2 / nu)^(-(nu + 1) / 2), whose constant is exp(log_gamma_half_ratio(nu / 2))
// / sqrt(2 pi); the constant is computed once.
struct PointwiseDensity {
  double nu, log_const;
  explicit PointwiseDensity(double nu_)
      : nu(nu_),
        log_const((nu_ == 0 ? 0 : log_gamma_half_ratio(nu_ / 2)) - 0.5 * std::log(2 * pi)) {}
  double operator()(double c) const {
    if (nu == 0) return std::exp(log_const - c * c / 2);
    return std::exp(log_const - (nu + 1) / 2 * std::log1p(c * c / nu));
  }
};

// A start for the upper alpha quantile of N (alpha <= 1/2): Abramowitz and
// Stegun 26.2.23 (error below 4.5e-4), then Cornish and Fisher's first two
// terms in 1 / nu for the t quantile (z + (z^3 + z) / (4 nu) + (5 z^5 + 16
// z^3 + 3 z) / (96 nu^2)), close at many df (1e-11 at 1e4 df), a start
// only at few.
double pointwise_start(double alpha, double nu) {
  const double t = std::sqrt(-2 * std::log(alpha));
  const double z = t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                           (1 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
  if (nu == 0) return z;
  const double z2 = z * z;
  return z + z * (z2 + 1) / (4 * nu) + z * (3 + z2 * (16 + 5 * z2)) / (96 * nu * nu);
}

}  // namespace

// The library's critical value of kappa (m coefficients, dimension d),
// checked to have the tail asked for (relative 1e-7: critval answers what
// it cannot solve with a sentinel), then polished by at most four Newton
// steps on the library's tail and density (kept while they reduce the
// residual; critval stops at 1e-10 relative).  NaN where unusable.
double library_critical(double alpha, const double *kappa, int m, int d, int sides,
                        const Process &proc) {
  double c = critval(alpha, kappa, m, d, sides, proc.nu, proc.code);
  if (!std::isfinite(c) || !(c > 0)) return NAN;
  double r = tailp(c, kappa, m, d, sides, proc.nu, proc.code) - alpha;
  if (!(std::fabs(r) <= 1e-7 * alpha)) return NAN;
  for (int it = 0; it < 4 && r != 0; ++it) {
    const double dens = std::fabs(taild(c, kappa, m, d, sides, proc.nu, proc.code));
    if (!(dens > 0)) break;
    const double next = c + r / dens;  // the tail falls with c
    const double rn = tailp(next, kappa, m, d, sides, proc.nu, proc.code) - alpha;
    if (!(std::fabs(rn) < std::fabs(r))) break;
    c = next;
    r = rn;
  }
  return c;
}

double tube_critical(double alpha, const double *kappa, int m, int d, int sides,
                     const Process &proc) {
  const double c = library_critical(alpha, kappa, m, d, sides, proc);
  if (std::isfinite(c)) return c;
  const double lo = pointwise_critical(alpha, proc.nu, sides);
  if (std::isnan(lo)) return NAN;
  return solve_tail([&](double x) { return tailp(x, kappa, m, d, sides, proc.nu, proc.code); },
                    alpha, lo, proc.nu);
}

double radial_surv(double r, double nu) {
  if (nu == 0) return std::exp(-r * r / 2);
  return std::exp(-nu / 2 * std::log1p(r * r / nu));
}

// Above this many degrees of freedom the library's incomplete beta ratio
// at a = nu / 2 loses accuracy (measured against 40-digit values: 2e-14
// relative at 1e3 df, 4e-12 at 1e5, 3e-10 at 1e7, 2e-8 at 1e9), so the
// t tail is Craig's integral K(0, pi / 2) instead, to 1e-14.
constexpr double kIbetaDf = 1e3;

namespace {

// P(T > c) for the t process with nu > kIbetaDf and c > 0, by Craig's
// integral K(0, pi / 2) in a variable where a fixed rule takes it to
// rounding.
//
// Method.  With u = tan psi, 1 / cos^2 psi = 1 + u^2 and
//   S(c / cos psi) = S(c) (1 + q u^2)^(-nu / 2),   q = c^2 / (nu + c^2),
// and with u = w / sqrt(lambda), lambda = nu q / 2 (so q u^2 = 2 w^2 / nu,
// whatever c),
//   K(0, pi / 2) = (S(c) / (pi sqrt(lambda))) int_0^inf F(w) / (1 + w^2 / lambda) dw,
//   F(w) = (1 + 2 w^2 / nu)^(-nu / 2) = e^(-w^2) e^(g(w)),
//   g(w) = w^2 - (nu / 2) log1p(2 w^2 / nu) in [0, w^4 / nu].
// F falls as e^(-w^2) out to w = 7 and past it (e^(-46.7) of its value at
// 0 there at nu = 1e3, less at more df), so the integral is taken on [0, 7]
// by 20-point Gauss-Legendre on each of two panels.  Its one nearby
// singularity is the pole w = i sqrt(lambda):
// - lambda >= kDirect: the pole is 2.8 or more from the panels (half
//   width 1.75), whose Bernstein ellipse then gives an error below 1e-22
//   of the integral: the integrand is taken as it is.
// - lambda < kDirect: the pole is taken out in closed form.  Split e^(g)
//   = e^(g_1) + (e^(g) - e^(g_1)) with g_1 the value of g's analytic
//   continuation at w^2 = -lambda, g_1 = (nu / 2) (log1p(c^2 / nu) - q) -
//   lambda; since S(c) e^(lambda + g_1) = 1 and int_0^inf e^(-w^2) / (1 +
//   w^2 / lambda) dw = (pi / 2) sqrt(lambda) e^lambda erfc(sqrt(lambda)),
//   the first part is P(N > c'), c' = sqrt(2 lambda) = c sqrt(nu / (nu +
//   c^2)), and the rest is
//     (sqrt(lambda) e^(-lambda) / pi) int_0^inf e^(-w^2) expm1(g(w) - g_1 - lambda) / (lambda + w^2) dw
//   (S(c) e^(g_1) = e^(-lambda)), whose integrand is e^(-w^2) times a
//   function analytic out to |w| = sqrt(nu / 2) > 22 (the numerator
//   vanishes where the denominator does), about (q / 2) (w^2 - lambda):
//   smooth on [0, 7] whatever lambda.  This part is about c^4 / (4 nu) <=
//   kDirect^2 / nu < 0.07 of the tail, so no cancellation.
// Against 50-digit values (tests), 1e3 to 1e9 df and c from 1e-3 to 20:
// within 3e-14 relative; most of it is the tail's own conditioning (a
// rounding of c' or c moves it by c^2 eps relative), which moves a root c
// by about eps.
double t_tail_many_df(double c, double nu) {
  constexpr double kDirect = 8, kWidth = 7, kHalf = kWidth / 4;  // two panels
  const GaussLegendre20 &g = gl20();
  const double c2 = c * c;
  const double q = c2 / (nu + c2);
  const double lambda = nu * q / 2;
  const double log_s = -nu / 2 * std::log1p(c2 / nu);  // log S(c)
  double sum = 0;
  if (lambda >= kDirect) {
    for (int panel = 0; panel < 2; ++panel) {
      const double mid = kHalf * (2 * panel + 1);
      for (int i = 0; i < g.n; ++i) {
        const double w = mid + kHalf * g.x[i], w2 = w * w;
        sum += g.w[i] * std::exp(-nu / 2 * std::log1p(2 * w2 / nu)) / (1 + w2 / lambda);
      }
    }
    return std::exp(log_s) / (pi * std::sqrt(lambda)) * kHalf * sum;
  }
  // g_1 + lambda = -log S(c) - lambda.
  const double shift = -log_s - lambda;
  for (int panel = 0; panel < 2; ++panel) {
    const double mid = kHalf * (2 * panel + 1);
    for (int i = 0; i < g.n; ++i) {
      const double w = mid + kHalf * g.x[i], w2 = w * w;
      const double gw = w2 - nu / 2 * std::log1p(2 * w2 / nu);
      sum += g.w[i] * std::exp(-w2) * std::expm1(gw - shift) / (lambda + w2);
    }
  }
  const double gauss = mut_pnorm(-c * std::sqrt(nu / (nu + c2)), 0, 1);
  return gauss + std::sqrt(lambda) * std::exp(-lambda) / pi * kHalf * sum;
}

}  // namespace

double pointwise_tail(double c, double nu) {
  if (std::isnan(c)) return NAN;
  if (c < 0) return 1 - pointwise_tail(-c, nu);
  if (c == INFINITY) return 0;
  if (nu == 0) return mut_pnorm(-c, 0, 1);
  // P(T > c) = I_{nu / (nu + c^2)}(nu / 2, 1 / 2) / 2.
  if (nu <= kIbetaDf) return 0.5 * ibeta(nu / (nu + c * c), nu / 2, 0.5);
  if (c == 0) return 0.5;
  return t_tail_many_df(c, nu);
}

double arc_integral(double c, double lo, double hi, double nu, double scale) {
  if (!(hi > lo)) return 0;
  // Globally adaptive, in t = pi / 2 - psi: each panel's error is how far
  // its two halves move its value (the integrand is smooth, positive and
  // monotone, so the halves' sum is far better than that shows); the panel
  // of largest error is split until the errors sum to 1e-14 of scale + K.
  // The panels live on the stack: no allocation.
  Panel panels[kMaxPanels];
  size_t n = 1;
  const auto split = [&](size_t at, double a, double b, double whole) {
    const double m = (a + b) / 2;
    const double left = k_panel(c, a, m, nu), right = k_panel(c, m, b, nu);
    const double err = std::fabs(left + right - whole) / 2;
    panels[at] = {a, m, left, err};
    panels[n++] = {m, b, right, err};
  };
  const double a = pi / 2 - hi, b = pi / 2 - lo;
  split(0, a, b, k_panel(c, a, b, nu));
  for (;;) {
    double value = 0, err = 0;
    size_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
      value += panels[i].value;
      err += panels[i].err;
      if (panels[i].err > panels[worst].err) worst = i;
    }
    if (err <= 1e-14 * (scale + value) || n == kMaxPanels) return value;
    const Panel p = panels[worst];
    split(worst, p.a, p.b, p.value);
  }
}

double arc_tail(double c, double theta, double nu, int sides) {
  if (std::isnan(c)) return NAN;
  if (c == INFINITY) return 0;
  if (sides == 1) {
    // c < 0: sup <= c needs phi more than pi / 2 off the arc (at distance
    // psi from its nearer end, psi in (pi / 2, pi - theta / 2)) and R
    // |cos psi| > |c|; by psi -> pi - psi that is K(theta / 2, pi / 2) at
    // |c| (0 once theta >= pi).
    // (K is wanted to 1e-14 of 1 here.)
    if (c < 0) return 1 - arc_integral(-c, theta / 2, pi / 2, nu, 1);
    // phi on the arc and R > c, or phi at a distance psi < pi / 2 off an
    // end (the gap is 2 pi - theta wide, so psi < pi - theta / 2 there)
    // and R cos psi > c.
    const double th = std::min(theta, 2 * pi);
    const double s = th / (2 * pi) * radial_surv(c, nu);
    const double hi = std::min(pi / 2, pi - th / 2);
    const double k = hi == pi / 2 ? pointwise_tail(c, nu) : arc_integral(c, 0, hi, nu, s);
    return s + k;
  }
  if (c <= 0) return 1;
  // The arc and its antipode leave two gaps of width pi - theta; past a
  // half turn they cover the circle and the tail is S(c).
  const double s = radial_surv(c, nu);
  if (theta >= pi) return s;
  const double hi = (pi - theta) / 2;
  const double k =
      hi == pi / 2 ? pointwise_tail(c, nu) : arc_integral(c, 0, hi, nu, theta / pi * s);
  return std::min(1.0, theta / pi * s + 2 * k);
}

// The bound on a closed curve of length kappa0 through two directions at
// angle spread (both sides: the union of the two one-sided events).
//
// Proof.  On a closed curve X has no end: if sup X > c, either X up-crosses
// c somewhere, or X > c on the whole curve.  So
//   P(sup X > c) <= E[up-crossings of c] + P(X(s) > c, X(t) > c)
// for any pair s, t.  By Rice's formula E[up-crossings] = kappa0 / (2 pi)
// S(c) (the tube term of dimension 2).  For directions a, b at angle phi,
// project Z on their plane: X > c and Y > c iff R cos(psi) > c with psi
// the distance of phi to the farther of a, b; with the bisector at 0 that
// is |phi'| + phi / 2, so P = (1 / (2 pi)) int over |phi'| < pi/2 - phi/2
// of S(c / cos(|phi'| + phi / 2)) = K(phi / 2, pi / 2).
//
// Never below the pointwise tail: a closed curve through two directions
// at angle phi is at least 2 phi long (there and back), and K(0, phi / 2)
// <= (phi / 2) S(c) / pi since S falls and c / cos psi >= c; so
//   kappa0 / (2 pi) S(c) + K(phi / 2, pi / 2) >= K(0, phi / 2) + K(phi / 2, pi / 2)
// = K(0, pi / 2), the pointwise tail.  With spread = 0 the bound is the
// open curve's tube formula (kappa1 = 1): the curve cut open anywhere.
double closed_tail(double c, double kappa0, double spread, double nu, int sides) {
  if (std::isnan(c)) return NAN;
  if (c == INFINITY) return 0;
  if (c <= 0) return 1;
  const double up = kappa0 / (2 * pi) * radial_surv(c, nu);
  const double half = spread / 2;
  const double joint = half == 0 ? pointwise_tail(c, nu) : arc_integral(c, half, pi / 2, nu, up);
  return std::min(1.0, sides * (up + joint));
}

double pointwise_critical(double alpha, double nu, int sides) {
  // The root of the one-sided tail at alpha / sides, bracketed by 0 (tail
  // 1/2 > alpha / sides) and S^-1(alpha / sides) (the pointwise tail is at
  // most S / 2), by Newton's method from pointwise_start; 0 where alpha /
  // sides >= 1/2 (no root above 0 is wanted).
  const double a = alpha / sides;
  if (std::isnan(a)) return NAN;
  if (a >= 0.5) return 0;
  const auto tail = [&](double x) { return pointwise_tail(x, nu); };
  return newton_tail(tail, PointwiseDensity(nu), a, 0.0, radial_quantile(a, nu),
                     pointwise_start(a, nu));
}


namespace {

// P(r F(r, nu) > c^2) = I_x(a, r / 2), x = nu / (nu + c^2), a = nu / 2, for
// c > 0 and r >= 3, as finite sums of positive terms (no incomplete beta:
// the library's loses accuracy at many df, 3e-12 relative on c at 1e6 df,
// as its argument x rounds near 1 and enters as x^a).  With q = 1 - x =
// c^2 / (nu + c^2) (exact to rounding), I_x(a, 1) = x^a = S(c), I_x(a, 1/2)
// = 2 P(T > c), and I_x(a, b + 1) = I_x(a, b) + t_b with t_b = x^a q^b / (b
// B(a, b)), t_(b + 1) = t_b q (a + b) / (b + 1):
//   r even: S(c) + sum_{b = 1}^{r / 2 - 1} t_b,      t_1 = S(c) q a;
//   r odd:  2 P(T > c) + sum_{b = 1/2}^{(r - 2) / 2} t_b,
//           t_(1/2) = 2 S(c) sqrt(lambda / pi) Gamma(a + 1/2) / (Gamma(a) sqrt(a)),
//           lambda = q a (log_gamma_half_ratio for the gamma ratio).
// Each term from its logarithm (no overflow or underflow of a partial
// product where S(c) alone would underflow), the ratio of neighbours
// added; about r / 2 terms.
double scheffe_t_tail(double c, int rank, double nu) {
  const double c2 = c * c, a = nu / 2;
  const double q = c2 / (nu + c2), lq = std::log(q);
  const double log_s = -a * std::log1p(c2 / nu);
  double sum, lt, b;
  if (rank % 2 == 0) {
    sum = std::exp(log_s);
    lt = log_s + lq + std::log(a);
    b = 1;
  } else {
    sum = 2 * pointwise_tail(c, nu);
    lt = std::log(2.0) + log_s + 0.5 * std::log(q * a / pi) + log_gamma_half_ratio(a);
    b = 0.5;
  }
  for (; b < rank / 2.0 - 0.75; b += 1) {
    sum += std::exp(lt);
    lt += lq + std::log((a + b) / (b + 1));
  }
  return std::min(1.0, sum);
}

}  // namespace

// Scheffe's value: the sup of <T, Z> (or |<T, Z>|) over directions in an
// r-dimensional span is at most |Z| in that span, whose tail is
// P(chi^2_r > c^2) (Gaussian) or P(r F(r, nu) > c^2) (t), on either side.
// (It is also the library's tube sum of the whole sphere S^(r-1), on
// which the tube formula is exact: one coefficient of dimension r, its
// volume area(r), d = r - 1, one side; the tests check the two agree,
// but the library's t and chi-square tails lose up to 1e-11 relative far
// out, so the tail is computed here.)
//   rank 1: twice the pointwise tail; rank 2: S(c);
//   Gaussian, r even: e^(-x) sum_{k < r/2} x^k / k!, x = c^2 / 2;
//   Gaussian, r odd: P(|N| > c) + sum_{k = 1}^{(r-1)/2} x^(k - 1/2) e^(-x) / G(k + 1/2);
//   (positive terms, each from its logarithm by the ratio of neighbours:
//   no overflow, no cancellation)
//   t: I_x(nu / 2, r / 2), x = nu / (nu + c^2), by scheffe_t_tail.
double scheffe_tail(double c, int rank, double nu) {
  if (std::isnan(c)) return NAN;
  if (rank <= 0) return 1;  // no span read: no bound
  if (c == INFINITY) return 0;
  if (c <= 0) return 1;
  if (rank == 1) return std::min(1.0, 2 * pointwise_tail(c, nu));
  if (rank == 2) return radial_surv(c, nu);
  if (nu > 0) return scheffe_t_tail(c, rank, nu);
  const double x = c * c / 2, lx = std::log(x);
  double sum, lt;
  int k, last;
  if (rank % 2 == 0) {
    sum = 0;
    lt = -x;  // k = 0
    k = 0;
    last = rank / 2 - 1;
  } else {
    sum = 2 * mut_pnorm(-c, 0, 1);
    lt = 0.5 * lx - x - std::log(std::sqrt(pi) / 2);  // k = 1: x^(1/2) e^-x / G(3/2)
    k = 1;
    last = (rank - 1) / 2;
  }
  for (; k <= last; ++k) {
    sum += std::exp(lt);
    lt += lx - std::log(rank % 2 == 0 ? k + 1.0 : k + 0.5);
  }
  return std::min(1.0, sum);
}

namespace {

// -S'(r): r e^(-r^2 / 2), or r (1 + r^2 / nu)^(-nu / 2 - 1).
double radial_density(double r, double nu) {
  if (nu == 0) return r * std::exp(-r * r / 2);
  return r * std::exp(-(nu / 2 + 1) * std::log1p(r * r / nu));
}

// -dK(a, b) / dc = (1 / pi) int_a^b -S'(c / cos psi) / cos psi dpsi, by
// one 20-point panel in t = pi / 2 - psi: a slope for Newton's steps only
// (its error, far below 1e-5 relative for these smooth integrands, only
// slows them; the root is the tail's).
double k_slope(double c, double a, double b, double nu) {
  const GaussLegendre20 &g = gl20();
  const double h = (b - a) / 2, m = pi / 2 - a - h;
  double s = 0;
  for (int i = 0; i < g.n; ++i) {
    const double st = std::sin(m + h * g.x[i]);
    s += g.w[i] * radial_density(c / st, nu) / st;
  }
  return h * s / pi;
}

// The root of a tail at alpha at or above lo (the pointwise value, or
// the two-sided one for Scheffe's: no root below it is wanted): lo itself
// where tail(lo) <= alpha, else Newton's method from lo with the slope
// density = -tail', in (lo, hi) (hi: where the tail is known to be at most
// alpha, or infinity).  NaN on failure.
// The first step is start where that is above lo, else Newton's from lo.
template <class Tail, class Density>
double root_above(Tail tail, Density density, double alpha, double lo, double hi,
                  double start = NAN) {
  if (std::isnan(lo)) return NAN;
  const double p = tail(lo);
  if (std::isnan(p)) return NAN;
  if (p <= alpha) return lo;
  const double x = start > lo ? start : lo + std::log(p / alpha) * p / density(lo);
  return newton_tail(tail, density, alpha, lo, hi, x);
}

// The arc's, the closed curve's and Scheffe's roots above lo.  The arc's
// tail is at most S(c) (sup |<T, Z>| <= R on the plane): at most alpha at
// S^-1(alpha).
double arc_root(double alpha, double theta, double nu, int sides, double lo) {
  const PointwiseDensity pointwise(nu);
  const double th = std::min(theta, 2 * pi);
  const auto density = [&](double c) {
    if (sides == 1) {
      const double hi = std::min(pi / 2, pi - th / 2);
      return th / (2 * pi) * radial_density(c, nu) +
             (hi == pi / 2 ? pointwise(c) : k_slope(c, 0, hi, nu));
    }
    if (theta >= pi) return radial_density(c, nu);
    const double hi = (pi - theta) / 2;
    return theta / pi * radial_density(c, nu) +
           2 * (hi == pi / 2 ? pointwise(c) : k_slope(c, 0, hi, nu));
  };
  return root_above([&](double x) { return arc_tail(x, theta, nu, sides); }, density, alpha, lo,
                    radial_quantile(alpha, nu));
}

double closed_root(double alpha, double kappa0, double spread, double nu, int sides, double lo) {
  const PointwiseDensity pointwise(nu);
  const double half = spread / 2;
  const auto density = [&](double c) {
    return sides * (kappa0 / (2 * pi) * radial_density(c, nu) +
                    (half == 0 ? pointwise(c) : k_slope(c, half, pi / 2, nu)));
  };
  return root_above([&](double x) { return closed_tail(x, kappa0, spread, nu, sides); }, density,
                    alpha, lo, INFINITY);
}

// The density of |Z| on a span of rank r: 2 c^(r - 1) e^(-c^2 / 2) / (2^(r / 2)
// Gamma(r / 2)), or with t, 2 c^(r - 1) nu^(-r / 2) (1 + c^2 / nu)^(-(r + nu) / 2)
// / B(r / 2, nu / 2) (c^2 / r is F(r, nu)); its constant by lgamma (a
// slope only: see newton_tail).
double scheffe_root(double alpha, int rank, double nu, double lo) {
  if (rank <= 0) return INFINITY;
  const double r = rank;
  const double log_const =
      nu == 0 ? std::log(2.0) - r / 2 * std::log(2.0) - std::lgamma(r / 2)
              : std::log(2.0) - r / 2 * std::log(nu) - std::lgamma(r / 2) - std::lgamma(nu / 2) +
                    std::lgamma((r + nu) / 2);
  const auto density = [&](double c) {
    const double lc = std::log(c);
    if (nu == 0) return std::exp(log_const + (r - 1) * lc - c * c / 2);
    return std::exp(log_const + (r - 1) * lc - (r + nu) / 2 * std::log1p(c * c / nu));
  };
  // The start: |Z| on the span is about normal with mean sqrt(r - 1/2)
  // and variance 1/2 (Fisher), at the Gaussian's upper alpha point.
  const double start = std::sqrt(r - 0.5) + pointwise_start(alpha, 0) / std::sqrt(2.0);
  return root_above([&](double x) { return scheffe_tail(x, rank, nu); }, density, alpha, lo,
                    INFINITY, start);
}

}  // namespace

double arc_critical(double alpha, double theta, double nu, int sides) {
  return arc_root(alpha, theta, nu, sides, pointwise_critical(alpha, nu, sides));
}

double closed_critical(double alpha, double kappa0, double spread, double nu, int sides) {
  return closed_root(alpha, kappa0, spread, nu, sides, pointwise_critical(alpha, nu, sides));
}

double scheffe_critical(double alpha, int rank, double nu) {
  if (rank <= 0) return INFINITY;
  // At least the two-sided pointwise value (the span holds a direction
  // and its opposite).
  return scheffe_root(alpha, rank, nu, pointwise_critical(alpha, nu, 2));
}

bool process_of(const Policy &policy, Process *out) {
  if (!(policy.df > 0)) return false;
  if (policy.df > kGaussianDf)
    *out = {PROC_GAUSSIAN, 0.0};
  else
    *out = {PROC_TPROCESS, policy.df};
  return (policy.sides == 1 || policy.sides == 2) && policy.level > 0 && policy.level < 1;
}

}  // namespace detail

namespace {

using detail::Process;
using std::numbers::pi;

// Whether kappa (d + 1 finite coefficients, kappa0 >= 0), the shape and
// the closure flag describe a band the rule can take.
bool valid_band(const double *kappa, int d, const Shape &shape, bool closed) {
  if (kappa == nullptr || (d != 1 && d != 2)) return false;
  for (int j = 0; j <= d; ++j)
    if (!std::isfinite(kappa[j])) return false;
  if (!(kappa[0] >= 0)) return false;
  if (shape.rank < 0) return false;
  if (!(shape.extent >= 0 && shape.extent <= 2 * pi)) return false;
  if (!(shape.spread >= 0 && shape.spread <= pi)) return false;
  // Closure is a curve's: a surface that closes has other terms missing.
  if (closed && d != 1) return false;
  // Reversals are a curve's references.
  if (shape.reversals < 0 || (shape.reversals > 0 && d != 1)) return false;
  return true;
}

enum class Case { kPoint, kArc, kClosed, kTube };

Case case_of(int d, const Shape &shape, bool closed) {
  if (shape.rank == 1) return Case::kPoint;
  if (shape.rank == 2 && d == 1) return Case::kArc;
  if (closed) return Case::kClosed;
  return Case::kTube;
}

}  // namespace

const char *bound_name(Bound b) {
  switch (b) {
    case Bound::kTube: return "tube";
    case Bound::kExact: return "exact";
    case Bound::kScheffe: return "scheffe";
    case Bound::kClosed: return "closed";
    case Bound::kPointwise: return "pointwise";
  }
  return "unknown";
}

int band_critical(const double *kappa, int d, const Shape &shape, bool closed, const Policy &policy,
                  Critical *out) {
  Process proc;
  if (out == nullptr || !valid_band(kappa, d, shape, closed) || !detail::process_of(policy, &proc))
    return kBadArgument;
  const int sides = policy.sides;
  // One side below 1/2 would ask for a threshold below the fit.
  if (sides == 1 && !(policy.level >= 0.5)) return kBadArgument;
  // One side of a curve through its references: the pinched curve's rule.
  detail::Pinched pin;
  if (detail::pinch(kappa, d, shape, sides, &pin))
    return band_critical(pin.kappa, d, pin.shape, pin.closed, policy, out);
  const double alpha = 1 - policy.level;
  const double nu = proc.nu;

  const double pointwise = detail::pointwise_critical(alpha, nu, sides);
  if (!std::isfinite(pointwise)) return kPolicyFailed;
  // Scheffe's value starts from the two-sided pointwise one.
  const double scheffe =
      shape.rank <= 0 ? INFINITY
                      : detail::scheffe_root(alpha, shape.rank, nu,
                                             sides == 2 ? pointwise
                                                        : detail::pointwise_critical(alpha, nu, 2));
  if (std::isnan(scheffe)) return kPolicyFailed;

  Critical r;
  r.pointwise = pointwise;
  r.scheffe = scheffe;
  double c = NAN;
  switch (case_of(d, shape, closed)) {
    case Case::kPoint:
      r.c = pointwise;
      r.bound = Bound::kExact;
      *out = r;
      return kOk;
    case Case::kArc:
      c = detail::arc_root(alpha, shape.extent, nu, sides, pointwise);
      if (!std::isfinite(c)) return kPolicyFailed;
      // Exact: needs no cap, and is at least the pointwise value (its
      // bracket starts there).
      r.c = std::max(c, pointwise);
      r.bound = Bound::kExact;
      *out = r;
      return kOk;
    case Case::kClosed:
      c = detail::closed_root(alpha, kappa[0], shape.spread, nu, sides, pointwise);
      r.bound = Bound::kClosed;
      break;
    case Case::kTube:
      // critval gives up on some coefficients (kappa0 = 1e10 takes more
      // than its 20 steps): then the tube tail's root above the pointwise
      // value, the only one the floor leaves, by the same bracket.
      c = detail::tube_critical(alpha, kappa, d + 1, d, sides, proc);
      // One side at level 1/2: the pointwise value is 0, and for rank 2 or
      // more the sup exceeds 0 with probability above 1/2 (the directions
      // differ, so with positive probability <u(x), Z> is above 0 at one
      // point and not at another; P(<u(x0), Z> > 0) alone is 1/2): the true
      // value is above 0.  A tube tail at most 1/2 at c = 0 (a surface's
      // tube terms beyond its critical radius can say so) then misses
      // part of the event and gives no bound: Scheffe's value, valid at
      // every level, takes its place (below, as the smaller of the two).
      if (sides == 1 && pointwise == 0 && !(c > 0)) c = INFINITY;
      r.bound = Bound::kTube;
      if (std::isfinite(c) && d == 1 && shape.njumps > 0) {
        const double pieces[2] = {std::max(0.0, kappa[0] - shape.jumps), shape.njumps + 1.0};
        const double cp = detail::library_critical(alpha, pieces, 2, 1, sides, proc);
        if (std::isfinite(cp) && cp < c) c = cp;
      }
      break;
  }
  if (std::isnan(c)) return kPolicyFailed;
  if (scheffe < c) {
    c = scheffe;
    r.bound = Bound::kScheffe;
  }
  if (!std::isfinite(c)) return kPolicyFailed;
  if (c < pointwise) {
    c = pointwise;
    r.bound = Bound::kPointwise;
  }
  r.c = c;
  *out = r;
  return kOk;
}

double band_tail(double c, const double *kappa, int d, const Shape &shape, bool closed,
                 const Policy &policy) {
  // The level is not read: any level in (0, 1) stands in for the check.
  Policy p = policy;
  p.level = 0.5;
  Process proc;
  if (std::isnan(c) || !valid_band(kappa, d, shape, closed) || !detail::process_of(p, &proc))
    return NAN;
  const int sides = policy.sides;
  const double nu = proc.nu;
  detail::Pinched pin;
  if (detail::pinch(kappa, d, shape, sides, &pin))
    return band_tail(c, pin.kappa, d, pin.shape, pin.closed, policy);
  if (c == INFINITY) return 0;
  const Case k = case_of(d, shape, closed);
  if (k == Case::kPoint) {
    if (sides == 1) return detail::pointwise_tail(c, nu);
    return c <= 0 ? 1 : std::min(1.0, 2 * detail::pointwise_tail(c, nu));
  }
  if (k == Case::kArc) return detail::arc_tail(c, shape.extent, nu, sides);
  if (c <= 0) return 1;
  double t = k == Case::kClosed ? detail::closed_tail(c, kappa[0], shape.spread, nu, sides)
                                : tailp(c, kappa, d + 1, d, sides, nu, proc.code);
  if (std::isnan(t)) return NAN;
  if (k == Case::kTube && d == 1 && shape.njumps > 0) {
    const double pieces[2] = {std::max(0.0, kappa[0] - shape.jumps), shape.njumps + 1.0};
    const double tp = tailp(c, pieces, 2, 1, sides, nu, proc.code);
    if (tp < t) t = tp;
  }
  // Scheffe's tail bounds the same probability, so the smaller of the two
  // does; the true tail is at least the pointwise one.  The critical value
  // band_critical gives is this function's root at alpha.
  const double capped = std::min(t, detail::scheffe_tail(c, shape.rank, nu));
  return std::min(1.0, std::max(capped, sides * detail::pointwise_tail(c, nu)));
}


// Several curves at once (a band that holds jointly over comparisons,
// each along its own range).
//
// Proof of the bound.  Let A_i be the event that the process exceeds c
// (on either side where two-sided) somewhere on curve i.  The union's
// event is the union of the A_i, so P <= sum_i P(A_i) (Boole), and
// band_tail bounds each P(A_i) from curve i alone (exact for rank 1 and
// a rank-2 arc, the closed curve's bound, Rice's bound on an open curve
// as the tube formula with kappa1 = 1 for its two ends, the pieces'
// where it jumps).  Where every curve takes the tube formula, the sum is
// the tube formula on the summed coefficients: kappa0 the total length,
// kappa1 the number of open curves.  The union's directions lie in a
// span of rank r, where sup <Z, T> <= |Z| projected on it: Scheffe's
// tail at r bounds the same probability, so the smaller of the two does.
// The union's sup is at least any one point's, so the pointwise tail is
// a floor.  (band_tail's own floor on a curve does not lift its value
// above a bound: the pointwise tail is below every valid bound.)
double union_tail(double c, const double *kappa, int m, const Shape *shapes, const bool *closed,
                  int rank, const Policy &policy) {
  Policy p = policy;
  p.level = 0.5;
  Process proc;
  if (std::isnan(c) || kappa == nullptr || shapes == nullptr || closed == nullptr || m < 1 ||
      rank < 0 || !detail::process_of(p, &proc))
    return NAN;
  // The union spans at least what each curve spans.
  for (int i = 0; i < m; ++i) {
    if (!valid_band(kappa + 2 * i, 1, shapes[i], closed[i])) return NAN;
    rank = std::max(rank, shapes[i].rank);
  }
  if (c == INFINITY) return 0;
  if (c <= 0) return 1;
  double sum = 0;
  for (int i = 0; i < m; ++i) {
    const double t = band_tail(c, kappa + 2 * i, 1, shapes[i], closed[i], policy);
    if (std::isnan(t)) return NAN;
    sum += t;
  }
  const double nu = proc.nu;
  const double capped = std::min(sum, detail::scheffe_tail(c, rank, nu));
  return std::min(1.0, std::max(capped, policy.sides * detail::pointwise_tail(c, nu)));
}

int union_critical(const double *kappa, int m, const Shape *shapes, const bool *closed, int rank,
                   const Policy &policy, Critical *out) {
  Process proc;
  if (out == nullptr || kappa == nullptr || shapes == nullptr || closed == nullptr || m < 1 ||
      rank < 0 || !detail::process_of(policy, &proc))
    return kBadArgument;
  for (int i = 0; i < m; ++i) {
    if (!valid_band(kappa + 2 * i, 1, shapes[i], closed[i])) return kBadArgument;
    rank = std::max(rank, shapes[i].rank);
  }
  const int sides = policy.sides;
  if (sides == 1 && !(policy.level > 0.5)) return kBadArgument;
  // One curve is the band's own rule.
  if (m == 1) return band_critical(kappa, 1, shapes[0], closed[0], policy, out);
  const double alpha = 1 - policy.level;
  const double nu = proc.nu;
  Critical r;
  r.pointwise = detail::pointwise_critical(alpha, nu, sides);
  r.scheffe = rank <= 0 ? INFINITY
                        : detail::scheffe_root(alpha, rank, nu,
                                               sides == 2 ? r.pointwise
                                                          : detail::pointwise_critical(alpha, nu, 2));
  if (!std::isfinite(r.pointwise) || std::isnan(r.scheffe)) return kPolicyFailed;
  // The sum of the curves' bounds alone, then the cap and the floor: the
  // root of the sum above the pointwise value (Brent, 1e-14 relative).
  const auto sum = [&](double x) {
    double s = 0;
    for (int i = 0; i < m; ++i) s += band_tail(x, kappa + 2 * i, 1, shapes[i], closed[i], policy);
    return s;
  };
  const double c = detail::solve_tail(sum, alpha, r.pointwise, nu);
  if (std::isnan(c)) return kPolicyFailed;
  r.c = c;
  r.bound = Bound::kTube;
  if (r.scheffe < r.c) {
    r.c = r.scheffe;
    r.bound = Bound::kScheffe;
  }
  if (r.c <= r.pointwise) {
    r.c = r.pointwise;
    r.bound = Bound::kPointwise;
  }
  *out = r;
  return kOk;
}

}  // namespace sorvin::geometry
