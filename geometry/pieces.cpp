// Piecewise polynomial rows: the pieces of one-dimensional radial-basis
// columns (a thin-plate smooth's |t - k|^D between its knots) and the
// rows of such a table by a binary search and Horner's rule.
#include <algorithm>
#include <cmath>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

// Whether the K knots are finite and ascending (ties allowed).
bool ascending(const double *k, long K) {
  for (long j = 0; j < K; ++j)
    if (!std::isfinite(k[j]) || (j > 0 && !(k[j - 1] <= k[j]))) return false;
  return true;
}

}  // namespace

int radial_pieces(const double *knots, long K, const double *radial, const double *poly, long m,
                  long q, int degree, double *coef) {
  const int D = degree;
  if (K < 0 || q < 1 || m < 0 || D < 1 || D % 2 == 0 || (K > 0 && (knots == nullptr || radial == nullptr)) ||
      (m > 0 && poly == nullptr) || coef == nullptr || !ascending(knots, K))
    return kBadArgument;
  const long nint = K + 1;
  for (int p = 0; p <= D; ++p) {
    // choose(D, p) by the product over j of (D - j + 1) / j: exact in
    // double for every degree a smooth has.
    double binom = 1;
    for (int j = 1; j <= p; ++j) binom = binom * (D - j + 1) / j;
    for (long c = 0; c < q; ++c) {
      double *col = coef + nint * (c + q * p);
      // The prefix sums S_i, written in place and read back below; long
      // double, as terms of both signs and very different sizes cancel.
      long double sum = 0;
      col[0] = 0;
      for (long j = 0; j < K; ++j) {
        double w = radial[j + K * c];
        for (int e = 0; e < D - p; ++e) w *= -knots[j];
        sum += w;
        col[j + 1] = static_cast<double>(sum);
      }
      const double total = col[K];
      const double a = p < m ? poly[p + m * c] : 0.0;
      for (long i = 0; i < nint; ++i) col[i] = binom * (2 * col[i] - total) + a;
    }
  }
  return kOk;
}

int piecewise_rows(const double *knots, long K, double shift, const double *coef, long q,
                   int terms, const double *x, long n, double *out) {
  if (K < 0 || q < 1 || terms < 1 || n < 0 || (K > 0 && knots == nullptr) || coef == nullptr ||
      (n > 0 && (x == nullptr || out == nullptr)) || !ascending(knots, K))
    return kBadArgument;
  const long nint = K + 1;
  for (long i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      for (long j = 0; j < q; ++j) out[i + n * j] = NAN;
      continue;
    }
    // The interval: how many knots lie at or below x.
    const long at = std::upper_bound(knots, knots + K, x[i]) - knots;
    const double t = x[i] - shift;
    for (long j = 0; j < q; ++j) {
      const double *cj = coef + at + nint * j;
      double v = cj[nint * q * (terms - 1)];
      for (long d = terms - 2; d >= 0; --d) v = v * t + cj[nint * q * d];
      out[i + n * j] = v;
    }
  }
  return kOk;
}

}  // namespace sorvin::geometry
