// The command lines run by the real sh: every value from the cluster must
// arrive at kubectl as one literal argument, and nothing else may run.
#include "exec/commands.h"

#include <filesystem>
#include <functional>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kit.h"
#include "support/log_capture.h"
#include "exec/runner.h"

namespace pelorin {

using testing::FakeKubectl;
namespace {

using ::testing::ElementsAre;

/// No --context or --kubeconfig: kubectl's own choice.
const KubeTarget kNone{};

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

const char* const kIOSampleScript =
    "cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; echo \"-\"; cat /proc/net/dev 2>/dev/null; "
    "echo \"-\"; cat /sys/fs/cgroup/blkio/blkio.throttle.io_service_bytes 2>/dev/null || cat "
    "/sys/fs/cgroup/io.stat 2>/dev/null; echo \"-\"; df / | awk \"NR==2 {print \\$5}\" | "
    "sed \"s/%//\"; echo \"-\"; cat /sys/fs/cgroup/cpu.stat 2>/dev/null || cat "
    "/sys/fs/cgroup/cpu/cpu.stat 2>/dev/null || cat /sys/fs/cgroup/cpu,cpuacct/cpu.stat 2>/dev/null";

TEST_F(HostileNames, ExecCommandsPassPodAndNamespaceAsOneWord) {
  for (const auto& name : names_) {
    const std::string ns = "ns-" + name;
    EXPECT_THAT(argsOf(cmdJcmdList(kNone, name, ns, "")),
                ElementsAre("exec", name, "-n", ns, "--", "jcmd"))
        << name;
    EXPECT_THAT(argsOf(cmdJpsList(kNone, name, ns, "")),
                ElementsAre("exec", name, "-n", ns, "--", "jps", "-l"))
        << name;
    EXPECT_THAT(argsOf(cmdJvmTool(kNone, name, ns, "", "jstack -l 431")),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", "jstack -l 431 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdJvmFlags(kNone, name, ns, "", "431")),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", "jcmd 431 VM.flags 2>&1"))
        << name;
    auto io = argsOf(cmdPodIOSample(kNone, name, ns, ""));
    ASSERT_EQ(io.size(), 8u) << name;
    EXPECT_EQ(io[1], name);
    EXPECT_EQ(io[3], ns);
    EXPECT_EQ(io[7], kIOSampleScript);
  }
}

// The container of the JVM comes from the pod spec: outside input, passed to
// kubectl as one literal word after -c.
TEST_F(HostileNames, ExecCommandsPassTheContainerAsOneWord) {
  for (const auto& name : names_) {
    if (name.empty()) continue;  // no container: kubectl's default, no -c
    const std::string c = name;
    EXPECT_THAT(argsOf(cmdJcmdList(kNone, "p", "ns", c)),
                ElementsAre("exec", "p", "-n", "ns", "-c", c, "--", "jcmd"))
        << name;
    EXPECT_THAT(argsOf(cmdJpsList(kNone, "p", "ns", c)),
                ElementsAre("exec", "p", "-n", "ns", "-c", c, "--", "jps", "-l"))
        << name;
    EXPECT_THAT(argsOf(cmdJvmTool(kNone, "p", "ns", c, "jmap -histo 7")),
                ElementsAre("exec", "p", "-n", "ns", "-c", c, "--", "sh", "-c", "jmap -histo 7 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdJvmFlags(kNone, "p", "ns", c, "7")),
                ElementsAre("exec", "p", "-n", "ns", "-c", c, "--", "sh", "-c", "jcmd 7 VM.flags 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdPodIOSample(kNone, "p", "ns", c)),
                ElementsAre("exec", "p", "-n", "ns", "-c", c, "--", "sh", "-c", kIOSampleScript))
        << name;
    EXPECT_THAT(argvPathExists(kNone, "p", "ns", c, "/dumps"),
                ElementsAre("kubectl", "exec", "p", "-n", "ns", "-c", c, "--", "sh", "-c",
                            "test -e \"$1\"", "sh", "/dumps"))
        << name;
  }
}

TEST_F(HostileNames, EventListingNamesTheNamespaceAsOneWord) {
  for (const auto& name : names_) {
    if (name.empty()) continue;  // no namespace: every namespace
    EXPECT_THAT(argsOf(cmdWarningEvents(kNone, "ns " + name)),
                ElementsAre("get", "events", "-n", "ns " + name, "--field-selector",
                            "type=Warning", "-o", "json"))
        << name;
  }
  EXPECT_THAT(argsOf(cmdWarningEvents(kNone, "")),
              ElementsAre("get", "events", "-A", "--field-selector", "type=Warning", "-o", "json"));
}

TEST_F(HostileNames, NodeProxyPathsEscapeTheNodeName) {
  for (const auto& name : names_) {
    auto summary = argsOf(cmdNodeStatsSummary(kNone, name));
    ASSERT_EQ(summary.size(), 3u) << name;
    EXPECT_EQ(summary[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/stats/summary");
    EXPECT_EQ(summary[2].find_first_of(" '\"$`;\n"), std::string::npos) << summary[2];
    auto syslog = argsOf(cmdNodeSystemLog(kNone, name));
    ASSERT_EQ(syslog.size(), 3u) << name;
    EXPECT_EQ(syslog[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/logs/messages");
  }
  EXPECT_EQ(urlPathSegment(".."), "%2E%2E");
  EXPECT_EQ(urlPathSegment("a/b c"), "a%2Fb%20c");
}

// Every command of a run reaches the cluster that --context and --kubeconfig
// name, whatever their values hold: the two flags come first, each value one
// word, in every builder.
TEST_F(HostileNames, EveryCommandCarriesTheKubeTarget) {
  using Builder = std::function<std::string(const KubeTarget&)>;
  const std::pair<const char*, Builder> builders[] = {
      {"current-context", [](const KubeTarget& k) { return cmdCurrentContext(k); }},
      {"nodes", [](const KubeTarget& k) { return cmdListNodes(k); }},
      {"summary", [](const KubeTarget& k) { return cmdNodeStatsSummary(k, "n"); }},
      {"pods", [](const KubeTarget& k) { return cmdListPods(k, "shop"); }},
      {"syslog", [](const KubeTarget& k) { return cmdNodeSystemLog(k, "n"); }},
      {"events", [](const KubeTarget& k) { return cmdWarningEvents(k, "shop"); }},
      {"top nodes", [](const KubeTarget& k) { return cmdTopNodes(k); }},
      {"top pods", [](const KubeTarget& k) { return cmdTopPods(k, ""); }},
      {"io", [](const KubeTarget& k) { return cmdPodIOSample(k, "p", "shop", "app"); }},
      {"jcmd", [](const KubeTarget& k) { return cmdJcmdList(k, "p", "shop", ""); }},
      {"jps", [](const KubeTarget& k) { return cmdJpsList(k, "p", "shop", ""); }},
      {"tool", [](const KubeTarget& k) { return cmdJvmTool(k, "p", "shop", "", "jstat -gc 7"); }},
      {"flags", [](const KubeTarget& k) { return cmdJvmFlags(k, "p", "shop", "", "7"); }},
  };
  for (const auto& name : names_) {
    if (name.empty()) continue;  // an empty value means "not given"
    const KubeTarget kube{"ctx-" + name, "/k/" + name};
    for (const auto& [what, build] : builders) {
      std::vector<std::string> args = argsOf(build(kube));
      ASSERT_GE(args.size(), 4u) << what << " " << name;
      EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 4),
                  ElementsAre("--kubeconfig", kube.kubeconfig, "--context", kube.context))
          << what << " " << name;
      // Only the target's words come before the command: without it the
      // line is the same after "kubectl".
      std::vector<std::string> plain = argsOf(build(kNone));
      EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()), plain) << what;
    }
    std::vector<std::string> argv = argvPathExists(kube, "p", "shop", "", "/d");
    EXPECT_THAT(std::vector<std::string>(argv.begin(), argv.begin() + 6),
                ElementsAre("kubectl", "--kubeconfig", kube.kubeconfig, "--context", kube.context,
                            "exec"))
        << name;
    argv = argvAuthCanI(kube, "get", "nodes", "proxy", "");
    EXPECT_THAT(argv, ElementsAre("kubectl", "--kubeconfig", kube.kubeconfig, "--context",
                                  kube.context, "auth", "can-i", "get", "nodes", "--subresource",
                                  "proxy", "-A"))
        << name;
  }
}

TEST(CommandLines, FixedListingsAndThePlainForm) {
  EXPECT_EQ(cmdListNodes(kNone), "kubectl get nodes -o json");
  EXPECT_EQ(cmdListPods(kNone, ""), "kubectl get pods -A -o json");
  EXPECT_EQ(cmdListPods(kNone, "shop"), "kubectl get pods -n shop -o json");
  EXPECT_EQ(cmdTopNodes(kNone), "kubectl top nodes --no-headers");
  EXPECT_EQ(cmdTopPods(kNone, ""), "kubectl top pods -A --no-headers");
  EXPECT_EQ(cmdTopPods(kNone, "shop"), "kubectl top pods -n shop --no-headers");
  EXPECT_THAT(argvAuthCanI(kNone, "create", "pods", "exec", "shop"),
              ElementsAre("kubectl", "auth", "can-i", "create", "pods", "--subresource", "exec",
                          "-n", "shop"));
  EXPECT_THAT(argvAuthCanI({"prod", ""}, "list", "nodes", "", ""),
              ElementsAre("kubectl", "--context", "prod", "auth", "can-i", "list", "nodes", "-A"));
  EXPECT_EQ(cmdCurrentContext(kNone), "kubectl config current-context");
  EXPECT_EQ(cmdListNodes({"prod", "/etc/kube/a b"}),
            "kubectl --kubeconfig '/etc/kube/a b' --context prod get nodes -o json");
  EXPECT_EQ(cmdListNodes({"prod", ""}), "kubectl --context prod get nodes -o json");
  EXPECT_EQ(cmdNodeStatsSummary(kNone, "node-a"),
            "kubectl get --raw /api/v1/nodes/node-a/proxy/stats/summary");
  EXPECT_EQ(cmdJvmTool(kNone, "orders-7f9", "shop", "", "jstack -l 431"),
            "kubectl exec orders-7f9 -n shop -- sh -c \"jstack -l 431 2>&1\"");
  EXPECT_EQ(cmdJvmTool(kNone, "orders-7f9", "shop", "app", "jstack -l 431"),
            "kubectl exec orders-7f9 -n shop -c app -- sh -c \"jstack -l 431 2>&1\"");
  EXPECT_EQ(cmdJvmFlags(kNone, "orders-7f9", "shop", "app", "1"),
            "kubectl exec orders-7f9 -n shop -c app -- sh -c \"jcmd 1 VM.flags 2>&1\"");
  EXPECT_EQ(cmdJcmdList(kNone, "orders-7f9", "shop", "app"),
            "kubectl exec orders-7f9 -n shop -c app -- jcmd 2>&1");
  EXPECT_EQ(cmdJpsList(kNone, "orders-7f9", "shop", "my app"),
            "kubectl exec orders-7f9 -n shop -c 'my app' -- jps -l 2>&1");
  EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_THAT(argvPathExists(kNone, "p", "n", "", "/a b"),
              ElementsAre("kubectl", "exec", "p", "-n", "n", "--", "sh", "-c", "test -e \"$1\"",
                          "sh", "/a b"));
}

}  // namespace
}  // namespace pelorin
