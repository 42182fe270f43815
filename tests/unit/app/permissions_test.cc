// The up-front permission check: kubectl's answers read, the questions asked
// in the right scope and all at once, the table of what is missing, and what
// the run does with it.
#include "app/permissions.h"

#include <algorithm>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/kit.h"
#include "support/log_capture.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;
using testing::FakeKubectl;
using ::testing::HasSubstr;

// There must be exactly seven permissions, each with one check. checkOf must return a reference to
// that same table entry, and every check must name what is lost without it.
TEST(Permissions, EveryPermissionHasOneCheck) {
  std::set<KubePermission> seen;
  for (const PermissionCheck& c : permissionChecks()) {
    EXPECT_TRUE(seen.insert(c.permission).second) << permissionText(c);
    EXPECT_EQ(&checkOf(c.permission), &c);
    EXPECT_FALSE(c.costs.empty()) << permissionText(c);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(permissionText(checkOf(KubePermission::PodExec)), "create pods/exec");
  EXPECT_EQ(permissionText(checkOf(KubePermission::PodMetrics)), "list pods.metrics.k8s.io");
}

// The first word, after any leading spaces, must be exactly lowercase yes or no. Anything else,
// including kubectl errors, is treated as unknown.
TEST(Permissions, CanIAnswers) {
  struct Case {
    const char* output;
    std::optional<bool> want;
  } cases[] = {
      {"yes\n", true},
      {"no\n", false},
      {"no - RBAC: access denied\n", false},
      {"  yes", true},
      {"", std::nullopt},
      {"error: You must be logged in to the server (Unauthorized)\n", std::nullopt},
      {"yesno", std::nullopt},
      {"No\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canIAnswer(c.output), c.want) << c.output;
}

// The answers are indexed in permissionChecks order. false marks a permission missing, while
// nullopt does not.
TEST(Permissions, MissingOnesKeepTheirNamespaceAndCostInTableOrder) {
  // Answers in table order: nodes yes, proxy no, pods yes, exec no, events
  // unknown, node metrics yes, pod metrics no.
  std::vector<std::optional<bool>> answers = {true, false, true, false, std::nullopt, true, false};
  std::vector<MissingPermission> missing = missingPermissions(answers, "shop");
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].Which, KubePermission::NodeProxy);
  EXPECT_EQ(missing[0].Permission, "get nodes/proxy");
  EXPECT_EQ(missing[0].Namespace, "");  // a node is no namespace's
  EXPECT_EQ(missing[1].Which, KubePermission::PodExec);
  EXPECT_EQ(missing[1].Namespace, "shop");
  EXPECT_EQ(missing[1].Costs, checkOf(KubePermission::PodExec).costs);
  EXPECT_EQ(missing[2].Permission, "list pods.metrics.k8s.io");
  EXPECT_TRUE(missing[2].Pods.empty());

  // The table has a header line followed by one line per missing permission. The last line uses └─
  // and the rest use ├─. Namespaced rows carry "-n shop", and an empty list gives no table.
  std::vector<std::string> table = missingPermissionTable(missing);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_THAT(table[0], HasSubstr("缺少 3 项权限"));
  EXPECT_THAT(table[1], HasSubstr("├─ get nodes/proxy "));
  EXPECT_THAT(table[2], HasSubstr("├─ create pods/exec -n shop "));
  EXPECT_THAT(table[2], HasSubstr(std::string(missing[1].Costs)));
  EXPECT_THAT(table[3], HasSubstr("└─ list pods.metrics.k8s.io -n shop "));
  EXPECT_TRUE(missingPermissionTable({}).empty());
}

class PermissionCheckRun : public ::testing::Test {
 protected:
  FakeKubectl kubectl_;

  // The fake refuses every permission text listed, one per line, in its denied file.
  void deny(const std::string& lines) { testing::writeFile(kubectl_.dir() + "/denied", lines); }
  // Calls are sorted because the questions run concurrently and may arrive in any order.
  std::vector<std::vector<std::string>> canICalls() {
    std::vector<std::vector<std::string>> out;
    for (auto& call : kubectl_.calls())
      if (call.size() > 1 && call[0] == "auth") out.push_back(call);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PermissionCheckRun, AsksEachOnceInItsScopeAllAtOnce) {
  // Each answer takes two seconds, so a peak of 7 can only mean all the questions were in flight
  // at once.
  kubectl_.delay("2");
  deny("create pods/exec\n");
  std::vector<std::optional<bool>> answers = askPermissions({}, "shop");
  EXPECT_THAT(answers, ElementsAre(true, true, true, false, true, true, true));
  // Node-wide questions are asked with -A, and namespaced ones with -n and the target namespace.
  EXPECT_THAT(
      canICalls(),
      ElementsAre(
          ElementsAre("auth", "can-i", "create", "pods", "--subresource", "exec", "-n", "shop"),
          ElementsAre("auth", "can-i", "get", "nodes", "--subresource", "proxy", "-A"),
          ElementsAre("auth", "can-i", "list", "events", "-n", "shop"),
          ElementsAre("auth", "can-i", "list", "nodes", "-A"),
          ElementsAre("auth", "can-i", "list", "nodes.metrics.k8s.io", "-A"),
          ElementsAre("auth", "can-i", "list", "pods", "-n", "shop"),
          ElementsAre("auth", "can-i", "list", "pods.metrics.k8s.io", "-n", "shop")));
  // Seven questions that each take two seconds were asked together.
  EXPECT_EQ(kubectl_.peakConcurrency(), 7);
}

TEST_F(PermissionCheckRun, WithoutExecTheRunGoesOnAndKnowsIt) {
  deny("create pods/exec\nlist events\n");
  RunContext ctx;
  ctx.config.TargetNamespace = "";
  GlobalReport report;
  LogCapture log;
  // -1 means the run continues. The denied permissions come back in table order, and
  // report.KubeContext takes kubectl's current context.
  EXPECT_EQ(settleClusterAccess(ctx, report), -1);
  EXPECT_EQ(report.KubeContext, "fake-context");  // kubectl's current one
  EXPECT_THAT(ctx.kube.denied, ElementsAre(KubePermission::PodExec, KubePermission::ListEvents));
  EXPECT_FALSE(ctx.kube.permits(KubePermission::PodExec));
  EXPECT_TRUE(ctx.kube.permits(KubePermission::ListPods));
  ASSERT_EQ(report.MissingPermissions.size(), 2u);
  EXPECT_EQ(report.MissingPermissions[0].Permission, "create pods/exec");
  EXPECT_THAT(log.messages(), HasSubstr("kubectl 上下文: fake-context"));
  EXPECT_THAT(log.messages(), HasSubstr("缺少 2 项权限"));
  EXPECT_THAT(log.messages(), HasSubstr("─ create pods/exec "));
  EXPECT_THAT(log.messages(), HasSubstr("└─ list events "));
}

TEST_F(PermissionCheckRun, NamedContextIsUsedAsGivenAndNotAskedFor) {
  RunContext ctx;
  // The given kubeconfig and context go ahead of every kubectl call. The call count equals the
  // number of checks, so no extra call asked for the current context.
  ctx.kube.target = {"prod", "/etc/kube/config", false, ""};
  GlobalReport report;
  LogCapture log;
  EXPECT_EQ(settleClusterAccess(ctx, report), -1);
  EXPECT_EQ(report.KubeContext, "prod");
  EXPECT_TRUE(report.MissingPermissions.empty());
  EXPECT_THAT(log.messages(), HasSubstr("权限预检通过"));
  EXPECT_EQ(kubectl_.calls().size(), permissionChecks().size());
  for (const auto& call : kubectl_.calls()) {
    ASSERT_GE(call.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(call.begin(), call.begin() + 5),
                ElementsAre("--kubeconfig", "/etc/kube/config", "--context", "prod", "auth"));
  }
}

TEST_F(PermissionCheckRun, NoPodListStopsTheRun) {
  deny("list pods\n");
  RunContext ctx;
  ctx.config.TargetNamespace = "shop";
  GlobalReport report;
  LogCapture log;
  // Being unable to list pods in the target namespace is the one denial here that stops the run,
  // and its status is nonzero.
  EXPECT_EQ(settleClusterAccess(ctx, report), kNoPodListStatus);
  EXPECT_NE(kNoPodListStatus, 0);
  EXPECT_THAT(log.messages(), HasSubstr("❌ [错误] 当前账号无权列出目标 Pod (list pods -n shop)"));
}

TEST_F(PermissionCheckRun, UnansweredQuestionsCountAsGranted) {
  RunContext ctx;
  // The fake answers no question for this context, so every permission stays unknown. Each one
  // gets a warning, none is denied, and the "passed" line is not logged.
  ctx.kube.target.context = "unreachable";
  GlobalReport report;
  LogCapture log;
  EXPECT_EQ(settleClusterAccess(ctx, report), -1);
  EXPECT_TRUE(ctx.kube.denied.empty());
  EXPECT_THAT(log.messages(), HasSubstr("无法确认权限 list pods:"));
  EXPECT_THAT(log.messages(), ::testing::Not(HasSubstr("权限预检通过")));
}

}  // namespace
}  // namespace pelorin
