// Helpers shared by the engine's files; not part of its interface.
#ifndef SORVIN_GEOMETRY_INTERNAL_H
#define SORVIN_GEOMETRY_INTERNAL_H

#include <cmath>
#include <vector>

#include "geometry.h"

namespace sorvin::geometry::detail {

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

inline bool valid_source(const Source &src, int dim) {
  return src.p >= 1 && src.eval != nullptr && src.dim == dim;
}

}  // namespace sorvin::geometry::detail

#endif  // SORVIN_GEOMETRY_INTERNAL_H
