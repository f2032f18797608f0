// Regression spline and orthogonal polynomial bases from the knots or
// recurrence coefficients a fit stores: B-splines by de Boor's recursion,
// the natural cubic splines as the B-splines whose second derivative is 0
// at both boundary knots (in the orthonormal null-space basis a
// Householder QR of the constraint gives), and orthogonal polynomials by
// their three-term recurrence.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The full knot sequence of order ord: ord copies of lo, the interior
// knots, ord copies of hi.
std::vector<double> full_knots(const double *knots, long K, double lo, double hi, int ord) {
  std::vector<double> t(static_cast<size_t>(K + 2 * ord));
  for (int j = 0; j < ord; ++j) {
    t[static_cast<size_t>(j)] = lo;
    t[static_cast<size_t>(K + ord + j)] = hi;
  }
  for (long j = 0; j < K; ++j) t[static_cast<size_t>(ord + j)] = knots[j];
  return t;
}

// The index mu of the knot interval [t[mu], t[mu + 1]) holding x, lo <= x
// <= hi: the last t[mu] <= x below the top block (x = hi belongs to the
// last interval of positive length, so that the basis is continuous from
// the left there).
long knot_interval(const std::vector<double> &t, int ord, double x) {
  const long last = static_cast<long>(t.size()) - ord - 1;  // the last interval's index
  const auto it = std::upper_bound(t.begin() + ord, t.begin() + last + 1, x);
  return std::min(last, static_cast<long>(it - t.begin()) - 1);
}

// The ord B-splines of order ord that are nonzero on interval mu, their
// deriv-th derivative at x (B_{mu - ord + 1 + r}, r = 0 ... ord - 1, in
// b): the values of order ord - deriv by de Boor's triangle (every
// denominator is a sum of two knot gaps around a positive interval), then
// the derivative recursion d/dx B_{i,k} = (k - 1) (B_{i,k-1} / (t[i+k-1] -
// t[i]) - B_{i+1,k-1} / (t[i+k] - t[i+1])), a term of a zero gap
// counting 0.
void bsplines(const std::vector<double> &t, int ord, long mu, double x, int deriv, double *b) {
  const int k0 = ord - deriv;
  double right[kMaxSplineOrder], left[kMaxSplineOrder];
  b[0] = 1;
  for (int j = 1; j < k0; ++j) {
    right[j] = t[static_cast<size_t>(mu + j)] - x;
    left[j] = x - t[static_cast<size_t>(mu + 1 - j)];
    double saved = 0;
    for (int r = 0; r < j; ++r) {
      const double term = b[r] / (right[r + 1] + left[j - r]);
      b[r] = saved + right[r + 1] * term;
      saved = left[j - r] * term;
    }
    b[j] = saved;
  }
  // Order k from k0 + 1 up: b[r] holds B_{mu - k + 2 + r, k - 1} (k - 1
  // of them) and becomes the k derivatives' B_{mu - k + 1 + r, k}.
  for (int k = k0 + 1; k <= ord; ++k) {
    double prev = 0;  // B_{i, k-1} / gap of the function before
    for (int r = 0; r < k; ++r) {
      const long i = mu - k + 1 + r;  // this function's first knot
      double next = 0;
      if (r < k - 1) {
        const double gap = t[static_cast<size_t>(i + k)] - t[static_cast<size_t>(i + 1)];
        next = gap > 0 ? b[r] / gap : 0;
      }
      b[r] = (k - 1) * (prev - next);
      prev = next;
    }
  }
}

// Whether the K knots are finite, ascending and inside [lo, hi].
bool good_knots(const double *knots, long K, double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return false;
  for (long j = 0; j < K; ++j)
    if (!std::isfinite(knots[j]) || knots[j] < lo || knots[j] > hi ||
        (j > 0 && !(knots[j - 1] <= knots[j])))
      return false;
  return true;
}

// All m = K + ord B-splines (their deriv-th derivative) at x in [lo, hi],
// into row (length m, zero outside the ord nonzero ones).
void full_row(const std::vector<double> &t, int ord, double x, int deriv, double *row, long m) {
  double b[kMaxSplineOrder];
  const long mu = knot_interval(t, ord, x);
  bsplines(t, ord, mu, x, deriv, b);
  std::fill(row, row + m, 0.0);
  for (int r = 0; r < ord; ++r) row[mu - ord + 1 + r] = b[r];
}

}  // namespace

long spline_columns(long K, int degree, bool intercept, bool natural) {
  return natural ? K + 1 + (intercept ? 1 : 0) : K + degree + (intercept ? 1 : 0);
}

