// What the comparison of two runs reads from a metrics.json: each node and
// pod with its level, findings and figures. A value the report does not hold
// (a key that its version did not write yet, or a null) is unknown, never 0.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

enum class RecordKind { Node, Pod };

/// Who a record is about. Pods are told apart by namespace and name (not by
/// node: a pod that moved is the same pod), nodes by name.
struct Subject {
  RecordKind kind = RecordKind::Pod;
  std::string ns;  ///< empty for a node
  std::string name;
  auto operator<=>(const Subject&) const = default;
};

/// One finding as the comparison sees it.
struct FindingSnapshot {
  std::string code;
  std::string level;
  std::string message;
};

/// One node or pod of a report.
struct RecordSnapshot {
  Subject subject;
  std::string node;                  ///< the node a pod ran on; a node's own name
  std::optional<std::string> level;  ///< diag_level
  /// The record's findings; absent when the report has no findings key
  /// (a version before findings): unknown, not none.
  std::optional<std::vector<FindingSnapshot>> findings;
  /// The figures of podFigures() that the record holds, by key.
  std::map<std::string, double, std::less<>> figures;
};

/// One report: its stamp and its records, nodes and pods in report order.
struct ReportSnapshot {
  std::string scriptVersion;
  std::string processedAt;
  std::vector<RecordSnapshot> records;
};

/// The report, or why the text is not a Pelorin report.
struct SnapshotRead {
  std::optional<ReportSnapshot> report;
  std::string error;  ///< a fixed Chinese reason when report is absent
};

/// Reads the text of a metrics.json. A Pelorin report is a JSON object with
/// "script_version" (a string) and "nodes" (an object, or null for a run that
/// listed no node); anything else is refused with the reason. Members of
/// later versions that are missing, and members of the wrong type, leave
/// their value unknown.
SnapshotRead readReportSnapshot(std::string_view metricsJson);

}  // namespace pelorin
