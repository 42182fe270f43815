/*
 * Tests how the PID of a pod's JVM is found. extractPIDFromJavaTool picks the PID out of a jcmd or
 * jps listing, and isJavaPID accepts a PID only when it is all digits. Probing is driven end to
 * end through runSamplingTimeline over a StandInCluster, whose written fixtures answer the pods'
 * files and tool commands. The cluster records every exec and every log line, so the tests can
 * check which tools ran, the order of the probe's log lines, the PID each PodInfo ends with, and
 * that secrets in tool output are masked before logging.
 */
#include "sampling/java_pid_probe.h"

#include <gtest/gtest.h>

#include "model/patterns.h"
#include "sampling/pod_visit.h"
#include "sampling/timeline.h"
#include "stand_in_cluster.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

// The cases set the rule. The first line whose first word is all digits gives the PID, and a line
// naming the tool's own keyword is passed over. An empty pid means none was found, as for an empty
// listing, a shell error or a negative number.
TEST(ExtractPIDFromJavaTool, ListingCases) {
  struct Case {
    const char* what;
    std::string output;
    const char* keyword;
    const char* pid;
  };
  // A line that shows only "-- process information unavailable" still yields its PID. A named JVM
  // listed after such a line is preferred, as the 33/1 case shows, and with two unreadable lines
  // the first one wins.
  const Case cases[] = {
      {"own line skipped", "431 AppMain\n440 jdk.jcmd/sun.tools.jcmd.JCmd\n", "JCmd", "431"},
      {"own line first", "440 jdk.jcmd/sun.tools.jcmd.JCmd\n431 AppMain\n", "JCmd", "431"},
      {"only itself", "440 jdk.jcmd/sun.tools.jcmd.JCmd\n", "JCmd", ""},
      {"jps own line", "77 OrderService\n99 sun.tools.jps.Jps\n", "Jps", "77"},
      {"Exception in the class name", "123 PaymentExceptionHandler\n124 PaymentMain\n", "JCmd",
       "124"},
      {"Error line", "Error: could not attach\n5 App\n", "JCmd", "5"},
      {"bare pid", "987\n", "JCmd", "987"},
      {"letters in first word", "12a34 AppMain\n55 Other\n", "JCmd", "55"},
      {"carriage return", "123 AppMain\r\n", "JCmd", "123"},
      {"first listed wins", "10 A\n20 B\n", "JCmd", "10"},
      {"other user", "431 -- process information unavailable\n", "JCmd", "431"},
      {"a named JVM before an unreadable one",
       "33 -- process information unavailable\n1 Workload meta\n", "Jps", "1"},
      {"two unreadable: the first",
       "9 -- process information unavailable\n"
       "8 -- process information unavailable\n",
       "JCmd", "9"},
      {"leading blanks", "\n   \n  42   Main  \n", "JCmd", "42"},
      {"command not found", "sh: 1: jcmd: command not found\n", "JCmd", ""},
      {"exec failure",
       "OCI runtime exec failed: exec: \"jcmd\": executable file not found\n"
       "command terminated with exit code 126\n",
       "JCmd", ""},
      {"empty", "", "JCmd", ""},
      {"negative number", "-1 Main\n", "JCmd", ""},
      {"tool notice first",
       "Picked up JAVA_TOOL_OPTIONS: -Dx=1\nPicked up _JAVA_OPTIONS: -Dy=2\n7 App\n8 "
       "jdk.jcmd/sun.tools.jcmd.JCmd\n",
       "JCmd", "7"},
  };
  // Each failure is labelled with the case's what, so a broken rule names its case.
  for (const Case& c : cases) {
    EXPECT_EQ(extractPIDFromJavaTool(c.output, c.keyword), c.pid) << c.what;
  }
}

