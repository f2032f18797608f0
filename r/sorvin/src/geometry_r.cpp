// R's bindings of the geometry engine: curve and surface kappa under the
// accuracy policy, the band's rule (its critical value and tail from
// kappa and the shape of the directions), the shape of a matrix of
// directions, a curve's derivative rows by the engine's differences, the
// great-circle arc sum of a matrix of directions, the region of a surface
// (cleaned, simple, counter-clockwise) with the grid points inside it,
// and the piecewise polynomial rows of thin-plate smooths.
//
// The directions come from an R closure f(x): x is a numeric vector of
// points (a curve) or an n x 2 matrix (a surface); f returns the p x n
// matrix of u(x), or the condition of an error it caught; a curve may
// come with a second closure for du/dx.  It runs under
// R_ToplevelExec, so an R error never jumps through the engine's frames:
// the callback reports a host code, the engine unwinds, and the R side
// re-raises the error.  Every other R allocation happens before the
// engine starts or after its objects are freed.
#define R_NO_REMAP
#include "geometry_r.h"

#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "geometry.h"

namespace {

namespace g = sorvin::geometry;

// Host codes: the closure failed (its error is R's last error message, or
// the condition it returned), or returned something other than p x n
// doubles.
constexpr int kHostError = 1;
constexpr int kHostShape = 2;

struct Host {
  SEXP f = nullptr;    // the closure
  SEXP df = nullptr;   // the derivative's closure (curves; optional)
  SEXP env = nullptr;  // where to evaluate it
  int p = 0;
  int dim = 1;
  SEXP condition = nullptr;  // a condition object the closure returned, preserved
};

// One evaluation: the points as an R vector (or n x 2 matrix), the
// closure's result checked and copied.  Runs under R_ToplevelExec, so an
// R error (the closure catches its own and returns the condition; what
// is left is an allocation failure or an interrupt) ends here.
struct Evaluation {
  Host *host;
  SEXP f;
  const double *x;
  int n;
  double *out;
  int status;
};

void run_evaluation(void *data) {
  Evaluation *e = static_cast<Evaluation *>(data);
  Host *h = e->host;
  const int n = e->n;
  SEXP pts = PROTECT(h->dim == 1 ? Rf_allocVector(REALSXP, n) : Rf_allocMatrix(REALSXP, n, 2));
  double *px = REAL(pts);
  if (h->dim == 1) {
    std::memcpy(px, e->x, sizeof(double) * static_cast<size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) {
      px[i] = e->x[2 * i];
      px[n + i] = e->x[2 * i + 1];
    }
  }
  SEXP call = PROTECT(Rf_lang2(e->f, pts));
  SEXP res = PROTECT(Rf_eval(call, h->env));
  const long want = static_cast<long>(h->p) * n;
  if (Rf_inherits(res, "condition")) {  // the closure caught an error and returned it
    R_PreserveObject(res);
    h->condition = res;
    e->status = kHostError;
  } else if (TYPEOF(res) != REALSXP || Rf_xlength(res) != want) {
    e->status = kHostShape;
  } else {
    std::memcpy(e->out, REAL(res), sizeof(double) * static_cast<size_t>(want));
    e->status = g::kOk;
  }
  UNPROTECT(3);
}

int host_eval(void *context, const double *x, int n, double *out) {
  Host *h = static_cast<Host *>(context);
  Evaluation e{h, h->f, x, n, out, kHostError};
  if (!R_ToplevelExec(run_evaluation, &e)) return kHostError;
  return e.status;
}

int host_deriv(void *context, const double *x, int n, double *out) {
  Host *h = static_cast<Host *>(context);
  Evaluation e{h, h->df, x, n, out, kHostError};
  if (!R_ToplevelExec(run_evaluation, &e)) return kHostError;
  return e.status;
}

// The policy from list-free arguments: target, df, sides, level, tol.
g::Policy policy_of(SEXP policy) {
  g::Policy pol;
  const double *v = REAL(policy);
  pol.target = v[0];
  pol.df = v[1];
  pol.sides = static_cast<int>(v[2]);
  pol.level = v[3];
  pol.tol = v[4];
  return pol;
}

// The shape as R holds it: c(rank, extent, spread, jumps, njumps, points,
// reversals).
const char *const kShapeNames[] = {"rank",   "extent", "spread",   "jumps",
                                   "njumps", "points", "reversals"};

SEXP shape_vector(const g::Shape &s) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 7));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 7));
  const double v[7] = {static_cast<double>(s.rank),   s.extent, s.spread, s.jumps,
                       static_cast<double>(s.njumps), static_cast<double>(s.points),
                       static_cast<double>(s.reversals)};
  for (int j = 0; j < 7; ++j) {
    REAL(out)[j] = v[j];
    SET_STRING_ELT(nm, j, Rf_mkChar(kShapeNames[j]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

// The shape from R's c(rank, extent, spread, jumps, njumps, points,
// reversals); false when a count is not a whole number in range (the
// engine checks the rest).
bool shape_of(SEXP shape, g::Shape *out) {
  const double *v = REAL(shape);
  for (int j : {0, 4, 5, 6})
    if (!(v[j] >= 0 && v[j] <= 2147483647.0) || v[j] != std::floor(v[j])) return false;
  out->rank = static_cast<int>(v[0]);
  out->extent = v[1];
  out->spread = v[2];
  out->jumps = v[3];
  out->njumps = static_cast<int>(v[4]);
  out->points = static_cast<long>(v[5]);
  out->reversals = static_cast<int>(v[6]);
  return true;
}

// list(status, kappa, error, tol, c, c_error, closed, where, passes,
// points, condition, bound, pointwise, scheffe, shape): c and bound the
// band's (band_critical), shape as shape_vector().
SEXP kappa_result(int status, const g::KappaResult &r, SEXP condition) {
  const int m = r.d + 1;
  const char *names[] = {"status",    "kappa", "error",     "tol",     "c",
                         "c_error",   "closed", "where",    "passes",  "points",
                         "condition", "bound",  "pointwise", "scheffe", "shape", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SEXP k = PROTECT(Rf_allocVector(REALSXP, m));
  SEXP e = PROTECT(Rf_allocVector(REALSXP, m));
  SEXP t = PROTECT(Rf_allocVector(REALSXP, m));
  for (int j = 0; j < m; ++j) {
    REAL(k)[j] = r.kappa[j];
    REAL(e)[j] = r.error[j];
    REAL(t)[j] = r.tol[j];
  }
  SET_VECTOR_ELT(out, 1, k);
  SET_VECTOR_ELT(out, 2, e);
  SET_VECTOR_ELT(out, 3, t);
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(r.c));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(r.c_error));
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(r.closed));
  SEXP w = PROTECT(Rf_allocVector(REALSXP, r.d));
  for (int j = 0; j < r.d; ++j) REAL(w)[j] = r.where[j];
  SET_VECTOR_ELT(out, 7, w);
  SET_VECTOR_ELT(out, 8, Rf_ScalarInteger(r.passes));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(static_cast<double>(r.work.points)));
  SET_VECTOR_ELT(out, 10, condition ? condition : R_NilValue);
  SET_VECTOR_ELT(out, 11, Rf_mkString(g::bound_name(r.bound)));
  SET_VECTOR_ELT(out, 12, Rf_ScalarReal(r.critical.pointwise));
  SET_VECTOR_ELT(out, 13, Rf_ScalarReal(r.critical.scheffe));
  SET_VECTOR_ELT(out, 14, shape_vector(r.shape));
  UNPROTECT(5);
  return out;
}

bool is_real(SEXP x, R_xlen_t n) { return TYPEOF(x) == REALSXP && (n < 0 || Rf_xlength(x) == n); }

}  // namespace

// The result list, the host's kept condition released.
static SEXP finish(int status, const g::KappaResult &r, Host *host) {
  SEXP out = PROTECT(kappa_result(status, r, host->condition));
  if (host->condition) R_ReleaseObject(host->condition);
  UNPROTECT(1);
  return out;
}

