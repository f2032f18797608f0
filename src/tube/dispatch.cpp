// Tails selected by process code.
#include "../frame/internal.h"

// Tail probability of the process named by code; 0.0 for an unknown code.
extern "C" double tailp(double c, const double *kappa, int m, int d, int s, double nu,
                        int process) {
  switch (process) {
    case PROC_GAUSSIAN: return tailp_gaussian(c, kappa, m, d, s, nu);
    case PROC_TPROCESS: return tailp_tprocess(c, kappa, m, d, s, nu);
    case PROC_UNIFORM: return tailp_uniform(c, kappa, m, d, s, nu);
    default: return 0.0;
  }
}

// Tail density of the process named by code; 0.0 for an unknown code.
extern "C" double taild(double c, const double *kappa, int m, int d, int s, double nu,
                        int process) {
  switch (process) {
    case PROC_GAUSSIAN: return taild_gaussian(c, kappa, m, d, s, nu);
    case PROC_TPROCESS: return taild_tprocess(c, kappa, m, d, s, nu);
    case PROC_UNIFORM: return taild_uniform(c, kappa, m, d, s, nu);
    default: return 0.0;
  }
}
