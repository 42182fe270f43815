/*
 * Decides a node's level from an ordered rule table in which an OS log error outranks the resource
 * watermarks, and only the first rule that fires is reported. Each watermark pairs a node peak
 * with a config threshold, so the firing test and the evidence read one shared list.
 * nodeFindingCodes walks the same table to list the codes.
 */
#include "diagnosis/node_rules.h"

#include "diagnosis/levels.h"

namespace pelorin {

namespace {

/// One node watermark: its peak, the threshold it may not pass, and the
/// evidence keys of both.
struct Watermark {
  // Member pointers let one loop compare any of the three node peaks against its matching config
  // threshold.
  double NodeInfo::*peak;
  double PelorinConfig::*threshold;
  const char* peakKey;
  const char* thresholdKey;
};

const Watermark kWatermarks[] = {
    {&NodeInfo::CpuMaxPct, &PelorinConfig::NodeCpuDangerPct, "cpu_max_pct", "cpu_threshold_pct"},
    {&NodeInfo::MemMaxPct, &PelorinConfig::NodeMemDangerPct, "mem_max_pct", "mem_threshold_pct"},
    {&NodeInfo::DiskUsagePct, &PelorinConfig::NodeDiskDangerPct, "disk_usage_pct",
     "disk_threshold_pct"},
};

bool above(const Watermark& w, const NodeInfo& n, const PelorinConfig& c) {
  // Strictly above: a peak equal to its threshold does not fire.
  return n.*w.peak > c.*w.threshold;
}

struct NodeRule {
  const char* code;
  bool (*fires)(const NodeInfo&, const PelorinConfig&);
  std::string_view level;
  const char* message;
  /// The figures behind the finding.
  Evidence (*evidence)(const NodeInfo&, const PelorinConfig&);
};

/// The node rules; the first that fires gives the verdict.
const NodeRule kNodeRules[] = {
    {"node.os_error", [](const NodeInfo& n, const PelorinConfig&) { return n.HasError; },
     kLevelDanger, "底层OS报错",
     [](const NodeInfo& n, const PelorinConfig& c) -> Evidence {
       return {{"os_log_lines", static_cast<double>(sizeOf(n.OSLogs))},
               {"older_os_log_lines", static_cast<double>(sizeOf(n.OSLogsOlder))},
               {"window_min", c.OsLogWindowMin}};
     }},
    {"node.high_watermark",
     [](const NodeInfo& n, const PelorinConfig& c) {
       for (const Watermark& w : kWatermarks)
         if (above(w, n, c)) return true;
       return false;
     },
     kLevelWarning, "资源水位高",
     [](const NodeInfo& n, const PelorinConfig& c) {
       Evidence figures;  // the watermarks that were passed, each with its threshold
       for (const Watermark& w : kWatermarks) {
         if (!above(w, n, c)) continue;
         // A CPU peak of 95 against a threshold of 90 adds cpu_max_pct 95 and cpu_threshold_pct
         // 90, while memory and disk below their thresholds add nothing.
         figures.push_back({w.peakKey, n.*w.peak});
         figures.push_back({w.thresholdKey, c.*w.threshold});
       }
       return figures;
     }},
};

}  // namespace

NodeVerdict assessNode(const NodeInfo& node, const PelorinConfig& cfg) {
  // Table order is priority: a node with both an OS error and a high watermark gets only the
  // danger finding.
  for (const NodeRule& rule : kNodeRules) {
    if (!rule.fires(node, cfg)) continue;
    Finding f{rule.code, std::string(rule.level), std::string(kKindSymptom), rule.message,
              rule.evidence(node, cfg)};
    // The verdict's level and message copy the single finding.
    return {f.Level, f.Message, {f}};
  }
  return {std::string(kLevelSuccess), kNodeHealthyMsg, {}};
}

std::vector<FindingCode> nodeFindingCodes() {
  std::vector<FindingCode> codes;
  // Codes follow table order, each with its rule's level and the symptom kind.
  for (const NodeRule& rule : kNodeRules) codes.push_back({rule.code, kKindSymptom, rule.level});
  return codes;
}

}  // namespace pelorin
