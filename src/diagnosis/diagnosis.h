// Stage 5: levels, messages, rates and the flat rows.
#pragma once

#include <string>

#include "diagnosis/node_ratios.h"
#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// The configuration risk analysis that the diagnosis calls once per pod.
using ConfigRiskAnalyzer = ConfigCheck (*)(const PodInfo& pod, const NodeInfo& node,
                                           const NodeRatios& ratios);

/// Diagnoses every node and pod of `report` in place: node levels, messages
/// and findings, series extremes, I/O counters turned into KiB/s rates, each
/// pod's `ConfigCheck` (from analyzePodConfigRisk), pod levels, messages and
/// findings,
/// and one flat row per pod in `report.FlatMetrics`, "danger" rows first.
/// The run's start stamp and thresholds come from `ctx`.
/// Expects `report.FlatMetrics` to be empty on entry.
void buildStructuredData(GlobalReport& report, const RunContext& ctx);

/// The same with an explicit start stamp `timeStr`, thresholds and risk analysis.
void buildStructuredData(GlobalReport& report, const std::string& timeStr, const PelorinConfig& cfg,
                         ConfigRiskAnalyzer analyzeRisk);

}  // namespace pelorin
