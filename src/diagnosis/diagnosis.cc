/*
 * Runs the per-node and per-pod diagnosis over a whole report in place. For each node, its
 * extremes are filled and assessNode sets its level, message and findings, then calcNodeRatios
 * derives the ratios that all its pods share. Each pod then gets its extremes, I/O rates,
 * configuration check and assessment, and yields one flat row appended to the report. Rows are
 * stable-sorted by level once every node is done; the risk analysis is passed in as a function
 * pointer, and the RunContext overload supplies analyzePodConfigRisk.
 */
#include "diagnosis/diagnosis.h"

#include "diagnosis/config_risk.h"
#include "diagnosis/flat_metric.h"
#include "diagnosis/node_rules.h"
#include "diagnosis/pod_rules.h"
#include "diagnosis/series.h"

namespace pelorin {

namespace {

/// Fills the node's extremes (percent) from its series.
void fillExtremes(NodeInfo& n) {
  MinMax cpu = calcMinMax(n.CpuPctSeries);
  MinMax mem = calcMinMax(n.MemPctSeries);
  n.CpuMinPct = cpu.min;
  n.CpuMaxPct = cpu.max;
  n.MemMinPct = mem.min;
  n.MemMaxPct = mem.max;
}

/// Fills the pod's extremes (millicores, MiB) from its series.
void fillExtremes(PodInfo& p) {
  MinMax cpu = calcMinMax(p.CpuMilliSeries);
  MinMax mem = calcMinMax(p.MemMiBSeries);
  p.CpuMinMilli = cpu.min;
  p.CpuMaxMilli = cpu.max;
  p.MemMinMiB = mem.min;
  p.MemMaxMiB = mem.max;
}

void convertIORates(PodInfo& pod, int64_t intervalSec) {
  convertToRate(pod.NetRxSeries, pod.IOReadTimes, intervalSec);
  convertToRate(pod.NetTxSeries, pod.IOReadTimes, intervalSec);
  convertToRate(pod.DiskRSeries, pod.IOReadTimes, intervalSec);
  convertToRate(pod.DiskWSeries, pod.IOReadTimes, intervalSec);
}

FlatMetric diagnosePod(PodInfo& pod, const NodeInfo& node, const std::string& timeStr,
                       const NodeRatios& ratios, const PelorinConfig& cfg,
                       ConfigRiskAnalyzer analyzeRisk) {
  // Extremes and rates come before makeFlatMetric, which copies the min and max and takes the peak
  // of each rate series.
  fillExtremes(pod);
  convertIORates(pod, cfg.SampleInterval);
  // The check is stored on the pod before makeFlatMetric, whose copyConfigCheck reads it from
  // there.
  pod.ConfigCheck = analyzeRisk(pod, node, ratios);
  PodAssessment assessment = assessPod(pod, cfg);
  FlatMetric row = makeFlatMetric(node, pod, timeStr, ratios);
  // makeFlatMetric writes a default level and message; they are overwritten here and copied back
  // to the pod so row and pod agree.
  row.DiagLevel = assessment.level;
  row.DiagMsg = podMessage(assessment.tags);
  pod.DiagLevel = row.DiagLevel;
  pod.DiagMsg = row.DiagMsg;
  pod.Findings = std::move(assessment.findings);
  return row;
}

void diagnoseNode(NodeInfo& node, GlobalReport& report, const std::string& timeStr,
                  const PelorinConfig& cfg, ConfigRiskAnalyzer analyzeRisk) {
  // Extremes come first because analyzePodConfigRisk reads node.MemMaxPct, which is set here.
  fillExtremes(node);
  NodeVerdict verdict = assessNode(node, cfg);
  node.DiagLevel = verdict.level;
  node.DiagMsg = verdict.message;
  node.Findings = std::move(verdict.findings);

  NodeRatios ratios = calcNodeRatios(node);
  // A node without pods keeps its own diagnosis but adds no row.
  if (!node.Pods) return;
  for (auto& [name, pod] : *node.Pods) {
    appendTo(report.FlatMetrics, diagnosePod(pod, node, timeStr, ratios, cfg, analyzeRisk));
  }
}

}  // namespace

void buildStructuredData(GlobalReport& report, const std::string& timeStr, const PelorinConfig& cfg,
                         ConfigRiskAnalyzer analyzeRisk) {
  if (!report.Nodes) return;
  for (auto& [name, node] : *report.Nodes) diagnoseNode(node, report, timeStr, cfg, analyzeRisk);
  // Sorting happens once, after all rows exist; being stable, it keeps rows of equal level in
  // node-then-pod order.
  if (report.FlatMetrics) sortByLevel(*report.FlatMetrics);
}

void buildStructuredData(GlobalReport& report, const RunContext& ctx) {
  buildStructuredData(report, ctx.timeStr, ctx.config, analyzePodConfigRisk);
}

}  // namespace pelorin