// reference: the point where the rows vanish (NA: none; Source::reference).
extern "C" SEXP sorvin_curve_kappa(SEXP f, SEXP df, SEXP env, SEXP p, SEXP range, SEXP breaks,
                                   SEXP degree, SEXP policy, SEXP reference) {
  if (!Rf_isFunction(f) || !(Rf_isNull(df) || Rf_isFunction(df)) || !Rf_isEnvironment(env) ||
      !is_real(range, 2) || !is_real(breaks, -1) || !is_real(policy, 5) || TYPEOF(p) != INTSXP ||
      TYPEOF(degree) != INTSXP || !is_real(reference, 1))
    Rf_error("sorvin_curve_kappa: bad arguments");
  Host host;
  host.f = f;
  host.df = Rf_isNull(df) ? nullptr : df;
  host.env = env;
  host.p = INTEGER(p)[0];
  host.dim = 1;
  g::KappaResult r;
  int status;
  try {
    std::vector<double> br(REAL(breaks), REAL(breaks) + Rf_xlength(breaks));
    g::Source src;
    src.p = host.p;
    src.dim = 1;
    src.eval = host_eval;
    src.deriv = host.df ? host_deriv : nullptr;
    src.degree = INTEGER(degree)[0];
    src.context = &host;
    src.reference = ISNAN(REAL(reference)[0]) ? NAN : REAL(reference)[0];
    status = g::curve_kappa(src, REAL(range)[0], REAL(range)[1], br, policy_of(policy), &r);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  return finish(status, r, &host);
}

extern "C" SEXP sorvin_surface_kappa(SEXP f, SEXP env, SEXP p, SEXP vertices, SEXP policy,
                                     SEXP xbreaks, SEXP ybreaks) {
  if (!Rf_isFunction(f) || !Rf_isEnvironment(env) || !is_real(vertices, -1) ||
      !Rf_isMatrix(vertices) || Rf_ncols(vertices) != 2 || !is_real(policy, 5) ||
      TYPEOF(p) != INTSXP || !is_real(xbreaks, -1) || !is_real(ybreaks, -1))
    Rf_error("sorvin_surface_kappa: bad arguments");
  Host host;
  host.f = f;
  host.env = env;
  host.p = INTEGER(p)[0];
  host.dim = 2;
  g::KappaResult r;
  r.d = 2;
  int status;
  try {
    const int k = Rf_nrows(vertices);
    const double *v = REAL(vertices);
    g::Polygon poly(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) poly[static_cast<size_t>(i)] = {v[i], v[k + i]};
    g::Region region;
    status = g::make_region(poly, &region);
    if (status == g::kOk) {
      g::Source src;
      src.p = host.p;
      src.dim = 2;
      src.eval = host_eval;
      src.context = &host;
      const std::vector<double> xb(REAL(xbreaks), REAL(xbreaks) + Rf_length(xbreaks));
      const std::vector<double> yb(REAL(ybreaks), REAL(ybreaks) + Rf_length(ybreaks));
      status = g::surface_kappa(src, region, policy_of(policy), &r, xb, yb);
    }
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  return finish(status, r, &host);
}

namespace {

// The arguments band_critical and band_tail share, checked: kappa (d + 1
// doubles), d, the shape vector, closed, the policy vector.
bool rule_arguments(SEXP kappa, SEXP d, SEXP shape, SEXP closed, SEXP policy, g::Shape *sh) {
  return TYPEOF(d) == INTSXP && Rf_length(d) == 1 && INTEGER(d)[0] >= 0 &&
         INTEGER(d)[0] <= 2 && is_real(kappa, INTEGER(d)[0] + 1) && is_real(shape, 7) &&
         TYPEOF(closed) == LGLSXP && Rf_length(closed) == 1 &&
         LOGICAL(closed)[0] != NA_LOGICAL && is_real(policy, 5) && shape_of(shape, sh);
}

}  // namespace

// list(status, c, bound, pointwise, scheffe), one element per level in
// `levels` (status 0 or the engine's code, NA for an NA level; c NA where
// it failed), each from solve(policy at that level, &critical).
template <class Solve>
SEXP critical_levels(SEXP levels, g::Policy pol, Solve solve) {
  const R_xlen_t n = Rf_xlength(levels);
  const char *names[] = {"status", "c", "bound", "pointwise", "scheffe", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP status = PROTECT(Rf_allocVector(INTSXP, n));
  SEXP c = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP bound = PROTECT(Rf_allocVector(STRSXP, n));
  SEXP pw = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP sch = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double level = REAL(levels)[i];
    g::Critical cr;
    int st = g::kBadArgument;
    if (!ISNAN(level)) {
      pol.level = level;
      st = solve(pol, &cr);
    }
    const bool ok = st == g::kOk;
    INTEGER(status)[i] = ISNAN(level) ? NA_INTEGER : st;
    REAL(c)[i] = ok ? cr.c : NA_REAL;
    SET_STRING_ELT(bound, i, ok ? Rf_mkChar(g::bound_name(cr.bound)) : NA_STRING);
    REAL(pw)[i] = ok ? cr.pointwise : NA_REAL;
    REAL(sch)[i] = ok ? cr.scheffe : NA_REAL;
  }
  SET_VECTOR_ELT(out, 0, status);
  SET_VECTOR_ELT(out, 1, c);
  SET_VECTOR_ELT(out, 2, bound);
  SET_VECTOR_ELT(out, 3, pw);
  SET_VECTOR_ELT(out, 4, sch);
  UNPROTECT(6);
  return out;
}

// The band's critical value at each of `levels` (NA gives NA) by the
// engine's rule, the policy's level replaced by each (critical_levels).
extern "C" SEXP sorvin_band_critical(SEXP kappa, SEXP d, SEXP shape, SEXP closed, SEXP policy,
                                     SEXP levels) {
  g::Shape sh;
  if (!rule_arguments(kappa, d, shape, closed, policy, &sh) || !is_real(levels, -1))
    Rf_error("sorvin_band_critical: bad arguments");
  return critical_levels(levels, policy_of(policy), [&](const g::Policy &pol, g::Critical *cr) {
    return g::band_critical(REAL(kappa), INTEGER(d)[0], sh, LOGICAL(closed)[0] != 0, pol, cr);
  });
}

// The tail probability the band's rule bounds at each threshold in c (NA
// gives NA; NaN where the engine finds the arguments bad).
extern "C" SEXP sorvin_band_tail(SEXP c, SEXP kappa, SEXP d, SEXP shape, SEXP closed,
                                 SEXP policy) {
  g::Shape sh;
  if (!rule_arguments(kappa, d, shape, closed, policy, &sh) || !is_real(c, -1))
    Rf_error("sorvin_band_tail: bad arguments");
  const R_xlen_t n = Rf_xlength(c);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  const g::Policy pol = policy_of(policy);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double ci = REAL(c)[i];
    REAL(out)[i] = ISNAN(ci) ? NA_REAL
                             : g::band_tail(ci, REAL(kappa), INTEGER(d)[0], sh,
                                            LOGICAL(closed)[0] != 0, pol);
  }
  UNPROTECT(1);
  return out;
}

// The shape of the directions in the columns of U (p x n; in order along a
// curve when curve is TRUE): list(status, shape, zero_at), zero_at the
// 1-based column of a zero direction (NA for none).
extern "C" SEXP sorvin_matrix_shape(SEXP U, SEXP curve) {
  if (!is_real(U, -1) || !Rf_isMatrix(U) || TYPEOF(curve) != LGLSXP || Rf_length(curve) != 1 ||
      LOGICAL(curve)[0] == NA_LOGICAL)
    Rf_error("sorvin_matrix_shape: 'U' must be a double matrix and 'curve' TRUE or FALSE");
  g::Shape sh;
  int zero_at = -1;
  int status;
  try {
    status = g::matrix_shape(REAL(U), Rf_nrows(U), Rf_ncols(U), LOGICAL(curve)[0] != 0, &sh,
                             &zero_at);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  const char *names[] = {"status", "shape", "zero_at", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, shape_vector(sh));
  SET_VECTOR_ELT(out, 2,
                 Rf_ScalarInteger(status == g::kZeroSe && zero_at >= 0 ? zero_at + 1 : NA_INTEGER));
  UNPROTECT(1);
  return out;
}

// du/dx at the points x of the source whose u(x) the closure f gives (p x
// n), by the engine's difference rule over range = c(from, to), never
// across the breaks: list(status, rows (p x n), points (evaluations),
// condition).
extern "C" SEXP sorvin_derivative_rows(SEXP f, SEXP env, SEXP p, SEXP x, SEXP range,
                                       SEXP breaks) {
  if (!Rf_isFunction(f) || !Rf_isEnvironment(env) || TYPEOF(p) != INTSXP || Rf_length(p) != 1 ||
      INTEGER(p)[0] < 1 || !is_real(x, -1) || !is_real(range, 2) || !is_real(breaks, -1) ||
      Rf_xlength(x) > 2147483647 / INTEGER(p)[0])
    Rf_error("sorvin_derivative_rows: bad arguments");
  Host host;
  host.f = f;
  host.env = env;
  host.p = INTEGER(p)[0];
  host.dim = 1;
  const int n = static_cast<int>(Rf_xlength(x));
  SEXP rows = PROTECT(Rf_allocMatrix(REALSXP, host.p, n));
  g::Work work;
  int status;
  try {
    const std::vector<double> br(REAL(breaks), REAL(breaks) + Rf_xlength(breaks));
    g::Source src;
    src.p = host.p;
    src.dim = 1;
    src.eval = host_eval;
    src.context = &host;
    status = g::derivative_rows(src, REAL(x), n, REAL(range)[0], REAL(range)[1], br, REAL(rows),
                                &work);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  const char *names[] = {"status", "rows", "points", "condition", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, rows);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(work.points)));
  SET_VECTOR_ELT(out, 3, host.condition ? host.condition : R_NilValue);
  if (host.condition) R_ReleaseObject(host.condition);
  UNPROTECT(2);
  return out;
}

// The arc sum through the columns of U (p x n): c(length, error, turn, at)
// with at 1-based, and the status.
extern "C" SEXP sorvin_arc_sum(SEXP U) {
  if (!is_real(U, -1) || !Rf_isMatrix(U)) Rf_error("sorvin_arc_sum: 'U' must be a double matrix");
  g::ArcResult r;
  const int status = g::arc_sum(REAL(U), Rf_nrows(U), Rf_ncols(U), &r);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
  REAL(out)[0] = r.length;
  REAL(out)[1] = r.error;
  REAL(out)[2] = r.turn;
  REAL(out)[3] = r.at + 1.0;
  REAL(out)[4] = status;
  UNPROTECT(1);
  return out;
}

// The region of a polygon as the surface quadrature takes it: list(status,
// vertices (cleaned, counter-clockwise), area).
extern "C" SEXP sorvin_region(SEXP vertices) {
  if (!is_real(vertices, -1) || !Rf_isMatrix(vertices) || Rf_ncols(vertices) != 2)
    Rf_error("sorvin_region: 'vertices' must be a two-column double matrix");
  int status;
  g::Region region;
  try {
    const int k = Rf_nrows(vertices);
    const double *v = REAL(vertices);
    g::Polygon poly(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) poly[static_cast<size_t>(i)] = {v[i], v[k + i]};
    status = g::make_region(poly, &region);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  const int m = status == g::kOk ? static_cast<int>(region.vertices.size()) : 0;
  const char *names[] = {"status", "vertices", "area", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SEXP V = PROTECT(Rf_allocMatrix(REALSXP, m, 2));
  for (int i = 0; i < m; ++i) {
    REAL(V)[i] = region.vertices[static_cast<size_t>(i)].x;
    REAL(V)[m + i] = region.vertices[static_cast<size_t>(i)].y;
  }
  SET_VECTOR_ELT(out, 1, V);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(status == g::kOk ? region.area : NA_REAL));
  UNPROTECT(2);
  return out;
}

// Which rows of P (n x 2) lie in the polygon V (k x 2), edges included.
extern "C" SEXP sorvin_in_polygon(SEXP P, SEXP V) {
  if (!is_real(P, -1) || !Rf_isMatrix(P) || Rf_ncols(P) != 2 || !is_real(V, -1) ||
      !Rf_isMatrix(V) || Rf_ncols(V) != 2)
    Rf_error("sorvin_in_polygon: 'P' and 'V' must be two-column double matrices");
  const int n = Rf_nrows(P);
  const int k = Rf_nrows(V);
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  int *o = LOGICAL(out);
  bool ok = true;
  try {
    g::Polygon poly(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) poly[static_cast<size_t>(i)] = {REAL(V)[i], REAL(V)[k + i]};
    for (int i = 0; i < n; ++i) o[i] = g::in_polygon({REAL(P)[i], REAL(P)[n + i]}, poly);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  UNPROTECT(1);
  if (!ok) Rf_error("sorvin_in_polygon: out of memory");
  return out;
}

// The polynomial pieces of one-dimensional radial-basis columns: knots
// sorted (K), radial coefficients d (K x q) of |x - k_j|^D (D odd) and
// polynomial ones a (m x q); the engine's radial_pieces table, (K + 1) x q
// x (D + 1).
extern "C" SEXP sorvin_radial_pieces(SEXP knots, SEXP d, SEXP a, SEXP degree) {
  if (!is_real(knots, -1) || !is_real(d, -1) || !Rf_isMatrix(d) || !is_real(a, -1) ||
      !Rf_isMatrix(a) || TYPEOF(degree) != INTSXP || Rf_length(degree) != 1 ||
      Rf_nrows(d) != Rf_length(knots) || Rf_ncols(a) != Rf_ncols(d) || INTEGER(degree)[0] < 0)
    Rf_error("sorvin_radial_pieces: 'd' must be K x q and 'a' m x q double matrices");
  const long K = Rf_length(knots), q = Rf_ncols(d), m = Rf_nrows(a);
  const int D = INTEGER(degree)[0];
  SEXP out = PROTECT(Rf_alloc3DArray(REALSXP, static_cast<int>(K + 1), static_cast<int>(q), D + 1));
  const int status = g::radial_pieces(REAL(knots), K, REAL(d), REAL(a), m, q, D, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk)
    Rf_error("sorvin_radial_pieces: 'degree' must be odd, 'knots' finite and ascending");
  return out;
}

// Rows of a piecewise polynomial at x (n): the engine's piecewise_rows
// on coef, (k + 1) x q x (degree + 1) for the sorted knots k; n x q.
extern "C" SEXP sorvin_piecewise_rows(SEXP knots, SEXP shift, SEXP coef, SEXP x) {
  SEXP dim = Rf_getAttrib(coef, R_DimSymbol);
  if (!is_real(knots, -1) || !is_real(shift, 1) || !is_real(coef, -1) || !is_real(x, -1) ||
      Rf_length(dim) != 3 || INTEGER(dim)[0] != Rf_length(knots) + 1 || INTEGER(dim)[2] < 1)
    Rf_error("sorvin_piecewise_rows: 'coef' must be a (k + 1) x q x (degree + 1) double array");
  const long q = INTEGER(dim)[1];
  const long n = Rf_xlength(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(q)));
  const int status = g::piecewise_rows(REAL(knots), Rf_length(knots), REAL(shift)[0], REAL(coef),
                                       q, INTEGER(dim)[2], REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk)
    Rf_error("sorvin_piecewise_rows: 'knots' must be finite and ascending, 'coef' of q >= 1");
  return out;
}

// loess's interpolation weights over two covariates: for points Z (n x 2,
// scaled), leaf cells `leaves` (L x 4: lower corner, upper corner) and
// vertices vx (nv x 2), W (n x 3 nv) with fit(z) = W vval, and each
// point's leaf (the first containing it, 1-based; 0 for none).  In a leaf
// [x0, x1] x [y0, y1] the Boolean sum of cubic Hermite blends across each
// direction, F = P1 + P2 - P1 P2; along an edge the piecewise cubic
// Hermite interpolant of every vertex on it, the cross derivative the
// piecewise cubic with zero slopes there (the engine's loess_blend).
extern "C" SEXP sorvin_loess_blend(SEXP Z, SEXP leaves, SEXP vx) {
  if (!is_real(Z, -1) || !Rf_isMatrix(Z) || Rf_ncols(Z) != 2 || !is_real(leaves, -1) ||
      !Rf_isMatrix(leaves) || Rf_ncols(leaves) != 4 || !is_real(vx, -1) || !Rf_isMatrix(vx) ||
      Rf_ncols(vx) != 2)
    Rf_error(
        "sorvin_loess_blend: 'Z', 'leaves' and 'vx' must be double matrices of 2, 4, 2 columns");
  const int n = Rf_nrows(Z), nl = Rf_nrows(leaves), nv = Rf_nrows(vx);
  const char *names[] = {"W", "leaf", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP W = PROTECT(Rf_allocMatrix(REALSXP, n, 3 * nv));
  SEXP leaf = PROTECT(Rf_allocVector(INTSXP, n));
  SET_VECTOR_ELT(out, 0, W);
  SET_VECTOR_ELT(out, 1, leaf);
  const int status = g::loess_blend(REAL(Z), n, REAL(leaves), nl, REAL(vx), nv, REAL(W),
                                    INTEGER(leaf));
  UNPROTECT(3);
  if (status == g::kNoMemory) Rf_error("sorvin_loess_blend: out of memory");
  if (status != g::kOk)
    Rf_error("sorvin_loess_blend: a leaf's corners or edges are not among the vertices");
  return out;
}

// ---- Local regression ---------------------------------------------------------

// The rows of a loess's local fits at points V (m x d, the scaled
// covariates in loess's order) for data x (n x d, the same scale), prior
// weights w, span, degree and the logical parametric and drop_square (d
// each): the (m (d + 1)) x n matrix, for each point its value row then
// its gradient rows (0 for degree 0).  NULL where a local design is rank
// deficient (too few distinct neighbours), for the caller to say so.
extern "C" SEXP sorvin_local_rows(SEXP x, SEXP w, SEXP V, SEXP span, SEXP degree, SEXP parametric,
                                  SEXP drop_square) {
  if (!is_real(x, -1) || !Rf_isMatrix(x) || !is_real(V, -1) || !Rf_isMatrix(V) ||
      Rf_ncols(V) != Rf_ncols(x) || !is_real(w, Rf_nrows(x)) || !is_real(span, 1) ||
      TYPEOF(degree) != INTSXP || Rf_xlength(degree) != 1 || TYPEOF(parametric) != LGLSXP ||
      Rf_xlength(parametric) != Rf_ncols(x) || TYPEOF(drop_square) != LGLSXP ||
      Rf_xlength(drop_square) != Rf_ncols(x) || Rf_ncols(x) < 1 || Rf_ncols(x) > 2)
    Rf_error("sorvin_local_rows: bad arguments");
  g::LocalData d;
  d.x = REAL(x);
  d.n = Rf_nrows(x);
  d.dim = Rf_ncols(x);
  d.weights = REAL(w);
  d.span = REAL(span)[0];
  d.degree = INTEGER(degree)[0];
  for (int j = 0; j < d.dim; ++j) {
    d.parametric[j] = LOGICAL(parametric)[j] == TRUE;
    d.drop_square[j] = LOGICAL(drop_square)[j] == TRUE;
  }
  const int m = Rf_nrows(V), coef = d.dim + 1;
  const long nrow = static_cast<long>(m) * coef;
  if (nrow > 0x7fffffffL) Rf_error("sorvin_local_rows: too many points");
  SEXP M = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(nrow), d.n));
  int failed = -1;
  const int status = g::local_rows(d, REAL(V), m, coef, REAL(M), 1, nrow, &failed);
  UNPROTECT(1);
  if (status == g::kNoMemory) Rf_error("sorvin_local_rows: out of memory");
  if (status == g::kBadArgument && failed >= 0) return R_NilValue;
  if (status != g::kOk) Rf_error("sorvin_local_rows: %s", g::status_message(status));
  return M;
}

// The breaks of a one-covariate local fit's rows along its covariate: the
// knn window's midpoints for q neighbours and, with data TRUE, the x.
extern "C" SEXP sorvin_local_breaks(SEXP x, SEXP q, SEXP data) {
  if (!is_real(x, -1) || TYPEOF(q) != INTSXP || Rf_xlength(q) != 1 || TYPEOF(data) != LGLSXP ||
      Rf_xlength(data) != 1 || Rf_xlength(x) > 0x7fffffff)
    Rf_error("sorvin_local_breaks: bad arguments");
  std::vector<double> b;
  int status = g::kNoMemory;
  try {
    status = g::local_breaks(REAL(x), static_cast<int>(Rf_xlength(x)), INTEGER(q)[0],
                             LOGICAL(data)[0] == TRUE, &b);
  } catch (const std::bad_alloc &) {
  }
  if (status == g::kNoMemory) Rf_error("sorvin_local_breaks: out of memory");
  if (status != g::kOk) Rf_error("sorvin_local_breaks: %s", g::status_message(status));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(b.size())));
  std::copy(b.begin(), b.end(), REAL(out));
  UNPROTECT(1);
  return out;
}

