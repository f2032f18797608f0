// Piecewise polynomial tables in a local Chebyshev basis: the values of q
// columns at the Chebyshev points of each piece give each piece's
// Chebyshev coefficients (exactly, for a polynomial of degree below the
// number of points), and the rows at any point of the table's range are
// a binary search for the piece and Clenshaw's recurrence there.
#include <algorithm>
#include <cmath>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Whether nb breaks are finite and strictly ascending, nb >= 2.
bool strictly_ascending(const double *b, long nb) {
  if (nb < 2 || b == nullptr) return false;
  for (long j = 0; j < nb; ++j)
    if (!std::isfinite(b[j]) || (j > 0 && !(b[j - 1] < b[j]))) return false;
  return true;
}

// The k-th of N Chebyshev points of the first kind, cos(pi (2k + 1) /
// (2N)), ascending in k (the k-th from the right end is the (N - 1 - k)-th
// of the usual order), its sign exact at the middle one.
double chebyshev_point(int k, int N) { return -std::cos(kPi * (2 * k + 1) / (2.0 * N)); }

}  // namespace

int chebyshev_points(const double *breaks, long nb, int terms, double *x) {
  if (!strictly_ascending(breaks, nb) || terms < 1 || terms > kMaxChebyshevTerms || x == nullptr)
    return kBadArgument;
  for (long i = 0; i + 1 < nb; ++i) {
    const double mid = 0.5 * (breaks[i] + breaks[i + 1]);
    const double half = 0.5 * (breaks[i + 1] - breaks[i]);
    for (int k = 0; k < terms; ++k) x[i * terms + k] = mid + half * chebyshev_point(k, terms);
  }
  return kOk;
}

int chebyshev_pieces(const double *breaks, long nb, int terms, const double *values, long q,
                     double *coef) {
  if (!strictly_ascending(breaks, nb) || terms < 1 || terms > kMaxChebyshevTerms || q < 1 ||
      values == nullptr || coef == nullptr)
    return kBadArgument;
  const long P = nb - 1, npts = P * terms;
  const int N = terms;
  double A[kMaxChebyshevTerms][kMaxChebyshevTerms];
  int perm[kMaxChebyshevTerms];
  double x[kMaxChebyshevTerms], rhs[kMaxChebyshevTerms];
  for (long i = 0; i < P; ++i) {
    // The points as chebyshev_points rounded them, and their t on the
    // piece (as chebyshev_rows maps them): the interpolation is then exact
    // at the points the values were taken at, not only at the ideal ones
    // (a short piece far from 0 moves them by an ulp of its ends).
    if (chebyshev_points(breaks + i, 2, N, x) != kOk) return kBadArgument;
    const double a = breaks[i], b = breaks[i + 1];
    for (int k = 0; k < N; ++k) {
      const double t = ((x[k] - a) - (b - x[k])) / (b - a);
      // T_0 ... T_{N-1} at t by the three-term recurrence.
      double t0 = 1, t1 = t;
      for (int j = 0; j < N; ++j) {
        A[k][j] = t0;
        const double t2 = 2 * t * t1 - t0;
        t0 = t1;
        t1 = t2;
      }
    }
    // LU with partial pivoting: A is close to the points' orthogonal
    // T matrix (condition about sqrt(2)), so this is as stable as the
    // discrete orthogonality sum and exact at the rounded points.
    for (int k = 0; k < N; ++k) perm[k] = k;
    for (int c = 0; c < N; ++c) {
      int piv = c;
      for (int r = c + 1; r < N; ++r)
        if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
      if (!(A[piv][c] != 0)) return kBadArgument;
      if (piv != c) {
        std::swap(perm[c], perm[piv]);
        for (int j = 0; j < N; ++j) std::swap(A[c][j], A[piv][j]);
      }
      for (int r = c + 1; r < N; ++r) {
        A[r][c] /= A[c][c];
        for (int j = c + 1; j < N; ++j) A[r][j] -= A[r][c] * A[c][j];
      }
    }
    for (long col = 0; col < q; ++col) {
      const double *f = values + i * N + npts * col;
      for (int k = 0; k < N; ++k) rhs[k] = f[perm[k]];
      for (int r = 1; r < N; ++r)
        for (int j = 0; j < r; ++j) rhs[r] -= A[r][j] * rhs[j];
      double *out = coef + N * (i + P * col);
      for (int r = N - 1; r >= 0; --r) {
        double v = rhs[r];
        for (int j = r + 1; j < N; ++j) v -= A[r][j] * out[j];
        out[r] = v / A[r][r];
      }
    }
  }
  return kOk;
}

int chebyshev_rows(const double *breaks, long nb, int terms, const double *coef, long q,
                   const double *x, long n, double *out) {
  if (!strictly_ascending(breaks, nb) || terms < 1 || terms > kMaxChebyshevTerms || q < 1 ||
      coef == nullptr || n < 0 || (n > 0 && (x == nullptr || out == nullptr)))
    return kBadArgument;
  const long P = nb - 1;
  for (long r = 0; r < n; ++r) {
    const double v = x[r];
    if (!(v >= breaks[0] && v <= breaks[P])) {
      for (long c = 0; c < q; ++c) out[r + n * c] = NAN;
      continue;
    }
    // The piece: the last break at or below v, the last piece for v at the
    // right end.
    const long i = std::min<long>(P - 1, std::upper_bound(breaks, breaks + nb, v) - breaks - 1);
    // t from the distances to both ends (each exact for a point within a
    // factor 2 of them, Sterbenz), not 2v - a - b, which loses the digits
    // of a short piece far from 0.
    const double t = ((v - breaks[i]) - (breaks[i + 1] - v)) / (breaks[i + 1] - breaks[i]);
    // Clenshaw: b_j = c_j + 2t b_{j+1} - b_{j+2}, the sum c_0 + t b_1 - b_2.
    for (long c = 0; c < q; ++c) {
      const double *a = coef + terms * (i + P * c);
      double b1 = 0, b2 = 0;
      for (int j = terms - 1; j >= 1; --j) {
        const double b0 = a[j] + 2 * t * b1 - b2;
        b2 = b1;
        b1 = b0;
      }
      out[r + n * c] = a[0] + t * b1 - b2;
    }
  }
  return kOk;
}

}  // namespace sorvin::geometry