// The captured listings cover several JVM states. The _jto variants begin with "Picked up
// JAVA_TOOL_OPTIONS" notice lines, which must not be taken for the PID line.
TEST(ExtractPIDFromJavaTool, RealListingsWithAndWithoutToolOptions) {
  for (const char* mode : {"idle", "deadlock", "hot", "blocked", "leak"}) {
    std::string dir = fixturePath(std::string("jvm/") + mode + "/");
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jcmd.txt"), "JCmd"), "1") << mode;
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jps.txt"), "Jps"), "1") << mode;
    std::string jto = readFile(dir + "jcmd_jto.txt");
    // This guards the fixture itself: without the notice at its top, the case would not test that
    // notice lines are skipped.
    ASSERT_TRUE(startsWith(jto, "Picked up JAVA_TOOL_OPTIONS:")) << mode;
    EXPECT_EQ(extractPIDFromJavaTool(jto, "JCmd"), "1") << mode;
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jps_jto.txt"), "Jps"), "1") << mode;
  }
}

TEST(IsJavaPID, DigitsOnly) {
  compilePatterns();
  EXPECT_TRUE(isJavaPID("1"));
  // Leading zeros pass because the check looks at characters. The rejected set below covers
  // surrounding spaces, shell syntax, a sign, letters and a full-width digit, so only a bare run
  // of ASCII digits is accepted.
  EXPECT_TRUE(isJavaPID("004312"));
  for (const char* bad : {"", "1 ", " 1", "1;rm -rf /", "$(id)", "12a", "-1", "１"})
    EXPECT_FALSE(isJavaPID(bad)) << bad;
}

/// Runs the timeline over `report` with no samples: each pod's first visit
/// probes it.
void probeThroughTheTimeline(testing::StandInCluster& cluster, GlobalReport& report) {
  // Both are zeroed on the cluster's own config, which runSamplingTimeline is then handed, so the
  // run covers only the capture points.
  cluster.ctx().config.SampleInterval = 0;
  cluster.ctx().config.SampleCount = 0;
  runSamplingTimeline(report, cluster.ctx().config, cluster.raw());
}

/// The JDK tools a pod's visits started, in order.
std::vector<std::string> jdkStarts(const testing::StandInCluster& cluster, const std::string& pod) {
  std::vector<std::string> tools;
  // The tool name is the last space-separated word of args. With no space, rfind gives npos and
  // npos + 1 wraps to 0, so the whole of args is taken.
  for (const auto& c : cluster.calls())
    if (c.pod == pod && c.tool == "jdk") tools.push_back(c.args.substr(c.args.rfind(' ') + 1));
  return tools;
}

