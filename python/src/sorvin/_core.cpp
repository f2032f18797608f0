// sorvin._core: the library's tails and critical values over numpy arrays,
// and the geometry engine driven by a Python callable: curve and surface
// coefficients with the band's critical value, the band's rule on its own
// (band_critical, band_tail), the shape of a matrix of directions and
// derivative rows.  It mirrors geometry.h one to one.  Argument checks
// live in Python; these are thin loops over the C entry points and the
// engine, so every value and every rule is theirs.  Long calls run with
// the GIL released; where the engine calls a Python function back, the
// callback takes the GIL for its own call alone.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "geometry.h"
#include "sorvin.h"

namespace py = pybind11;
namespace geo = sorvin::geometry;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

int length(const Array &a) {
  if (a.ndim() != 1) throw py::value_error("expected a one-dimensional array");
  if (a.shape(0) > 0x7fffffff) throw py::value_error("array too long");
  return static_cast<int>(a.shape(0));
}

// out[i] = scritval at levels[i]: two-sided, Gaussian for nu == 0.
Array scritval_array(const Array &kappa, int d, const Array &levels, double nu) {
  const int m = length(kappa);
  const int n = length(levels);
  Array out(n);
  const double *k = kappa.data();
  const double *lv = levels.data();
  double *o = out.mutable_data();
  {
    py::gil_scoped_release release;
    scritval(k, &d, lv, &m, &nu, o, &n);
  }
  return out;
}

// out[i] = stailp at c[i]: two-sided, Gaussian for nu == 0.
Array stailp_array(const Array &c, const Array &kappa, int d, double nu) {
  const int m = length(kappa);
  const int n = length(c);
  Array out(n);
  const double *cc = c.data();
  const double *k = kappa.data();
  double *o = out.mutable_data();
  {
    py::gil_scoped_release release;
    stailp(cc, k, &m, &d, &nu, o, &n);
  }
  return out;
}

// One value each, microseconds: the GIL is kept (handing it over and back
// would cost more than the call when other threads want it).
double critval_one(double alpha, const Array &kappa, int d, int s, double nu, int process) {
  return critval(alpha, kappa.data(), length(kappa), d, s, nu, process);
}

double tailp_one(double c, const Array &kappa, int d, int s, double nu, int process) {
  return tailp(c, kappa.data(), length(kappa), d, s, nu, process);
}

// ---- The engine ---------------------------------------------------------------

// A host error code of the callback (the engine returns it unchanged).
constexpr int kPythonError = 1;

// The Python callable behind a Source.  The engine runs with the GIL
// released and calls back on the caller's thread; eval takes the GIL for
// the callback alone, so other Python threads run while the engine
// computes.  An exception raised by the callable, or a result of the
// wrong shape, is kept and re-raised once the engine has unwound and the
// GIL is held again.
struct Callback {
  py::object fn;
  int p = 0;
  int dim = 1;
  std::exception_ptr error;

  // The callable's p x n result at n points, as a C-contiguous copy
  // (row j holds coordinate j of every u(x_i)).
  Array call(const double *x, int n) {
    Array pts = dim == 1 ? Array(n) : Array({n, dim});
    std::copy(x, x + static_cast<long>(n) * dim, pts.mutable_data());
    Array u = fn(pts).cast<Array>();
    if (u.ndim() != 2 || u.shape(1) != n || (p > 0 && u.shape(0) != p)) {
      std::string shape;
      for (py::ssize_t k = 0; k < u.ndim(); ++k)
        shape += (k ? ", " : "") + std::to_string(u.shape(k));
      const std::string want =
          (p > 0 ? "p = " + std::to_string(p) + ", " : std::string()) + "n = " + std::to_string(n);
      throw py::value_error("the directions function must return a p x n array (" + want +
                            "), not one of shape (" + shape + ")");
    }
    return u;
  }

  static int eval(void *context, const double *x, int n, double *out) {
    auto *self = static_cast<Callback *>(context);
    // Every Python object here, the kept exception included, is made and
    // dropped while this holds the GIL.
    py::gil_scoped_acquire gil;
    if (self->error) return kPythonError;
    try {
      Array u = self->call(x, n);
      const double *a = u.data();
      const int p = self->p;
      // Column-major out: out[i * p + j] = u[j, i].
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < n; ++i)
          out[static_cast<long>(i) * p + j] = a[static_cast<long>(j) * n + i];
      return 0;
    } catch (...) {
      self->error = std::current_exception();
      return kPythonError;
    }
  }
};

// p from one evaluation at a first point.
void probe(Callback &cb, const double *x) {
  Array u = cb.call(x, 1);
  if (u.shape(0) < 1) throw py::value_error("the directions function returned no rows (p = 0)");
  cb.p = static_cast<int>(u.shape(0));
}


// The engine's source of a probed callback (degree -1: rows of no known
// degree).
geo::Source source_of(Callback &cb, int degree = -1) {
  geo::Source src;
  src.p = cb.p;
  src.dim = cb.dim;
  src.eval = &Callback::eval;
  src.degree = degree;
  src.context = &cb;
  return src;
}

geo::Policy policy_of(double target, double df, int sides, double level, double tol) {
  geo::Policy policy;
  policy.target = target;
  policy.df = df;
  policy.sides = sides;
  policy.level = level;
  policy.tol = tol;
  return policy;
}

// A Shape as a dict, its fields by name.
py::dict shape_dict(const geo::Shape &s) {
  py::dict d;
  d["rank"] = s.rank;
  d["extent"] = s.extent;
  d["spread"] = s.spread;
  d["jumps"] = s.jumps;
  d["njumps"] = s.njumps;
  d["points"] = s.points;
  d["reversals"] = s.reversals;
  return d;
}

// A Shape from a dict of the same fields (a missing one stays at its
// default, 0).
geo::Shape shape_from(const py::dict &d) {
  geo::Shape s;
  if (d.contains("rank")) s.rank = d["rank"].cast<int>();
  if (d.contains("extent")) s.extent = d["extent"].cast<double>();
  if (d.contains("spread")) s.spread = d["spread"].cast<double>();
  if (d.contains("jumps")) s.jumps = d["jumps"].cast<double>();
  if (d.contains("njumps")) s.njumps = d["njumps"].cast<int>();
  if (d.contains("points")) s.points = d["points"].cast<long>();
  if (d.contains("reversals")) s.reversals = d["reversals"].cast<int>();
  return s;
}

