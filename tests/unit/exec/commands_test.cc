// The command lines run by the real sh: every value from the cluster must
// arrive at kubectl as one literal argument, and nothing else may run.
#include "exec/commands.h"

#include <filesystem>
#include <functional>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/runner.h"
#include "support/kit.h"
#include "support/log_capture.h"

namespace pelorin {

using testing::FakeKubectl;
namespace {

using ::testing::ElementsAre;

/// No --context or --kubeconfig: kubectl's own choice.
const KubeTarget kNone{};

// Each test gets a fresh FakeKubectl in a temp dir and a list of names. The names carry quotes,
// command substitution, separators, pipes, newlines, globs, a leading dash, a tilde, a redirection
// and the empty string. Several would create marker_ if a shell ran them, so TearDown fails the
// test if that file exists.
class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = std::make_unique<FakeKubectl>(::testing::TempDir());
    // This is the file the injected commands would create; no legitimate call writes it.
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
    // Checked after every test, so a name that ran a command fails even when all argument checks
    // passed.
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "a hostile name ran a command";
    kubectl_.reset();
  }

  /// Runs `line` through the real sh and returns the arguments kubectl got.
  std::vector<std::string> argsOf(const std::string& line) {
    // Counting calls before and after proves the line made exactly one kubectl call. A line split
    // into two commands would show two calls.
    size_t before = kubectl_->calls().size();
    LogCapture log;  // the stand-in fails on purpose for unknown calls
    runCmd(line);
    auto calls = kubectl_->calls();
    EXPECT_EQ(calls.size(), before + 1) << line;
    // An empty vector when no call happened lets the caller's matcher fail instead of indexing
    // past the end.
    return calls.size() > before ? calls.back() : std::vector<std::string>{};
  }
  /// The same for the command line of `call`.
  std::vector<std::string> argsOf(const KubeCall& call) { return argsOf(call.line); }

  std::unique_ptr<FakeKubectl> kubectl_;
  std::string marker_;
  std::vector<std::string> names_;
};

/// A visit of every kind of part.
PodVisitPlan fullPlan() {
  // Turns on every part of a visit, with three jcmd commands and a fixed marker, so the script
  // text is the same on every build.
  PodVisitPlan plan;
  plan.marker = "@@pelorin:0123456789abcdef";
  plan.io = true;
  plan.findPid = true;
  plan.gc = true;
  plan.jcmdCommands = {"VM.flags", "Thread.print -l", "GC.class_histogram -all"};
  plan.cpuStatBefore = true;
  return plan;
}

// Each name is tried as pod, namespace and container. kubectl must receive it as exactly one
// argument in its place, and the script must arrive unchanged as the single argument after sh -c.
TEST_F(HostileNames, ExecCommandsPassPodNamespaceAndContainerAsOneWord) {
  // Built once: the script depends only on the plan, never on the names.
  const std::string script = podVisitScript(fullPlan());
  for (const auto& name : names_) {
    const std::string ns = "ns-" + name;
    EXPECT_THAT(argsOf(cmdJvmTool(kNone, name, ns, "", "jstack -l 431")),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", "jstack -l 431 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdPodVisit(kNone, name, ns, "", fullPlan())),
                ElementsAre("exec", name, "-n", ns, "--", "sh", "-c", script))
        << name;
    if (name.empty()) continue;  // no container: kubectl's default, no -c
    EXPECT_THAT(
        argsOf(cmdJvmTool(kNone, "p", "ns", name, "jmap -histo 7")),
        ElementsAre("exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c", "jmap -histo 7 2>&1"))
        << name;
    EXPECT_THAT(argsOf(cmdPodVisit(kNone, "p", "ns", name, fullPlan())),
                ElementsAre("exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c", script))
        << name;
    // argvPathExists returns an argv, not a shell line. The path goes in as $1 of an inner sh, so
    // it never becomes part of the script text.
    EXPECT_THAT(argvPathExists(kNone, "p", "ns", name, "/dumps").argv,
                ElementsAre("kubectl", "exec", "p", "-n", "ns", "-c", name, "--", "sh", "-c",
                            "test -e \"$1\"", "sh", "/dumps"))
        << name;
  }
}

