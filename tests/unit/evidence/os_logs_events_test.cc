/*
 * Tests for the node-evidence helpers. isTroubleLine and troubleLines pick log lines that mention
 * an oom-killer, a kernel panic, a segfault or a reboot. logLineEpoch dates a line by its syslog
 * or RFC 3339 stamp against a supplied now, and recordTroubleLines sorts a node's lines by a
 * minute window. distributeWarningEvents hands Warning events to target and unscheduled pods, and
 * osLogFileName builds a per-node file name. The stamp tests pass kNow explicitly and run in UTC,
 * so their results do not depend on the machine's clock or zone.
 */
#include "evidence/os_logs_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "util/quote.h"
#include "util/text.h"

namespace pelorin {
namespace {

// Matching ignores case and takes substrings, so "Rebooting." and "OOM-KILLER" count. The hyphen
// is required, though, and "kernel" must sit right before "panic"; a plain "Out of memory" line
// does not match.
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

// A CRLF ending loses its carriage return, trailing spaces stay, and the last line counts even
// without a newline; matches come back in log order.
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
  // atLimit plus "reboot" is a line of exactly 65536 bytes, which is still matched. Every longer
  // line is skipped whole, even one naming segfault, and reading resumes at the next line; an
  // over-long final line without a newline adds nothing.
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
  // The explicit length keeps the leading NUL byte inside the string; the matched line must come
  // back byte for byte, and the line of two raw bytes matches nothing.
  std::string bad("\x00\x01\xfe segfault \xc3\x28", 15);
  std::string log = "plain\n" + bad + "\n\xff\xff\n";
  std::vector<std::string> got = troubleLines(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], bad);
}

/// Runs the test body in the UTC zone, so that syslog stamps read alike on
/// every machine.
class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // saved_ is set only when TZ existed, so TearDown can tell a value to restore from a variable
    // to remove.
    if (tz) saved_ = tz;
    setenv("TZ", "UTC", 1);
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

// 2026-12-17 10:00:00 UTC.
constexpr int64_t kNow = 1797501600;

using LogStamp = InUtc;

// Syslog stamps carry no year: Dec 18 09:00, 23 hours ahead, stays in this year, while Dec 19
// 10:00 is read as last year's, kNow minus 363 days. Dec 16 08:02:41 is one day plus 1:57:19, that
// is 7039 seconds, before now. The day may be space- or zero-padded, but the hour needs two
// digits, and an unknown month or day 32 gives no stamp. An RFC 3339 offset is applied, so
// 10:59+01:00 is one minute ago.
TEST_F(LogStamp, SyslogAndRfc3339Stamps) {
  struct Case {
    std::string line;
    std::optional<int64_t> epoch;
  } cases[] = {
      {"Dec 17 09:45:00 node-a kernel: java invoked oom-killer", kNow - 900},
      {"Dec 16 08:02:41 node-a kernel: java invoked oom-killer", kNow - 86400 - 7039},
      {"Dec  7 10:00:00 n kernel: segfault", kNow - 10 * 86400},
      {"Dec 07 10:00:00 n kernel: segfault", kNow - 10 * 86400},
      // More than a day ahead: last year's stamp.
      {"Dec 19 10:00:00 n kernel: segfault", kNow + 2 * 86400 - 365 * 86400},
      {"Dec 18 09:00:00 n kernel: segfault", kNow + 23 * 3600},  // a node clock ahead
      {"2026-12-17T09:59:00.123456+00:00 n kernel: segfault", kNow - 60},
      {"2026-12-17T10:59:00+01:00 n kernel: segfault", kNow - 60},
      {"kernel: segfault without a stamp", std::nullopt},
      {"Foo 17 09:45:00 n kernel: segfault", std::nullopt},
      {"Dec 17 9:45:00 n kernel: segfault", std::nullopt},
      {"Dec 32 09:45:00 n kernel: segfault", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logLineEpoch(c.line, kNow), c.epoch) << c.line;
}

// Only lines within the window mark the node; older ones stay listed, and
// a line whose stamp cannot be read counts as recent.
TEST_F(LogStamp, OnlyLinesWithinTheWindowMarkTheNode) {
  const std::string dayOld = "Dec 16 08:02:41 node-a kernel: java invoked oom-killer";
  const std::string recent = "Dec 17 09:45:00 node-a kernel: app[42]: segfault at 0";
  const std::string edge = "Dec 17 09:30:00 node-a kernel: reboot";  // exactly 30 minutes ago
  const std::string unstamped = "kernel: Kernel panic - not syncing";
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    double windowMin;
    bool error;
    std::vector<std::string> older;
  } cases[] = {
      {"a day-old line only", {dayOld}, 30, false, {dayOld}},
      {"old and recent", {dayOld, recent}, 30, true, {dayOld}},
      {"the window's first second is inside", {edge}, 30, true, {}},
      {"a wider window", {dayOld}, 2 * 24 * 60, true, {}},
      {"no stamp", {unstamped}, 30, true, {}},
  };
  // In every case OSLogs gets all the lines. HasError comes from lines inside the window or
  // without a readable stamp, and older lines go to OSLogsOlder. The day-old line is about 26
  // hours old, so it counts as older under a 30-minute window but falls inside the 2880-minute
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeInfo node;
    EvidenceSettings settings;
    settings.osLogWindowMin = c.windowMin;
    settings.nowEpoch = kNow;
    recordTroubleLines(node, c.lines, settings);
    EXPECT_EQ(node.OSLogs, c.lines);
    EXPECT_EQ(node.HasError, c.error);
    EXPECT_EQ(sizeOf(node.OSLogsOlder), c.older.size());
    if (!c.older.empty()) EXPECT_EQ(*node.OSLogsOlder, c.older);
  }
}

