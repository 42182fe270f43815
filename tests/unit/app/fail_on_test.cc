// --fail-on: which records count, the status and the closing log line.
#include "app/fail_on.h"

#include <gtest/gtest.h>

#include "support/kit.h"

namespace pelorin {
namespace {

/// A report of node-a (level `nodeLevel`) with one pod per level of `podLevels`.
GlobalReport reportWith(const std::string& nodeLevel, const std::vector<std::string>& podLevels) {
  // Nodes is emplaced so the node map exists even when podLevels is empty. Pods are named p0, p1
  // and so on, in the order of podLevels.
  GlobalReport r;
  r.Nodes.emplace();
  for (size_t i = 0; i < podLevels.size(); ++i)
    pelorin::testing::addPod(r, "node-a", "shop", "p" + std::to_string(i)).DiagLevel = podLevels[i];
  // operator[] creates node-a if addPod has not already done so. Name and level are set after the
  // pods are added.
  NodeInfo& node = (*r.Nodes)["node-a"];
  node.Name = "node-a";
  node.DiagLevel = nodeLevel;
  return r;
}

// Levels rank success below warning below danger. A record at or above the --fail-on level gives
// status 3. An empty failOn gives status 0 and no line, even when records are at danger.
TEST(FailOn, StatusByTheWorstLevel) {
  struct Case {
    std::string failOn, nodeLevel;
    std::vector<std::string> pods;
    int status;
    std::string line;
  } cases[] = {
      {"", "danger", {"danger"}, 0, ""},  // not asked: today's status
      {"danger",
       "success",
       {"success", "warning"},
       0,
       " ✅ --fail-on danger: 没有节点或 Pod 达到 danger 或更高级别，退出码 0"},
      {"danger",
       "success",
       {"warning", "danger"},
       3,
       " ⛔ --fail-on danger: 0 个节点、1 个 Pod 达到 danger 或更高级别 (shop/p1)，退出码 3"},
      {"danger",
       "danger",
       {"success"},
       3,
       " ⛔ --fail-on danger: 1 个节点、0 个 Pod 达到 danger 或更高级别 (node-a)，退出码 3"},
      {"warning",
       "warning",
       {"success", "warning", "danger"},
       3,
       " ⛔ --fail-on warning: 1 个节点、2 个 Pod 达到 warning 或更高级别 (node-a, shop/p1, shop/p2)，退出码 3"},
      {"warning",
       "success",
       {"success"},
       0,
       " ✅ --fail-on warning: 没有节点或 Pod 达到 warning 或更高级别，退出码 0"},
      {"warning",
       "success",
       {},
       0,
       " ✅ --fail-on warning: 没有节点或 Pod 达到 warning 或更高级别，退出码 0"},
      {"warning",
       "warning",
       {"danger", "danger", "danger", "danger", "danger", "danger"},
       3,
       " ⛔ --fail-on warning: 1 个节点、6 个 Pod 达到 warning 或更高级别 "
       "(node-a, shop/p0, shop/p1, shop/p2, shop/p3, …)，退出码 3"},
  };
  for (const auto& c : cases) {
    FailOnVerdict v = failOnVerdict(reportWith(c.nodeLevel, c.pods), c.failOn);
    EXPECT_EQ(v.status, c.status) << c.line;
    EXPECT_EQ(v.line, c.line);
  }
}

// Pods are named namespace/name, so two db-0 pods in different namespaces stay distinct. A
// warning-level pod is left out of the danger list.
TEST(FailOn, PodsNamedByNamespaceAndName) {
  GlobalReport r = reportWith("success", {});
  pelorin::testing::addPod(r, "node-b", "billing", "db-0").DiagLevel = "danger";
  pelorin::testing::addPod(r, "node-c", "ledger", "db-0").DiagLevel = "warning";
  SevereRecords danger = recordsAtOrAbove(r, "danger");
  EXPECT_EQ(danger.pods, (std::vector<std::string>{"billing/db-0"}));
  SevereRecords warning = recordsAtOrAbove(r, "warning");
  EXPECT_EQ(warning.pods.size(), 2u);
  EXPECT_TRUE(warning.nodes.empty());
  // A default GlobalReport has Nodes unset, and it must yield no records rather than fail.
  EXPECT_TRUE(recordsAtOrAbove(GlobalReport{}, "warning").pods.empty());  // no node listed
}

}  // namespace
}  // namespace pelorin
