/*
 * Checks which cluster permissions the run's kubectl identity holds before collecting.
 * permissionChecks lists seven verb/resource pairs and askPermissions asks kubectl auth can-i
 * about all of them in parallel. missingPermissions and missingPermissionTable turn explicit
 * refusals into report entries and log lines. settleClusterAccess ties these together and adds the
 * refusals to ctx.kube.denied; it returns kNoPodListStatus when listing pods is not permitted,
 * else -1.
 */
#include "app/permissions.h"

#include <algorithm>

#include <fmt/format.h>

#include "exec/commands.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "util/log.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {
namespace {

// This timeout in seconds applies to each can-i call and to the current-context lookup.
constexpr int64_t kAccessTimeoutSec = 10;

/// The width of the permission column of the table (the longest text fits).
constexpr size_t kPermissionColumn = 28;

}  // namespace

const std::vector<PermissionCheck>& permissionChecks() {
  // Rows marked true are asked in the target namespace; the others are asked without a namespace.
  static const std::vector<PermissionCheck> checks = {
      {KubePermission::ListNodes, "list", "nodes", "", false, "节点列表与节点 CPU/内存容量"},
      {KubePermission::NodeProxy, "get", "nodes", "proxy", false, "节点磁盘用量与节点 OS 日志"},
      {KubePermission::ListPods, "list", "pods", "", true, "目标 Pod 列表 (无法继续诊断)"},
      {KubePermission::PodExec, "create", "pods", "exec", true,
       "Pod 内采样: Java PID、线程/GC/堆快照、网络/磁盘/TCP 与 dump 目录检查"},
      {KubePermission::ListEvents, "list", "events", "", true, "目标 Pod 的 Warning 事件"},
      {KubePermission::NodeMetrics, "list", "nodes.metrics.k8s.io", "", false,
       "节点 CPU/内存曲线 (kubectl top nodes)"},
      {KubePermission::PodMetrics, "list", "pods.metrics.k8s.io", "", true,
       "Pod CPU/内存曲线 (kubectl top pods)"},
  };
  return checks;
}

const PermissionCheck& checkOf(KubePermission p) {
  for (const PermissionCheck& c : permissionChecks())
    if (c.permission == p) return c;
  return permissionChecks().front();  // unreachable: every permission has a row
}

std::string permissionText(const PermissionCheck& c) {
  if (c.subresource.empty()) return fmt::format("{} {}", c.verb, c.resource);
  return fmt::format("{} {}/{}", c.verb, c.resource, c.subresource);
}

// Only the first word decides: "yes" or "no". Empty output, or any other first word, gives
// nullopt, meaning unknown.
std::optional<bool> canIAnswer(std::string_view output) {
  std::vector<std::string_view> words = splitWords(output);
  if (words.empty()) return std::nullopt;
  if (words[0] == "yes") return true;
  if (words[0] == "no") return false;
  return std::nullopt;
}

std::vector<std::optional<bool>> askPermissions(const KubeTarget& kube, std::string_view ns) {
  const std::vector<PermissionCheck>& checks = permissionChecks();
  std::vector<std::optional<bool>> answers(checks.size());
  // One task runs per check, and each writes only its own slot of answers, so no lock is needed.
  forEachBounded(checks.size(), checks.size(), [&](size_t i) {
    const PermissionCheck& c = checks[i];
    std::string_view scope = c.namespaced ? ns : std::string_view();
    answers[i] =
        canIAnswer(runKubeDirect(argvAuthCanI(kube, c.verb, c.resource, c.subresource, scope),
                                 kAccessTimeoutSec)
                       .output);
  });
  return answers;
}

std::vector<MissingPermission> missingPermissions(const std::vector<std::optional<bool>>& answers,
                                                  std::string_view ns) {
  std::vector<MissingPermission> out;
  const std::vector<PermissionCheck>& checks = permissionChecks();
  for (size_t i = 0; i < checks.size() && i < answers.size(); ++i) {
    // Only an explicit "no" counts as missing; unknown answers are treated as granted.
    if (answers[i] != false) continue;
    const PermissionCheck& c = checks[i];
    out.push_back({c.permission,
                   permissionText(c),
                   c.namespaced ? std::string(ns) : "",
                   std::string(c.costs),
                   {}});
  }
  return out;
}

std::vector<std::string> missingPermissionTable(const std::vector<MissingPermission>& missing) {
  if (missing.empty()) return {};
  std::vector<std::string> lines;
  lines.push_back(
      fmt::format("  ├─ ⚠️ [权限] 缺少 {} 项权限，以下报告内容将缺失:",
                  missing.size()));
  for (size_t i = 0; i < missing.size(); ++i) {
    const MissingPermission& m = missing[i];
    std::string where = m.Namespace.empty() ? "" : fmt::format(" -n {}", m.Namespace);
    // The permission text plus its " -n NS" is left-aligned in 28 columns. The last row gets "└"
    // and the others "├".
    lines.push_back(fmt::format("  {}─ {:<{}} {}", i + 1 == missing.size() ? "└" : "├",
                                m.Permission + where, kPermissionColumn, m.Costs));
  }
  return lines;
}

namespace {

/// The context the run's calls use: the --context value, else kubectl's
/// current context (empty when kubectl names none).
std::string contextInUse(const KubeTarget& kube) {
  if (!kube.context.empty()) return kube.context;
  return std::string(trimSpace(runCmdWithTimeout(cmdCurrentContext(kube), kAccessTimeoutSec)));
}

}  // namespace

int settleClusterAccess(RunContext& ctx, GlobalReport& report) {
  report.KubeContext = contextInUse(ctx.kube.target);
  logf(" 🎯 kubectl 上下文: {}", report.KubeContext.empty() ? "(未知)" : report.KubeContext);
  logLine(" 🔐 权限预检 (kubectl auth can-i)...");
  const std::string& ns = ctx.config.TargetNamespace;
  std::vector<std::optional<bool>> answers = askPermissions(ctx.kube.target, ns);
  const std::vector<PermissionCheck>& checks = permissionChecks();
  // answers has one slot per check, because askPermissions sizes it from the same table.
  for (size_t i = 0; i < checks.size(); ++i)
    if (!answers[i])
      logf(
          "  ├─ ⚠️ [警告] 无法确认权限 {}: kubectl auth can-i 无应答，按已授权继续",
          permissionText(checks[i]));
  report.MissingPermissions = missingPermissions(answers, ns);
  for (const MissingPermission& m : report.MissingPermissions) ctx.kube.denied.push_back(m.Which);
  for (const std::string& line : missingPermissionTable(report.MissingPermissions)) logLine(line);
  // A single unknown answer suppresses the pass line even when nothing is missing.
  if (std::all_of(answers.begin(), answers.end(), [](auto a) { return a == true; }))
    logLine("  └─ ✅ 权限预检通过。");
  if (!ctx.kube.permits(KubePermission::ListPods)) {
    logf("❌ [错误] 当前账号无权列出目标 Pod ({})，无法诊断。所需权限见 deploy/rbac.yaml。",
         permissionText(checkOf(KubePermission::ListPods)) +
             (ns.empty() ? std::string(" -A") : " -n " + ns));
    // Any status >= 0 makes runMain return it at once; -1 lets the run continue.
    return kNoPodListStatus;
  }
  return -1;
}

}  // namespace pelorin
