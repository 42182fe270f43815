#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "discovery/discovery.h"

namespace pelorin {
namespace {

TEST(ParseK8sCpu, Table) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"3920m", 3920}, {"8", 8000},  {"1.5", 1500}, {"250m", 250}, {"", 0},
      {"2k", 0},       {"abc", 0},   {" 2", 0},     {"m", 0},      {"0.5m", 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseK8sCpu(c.in), c.want) << c.in;
}

TEST(ParseK8sMem, Table) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"16318248Ki", 15935.7890625}, {"64Gi", 65536}, {"512Mi", 512}, {"1073741824", 1024},
      {" 2Gi ", 2048},               {"1G", 0},       {"1Ti", 0},     {"500M", 0},
      {"", 0},                       {"Gi", 0},       {"1.5Gi", 1536},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseK8sMem(c.in), c.want) << c.in;
}

class FormatDisplayTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Shanghai", 1);  // eight hours ahead of UTC, no daylight saving
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FormatDisplayTime, ConvertsToTheLocalZone) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"2026-12-16T08:00:00Z", "2026-12-16 16:00:00"},
      {"  2026-12-16T08:00:00Z\n", "2026-12-16 16:00:00"},
      {"2026-12-16T20:30:15.123456789Z", "2026-12-17 04:30:15"},
      {"2026-12-16T08:00:00+08:00", "2026-12-16 08:00:00"},
      {"2026-12-16T08:00:00-05:30", "2026-12-16 21:30:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29 08:00:00"},
      {"1969-12-31T23:59:59Z", "1970-01-01 07:59:59"},
      {"", ""},
      {"   ", ""},
      {"yesterday", "yesterday"},
      {" 2026-12-16 08:00:00 ", "2026-12-16 08:00:00"},  // no "T": shown as written
      {"2026-12-16T08:00:00", "2026-12-16T08:00:00"},    // no zone
      {"2026-02-30T08:00:00Z", "2026-02-30T08:00:00Z"},  // no such day
      {"2026-12-16T24:00:00Z", "2026-12-16T24:00:00Z"},
      {"2026-12-16T08:00:00.Z", "2026-12-16T08:00:00.Z"},
      {"2026-12-16T08:00:00Zjunk", "2026-12-16T08:00:00Zjunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDisplayTime(c.in), c.want) << c.in;
}

TEST_F(FormatDisplayTime, FollowsTheZoneOfTheMachine) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatDisplayTime("2026-12-16T08:00:00+02:00"), "2026-12-16 06:00:00");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(formatDisplayTime("2026-07-01T12:00:00Z"), "2026-07-01 08:00:00");  // summer time
  EXPECT_EQ(formatDisplayTime("2026-12-01T12:00:00Z"), "2026-12-01 07:00:00");
}

}  // namespace
}  // namespace pelorin