// The result as a dict; an exception for any status but kOk and
// kNotSettled (reported as "settled": False).
py::dict result_of(int status, const Callback &cb, const geo::KappaResult &r, int dim) {
  if (cb.error) std::rethrow_exception(cb.error);
  if (status == geo::kZeroSe || status == geo::kReversal) {
    std::string where = dim == 1
                            ? "x = " + py::repr(py::float_(r.where[0])).cast<std::string>()
                            : "(" + py::repr(py::float_(r.where[0])).cast<std::string>() + ", " +
                                  py::repr(py::float_(r.where[1])).cast<std::string>() + ")";
    throw py::value_error(std::string(geo::status_message(status)) + " at " + where);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk && status != geo::kNotSettled)
    throw py::value_error(std::string("the geometry engine failed: ") +
                          geo::status_message(status));
  const int m = r.d + 1;
  py::dict d;
  d["kappa"] = std::vector<double>(r.kappa.begin(), r.kappa.begin() + m);
  d["error"] = std::vector<double>(r.error.begin(), r.error.begin() + m);
  d["tol"] = std::vector<double>(r.tol.begin(), r.tol.begin() + m);
  d["d"] = r.d;
  d["critical"] = r.c;
  d["critical_error"] = r.c_error;
  d["bound"] = geo::bound_name(r.bound);
  d["pointwise"] = r.critical.pointwise;
  d["scheffe"] = r.critical.scheffe;
  d["shape"] = shape_dict(r.shape);
  d["closed"] = r.closed;
  d["settled"] = status == geo::kOk;
  d["passes"] = r.passes;
  d["points"] = r.work.points;
  d["calls"] = r.work.calls;
  return d;
}

// reference: where the rows vanish (NaN: none; geometry.h, Source::reference).
py::dict curve_kappa_py(py::object fn, double lower, double upper, std::vector<double> breaks,
                        int degree, double target, double df, int sides, double level, double tol,
                        double reference) {
  if (!(lower < upper) || !std::isfinite(lower) || !std::isfinite(upper))
    throw py::value_error("'lower' and 'upper' must be finite with lower < upper");
  Callback cb{std::move(fn), 0, 1, nullptr};
  probe(cb, &lower);
  geo::Source src = source_of(cb, degree);
  src.reference = reference;
  geo::KappaResult r;
  int status;
  {
    py::gil_scoped_release release;
    status =
        geo::curve_kappa(src, lower, upper, breaks, policy_of(target, df, sides, level, tol), &r);
  }
  return result_of(status, cb, r, 1);
}

py::dict surface_kappa_py(py::object fn, const Array &vertices, double target, double df, int sides,
                          double level, double tol, const std::vector<double> &xbreaks,
                          const std::vector<double> &ybreaks) {
  if (vertices.ndim() != 2 || vertices.shape(1) != 2)
    throw py::value_error("'vertices' must be a k x 2 array");
  geo::Polygon poly;
  const double *v = vertices.data();
  for (py::ssize_t i = 0; i < vertices.shape(0); ++i) poly.push_back({v[2 * i], v[2 * i + 1]});
  geo::Region region;
  const int made = geo::make_region(poly, &region);
  if (made == geo::kNoMemory) throw std::bad_alloc();
  if (made != geo::kOk)
    throw py::value_error(std::string("'vertices': ") + geo::status_message(made));
  Callback cb{std::move(fn), 0, 2, nullptr};
  const double first[2] = {region.vertices[0].x, region.vertices[0].y};
  probe(cb, first);
  const geo::Source src = source_of(cb);
  geo::KappaResult r;
  int status;
  {
    py::gil_scoped_release release;
    status = geo::surface_kappa(src, region, policy_of(target, df, sides, level, tol), &r,
                                xbreaks, ybreaks);
  }
  return result_of(status, cb, r, 2);
}

// The band's critical values at each of `levels` (band_critical), with
// the pointwise and Scheffe values and the bound's name.  The GIL is
// released: nothing calls back.  A status other than kOk at a level
// leaves NaN there (and "" as its bound).
py::dict band_critical_py(const Array &kappa, int d, const py::dict &shape, bool closed,
                          double df, int sides, const Array &levels) {
  const geo::Shape sh = shape_from(shape);
  const int m = length(kappa);
  const int n = length(levels);
  if (m != d + 1) throw py::value_error("'kappa' must hold d + 1 coefficients");
  Array c(n), pointwise(n), scheffe(n);
  std::vector<int> bound(n, -1);
  const double *k = kappa.data();
  const double *lv = levels.data();
  double *pc = c.mutable_data(), *pp = pointwise.mutable_data(), *ps = scheffe.mutable_data();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  {
    py::gil_scoped_release release;
    for (int i = 0; i < n; ++i) {
      geo::Critical out;
      const int status =
          geo::band_critical(k, d, sh, closed, policy_of(1e-7, df, sides, lv[i], 0), &out);
      const bool ok = status == geo::kOk;
      pc[i] = ok ? out.c : nan;
      pp[i] = ok ? out.pointwise : nan;
      ps[i] = ok ? out.scheffe : nan;
      if (ok) bound[i] = static_cast<int>(out.bound);
    }
  }
  py::list names;
  for (int b : bound) names.append(b < 0 ? "" : geo::bound_name(static_cast<geo::Bound>(b)));
  py::dict out;
  out["critical"] = c;
  out["pointwise"] = pointwise;
  out["scheffe"] = scheffe;
  out["bound"] = names;
  return out;
}

// band_tail at each threshold in c (NaN where the engine refuses); the
// GIL released.
Array band_tail_py(const Array &c, const Array &kappa, int d, const py::dict &shape, bool closed,
                   double df, int sides) {
  const geo::Shape sh = shape_from(shape);
  const int m = length(kappa);
  const int n = length(c);
  if (m != d + 1) throw py::value_error("'kappa' must hold d + 1 coefficients");
  Array out(n);
  const double *cc = c.data();
  const double *k = kappa.data();
  double *o = out.mutable_data();
  {
    py::gil_scoped_release release;
    const geo::Policy policy = policy_of(1e-7, df, sides, 0.95, 0);
    for (int i = 0; i < n; ++i) o[i] = geo::band_tail(cc[i], k, d, sh, closed, policy);
  }
  return out;
}