/// The section names a script announces, in order ("s NAME" calls).
std::vector<std::string> sectionsOf(const std::string& script) {
  // Finds each "s " at the start or after a newline, space or ';', and takes the next word up to a
  // space, ';' or newline. The word counts only if it is lower-case letters, digits and dashes, so
  // "ps " inside a word and quoted text are skipped.
  std::vector<std::string> out;
  for (size_t at = 0; (at = script.find("s ", at)) != std::string::npos; at += 2) {
    if (at > 0 && script[at - 1] != '\n' && script[at - 1] != ' ' && script[at - 1] != ';')
      continue;
    // With no delimiter after the word, end is npos and substr takes the rest of the script.
    size_t end = script.find_first_of(" ;\n", at + 2);
    std::string word = script.substr(at + 2, end - at - 2);
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-0123456789") == std::string::npos)
      out.push_back(word);
  }
  return out;
}

TEST(PodVisitScript, PartsInOrderEachAfterItsMarker) {
  PodVisitPlan plan = fullPlan();
  const std::string full = podVisitScript(plan);
  // rfind at position 0 checks that the script begins with the marker assignment.
  EXPECT_EQ(full.rfind("M=@@pelorin:0123456789abcdef\n", 0), 0u) << full;
  // The full plan emits io, then the PID search, then the per-PID parts with both perf and noperf
  // named, and end appears twice.
  EXPECT_EQ(sectionsOf(full),
            (std::vector<std::string>{"io", "pids", "jcmd-list", "jps-list", "end", "pid", "cpu0",
                                      "perf", "noperf", "jstat", "jcmd", "jstack", "jmap", "end"}))
      << full;
  // All jcmd commands go in one call, fed on stdin one per line, under the 45 second limit of t.
  EXPECT_NE(
      full.find(
          "printf 'VM.flags\\nThread.print -l\\nGC.class_histogram -all\\n' | t 45 jcmd $P -f "
          "/dev/stdin 2>&1"),
      std::string::npos)
      << full;
  // t kills on timeout only where timeout itself can be run.
  EXPECT_NE(full.find("if timeout 9 true 2>/dev/null; then t() { timeout -s KILL \"$@\"; }"),
            std::string::npos);

  // A later point: the known PID, the dump alone; no listing, no GC part.
  plan.findPid = false;
  plan.pid = "431";
  plan.io = false;
  plan.gc = false;
  plan.jcmdCommands = {"Thread.print -l"};
  const std::string t7 = podVisitScript(plan);
  // Without findPid, io and gc, only cpu0, the jcmd and jstack parts and end are left.
  EXPECT_EQ(sectionsOf(t7), (std::vector<std::string>{"cpu0", "jcmd", "jstack", "end"})) << t7;
  // A given PID is assigned to P as it stands.
  EXPECT_NE(t7.find("P=431; "), std::string::npos);

  // A resource sample needs no PID.
  PodVisitPlan sample;
  sample.marker = plan.marker;
  sample.io = true;
  // With neither a PID nor findPid, only io and end are emitted.
  EXPECT_EQ(sectionsOf(podVisitScript(sample)), (std::vector<std::string>{"io", "end"}));

  // A PID that is not all digits is never put into the script.
  for (const char* bad : {"", "1; rm -rf /", "$(id)", "12 13"}) {
    plan.pid = bad;
    const std::string none = podVisitScript(plan);
    // A rejected PID drops every PID part. io, gc and findPid are already off above, so only end
    // remains.
    EXPECT_EQ(sectionsOf(none), (std::vector<std::string>{"end"})) << bad;
    // For each non-empty case, the PID text must appear nowhere in the script.
    if (*bad) EXPECT_EQ(none.find(bad), std::string::npos) << bad;
  }
}

