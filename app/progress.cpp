/*
 * Maps the bytes done of a total to a bar position; the range test keeps the cast to int64
 * defined.
 */
#include "app/progress.h"

#include <cmath>

int32_t ProgressPosition(int64_t done, int64_t total) {
  if (total == 0) return 0;
  const double quotient = static_cast<double>(done) / static_cast<double>(total);
  const double product = quotient * 100.0;
  // Converting a double outside [-2^63, 2^63) to int64 is undefined.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(product) || product < -kLimit || product >= kLimit) return 0;
  const int64_t cut = static_cast<int64_t>(product);  // toward zero
  // Through the unsigned types the narrowing wraps: a cut of 2^32 + 5 gives 5.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(cut)));
}
