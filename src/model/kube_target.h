// Which cluster the run's kubectl calls reach, and the permissions the run
// uses there.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace pelorin {

/// The kubectl target of a run: the values of --context and --kubeconfig.
/// An empty field leaves the choice to kubectl (its current context; the
/// KUBECONFIG variable or ~/.kube/config).
struct KubeTarget {
  std::string context;
  std::string kubeconfig;
  /// --kubectl-per-call: every call starts a kubectl process of its own,
  /// no kubectl proxy is started.
  bool perCall = false;
  /// The Unix socket of the run's kubectl proxy once it answers; empty while
  /// there is none (every call then starts a kubectl process).
  std::string proxySocket;
};

/// The cluster permissions a run uses, one per kind of request it makes.
enum class KubePermission {
  ListNodes,    ///< list nodes: the node list and capacities
  NodeProxy,    ///< get nodes/proxy: stats/summary and logs/messages
  ListPods,     ///< list pods: the target pods
  PodExec,      ///< create (and, over WebSocket, get) pods/exec
  ListEvents,   ///< list events: Warning events of unhealthy pods
  NodeMetrics,  ///< list nodes.metrics.k8s.io: kubectl top nodes
  PodMetrics,   ///< list pods.metrics.k8s.io: kubectl top pods
};

/// A run's reach into the cluster: the target of its kubectl calls and the
/// permissions the up-front check found missing there. The driver fills it
/// before any stage starts; a stage hands it to its work, which skips what
/// it may not do. A default one (tests) reaches kubectl's current context
/// and skips nothing.
struct KubeAccess {
  KubeTarget target;
  std::vector<KubePermission> denied;

  /// Whether the run may use `p` (it was not found missing).
  bool permits(KubePermission p) const {
    return std::find(denied.begin(), denied.end(), p) == denied.end();
  }
};

}  // namespace pelorin
