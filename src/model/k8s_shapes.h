// The parts of the kubectl JSON that discovery and the JVM inspection read.
// Their decoders are in discovery/k8s_decode.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin {

// ---- node listing: kubectl get nodes -o json ----

struct K8sNodeItem {
  std::string Name;                             ///< metadata.name
  std::map<std::string, std::string> Capacity;  ///< status.capacity ("cpu", "memory")
};

struct K8sNodeList {
  std::vector<K8sNodeItem> Items;
};

// ---- kubelet stats summary of one node ----

struct K8sNodeSummary {
  uint64_t CapacityBytes = 0;  ///< node.fs.capacityBytes
  uint64_t UsedBytes = 0;      ///< node.fs.usedBytes
};

// ---- pod listing: kubectl get pods -A -o json ----

struct K8sEnvVar {
  std::string Name;
  std::string Value;  ///< literal value only; a valueFrom entry leaves it empty
};

struct K8sVolumeMount {
  std::string Name;
  std::string MountPath;
};

struct K8sContainerResources {
  std::map<std::string, std::string> Requests;
  std::map<std::string, std::string> Limits;
};

struct K8sContainerSpec {
  std::string Name;
  std::vector<std::string> Command;
  std::vector<std::string> Args;
  std::vector<K8sEnvVar> Env;
  std::vector<K8sVolumeMount> VolumeMounts;
  K8sContainerResources Resources;
};

struct K8sVolumeSpec {
  struct HostPathSource {
    std::string Path;
  };
  struct ClaimSource {
    std::string ClaimName;
  };
  struct EmptyDirSource {};
  struct ConfigMapSource {
    std::string Name;
  };
  struct SecretSource {
    std::string SecretName;
  };

  std::string Name;
  std::optional<HostPathSource> HostPath;
  std::optional<ClaimSource> PersistentVolumeClaim;
  std::optional<EmptyDirSource> EmptyDir;  ///< only its presence counts
  std::optional<ConfigMapSource> ConfigMap;
  std::optional<SecretSource> Secret;
};

/// state.running of a container status.
struct K8sRunningState {
  std::string StartedAt;
};

/// lastState.terminated of a container status.
struct K8sTerminatedState {
  int64_t ExitCode = 0;
  std::string Reason;
};

/// state.waiting of a container status.
struct K8sWaitingState {
  std::string Reason;  ///< CrashLoopBackOff, ImagePullBackOff, ...
};

struct K8sContainerStatus {
  std::string Name;
  int64_t RestartCount = 0;
  std::optional<K8sRunningState> StateRunning;            ///< state.running
  std::optional<K8sTerminatedState> LastStateTerminated;  ///< lastState.terminated
  std::optional<K8sWaitingState> StateWaiting;            ///< state.waiting
};

/// One entry of status.conditions ("PodScheduled", "Ready", ...).
struct K8sPodCondition {
  std::string Type;
  std::string Status;  ///< "True", "False" or "Unknown"
  std::string Reason;
  std::string Message;
};

struct K8sPodItem {
  std::string Name;                          ///< metadata.name
  std::string Namespace;                     ///< metadata.namespace
  std::string NodeName;                      ///< spec.nodeName; empty while unscheduled
  std::vector<K8sContainerSpec> Containers;  ///< spec.containers (init containers are not read)
  std::vector<K8sVolumeSpec> Volumes;        ///< spec.volumes
  std::string Phase;                         ///< status.phase
  std::vector<K8sContainerStatus> ContainerStatuses;  ///< status.containerStatuses
  std::vector<K8sPodCondition> Conditions;            ///< status.conditions
};

// ---- Warning events: kubectl get events [-n NS | -A] -o json ----

struct K8sEventItem {
  std::string Namespace;  ///< involvedObject.namespace
  std::string Kind;       ///< involvedObject.kind
  std::string Name;       ///< involvedObject.name
  std::string Type;       ///< "Warning" or "Normal"
  std::string Reason;
  std::string Message;
};

struct K8sEventList {
  std::vector<K8sEventItem> Items;
};

struct K8sPodList {
  std::vector<K8sPodItem> Items;
};

}  // namespace pelorin
