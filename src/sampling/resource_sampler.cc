#include "sampling/resource_sampler.h"

#include <chrono>
#include <map>

#include "exec/commands.h"
#include "exec/runner.h"
#include "sampling/cpu_throttle.h"
#include "sampling/mono_clock.h"
#include "sampling/resource_parse.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {

namespace {

constexpr int64_t kTopTimeoutSec = 10;
constexpr int64_t kPodSampleTimeoutSec = 5;
constexpr size_t kPodSampleWorkers = 20;

std::string buildPodMetricKey(std::string_view ns, std::string_view name) {
  return std::string(ns) + "/" + std::string(name);
}

std::map<std::string, PodInfo*> buildPodMetricIndex(GlobalReport& report) {
  std::map<std::string, PodInfo*> index;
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
    nodeRows = runCmdWithTimeout(cmdTopNodes(kube.target), kTopTimeoutSec);
  for (const NodeUsage& row : parseTopNodes(nodeRows)) {
    if (!report.Nodes) break;
    auto it = report.Nodes->find(row.Name);
    if (it == report.Nodes->end()) continue;
    appendTo(it->second.CpuPctSeries, row.CpuPct);
    appendTo(it->second.MemPctSeries, row.MemPct);
  }

  std::string podRows;
  if (kube.permits(KubePermission::PodMetrics))
    podRows = runCmdWithTimeout(cmdTopPods(kube.target, ns), kTopTimeoutSec);
  if (!ns.empty()) podRows = withNamespaceColumn(podRows, ns);
  for (const PodUsage& row : parseTopPods(podRows)) {
    auto it = index.find(buildPodMetricKey(row.Namespace, row.Name));
    if (it == index.end()) continue;
    appendTo(it->second->CpuMilliSeries, row.CpuMilli);
    appendTo(it->second->MemMiBSeries, row.MemMiB);
  }
}

void recordIOSample(PodInfo& pod, const IOSample& s, double readTime, bool withCpuStat) {
  pod.TcpEst = s.tcp.established;
  pod.TcpWait = s.tcp.closeWait;
  appendTo(pod.NetRxSeries, s.net.in);
  appendTo(pod.NetTxSeries, s.net.out);
  appendTo(pod.DiskRSeries, s.disk.in);
  appendTo(pod.DiskWSeries, s.disk.out);
  pod.DiskUsagePct = s.diskUsagePct;
  appendTo(pod.IOReadTimes, readTime);
  if (s.cpuStat && withCpuStat) recordCpuStat(pod, *s.cpuStat, readTime);
}

void recordCpuStat(PodInfo& pod, const CpuStatCounters& counters, double readTime) {
  PodInfo::CpuStatRead read{counters.periods, counters.throttled, counters.throttledMs, readTime};
  if (!pod.FirstCpuStat) pod.FirstCpuStat = read;
  pod.LastCpuStat = read;
  std::optional<CpuThrottle> t = calcCpuThrottle(*pod.FirstCpuStat, read);
  pod.CpuThrottledPct = t ? std::optional<double>(t->pct) : std::nullopt;
  pod.CpuThrottledMsPerS = t ? std::optional<double>(t->msPerS) : std::nullopt;
}

void collectDeepIOSeries(const std::vector<PodInfo*>& pods,
                         const std::atomic<double>* throttleReadsBefore, const KubeTarget& kube) {
  std::vector<PodInfo*> javaPods;
  for (PodInfo* p : pods)
    if (p->IsJava) javaPods.push_back(p);
  ProgressTask progress("Pod IO 采样");
  forEachBounded(javaPods.size(), kPodSampleWorkers, [&](size_t i) {
    PodInfo& pod = *javaPods[i];
    const double start = monotonicSeconds();
    std::string out = runCmdWithTimeout(
        cmdPodIOSample(kube, pod.Name, pod.Namespace, jvmContainerOf(pod)), kPodSampleTimeoutSec);
    // The files are read somewhere inside the exec; its midpoint is the
    // closest estimate, off by at most half the exec's own time.
    const double end = monotonicSeconds();
    const double readTime = (start + end) / 2;
    const bool beforeTools = !throttleReadsBefore || end < throttleReadsBefore->load();
    if (std::optional<IOSample> sample = parseIOSample(out))
      recordIOSample(pod, *sample, readTime, beforeTools);
  });
}

}  // namespace pelorin