// The kappa and critical value of a one-covariate local fit's band
// straight from its data (the engine's local_curve_kappa, no callback):
// x (n), prior weights w (n, positive; the directions l(x) / sqrt(w),
// whose unit vectors do not depend on sigma), span, degree, drop_square
// (logical), range (2) and policy as sorvin_curve_kappa's; its result
// list.  The rows of each batch on the engine's default threads.
extern "C" SEXP sorvin_local_curve_kappa(SEXP x, SEXP w, SEXP span, SEXP degree,
                                         SEXP drop_square, SEXP range, SEXP policy) {
  if (!is_real(x, -1) || Rf_xlength(x) > 0x7fffffff || !is_real(w, Rf_xlength(x)) ||
      !is_real(span, 1) || TYPEOF(degree) != INTSXP || Rf_xlength(degree) != 1 ||
      TYPEOF(drop_square) != LGLSXP || Rf_xlength(drop_square) != 1 || !is_real(range, 2) ||
      !is_real(policy, 5))
    Rf_error("sorvin_local_curve_kappa: bad arguments");
  g::LocalData d;
  d.x = REAL(x);
  d.n = static_cast<int>(Rf_xlength(x));
  d.weights = REAL(w);
  d.span = REAL(span)[0];
  d.degree = INTEGER(degree)[0];
  d.drop_square[0] = LOGICAL(drop_square)[0] == TRUE;
  d.threads = 0;
  g::KappaResult r;
  int status = g::kNoMemory;
  try {
    std::vector<double> scale(static_cast<size_t>(d.n));
    for (int i = 0; i < d.n; ++i) scale[i] = 1 / std::sqrt(REAL(w)[i]);
    status = g::local_curve_kappa(d, scale.data(), REAL(range)[0], REAL(range)[1],
                                  policy_of(policy), &r);
  } catch (const std::bad_alloc &) {
  }
  return kappa_result(status, r, nullptr);
}