TEST(ProbeJavaPIDs, FindsTheJvmByItsPerfDataFileOrItsProcessName) {
  compilePatterns();
  testing::StandInCluster cluster;
  const std::string perf = readFile(fixturePath("sampling/perfdata/serial.bin"));
  // The JVM's perf-data file, beside a stale one (no such process) and one
  // of a JDK tool that runs at the same time.
  cluster.writeFixture("pods/shop/perf/root/tmp/hsperfdata_app/12", perf);
  // PID 7 has a perf-data file but no /proc entry, so the file is stale and must not be chosen.
  cluster.writeFixture("pods/shop/perf/root/tmp/hsperfdata_app/7", perf);
  // PID 5's file is under hsperfdata_root, and its cmdline below names JCmd, so it is a running
  // tool and not the workload; that leaves 12.
  cluster.writeFixture("pods/shop/perf/root/tmp/hsperfdata_root/5", perf);
  // The length argument keeps the NUL separators of a cmdline, where a plain literal would end at
  // the first one.
  cluster.writeFixture("pods/shop/perf/root/proc/5/cmdline",
                       std::string("java\0-m\0jdk.jcmd/sun.tools.jcmd.JCmd\0", 34));
  cluster.writeFixture("pods/shop/perf/root/proc/12/cmdline",
                       std::string("java\0-jar\0app.jar\0", 18));
  // Had the probe used this listing it would have picked 999, so the JavaPID of 12 below shows
  // that the perf-data file decided.
  cluster.writeFixture("pods/shop/perf/jcmd", "999 MustNotBeAsked\n");
  // Started with -XX:-UsePerfData: no file, a process named java.
  cluster.writeFixture("pods/shop/noperf/root/proc/1/comm", "tini\n");
  // This pod has no perf-data file, and of its two processes only PID 8's comm reads java.
  cluster.writeFixture("pods/shop/noperf/root/proc/8/comm", "java\n");
  cluster.writeFixture("pods/shop/noperf/root/proc/8/cmdline",
                       std::string("java\0-XX:-UsePerfData\0App\0", 26));
  GlobalReport report = testing::reportWith({{"n1", "shop", "perf"}, {"n1", "shop", "noperf"}});
  probeThroughTheTimeline(cluster, report);

  PodInfo& withPerf = testing::podOf(report, "shop", "perf");
  EXPECT_TRUE(withPerf.IsJava);
  EXPECT_EQ(withPerf.JavaPID, "12");
  PodInfo& noPerf = testing::podOf(report, "shop", "noperf");
  EXPECT_TRUE(noPerf.IsJava);
  EXPECT_EQ(noPerf.JavaPID, "8");
  // No JDK tool was started to find either JVM, nor to read the GC figures
  // of the one with perf data: one jcmd per point.
  EXPECT_EQ(jdkStarts(cluster, "perf"), (std::vector<std::string>{"jcmd", "jcmd", "jcmd"}));
  // Its perf data turned off, jstat would have nothing to read: not started.
  EXPECT_EQ(jdkStarts(cluster, "noperf"), (std::vector<std::string>{"jcmd", "jcmd", "jcmd"}));
  // The log names the PID chosen from perf data, and for noperf it quotes what was found, "proc
  // 8\n".
  EXPECT_NE(cluster.log().find("     ├─ [成功] Pod [perf] 锁定 Java PID: 12\n"), std::string::npos);
  EXPECT_NE(cluster.log().find("Pod [noperf] 性能数据文件与 java 进程: \"proc 8\\n\""),
            std::string::npos)
      << cluster.log();
  // The perf pod's T0 GC text opens with a header naming the JVM perf-data file as its source, so
  // its figures came from the file and not from a jstat run.
  EXPECT_TRUE(
      startsWith(readFile(cluster.raw() + "/perf_jstat_T0.txt"), "# 数据来源: JVM 性能数据文件 "));
  // Without perf data the noperf pod's T15 GC text is exactly gcTextWithoutPerfData().
  EXPECT_EQ(readFile(cluster.raw() + "/noperf_jstat_T15.txt"), gcTextWithoutPerfData());
}