int spline_rows(const double *knots, long K, double lo, double hi, int degree, bool intercept,
                bool natural, const double *x, long n, double *out) {
  if (K < 0 || n < 0 || (K > 0 && knots == nullptr) || (n > 0 && (x == nullptr || out == nullptr)) ||
      degree < 1 || degree + 1 > kMaxSplineOrder || (natural && degree != 3) ||
      !good_knots(knots, K, lo, hi))
    return kBadArgument;
  try {
    const int ord = degree + 1;
    const std::vector<double> t = full_knots(knots, K, lo, hi, ord);
    const long m = K + ord;                 // all B-splines
    const long drop = intercept ? 0 : 1;    // the first left out without an intercept
    const long m0 = m - drop;
    const long q = spline_columns(K, degree, intercept, natural);
    std::vector<double> row(static_cast<size_t>(m)), d1(static_cast<size_t>(m));
    // The natural spline's constraint, C' (m0 x 2: the second derivatives
    // at lo and hi), reduced by Householder reflections H_l = I - v v' /
    // v[0] as LINPACK's QR forms them (v the column scaled by its signed
    // norm, 1 added to its first entry): the basis is b' H1 H2 less its
    // first two coordinates.
    std::vector<double> v1, v2;
    if (natural) {
      std::vector<double> c(static_cast<size_t>(2 * m0));
      full_row(t, ord, lo, 2, row.data(), m);
      std::copy(row.begin() + drop, row.end(), c.begin());
      full_row(t, ord, hi, 2, row.data(), m);
      std::copy(row.begin() + drop, row.end(), c.begin() + m0);
      for (int l = 0; l < 2; ++l) {
        double *col = c.data() + l * m0 + l;
        const long len = m0 - l;
        double nrm = 0;
        for (long i = 0; i < len; ++i) nrm = std::hypot(nrm, col[i]);
        if (!(nrm > 0)) return kBadArgument;  // no constraint: lo and hi not distinct knots
        if (col[0] != 0) nrm = std::copysign(nrm, col[0]);
        for (long i = 0; i < len; ++i) col[i] /= nrm;
        col[0] += 1;
        if (l == 0) {  // the reflection applied to the second column
          double *c2 = c.data() + m0;
          double dot = 0;
          for (long i = 0; i < len; ++i) dot += col[i] * c2[i];
          for (long i = 0; i < len; ++i) c2[i] -= dot / col[0] * col[i];
        }
        (l == 0 ? v1 : v2).assign(col, col + len);
      }
    }
    for (long r = 0; r < n; ++r) {
      const double xr = x[r];
      if (!std::isfinite(xr) || (!natural && (xr < lo || xr > hi))) {
        for (long j = 0; j < q; ++j) out[r + n * j] = kNaN;
        continue;
      }
      if (xr < lo || xr > hi) {
        // A natural spline is linear beyond its boundary knots: its value
        // and slope at the nearer one.
        const double edge = xr < lo ? lo : hi;
        full_row(t, ord, edge, 0, row.data(), m);
        full_row(t, ord, edge, 1, d1.data(), m);
        for (long j = 0; j < m; ++j) row[static_cast<size_t>(j)] += (xr - edge) * d1[static_cast<size_t>(j)];
      } else {
        full_row(t, ord, xr, 0, row.data(), m);
      }
      double *b = row.data() + drop;
      if (natural) {
        for (int l = 0; l < 2; ++l) {
          const std::vector<double> &v = l == 0 ? v1 : v2;
          double dot = 0;
          for (size_t i = 0; i < v.size(); ++i) dot += v[i] * b[l + static_cast<long>(i)];
          const double s = dot / v[0];
          for (size_t i = 0; i < v.size(); ++i) b[l + static_cast<long>(i)] -= s * v[i];
        }
        b += 2;
      }
      for (long j = 0; j < q; ++j) out[r + n * j] = b[j];
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

int poly_rows(const double *alpha, const double *norm2, int degree, const double *x, long n,
              double *out) {
  if (degree < 1 || n < 0 || alpha == nullptr || norm2 == nullptr ||
      (n > 0 && (x == nullptr || out == nullptr)))
    return kBadArgument;
  for (int j = 0; j < degree + 2; ++j)
    if (!(norm2[j] > 0) || !std::isfinite(norm2[j])) return kBadArgument;
  for (int j = 0; j < degree; ++j)
    if (!std::isfinite(alpha[j])) return kBadArgument;
  for (long r = 0; r < n; ++r) {
    // P_0 = 1, P_1 = x - alpha_1, P_{j+1} = (x - alpha_{j+1}) P_j -
    // (norm2_{j+1} / norm2_j) P_{j-1}; column j is P_j / sqrt(norm2_{j+1})
    // (norm2 indexed from 0, norm2[0] = 1 for the constant's weight).
    double pm = 1, pj = x[r] - alpha[0];
    out[r] = pj / std::sqrt(norm2[2]);
    for (int j = 1; j < degree; ++j) {
      const double pn = (x[r] - alpha[j]) * pj - (norm2[j + 1] / norm2[j]) * pm;
      pm = pj;
      pj = pn;
      out[r + n * j] = pj / std::sqrt(norm2[j + 2]);
    }
  }
  return kOk;
}

}  // namespace sorvin::geometry