// The grid of a surface band: n[1] x n[2] points over the box from, to
// (two numbers each) and which lie in the polygon V (k x 2): list(gx, gy,
// inside), inside in the order x fastest (the engine's region_grid).
extern "C" SEXP sorvin_region_grid(SEXP from, SEXP to, SEXP n, SEXP V) {
  if (!is_real(from, 2) || !is_real(to, 2) || TYPEOF(n) != INTSXP || Rf_length(n) != 2 ||
      !is_real(V, -1) || !Rf_isMatrix(V) || Rf_ncols(V) != 2)
    Rf_error("sorvin_region_grid: 'from', 'to' (two doubles), 'n' (two integers) and 'V' (a "
             "two-column double matrix)");
  const int k = Rf_nrows(V);
  std::vector<double> gx, gy;
  std::vector<unsigned char> inside;
  int status;
  try {
    g::Polygon poly(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) poly[static_cast<size_t>(i)] = {REAL(V)[i], REAL(V)[k + i]};
    status = g::region_grid({REAL(from)[0], REAL(from)[1]}, {REAL(to)[0], REAL(to)[1]},
                            INTEGER(n)[0], INTEGER(n)[1], poly, &gx, &gy, &inside);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  if (status != g::kOk) Rf_error("sorvin_region_grid: %s", g::status_message(status));
  const char *names[] = {"gx", "gy", "inside", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP x = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(gx.size())));
  SEXP y = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(gy.size())));
  SEXP in = PROTECT(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(inside.size())));
  std::copy(gx.begin(), gx.end(), REAL(x));
  std::copy(gy.begin(), gy.end(), REAL(y));
  for (size_t i = 0; i < inside.size(); ++i) LOGICAL(in)[i] = inside[i];
  SET_VECTOR_ELT(out, 0, x);
  SET_VECTOR_ELT(out, 1, y);
  SET_VECTOR_ELT(out, 2, in);
  UNPROTECT(4);
  return out;
}

// The convex hull of the rows of P (n x 2): the engine's, counter-clockwise
// from the leftmost point (the lowest of those), without collinear points;
// fewer than three rows when the points are collinear.
extern "C" SEXP sorvin_convex_hull(SEXP P) {
  if (!is_real(P, -1) || !Rf_isMatrix(P) || Rf_ncols(P) != 2)
    Rf_error("sorvin_convex_hull: 'P' must be a two-column double matrix");
  const R_xlen_t n = Rf_nrows(P);
  g::Polygon h;
  bool ok = true;
  try {
    std::vector<g::Point> pts(static_cast<size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) pts[static_cast<size_t>(i)] = {REAL(P)[i], REAL(P)[n + i]};
    h = g::convex_hull(std::move(pts));
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (!ok) Rf_error("sorvin_convex_hull: out of memory");
  const int k = static_cast<int>(h.size());
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, k, 2));
  for (int i = 0; i < k; ++i) {
    REAL(out)[i] = h[static_cast<size_t>(i)].x;
    REAL(out)[k + i] = h[static_cast<size_t>(i)].y;
  }
  UNPROTECT(1);
  return out;
}