// The shape of a p x n array of directions (row j holds coordinate j of
// every column), columns in order along a curve when curve is true.
py::dict matrix_shape_py(const Array &u, bool curve) {
  if (u.ndim() != 2) throw py::value_error("'u' must be a p x n array");
  if (u.shape(0) > 0x7fffffff || u.shape(1) > 0x7fffffff)
    throw py::value_error("'u' is too large");
  const int p = static_cast<int>(u.shape(0)), n = static_cast<int>(u.shape(1));
  std::vector<double> cols(static_cast<size_t>(p) * n);
  const double *a = u.data();
  geo::Shape out;
  int zero_at = -1;
  int status;
  {
    py::gil_scoped_release release;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n; ++i)
        cols[static_cast<size_t>(i) * p + j] = a[static_cast<size_t>(j) * n + i];
    status = geo::matrix_shape(cols.data(), p, n, curve, &out, &zero_at);
  }
  if (status == geo::kZeroSe)
    throw py::value_error("'u' has a zero column at index " + std::to_string(zero_at));
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk)
    throw py::value_error(std::string("'u': ") + geo::status_message(status));
  return shape_dict(out);
}

// du/dx at the points x (in [lower, upper]) by the engine's difference
// rule, never across a break; fn(x) maps n points to the p x n rows.  The
// engine runs with the GIL released, fn with it held.  Returns p x n.
Array derivative_rows_py(py::object fn, const Array &x, double lower, double upper,
                         const std::vector<double> &breaks) {
  const int n = length(x);
  if (!(lower < upper) || !std::isfinite(lower) || !std::isfinite(upper))
    throw py::value_error("'lower' and 'upper' must be finite with lower < upper");
  Callback cb{std::move(fn), 0, 1, nullptr};
  probe(cb, &lower);
  const geo::Source src = source_of(cb);
  std::vector<double> cols(static_cast<size_t>(cb.p) * n);
  const double *at = x.data();
  int status;
  {
    py::gil_scoped_release release;
    status = geo::derivative_rows(src, at, n, lower, upper, breaks, cols.data(), nullptr);
  }
  if (cb.error) std::rethrow_exception(cb.error);
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status == geo::kBadArgument)
    throw py::value_error("the points must lie in [lower, upper] and the rows be finite");
  if (status != geo::kOk)
    throw py::value_error(std::string("the geometry engine failed: ") +
                          geo::status_message(status));
  Array out({cb.p, n});
  double *o = out.mutable_data();
  for (int j = 0; j < cb.p; ++j)
    for (int i = 0; i < n; ++i)
      o[static_cast<size_t>(j) * n + i] = cols[static_cast<size_t>(i) * cb.p + j];
  return out;
}

}  // namespace

