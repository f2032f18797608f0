// Evaluates sorvin, Boost.Math and GSL on argument lines read from stdin,
// for the accuracy report.
//   in:  name arg ...            (sorvin's argument order)
//   out: sorvin boost gsl        (%.17g each: the doubles exactly)
// An unknown name is an error: the run stops with status 2.
#include <gsl/gsl_errno.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "peers.h"

int main() {
  gsl_set_error_handler_off();
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
    std::istringstream in(buffer);
    std::string name;
    if (!(in >> name)) continue;
    const peers::Family *f = peers::find(name);
    if (f == nullptr) {
      std::fprintf(stderr, "peer_eval: unknown function %s\n", name.c_str());
      return 2;
    }
    double a[3] = {0, 0, 0};
    for (int i = 0; i < f->arity; ++i) {
      std::string word;
      in >> word;
      a[i] = std::strtod(word.c_str(), nullptr);
    }
    std::printf("%.17g %.17g %.17g\n", f->sorvin(a), f->boost(a), f->gsl(a));
  }
  return 0;
}
