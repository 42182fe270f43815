/*
 * Checks how formatDuration turns a nanosecond count into text, how autoThreadsFor derives a
 * thread count from a CPU count, and how runTimestamp formats a broken-down time as a
 * YYYYMMDD_HHMMSS stamp.
 */
#include "app/duration.h"

#include <ctime>

#include <gtest/gtest.h>

#include "app/driver.h"

namespace pelorin {
namespace {

using std::chrono::nanoseconds;

// The unit depends on the size of the value: ns below 1µs, µs below 1ms, ms below 1s, and h/m/s
// above that. Trailing fractional zeros are dropped, zero prints as "0s", and once hours appear
// minutes are always printed, as in 1h0m3s.
TEST(FormatDuration, UnitsAndTrailingZeros) {
  struct Case {
    int64_t ns;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1500, "1.5µs"},
      {1000, "1µs"},
      {850300000, "850.3ms"},
      {1000000, "1ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {17204381927, "17.204381927s"},
      {62500000000, "1m2.5s"},
      {60000000000, "1m0s"},
      {3603000000000, "1h0m3s"},
      {3600000000001, "1h0m0.000000001s"},
      {90061000000000, "25h1m1s"},
      {-1500, "-1.5µs"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.want) << c.ns;
}

TEST(Driver, ThreadFigureAndTimestamp) {
  // These cases fit half the CPU count rounded down with a floor of 1, for example 16 gives 8 and
  // 3 gives 1.
  EXPECT_EQ(autoThreadsFor(1), 1);
  EXPECT_EQ(autoThreadsFor(2), 1);
  EXPECT_EQ(autoThreadsFor(3), 1);
  EXPECT_EQ(autoThreadsFor(16), 8);
  EXPECT_GE(logicalCpuCount(), 1);
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields produce the stamp below.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  EXPECT_EQ(runTimestamp(t), "20260102_030405");
}

}  // namespace
}  // namespace pelorin