namespace {

// ---- Local regression ------------------------------------------------------------

// The data of a local fit from numpy arrays: x as n values or n x dim
// (made column-major here), weights empty for none.
struct LocalInput {
  std::vector<double> x, w;
  geo::LocalData data;
  LocalInput(const Array &xa, const Array &wa, double span, int rule, int degree) {
    if (xa.ndim() != 1 && xa.ndim() != 2) throw py::value_error("'x' must be n or n x dim");
    const long n = xa.shape(0);
    const int dim = xa.ndim() == 1 ? 1 : static_cast<int>(xa.shape(1));
    if (n < 1 || n > 0x7fffffffL || dim < 1 || dim > 2)
      throw py::value_error("'x' must have 1 to 2^31 - 1 rows of one or two covariates");
    x.resize(static_cast<size_t>(n) * dim);
    const double *a = xa.data();
    for (long i = 0; i < n; ++i)
      for (int j = 0; j < dim; ++j) x[j * n + i] = a[i * dim + j];
    if (wa.size() > 0) {
      if (wa.ndim() != 1 || wa.shape(0) != n) throw py::value_error("'weights' must have n values");
      w.assign(wa.data(), wa.data() + n);
    }
    data.x = x.data();
    data.n = static_cast<int>(n);
    data.dim = dim;
    data.weights = w.empty() ? nullptr : w.data();
    data.span = span;
    data.rule = rule == 1 ? geo::Neighbours::kLowess : geo::Neighbours::kLoess;
    data.degree = degree;
  }
};

// The m x n value rows (coefficients 1) or (m (dim + 1)) x n rows, value
// then gradient, of the local fit at the points (m or m x dim).  The GIL
// is released while they are computed.
Array local_rows_py(const Array &x, const Array &weights, const Array &points, double span,
                    int rule, int degree, int coefficients) {
  LocalInput in(x, weights, span, rule, degree);
  const int dim = in.data.dim;
  if (!(points.ndim() == 1 && dim == 1) && !(points.ndim() == 2 && points.shape(1) == dim))
    throw py::value_error("'points' must be m values, or m x 2 for two covariates");
  const long m = points.shape(0);
  if (m > 0x7fffffffL) throw py::value_error("too many points");
  std::vector<double> pts(static_cast<size_t>(m) * dim);
  const double *pa = points.data();
  for (long i = 0; i < m; ++i)
    for (int j = 0; j < dim; ++j) pts[j * m + i] = pa[i * dim + j];
  const long n = in.data.n;
  Array out({m * coefficients, n});
  double *o = out.mutable_data();
  int failed = -1, status;
  {
    py::gil_scoped_release release;
    status = geo::local_rows(in.data, pts.data(), static_cast<int>(m), coefficients, o, n, 1,
                             &failed);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status == geo::kBadArgument && failed >= 0)
    throw py::value_error("too few distinct neighbours for a local fit at point " +
                          std::to_string(failed));
  if (status != geo::kOk)
    throw py::value_error(std::string("local_rows: ") + geo::status_message(status));
  return out;
}

int local_neighbours_py(int n, double span, int rule) {
  geo::LocalData d;
  d.n = n;
  d.span = span;
  d.rule = rule == 1 ? geo::Neighbours::kLowess : geo::Neighbours::kLoess;
  return geo::local_neighbours(d);
}

std::vector<double> local_breaks_py(const Array &x, int q, bool with_data) {
  std::vector<double> b;
  const double *at = x.data();
  const int n = length(x);
  int status;
  {
    py::gil_scoped_release release;
    status = geo::local_breaks(at, n, q, with_data, &b);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk)
    throw py::value_error(std::string("local_breaks: ") + geo::status_message(status));
  return b;
}

}  // namespace
void bind_polygons(py::module_ &m);
void bind_local_curve(py::module_ &m);
void bind_comparisons(py::module_ &m);
void bind_survival(py::module_ &m);
void bind_union(py::module_ &m);
void bind_spline_rows(py::module_ &m);

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "The sorvin library's tails and critical values and the geometry engine "
      "(no argument checks beyond the engine's own).";
  m.def("scritval", &scritval_array, py::arg("kappa"), py::arg("d"), py::arg("levels"),
        py::arg("nu"), "Two-sided critical values at coverage levels; nu == 0 is Gaussian.");
  m.def("stailp", &stailp_array, py::arg("c"), py::arg("kappa"), py::arg("d"), py::arg("nu"),
        "Two-sided tail probabilities at thresholds c; nu == 0 is Gaussian.");
  m.def("critval", &critval_one, py::arg("alpha"), py::arg("kappa"), py::arg("d"), py::arg("s"),
        py::arg("nu"), py::arg("process"), "The library's critval, sentinels included.");
  m.def("tailp", &tailp_one, py::arg("c"), py::arg("kappa"), py::arg("d"), py::arg("s"),
        py::arg("nu"), py::arg("process"), "The library's tailp, sentinels included.");
  m.def("curve_kappa", &curve_kappa_py, py::arg("fn"), py::arg("lower"), py::arg("upper"),
        py::arg("breaks"), py::arg("degree"), py::arg("target"), py::arg("df"), py::arg("sides"),
        py::arg("level"), py::arg("tol"), py::arg("reference") = std::nan(""),
        "kappa = (length, 1 or 0) of T = u/|u| over [lower, upper]; fn(x) maps n points to the "
        "p x n directions.  df above 1e9 is Gaussian; sides 1 or 2.  reference: a point where "
        "the rows vanish (NaN: none): kappa is then of the curve continued through it, shape's "
        "reversals counts it and a one-sided critical is pinched there.  A dict with kappa, error, "
        "tol, d, critical (the band's c), critical_error, bound, pointwise, scheffe, shape "
        "(rank, extent, spread, jumps, njumps, points, reversals), closed, settled, passes, points, "
        "calls.");
  m.def("surface_kappa", &surface_kappa_py, py::arg("fn"), py::arg("vertices"), py::arg("target"),
        py::arg("df"), py::arg("sides"), py::arg("level"), py::arg("tol"),
        py::arg("xbreaks") = std::vector<double>{}, py::arg("ybreaks") = std::vector<double>{},
        "kappa = (area, boundary / 2, 1 - area / 2 pi) of T over the polygon (cells cut along "
        "the lines x = xbreaks, y = ybreaks); fn maps an n x 2 "
        "array of points to the p x n directions.  The same dict as curve_kappa.");
  m.def("band_critical", &band_critical_py, py::arg("kappa"), py::arg("d"), py::arg("shape"),
        py::arg("closed"), py::arg("df"), py::arg("sides"), py::arg("levels"),
        "The band's critical values at each level from kappa (d + 1 coefficients), the shape "
        "dict and closed: a dict of arrays critical, pointwise, scheffe (NaN where the engine "
        "finds none) and the list bound.");
  m.def("band_tail", &band_tail_py, py::arg("c"), py::arg("kappa"), py::arg("d"),
        py::arg("shape"), py::arg("closed"), py::arg("df"), py::arg("sides"),
        "The tail probability the band's rule bounds at each threshold c (NaN where refused).");
  m.def("matrix_shape", &matrix_shape_py, py::arg("u"), py::arg("curve"),
        "The shape dict (rank, extent, spread, jumps, njumps, points, reversals) of a p x n "
        "array of directions, its columns in order along a curve when curve is true.");
  m.def("derivative_rows", &derivative_rows_py, py::arg("fn"), py::arg("x"), py::arg("lower"),
        py::arg("upper"), py::arg("breaks"),
        "du/dx (p x n) at the points x by the engine's difference rule, never across a break; "
        "fn maps n points to the p x n rows.");
  m.def(
      "bound_name",
      [](int b) {
        if (b < 0 || b > static_cast<int>(geo::Bound::kPointwise))
          throw py::value_error("'bound' must be a Bound code, 0 to 4");
        return std::string(geo::bound_name(static_cast<geo::Bound>(b)));
      },
      py::arg("bound"), "The name of a Bound code.");
  m.attr("GAUSSIAN_DF") = geo::kGaussianDf;
  m.attr("RANK_TOL") = geo::kRankTol;
  m.def("ibeta", &ibeta, py::arg("x"), py::arg("a"), py::arg("b"),
        "The library's regularized incomplete beta ratio I_x(a, b).");
  m.def("igamma", &igamma, py::arg("x"), py::arg("a"),
        "The library's regularized lower incomplete gamma ratio P(a, x).");
  m.attr("PROC_UNIFORM") = PROC_UNIFORM;
  m.attr("PROC_GAUSSIAN") = PROC_GAUSSIAN;
  m.attr("PROC_TPROCESS") = PROC_TPROCESS;
  m.def("local_rows", &local_rows_py, py::arg("x"), py::arg("weights"), py::arg("points"),
        py::arg("span"), py::arg("rule"), py::arg("degree"), py::arg("coefficients") = 1,
        "Rows of a local polynomial fit (rule 0: loess, 1: lowess) at the points: m x n "
        "(coefficients 1) or (m (dim + 1)) x n, value then gradient.  weights: empty for none.");
  m.def("local_neighbours", &local_neighbours_py, py::arg("n"), py::arg("span"), py::arg("rule"),
        "The neighbours in each local fit (0: none).");
  m.def("local_breaks", &local_breaks_py, py::arg("x"), py::arg("q"), py::arg("with_data"),
        "Where a one-covariate local fit's rows are not smooth: the knn windows' midpoints "
        "(and the x with with_data), sorted and distinct.");
  bind_polygons(m);
  bind_local_curve(m);
  bind_comparisons(m);
  bind_survival(m);
  bind_union(m);
  bind_spline_rows(m);
}

// ---- Polygons -------------------------------------------------------------------
// The engine's convex hull, point-in-polygon test and the grid over a
// region, on n x 2 arrays of points (x, y per row), the GIL released
// while the engine runs.

