#include "evidence/os_logs_events.h"

#include <gtest/gtest.h>

#include "util/quote.h"
#include "util/text.h"

namespace pelorin {
namespace {

TEST(IsTroubleLine, MatchesTheFourWordsInAnyCase) {
  struct Case {
    std::string line;
    bool trouble;
  } cases[] = {
      {"Dec 16 08:01:02 n1 kernel: java invoked oom-killer: gfp_mask=0x100cca", true},
      {"Dec 16 08:01:02 n1 kernel: Out of memory: Killed process 4242 (java)", false},
      {"Kernel Panic - not syncing: Fatal exception", true},
      {"java[311]: SEGFAULT at 0 ip 00007f sp 00007f error 4", true},
      {"systemd[1]: Rebooting.", true},
      {"reboot: Restarting system", true},
      {"OOM-KILLER woke up", true},
      {"oom killer without the hyphen", false},
      {"kernel: panic in a driver", false},  // the two words must be adjacent
      {"", false},
      {std::string("bin\xff\x00ary segfault", 17), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isTroubleLine(c.line), c.trouble) << quoteText(c.line);
}

TEST(TroubleLines, KeepsMatchingLinesExactlyAndInOrder) {
  std::string log =
      "boot ok\r\n"
      "java invoked oom-killer: order=0\r\n"
      "quiet line\n"
      "Kernel Panic at 0xdead  \n"
      "last line SEGFAULT";  // no line end at the very end
  std::vector<std::string> want = {"java invoked oom-killer: order=0", "Kernel Panic at 0xdead  ",
                                   "last line SEGFAULT"};
  EXPECT_EQ(troubleLines(log), want);
  EXPECT_TRUE(troubleLines("").empty());
  EXPECT_TRUE(troubleLines("nothing here\nat all\n").empty());
}

TEST(TroubleLines, AnOverlongLineIsSkippedAndTheReadingGoesOn) {
  std::string atLimit(64 * 1024 - 6, 'x');
  std::string over(64 * 1024 + 1, 'y');
  // Over-long lines holding trouble words themselves, one of them ending the text.
  std::string overTrouble = "segfault " + std::string(200 * 1024, 'z');
  std::string log = "reboot one\n" + atLimit + "reboot\n" + "reboot two\n" + over +
                    "\nreboot after the long line\n" + overTrouble + "\r\n" +
                    "kernel: java invoked oom-killer\n" + overTrouble;
  std::vector<std::string> got = troubleLines(log);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "reboot one");
  EXPECT_EQ(got[1].size(), 64u * 1024);  // a line of exactly 64 KiB is still read
  EXPECT_EQ(got[2], "reboot two");
  EXPECT_EQ(got[3], "reboot after the long line");
  EXPECT_EQ(got[4], "kernel: java invoked oom-killer");
}

TEST(TroubleLines, BinaryBytesStayUnchanged) {
  std::string bad("\x00\x01\xfe segfault \xc3\x28", 15);
  std::string log = "plain\n" + bad + "\n\xff\xff\n";
  std::vector<std::string> got = troubleLines(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], bad);
}

TEST(NeedsWarningEvents, RestartedOrNotRunning) {
  struct Case {
    std::string status;
    int64_t restarts;
    bool wanted;
  } cases[] = {
      {"Running", 0, false}, {"Running", 3, true}, {"Pending", 0, true}, {"Succeeded", 0, true},
      {"Failed", 0, true},   {"running", 0, true}, {"", 0, true},        {"Running", -1, false},
  };
  for (const auto& c : cases) {
    PodInfo pod;
    pod.Status = c.status;
    pod.Restarts = c.restarts;
    EXPECT_EQ(needsWarningEvents(pod), c.wanted) << c.status << " " << c.restarts;
  }
}

TEST(WarningEventsFrom, EmptyOutputLeavesTheListAbsent) {
  EXPECT_FALSE(warningEventsFrom("").has_value());
  using V = std::vector<std::string>;
  EXPECT_EQ(warningEventsFrom("Back-off restarting failed container\n"),
            V{"Back-off restarting failed container"});
  EXPECT_EQ(warningEventsFrom("\n  first \nsecond\n\n"), (V{"first ", "second"}));
  EXPECT_EQ(warningEventsFrom("a\n\nb"), (V{"a", "", "b"}));
}

TEST(OsLogFileName, PlainNamesKeptHostileNamesEscaped) {
  struct Case {
    std::string node;
    std::string file;
  } cases[] = {
      {"node-1", "node-1_os_logs.txt"},
      {"ip-10-0-0-1.ec2.internal", "ip-10-0-0-1.ec2.internal_os_logs.txt"},
      {"../../etc/cron.d/x", "..%2F..%2Fetc%2Fcron.d%2Fx_os_logs.txt"},
      {"/abs", "%2Fabs_os_logs.txt"},
      {"..", "%2E%2E_os_logs.txt"},
      {"a b", "a b_os_logs.txt"},  // no path meaning: kept
  };
  for (const auto& c : cases) {
    std::string got = osLogFileName(c.node);
    EXPECT_EQ(got, c.file);
    EXPECT_EQ(got.find('/'), std::string::npos);
  }
}

}  // namespace
}  // namespace pelorin
