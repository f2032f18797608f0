/* A few values from sorvin, called from plain C99. */
#include <stdio.h>

#include "sorvin.h"

int main(void) {
  /* A straight-line regression over the whole real line: kappa0 = pi
   * (half the circle of directions), kappa1 = 0, dimension parameter 1. */
  const double line[2] = {3.141592653589793, 0.0};
  /* One coefficient in dimension 1: the pointwise (two-sided) case. */
  const double point[1] = {1.0};
  const double alphas[3] = {0.10, 0.05, 0.01};
  int i;

  printf("%-8s %12s %12s %12s\n", "alpha", "pointwise", "line, gauss",
         "line, t(20)");
  for (i = 0; i < 3; ++i) {
    printf("%-8.2f %12.6f %12.6f %12.6f\n", alphas[i],
           critval(alphas[i], point, 1, 0, 2, 0.0, PROC_GAUSSIAN),
           critval(alphas[i], line, 2, 1, 2, 0.0, PROC_GAUSSIAN),
           critval(alphas[i], line, 2, 1, 2, 20.0, PROC_TPROCESS));
  }
  printf("\ntail probability of the line band at c = 2.5: %.6g (Gaussian)\n",
         tailp(2.5, line, 2, 1, 2, 0.0, PROC_GAUSSIAN));
  printf("dbinom_raw(3, 10, 0.3, 0.7) = %.17g\n",
         dbinom_raw(3, 10, 0.3, 0.7, 0));
  printf("igamma(2, 2) = %.17g   ibeta(0.3, 2, 3) = %.17g\n", igamma(2, 2),
         ibeta(0.3, 2, 3));
  return 0;
}
