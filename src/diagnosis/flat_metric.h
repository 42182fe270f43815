// The flat per-pod row of metrics.json and metrics.csv.
#pragma once

#include <string>
#include <vector>

#include "diagnosis/node_ratios.h"
#include "model/report.h"

namespace pelorin {

/// The row of `pod` on `node` before any rule is applied: identity, usage,
/// rates (the peak of each converted I/O series), JVM figures, the node's
/// `ratios` and memory pressure, and the pod's `ConfigCheck` when it has
/// one. Level "success", message "运行平稳".
/// Expects the pod's extremes and rates to be computed already.
FlatMetric makeFlatMetric(const NodeInfo& node, const PodInfo& pod, const std::string& timeStr,
                          const NodeRatios& ratios);

/// Orders rows by level, "danger" first, then "warning", then "success";
/// rows of one level keep their relative order.
void sortByLevel(std::vector<FlatMetric>& rows);

}  // namespace pelorin
