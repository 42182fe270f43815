#include "sampling/resource_sampler.h"

#include <map>

#include "exec/commands.h"
#include "exec/runner.h"
#include "sampling/resource_parse.h"

namespace pelorin {

namespace {

constexpr int64_t kTopTimeoutSec = 10;

std::string buildPodMetricKey(std::string_view ns, std::string_view name) {
  return std::string(ns) + "/" + std::string(name);
}

std::map<std::string, PodInfo*> buildPodMetricIndex(GlobalReport& report) {
  std::map<std::string, PodInfo*> index;
  for (PodInfo* pod : allPods(report)) index[buildPodMetricKey(pod->Namespace, pod->Name)] = pod;
  return index;
}

}  // namespace

void collectTopMetrics(GlobalReport& report) {
  std::map<std::string, PodInfo*> index = buildPodMetricIndex(report);

  for (const NodeUsage& row : parseTopNodes(runCmdWithTimeout(cmdTopNodes(), kTopTimeoutSec))) {
    if (!report.Nodes) break;
    auto it = report.Nodes->find(row.Name);
    if (it == report.Nodes->end()) continue;
    appendTo(it->second.CpuSeries, row.CpuPct);
    appendTo(it->second.MemSeries, row.MemPct);
  }

  for (const PodUsage& row : parseTopPods(runCmdWithTimeout(cmdTopPods(), kTopTimeoutSec))) {
    auto it = index.find(buildPodMetricKey(row.Namespace, row.Name));
    if (it == index.end()) continue;
    appendTo(it->second->CpuSeries, row.CpuMilli);
    appendTo(it->second->MemSeries, row.MemMiB);
  }
}

void recordIOSample(PodInfo& pod, const IOSample& s, double readTime) {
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