namespace {

geo::Polygon points_of(const Array &a, const char *name) {
  if (a.ndim() != 2 || a.shape(1) != 2)
    throw py::value_error(std::string("'") + name + "' must be an n x 2 array");
  const double *v = a.data();
  geo::Polygon out(static_cast<size_t>(a.shape(0)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

Array convex_hull_py(const Array &points) {
  geo::Polygon pts = points_of(points, "points");
  geo::Polygon hull;
  {
    py::gil_scoped_release release;
    hull = geo::convex_hull(std::move(pts));
  }
  Array out({static_cast<py::ssize_t>(hull.size()), static_cast<py::ssize_t>(2)});
  double *o = out.mutable_data();
  for (size_t i = 0; i < hull.size(); ++i) {
    o[2 * i] = hull[i].x;
    o[2 * i + 1] = hull[i].y;
  }
  return out;
}

py::array_t<bool> in_polygon_py(const Array &points, const Array &vertices) {
  const geo::Polygon pts = points_of(points, "points");
  const geo::Polygon poly = points_of(vertices, "vertices");
  py::array_t<bool> out(static_cast<py::ssize_t>(pts.size()));
  bool *o = out.mutable_data();
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < pts.size(); ++i) o[i] = geo::in_polygon(pts[i], poly);
  }
  return out;
}

py::tuple region_grid_py(const Array &lo, const Array &hi, int nx, int ny,
                         const Array &vertices) {
  if (length(lo) != 2 || length(hi) != 2)
    throw py::value_error("'lo' and 'hi' must hold two numbers");
  const geo::Polygon poly = points_of(vertices, "vertices");
  std::vector<double> gx, gy;
  std::vector<unsigned char> inside;
  const geo::Point a{lo.data()[0], lo.data()[1]}, b{hi.data()[0], hi.data()[1]};
  int status;
  {
    py::gil_scoped_release release;
    status = geo::region_grid(a, b, nx, ny, poly, &gx, &gy, &inside);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk)
    throw py::value_error(std::string("the grid over the region: ") +
                          geo::status_message(status));
  Array x(static_cast<py::ssize_t>(gx.size())), y(static_cast<py::ssize_t>(gy.size()));
  std::copy(gx.begin(), gx.end(), x.mutable_data());
  std::copy(gy.begin(), gy.end(), y.mutable_data());
  py::array_t<bool> in(static_cast<py::ssize_t>(inside.size()));
  std::copy(inside.begin(), inside.end(), in.mutable_data());
  return py::make_tuple(x, y, in);
}

}  // namespace

void bind_polygons(py::module_ &m) {
  m.def("region_grid", &region_grid_py, py::arg("lo"), py::arg("hi"), py::arg("nx"),
        py::arg("ny"), py::arg("vertices"),
        "The nx x ny grid over the box lo, hi: (gx, gy, inside), gx and gy equally spaced "
        "(the last point the box's end exactly), inside whether each point (x fastest) lies in "
        "the polygon of the k x 2 vertices, its edges included.");
  m.def("convex_hull", &convex_hull_py, py::arg("points"),
        "The convex hull of an n x 2 array of points as a k x 2 array: counter-clockwise from "
        "the leftmost point (the lowest of those), without collinear points; non-finite rows "
        "dropped; fewer than three rows when the points are collinear.");
  m.def("in_polygon", &in_polygon_py, py::arg("points"), py::arg("vertices"),
        "Whether each row of an n x 2 array of points lies in the polygon of a k x 2 array of "
        "vertices (even-odd rule), its edges included to a relative 1e-9 of its scale.");
}

// ---- Local regression: the compiled curve ------------------------------------------
// A one-covariate local fit's band coefficients and rows straight from the
// data (geometry.h, local_curve_kappa and local_curve_rows): no Python
// callback, so the GIL is released for the whole quadrature.

namespace {

// The dict of result_of plus the derivative's points; a rank-deficient
// local design (or bad local data) by name.
py::dict local_kappa_dict(int status, const geo::KappaResult &r) {
  if (status == geo::kBadArgument)
    throw py::value_error("too few distinct neighbours for a local fit at x = " +
                          py::repr(py::float_(r.where[0])).cast<std::string>() +
                          ", or invalid local data");
  py::dict d = result_of(status, Callback{}, r, 1);
  d["deriv_points"] = r.work.deriv_points;
  return d;
}

// The dict of result_of plus the band's rule: bound, rank, extent, spread.
py::dict local_curve_kappa_py(const Array &x, const Array &weights, const Array &scale,
                              double span, int rule, int degree, double lower, double upper,
                              double target, double df, int sides, double level, double tol,
                              bool with_data, int threads) {
  if (x.ndim() != 1) throw py::value_error("'x' must be one-dimensional");
  LocalInput in(x, weights, span, rule, degree);
  in.data.threads = threads;
  if (length(scale) != in.data.n) throw py::value_error("'scale' must have n values");
  if (!(lower < upper) || !std::isfinite(lower) || !std::isfinite(upper))
    throw py::value_error("'lower' and 'upper' must be finite with lower < upper");
  std::vector<double> sc(scale.data(), scale.data() + in.data.n);
  geo::KappaResult r;
  int status;
  {
    py::gil_scoped_release release;
    status = geo::local_curve_kappa(in.data, sc.data(), lower, upper,
                                    policy_of(target, df, sides, level, tol), &r, with_data);
  }
  return local_kappa_dict(status, r);
}

// local_curve_kappa with the df given later: the constructor starts the
// quadrature on a thread of its own (the coarse pass needs no df), and
// finish(df) hands it the df, waits for it with the GIL released and
// returns local_curve_kappa's dict, the same bits as local_curve_kappa at
// that df for any curve longer than about 1e-2 radians (geometry.h).  A
// host computes the df meanwhile.  Where no thread can be started, all
// of it runs in finish.  Dropped unfinished, it hands the quadrature a
// NaN df, which stops it, and waits for it.
class LocalKappaJob {
 public:
  LocalKappaJob(const Array &x, const Array &weights, const Array &scale, double span, int rule,
                int degree, double lower, double upper, double target, int sides, double level,
                double tol, bool with_data, int threads)
      : in_(x, weights, span, rule, degree), df_(promise_.get_future()) {
    if (x.ndim() != 1) throw py::value_error("'x' must be one-dimensional");
    if (length(scale) != in_.data.n) throw py::value_error("'scale' must have n values");
    if (!(lower < upper) || !std::isfinite(lower) || !std::isfinite(upper))
      throw py::value_error("'lower' and 'upper' must be finite with lower < upper");
    in_.data.threads = threads;
    scale_.assign(scale.data(), scale.data() + in_.data.n);
    lower_ = lower;
    upper_ = upper;
    with_data_ = with_data;
    policy_ = policy_of(target, std::numeric_limits<double>::infinity(), sides, level, tol);
    try {
      thread_ = std::thread([this] { status_ = run(); });
    } catch (const std::system_error &) {
      // finish() runs it.
    }
  }
  LocalKappaJob(const LocalKappaJob &) = delete;
  LocalKappaJob &operator=(const LocalKappaJob &) = delete;
  ~LocalKappaJob() {
    give(std::numeric_limits<double>::quiet_NaN());
    if (thread_.joinable()) thread_.join();
  }

