// What changed between two runs: pure functions over two read reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compare/figures.h"
#include "compare/report_snapshot.h"

namespace pelorin {

/// A record's level before and after; absent where the report had none.
struct LevelChange {
  Subject subject;
  std::optional<std::string> before;
  std::optional<std::string> after;
};

enum class FindingChangeKind { New, Gone, Level };

/// One finding that came, went or changed its level. Findings of a record
/// are matched by code (the n-th finding of a code before with the n-th of
/// that code after).
struct FindingChange {
  Subject subject;
  FindingChangeKind change = FindingChangeKind::New;
  std::string code;
  std::string before;   ///< its level before; empty for a new finding
  std::string after;    ///< its level after; empty for a gone one
  std::string message;  ///< the message of the later side that has it
};

/// A record present in both runs whose findings one side does not list (a
/// report from before findings): what changed in them is unknown.
struct FindingsUnknown {
  Subject subject;
  bool knownBefore = false;
  bool knownAfter = false;
};

/// A figure of a pod known in both runs that moved beyond its noise.
struct FigureChange {
  Subject subject;
  const FigureDef* figure = nullptr;
  double before = 0;
  double after = 0;
  double score = 0;  ///< changeScore(): the order of the list
};

/// A figure of a pod present in both runs that only one side knows.
struct FigureUnknown {
  Subject subject;
  const FigureDef* figure = nullptr;
  std::optional<double> before;
  std::optional<double> after;
};

/// Everything that changed, each list sorted: records by kind (nodes first),
/// namespace and name; figure changes by score, largest first.
struct ReportDiff {
  std::vector<RecordSnapshot> appeared;
  std::vector<RecordSnapshot> vanished;
  std::vector<LevelChange> levels;
  std::vector<FindingChange> findings;
  std::vector<FindingsUnknown> findingsUnknown;
  std::vector<FigureChange> figures;
  std::vector<FigureUnknown> figuresUnknown;
};

/// Compares the run `before` with the later run `after`.
ReportDiff compareReports(const ReportSnapshot& before, const ReportSnapshot& after);

/// Whether nothing beyond noise changed (unknowns do not count).
bool nothingChanged(const ReportDiff& diff);

}  // namespace pelorin
