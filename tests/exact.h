// Bit-for-bit comparison of doubles (NaN equal to NaN, +0 unequal to -0).
#ifndef SORVIN_TESTS_EXACT_H
#define SORVIN_TESTS_EXACT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace exact {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

inline ::testing::AssertionResult same_bits(const char *ge, const char *we, double got,
                                            double want) {
  // Comparing the bytes as integers tells +0 from -0, which == on doubles would not; memcpy reads
  // them without breaking the aliasing rules.
  std::uint64_t g, w;
  std::memcpy(&g, &got, 8);
  std::memcpy(&w, &want, 8);
  // NaNs match whatever their sign or payload bits.
  if (g == w || (std::isnan(got) && std::isnan(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ge << " = " << ::testing::PrintToString(got) << " (" << std::hexfloat << got
         << "), expected " << we << " = " << want << std::defaultfloat;
}

}  // namespace exact

// The predicate form passes both expressions' source text to same_bits for its message, and
// callers can still append their own with <<.
#define EXPECT_BITS(got, want) EXPECT_PRED_FORMAT2(::exact::same_bits, got, want)

#endif
