/*
 * Walks the node map and each node's pod map to list or count target pods; an absent map of either
 * kind adds no pods.
 */
#include "model/report.h"

namespace pelorin {

std::vector<PodInfo*> allPods(GlobalReport& report) {
  std::vector<PodInfo*> pods;
  if (!report.Nodes) return pods;
  for (auto& [name, node] : *report.Nodes) {
    if (!node.Pods) continue;
    for (auto& [podName, pod] : *node.Pods) pods.push_back(&pod);
  }
  return pods;
}

size_t countPods(const GlobalReport& report) {
  size_t n = 0;
  if (!report.Nodes) return 0;
  for (const auto& [name, node] : *report.Nodes) n += node.Pods ? node.Pods->size() : 0;
  return n;
}

std::string_view jvmContainerOf(const PodInfo& pod) {
  // The view points into the pod's JVMConfig, so it lives only as long as the pod.
  return pod.JVMConfig ? std::string_view(pod.JVMConfig->ContainerName) : std::string_view();
}

}  // namespace pelorin
