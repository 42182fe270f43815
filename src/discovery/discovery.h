// Stage 1: nodes and target pods of the cluster.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/k8s_shapes.h"
#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// Time limits of the discovery commands, in seconds. A command that passes
/// its limit is killed with the runner's time-out warning, and discovery goes
/// on with the output read so far.
struct DiscoveryLimits {
  /// Each of the node and pod listings: room for a pod list of some hundred
  /// megabytes over a slow link.
  int64_t listingSec = 120;
  /// One node's stats summary, like the other per-node commands.
  int64_t summarySec = 10;
  /// All nodes' summaries together: one summary asked for when less is
  /// left gets what is left, and none is asked for once it has passed.
  int64_t summariesStageSec = 30;
  /// All in-pod checks of the dump directories together (each 5 s): none
  /// starts once this has passed.
  int64_t pathChecksStageSec = 30;
  /// The summaries and the path checks each run on this many workers.
  size_t workers = 8;
};

/// Lists nodes and pods through kubectl and creates every node record and a
/// pod record for each pod that `cfg` targets: it matches TargetNamespace and
/// TargetPods and is bound to a node. A pod that matches but is bound to none
/// goes to report.UnscheduledPods instead (unscheduledPod). The kubectl calls
/// reach the cluster `kube` names; pods are listed in the target namespace
/// only when one is set. What `kube` does not permit is not asked for: the
/// node list, the nodes' stats summaries, the dump directory tests inside the
/// pods.
/// A node, or a target pod, whose name (or namespace, node or container
/// name) breaks the Kubernetes name rules is left out with a warning: no
/// command is ever run with it. The nodes' stats summaries and the pods'
/// dump directory checks run on limits.workers workers, each kind within its
/// own deadline for all.
void discoverTopology(GlobalReport& report, const PelorinConfig& cfg,
                      const DiscoveryLimits& limits = {}, const KubeAccess& kube = {});

/// The unscheduled pod `item` with the reason and message of its
/// PodScheduled condition when that is not "True" (empty when it has none).
UnscheduledPod unscheduledPod(const K8sPodItem& item);

/// The stage entry point: discoverTopology with the run's configuration.
void discoverTopologyJSON(GlobalReport& report, const RunContext& ctx);

/// The key under which a pod of namespace `ns` and name `name` goes into a
/// node's `pods` map: the pod name while no other pod of that name is on the
/// node, otherwise "NAMESPACE/NAME". When a second pod of a name arrives, the
/// first one's entry moves to its qualified key, so both stay. A pod of the
/// same namespace and name gets its existing key (and replaces the entry).
std::string podMapKey(std::map<std::string, PodInfo>& pods, std::string_view ns,
                      std::string_view name);

/// A Kubernetes quantity read as Kubernetes reads it, in its base unit times
/// 10^`extraExp10`: optional sign, digits with an optional decimal fraction
/// (at least one digit), then one suffix: binary Ki Mi Gi Ti Pi Ei, decimal
/// n u m "" k M G T P E, or a decimal exponent "e"/"E" with a signed integer
/// ("1e9", "129e6"). White space around the text is ignored, as when
/// Kubernetes decodes a quantity from JSON. Absent for any other form, and
/// for a negative or non-finite value: the API server refuses negative
/// requests, limits and capacities, so none describes a real resource.
std::optional<double> parseK8sQuantity(std::string_view q, int extraExp10);

/// Kubernetes CPU quantity ("250m", "2", "1.5", "2k") to millicores; 0 when unreadable.
double parseK8sCpu(std::string_view q);

/// Kubernetes memory quantity ("512Mi", "2Gi", "1G", "129e6", bytes) to MiB; 0 when unreadable.
double parseK8sMem(std::string_view q);

/// Seconds since the epoch of an RFC 3339 time ("2026-12-16T08:02:41Z",
/// fractional seconds and a numeric offset allowed); absent for any other text.
std::optional<int64_t> rfc3339Epoch(std::string_view t);

/// RFC 3339 time to local "YYYY-MM-DD HH:MM:SS"; unreadable text is returned trimmed.
std::string formatDisplayTime(std::string_view t);

}  // namespace pelorin