// Builds an event with its fields in the brace order namespace, kind, name, type, reason, message;
// kind defaults to Pod and type to Warning, so most calls give only the first four.
K8sEventItem warning(std::string ns, std::string name, std::string reason, std::string message,
                     std::string kind = "Pod", std::string type = "Warning") {
  return {std::move(ns),   std::move(kind),   std::move(name),
          std::move(type), std::move(reason), std::move(message)};
}

TEST(DistributeWarningEvents, EveryTargetPodGetsItsOwn) {
  GlobalReport r;
  r.Nodes.emplace();
  NodeInfo& n = (*r.Nodes)["n1"];
  n.Pods.emplace();
  auto add = [&](const std::string& key, const std::string& ns,
                 const std::string& name) -> PodInfo& {
    PodInfo& p = (*n.Pods)[key];
    p.Namespace = ns;
    p.Name = name;
    p.Status = "Running";
    return p;
  };
  PodInfo& healthy = add("order", "shop", "order");
  PodInfo& quiet = add("cart", "shop", "cart");
  PodInfo& billing = add("billing/db-0", "billing", "db-0");
  PodInfo& ledger = add("ledger/db-0", "ledger", "db-0");
  r.UnscheduledPods = {
      {"shop", "big", "Unschedulable", "0/4 nodes are available: 4 Insufficient memory."},
      {"shop", "fresh", "", ""}};
  K8sEventList events;
  events.Items = {
      warning("shop", "order", "Unhealthy",
              "Readiness probe failed: HTTP probe failed with statuscode: 503"),
      warning("ledger", "db-0", "BackOff", "Back-off restarting failed container db"),
      warning("shop", "order", "Unhealthy", "Liveness probe failed"),
      warning("shop", "order", "Pulled", "not a warning", "Pod", "Normal"),
      warning("shop", "order", "ScalingReplicaSet", "another kind of object", "Deployment"),
      warning("infra", "order", "BackOff", "same name, other namespace"),
      warning("shop", "big", "FailedScheduling", "later text of the scheduler"),
      warning("shop", "fresh", "FailedScheduling", "0/4 nodes are available: first"),
      warning("shop", "fresh", "FailedScheduling", "0/4 nodes are available: last"),
  };
  // An event goes to a pod only when namespace, name, kind Pod and type Warning all match, and it
  // keeps list order. The Normal event, the Deployment event and the infra pod named order are
  // therefore dropped. Of the two db-0 pods only ledger's gets the BackOff, since the namespace
  // must match too.
  distributeWarningEvents(r, events);
  using V = std::vector<std::string>;
  EXPECT_EQ(healthy.Events, (V{"Readiness probe failed: HTTP probe failed with statuscode: 503",
                               "Liveness probe failed"}));
  // A pod with no matching event keeps Events unset rather than holding an empty list.
  EXPECT_FALSE(quiet.Events.has_value());
  EXPECT_FALSE(billing.Events.has_value());
  EXPECT_EQ(ledger.Events, V{"Back-off restarting failed container db"});
  // The condition's text stands; an open one takes the last event's.
  EXPECT_EQ(r.UnscheduledPods[0].Message, "0/4 nodes are available: 4 Insufficient memory.");
  EXPECT_EQ(r.UnscheduledPods[0].Reason, "Unschedulable");
  EXPECT_EQ(r.UnscheduledPods[1].Reason, "FailedScheduling");
  EXPECT_EQ(r.UnscheduledPods[1].Message, "0/4 nodes are available: last");
}

// Slashes become %2F and a name that is just ".." becomes %2E%2E, so the result never holds a '/',
// as the loop checks for every case. Dots inside a longer name and spaces stay as they are.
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

// Node log lines and event messages go through the one masking before they
// are kept anywhere.
TEST(TroubleLinesAndEvents, SecretsAreMasked) {
  using V = std::vector<std::string>;
  // Masking keeps the key or user and replaces only the value: password=PwNode1 becomes
  // password=******, and in a URL only the part between the colon and @ goes.
  EXPECT_EQ(troubleLines("ok\nkernel: java invoked oom-killer: password=PwNode1 cmd=x\n"
                         "segfault in curl https://u:PwNode2@h/x\n"),
            (V{"kernel: java invoked oom-killer: password=****** cmd=x",
               "segfault in curl https://u:******@h/x"}));
  GlobalReport r;
  r.Nodes.emplace();
  NodeInfo& n = (*r.Nodes)["n1"];
  n.Pods.emplace();
  PodInfo& pod = (*n.Pods)["order"];
  pod.Namespace = "shop";
  pod.Name = "order";
  r.UnscheduledPods = {{"shop", "pending", "", ""}};
  K8sEventList events;
  events.Items = {
      warning("shop", "order", "Failed", "Failed to pull image: Authorization: Bearer PwEvent1"),
      warning("shop", "order", "Unhealthy", "probe failed: GET /health?token=PwEvent2&x=1"),
      warning("shop", "pending", "FailedScheduling", "volume mysql://root:PwEvent3@db/x not bound"),
  };
  // Masking also runs when events are handed out: a Bearer token, a token query value and a
  // database URL password are replaced, the last one inside an unscheduled pod's message.
  distributeWarningEvents(r, events);
  EXPECT_EQ(pod.Events, (V{"Failed to pull image: Authorization: Bearer ******",
                           "probe failed: GET /health?token=******&x=1"}));
  EXPECT_EQ(r.UnscheduledPods[0].Message, "volume mysql://root:******@db/x not bound");
}

}  // namespace
}  // namespace pelorin
