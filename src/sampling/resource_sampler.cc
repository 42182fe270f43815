/*
 * Feeds one round of samples into the report's per-node and per-pod series. collectTopMetrics
 * matches kubectl top rows to report entries by node name and by "namespace/name" through an index
 * built once per call. recordIOSample writes one parsed in-container sample onto its pod.
 */
#include "sampling/resource_sampler.h"

#include <map>

#include "exec/commands.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "sampling/resource_parse.h"
#include "util/text.h"

namespace pelorin {

namespace {

constexpr int64_t kTopTimeoutSec = 10;

std::string buildPodMetricKey(std::string_view ns, std::string_view name) {
  return std::string(ns) + "/" + std::string(name);
}

std::map<std::string, PodInfo*> buildPodMetricIndex(GlobalReport& report) {
  std::map<std::string, PodInfo*> index;
  // A later pod with the same namespace and name replaces the earlier one in the index.
  for (PodInfo* pod : allPods(report)) index[buildPodMetricKey(pod->Namespace, pod->Name)] = pod;
  return index;
}

/// The rows of `kubectl top pods -n NS`, which leave out the NAMESPACE
/// column that the listing of every namespace starts with, with `ns` put
/// back in front of each, so that one parser reads both.
std::string withNamespaceColumn(std::string_view rows, std::string_view ns) {
  std::string out;
  for (std::string_view line : splitOn(rows, "\n"))
    if (!trimSpace(line).empty()) out += std::string(ns) + " " + std::string(line) + "\n";
  return out;
}

}  // namespace

void collectTopMetrics(GlobalReport& report, const KubeAccess& kube, std::string_view ns) {
  std::map<std::string, PodInfo*> index = buildPodMetricIndex(report);

  std::string nodeRows;
  if (kube.permits(KubePermission::NodeMetrics))
    nodeRows = runKube(cmdTopNodes(kube.target), kTopTimeoutSec);
  for (const NodeUsage& row : parseTopNodes(nodeRows)) {
    // With no node map in the report, no row can match.
    if (!report.Nodes) break;
    auto it = report.Nodes->find(row.Name);
    if (it == report.Nodes->end()) continue;
    appendTo(it->second.CpuPctSeries, row.CpuPct);
    appendTo(it->second.MemPctSeries, row.MemPct);
  }

  std::string podRows;
  if (kube.permits(KubePermission::PodMetrics))
    podRows = runKube(cmdTopPods(kube.target, ns), kTopTimeoutSec);
  if (!ns.empty()) podRows = withNamespaceColumn(podRows, ns);
  for (const PodUsage& row : parseTopPods(podRows)) {
    auto it = index.find(buildPodMetricKey(row.Namespace, row.Name));
    if (it == index.end()) continue;
    appendTo(it->second->CpuMilliSeries, row.CpuMilli);
    appendTo(it->second->MemMiBSeries, row.MemMiB);
  }
}

void recordIOSample(PodInfo& pod, const IOSample& s, double readTime) {
  // TCP counts and disk use keep only the latest value, while each series and IOReadTimes gain one
  // entry, so they stay index-aligned.
  pod.TcpEst = s.tcp.established;
  pod.TcpWait = s.tcp.closeWait;
  appendTo(pod.NetRxSeries, s.net.in);
  appendTo(pod.NetTxSeries, s.net.out);
  appendTo(pod.DiskRSeries, s.disk.in);
  appendTo(pod.DiskWSeries, s.disk.out);
  pod.DiskUsagePct = s.diskUsagePct;
  appendTo(pod.IOReadTimes, readTime);
}

}  // namespace pelorin
