// Where heap dumps and JVM error files land: which volume mount holds their
// directory, whether that volume outlives the pod, and whether the directory
// exists inside the running pod.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/k8s_shapes.h"
#include "model/kube_target.h"
#include "model/report.h"

namespace pelorin {

/// The mount that holds a directory, and the volume behind it.
struct VolumeMatch {
  K8sVolumeMount mount;
  K8sVolumeSpec volume;  ///< a record with only the mount's name when the pod lacks it
  bool matched = false;
};

/// Fills the mount, volume, type, reference, persistence and verdict fields
/// of both dump targets of `config` (HeapDump, ErrorFile) from the mounts of
/// the container that supplied the options and the pod's volumes. A target
/// without a directory is left empty. Does nothing when `config` is null.
void bindDumpVolumeInfo(JVMConfig* config, const std::vector<K8sVolumeMount>& mounts,
                        const std::vector<K8sVolumeSpec>& volumes);

/// The mount with the longest path that holds `targetPath` by whole path
/// elements (the earlier one on a tie); a mount at "/" never matches.
VolumeMatch matchVolumeForPath(std::string_view targetPath,
                               const std::vector<K8sVolumeMount>& mounts,
                               const std::vector<K8sVolumeSpec>& volumes);

/// The one-sentence verdict for a matched volume of type `volumeType`.
std::string buildDumpRiskMsg(bool persistent, std::string_view volumeType);

/// Checks the directory of each dump target (HeapDump, then ErrorFile) inside
/// the pod, in the container the options were found in
/// (`config->ContainerName`), and sets its `DirExists`. Does nothing when
/// `node` or `config` is null (the pod's node was not listed), leaving both
/// flags absent. The checks reach the cluster `kube` names.
void inspectPodJVMConfig(const NodeInfo* node, std::string_view ns, std::string_view podName,
                         JVMConfig* config, const KubeTarget& kube = {});

/// True when `path` exists in the pod's container `container` (the pod's
/// default container when empty): kubectl is started directly (no local
/// shell) and the path reaches the container's sh as a positional parameter;
/// 5-second limit. Logs the outcome. An empty path gives false without a
/// command.
bool checkPodPathExists(std::string_view ns, std::string_view podName, std::string_view container,
                        std::string_view path, const KubeTarget& kube = {});

}  // namespace pelorin
