/*
 * Checks the helpers behind a one-line terminal status: thousands grouping, elapsed-time text, one
 * task's text, the column width of UTF-8 text, cutting the joined line to fit a terminal, and the
 * redraw throttle. The last test covers the case where standard error is not a terminal. There a
 * ProgressTask stays detached, and the bounded worker pool still runs every item. Each case table
 * pairs an input with the exact text expected.
 */
#include "util/progress.h"

#include <gtest/gtest.h>

#include "util/worker_pool.h"

namespace pelorin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(GroupThousands, CommasEveryThreeDigitsFromTheRight) {
  struct Case {
    uint64_t n;
    const char* want;
  } cases[] = {{0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {9854, "9,854"},
               {100000, "100,000"},
               {1234567, "1,234,567"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  // Streaming the input after the check names the failing case. The final entry is the largest
  // uint64_t, whose 20 digits need six commas.
  for (const auto& c : cases) EXPECT_EQ(groupThousands(c.n), c.want) << c.n;
}

TEST(FormatElapsed, MinutesThenHours) {
  struct Case {
    int64_t sec;
    const char* want;
  } cases[] = {{-5, "0:00"},   {0, "0:00"},     {41, "0:41"},      {60, "1:00"},
               {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}};
  // A negative count prints as 0:00. From 3600 on, an hour field appears in front, with minutes
  // and seconds padded to two digits, so 3723 is 1:02:03.
  for (const auto& c : cases) EXPECT_EQ(formatElapsed(c.sec), c.want) << c.sec;
}

TEST(FormatStatusTask, TheWholeLine) {
  StatusTaskView t;
  t.stage = 4;
  t.label = "T0 PID 探测";
  t.done = 3120;
  t.total = 9854;
  t.running = 20;
  t.failed = 12;
  t.elapsedSec = 41;
  EXPECT_EQ(formatStatusTask(t), "[4/6] T0 PID 探测 3,120/9,854 · 20 running · 12 failed · 0:41");
  // Stage 0 drops the bracketed stage prefix altogether. The failed count uses the same grouping
  // as done and total, and 3601 seconds takes the hour form.
  t.stage = 0;
  t.done = t.total = 1500;
  t.running = 0;
  t.failed = 1001;
  t.elapsedSec = 3601;
  EXPECT_EQ(formatStatusTask(t), "T0 PID 探测 1,500/1,500 · 0 running · 1,001 failed · 1:00:01");
}

TEST(DisplayWidth, WideAndZeroWidthCharacters) {
  EXPECT_EQ(displayWidth("abc"), 3u);
  // Each of these CJK characters takes two columns, while the middle dot in the next check takes
  // one.
  EXPECT_EQ(displayWidth("探测"), 4u);
  EXPECT_EQ(displayWidth("·"), 1u);
  EXPECT_EQ(displayWidth("📡"), 2u);
  EXPECT_EQ(displayWidth("⏱️"), 1u);  // U+23F1 then a variation selector of width 0
  EXPECT_EQ(displayWidth(std::string_view("\xff"
                                          "a",
                                          2)),
            2u);  // a stray byte counts one
}

TEST(FormatStatusLine, NewestFirstJoinedAndCutBelowTheWidth) {
  // The fields run stage, label, done, total, running, failed, elapsed seconds, as the expected
  // line below shows, e.g. 10/200, 10 running, 1 failed, 0:01.
  StatusTaskView io{4, "Pod IO 采样", 5, 200, 5, 0, 3};
  StatusTaskView t7{4, "T7 JVM 采集", 10, 200, 10, 1, 1};
  const std::string both =
      "[4/6] T7 JVM 采集 10/200 · 10 running · 1 failed · 0:01 | "
      "[4/6] Pod IO 采样 5/200 · 5 running · 0 failed · 0:03";
  // Tasks print in the order given, joined by " | ". Width 0 means no cut, and 500 columns is wide
  // enough to leave the line whole.
  EXPECT_EQ(formatStatusLine({t7, io}, 0), both);
  EXPECT_EQ(formatStatusLine({t7, io}, 500), both);
  EXPECT_EQ(formatStatusLine({}, 80), "");
  // 14 columns hold 13: "[4/6] T7 JVM " is 13 wide; the next wide character would make 15.
  EXPECT_EQ(formatStatusLine({t7}, 14), "[4/6] T7 JVM ");
  // 16 columns take the first wide character, because 13 + 2 = 15 stays below 16.
  EXPECT_EQ(formatStatusLine({t7}, 16), "[4/6] T7 JVM 采");
  // At every width the cut is strictly narrower than the limit and is a byte prefix of the uncut
  // line.
  for (size_t cols : {1, 2, 10, 20, 40, 79, 80}) {
    std::string cut = formatStatusLine({t7, io}, cols);
    EXPECT_LT(displayWidth(cut), cols);
    EXPECT_EQ(both.compare(0, cut.size(), cut), 0) << cols;
  }
}

TEST(StatusRedrawDue, FirstDrawAtOnceThenAtMostFourASecond) {
  const Clock::time_point never{};
  const Clock::time_point t = Clock::now();
  // A default time point means nothing has been drawn yet, so the first draw is due at once.
  EXPECT_TRUE(statusRedrawDue(never, t));
  EXPECT_FALSE(statusRedrawDue(t, t));
  EXPECT_FALSE(statusRedrawDue(t, t + milliseconds(249)));
  EXPECT_TRUE(statusRedrawDue(t, t + milliseconds(250)));
  EXPECT_TRUE(statusRedrawDue(t, t + milliseconds(5000)));
  // Redrawing whenever due over ten seconds of time checks every millisecond.
  Clock::time_point last = never;
  int draws = 0;
  for (int ms = 0; ms < 10000; ++ms) {
    Clock::time_point now = t + milliseconds(ms);
    if (statusRedrawDue(last, now)) {
      last = now;
      ++draws;
    }
  }
  // With at least 250 ms between draws, they land at 0, 250, …, 9750 ms: 40 in ten seconds.
  EXPECT_EQ(draws, 40);
}

TEST(ProgressTask, OffWithoutATerminal) {
  // Under the test runner standard error is not a terminal: tasks stay
  // detached and the pool counts nothing.
  if (statusLineEnabled()) GTEST_SKIP() << "standard error is a terminal";
  ProgressTask task("x");
  EXPECT_EQ(ProgressTask::current(), nullptr);
  std::atomic<int> calls{0};
  forEachBounded(100, 4, [&](size_t) { ++calls; });
  EXPECT_EQ(calls.load(), 100);
  // The task saw no work from the pool, so its total stays 0.
  EXPECT_EQ(task.view(Clock::now()).total, 0u);
}

}  // namespace
}  // namespace pelorin
