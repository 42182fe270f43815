#include "diagnosis/node_rules.h"

#include "diagnosis/levels.h"

namespace pelorin {

NodeVerdict assessNode(const NodeInfo& node, const PelorinConfig& cfg) {
  if (node.HasError) return {std::string(kLevelDanger), "底层OS报错"};
  bool highWatermark = node.CpuMax > cfg.NodeCpuDangerPct || node.MemMax > cfg.NodeMemDangerPct ||
                       node.DiskUsagePct > cfg.NodeDiskDangerPct;
  if (highWatermark) return {std::string(kLevelWarning), "资源水位高"};
  return {std::string(kLevelSuccess), "节点健康"};
}

}  // namespace pelorin
