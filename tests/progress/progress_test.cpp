/*
 * Pins ProgressPosition's results, including its rounding, wrapping and non-finite cases, to fixed
 * tables.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "app/progress.h"

namespace {

// Each position is done divided by total as doubles, times 100, truncated, then kept to its low 32
// bits: 21474837 of 1 gives 2,147,483,700, and subtracting 2^32 leaves -2,147,483,596.
TEST(ProgressPosition, FollowsTheDoubleArithmeticBitForBit) {
  struct Case {
    int64_t done;
    int64_t total;
    int32_t position;
  } cases[] = {
      {29, 100, 28},  // 0.29 * 100.0 is 28.999999999999996
      {57, 100, 56},
      {99, 100, 99},
      {100, 100, 100},
      {0, 100, 0},
      {1, 3, 33},
      {2, 3, 66},
      {200, 100, 200},  // the bar limits it, not the formula
      {20480, -1, -2048000},
      {30000000, -1, 1294967296},  // -3,000,000,000: its low 32 bits
      {21474837, 1, -2147483596},  // 2,147,483,700 wraps past INT32_MAX
      {2147483647, 2147483647, 100},
      {-7, 100, -7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPosition(c.done, c.total), c.position) << c.done << " of " << c.total;
  }
}

// NaN, the infinities and products too large for 64 bits all map to zero.
TEST(ProgressPosition, GivesZeroWhereThereIsNoNumber) {
  struct Case {
    int64_t done;
    int64_t total;
  } cases[] = {
      {0, 0},          // NaN
      {29, 0},         // infinity
      {-29, 0},        // minus infinity
      {INT64_MAX, 1},  // about 9.2e20: beyond 64 bits
      {INT64_MIN, 1},
      {INT64_MAX, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPosition(c.done, c.total), 0) << c.done << " of " << c.total;
}

}  // namespace
