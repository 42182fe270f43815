// The verdict on one node from its own evidence: OS errors first, then the
// CPU, memory and disk watermarks.
#pragma once

#include <string>

#include "model/report.h"
#include "model/settings.h"

namespace pelorin {

struct NodeVerdict {
  std::string level;
  std::string message;
};

/// "danger" / "底层OS报错" when the node's OS log matched; otherwise
/// "warning" / "资源水位高" when `CpuMax`, `MemMax` or `DiskUsagePct` is
/// strictly above its threshold; otherwise "success" / "节点健康".
/// Expects `CpuMax` and `MemMax` to be filled already.
NodeVerdict assessNode(const NodeInfo& node, const PelorinConfig& cfg);

}  // namespace pelorin
