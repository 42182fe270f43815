#include "sampling/cpu_throttle.h"

#include <gtest/gtest.h>

#include "sampling/resource_parse.h"
#include "unit/analysis/jvm_fixture.h"

namespace pelorin {
namespace {

using Read = PodInfo::CpuStatRead;

/// A captured cpu.stat file read at `at` seconds.
Read capturedRead(std::string_view file, double at) {
  std::optional<CpuStatCounters> c = parseCpuStat(jvmFixture(file));
  EXPECT_TRUE(c.has_value()) << file;
  return c ? Read{c->periods, c->throttled, c->throttledMs, at} : Read{};
}

// Read times of the captures: cpustat/timing.txt.
TEST(CalcCpuThrottle, CapturedSpinningAndIdleJvms) {
  std::optional<CpuThrottle> spin = calcCpuThrottle(capturedRead("cpustat/v1_spin_1.txt", 832.33),
                                                    capturedRead("cpustat/v1_spin_2.txt", 837.49));
  ASSERT_TRUE(spin.has_value());
  EXPECT_DOUBLE_EQ(spin->pct, 47.1);     // 24 of 51 periods
  EXPECT_DOUBLE_EQ(spin->msPerS, 47.3);  // 243.98 ms in 5.16 s

  std::optional<CpuThrottle> idle = calcCpuThrottle(capturedRead("cpustat/v1_idle_1.txt", 852.23),
                                                    capturedRead("cpustat/v1_idle_2.txt", 857.32));
  ASSERT_TRUE(idle.has_value());
  EXPECT_DOUBLE_EQ(idle->pct, 0);  // 0 of 26: the start-up burst lies before the window
  EXPECT_DOUBLE_EQ(idle->msPerS, 0);
}

TEST(CalcCpuThrottle, Windows) {
  const struct {
    const char* what;
    Read first, last;
    bool known;
    double pct, msPerS;
  } cases[] = {
      {"v2 figures, microseconds turned to ms",
       {10, 2, 20, 100},
       {95, 83, 4070, 110},
       true,
       95.3,
       405},
      {"every period throttled", {0, 0, 0, 0}, {40, 40, 3200, 4}, true, 100, 800},
      {"rounding to 1 decimal", {0, 0, 0, 0}, {3, 1, 1, 3}, true, 33.3, 0.3},
      {"half rounds up", {0, 0, 0, 0}, {8, 1, 0.25, 1}, true, 12.5, 0.3},
      {"no period passed", {26, 1, 15.5, 0}, {26, 1, 15.5, 5}, false, 0, 0},
      {"periods went back (cgroup made anew)",
       {103, 51, 657.6, 0},
       {52, 27, 413.6, 5},
       false,
       0,
       0},
      {"throttled count went back", {100, 50, 600, 0}, {150, 10, 700, 5}, false, 0, 0},
      {"throttled time went back", {100, 50, 600, 0}, {150, 60, 100, 5}, false, 0, 0},
      {"more throttled than elapsed periods", {0, 0, 0, 0}, {5, 6, 10, 1}, false, 0, 0},
      {"read at the same time", {0, 0, 0, 7}, {10, 5, 50, 7}, false, 0, 0},
      {"read out of order", {0, 0, 0, 9}, {10, 5, 50, 7}, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<CpuThrottle> got = calcCpuThrottle(c.first, c.last);
    ASSERT_EQ(got.has_value(), c.known) << c.what;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->pct, c.pct) << c.what;
    EXPECT_DOUBLE_EQ(got->msPerS, c.msPerS) << c.what;
  }
}

// The windows from the first resource read after our JDK tool to the read
// right before the next one, summed; the tool's time and the settling after
// it are left out.
TEST(QuietCpuWindows, SumsOnlyTheWindowsWithoutOurTools) {
  using C = CpuStatCounters;
  QuietCpuWindows w;
  w.quietRead(C{100, 10, 50}, 0);   // a sample
  w.beforeTool(C{150, 20, 90}, 5);  // +50 periods, +10 throttled, 5 s
  // The tool, and the JVM catching up on it (+40 of 40 until the next read),
  // are not counted.
  w.quietRead(C{190, 60, 900}, 7);
  w.quietRead(std::nullopt, 9);      // unknown: changes nothing
  w.quietRead(C{240, 60, 900}, 12);  // +50, +0, 5 s
  w.beforeTool(std::nullopt, 13);    // unknown: the window since 12 is lost
  w.quietRead(C{300, 70, 1000}, 15);
  w.beforeTool(C{200, 0, 0}, 18);  // went back (the cgroup made anew): left out
  EXPECT_DOUBLE_EQ(w.seconds(), 10);
  std::optional<CpuThrottle> t = w.throttle();
  ASSERT_TRUE(t.has_value());
  EXPECT_DOUBLE_EQ(t->pct, 10);    // 10 of 100 periods
  EXPECT_DOUBLE_EQ(t->msPerS, 4);  // 40 ms in 10 s

  QuietCpuWindows none;
  none.quietRead(C{1, 0, 0}, 0);
  none.beforeTool(C{1, 0, 0}, 1);  // no period passed
  EXPECT_FALSE(none.throttle().has_value());
  QuietCpuWindows toolsOnly;
  toolsOnly.beforeTool(C{1, 0, 0}, 0);
  toolsOnly.beforeTool(C{50, 50, 100}, 1);  // a tool ran in between
  EXPECT_DOUBLE_EQ(toolsOnly.seconds(), 0);
  EXPECT_FALSE(toolsOnly.throttle().has_value());
}

}  // namespace
}  // namespace pelorin
