// The verdict on one node from its own evidence: OS errors first, then the
// CPU, memory and disk watermarks.
#pragma once

#include <string>
#include <vector>

#include "diagnosis/findings.h"
#include "model/report.h"
#include "model/settings.h"

namespace pelorin {

struct NodeVerdict {
  std::string level;
  std::string message;
  std::vector<Finding> findings;  ///< the one behind `message`; none when healthy
};

/// "danger" / "底层OS报错" (code "node.os_error") when the node's OS log
/// matched; otherwise "warning" / "资源水位高" ("node.high_watermark") when
/// `CpuMaxPct`, `MemMaxPct` or `DiskUsagePct` is strictly above its threshold;
/// otherwise "success" / "节点健康" without a finding.
/// Expects `CpuMaxPct` and `MemMaxPct` to be filled already.
NodeVerdict assessNode(const NodeInfo& node, const PelorinConfig& cfg);

/// Every code a node finding can carry, in rule order.
std::vector<FindingCode> nodeFindingCodes();

/// The message of a node without findings.
inline constexpr const char* kNodeHealthyMsg = "节点健康";

}  // namespace pelorin
