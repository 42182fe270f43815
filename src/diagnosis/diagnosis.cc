#include "diagnosis/diagnosis.h"

#include "diagnosis/flat_metric.h"
#include "diagnosis/node_rules.h"
#include "diagnosis/pod_rules.h"
#include "diagnosis/series.h"
#include "jvmconfig/config_risk.h"

namespace pelorin {

namespace {

void fillExtremes(PodInfo& pod) {
  MinMax cpu = calcMinMax(pod.CpuSeries);
  MinMax mem = calcMinMax(pod.MemSeries);
  pod.CpuMin = cpu.min;
  pod.CpuMax = cpu.max;
  pod.MemMin = mem.min;
  pod.MemMax = mem.max;
}

void convertIORates(PodInfo& pod, int64_t intervalSec) {
  convertToRate(pod.NetRxSeries, intervalSec);
  convertToRate(pod.NetTxSeries, intervalSec);
  convertToRate(pod.DiskRSeries, intervalSec);
  convertToRate(pod.DiskWSeries, intervalSec);
}

FlatMetric diagnosePod(PodInfo& pod, const NodeInfo& node, const std::string& timeStr,
                       const NodeRatios& ratios, const PelorinConfig& cfg,
                       ConfigRiskAnalyzer analyzeRisk) {
  fillExtremes(pod);
  convertIORates(pod, cfg.SampleInterval);
  pod.ConfigCheck = analyzeRisk(pod, node, ratios.limitReqRatio, ratios.limitCapRatio);
  PodAssessment assessment = assessPod(pod, cfg);
  FlatMetric row = makeFlatMetric(node, pod, timeStr, ratios);
  row.DiagLevel = assessment.level;
  row.DiagMsg = podMessage(assessment.tags);
  pod.DiagLevel = row.DiagLevel;
  pod.DiagMsg = row.DiagMsg;
  return row;
}

void diagnoseNode(NodeInfo& node, GlobalReport& report, const std::string& timeStr,
                  const PelorinConfig& cfg, ConfigRiskAnalyzer analyzeRisk) {
  MinMax cpu = calcMinMax(node.CpuSeries);
  MinMax mem = calcMinMax(node.MemSeries);
  node.CpuMin = cpu.min;
  node.CpuMax = cpu.max;
  node.MemMin = mem.min;
  node.MemMax = mem.max;
  NodeVerdict verdict = assessNode(node, cfg);
  node.DiagLevel = verdict.level;
  node.DiagMsg = verdict.message;

  NodeMemorySummary sums = calcNodeMemorySummary(node);
  NodeRatios ratios{calcRatio(sums.limitSum, sums.requestSum),
                    calcRatio(sums.requestSum, sums.limitSum),
                    calcRatio(sums.limitSum, node.MemCapacity)};
  if (!node.Pods) return;
  for (auto& [name, pod] : *node.Pods) {
    appendTo(report.FlatMetrics, diagnosePod(pod, node, timeStr, ratios, cfg, analyzeRisk));
  }
}

}  // namespace

NodeMemorySummary calcNodeMemorySummary(const NodeInfo& node) {
  NodeMemorySummary sums;
  if (!node.Pods) return sums;
  for (const auto& [name, pod] : *node.Pods) {
    sums.requestSum += pod.MemReq;
    sums.limitSum += pod.MemLim;
  }
  return sums;
}

void buildStructuredData(GlobalReport& report, const std::string& timeStr,
                         const PelorinConfig& cfg, ConfigRiskAnalyzer analyzeRisk) {
  if (!report.Nodes) return;
  for (auto& [name, node] : *report.Nodes) diagnoseNode(node, report, timeStr, cfg, analyzeRisk);
  if (report.FlatMetrics) sortByLevel(*report.FlatMetrics);
}

void buildStructuredData(GlobalReport& report, const std::string& timeStr) {
  buildStructuredData(report, timeStr, config, analyzePodConfigRisk);
}

}  // namespace pelorin