// A namespace goes after -n as one word; the empty one switches to -A. The 'ns ' prefix puts a
// space into every value.
TEST_F(HostileNames, EventListingNamesTheNamespaceAsOneWord) {
  for (const auto& name : names_) {
    if (name.empty()) continue;  // no namespace: every namespace
    EXPECT_THAT(argsOf(cmdWarningEvents(kNone, "ns " + name)),
                ElementsAre("get", "events", "-n", "ns " + name, "--field-selector", "type=Warning",
                            "-o", "json"))
        << name;
  }
  EXPECT_THAT(argsOf(cmdWarningEvents(kNone, "")),
              ElementsAre("get", "events", "-A", "--field-selector", "type=Warning", "-o", "json"));
}

// The node name is percent-escaped as a single segment of the raw API path, and the whole path is
// one argument.
TEST_F(HostileNames, NodeProxyPathsEscapeTheNodeName) {
  for (const auto& name : names_) {
    auto summary = argsOf(cmdNodeStatsSummary(kNone, name));
    ASSERT_EQ(summary.size(), 3u) << name;
    EXPECT_EQ(summary[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/stats/summary");
    // After escaping, no quote, space, dollar, backtick, semicolon or newline is left in the path.
    EXPECT_EQ(summary[2].find_first_of(" '\"$`;\n"), std::string::npos) << summary[2];
    auto syslog = argsOf(cmdNodeSystemLog(kNone, name));
    ASSERT_EQ(syslog.size(), 3u) << name;
    EXPECT_EQ(syslog[2], "/api/v1/nodes/" + urlPathSegment(name) + "/proxy/logs/messages");
  }
  // Dots are escaped too, so the segment is never the literal '..'. Unlike formEncode, a space
  // gives %20 here, not '+'.
  EXPECT_EQ(urlPathSegment(".."), "%2E%2E");
  EXPECT_EQ(urlPathSegment("a/b c"), "a%2Fb%20c");
}

// Every command of a run reaches the cluster that --context and --kubeconfig
// name, whatever their values hold: the two flags come first, each value one
// word, in every builder.
TEST_F(HostileNames, EveryCommandCarriesTheKubeTarget) {
  using Builder = std::function<std::string(const KubeTarget&)>;
  // Each builder returns a full command line for a target; lambdas unwrap the ones that return a
  // KubeCall.
  const std::pair<const char*, Builder> builders[] = {
      {"current-context", [](const KubeTarget& k) { return cmdCurrentContext(k); }},
      {"nodes", [](const KubeTarget& k) { return cmdListNodes(k).line; }},
      {"summary", [](const KubeTarget& k) { return cmdNodeStatsSummary(k, "n").line; }},
      {"pods", [](const KubeTarget& k) { return cmdListPods(k, "shop").line; }},
      {"syslog", [](const KubeTarget& k) { return cmdNodeSystemLog(k, "n").line; }},
      {"events", [](const KubeTarget& k) { return cmdWarningEvents(k, "shop").line; }},
      {"top nodes", [](const KubeTarget& k) { return cmdTopNodes(k).line; }},
      {"top pods", [](const KubeTarget& k) { return cmdTopPods(k, "").line; }},
      {"visit",
       [](const KubeTarget& k) { return cmdPodVisit(k, "p", "shop", "app", fullPlan()).line; }},
      {"tool",
       [](const KubeTarget& k) { return cmdJvmTool(k, "p", "shop", "", "jstat -gc 7").line; }},
  };
  for (const auto& name : names_) {
    if (name.empty()) continue;  // an empty value means "not given"
    // Context comes first and kubeconfig second, and both carry the name, so both flags face every
    // special character.
    const KubeTarget kube{"ctx-" + name, "/k/" + name, false, ""};
    for (const auto& [what, build] : builders) {
      std::vector<std::string> args = argsOf(build(kube));
      ASSERT_GE(args.size(), 4u) << what << " " << name;
      // --kubeconfig always precedes --context in the argument list.
      EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 4),
                  ElementsAre("--kubeconfig", kube.kubeconfig, "--context", kube.context))
          << what << " " << name;
      // Only the target's words come before the command: without it the
      // line is the same after "kubectl".
      std::vector<std::string> plain = argsOf(build(kNone));
      EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()), plain) << what;
    }
    // The argv builders are checked the same way, just after the program name.
    std::vector<std::string> argv = argvPathExists(kube, "p", "shop", "", "/d").argv;
    EXPECT_THAT(
        std::vector<std::string>(argv.begin(), argv.begin() + 6),
        ElementsAre("kubectl", "--kubeconfig", kube.kubeconfig, "--context", kube.context, "exec"))
        << name;
    // A subresource becomes --subresource. An empty namespace asks across all namespaces with -A.
    argv = argvAuthCanI(kube, "get", "nodes", "proxy", "").argv;
    EXPECT_THAT(argv,
                ElementsAre("kubectl", "--kubeconfig", kube.kubeconfig, "--context", kube.context,
                            "auth", "can-i", "get", "nodes", "--subresource", "proxy", "-A"))
        << name;
  }
}

