// Helpers shared by the engine's files; not part of its interface.
#ifndef SORVIN_GEOMETRY_INTERNAL_H
#define SORVIN_GEOMETRY_INTERNAL_H

#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry.h"

namespace sorvin::geometry::detail {

// run(k) for k = 0 ... use - 1, runs 1 ... use - 1 on threads of their
// own and run 0 on the calling one; a run whose thread cannot be started
// is left to the calling thread, after its own.
template <class Run>
void share_runs(int use, const Run &run) {
  std::vector<std::thread> pool;
  std::vector<int> inline_runs;
  for (int k = 1; k < use; ++k) {
    try {
      pool.emplace_back(run, k);
    } catch (const std::system_error &) {
      inline_runs.push_back(k);
    } catch (const std::bad_alloc &) {
      inline_runs.push_back(k);
    }
  }
  run(0);
  for (int k : inline_runs) run(k);
  for (std::thread &th : pool) th.join();
}

// |u| at or below this fraction of the largest |u| seen is a zero se.
constexpr double kZeroRelative = 1e-12;
// The chord of a 2-radian turn: a larger jump between neighbours is
// checked for a reversal.
inline double flip_chord() { return 2 * std::sin(1.0); }

// Numbers per callback: a batch is cut into calls of at most this many.
constexpr long kChunkNumbers = 1L << 22;
inline long chunk_points(int p) {
  const long n = kChunkNumbers / (p > 0 ? p : 1);
  return n > 0 ? n : 1;
}

inline double dot(const double *a, const double *b, int p) {
  double s = 0;
  for (int i = 0; i < p; ++i) s += a[i] * b[i];
  return s;
}
inline double norm(const double *a, int p) { return std::sqrt(dot(a, a, p)); }
inline double chord(const double *a, const double *b, int p) {
  double s = 0;
  for (int i = 0; i < p; ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  return std::sqrt(s);
}

// One callback of n points (n * dim coordinates in x) into out (p x n),
// counted in work.  deriv selects the derivative callback.
inline int call(const Source &src, const double *x, long n, double *out, Work *work,
                bool deriv = false) {
  if (n <= 0) return kOk;
  Eval f = deriv ? src.deriv : src.eval;
  ++work->calls;
  (deriv ? work->deriv_points : work->points) += n;
  const int status = f(src.context, x, static_cast<int>(n), out);
  return status;
}

// One call of both u and du/dx at n points (Source::both), counted in
// work as n points of each.
inline int call_both(const Source &src, const double *x, long n, double *u, double *du,
                     Work *work) {
  if (n <= 0) return kOk;
  ++work->calls;
  work->points += n;
  work->deriv_points += n;
  return src.both(src.context, x, static_cast<int>(n), u, du);
}

// The differentiation matrix of the interpolant through the N nodes x:
// D[i][j] u_j summed over j is its derivative at x[i] (barycentric form;
// the diagonal makes each row sum to 0).
template <int N>
void differentiation_matrix(const double (&x)[N], double (&D)[N][N]) {
  double w[N];
  for (int i = 0; i < N; ++i) {
    w[i] = 1;
    for (int j = 0; j < N; ++j)
      if (j != i) w[i] /= x[i] - x[j];
  }
  for (int i = 0; i < N; ++i) {
    double diag = 0;
    for (int j = 0; j < N; ++j) {
      if (j == i) continue;
      D[i][j] = (w[j] / w[i]) / (x[i] - x[j]);
      diag -= D[i][j];
    }
    D[i][i] = diag;
  }
}

// Weights w of the derivative at x[0] of the polynomial through (x[j],
// u_j), j < n: u'(x[0]) ~ sum w[j] u_j (the Lagrange basis
// differentiated, from the points' actual offsets, so that a step rounded
// to the points' spacing costs nothing).  Defined in shape.cpp.
void derivative_weights(const double *x, int n, double *w);

inline bool valid_source(const Source &src, int dim) {
  return src.p >= 1 && src.eval != nullptr && src.dim == dim;
}

// Reads the shape of the directions (rank, a rank-2 curve's extent, the
// spread, the distinct points) from every point a quadrature evaluates:
// source() is the host's source with its eval callback wrapped by one
// that records each column it returns (the derivative callback passes
// through).  Defined in shape.cpp.
class ShapeReader {
 public:
  // A reader for src (dim 1: a curve over [from, to]; dim 2: a surface,
  // rank only).
  ShapeReader(const Source &src, double from = 0, double to = 0);
  ShapeReader(const ShapeReader &) = delete;
  ShapeReader &operator=(const ShapeReader &) = delete;
  // The recording source: pass it to the quadrature instead of src.
  Source source();
  // Records n columns u (p x n) at the points x (dim coordinates each);
  // side orders directions at one point along a curve (-1 the left limit,
  // 0 the point, 1 the right limit).  May throw std::bad_alloc.
  void add(const double *x, long n, const double *u, int side = 0);
  // The shape from what was recorded; for a curve of rank 2, the extent's
  // extremes refined by more points through the host's callback (work
  // counts them).  kOk, kNoMemory or a host's code.
  int finish(Shape *out, Work *work);
  // The status of the recording callbacks (kNoMemory after a failed
  // allocation inside one).
  int status() const { return status_; }

  // Implementation; public for the callback trampolines in shape.cpp.
  Source inner;
  int status_ = kOk;
  double from, to;
  bool curve;
  int p;
  int rank = 0;
  std::vector<double> basis;   // rank orthonormal columns of p
  std::vector<double> coords;  // points (dim each), for the count of distinct ones
  struct Planar {
    double x;
    int side;
    double c1, c2;  // coordinates on basis columns 0 and 1
  };
  std::vector<Planar> plane;   // a curve while its rank is at most 2
  std::vector<double> spread;  // unit directions of a curve, every stride-th
  long stride = 1, seen = 0;
  std::vector<double> scratch;
  bool orthogonalize(const double *t);
  int eval_unit(const std::vector<double> &x, std::vector<double> *T, Work *work);
  double zoom(double lo, double hi, double ref, bool largest, Work *work, int *status);
};

// ---- The band's rule (band.cpp) ----------------------------------------------

// The library's process code and its parameter (nu = 0: Gaussian).
struct Process {
  int code;
  double nu;
};
// The process of a policy (df above kGaussianDf: Gaussian); false for
// df <= 0 or NaN, sides other than 1 and 2, or a level outside (0, 1).
bool process_of(const Policy &policy, Process *out);

// In what follows nu = 0 is the Gaussian process, nu > 0 the t process;
// sides is 1 (sup X) or 2 (sup |X|); alpha the tail wanted.

// S(r) = P(R > r) for the radius of the process projected on a plane:
// exp(-r^2 / 2), or (1 + r^2 / nu)^(-nu / 2).
double radial_surv(double r, double nu);
// The pointwise upper tail P(<e, Z> > c), any c (mut_pnorm; the t tail
// from ibeta, or Craig's integral above 1e3 df).
double pointwise_tail(double c, double nu);
// K(lo, hi) = (1 / pi) int_lo^hi S(c / cos psi) dpsi for c > 0 and 0 <= lo
// <= hi <= pi / 2, to 1e-14 of scale + K (adaptive 20-point
// Gauss-Legendre).
double arc_integral(double c, double lo, double hi, double nu, double scale = 0);
// The exact tail of the sup over an arc of extent theta in [0, 2 pi] on a
// great circle (theta = 0: a point).
double arc_tail(double c, double theta, double nu, int sides);
// The bound on a closed curve of length kappa0 through two directions at
// angle spread: sides (kappa0 / (2 pi) S(c) + K(spread / 2, pi / 2)).
double closed_tail(double c, double kappa0, double spread, double nu, int sides);
// P(chi^2_rank > c^2), or P(rank F(rank, nu) > c^2): Scheffe's tail; 1
// for rank <= 0.
double scheffe_tail(double c, int rank, double nu);
// Roots of the tails above at alpha (NaN on failure): the pointwise
// value, the arc's and the closed curve's (both from the bracket
// [pointwise value, S^-1(alpha)], widened, by Brent to 1e-14), and
// Scheffe's (the same way; infinity for rank <= 0).
double pointwise_critical(double alpha, double nu, int sides);
double arc_critical(double alpha, double theta, double nu, int sides);
double closed_critical(double alpha, double kappa0, double spread, double nu, int sides);
double scheffe_critical(double alpha, int rank, double nu);
// The library's critval on kappa (m coefficients, dimension d), checked
// to have the tail alpha (relative 1e-7) and polished by Newton steps;
// NaN where critval answered with a sentinel.
double library_critical(double alpha, const double *kappa, int m, int d, int sides,
                        const Process &proc);
// The tube formula's root at alpha: the library's value, else (critval
// gives up on some coefficients, and on one side's alpha = 1/2, where the
// pointwise value is 0) the tube tail's root at or above the pointwise
// value by the bracket of the exact roots.  The pointwise value itself
// where the tube tail there is already at most alpha; NaN on failure.
double tube_critical(double alpha, const double *kappa, int m, int d, int sides,
                     const Process &proc);

// curve_kappa, the df of its policy given by late(late_context) only
// after the coarse pass (that pass's absolute tolerance on kappa0 near 0
// at policy.df; every later step as curve_kappa at the df late returns).
// late nullptr: curve_kappa of a source without a reference.  reversals:
// the shape's count of references inside the range (curve_kappa's
// divided source).  kPolicyFailed where late gives no positive df.
int curve_kappa_late(const Source &src, double from, double to, const std::vector<double> &breaks,
                     Policy policy, KappaResult *out, DfLater late, void *late_context,
                     int reversals = 0);

// ---- A curve against a reference (reference.cpp) ----------------------------

// The source of the divided difference D(x) = u(x) / (x - x0) of a curve
// source whose rows vanish at x0 = src.reference, over [from, to]
// (curve_kappa's rule in geometry.h): no degree, no derivative, no
// reference of its own.  prepare() evaluates u at the two points of the
// line near x0 (work counts them) and must succeed before source() is
// used.
class DividedSource {
 public:
  DividedSource(const Source &src, double from, double to);
  int prepare(Work *work);
  Source source();
  // Within this distance of x0 a zero se or a reversal is x0's.
  double near() const { return 2 * h; }

  // Implementation; public for the callback trampoline.
  Source inner;
  double x0, h;
  double a, b;             // the line's two points
  std::vector<double> da;  // D(a), D(b): p each
  std::vector<double> db;
};

// The one-sided pinch of a curve with reversals (shape.reversals > 0; d =
// 1, sides = 1): the coefficients, shape and closure of T itself, each
// reversal a jump of pi (reference.cpp's proof).  False (out untouched)
// where it does not apply.
struct Pinched {
  double kappa[2];
  Shape shape;
  bool closed;
};
bool pinch(const double *kappa, int d, const Shape &shape, int sides, Pinched *out);

}  // namespace sorvin::geometry::detail

#endif  // SORVIN_GEOMETRY_INTERNAL_H