// The engine's kGaussianDf: above it the t process is taken as Gaussian.
extern "C" SEXP sorvin_gaussian_df() { return Rf_ScalarReal(g::kGaussianDf); }

// Spline basis rows at x (n) from a fit's stored knots: the engine's
// spline_rows for the interior knots, the two boundary knots, the degree,
// intercept and natural (ns) flags; n x columns, NaN rows where the basis
// is not defined (a B-spline basis beyond its boundary knots).
extern "C" SEXP sorvin_spline_rows(SEXP x, SEXP knots, SEXP boundary, SEXP degree,
                                   SEXP intercept, SEXP natural) {
  if (!is_real(x, -1) || !is_real(knots, -1) || !is_real(boundary, 2) ||
      TYPEOF(degree) != INTSXP || Rf_length(degree) != 1 || TYPEOF(intercept) != LGLSXP ||
      Rf_length(intercept) != 1 || TYPEOF(natural) != LGLSXP || Rf_length(natural) != 1)
    Rf_error("sorvin_spline_rows: 'x', 'knots' and 'boundary' (2) must be double, 'degree' an "
             "integer, 'intercept' and 'natural' logical");
  const long K = Rf_length(knots), n = Rf_xlength(x);
  const int D = INTEGER(degree)[0];
  const bool icpt = LOGICAL(intercept)[0] == TRUE, nat = LOGICAL(natural)[0] == TRUE;
  const long q = D >= 1 ? g::spline_columns(K, D, icpt, nat) : 0;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(q)));
  const int status = g::spline_rows(REAL(knots), K, REAL(boundary)[0], REAL(boundary)[1], D, icpt,
                                    nat, REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status == g::kNoMemory) Rf_error("sorvin_spline_rows: out of memory");
  if (status != g::kOk)
    Rf_error("sorvin_spline_rows: the knots must be finite, ascending and within the boundary "
             "knots, the degree from 1 to %d (3 for a natural spline)", g::kMaxSplineOrder - 1);
  return out;
}

// Orthogonal polynomial rows at x (n) from poly()'s coefs (alpha, norm2):
// the engine's poly_rows; n x degree.
extern "C" SEXP sorvin_poly_rows(SEXP x, SEXP alpha, SEXP norm2) {
  if (!is_real(x, -1) || !is_real(alpha, -1) || Rf_length(alpha) < 1 ||
      !is_real(norm2, Rf_length(alpha) + 2))
    Rf_error("sorvin_poly_rows: 'alpha' must be a double vector of the degree's length, "
             "'norm2' of two more");
  const long n = Rf_xlength(x);
  const int D = Rf_length(alpha);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), D));
  const int status = g::poly_rows(REAL(alpha), REAL(norm2), D, REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk)
    Rf_error("sorvin_poly_rows: 'alpha' must be finite and 'norm2' finite and positive");
  return out;
}

// ---- Kaplan-Meier bands ---------------------------------------------------------

// The band of one Kaplan-Meier curve from its table (time, risk, events:
// doubles of one length), the sample size n and options = c(method (0
// Hall-Wellner, 1 equal precision), scale (0 linear, 1 log-log, 2 arcsine), level,
// from, to (NA for the defaults), strata): list(status, refusal, rows
// (1-based), surv, se, lower, upper, plower, pupper, c, pointwise, level,
// a (K at the window's ends), window, probability, reason: the refusal
// in words, caution: why a computed band may cover less, in words, or "").
extern "C" SEXP sorvin_survival_band(SEXP time, SEXP risk, SEXP events, SEXP n, SEXP options) {
  if (!is_real(time, -1) || !is_real(risk, Rf_length(time)) ||
      !is_real(events, Rf_length(time)) || !is_real(n, 1) || !is_real(options, 6))
    Rf_error("sorvin_survival_band: 'time', 'risk', 'events' (doubles of one length), 'n' and "
             "'options' (six doubles)");
  const double *o = REAL(options);
  g::SurvivalOptions opt;
  opt.method = static_cast<g::SurvivalMethod>(static_cast<int>(o[0]));
  opt.scale = static_cast<g::SurvivalScale>(static_cast<int>(o[1]));
  opt.level = o[2];
  opt.from = ISNAN(o[3]) ? NAN : o[3];
  opt.to = ISNAN(o[4]) ? NAN : o[4];
  opt.strata = std::isfinite(o[5]) && o[5] >= 1 && o[5] < 1e6 ? static_cast<int>(o[5]) : 0;
  g::SurvivalBand b;
  int status;
  try {
    status = g::survival_band(REAL(time), REAL(risk), REAL(events), Rf_length(time), REAL(n)[0],
                              opt, &b);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  if (status == g::kNoMemory) Rf_error("sorvin_survival_band: out of memory");
  const char *names[] = {"status", "refusal", "rows",      "surv",  "se",     "lower",
                         "upper",  "plower",  "pupper",    "c",     "pointwise", "level",
                         "a",      "window",  "probability", "reason", "caution", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(static_cast<int>(b.refusal)));
  const R_xlen_t k = static_cast<R_xlen_t>(b.rows.size());
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, k));
  for (R_xlen_t j = 0; j < k; ++j) INTEGER(rows)[j] = b.rows[static_cast<size_t>(j)] + 1;
  SET_VECTOR_ELT(out, 2, rows);
  UNPROTECT(1);
  const std::vector<double> *cols[] = {&b.surv, &b.se, &b.lower, &b.upper, &b.plower, &b.pupper};
  for (int i = 0; i < 6; ++i) {
    SEXP v = PROTECT(Rf_allocVector(REALSXP, k));
    std::copy(cols[i]->begin(), cols[i]->end(), REAL(v));
    SET_VECTOR_ELT(out, 3 + i, v);
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(b.c));
  SET_VECTOR_ELT(out, 10, Rf_ScalarReal(b.pointwise));
  SET_VECTOR_ELT(out, 11, Rf_ScalarReal(b.level));
  SEXP a = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(a)[0] = b.a_lo;
  REAL(a)[1] = b.a_hi;
  SET_VECTOR_ELT(out, 12, a);
  SEXP w = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(w)[0] = b.from;
  REAL(w)[1] = b.to;
  SET_VECTOR_ELT(out, 13, w);
  SET_VECTOR_ELT(out, 14, Rf_ScalarReal(b.critical.probability));
  SET_VECTOR_ELT(out, 15, Rf_mkString(g::survival_refusal_message(b.refusal)));
  SET_VECTOR_ELT(out, 16, Rf_mkString(g::survival_caution_message(b.caution)));
  UNPROTECT(3);
  return out;
}

// P(sup < c) of the method's process (0 Hall-Wellner: |B| over [a[1],
// a[2]]; 1 equal precision) at each c: list(status (one per c), p).
extern "C" SEXP sorvin_survival_probability(SEXP method, SEXP a, SEXP c) {
  if (TYPEOF(method) != INTSXP || Rf_length(method) != 1 || !is_real(a, 2) || !is_real(c, -1))
    Rf_error("sorvin_survival_probability: 'method' (an integer), 'a' (two doubles), 'c'");
  const R_xlen_t k = Rf_xlength(c);
  SEXP st = PROTECT(Rf_allocVector(INTSXP, k));
  SEXP p = PROTECT(Rf_allocVector(REALSXP, k));
  for (R_xlen_t i = 0; i < k; ++i) {
    double v = NAN;
    INTEGER(st)[i] = ISNA(REAL(c)[i])
                         ? g::kOk
                         : g::survival_sup_probability(
                               static_cast<g::SurvivalMethod>(INTEGER(method)[0]), REAL(a)[0],
                               REAL(a)[1], REAL(c)[i], &v);
    REAL(p)[i] = ISNA(REAL(c)[i]) ? NA_REAL : v;
  }
  const char *names[] = {"status", "p", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, st);
  SET_VECTOR_ELT(out, 1, p);
  UNPROTECT(3);
  return out;
}

// ---- Bands over several curves at once ----------------------------------------

