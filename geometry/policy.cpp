// The accuracy policy: tolerances on kappa from the critical value they
// move, and the drivers that compute kappa to them.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numbers>

#include "geometry.h"
#include "internal.h"
#include "sorvin.h"

namespace sorvin::geometry {
namespace {

using detail::Process;
using detail::process_of;

// dP/dkappa_j (the tail of e_j) and |dP/dc| at c; false where either is
// unusable.
bool sensitivities(const double *kappa, int d, double c, const Process &proc, int sides, double *dk,
                   double *dc) {
  const int m = d + 1;
  double e[3] = {0, 0, 0};
  for (int j = 0; j < m; ++j) {
    e[j] = 1;
    dk[j] = std::fabs(tailp(c, e, m, d, sides, proc.nu, proc.code));
    e[j] = 0;
    if (!std::isfinite(dk[j])) return false;
  }
  *dc = std::fabs(taild(c, kappa, m, d, sides, proc.nu, proc.code));
  return std::isfinite(*dc) && *dc > 0;
}

}  // namespace

double critical_value(const double *kappa, int d, const Policy &policy) {
  Process proc;
  if ((d != 1 && d != 2) || !process_of(policy, &proc)) return NAN;
  const double c = critval(1 - policy.level, kappa, d + 1, d, policy.sides, proc.nu, proc.code);
  return std::isfinite(c) && c > 0 ? c : NAN;
}

double coefficient_tolerances(const double *kappa, int d, const Policy &policy, const bool *exact,
                              double *tol) {
  Process proc;
  if ((d != 1 && d != 2) || !process_of(policy, &proc) || !(policy.target > 0)) return NAN;
  double c = critical_value(kappa, d, policy);
  // critval has no value at one side's level 1/2 (the pointwise value is
  // 0 there): the tube tail's root at or above 0.
  if (!std::isfinite(c)) c = detail::tube_critical(1 - policy.level, kappa, d + 1, d,
                                                   policy.sides, proc);
  if (!std::isfinite(c) || c < 0) return NAN;
  double dk[3], dc;
  if (!sensitivities(kappa, d, c, proc, policy.sides, dk, &dc)) return NAN;
  int free = 0;
  for (int j = 0; j <= d; ++j) free += !(exact && exact[j]);
  // The target is relative to c, and absolute below c = 1: near c = 0
  // (one side at level 1/2) a relative target would ask for no error.
  const double scale = std::max(c, 1.0);
  for (int j = 0; j <= d; ++j) {
    if ((exact && exact[j]) || !(dk[j] > 0))
      tol[j] = INFINITY;
    else
      tol[j] = policy.target * scale / free * dc / dk[j];
  }
  return c;
}

double implied_error(const double *kappa, const double *err, int d, double c,
                     const Policy &policy) {
  Process proc;
  if ((d != 1 && d != 2) || !process_of(policy, &proc)) return NAN;
  double dk[3], dc;
  if (!sensitivities(kappa, d, c, proc, policy.sides, dk, &dc)) return NAN;
  double s = 0;
  for (int j = 0; j <= d; ++j) s += dk[j] * std::fabs(err[j]);
  return s / dc;
}

namespace {
constexpr int kMaxPasses = 5;  // the coarse pass and at most four more
// The absolute tolerance: the policy's, or a relative tol of value where
// that is tighter.
double tighter(double policy_tol, double tol, double value) {
  return tol > 0 ? std::min(policy_tol, tol * std::fabs(value)) : policy_tol;
}

// The band's critical value by its rule (band_critical) into out->c,
// bound and critical, from the kappa, shape and closure found, with the
// error on c that the quadrature's errors imply:
// - tube and closed: the tube's implied error at the band's c (a closed
//   curve's bound moves with kappa0 as the tube's kappa0 term does);
// - exact: 0 for rank 1 and for an arc whose extent was read from the
//   points' own angles; where the extent is the length (T runs one way
//   round, extent and kappa0 agree within kappa0's error) the extent has
//   kappa0's error, and c_error is how far c moves for it;
// - scheffe and pointwise: 0 (no coefficient enters).
int band_of(int d, const Policy &policy, KappaResult *out) {
  const int status =
      band_critical(out->kappa.data(), d, out->shape, out->closed, policy, &out->critical);
  if (status != kOk) return status;
  out->c = out->critical.c;
  out->bound = out->critical.bound;
  out->c_error = 0;
  switch (out->bound) {
    case Bound::kTube:
    case Bound::kClosed: {
      // A pinched band's c is of the pinched coefficients (the same error).
      detail::Pinched pin;
      const double *kappa = detail::pinch(out->kappa.data(), d, out->shape, policy.sides, &pin)
                                ? pin.kappa
                                : out->kappa.data();
      out->c_error = implied_error(kappa, out->error.data(), d, out->c, policy);
      break;
    }
    case Bound::kExact: {
      const double err = out->error[0];
      if (d != 1 || out->shape.rank != 2 || !(err > 0) ||
          !(std::fabs(out->shape.extent - out->kappa[0]) <= err))
        break;
      // c at the extent moved by the error each way (within [0, 2 pi]).
      for (double e : {-err, err}) {
        Shape moved = out->shape;
        moved.extent = std::clamp(moved.extent + e, 0.0, 2 * std::numbers::pi);
        Critical other;
        if (band_critical(out->kappa.data(), d, moved, out->closed, policy, &other) != kOk)
          return kPolicyFailed;
        out->c_error = std::max(out->c_error, std::fabs(other.c - out->c));
      }
      break;
    }
    case Bound::kScheffe:
    case Bound::kPointwise: break;
  }
  return std::isfinite(out->c_error) ? kOk : kPolicyFailed;
}
}  // namespace

int detail::curve_kappa_late(const Source &src, double from, double to,
                             const std::vector<double> &breaks, Policy policy, KappaResult *out,
                             DfLater late, void *late_context, int reversals) {
  try {
    out->d = 1;
    // Arc sums where u' could only come from differences.
    // Gauss 3 where the source declares its pieces short and smooth.
    const CurveRule rule = src.deriv != nullptr && src.short_pieces ? CurveRule::kGauss3
                           : src.degree >= 0 || src.deriv != nullptr ? CurveRule::kGaussKronrod
                                                                     : CurveRule::kArcSums;
    // Every point the quadrature evaluates feeds the shape.
    detail::ShapeReader reader(src, from, to);
    CurveQuadrature q(reader.source(), from, to, breaks, 1L << 14, rule);
    CurveResult r;
    const bool exact[2] = {false, true};
    // The absolute tolerance on kappa0 near 0: a curve whose length is
    // rounding noise settles on it in the coarse pass.
    double tol0[2];
    const double zero[2] = {0, 1};
    if (!std::isfinite(coefficient_tolerances(zero, 1, policy, exact, tol0))) return kPolicyFailed;
    int status = q.refine(1e-4, &r, tol0[0]);
    if (late != nullptr && (status == kOk || status == kNotSettled)) {
      // The df from here on; kappa0's tolerance near 0 again at it (a
      // failed coarse pass needs none: its status is returned below).
      policy.df = late(late_context);
      if (!(policy.df > 0) ||
          !std::isfinite(coefficient_tolerances(zero, 1, policy, exact, tol0)))
        return kPolicyFailed;
    }
    int settled = kOk;
    for (out->passes = 1;; ++out->passes) {
      if (status == kNotSettled)
        settled = kNotSettled;
      else if (status != kOk) {
        out->where[0] = r.where;
        out->work = r.work;
        return status;
      }
      // A curve no longer than kappa0's tolerance near 0 is a point to the
      // critical value: its ends count even where they meet.
      const bool closed = r.closed && r.length > tol0[0];
      // The geodesics across the jumps join the pieces into one curve
      // holding every direction: its length bounds theirs.
      out->kappa = {r.length + r.jumps, closed ? 0.0 : 1.0, 0};
      out->error = {r.error, 0, 0};
      out->closed = closed;
      out->work = r.work;
      // The tolerance on kappa0 from the open curve's tube formula, closed
      // or not: with kappa1 = 0 a short closed curve's tube tail stays
      // below alpha at every c (kappa0 / pi < alpha), whose "root" then
      // gave no usable tolerance; the closed-curve bound differs from the
      // open tube only by a term that kappa0 does not move.
      const double open[2] = {out->kappa[0], 1};
      const double c = coefficient_tolerances(open, 1, policy, exact, out->tol.data());
      if (!std::isfinite(c)) return kPolicyFailed;
      out->c = c;
      const double want = tighter(out->tol[0], policy.tol, r.length);
      if (r.error <= want) break;
      if (out->passes >= kMaxPasses || settled == kNotSettled) {
        settled = kNotSettled;
        break;
      }
      status = q.refine(want / std::max(r.length, 1e-300), &r, want);
    }
    // The two sides of each jump, in order along the curve.
    const int p = src.p;
    for (size_t k = 0; k + 1 < r.sides.size(); k += 1 + 2 * static_cast<size_t>(p)) {
      reader.add(&r.sides[k], 1, &r.sides[k + 1], -1);
      reader.add(&r.sides[k], 1, &r.sides[k + 1 + p], 1);
    }
    const int shaped = reader.finish(&out->shape, &out->work);
    if (shaped != kOk) return shaped;
    out->shape.jumps = r.jumps;
    out->shape.njumps = r.njumps;
    out->shape.reversals = reversals;
    out->shape.reversals = reversals;
    // The passes above set kappa0's tolerance at the tube's c.  The band's
    // c reads kappa0 only through the tube formula itself or the closed
    // bound, whose kappa0 term is the tube's; an exact arc reads the
    // extent, Scheffe's and the pointwise value none.  c_error says what
    // the final c carries.
    const int banded = band_of(1, policy, out);
    return banded != kOk ? banded : settled;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int kappa_again(const Policy &policy, KappaResult *out) {
  const int d = out->d;
  if ((d != 1 && d != 2) || policy.tol > 0) return kBadArgument;
  for (int j = 0; j <= d; ++j)
    if (!(out->error[j] >= 0)) return kBadArgument;
  std::array<double, 3> tol{};
  bool met;
  if (d == 1) {
    // kappa0's tolerance as curve_kappa's passes derive it: from the open
    // curve's tube formula at its c.
    const bool exact[2] = {false, true};
    const double open[2] = {out->kappa[0], 1};
    if (!std::isfinite(coefficient_tolerances(open, 1, policy, exact, tol.data())))
      return kPolicyFailed;
    met = out->error[0] <= tol[0];
  } else {
    // surface_kappa's tests on the area (error[0], and error[2] = error[0]
    // / (2 pi)) and the boundary (twice error[1]).
    if (!std::isfinite(coefficient_tolerances(out->kappa.data(), 2, policy, nullptr, tol.data())))
      return kPolicyFailed;
    met = out->error[0] <= std::min(tol[0], 2 * std::numbers::pi * tol[2]) &&
          out->error[1] <= tol[1];
  }
  if (!met) return kNotSettled;
  KappaResult next = *out;
  next.tol = tol;
  const int status = band_of(d, policy, &next);
  if (status == kOk) *out = next;
  return status;
}

int curve_kappa(const Source &src, double from, double to, const std::vector<double> &breaks,
                const Policy &policy, KappaResult *out) {
  const double x0 = src.reference;
  if (!(x0 >= from && x0 <= to) || !detail::valid_source(src, 1))
    return detail::curve_kappa_late(src, from, to, breaks, policy, out, nullptr, nullptr, 0);
  // The rows vanish at x0: the curve of T~ through the divided difference
  // (reference.cpp), one reversal where x0 is inside the range.
  try {
    detail::DividedSource divided(src, from, to);
    Work ends;
    int status = divided.prepare(&ends);
    if (status == kOk)
      status = detail::curve_kappa_late(divided.source(), from, to, breaks, policy, out, nullptr,
                                        nullptr, x0 > from && x0 < to ? 1 : 0);
    out->work.points += ends.points;
    out->work.calls += ends.calls;
    if ((status == kZeroSe || status == kReversal) &&
        std::fabs(out->where[0] - x0) <= divided.near())
      out->where[0] = x0;
    return status;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

int surface_kappa(const Source &src, const Region &region, const Policy &policy, KappaResult *out,
                  const std::vector<double> &xbreaks, const std::vector<double> &ybreaks) {
  try {
    out->d = 2;
    detail::ShapeReader reader(src);
    SurfaceQuadrature q(reader.source(), region, xbreaks, ybreaks);
    SurfaceResult r;
    double area_tol = 1e-4, boundary_tol = 1e-5;  // the coarse pass, relative
    bool area = true, boundary = true;
    int settled = kOk;
    for (out->passes = 1;; ++out->passes) {
      // A pass that did not settle is remembered; any other failure ends it.
      const auto failed = [&](int s) {
        if (s == kNotSettled) settled = kNotSettled;
        if (s == kOk || s == kNotSettled) return false;
        out->where[0] = r.where.x;
        out->where[1] = r.where.y;
        out->work = r.work;
        return true;
      };
      if (area) {
        const int s = q.refine_area(area_tol, &r);
        if (failed(s)) return s;
      }
      if (boundary) {
        const int s = q.refine_boundary(boundary_tol, &r);
        if (failed(s)) return s;
      }
      out->kappa = r.kappa;
      out->error = r.error;
      out->work = r.work;
      const double c =
          coefficient_tolerances(out->kappa.data(), 2, policy, nullptr, out->tol.data());
      if (!std::isfinite(c)) return kPolicyFailed;
      out->c = c;
      // The area's error moves kappa0 and kappa2 (its error over 2 pi)
      // together: the tolerance that spends both their shares of the
      // target on it, e (dk0 + dk2 / 2 pi) = 2 target c dc / 3, is the
      // harmonic form below (tol_j = target c dc / (3 dk_j); an infinite
      // tolerance adds nothing), so that the implied error still sums to
      // at most the target with the boundary's share.
      const double at = tighter(2 / (1 / out->tol[0] + 1 / (2 * std::numbers::pi * out->tol[2])),
                                policy.tol, r.area);
      const double bt = tighter(2 * out->tol[1], policy.tol, r.boundary);
      area = r.area_error > at;
      boundary = r.boundary_error > bt;
      if (!area && !boundary) break;
      if (out->passes >= kMaxPasses || settled == kNotSettled) {
        settled = kNotSettled;
        break;
      }
      area_tol = at / std::max(r.area, 1e-300);
      boundary_tol = bt / std::max(r.boundary, 1e-300);
    }
    const int shaped = reader.finish(&out->shape, &out->work);
    if (shaped != kOk) return shaped;
    // The tolerances were set at the tube's c (see curve_kappa).
    const int banded = band_of(2, policy, out);
    return banded != kOk ? banded : settled;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

const char *status_message(int status) {
  switch (status) {
    case kOk: return "ok";
    case kZeroSe: return "the standard error is 0";
    case kReversal: return "the directions reverse (the standard error crosses 0)";
    case kNotSettled: return "the quadrature did not settle to its tolerance";
    case kBadArgument: return "invalid argument";
    case kNotSimple: return "the polygon crosses itself";
    case kZeroArea: return "the polygon has zero area";
    case kNoTriangles: return "the polygon could not be triangulated";
    case kNoMemory: return "out of memory";
    case kPolicyFailed: return "no critical value for these coefficients";
    default: return status > 0 ? "host error" : "unknown status";
  }
}

}  // namespace sorvin::geometry
