/*
 * Computes the --fail-on exit status of a finished run. recordsAtOrAbove walks every node of the
 * report and the pods under it, keeping each whose diag_level ranks at or above the requested
 * level. failOnVerdict turns those lists into status 0 or kFailOnStatus, with one log line that
 * names at most five of the records.
 */
#include "app/fail_on.h"

#include <fmt/format.h>

#include "diagnosis/levels.h"
#include "util/text.h"

namespace pelorin {
namespace {

/// How many names the log line shows before it stops with "…".
constexpr size_t kNamesShown = 5;

// Node names come before pod names, so with 3 nodes and 4 pods the line shows the 3 nodes, then 2
// pods, then ", …".
std::string shownNames(const SevereRecords& found) {
  std::vector<std::string> names = found.nodes;
  names.insert(names.end(), found.pods.begin(), found.pods.end());
  const bool more = names.size() > kNamesShown;
  if (more) names.resize(kNamesShown);
  return joinStrings(names, ", ") + (more ? ", …" : "");
}

}  // namespace

SevereRecords recordsAtOrAbove(const GlobalReport& report, std::string_view level) {
  SevereRecords found;
  // A report with no node map gives two empty lists, which failOnVerdict turns into status 0 and
  // the ✅ line.
  if (!report.Nodes) return found;
  const int floor = levelRank(level);
  for (const auto& [nodeName, node] : *report.Nodes) {
    if (levelRank(node.DiagLevel) >= floor) found.nodes.push_back(node.Name);
    if (!node.Pods) continue;
    for (const auto& [key, pod] : *node.Pods)
      if (levelRank(pod.DiagLevel) >= floor)
        found.pods.push_back(fmt::format("{}/{}", pod.Namespace, pod.Name));
  }
  return found;
}

FailOnVerdict failOnVerdict(const GlobalReport& report, std::string_view failOn) {
  if (failOn.empty()) return {};
  SevereRecords found = recordsAtOrAbove(report, failOn);
  if (found.nodes.empty() && found.pods.empty())
    return {0, fmt::format(" ✅ --fail-on {}: 没有节点或 Pod 达到 {} 或更高级别，退出码 0", failOn,
                           failOn)};
  return {kFailOnStatus,
          fmt::format(" ⛔ --fail-on {}: {} 个节点、{} 个 Pod 达到 {} 或更高级别 ({})，退出码 {}",
                      failOn, found.nodes.size(), found.pods.size(), failOn, shownNames(found),
                      kFailOnStatus)};
}

}  // namespace pelorin
