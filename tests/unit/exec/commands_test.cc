// The command lines run by the real sh: every value from the cluster must
// arrive at kubectl as one literal argument, and nothing else may run.
#include "exec/commands.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kit.h"
#include "support/log_capture.h"
#include "exec/runner.h"

namespace pelorin {

using testing::FakeKubectl;
namespace {

using ::testing::ElementsAre;

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = std::make_unique<FakeKubectl>(::testing::TempDir());
    marker_ = kubectl_->dir() + "/PWNED";
    const std::string m = marker_;
    names_ = {"plain-name-0",
              "a'b",
              "''",
              "$(touch " + m + ")",
              "`touch " + m + "`",
              "x;touch " + m,
              "x&&touch " + m + "||touch " + m,
              "x|touch " + m,
              "x\ntouch " + m,
              "a b\tc",
              "\"$HOME\"",
              "back\\slash",
              "*",
              "-n",
              "~root",
              "${IFS}",
              ">" + m,
              "",
              "name,type=Normal"};
  }
  void TearDown() override {
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "a hostile name ran a command";
    kubectl_.reset();
  }

  /// Runs `line` through the real sh and returns the arguments kubectl got.
  std::vector<std::string> argsOf(const std::string& line) {
    size_t before = kubectl_->calls().size();
    LogCapture log;  // the stand-in fails on purpose for unknown calls
    runCmd(line);
    auto calls = kubectl_->calls();
    EXPECT_EQ(calls.size(), before + 1) << line;
    return calls.size() > before ? calls.back() : std::vector<std::string>{};
  }

  std::unique_ptr<FakeKubectl> kubectl_;
  std::string marker_;
  std::vector<std::string> names_;
};

/// A visit of every kind of part.
PodVisitPlan fullPlan() {
  PodVisitPlan plan;
  plan.marker = "@@pelorin:0123456789abcdef";
  plan.io = true;
  plan.findPid = true;
  plan.gc = true;
  plan.jcmdCommands = {"VM.flags", "Thread.print -l", "GC.class_histogram -all"};
  plan.cpuStatBefore = true;
  return plan;
}

TEST_F(HostileNames, ExecCommandsPassPodNamespaceAndContainerAsOneWord) {
  const std::string script = podVisitScript(fullPlan());
  for (const auto& name : names_) {
    const std::string ns = "ns-" + name;
    EXPECT_THAT(argsOf(cmdJvmTool(name, ns, "", "jstack -l 431")),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", "jstack -l 431 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdPodVisit(name, ns, "", fullPlan())),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", script))
        << name;
    if (name.empty()) continue;  // no container: kubectl's default, no -c
    EXPECT_THAT(argsOf(cmdJvmTool("p", "ns", name, "jmap -histo 7")),
                ElementsAre("exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c", "jmap -histo 7 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdPodVisit("p", "ns", name, fullPlan())),
                ElementsAre("exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c", script))
        << name;
    EXPECT_THAT(argvPathExists("p", "ns", name, "/dumps"),
                ElementsAre("kubectl", "exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c",
                            "test -e \"$1\"", "sh", "/dumps"))
        << name;
  }
}

/// The section names a script announces, in order ("s NAME" calls).
std::vector<std::string> sectionsOf(const std::string& script) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = script.find("s ", at)) != std::string::npos; at += 2) {
    if (at > 0 && script[at - 1] != '\n' && script[at - 1] != ' ' && script[at - 1] != ';') continue;
    size_t end = script.find_first_of(" ;\n", at + 2);
    std::string word = script.substr(at + 2, end - at - 2);
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-0123456789") == std::string::npos)
      out.push_back(word);
  }
  return out;
}

