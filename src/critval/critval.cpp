// Critical values of the tube-formula tails.
#include "../frame/internal.h"
#include "solver.h"

// The c at which the tail probability of the process equals alpha.
//
// Only the first min(m, d + 1) coefficients are summed, so every term has
// a dimension of at least 1.  With none left and alpha > 0.5 the solver
// uses one term of dimension 1 with coefficient 1, from an array of its
// own (the caller's kappa is never written).  Starts: c = 2 for the
// Gaussian and t processes, c = 0.5 with upper bracket 1 for the uniform
// process.
// 2.0 for m < 0 or alpha outside (0, 1) (a NaN alpha passes and gives NaN
// after 20 evaluations); 0.0 for an unknown process code.  With no terms
// (alpha <= 0.5) the iteration halves c 20 times: 2^-19, or 2^-21 for the
// uniform process.
extern "C" double critval(double alpha, const double *kappa, int m, int d, int s, double nu,
                          int process) {
  if (m < 0) return 2.0;
  if (alpha >= 1 || alpha <= 0) return 2.0;
  // d + 1 in a wide type: d = INT_MAX must not overflow.
  const long long dims = static_cast<long long>(d) + 1;
  int n = dims < m ? static_cast<int>(dims) : m;
  static constexpr double one_term[1] = {1.0};
  if (n == 0 && alpha > 0.5) {
    n = 1;
    d = 0;
    kappa = one_term;
  }
  // Each process's tails come from one pass that shares the work of a
  // term between the probability and its density.
  using Tails = sorvin::TailPair (*)(double, const double *, int, int, int, double);
  Tails tails;
  double c, upper;
  switch (process) {
    case PROC_GAUSSIAN: tails = sorvin::gaussian_tails, c = 2.0, upper = 0.0; break;
    case PROC_TPROCESS: tails = sorvin::tprocess_tails, c = 2.0, upper = 0.0; break;
    case PROC_UNIFORM: tails = sorvin::uniform_tails, c = 0.5, upper = 1.0; break;
    default: return 0.0;
  }
  return sorvin::solve_tails(alpha, c, upper,
                             [=](double x) { return tails(x, kappa, n, d, s, nu); });
}
