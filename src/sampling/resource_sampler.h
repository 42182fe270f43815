// One resource sample: cluster usage through kubectl top, and the TCP,
// network, disk and file-system figures read inside a Java pod.
#pragma once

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
void collectTopMetrics(GlobalReport& report, const KubeAccess& kube = {}, std::string_view ns = {});

/// Records one parsed in-container sample on `pod`, read at `readTime`
/// (seconds on a monotonic clock), which goes to IOReadTimes beside the
/// series values. Its cpu.stat is left to the timeline's throttling windows.
void recordIOSample(PodInfo& pod, const IOSample& sample, double readTime);

}  // namespace pelorin
