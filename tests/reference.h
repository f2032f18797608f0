// Reading the mpmath reference tables and measuring errors in ulps.
#ifndef SORVIN_TESTS_REFERENCE_H
#define SORVIN_TESTS_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ref {

// One line of a table: name arg ... = expected.
struct Case {
  std::string name;
  std::vector<std::string> args;
  long double expected;
  std::string text;  // the line, for messages
};

inline std::vector<Case> load(const std::string &table) {
  std::vector<Case> cases;
  std::ifstream in(std::string(SORVIN_REFERENCE_DIR) + "/" + table + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    Case c;
    c.text = line;
    words >> c.name;
    std::string w;
    while (words >> w && w != "=") c.args.push_back(w);
    words >> w;
    c.expected = std::strtold(w.c_str(), nullptr);
    cases.push_back(c);
  }
  return cases;
}

inline double real(const std::string &s) { return std::strtod(s.c_str(), nullptr); }
inline int integer(const std::string &s) { return std::atoi(s.c_str()); }
inline std::vector<double> reals(const std::string &s) {
  std::vector<double> v;
  std::istringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(real(item));
  return v;
}

// |got - expected| in units of the last place of the double nearest to
// expected.  Infinite when the two differ in kind (NaN, infinity).
inline double ulps(double got, long double expected) {
  const double e = static_cast<double>(expected);
  if (std::isnan(got) || std::isinf(got) || std::isinf(e)) return got == e ? 0.0 : HUGE_VAL;
  if (e == 0) return got == 0 ? 0.0 : HUGE_VAL;
  const double a = std::fabs(e);
  const double ulp = std::nextafter(a, HUGE_VAL) - a;
  return static_cast<double>(std::fabs(static_cast<long double>(got) - expected) / ulp);
}

inline long double relative(double got, long double expected) {
  return std::fabs((static_cast<long double>(got) - expected) / expected);
}

// The tolerance ladder, in ulps.  Each table names the rung its function
// reaches, set just above the error measured over the table.
namespace ulp {
inline constexpr double exact = 0;
inline constexpr double rounding = 1;
inline constexpr double few = 4;
inline constexpr double ten = 16;
inline constexpr double tens = 128;
inline constexpr double hundreds = 1024;
inline constexpr double thousands = 16384;
// Large counts: n p and n q rounded to double move the deviance terms.
inline constexpr double large = 131072;
// 1 - P for P near 1: the absolute error of P, relative to a small tail.
inline constexpr double cancellation = 1 << 20;
}  // namespace ulp

// Max and median error over a set of cases, and the worst case.
struct Summary {
  std::vector<double> errors;
  double worst = -1;
  std::string worst_case;

  void add(double err, const std::string &text) {
    errors.push_back(err);
    if (err > worst) worst = err, worst_case = text;
  }
  double median() {
    if (errors.empty()) return 0;
    std::vector<double> v = errors;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
  void print(const std::string &what, const char *unit = "ulp") {
    std::printf("[accuracy] %-22s n=%-4zu max %10.3g %s  median %8.3g %s  worst: %s\n",
                what.c_str(), errors.size(), worst, unit, median(), unit, worst_case.c_str());
  }
};

}  // namespace ref

#endif