TEST(PodVisitScript, PartsInOrderEachAfterItsMarker) {
  PodVisitPlan plan = fullPlan();
  const std::string full = podVisitScript(plan);
  EXPECT_EQ(full.rfind("M=@@pelorin:0123456789abcdef\n", 0), 0u) << full;
  EXPECT_EQ(sectionsOf(full), (std::vector<std::string>{"io", "pids", "jcmd-list", "jps-list", "end", "pid",
                                                        "cpu0", "perf", "noperf", "jstat", "jcmd", "jstack", "jmap",
                                                        "end"}))
      << full;
  EXPECT_NE(full.find("printf 'VM.flags\\nThread.print -l\\nGC.class_histogram -all\\n' | t 45 jcmd $P -f "
                      "/dev/stdin 2>&1"),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("if timeout 9 true 2>/dev/null; then t() { timeout -s KILL \"$@\"; }"), std::string::npos);

  // A later point: the known PID, the dump alone; no listing, no GC part.
  plan.findPid = false;
  plan.pid = "431";
  plan.io = false;
  plan.gc = false;
  plan.jcmdCommands = {"Thread.print -l"};
  const std::string t7 = podVisitScript(plan);
  EXPECT_EQ(sectionsOf(t7), (std::vector<std::string>{"cpu0", "jcmd", "jstack", "end"})) << t7;
  EXPECT_NE(t7.find("P=431; "), std::string::npos);

  // A resource sample needs no PID.
  PodVisitPlan sample;
  sample.marker = plan.marker;
  sample.io = true;
  EXPECT_EQ(sectionsOf(podVisitScript(sample)), (std::vector<std::string>{"io", "end"}));

  // A PID that is not all digits is never put into the script.
  for (const char* bad : {"", "1; rm -rf /", "$(id)", "12 13"}) {
    plan.pid = bad;
    const std::string none = podVisitScript(plan);
    EXPECT_EQ(sectionsOf(none), (std::vector<std::string>{"end"})) << bad;
    if (*bad) EXPECT_EQ(none.find(bad), std::string::npos) << bad;
  }
}

TEST_F(HostileNames, EventsSelectorHoldsTheEscapedNameInOneFlag) {
  for (const auto& name : names_) {
    std::string escaped;
    for (char c : name) {
      if (c == '\\' || c == ',' || c == '=') escaped.push_back('\\');
      escaped.push_back(c);
    }
    EXPECT_THAT(argsOf(cmdPodWarningEvents("ns " + name, name)),
                ElementsAre("get", "events", "-n", "ns " + name, "--field-selector",
                            "involvedObject.name=" + escaped + ",type=Warning", "-o",
                            "custom-columns=MSG:.message", "--no-headers"))
        << name;
  }
}

TEST_F(HostileNames, NodeProxyPathsEscapeTheNodeName) {
  for (const auto& name : names_) {
    auto summary = argsOf(cmdNodeStatsSummary(name));
    ASSERT_EQ(summary.size(), 3u) << name;
    EXPECT_EQ(summary[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/stats/summary");
    EXPECT_EQ(summary[2].find_first_of(" '\"$`;\n"), std::string::npos) << summary[2];
    auto syslog = argsOf(cmdNodeSystemLog(name));
    ASSERT_EQ(syslog.size(), 3u) << name;
    EXPECT_EQ(syslog[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/logs/messages");
  }
  EXPECT_EQ(urlPathSegment(".."), "%2E%2E");
  EXPECT_EQ(urlPathSegment("a/b c"), "a%2Fb%20c");
}

TEST(CommandLines, FixedListingsAndThePlainForm) {
  EXPECT_EQ(cmdListNodes(), "kubectl get nodes -o json");
  EXPECT_EQ(cmdListPods(), "kubectl get pods -A -o json");
  EXPECT_EQ(cmdTopNodes(), "kubectl top nodes --no-headers");
  EXPECT_EQ(cmdTopPods(), "kubectl top pods -A --no-headers");
  EXPECT_EQ(cmdNodeStatsSummary("node-a"),
            "kubectl get --raw /api/v1/nodes/node-a/proxy/stats/summary");
  EXPECT_EQ(cmdJvmTool("orders-7f9", "shop", "", "jstack -l 431"),
            "kubectl exec orders-7f9 -n shop -- sh -c \"jstack -l 431 2>&1\"");
  EXPECT_EQ(cmdJvmTool("orders-7f9", "shop", "app", "jstack -l 431"),
            "kubectl exec orders-7f9 -n shop -c app -- sh -c \"jstack -l 431 2>&1\"");
  EXPECT_EQ(cmdPodVisit("orders-7f9", "shop", "my app", PodVisitPlan{"@@m", true}),
            "kubectl exec orders-7f9 -n shop -c 'my app' -- sh -c " +
                shellQuote(podVisitScript(PodVisitPlan{"@@m", true})));
  EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_THAT(argvPathExists("p", "n", "", "/a b"),
              ElementsAre("kubectl", "exec", "p", "-n", "n", "--", "sh", "-c", "test -e \"$1\"",
                          "sh", "/a b"));
}

}  // namespace
}  // namespace pelorin
