// sorvin._core: the library's tails and critical values over numpy arrays.
// Argument checks live in Python; these are thin loops over the C entry
// points, so every value is the library's own bits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "sorvin.h"

namespace py = pybind11;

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

double critval_one(double alpha, const Array &kappa, int d, int s, double nu, int process) {
  return critval(alpha, kappa.data(), length(kappa), d, s, nu, process);
}

double tailp_one(double c, const Array &kappa, int d, int s, double nu, int process) {
  return tailp(c, kappa.data(), length(kappa), d, s, nu, process);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The sorvin library's tails and critical values (no argument checks).";
  m.def("scritval", &scritval_array, py::arg("kappa"), py::arg("d"), py::arg("levels"),
        py::arg("nu"), "Two-sided critical values at coverage levels; nu == 0 is Gaussian.");
  m.def("stailp", &stailp_array, py::arg("c"), py::arg("kappa"), py::arg("d"), py::arg("nu"),
        "Two-sided tail probabilities at thresholds c; nu == 0 is Gaussian.");
  m.def("critval", &critval_one, py::arg("alpha"), py::arg("kappa"), py::arg("d"), py::arg("s"),
        py::arg("nu"), py::arg("process"), "The library's critval, sentinels included.");
  m.def("tailp", &tailp_one, py::arg("c"), py::arg("kappa"), py::arg("d"), py::arg("s"),
        py::arg("nu"), py::arg("process"), "The library's tailp, sentinels included.");
  m.attr("PROC_UNIFORM") = PROC_UNIFORM;
  m.attr("PROC_GAUSSIAN") = PROC_GAUSSIAN;
  m.attr("PROC_TPROCESS") = PROC_TPROCESS;
}
