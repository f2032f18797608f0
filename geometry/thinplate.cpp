// Rows of thin-plate regression splines: the Green's function of the
// m-th order thin-plate penalty in d dimensions at every knot, then the
// polynomials of the null space, mapped to the smooth's columns by one
// (K + M) x q matrix of weights.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "geometry.h"
#include "internal.h"

namespace sorvin::geometry {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Points of one block, in quads of four (the kernel's registers hold four
// points by four columns), and knots of one run: a run's radial values of
// the block's points (16 KB) and its weights (kRunKnots x q) stay in L1
// while every quad of points meets every quad of columns.
constexpr int kQuads = 8;
constexpr int kBlockPoints = 4 * kQuads;
constexpr long kRunKnots = 64;

// Two doubles, added and multiplied element by element (IEEE, as the
// scalars would be: the same bits).
typedef double Pair __attribute__((vector_size(16)));

inline Pair load(const double *a) {
  Pair v;
  std::memcpy(&v, a, sizeof v);
  return v;
}
inline void store(double *a, Pair v) { std::memcpy(a, &v, sizeof v); }

// log(1 + (i + 1/2)/32), i = 0 ... 31: the centres of fast_log's table.
struct LogTable {
  double value[32];
  LogTable() {
    for (int i = 0; i < 32; ++i) value[i] = std::log1p((i + 0.5) / 32);
  }
};

// log(x) for x normal and positive, within about 2 ulp, without a call
// and two at a time (the radial part takes one at each knot for each
// point): x = 2^e f with f in [1, 2), c the centre of f's 32nd (its top
// five mantissa bits and half the next unit), log f = log c + 2 atanh(s)
// with s = (f - c)/(f + c) (f - c exact), |s| <= 1/128, whose odd series
// to s^7 leaves less than 2e-18; e log 2 in two parts (the high one with
// trailing zero bits, so e times it is exact for |e| < 2048).
typedef std::uint64_t Bits __attribute__((vector_size(16)));
inline Pair fast_log(Pair x, const LogTable &table) {
  Bits bits;
  std::memcpy(&bits, &x, sizeof bits);
  // The exponent as a double: its 11 bits placed in the low mantissa of
  // 2^52, less 2^52.
  const Bits eb = (bits >> 52) | 0x4330000000000000ULL;
  Pair e;
  std::memcpy(&e, &eb, sizeof e);
  e -= 4503599627370496.0 + 1023.0;
  const Bits fb = (bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
  const Bits cb = (fb & 0xFFFF800000000000ULL) | 0x0000400000000000ULL;
  const Bits index = (bits >> 47) & 31U;
  Pair f, c;
  std::memcpy(&f, &fb, sizeof f);
  std::memcpy(&c, &cb, sizeof c);
  const Pair logc = {table.value[index[0]], table.value[index[1]]};
  const Pair s = (f - c) / (f + c);
  const Pair z = s * s;
  const Pair r = ((z * (1.0 / 7) + 1.0 / 5) * z + 1.0 / 3) * z;
  const double ln2_hi = 6.93147180369123816490e-01;  // 0x3FE62E42FEE00000
  const double ln2_lo = 1.90821492927058770002e-10;
  const Pair two_s = s + s;
  return (e * ln2_hi + logc) + (e * ln2_lo + (two_s * r + two_s));
}

// The radial part's shape at the squared distances r2[0 ... n) (n even),
// in place: r^(2m - d) log r for even d, r^(2m - d) for odd d, exactly 0
// at r = 0 (where 2m > d makes it continuous).  half is m - d/2 for even
// d (r2^half log(r2) / 2) and m - (d + 1)/2 for odd d (r2^half sqrt(r2)).
// A subnormal r2 gives 0 (its value is below 1e-305 in size), an r2 past
// the largest double NaN (as a NaN r2).
void radial_shape(double *r2, long n, int half, bool even, const LogTable &table) {
  if (!even) {
    for (long j = 0; j < n; ++j) {
      double p = 1;
      for (int k = 0; k < half; ++k) p *= r2[j];
      r2[j] = p * std::sqrt(r2[j]);
    }
    return;
  }
  const Pair one = {1.0, 1.0}, zero = {0.0, 0.0};
  for (long j = 0; j < n; j += 2) {
    const Pair v = load(r2 + j);
    Pair p = one;
    for (int k = 0; k < half; ++k) p *= v;
    const auto normal = v >= 2.2250738585072014e-308 && v <= 1.7976931348623157e308;
    const auto small = v < 2.2250738585072014e-308;
    const Pair r = p * (0.5 * fast_log(normal ? v : one, table));
    store(r2 + j, small ? zero : (normal ? r : v * (zero / zero)));
  }
}

}  // namespace

double thinplate_constant(int m, int d) {
  if (d < 1 || m < 1 || 2 * m <= d) return NAN;
  // eta(r) = (-1)^(m + 1 + d/2) r^(2m - d) log r / (2^(2m - 1) pi^(d/2)
  // (m - 1)! (m - d/2)!) for even d, Gamma(d/2 - m) r^(2m - d) / (2^(2m)
  // pi^(d/2) (m - 1)!) for odd d: the fundamental solution of the m-fold
  // Laplacian (Duchon 1977; Wahba 1990, eq. 2.4.8), whose sign makes the
  // penalty's kernel conditionally positive definite.
  const double mf = std::tgamma(static_cast<double>(m));  // (m - 1)!
  if (d % 2 == 0) {
    const int h = d / 2;
    const double sign = (m + 1 + h) % 2 == 0 ? 1.0 : -1.0;
    return sign / (std::ldexp(1.0, 2 * m - 1) * std::pow(kPi, h) * mf *
                   std::tgamma(static_cast<double>(m - h + 1)));
  }
  return std::tgamma(0.5 * d - m) / (std::ldexp(1.0, 2 * m) * std::pow(kPi, 0.5 * d) * mf);
}

int thinplate_rows(const ThinPlate &tp, const double *x, long n, double *out) {
  const int d = tp.d, m = tp.order;
  const long K = tp.K, M = tp.M, q = tp.q;
  if (d < 1 || m < 1 || 2 * m <= d || K < 0 || M < 0 || q < 1 || n < 0 ||
      (K > 0 && tp.knots == nullptr) || (M > 0 && tp.powers == nullptr) ||
      tp.weights == nullptr || tp.shift == nullptr || !std::isfinite(tp.eta) ||
      (n > 0 && (x == nullptr || out == nullptr)))
    return kBadArgument;
  for (long j = 0; j < K * d; ++j)
    if (!std::isfinite(tp.knots[j])) return kBadArgument;
  for (long j = 0; j < M * d; ++j)
    if (tp.powers[j] < 0) return kBadArgument;
  if (n == 0) return kOk;
  const bool even = d % 2 == 0;
  const LogTable table;
  const int half = even ? m - d / 2 : m - (d + 1) / 2;
  // The weights row by row (knot j's q weights together, times eta), so
  // the inner loop runs over columns; the knots point by point.
  std::vector<double> wt, kn;
  try {
    wt.resize(static_cast<size_t>(K + M) * q);
    kn.resize(static_cast<size_t>(K) * d);
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  for (long j = 0; j < K + M; ++j)
    for (long c = 0; c < q; ++c)
      wt[j * q + c] = tp.weights[j + (K + M) * c] * (j < K ? tp.eta : 1.0);
  for (long j = 0; j < K; ++j)
    for (int k = 0; k < d; ++k) kn[j * d + k] = tp.knots[j + K * k];

  // One block of up to kBlockPoints points from i0 (a short block padded
  // with its last point): for each run of knots the points' radial values
  // (e, quad by knot by point), then for each quad of points and each four
  // columns the run's weights times the values added into accumulators
  // held in registers (acc, quad by column by point); the polynomials
  // last.  Each point's sums run over the knots in order, whatever the
  // block or thread: the same bits.
  auto block = [&](long i0, int np, double *e, double *acc, double *pt) {
    // pt is quad by covariate by point.
    for (int p = 0; p < kBlockPoints; ++p)
      for (int k = 0; k < d; ++k)
        pt[(p / 4 * d + k) * 4 + p % 4] = x[i0 + std::min(p, np - 1) + n * k] - tp.shift[k];
    std::fill(acc, acc + static_cast<size_t>(kBlockPoints) * q, 0.0);
    const int quads = (np + 3) / 4;
    for (long j0 = 0; j0 < K; j0 += kRunKnots) {
      const long nj = std::min(kRunKnots, K - j0);
      for (int g = 0; g < quads; ++g) {
        double *eg = e + g * kRunKnots * 4;
        // The quad's coordinates, covariate by covariate (pq), two points
        // a pair.
        const double *pq = pt + static_cast<size_t>(g) * d * 4;
        for (long j = 0; j < nj; ++j) {
          const double *b = &kn[(j0 + j) * d];
          Pair r0 = {0.0, 0.0}, r1 = {0.0, 0.0};
          for (int k = 0; k < d; ++k) {
            const Pair bk = {b[k], b[k]};
            const Pair h0 = load(pq + k * 4) - bk, h1 = load(pq + k * 4 + 2) - bk;
            r0 += h0 * h0;
            r1 += h1 * h1;
          }
          store(eg + j * 4, r0);
          store(eg + j * 4 + 2, r1);
        }
        radial_shape(eg, nj * 4, half, even, table);
      }
      const double *w0 = &wt[j0 * q];
      for (int g = 0; g < quads; ++g) {
        const double *eg = e + g * kRunKnots * 4;
        double *ag = acc + static_cast<size_t>(g) * q * 4;
        long c = 0;
        for (; c + 4 <= q; c += 4) {
          double *a = ag + c * 4;
          Pair a0 = load(a), a1 = load(a + 2), b0 = load(a + 4), b1 = load(a + 6),
               c0 = load(a + 8), c1 = load(a + 10), d0 = load(a + 12), d1 = load(a + 14);
          for (long j = 0; j < nj; ++j) {
            const Pair e0 = load(eg + j * 4), e1 = load(eg + j * 4 + 2);
            const double *w = w0 + j * q + c;
            const Pair wa = {w[0], w[0]}, wb = {w[1], w[1]}, wc = {w[2], w[2]}, wd = {w[3], w[3]};
            a0 += e0 * wa;
            a1 += e1 * wa;
            b0 += e0 * wb;
            b1 += e1 * wb;
            c0 += e0 * wc;
            c1 += e1 * wc;
            d0 += e0 * wd;
            d1 += e1 * wd;
          }
          store(a, a0);
          store(a + 2, a1);
          store(a + 4, b0);
          store(a + 6, b1);
          store(a + 8, c0);
          store(a + 10, c1);
          store(a + 12, d0);
          store(a + 14, d1);
        }
        for (; c < q; ++c) {
          double *a = ag + c * 4;
          Pair a0 = load(a), a1 = load(a + 2);
          for (long j = 0; j < nj; ++j) {
            const double wv = w0[j * q + c];
            const Pair ww = {wv, wv};
            a0 += load(eg + j * 4) * ww;
            a1 += load(eg + j * 4 + 2) * ww;
          }
          store(a, a0);
          store(a + 2, a1);
        }
      }
    }
    for (int p = 0; p < np; ++p) {
      double *ap = acc + static_cast<size_t>(p / 4) * q * 4 + p % 4;
      for (long t = 0; t < M; ++t) {
        const double *w = &wt[(K + t) * q];
        double v = 1;
        for (int k = 0; k < d; ++k)
          for (int e2 = 0; e2 < tp.powers[t + M * k]; ++e2) v *= pt[(p / 4 * d + k) * 4 + p % 4];
        for (long c = 0; c < q; ++c) ap[c * 4] += v * w[c];
      }
      bool finite = true;
      for (int k = 0; k < d; ++k) finite = finite && std::isfinite(pt[(p / 4 * d + k) * 4 + p % 4]);
      for (long c = 0; c < q; ++c) out[i0 + p + n * c] = finite ? ap[c * 4] : NAN;
    }
  };

  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  const int threads = tp.threads > 0 ? std::min(tp.threads, kMaxLocalThreads)
                                     : std::clamp(hardware, 1, 4);
  // At least 64 points a thread (a thread's start costs about a point).
  const long blocks = (n + kBlockPoints - 1) / kBlockPoints;
  const int use = static_cast<int>(std::max(1L, std::min<long>(threads, n / 64)));
  std::vector<std::vector<double>> scratch;
  try {
    scratch.resize(use);
    for (auto &s : scratch)
      s.resize(static_cast<size_t>(kBlockPoints) * (kRunKnots + q + d));
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  auto run = [&](int k) {
    double *e = scratch[k].data();
    double *acc = e + kBlockPoints * kRunKnots;
    double *pt = acc + static_cast<size_t>(kBlockPoints) * q;
    const long a = blocks * k / use, b = blocks * (k + 1) / use;
    for (long bl = a; bl < b; ++bl) {
      const long i0 = bl * kBlockPoints;
      block(i0, static_cast<int>(std::min<long>(kBlockPoints, n - i0)), e, acc, pt);
    }
  };
  detail::share_runs(use, run);
  return kOk;
}

}  // namespace sorvin::geometry
