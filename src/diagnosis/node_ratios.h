// The node-wide memory ratios that every pod of a node is scored against and
// that its rows repeat.
#pragma once

#include "model/report.h"

namespace pelorin {

/// Request and limit memory sums (MiB) over the target pods of one node.
struct NodeMemorySummary {
  double requestSum = 0;
  double limitSum = 0;
};

/// Sums `MemReq` and `MemLim` over every pod of `node`.
NodeMemorySummary calcNodeMemorySummary(const NodeInfo& node);

/// The node's memory ratios, each computed once (by nodeRatiosFrom) and read
/// by the configuration check and the flat rows alike.
struct NodeRatios {
  double limitReqRatio = 0;  ///< limit sum / request sum; 0 without requests
  double reqLimitRatio = 0;  ///< 1 / limitReqRatio; 0 when that is 0
  double limitCapRatio = 0;  ///< limit sum / node memory capacity; 0 without capacity
};

/// The ratios from the two independent ones; the request/limit ratio is the
/// inverse of `limitReqRatio` (0 when that is not above 0).
NodeRatios nodeRatiosFrom(double limitReqRatio, double limitCapRatio);

/// The ratios of `node` from its pods' memory sums and its capacity.
NodeRatios calcNodeRatios(const NodeInfo& node);

}  // namespace pelorin
