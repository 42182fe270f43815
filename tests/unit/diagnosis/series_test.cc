/*
 * Unit tests for the series helpers: min and max of an optional list, a ratio that guards its
 * denominator, and the conversion of cumulative counters into KiB per second. Each rate is the
 * rise to the next reading over its gap, divided by 1024, with fallbacks for falling counters, bad
 * gaps and non-finite input.
 */
#include "diagnosis/series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin {
namespace {

// Wraps the values in the optional List type, so cases can mix present and absent series.
List<double> series(std::vector<double> v) { return List<double>(std::move(v)); }

// Absent and empty series both give 0 for min and for max.
TEST(CalcMinMax, EmptyAndFilled) {
  struct Case {
    List<double> in;
    double min, max;
  } cases[] = {
      {std::nullopt, 0, 0},       {series({}), 0, 0},
      {series({42}), 42, 42},     {series({5, -1, 9.5, 3}), -1, 9.5},
      {series({70, 70}), 70, 70},
  };
  for (const auto& c : cases) {
    MinMax got = calcMinMax(c.in);
    EXPECT_EQ(got.min, c.min);
    EXPECT_EQ(got.max, c.max);
  }
}

// A denominator of zero or below gives 0 instead of a division, while a negative numerator still
// divides normally.
TEST(CalcRatio, GuardsTheDenominator) {
  struct Case {
    double num, den, want;
  } cases[] = {{3, 2, 1.5}, {3, 0, 0}, {3, -1, 0}, {0, 5, 0}, {-4, 2, -2}};
  for (const auto& c : cases) EXPECT_EQ(calcRatio(c.num, c.den), c.want) << c.num << "/" << c.den;
}

// 5120 over 5 s divided by 1024 is 1 KiB/s. A fall, as at a restart, gives 0, and the last reading
// repeats the rate before it. An interval of 0 or below is taken as 1 s.
TEST(ConvertToRate, CountersBecomeKiBPerSecond) {
  struct Case {
    const char* name;
    List<double> in;
    int64_t interval;
    List<double> want;
  } cases[] = {
      {"steady then flat", series({0, 5120, 5120}), 5, series({1, 0, 0})},
      {"counter went back", series({500, 100}), 5, series({0, 0})},
      {"last repeats the one before", series({0, 1024, 3072, 6144}), 1, series({1, 2, 3, 3})},
      {"restart in the middle", series({10240, 20480, 0, 10240}), 10, series({1, 0, 1, 1})},
      {"interval 0 taken as 1 s", series({0, 2048}), 0, series({2, 2})},
      {"negative interval taken as 1 s", series({0, 2048}), -5, series({2, 2})},
      {"one reading has no rate", series({123456789}), 5, series({0})},
      {"empty stays empty", series({}), 5, series({})},
      {"absent stays absent", std::nullopt, 5, std::nullopt},
  };
  for (auto& c : cases) {
    List<double> s = c.in;
    convertToRate(s, std::nullopt, c.interval);
    EXPECT_EQ(s, c.want) << c.name;
  }
}

// The reads of one sampling run lie further apart than the interval: each
// exec takes seconds of its own. The measured gaps give the rates.
TEST(ConvertToRate, MeasuredGapsBetweenReads) {
  // With times, each gap is the measured difference, so 4096 over 4 s is 1 and over 8 s is 0.5. A
  // gap of 0, or times whose count differs from the values, falls back to the interval of 5.
  struct Case {
    const char* name;
    List<double> in;
    List<double> times;
    List<double> want;
  } cases[] = {
      {"gaps longer than the interval", series({0, 10240, 30720}), series({100, 110, 120}),
       series({1, 2, 2})},
      {"uneven gaps", series({0, 4096, 8192}), series({50.5, 54.5, 62.5}), series({1, 0.5, 0.5})},
      {"a gap that is not positive falls back to the interval", series({0, 5120, 10240}),
       series({7, 7, 12}), series({1, 1, 1})},
      {"times out of step with the values: the interval", series({0, 5120, 10240}), series({0, 10}),
       series({1, 1, 1})},
      {"no times: the interval", series({0, 5120}), std::nullopt, series({1, 1})},
      {"counter went back", series({500, 100}), series({0, 8}), series({0, 0})},
      {"one reading has no rate", series({42}), series({3}), series({0})},
  };
  for (auto& c : cases) {
    List<double> s = c.in;
    convertToRate(s, c.times, 5);
    EXPECT_EQ(s, c.want) << c.name;
  }
}

// NaN and infinite readings, even with interval 0, still yield only finite rates.
TEST(ConvertToRate, AlwaysFinite) {
  double inf = std::numeric_limits<double>::infinity();
  List<double> s = series({0, std::nan(""), inf, 5});
  convertToRate(s, std::nullopt, 0);
  for (double v : *s) EXPECT_TRUE(std::isfinite(v)) << v;
}

}  // namespace
}  // namespace pelorin
