// One resource sample: cluster usage through kubectl top, and the TCP,
// network, disk and file-system figures read inside every Java pod.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "model/kube_target.h"
#include "model/report.h"
#include "sampling/resource_parse.h"

namespace pelorin {

/// Appends one CPU and memory value to the series of every node and every
/// target pod that the two kubectl top listings name (pods matched by
/// namespace and name). The pods are listed in namespace `ns` only when it
/// is set; a listing that `kube` does not permit is not asked for.
void collectTopMetrics(GlobalReport& report, const KubeAccess& kube = {},
                       std::string_view ns = {});

/// Runs the in-container sample in every pod of `pods` whose IsJava is true
/// (at most 20 at once), in the container of its JVM: replaces TcpEst,
/// TcpWait and DiskUsagePct, appends to the four byte-counter series and
/// to IOReadTimes (the midpoint of the exec on the monotonic clock), and
/// records a readable cpu.stat (recordCpuStat). A pod whose output lacks the
/// section separators records nothing in this sample.
///
/// When `throttleReadsBefore` is given, a cpu.stat whose exec ended at or
/// after that time (monotonicSeconds) is not recorded: the JDK tools that run
/// inside the JVM's container from then on use the container's own CPU quota,
/// and the throttling they cause is not the workload's.
/// The execs reach the cluster `kube` names.
void collectDeepIOSeries(const std::vector<PodInfo*>& pods,
                         const std::atomic<double>* throttleReadsBefore = nullptr,
                         const KubeTarget& kube = {});

/// Records one parsed in-container sample on `pod`, read at `readTime`
/// (seconds on a monotonic clock), which goes to IOReadTimes beside the
/// series values. A sample whose cpu.stat was unknown leaves the throttling
/// fields as they are, and so does one taken with `withCpuStat` false.
void recordIOSample(PodInfo& pod, const IOSample& sample, double readTime,
                    bool withCpuStat = true);

/// Records one cpu.stat read: the first one stays FirstCpuStat, each one
/// becomes LastCpuStat, and CpuThrottledPct / CpuThrottledMsPerS are set from
/// the two (calcCpuThrottle), or cleared when that window is unknown.
void recordCpuStat(PodInfo& pod, const CpuStatCounters& counters, double readTime);

}  // namespace pelorin
