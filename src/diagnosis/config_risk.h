// Configuration risk of one target pod: request/limit ratios, JVM sizes
// against the container's memory, and two verdicts on the pod's node.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/node_ratios.h"
#include "model/report.h"

namespace pelorin {

/// A level ("success", "warning" or "danger") with its message.
struct RiskVerdict {
  std::string level;
  std::string message;
};

/// Scores `pod` against its node, whose memory ratios are `ratios` (see
/// calcNodeRatios). Only `node.MemMaxPct` is read.
/// Logs the findings (or the all-clear line) for the pod and returns the new
/// record, whose `Findings` pair with its `Messages` one to one (each the
/// code and evidence of the rule behind the message, the level left empty);
/// the caller stores it in `pod.ConfigCheck`.
ConfigCheck analyzePodConfigRisk(const PodInfo& pod, const NodeInfo& node,
                                 const NodeRatios& ratios);

/// Verdict on how much the node's target pods request compared with their
/// limits; `nodeRequestLimitRatio` is requests / limits (0 when unknown).
RiskVerdict evaluateNodeGuaranteeRisk(double nodeRequestLimitRatio);

/// Verdict on the node's limit sum against its memory capacity.
RiskVerdict evaluateNodeCapacityRisk(double nodeLimitCapacityRatio);

/// The code of every configuration rule ("config.<rule>"), in rule order.
std::vector<std::string_view> configRiskCodes();

/// The code of a configuration message that has no paired finding (a check
/// made other than by analyzePodConfigRisk).
inline constexpr std::string_view kUnclassifiedConfigCode = "config.unclassified";

/// The first occurrence of each text, in order, without empty or blank texts.
std::vector<std::string> deduplicateStrings(const std::vector<std::string>& values);

}  // namespace pelorin