namespace {

// The arguments of union_critical, checked: kappa (2 m
// doubles, each curve's kappa0 and kappa1), shapes (7 x m, each column as
// shape_of()), closed (m logicals), rank (one integer) and the policy.
bool union_arguments(SEXP kappa, SEXP shapes, SEXP closed, SEXP rank, SEXP policy,
                     std::vector<g::Shape> *sh, bool **cl) {
  if (TYPEOF(shapes) != REALSXP || TYPEOF(closed) != LGLSXP || TYPEOF(rank) != INTSXP ||
      Rf_length(rank) != 1 || INTEGER(rank)[0] == NA_INTEGER || !is_real(policy, 5))
    return false;
  const R_xlen_t m = Rf_xlength(closed);
  if (m < 1 || !is_real(kappa, 2 * m) || Rf_xlength(shapes) != 7 * m) return false;
  sh->resize(static_cast<size_t>(m));
  // R frees it when the call returns (or an error unwinds it).
  *cl = reinterpret_cast<bool *>(R_alloc(static_cast<size_t>(m), sizeof(bool)));
  SEXP one = PROTECT(Rf_allocVector(REALSXP, 7));
  bool ok = true;
  for (R_xlen_t i = 0; i < m && ok; ++i) {
    std::memcpy(REAL(one), REAL(shapes) + 7 * i, 7 * sizeof(double));
    ok = LOGICAL(closed)[i] != NA_LOGICAL && shape_of(one, &(*sh)[static_cast<size_t>(i)]);
    (*cl)[i] = LOGICAL(closed)[i] != 0;
  }
  UNPROTECT(1);
  return ok;
}

}  // namespace

// The joint critical value of m curves at each of `levels` (NA gives NA)
// by the engine's union rule: list(status, c, bound, pointwise, scheffe),
// one element per level, as sorvin_band_critical.
extern "C" SEXP sorvin_union_critical(SEXP kappa, SEXP shapes, SEXP closed, SEXP rank,
                                      SEXP policy, SEXP levels) {
  std::vector<g::Shape> sh;
  bool *cl = nullptr;
  if (!union_arguments(kappa, shapes, closed, rank, policy, &sh, &cl) || !is_real(levels, -1))
    Rf_error("sorvin_union_critical: bad arguments");
  const int m = static_cast<int>(sh.size());
  return critical_levels(levels, policy_of(policy), [&](const g::Policy &pol, g::Critical *cr) {
    return g::union_critical(REAL(kappa), m, sh.data(), cl, INTEGER(rank)[0], pol, cr);
  });
}

// ---- Comparisons along a curve ------------------------------------------------
// The slope's steps and rule in another covariate and the ranges where a
// band excludes 0 (geometry.h): the engine's, for R as for Python.

namespace {

// The steps about w0 from the covariate's values (non-finite ones ignored).
bool slope_steps_of(SEXP w0, SEXP values, g::SlopeSteps *st) {
  if (!is_real(w0, 1) || !is_real(values, -1)) return false;
  return g::slope_steps(REAL(w0)[0], REAL(values), static_cast<long>(Rf_xlength(values)), st) ==
         g::kOk;
}

}  // namespace

// list(H, h, at (w0 + H, H / 2, H / 4, h, then w0 minus them), den).
extern "C" SEXP sorvin_slope_steps(SEXP w0, SEXP values) {
  g::SlopeSteps st;
  if (!slope_steps_of(w0, values, &st))
    Rf_error("sorvin_slope_steps: 'w0' (one finite double) and 'values' (doubles)");
  const char *names[] = {"H", "h", "at", "den", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(st.H));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(st.h));
  SEXP at = PROTECT(Rf_allocVector(REALSXP, 8));
  std::copy(st.at, st.at + 8, REAL(at));
  SET_VECTOR_ELT(out, 2, at);
  SEXP den = PROTECT(Rf_allocVector(REALSXP, 4));
  std::copy(st.den, st.den + 4, REAL(den));
  SET_VECTOR_ELT(out, 3, den);
  UNPROTECT(3);
  return out;
}

// The slope of each entry from `up` and `down` (count x 4, column k the
// entries at the k-th point above and below w0 of slope_steps): a
// vector of count doubles, NaN where an entry is NaN at some step.
extern "C" SEXP sorvin_slope_entries(SEXP w0, SEXP values, SEXP up, SEXP down) {
  g::SlopeSteps st;
  if (!slope_steps_of(w0, values, &st) || !is_real(up, -1) ||
      !is_real(down, Rf_xlength(up)) || Rf_xlength(up) % 4 != 0)
    Rf_error("sorvin_slope_entries: 'w0', 'values', and 'up' and 'down' (count x 4 doubles)");
  const R_xlen_t count = Rf_xlength(up) / 4;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
  const int status =
      g::slope_entries(REAL(up), REAL(down), static_cast<long>(count), st, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk) Rf_error("sorvin_slope_entries: %s", g::status_message(status));
  return out;
}

