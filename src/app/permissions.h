// The run's reach into the cluster, settled before discovery: which kubectl
// context it uses, and which of the permissions it needs the account lacks
// (one `kubectl auth can-i` per permission, all at once). What is missing is
// logged as a short table with the part of the report it costs, kept in the
// report, and skipped by the stages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/kube_target.h"
#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// One permission the run needs, as kubectl asks about it.
struct PermissionCheck {
  KubePermission permission;
  std::string_view verb;         ///< "list", "get", "create"
  std::string_view resource;     ///< with its group: "pods", "pods.metrics.k8s.io"
  std::string_view subresource;  ///< "exec", "proxy" or empty
  bool namespaced;               ///< asked in the target namespace when one is set
  std::string_view costs;        ///< the part of the report lost without it
};

/// The permissions a run needs, in the order they are logged. They are
/// exactly the rules of deploy/rbac.yaml.
const std::vector<PermissionCheck>& permissionChecks();

/// The check of `p` (every KubePermission has one).
const PermissionCheck& checkOf(KubePermission p);

/// "VERB RESOURCE[/SUBRESOURCE]", as in the table and the report.
std::string permissionText(const PermissionCheck& c);

/// The answer of `kubectl auth can-i` on standard output: true for "yes",
/// false for "no" (also "no - reason"), nothing for anything else (the
/// question did not reach the cluster).
std::optional<bool> canIAnswer(std::string_view output);

/// Asks every check of permissionChecks() through `kube`, at once, in
/// namespace `ns` for the namespaced ones (every namespace when `ns` is
/// empty). One answer per check, in table order.
std::vector<std::optional<bool>> askPermissions(const KubeTarget& kube, std::string_view ns);

/// The report's records for the checks answered "no" (`answers` in table order).
std::vector<MissingPermission> missingPermissions(const std::vector<std::optional<bool>>& answers,
                                                  std::string_view ns);

/// The log lines of the missing-permission table: a heading, then one line
/// per missing permission with what it costs. Empty when none is missing.
std::vector<std::string> missingPermissionTable(const std::vector<MissingPermission>& missing);

/// The exit status of a run whose account may not list the target pods.
inline constexpr int kNoPodListStatus = 4;

/// Settles the run's reach before discovery: names the context in the log
/// and in report.KubeContext (the --context value, else kubectl's current
/// context), asks the permissions, logs the table of missing ones, keeps
/// them in report.MissingPermissions and ctx.kube.denied. Returns -1 when
/// the run goes on, or kNoPodListStatus after logging why when it may not
/// list pods.
int settleClusterAccess(RunContext& ctx, GlobalReport& report);

}  // namespace pelorin