// The plain form leaves bare words bare. A kubeconfig path or container name with a space is
// single-quoted. A tool command is wrapped in double quotes with stderr joined to stdout.
TEST(CommandLines, FixedListingsAndThePlainForm) {
  EXPECT_EQ(cmdListNodes(kNone).line, "kubectl get nodes -o json");
  EXPECT_EQ(cmdListPods(kNone, "").line, "kubectl get pods -A -o json");
  EXPECT_EQ(cmdListPods(kNone, "shop").line, "kubectl get pods -n shop -o json");
  EXPECT_EQ(cmdTopNodes(kNone).line, "kubectl top nodes --no-headers");
  EXPECT_EQ(cmdTopPods(kNone, "").line, "kubectl top pods -A --no-headers");
  EXPECT_EQ(cmdTopPods(kNone, "shop").line, "kubectl top pods -n shop --no-headers");
  EXPECT_THAT(argvAuthCanI(kNone, "create", "pods", "exec", "shop").argv,
              ElementsAre("kubectl", "auth", "can-i", "create", "pods", "--subresource", "exec",
                          "-n", "shop"));
  EXPECT_THAT(argvAuthCanI({"prod", "", false, ""}, "list", "nodes", "", "").argv,
              ElementsAre("kubectl", "--context", "prod", "auth", "can-i", "list", "nodes", "-A"));
  EXPECT_EQ(cmdCurrentContext(kNone), "kubectl config current-context");
  EXPECT_EQ(cmdListNodes({"prod", "/etc/kube/a b", false, ""}).line,
            "kubectl --kubeconfig '/etc/kube/a b' --context prod get nodes -o json");
  EXPECT_EQ(cmdListNodes({"prod", "", false, ""}).line, "kubectl --context prod get nodes -o json");
  EXPECT_EQ(cmdNodeStatsSummary(kNone, "node-a").line,
            "kubectl get --raw /api/v1/nodes/node-a/proxy/stats/summary");
  EXPECT_EQ(cmdJvmTool(kNone, "orders-7f9", "shop", "", "jstack -l 431").line,
            "kubectl exec orders-7f9 -n shop -- sh -c \"jstack -l 431 2>&1\"");
  EXPECT_EQ(cmdJvmTool(kNone, "orders-7f9", "shop", "app", "jstack -l 431").line,
            "kubectl exec orders-7f9 -n shop -c app -- sh -c \"jstack -l 431 2>&1\"");
  // The visit script is always passed through shellQuote as a single argument, whatever its
  // content.
  EXPECT_EQ(cmdPodVisit(kNone, "orders-7f9", "shop", "my app", PodVisitPlan{"@@m", true}).line,
            "kubectl exec orders-7f9 -n shop -c 'my app' -- sh -c " +
                shellQuote(podVisitScript(PodVisitPlan{"@@m", true})));
  // An embedded quote closes the quoting, adds an escaped quote and reopens, so a'b gives
  // 'a'\''b'. The empty string gives two quotes, so it stays an argument.
  EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
  EXPECT_EQ(shellQuote(""), "''");
  // A path with a space stays one argv element, after the inner sh's $0.
  EXPECT_THAT(argvPathExists(kNone, "p", "n", "", "/a b").argv,
              ElementsAre("kubectl", "exec", "p", "-n", "n", "--", "sh", "-c", "test -e \"$1\"",
                          "sh", "/a b"));
}

}  // namespace
}  // namespace pelorin