// The ranges of the grid x where lower > 0 or upper < 0: list(from, to,
// sign), in order along x.
extern "C" SEXP sorvin_zero_ranges(SEXP x, SEXP lower, SEXP upper) {
  const R_xlen_t n = Rf_xlength(x);
  if (!is_real(x, -1) || n < 1 || !is_real(lower, n) || !is_real(upper, n))
    Rf_error("sorvin_zero_ranges: 'x', 'lower' and 'upper' (doubles of one length, at least 1)");
  std::vector<g::ZeroRange> r;
  int status;
  try {
    status = g::zero_ranges(REAL(x), REAL(lower), REAL(upper), static_cast<long>(n), &r);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  if (status != g::kOk) Rf_error("sorvin_zero_ranges: %s", g::status_message(status));
  const R_xlen_t k = static_cast<R_xlen_t>(r.size());
  const char *names[] = {"from", "to", "sign", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP from = PROTECT(Rf_allocVector(REALSXP, k));
  SEXP to = PROTECT(Rf_allocVector(REALSXP, k));
  SEXP sign = PROTECT(Rf_allocVector(INTSXP, k));
  for (R_xlen_t i = 0; i < k; ++i) {
    REAL(from)[i] = r[static_cast<size_t>(i)].from;
    REAL(to)[i] = r[static_cast<size_t>(i)].to;
    INTEGER(sign)[i] = r[static_cast<size_t>(i)].sign;
  }
  SET_VECTOR_ELT(out, 0, from);
  SET_VECTOR_ELT(out, 1, to);
  SET_VECTOR_ELT(out, 2, sign);
  UNPROTECT(4);
  return out;
}

// The comparisons of the first curves against the second ones, each named
// by an integer key (geometry.h, comparison_pairs): list(first, second),
// 1-based indices.
extern "C" SEXP sorvin_comparison_pairs(SEXP first, SEXP second) {
  if (TYPEOF(first) != INTSXP || TYPEOF(second) != INTSXP)
    Rf_error("sorvin_comparison_pairs: 'first' and 'second' (integer keys)");
  const R_xlen_t nf = Rf_xlength(first), nv = Rf_xlength(second);
  std::vector<long> a(INTEGER(first), INTEGER(first) + nf);
  std::vector<long> b(INTEGER(second), INTEGER(second) + nv);
  std::vector<g::ComparisonPair> r;
  int status;
  try {
    status = g::comparison_pairs(a.data(), static_cast<long>(nf), b.data(),
                                 static_cast<long>(nv), &r);
  } catch (const std::bad_alloc &) {
    status = g::kNoMemory;
  }
  if (status != g::kOk) Rf_error("sorvin_comparison_pairs: %s", g::status_message(status));
  const R_xlen_t k = static_cast<R_xlen_t>(r.size());
  const char *names[] = {"first", "second", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP fi = PROTECT(Rf_allocVector(INTSXP, k));
  SEXP se = PROTECT(Rf_allocVector(INTSXP, k));
  for (R_xlen_t i = 0; i < k; ++i) {
    INTEGER(fi)[i] = static_cast<int>(r[static_cast<size_t>(i)].first + 1);
    INTEGER(se)[i] = static_cast<int>(r[static_cast<size_t>(i)].second + 1);
  }
  SET_VECTOR_ELT(out, 0, fi);
  SET_VECTOR_ELT(out, 1, se);
  UNPROTECT(3);
  return out;
}

// The range where both curves of a comparison have data (geometry.h,
// group_range): x, the rows of each curve (logicals), the ends given (NA:
// none).  list(first, second, common, range (two doubles each), verdict).
extern "C" SEXP sorvin_group_range(SEXP x, SEXP first, SEXP second, SEXP lower, SEXP upper) {
  const R_xlen_t n = Rf_xlength(x);
  if (!is_real(x, -1) || TYPEOF(first) != LGLSXP || TYPEOF(second) != LGLSXP ||
      Rf_xlength(first) != n || Rf_xlength(second) != n || !is_real(lower, 1) ||
      !is_real(upper, 1))
    Rf_error("sorvin_group_range: 'x' (doubles), 'first' and 'second' (logicals of its length), "
             "'lower' and 'upper' (one double each)");
  std::vector<unsigned char> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    a[static_cast<size_t>(i)] = LOGICAL(first)[i] == TRUE;
    b[static_cast<size_t>(i)] = LOGICAL(second)[i] == TRUE;
  }
  g::GroupRange r;
  if (g::group_range(REAL(x), a.data(), b.data(), static_cast<long>(n), REAL(lower)[0],
                     REAL(upper)[0], &r) != g::kOk)
    Rf_error("sorvin_group_range: bad arguments");
  const char *names[] = {"first", "second", "common", "range", "verdict", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  const double *parts[] = {r.first, r.second, r.common, r.range};
  for (int k = 0; k < 4; ++k) {
    SEXP v = Rf_allocVector(REALSXP, 2);
    SET_VECTOR_ELT(out, k, v);
    REAL(v)[0] = parts[k][0];
    REAL(v)[1] = parts[k][1];
  }
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(static_cast<int>(r.verdict)));
  UNPROTECT(1);
  return out;
}

// A kappa result (the d + 1 coefficients, their errors, the shape vector,
// closed) at another level and sides by the engine (kappa_again): the list
// of sorvin_curve_kappa, status kNotSettled where the kept errors are too
// large for the new policy.
extern "C" SEXP sorvin_kappa_again(SEXP kappa, SEXP error, SEXP shape, SEXP closed,
                                   SEXP policy) {
  g::KappaResult r;
  const R_xlen_t m = TYPEOF(kappa) == REALSXP ? Rf_xlength(kappa) : 0;
  if ((m != 2 && m != 3) || !is_real(error, m) || !is_real(shape, 7) ||
      TYPEOF(closed) != LGLSXP || Rf_length(closed) != 1 || LOGICAL(closed)[0] == NA_LOGICAL ||
      !is_real(policy, 5) || !shape_of(shape, &r.shape))
    Rf_error("sorvin_kappa_again: bad arguments");
  r.d = static_cast<int>(m) - 1;
  for (R_xlen_t j = 0; j < m; ++j) {
    r.kappa[j] = REAL(kappa)[j];
    r.error[j] = REAL(error)[j];
  }
  r.closed = LOGICAL(closed)[0] != 0;
  const int status = g::kappa_again(policy_of(policy), &r);
  return kappa_result(status, r, nullptr);
}

// Rows of a thin-plate regression spline of order m at the points x (n x
// d): knots (K x d, less the shift), shift (d), powers (M x d integers),
// weights ((K + M) x q); the engine's thinplate_rows with its Green's
// function constant, n x q.
extern "C" SEXP sorvin_thinplate_rows(SEXP x, SEXP knots, SEXP shift, SEXP powers, SEXP weights,
                                      SEXP m) {
  if (!is_real(x, -1) || !Rf_isMatrix(x) || !is_real(knots, -1) || !Rf_isMatrix(knots) ||
      !is_real(weights, -1) || !Rf_isMatrix(weights) || TYPEOF(powers) != INTSXP ||
      !Rf_isMatrix(powers) || TYPEOF(m) != INTSXP || Rf_length(m) != 1 ||
      Rf_ncols(knots) != Rf_ncols(x) || Rf_ncols(powers) != Rf_ncols(x) ||
      !is_real(shift, Rf_ncols(x)) || Rf_nrows(weights) != Rf_nrows(knots) + Rf_nrows(powers))
    Rf_error("sorvin_thinplate_rows: 'x' n x d, 'knots' K x d, 'powers' M x d, 'weights' "
             "(K + M) x q and 'shift' of d");
  g::ThinPlate tp;
  tp.d = Rf_ncols(x);
  tp.order = INTEGER(m)[0];
  tp.K = Rf_nrows(knots);
  tp.knots = REAL(knots);
  tp.shift = REAL(shift);
  tp.M = Rf_nrows(powers);
  tp.powers = INTEGER(powers);
  tp.q = Rf_ncols(weights);
  tp.weights = REAL(weights);
  tp.eta = g::thinplate_constant(tp.order, tp.d);
  const long n = Rf_nrows(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(tp.q)));
  const int status = g::thinplate_rows(tp, REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status == g::kNoMemory) Rf_error("sorvin_thinplate_rows: out of memory");
  if (status != g::kOk)
    Rf_error("sorvin_thinplate_rows: 'm' must have 2m > d, 'knots' finite, 'powers' >= 0");
  return out;
}

// ---- Piecewise polynomial tables in a local Chebyshev basis ----

// The points of a Chebyshev table of `terms` points a piece between the
// strictly ascending breaks: (length(breaks) - 1) * terms, piece by piece.
extern "C" SEXP sorvin_chebyshev_points(SEXP breaks, SEXP terms) {
  if (!is_real(breaks, -1) || TYPEOF(terms) != INTSXP || Rf_length(terms) != 1)
    Rf_error("sorvin_chebyshev_points: 'breaks' must be double and 'terms' one integer");
  const long nb = Rf_xlength(breaks);
  const int N = INTEGER(terms)[0];
  if (nb < 2 || N < 1 || N > g::kMaxChebyshevTerms)
    Rf_error("sorvin_chebyshev_points: 'breaks' must be 2 or more and 'terms' 1 to %d",
             g::kMaxChebyshevTerms);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nb - 1) * N));
  const int status = g::chebyshev_points(REAL(breaks), nb, N, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk) Rf_error("sorvin_chebyshev_points: 'breaks' must be finite and ascending");
  return out;
}

// The table of the columns of `values` ((length(breaks) - 1) * terms x q,
// at sorvin_chebyshev_points): the coefficients, terms x pieces x q.
extern "C" SEXP sorvin_chebyshev_pieces(SEXP breaks, SEXP terms, SEXP values) {
  if (!is_real(breaks, -1) || TYPEOF(terms) != INTSXP || Rf_length(terms) != 1 ||
      !is_real(values, -1) || !Rf_isMatrix(values))
    Rf_error("sorvin_chebyshev_pieces: 'breaks' double, 'terms' one integer, 'values' a matrix");
  const long nb = Rf_xlength(breaks), q = Rf_ncols(values);
  const int N = INTEGER(terms)[0];
  if (nb < 2 || N < 1 || N > g::kMaxChebyshevTerms || q < 1 ||
      Rf_nrows(values) != (nb - 1) * N)
    Rf_error("sorvin_chebyshev_pieces: 'values' must have (length(breaks) - 1) * terms rows");
  SEXP out = PROTECT(Rf_alloc3DArray(REALSXP, N, static_cast<int>(nb - 1), static_cast<int>(q)));
  const int status = g::chebyshev_pieces(REAL(breaks), nb, N, REAL(values), q, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk) Rf_error("sorvin_chebyshev_pieces: 'breaks' must be finite and ascending");
  return out;
}

// Rows of a Chebyshev table at x: n x q, NaN outside the breaks' range.
extern "C" SEXP sorvin_chebyshev_rows(SEXP breaks, SEXP terms, SEXP coef, SEXP x) {
  SEXP dim = Rf_getAttrib(coef, R_DimSymbol);
  if (!is_real(breaks, -1) || TYPEOF(terms) != INTSXP || Rf_length(terms) != 1 ||
      !is_real(coef, -1) || !is_real(x, -1) || Rf_length(dim) != 3 ||
      INTEGER(dim)[0] != INTEGER(terms)[0] || INTEGER(dim)[1] != Rf_xlength(breaks) - 1)
    Rf_error("sorvin_chebyshev_rows: 'coef' must be a terms x pieces x q double array");
  const long nb = Rf_xlength(breaks), q = INTEGER(dim)[2], n = Rf_xlength(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(q)));
  const int status =
      g::chebyshev_rows(REAL(breaks), nb, INTEGER(terms)[0], REAL(coef), q, REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status != g::kOk) Rf_error("sorvin_chebyshev_rows: 'breaks' must be finite and ascending");
  return out;
}

// ---- A fit's O(n) summaries -----------------------------------------------------