TEST(ProbeJavaPIDs, FallsBackToTheListingsAndMarksOthersAndLogsMaskedOutputs) {
  testing::StandInCluster cluster;
  // No perf data, no java process: jcmd lists the JVM.
  cluster.writeFixture("pods/shop/app/jcmd", "431 AppMain\n440 jdk.jcmd/sun.tools.jcmd.JCmd\n");
  cluster.writeFixture("pods/shop/app/jps", "999 NotTaken\n");
  // jcmd lists only itself, jps finds it.
  cluster.writeFixture("pods/shop/viajps/jcmd", "440 jdk.jcmd/sun.tools.jcmd.JCmd\n");
  cluster.writeFixture("pods/shop/viajps/jps", "77 OrderService\n99 sun.tools.jps.Jps\n");
  // No JDK at all.
  cluster.writeFixture("pods/shop/nginx/jcmd", "sh: jcmd: command not found\n");
  cluster.writeFixture("pods/shop/nginx/jps", "sh: jps: command not found\n");
  // Tools run with JAVA_TOOL_OPTIONS / _JAVA_OPTIONS carrying secrets.
  cluster.writeFixture("pods/shop/secure/jcmd", "");
  cluster.writeFixture("pods/shop/secure/jps",
                       readFile(fixturePath("jvm/idle/jps_jto.txt")) +
                           "Picked up _JAVA_OPTIONS: -Dapp.token=tok-9f8e7d\n");
  // A listing whose program arguments hold a password.
  cluster.writeFixture("pods/shop/args/jcmd",
                       "12 app.jar --spring.datasource.password=hunter2 --port=8080\n");

  compilePatterns();
  GlobalReport report = testing::reportWith({{"n1", "shop", "app"},
                                             {"n1", "shop", "viajps"},
                                             {"n1", "shop", "nginx"},
                                             {"n2", "shop", "secure"},
                                             {"n2", "shop", "args"}});
  // JavaPID is set beforehand so the test can see that a failed probe leaves it untouched.
  testing::podOf(report, "shop", "nginx").JavaPID = "left-as-is";
  probeThroughTheTimeline(cluster, report);

  auto& app = testing::podOf(report, "shop", "app");
  EXPECT_TRUE(app.IsJava);
  EXPECT_EQ(app.JavaPID, "431");
  auto& viajps = testing::podOf(report, "shop", "viajps");
  EXPECT_TRUE(viajps.IsJava);
  EXPECT_EQ(viajps.JavaPID, "77");
  auto& nginx = testing::podOf(report, "shop", "nginx");
  EXPECT_FALSE(nginx.IsJava);
  EXPECT_EQ(nginx.JavaPID, "left-as-is");
  EXPECT_FALSE(nginx.JVMDiag.has_value());
  EXPECT_EQ(testing::podOf(report, "shop", "secure").JavaPID, "1");
  EXPECT_EQ(testing::podOf(report, "shop", "args").JavaPID, "12");
  // A pod that is not Java: one visit, nothing after it.
  size_t nginxVisits = 0;
  // One visit for nginx shows that a pod marked non-Java is not visited again at the later points.
  for (const auto& c : cluster.calls()) nginxVisits += c.pod == "nginx" && c.tool == "visit";
  EXPECT_EQ(nginxVisits, 1u);

  const std::string& log = cluster.log();
  // The lines of one pod keep their order; a pod without a JVM has four.
  auto lineOf = [&](const std::string& text) { return log.find(text); };
  // The four nginx lines are found by exact text, and their offsets must then rise in this order:
  // start, jcmd output, jps output, failure.
  size_t start = lineOf("     ├─ [探测] 正在探测 Pod [nginx] 的 Java PID...\n");
  size_t jcmd =
      lineOf("     ├─ [探测] Pod [nginx] jcmd 原始输出: \"sh: jcmd: command not found\\n\"\n");
  size_t jps =
      lineOf("     ├─ [探测] Pod [nginx] jps 原始输出: \"sh: jps: command not found\\n\"\n");
  size_t fail = lineOf("     ├─ [失败] Pod [nginx] 未探测到有效 Java PID，标记为非 Java 进程。\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(jcmd, std::string::npos);
  ASSERT_NE(jps, std::string::npos);
  ASSERT_NE(fail, std::string::npos);
  EXPECT_LT(start, jcmd);
  EXPECT_LT(jcmd, jps);
  EXPECT_LT(jps, fail);
  EXPECT_NE(lineOf("     ├─ [成功] Pod [app] 锁定 Java PID: 431\n"), std::string::npos);
  EXPECT_NE(
      lineOf("Pod [app] jcmd 原始输出: \"431 AppMain\\n440 jdk.jcmd/sun.tools.jcmd.JCmd\\n\"\n"),
      std::string::npos);
  // jcmd named the JVM: the jps listing is not looked at.
  EXPECT_EQ(lineOf("Pod [app] jps"), std::string::npos);

  // Secret-bearing option values never reach the log; the rest does.
  EXPECT_EQ(lineOf("s3cr3tPW"), std::string::npos) << log;
  EXPECT_EQ(lineOf("tok-9f8e7d"), std::string::npos) << log;
  EXPECT_EQ(lineOf("hunter2"), std::string::npos) << log;
  // The key survives with its value replaced by asterisks, and options without secrets, such as
  // the service name and --port, are logged as they are.
  EXPECT_NE(lineOf("trustStorePassword=******"), std::string::npos) << log;
  EXPECT_NE(lineOf("-Dotel.service.name=cart"), std::string::npos) << log;
  EXPECT_NE(lineOf("--port=8080"), std::string::npos) << log;
}

}  // namespace
}  // namespace pelorin
