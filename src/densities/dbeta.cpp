// Beta density as a factor times the binomial kernel at success
// probability x: a shape of at least 1 enters the kernel less 1, a shape
// below 1 divides the factor by x (for a) or by 1 - x (for b) instead.
#include <math.h>

#include "../frame/internal.h"

// Beta density x^(a-1) (1-x)^(b-1) G(a+b) / (G(a) G(b)).
// 0.0 on both scales for a <= 0 or b <= 0 (tested before x); zero result
// for x outside the open interval (0, 1).
extern "C" double dbeta(double x, double a, double b, int give_log) {
  if (a <= 0) return 0.0;
  if (b <= 0) return 0.0;
  if (x >= 1) return sorvin::zero_result(give_log);
  if (x <= 0) return sorvin::zero_result(give_log);
  double factor, count, size;
  if (a < 1) {
    if (b < 1) {
      factor = (b * a) / (((a + b) * x) * (1 - x));
      count = a;
      size = a + b;
    } else {
      factor = a / x;
      count = a;
      size = (b + a) - 1;
    }
  } else if (b < 1) {
    factor = b / (1 - x);
    count = a - 1;
    size = (b + a) - 1;
  } else {
    factor = (a + b) - 1;
    count = a - 1;
    size = (b - 1) + (a - 1);
  }
  const double r = dbinom_raw(count, size, x, 1 - x, give_log);
  return give_log ? log(factor) + r : r * factor;
}