// range(x) of a double vector in one pass, without R's copies: c(min,
// max); c(NA, NA) where x is empty or holds a NaN (the caller then asks
// R's range(), whose NA or NaN and warning are the user's).  Written
// without branches on the data (a NaN fails every comparison, so lo and
// hi skip it and `nan` marks it), four lanes at a time.
extern "C" SEXP sorvin_data_range(SEXP x) {
  if (!is_real(x, -1)) Rf_error("sorvin_data_range: 'x' must be a double vector");
  const R_xlen_t n = Rf_xlength(x);
  const double *v = REAL(x);
  double lo = NA_REAL, hi = NA_REAL;
  if (n > 0) {
    double l[4] = {v[0], v[0], v[0], v[0]}, h[4] = {v[0], v[0], v[0], v[0]};
    bool nan = ISNAN(v[0]);
    R_xlen_t i = 0;
    for (; i + 4 <= n; i += 4) {
      for (int k = 0; k < 4; ++k) {
        const double a = v[i + k];
        l[k] = a < l[k] ? a : l[k];
        h[k] = a > h[k] ? a : h[k];
        nan |= a != a;
      }
    }
    for (; i < n; ++i) {
      const double a = v[i];
      l[0] = a < l[0] ? a : l[0];
      h[0] = a > h[0] ? a : h[0];
      nan |= a != a;
    }
    if (!nan) {
      lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
      hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    }
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = lo;
  REAL(out)[1] = hi;
  UNPROTECT(1);
  return out;
}

// The weighted residual sum of squares sum(w r^2) over the entries with w
// > 0 (all of them where w is NULL), as R's sum((w * r^2)[w > 0]) forms
// it: each r^2, then w times it, rounded to double, added in long double
// (R's accumulator), here in four interleaved sums (one chain of long
// double additions waits on each; four keep the unit busy): the same
// terms, the result rounded once to double, within an ulp or two of R's
// for these non-negative terms; without the vectors of n numbers R's
// expressions allocate.
extern "C" SEXP sorvin_weighted_squares(SEXP r, SEXP w) {
  if (!is_real(r, -1) || !(Rf_isNull(w) || is_real(w, Rf_xlength(r))))
    Rf_error("sorvin_weighted_squares: 'r' must be a double vector, 'w' NULL or one of its length");
  const R_xlen_t n = Rf_xlength(r);
  const double *a = REAL(r);
  const double *b = Rf_isNull(w) ? nullptr : REAL(w);
  // The term i: r^2, or w r^2 (0 where w <= 0).
  auto term = [a, b](R_xlen_t i) -> double {
    const double sq = a[i] * a[i];
    if (!b) return sq;
    return b[i] > 0 ? b[i] * sq : 0.0;
  };
  long double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += term(i);
    s1 += term(i + 1);
    s2 += term(i + 2);
    s3 += term(i + 3);
  }
  for (; i < n; ++i) s0 += term(i);
  return Rf_ScalarReal(static_cast<double>((s0 + s1) + (s2 + s3)));
}

// ---- Tensor-product spline rows ---------------------------------------------

// Rows of a tensor-product spline at the points x (n x m): margins a list
// of m lists (breaks, origin, width, coef: a (K + 1) x q x (degree + 1)
// array; or breaks, terms, coef: a chebyshev_pieces table, a terms x
// (K - 1) x q array), householder a (prod q) x h matrix of reflection vectors or
// NULL, map a (prod q - h) x cols matrix or NULL, offset a vector of cols
// or NULL; the engine's tensor_rows, n x cols.
extern "C" SEXP sorvin_tensor_rows(SEXP x, SEXP margins, SEXP householder, SEXP map,
                                   SEXP offset) {
  if (!is_real(x, -1) || !Rf_isMatrix(x) || TYPEOF(margins) != VECSXP ||
      Rf_length(margins) != Rf_ncols(x) || Rf_length(margins) < 1)
    Rf_error("sorvin_tensor_rows: 'x' an n x m matrix, 'margins' a list of m");
  const int m = Rf_length(margins);
  // R's transient memory (an error below longjmps past any destructor).
  g::PiecewiseBasis *bases =
      static_cast<g::PiecewiseBasis *>(static_cast<void *>(R_alloc(m, sizeof(g::PiecewiseBasis))));
  long raw = 1;
  for (int k = 0; k < m; ++k) {
    SEXP mk = VECTOR_ELT(margins, k);
    if (TYPEOF(mk) == VECSXP && Rf_length(mk) == 3) {
      // A Chebyshev table: breaks, terms, its coefficients.
      SEXP breaks = VECTOR_ELT(mk, 0), terms = VECTOR_ELT(mk, 1), coef = VECTOR_ELT(mk, 2);
      const R_xlen_t K = Rf_xlength(breaks);
      SEXP dim = Rf_getAttrib(coef, R_DimSymbol);
      if (!is_real(breaks, -1) || K < 2 || TYPEOF(terms) != INTSXP || Rf_length(terms) != 1 ||
          !is_real(coef, -1) || TYPEOF(dim) != INTSXP || Rf_length(dim) != 3 ||
          INTEGER(dim)[0] != INTEGER(terms)[0] || INTEGER(dim)[1] != K - 1 ||
          INTEGER(dim)[2] < 1)
        Rf_error("sorvin_tensor_rows: margin %d: a Chebyshev table's 'coef' a terms x "
                 "(K - 1) x q array", k + 1);
      g::PiecewiseBasis &b = *new (bases + k) g::PiecewiseBasis;
      b.K = static_cast<long>(K);
      b.breaks = REAL(breaks);
      b.terms = INTEGER(terms)[0];
      b.chebyshev = REAL(coef);
      b.q = INTEGER(dim)[2];
      if (b.q > (1L << 20) / raw) Rf_error("sorvin_tensor_rows: more than 2^20 raw columns");
      raw *= b.q;
      continue;
    }
    if (TYPEOF(mk) != VECSXP || Rf_length(mk) != 4)
      Rf_error("sorvin_tensor_rows: each margin a list (breaks, origin, width, coef) or "
               "(breaks, terms, coef)");
    SEXP breaks = VECTOR_ELT(mk, 0), origin = VECTOR_ELT(mk, 1), width = VECTOR_ELT(mk, 2),
         coef = VECTOR_ELT(mk, 3);
    const R_xlen_t K = Rf_xlength(breaks);
    SEXP dim = Rf_getAttrib(coef, R_DimSymbol);
    if (!is_real(breaks, -1) || !is_real(origin, K + 1) || !is_real(width, K + 1) ||
        !is_real(coef, -1) || TYPEOF(dim) != INTSXP || Rf_length(dim) != 3 ||
        INTEGER(dim)[0] != K + 1 || INTEGER(dim)[1] < 1 || INTEGER(dim)[2] < 1)
      Rf_error("sorvin_tensor_rows: margin %d: 'origin' and 'width' of K + 1, 'coef' a "
               "(K + 1) x q x (degree + 1) array", k + 1);
    g::PiecewiseBasis &b = *new (bases + k) g::PiecewiseBasis;
    b.K = static_cast<long>(K);
    b.breaks = REAL(breaks);
    b.origin = REAL(origin);
    b.width = REAL(width);
    b.q = INTEGER(dim)[1];
    b.degree = INTEGER(dim)[2] - 1;
    b.coef = REAL(coef);
    if (b.q > (1L << 20) / raw) Rf_error("sorvin_tensor_rows: more than 2^20 raw columns");
    raw *= b.q;
  }
  g::TensorRows t;
  t.m = m;
  t.margins = bases;
  if (!Rf_isNull(householder)) {
    if (!is_real(householder, -1) || !Rf_isMatrix(householder) ||
        Rf_nrows(householder) != raw || Rf_ncols(householder) >= raw)
      Rf_error("sorvin_tensor_rows: 'householder' a (prod q) x h matrix, h < prod q, or NULL");
    t.h = Rf_ncols(householder);
    t.householder = REAL(householder);
  }
  t.cols = raw - t.h;
  if (!Rf_isNull(map)) {
    if (!is_real(map, -1) || !Rf_isMatrix(map) || Rf_nrows(map) != raw - t.h)
      Rf_error("sorvin_tensor_rows: 'map' a (prod q - h) x cols matrix or NULL");
    t.map = REAL(map);
    t.cols = Rf_ncols(map);
  }
  if (!Rf_isNull(offset)) {
    if (!is_real(offset, t.cols))
      Rf_error("sorvin_tensor_rows: 'offset' a vector of the columns or NULL");
    t.offset = REAL(offset);
  }
  const long n = Rf_nrows(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), static_cast<int>(t.cols)));
  const int status = g::tensor_rows(t, REAL(x), n, REAL(out));
  UNPROTECT(1);
  if (status == g::kNoMemory) Rf_error("sorvin_tensor_rows: out of memory");
  if (status != g::kOk)
    Rf_error("sorvin_tensor_rows: breaks finite and ascending, origins finite, widths "
             "positive, at most 2^20 raw columns");
  return out;
}
