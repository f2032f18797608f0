// Rows of tensor-product splines from piecewise polynomial tables of
// their one-covariate margins: each margin's columns by Horner's rule on
// the point's interval (or from a Chebyshev table, chebyshev_rows), their row-wise Kronecker product, then the
// smooth's identifiability constraint (Householder reflections, or a
// linear map) and offset.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry.h"

namespace sorvin::geometry {
namespace {

// Points per block: a block's raw tensor columns (kBlock x prod q_k
// doubles) stay in cache while the map runs over them.
constexpr long kBlock = 128;

bool ascending_finite(const double *b, long K) {
  for (long i = 0; i < K; ++i)
    if (!std::isfinite(b[i]) || (i > 0 && !(b[i] > b[i - 1]))) return false;
  return true;
}

bool valid(const PiecewiseBasis &m) {
  if (m.chebyshev != nullptr)
    return m.K >= 2 && m.q >= 1 && m.terms >= 1 && m.terms <= kMaxChebyshevTerms &&
           m.breaks != nullptr && ascending_finite(m.breaks, m.K);
  if (m.K < 0 || m.q < 1 || m.degree < 0 || m.coef == nullptr || m.origin == nullptr ||
      m.width == nullptr || (m.K > 0 && m.breaks == nullptr) || !ascending_finite(m.breaks, m.K))
    return false;
  for (long i = 0; i <= m.K; ++i)
    if (!std::isfinite(m.origin[i]) || !std::isfinite(m.width[i]) || !(m.width[i] > 0))
      return false;
  return true;
}

// The rows of a valid basis (piecewise_basis_rows without its checks).
void evaluate(const PiecewiseBasis &m, const double *x, long n, long ld, double *out) {
  if (m.chebyshev != nullptr) {
    // The table's own rows: all columns at once where they are contiguous,
    // else column by column (each column's coefficients are contiguous).
    if (ld == n) {
      chebyshev_rows(m.breaks, m.K, m.terms, m.chebyshev, m.q, x, n, out);
      return;
    }
    const long block = static_cast<long>(m.terms) * (m.K - 1);
    for (long c = 0; c < m.q; ++c)
      chebyshev_rows(m.breaks, m.K, m.terms, m.chebyshev + block * c, 1, x, n, out + ld * c);
    return;
  }
  const long nint = m.K + 1;
  const long stride = nint * m.q;  // between powers in coef
  for (long i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      for (long c = 0; c < m.q; ++c) out[i + ld * c] = NAN;
      continue;
    }
    // The interval: how many breaks lie at or below x.
    const long at = std::upper_bound(m.breaks, m.breaks + m.K, x[i]) - m.breaks;
    const double t = (x[i] - m.origin[at]) / m.width[at];
    for (long c = 0; c < m.q; ++c) {
      const double *cc = m.coef + at + nint * c;
      double v = cc[stride * m.degree];
      for (int p = m.degree - 1; p >= 0; --p) v = v * t + cc[stride * p];
      out[i + ld * c] = v;
    }
  }
}

}  // namespace

int piecewise_basis_rows(const PiecewiseBasis &m, const double *x, long n, long ld, double *out) {
  if (!valid(m) || n < 0 || ld < n || (n > 0 && (x == nullptr || out == nullptr)))
    return kBadArgument;
  evaluate(m, x, n, ld, out);
  return kOk;
}

int tensor_rows(const TensorRows &t, const double *x, long n, double *out) {
  if (t.m < 1 || t.margins == nullptr || t.cols < 1 || n < 0 ||
      (n > 0 && (x == nullptr || out == nullptr)))
    return kBadArgument;
  long raw = 1;
  long widest = 0;
  for (int k = 0; k < t.m; ++k) {
    if (!valid(t.margins[k]) || t.margins[k].q > (1L << 20) / raw) return kBadArgument;
    raw *= t.margins[k].q;
    widest = std::max(widest, t.margins[k].q);
  }
  if (t.h < 0 || t.h >= raw || (t.h > 0 && t.householder == nullptr) ||
      (t.map == nullptr && t.cols != raw - t.h))
    return kBadArgument;
  const long kept = raw - t.h;
  try {
    std::vector<double> marg(static_cast<size_t>(kBlock * widest));
    // The product so far and the next one, kBlock x raw each.
    std::vector<double> cur(static_cast<size_t>(kBlock * raw)), next(cur.size());
    std::vector<double> dot(static_cast<size_t>(kBlock));
    for (long b0 = 0; b0 < n; b0 += kBlock) {
      const long nb = std::min(kBlock, n - b0);
      // Kronecker product, the last margin's index fastest (mgcv's order):
      // with P the product of margins 0 ... k-1 (w columns) and B margin k
      // (q columns), column j q + c of the next product is P_j B_c.
      long w = 1;
      for (long i = 0; i < nb; ++i) cur[i] = 1.0;
      for (int k = 0; k < t.m; ++k) {
        const PiecewiseBasis &mk = t.margins[k];
        evaluate(mk, x + b0 + n * k, nb, nb, marg.data());
        for (long j = 0; j < w; ++j)
          for (long c = 0; c < mk.q; ++c) {
            const double *pj = cur.data() + kBlock * j;
            const double *bc = marg.data() + nb * c;
            double *o = next.data() + kBlock * (j * mk.q + c);
            for (long i = 0; i < nb; ++i) o[i] = pj[i] * bc[i];
          }
        w *= mk.q;
        cur.swap(next);
      }
      // Each reflection: the row's dot product with v, then row - dot v'.
      for (long r = 0; r < t.h; ++r) {
        const double *v = t.householder + raw * r;
        for (long i = 0; i < nb; ++i) dot[i] = 0.0;
        for (long j = 0; j < raw; ++j)
          for (long i = 0; i < nb; ++i) dot[i] += cur[i + kBlock * j] * v[j];
        for (long j = 0; j < raw; ++j)
          for (long i = 0; i < nb; ++i) cur[i + kBlock * j] -= dot[i] * v[j];
      }
      // The map over the kept columns, each output a sum over them in order.
      const double *kc = cur.data() + kBlock * t.h;
      for (long c = 0; c < t.cols; ++c) {
        double *o = out + b0 + n * c;
        if (t.map == nullptr) {
          for (long i = 0; i < nb; ++i) o[i] = kc[i + kBlock * c];
        } else {
          const double *mc = t.map + kept * c;
          for (long i = 0; i < nb; ++i) o[i] = 0.0;
          for (long j = 0; j < kept; ++j) {
            const double a = mc[j];
            const double *r = kc + kBlock * j;
            for (long i = 0; i < nb; ++i) o[i] += a * r[i];
          }
        }
        if (t.offset != nullptr)
          for (long i = 0; i < nb; ++i) o[i] -= t.offset[c];
      }
    }
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  return kOk;
}

}  // namespace sorvin::geometry
