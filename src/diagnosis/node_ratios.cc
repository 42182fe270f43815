/*
 * Sums the memory requests and limits of a node's pods and derives the node-wide ratios from those
 * sums.
 */
#include "diagnosis/node_ratios.h"

#include "diagnosis/series.h"

namespace pelorin {

NodeMemorySummary calcNodeMemorySummary(const NodeInfo& node) {
  NodeMemorySummary sums;
  if (!node.Pods) return sums;
  for (const auto& [name, pod] : *node.Pods) {
    sums.requestSum += pod.MemReq;
    sums.limitSum += pod.MemLim;
  }
  return sums;
}

NodeRatios nodeRatiosFrom(double limitReqRatio, double limitCapRatio) {
  // Limits of 2048 MiB over requests of 1024 MiB give 2.0 and 0.5; a zero ratio keeps its inverse
  // at 0.
  return {limitReqRatio, limitReqRatio > 0 ? 1 / limitReqRatio : 0, limitCapRatio};
}

NodeRatios calcNodeRatios(const NodeInfo& node) {
  NodeMemorySummary sums = calcNodeMemorySummary(node);
  return nodeRatiosFrom(calcRatio(sums.limitSum, sums.requestSum),
                        calcRatio(sums.limitSum, node.MemCapacityMiB));
}

}  // namespace pelorin
