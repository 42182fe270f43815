// The exit status of a completed run by the severity of its findings
// (--fail-on).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"

namespace pelorin {

/// The exit status of a completed run that has a node or pod at the
/// --fail-on level or worse.
inline constexpr int kFailOnStatus = 3;

/// The nodes and pods of a report whose diag_level ranks at `level` or
/// higher ("warning" counts warning and danger), by name: nodes by their
/// name, pods as "NAMESPACE/NAME", each list in report order.
struct SevereRecords {
  std::vector<std::string> nodes;
  std::vector<std::string> pods;
};
SevereRecords recordsAtOrAbove(const GlobalReport& report, std::string_view level);

/// What --fail-on makes of a completed run: its exit status (0, or
/// kFailOnStatus when a record is at `failOn` or worse) and the last log
/// line, which says why. With `failOn` empty: status 0 and no line.
struct FailOnVerdict {
  int status = 0;
  std::string line;
};
FailOnVerdict failOnVerdict(const GlobalReport& report, std::string_view failOn);

}  // namespace pelorin