  py::dict finish(double df) {
    if (finished_) throw py::value_error("finish() was called already");
    finished_ = true;
    give(df);
    {
      py::gil_scoped_release release;
      if (thread_.joinable())
        thread_.join();
      else
        status_ = run();
    }
    return local_kappa_dict(status_, result_);
  }

 private:
  int run() {
    return geo::local_curve_kappa(in_.data, scale_.data(), lower_, upper_, policy_, &result_,
                                  with_data_, &LocalKappaJob::wait, this);
  }
  static double wait(void *context) { return static_cast<LocalKappaJob *>(context)->df_.get(); }
  void give(double df) {
    if (given_) return;
    given_ = true;
    promise_.set_value(df);
  }
  LocalInput in_;
  std::vector<double> scale_;
  double lower_ = 0, upper_ = 1;
  bool with_data_ = false, given_ = false, finished_ = false;
  geo::Policy policy_;
  std::promise<double> promise_;
  std::shared_future<double> df_;
  std::thread thread_;
  geo::KappaResult result_;
  int status_ = geo::kOk;
};

// The m x n rows u(t) = scale * l(t) at m points, and with deriv their
// derivative (a tuple then), the GIL released.
py::object local_curve_rows_py(const Array &x, const Array &weights, const Array &scale,
                               const Array &points, double span, int rule, int degree,
                               bool deriv, int threads) {
  if (x.ndim() != 1) throw py::value_error("'x' must be one-dimensional");
  LocalInput in(x, weights, span, rule, degree);
  in.data.threads = threads;
  const int n = in.data.n;
  const int m = length(points);
  const double *sc = nullptr;
  if (scale.size() > 0) {
    if (length(scale) != n) throw py::value_error("'scale' must have n values (or none)");
    sc = scale.data();
  }
  Array u({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(n)});
  Array du = deriv ? Array({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(n)}) : Array(0);
  // Pointers taken with the GIL held (mutable_data may raise).
  const double *at = points.data();
  double *pu = u.mutable_data(), *pdu = deriv ? du.mutable_data() : nullptr;
  int failed = -1, status;
  {
    py::gil_scoped_release release;
    status = geo::local_curve_rows(in.data, sc, at, m, pu, pdu, &failed);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status == geo::kBadArgument && failed >= 0)
    throw py::value_error("too few distinct neighbours for a local fit at point " +
                          std::to_string(failed));
  if (status != geo::kOk)
    throw py::value_error(std::string("local_curve_rows: ") + geo::status_message(status));
  if (deriv) return py::make_tuple(u, du);
  return u;
}

}  // namespace

void bind_local_curve(py::module_ &m) {
  m.def("local_curve_kappa", &local_curve_kappa_py, py::arg("x"), py::arg("weights"),
        py::arg("scale"), py::arg("span"), py::arg("rule"), py::arg("degree"), py::arg("lower"),
        py::arg("upper"), py::arg("target"), py::arg("df"), py::arg("sides"), py::arg("level"),
        py::arg("tol"), py::arg("with_data") = false, py::arg("threads") = 1,
        "kappa and the band's critical value of a one-covariate local fit (rule 0: loess, 1: "
        "lowess) with directions scale * l(x), computed in the engine with the GIL released, "
        "each batch of rows shared among threads.  "
        "curve_kappa's dict plus bound, rank, extent, spread, deriv_points.");
  py::class_<LocalKappaJob>(m, "LocalKappaJob",
                            "local_curve_kappa started before its df is known: "
                            "finish(df) returns its dict.")
      .def(py::init<const Array &, const Array &, const Array &, double, int, int, double,
                    double, double, int, double, double, bool, int>(),
           py::arg("x"), py::arg("weights"), py::arg("scale"), py::arg("span"), py::arg("rule"),
           py::arg("degree"), py::arg("lower"), py::arg("upper"), py::arg("target"),
           py::arg("sides"), py::arg("level"), py::arg("tol"), py::arg("with_data") = false,
           py::arg("threads") = 1)
      .def("finish", &LocalKappaJob::finish, py::arg("df"));
  m.def("local_curve_rows", &local_curve_rows_py, py::arg("x"), py::arg("weights"),
        py::arg("scale"), py::arg("points"), py::arg("span"), py::arg("rule"), py::arg("degree"),
        py::arg("deriv") = false, py::arg("threads") = 1,
        "The m x n rows scale * l(t) of a one-covariate local fit at m points (scale empty: 1), "
        "and with deriv their derivative in t: (u, du); the points shared among threads.");
}

// ---- Comparisons along a curve -----------------------------------------------------
// The slope's steps and rule in another covariate, and the ranges where a
// band excludes 0 (geometry.h): short loops, the GIL kept.

namespace {

geo::SlopeSteps steps_of(double w0, const Array &values) {
  geo::SlopeSteps st;
  if (values.ndim() != 1) throw py::value_error("'values' must be one-dimensional");
  if (geo::slope_steps(w0, values.data(), static_cast<long>(values.shape(0)), &st) != geo::kOk)
    throw py::value_error("slope_steps: 'w0' must be finite");
  return st;
}

py::dict slope_steps_py(double w0, const Array &values) {
  const geo::SlopeSteps st = steps_of(w0, values);
  Array at(8), den(4);
  std::copy(st.at, st.at + 8, at.mutable_data());
  std::copy(st.den, st.den + 4, den.mutable_data());
  py::dict d;
  d["H"] = st.H;
  d["h"] = st.h;
  d["at"] = at;
  d["den"] = den;
  return d;
}

// up and down: 4 x count arrays (one row per step, H, H / 2, H / 4, h).
Array slope_entries_py(double w0, const Array &values, const Array &up, const Array &down) {
  const geo::SlopeSteps st = steps_of(w0, values);
  if (up.ndim() != 2 || up.shape(0) != 4 || down.ndim() != 2 || down.shape(0) != 4 ||
      down.shape(1) != up.shape(1))
    throw py::value_error("'up' and 'down' must be 4 x count arrays of the same shape");
  const long count = static_cast<long>(up.shape(1));
  Array out(static_cast<py::ssize_t>(count));
  if (geo::slope_entries(up.data(), down.data(), count, st, out.mutable_data()) != geo::kOk)
    throw py::value_error("slope_entries: bad steps");
  return out;
}

py::tuple zero_ranges_py(const Array &x, const Array &lower, const Array &upper) {
  const int n = length(x);
  if (length(lower) != n || length(upper) != n)
    throw py::value_error("'x', 'lower' and 'upper' must have the same length");
  std::vector<geo::ZeroRange> r;
  if (n > 0) {
    const int status = geo::zero_ranges(x.data(), lower.data(), upper.data(), n, &r);
    if (status == geo::kNoMemory) throw std::bad_alloc();
    if (status != geo::kOk) throw py::value_error("zero_ranges: bad arguments");
  }
  Array from(static_cast<py::ssize_t>(r.size())), to(static_cast<py::ssize_t>(r.size()));
  py::array_t<int> sign(static_cast<py::ssize_t>(r.size()));
  for (size_t i = 0; i < r.size(); ++i) {
    from.mutable_data()[i] = r[i].from;
    to.mutable_data()[i] = r[i].to;
    sign.mutable_data()[i] = r[i].sign;
  }
  return py::make_tuple(from, to, sign);
}

}  // namespace

void bind_comparisons(py::module_ &m) {
  m.def("slope_steps", &slope_steps_py, py::arg("w0"), py::arg("values"),
        "The steps for the slope in a covariate about w0 from its values: a dict of H, h, "
        "at (w0 + H, H / 2, H / 4, h, then w0 minus them) and den (the rounded distances).");
  m.def("slope_entries", &slope_entries_py, py::arg("w0"), py::arg("values"), py::arg("up"),
        py::arg("down"),
        "The slope of each column of the 4 x count arrays up and down (the entries at the "
        "points of slope_steps): the exact quotient at H where the quotients at H, H / 2, "
        "H / 4 agree to rounding, else the central difference at h; NaN where NaN.");
  m.def("zero_ranges", &zero_ranges_py, py::arg("x"), py::arg("lower"), py::arg("upper"),
        "The ranges of the grid x where lower > 0 (sign 1) or upper < 0 (sign -1): "
        "(from, to, sign) arrays in order along x, the ends interpolated where a bound "
        "crosses 0.");
}

// ---- Kaplan-Meier bands --------------------------------------------------------
// The engine's band of one Kaplan-Meier curve from its table (geometry.h,
// survival_band), the GIL released while it runs.

namespace {

py::dict survival_band_py(const Array &time, const Array &risk, const Array &events, double n,
                          int method, int scale, double level, double from, double to,
                          int strata) {
  const int m = length(time);
  if (time.ndim() != 1 || length(risk) != m || length(events) != m)
    throw py::value_error("'time', 'risk' and 'events' must be one-dimensional, of one length");
  geo::SurvivalOptions o;
  o.method = static_cast<geo::SurvivalMethod>(method);
  o.scale = static_cast<geo::SurvivalScale>(scale);
  o.level = level;
  o.from = from;
  o.to = to;
  o.strata = strata;
  geo::SurvivalBand b;
  int status;
  {
    py::gil_scoped_release release;
    status = geo::survival_band(time.data(), risk.data(), events.data(), m, n, o, &b);
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  const auto array = [](const std::vector<double> &v) {
    Array a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
  };
  py::dict d;
  d["status"] = status;
  d["refusal"] = static_cast<int>(b.refusal);
  d["rows"] = py::array_t<int>(static_cast<py::ssize_t>(b.rows.size()), b.rows.data());
  d["surv"] = array(b.surv);
  d["se"] = array(b.se);
  d["lower"] = array(b.lower);
  d["upper"] = array(b.upper);
  d["plower"] = array(b.plower);
  d["pupper"] = array(b.pupper);
  d["c"] = b.c;
  d["pointwise"] = b.pointwise;
  d["level"] = b.level;
  d["a"] = py::make_tuple(b.a_lo, b.a_hi);
  d["window"] = py::make_tuple(b.from, b.to);
  d["reason"] = geo::survival_refusal_message(b.refusal);
  d["caution"] = geo::survival_caution_message(b.caution);
  return d;
}

}  // namespace

void bind_survival(py::module_ &m) {
  m.def("survival_band", &survival_band_py, py::arg("time"), py::arg("risk"), py::arg("events"),
        py::arg("n"), py::arg("method"), py::arg("scale"), py::arg("level"), py::arg("lower"),
        py::arg("upper"), py::arg("strata"),
        "The band of one Kaplan-Meier curve from its table (method 0 Hall-Wellner, 1 equal "
        "precision; scale 0 linear, 1 log-log, 2 arcsine; lower/upper the window, NaN for the "
        "defaults): a dict of status, refusal, rows (0-based), surv, se, lower, upper, plower, "
        "pupper, c, pointwise, level, a, window, reason, caution (why a band may cover less, "
        "or '').");
}

// ---- Bands over several curves at once --------------------------------------------
// The engine's joint critical value of m curves (geometry.h, union_critical):
// several comparisons' bands that hold together.

namespace {

// kappa: m x 2 (each curve's kappa0, kappa1); shapes and closed: one per
// curve; rank: that of all the curves' directions together.  A dict of
// critical, bound, pointwise and scheffe; ValueError where the engine
// refuses.  The GIL is released: nothing calls back.
py::dict union_critical_py(const Array &kappa, const py::list &shapes, const py::list &closed,
                           int rank, double df, int sides, double level) {
  const py::ssize_t m = static_cast<py::ssize_t>(shapes.size());
  if (m < 1 || static_cast<py::ssize_t>(closed.size()) != m || kappa.ndim() != 2 ||
      kappa.shape(0) != m || kappa.shape(1) != 2)
    throw py::value_error("'kappa' must be m x 2, with m shapes and m closed flags (m >= 1)");
  std::vector<geo::Shape> sh;
  std::unique_ptr<bool[]> cl(new bool[static_cast<size_t>(m)]);
  for (py::ssize_t i = 0; i < m; ++i) {
    sh.push_back(shape_from(shapes[static_cast<size_t>(i)].cast<py::dict>()));
    cl[static_cast<size_t>(i)] = closed[static_cast<size_t>(i)].cast<bool>();
  }
  const double *k = kappa.data();
  geo::Critical out;
  int status;
  {
    py::gil_scoped_release release;
    status = geo::union_critical(k, static_cast<int>(m), sh.data(), cl.get(), rank,
                                 policy_of(1e-7, df, sides, level, 0), &out);
  }
  if (status != geo::kOk)
    throw py::value_error(std::string("the joint critical value could not be computed: ") +
                          geo::status_message(status));
  py::dict d;
  d["critical"] = out.c;
  d["bound"] = geo::bound_name(out.bound);
  d["pointwise"] = out.pointwise;
  d["scheffe"] = out.scheffe;
  return d;
}

// The comparisons of the first curves against the second ones, each named
// by an integer key (geometry.h, comparison_pairs): (first, second) index
// arrays.
py::tuple comparison_pairs_py(const std::vector<long> &first, const std::vector<long> &second) {
  std::vector<geo::ComparisonPair> r;
  const int status = geo::comparison_pairs(first.data(), static_cast<long>(first.size()),
                                           second.data(), static_cast<long>(second.size()), &r);
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk) throw py::value_error("comparison_pairs: bad arguments");
  py::array_t<long> a(static_cast<py::ssize_t>(r.size())), b(static_cast<py::ssize_t>(r.size()));
  for (size_t i = 0; i < r.size(); ++i) {
    a.mutable_data()[i] = r[i].first;
    b.mutable_data()[i] = r[i].second;
  }
  return py::make_tuple(a, b);
}

// The range where both curves of a comparison have data (geometry.h,
// group_range): x, each curve's rows (bool arrays of its length), the ends
// given (NaN: none).  A dict of first, second, common, range (pairs) and
// verdict (0 within, 1 beyond, 2 none in common with both ends given, 3
// none and refused).
py::dict group_range_py(const Array &x, const py::array_t<bool> &first,
                        const py::array_t<bool> &second, double lower, double upper) {
  const py::ssize_t n = x.ndim() == 1 ? x.shape(0) : -1;
  if (n < 0 || first.ndim() != 1 || second.ndim() != 1 || first.shape(0) != n ||
      second.shape(0) != n)
    throw py::value_error("'x', 'first' and 'second' must be one-dimensional, of one length");
  std::vector<unsigned char> a(first.data(), first.data() + n), b(second.data(), second.data() + n);
  geo::GroupRange r;
  if (geo::group_range(x.data(), a.data(), b.data(), static_cast<long>(n), lower, upper, &r) !=
      geo::kOk)
    throw py::value_error("group_range: bad arguments");
  py::dict d;
  d["first"] = py::make_tuple(r.first[0], r.first[1]);
  d["second"] = py::make_tuple(r.second[0], r.second[1]);
  d["common"] = py::make_tuple(r.common[0], r.common[1]);
  d["range"] = py::make_tuple(r.range[0], r.range[1]);
  d["verdict"] = static_cast<int>(r.verdict);
  return d;
}

}  // namespace

void bind_union(py::module_ &m) {
  m.def("group_range", &group_range_py, py::arg("x"), py::arg("first"), py::arg("second"),
        py::arg("lower"), py::arg("upper"),
        "The range where both curves of a comparison have data: a dict of first, second, "
        "common, range and verdict (0 within, 1 a given end beyond, 2 none in common with both "
        "ends given, 3 none and an end to default).");
  m.def("comparison_pairs", &comparison_pairs_py, py::arg("first"), py::arg("second"),
        "The comparisons of curves named by integer keys: (first, second) index arrays, every "
        "pair in order, first outer, none of a curve against itself, each pair of keys once.");
  m.def("union_critical", &union_critical_py, py::arg("kappa"), py::arg("shapes"),
        py::arg("closed"), py::arg("rank"), py::arg("df"), py::arg("sides"), py::arg("level"),
        "The critical value that holds jointly over m curves (kappa m x 2, a shape dict and a "
        "closed flag each, rank of all their directions together; df above 1e9 is Gaussian): "
        "a dict of critical, bound, pointwise, scheffe.");
}

// ---- Regression spline rows ------------------------------------------------------
// The engine's B-spline (or natural spline) rows at points from a fit's
// stored knots (geometry.h, spline_rows), into an n x q array the engine
// fills column by column, the GIL released while it runs.

namespace {

py::array_t<double, py::array::f_style> spline_rows_py(const Array &x, const Array &knots,
                                                       double lower, double upper, int degree,
                                                       bool intercept, bool natural) {
  const int n = length(x);
  const int K = length(knots);
  const long q = degree >= 1 ? geo::spline_columns(K, degree, intercept, natural) : 0;
  py::array_t<double, py::array::f_style> out({static_cast<py::ssize_t>(n),
                                               static_cast<py::ssize_t>(q < 0 ? 0 : q)});
  int status;
  {
    py::gil_scoped_release release;
    status = geo::spline_rows(knots.data(), K, lower, upper, degree, intercept, natural,
                              x.data(), n, out.mutable_data());
  }
  if (status == geo::kNoMemory) throw std::bad_alloc();
  if (status != geo::kOk)
    throw py::value_error("spline rows: the knots must be finite, ascending and within "
                          "[lower, upper] (lower < upper), the degree from 1 to " +
                          std::to_string(geo::kMaxSplineOrder - 1) +
                          " (3 for a natural spline)");
  return out;
}

}  // namespace

void bind_spline_rows(py::module_ &m) {
  m.def("spline_rows", &spline_rows_py, py::arg("x"), py::arg("knots"), py::arg("lower"),
        py::arg("upper"), py::arg("degree"), py::arg("intercept"), py::arg("natural") = false,
        "The n x q spline basis rows at the points x from the interior knots and the boundary "
        "[lower, upper]: B-splines of the degree (the first left out without the intercept), "
        "or natural cubic splines; NaN rows outside [lower, upper] (B-splines) and at "
        "non-finite x.");
}
