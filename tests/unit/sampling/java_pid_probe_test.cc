#include "sampling/java_pid_probe.h"

#include <gtest/gtest.h>

#include "model/patterns.h"
#include "stand_in_cluster.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::fixturePath;
using testing::readFile;

TEST(ExtractPIDFromJavaTool, ListingCases) {
  struct Case {
    const char* what;
    std::string output;
    const char* keyword;
    const char* pid;
  };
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
      {"two unreadable: the first", "9 -- process information unavailable\n"
       "8 -- process information unavailable\n", "JCmd", "9"},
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
  for (const Case& c : cases) {
    EXPECT_EQ(extractPIDFromJavaTool(c.output, c.keyword), c.pid) << c.what;
  }
}

TEST(ExtractPIDFromJavaTool, RealListingsWithAndWithoutToolOptions) {
  for (const char* mode : {"idle", "deadlock", "hot", "blocked", "leak"}) {
    std::string dir = fixturePath(std::string("jvm/") + mode + "/");
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jcmd.txt"), "JCmd"), "1") << mode;
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jps.txt"), "Jps"), "1") << mode;
    std::string jto = readFile(dir + "jcmd_jto.txt");
    ASSERT_TRUE(startsWith(jto, "Picked up JAVA_TOOL_OPTIONS:")) << mode;
    EXPECT_EQ(extractPIDFromJavaTool(jto, "JCmd"), "1") << mode;
    EXPECT_EQ(extractPIDFromJavaTool(readFile(dir + "jps_jto.txt"), "Jps"), "1") << mode;
  }
}

TEST(IsJavaPID, DigitsOnly) {
  compilePatterns();
  EXPECT_TRUE(isJavaPID("1"));
  EXPECT_TRUE(isJavaPID("004312"));
  for (const char* bad : {"", "1 ", " 1", "1;rm -rf /", "$(id)", "12a", "-1", "１"})
    EXPECT_FALSE(isJavaPID(bad)) << bad;
}

TEST(ProbeJavaPIDs, LocksPIDsMarksOthersAndLogsMaskedOutputs) {
  testing::StandInCluster cluster;
  // jcmd lists the JVM: jps is never asked.
  cluster.writeFixture("pods/shop/app/jcmd", "431 AppMain\n440 jdk.jcmd/sun.tools.jcmd.JCmd\n");
  cluster.writeFixture("pods/shop/app/jps", "999 ShouldNotBeAsked\n");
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

  GlobalReport report = testing::reportWith({{"n1", "shop", "app"},
                                             {"n1", "shop", "viajps"},
                                             {"n1", "shop", "nginx"},
                                             {"n2", "shop", "secure"},
                                             {"n2", "shop", "args"}});
  testing::podOf(report, "shop", "nginx").JavaPID = "left-as-is";
  probeJavaPIDs(allPods(report));

  auto& app = testing::podOf(report, "shop", "app");
  EXPECT_TRUE(app.IsJava);
  EXPECT_EQ(app.JavaPID, "431");
  auto& viajps = testing::podOf(report, "shop", "viajps");
  EXPECT_TRUE(viajps.IsJava);
  EXPECT_EQ(viajps.JavaPID, "77");
  auto& nginx = testing::podOf(report, "shop", "nginx");
  EXPECT_FALSE(nginx.IsJava);
  EXPECT_EQ(nginx.JavaPID, "left-as-is");
  EXPECT_EQ(testing::podOf(report, "shop", "secure").JavaPID, "1");
  EXPECT_EQ(testing::podOf(report, "shop", "args").JavaPID, "12");

  for (const auto& call : cluster.calls()) {
    EXPECT_FALSE(call.pod == "app" && call.tool == "jps") << "jps asked although jcmd found a PID";
    EXPECT_FALSE(call.pod == "args" && call.tool == "jps");
  }

  const std::string& log = cluster.log();
  // The lines of one pod keep their order; a pod without a JVM has four.
  auto lineOf = [&](const std::string& text) { return log.find(text); };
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
  EXPECT_EQ(lineOf("Pod [app] jps"), std::string::npos);

  // Secret-bearing option values never reach the log; the rest does.
  EXPECT_EQ(lineOf("s3cr3tPW"), std::string::npos) << log;
  EXPECT_EQ(lineOf("tok-9f8e7d"), std::string::npos) << log;
  EXPECT_EQ(lineOf("hunter2"), std::string::npos) << log;
  EXPECT_NE(lineOf("trustStorePassword=******"), std::string::npos) << log;
  EXPECT_NE(lineOf("-Dotel.service.name=cart"), std::string::npos) << log;
  EXPECT_NE(lineOf("--port=8080"), std::string::npos) << log;
}

}  // namespace
}  // namespace pelorin
