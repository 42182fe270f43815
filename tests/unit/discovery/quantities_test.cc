/*
 * Table tests for the Kubernetes quantity parsers and the time formatter. parseK8sCpu yields
 * millicores and parseK8sMem yields MiB, and each gives 0 for text it refuses. formatDisplayTime
 * turns an RFC 3339 stamp into local wall time. The time tests depend on the process's TZ, so
 * their fixture pins it before each test and afterwards puts back the saved value, or unsets it.
 */
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "discovery/discovery.h"

namespace pelorin {
namespace {

// Results are millicores: "250000u" is 0.25 cores, so 250; "1e3" is a thousand cores, so 1e6;
// "1Ki" is 1024 cores. Only lowercase "k" is the decimal kilo, so "2K" is refused. White space may
// surround the text but not split it, so "2 " reads as 2000 while "1 m" gives 0.
TEST(ParseK8sCpu, Table) {
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"3920m", 3920}, {"8", 8000},    {"1.5", 1500},    {"250m", 250}, {"", 0},
      {"2k", 2000000}, {"abc", 0},     {" 2", 2000},     {"m", 0},      {"0.5m", 0.5},
      {"500m", 500},   {"100n", 1e-4}, {"250000u", 250}, {"1e3", 1e6},  {"1.5e-3", 1.5},
      {"+2", 2000},    {"-1", 0},      {".5", 500},      {"2.", 2000},  {"1Ki", 1024000},
      {"2 ", 2000},    {"1 m", 0},     {"2K", 0},        {"1mm", 0},    {"0.1", 100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseK8sCpu(c.in), c.want) << c.in;
}

// Every form Kubernetes accepts, in MiB, and forms it refuses (0).
TEST(ParseK8sMem, Table) {
  const double kMB = 1e6 / 1048576;  // one decimal megabyte in MiB
  // Each expected value is bytes over 1048576: "16318248Ki" is 16318248 × 1024 bytes, so
  // 15935.7890625 MiB, and "1048576000m" counts thousandths of a byte, so 1048576 bytes, exactly 1
  // MiB.
  const struct {
    const char* in;
    double want;
  } cases[] = {
      // binary suffixes
      {"16318248Ki", 15935.7890625},
      {"64Gi", 65536},
      {"512Mi", 512},
      {"1Ti", 1048576},
      {"1Pi", 1073741824.0},
      {"1Ei", 1099511627776.0},
      {"1.5Gi", 1536},
      {"0.5Mi", 0.5},
      // decimal suffixes and plain bytes
      {"1073741824", 1024},
      {"1G", 953.67431640625},
      {"800M", 800 * kMB},
      {"500M", 500 * kMB},
      {"1000k", kMB},
      {"2T", 2e12 / 1048576},
      {"1P", 1e15 / 1048576},
      {"1E", 1e18 / 1048576},
      {"1.5G", 1.5e9 / 1048576},
      {"1048576000m", 1},  // thousandths of a byte
      // decimal exponents
      {"1e9", 953.67431640625},
      {"129e6", 129 * kMB},
      {"1.5e3", 1500.0 / 1048576},
      {"1E6", kMB},
      {"1e+6", kMB},
      {"2097152e0", 2},
      // sign, white space around the text
      {"+1Gi", 1024},
      {" 2Gi ", 2048},
      {"-1Gi", 0},  // negative: the API server refuses it for any resource
      {"-0", 0},
      // refused forms
      {"", 0},
      {"Gi", 0},
      {"1GiB", 0},
      {"1.2.3", 0},
      {"Mi", 0},
      {"1 Gi", 0},
      {"1gi", 0},
      {"1K", 0},
      {"1KiB", 0},
      {"1e", 0},
      {"1e+", 0},
      {"1e1.5", 0},
      {"1ee3", 0},
      {"1Gi2", 0},
      {".", 0},
      {"+", 0},
      {"0x10", 0},
      {"1e99999", 0},  // beyond any double
      {"inf", 0},
      {"nan", 0},
      {"--1", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseK8sMem(c.in), c.want) << c.in;
}

class FormatDisplayTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Shanghai", 1);  // eight hours ahead of UTC, no daylight saving
    // tzset makes the C library reread TZ; without it the conversions could keep the zone that was
    // read before setenv.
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

// A converted stamp loses its fraction and may change day: 20:30:15.123456789Z plus eight hours is
// 04:30:15 the next day, and 08:00 at -05:30 is 13:30 UTC, so 21:30. Text without a "T", a zone, a
// real date or a clean end comes back only trimmed of surrounding white space.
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
  // New York is UTC-4 in July and UTC-5 in December, so the same noon UTC shows as 08:00 and
  // 07:00; TearDown restores the zone saved in SetUp.
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(formatDisplayTime("2026-07-01T12:00:00Z"), "2026-07-01 08:00:00");  // summer time
  EXPECT_EQ(formatDisplayTime("2026-12-01T12:00:00Z"), "2026-12-01 07:00:00");
}

}  // namespace
}  // namespace pelorin
