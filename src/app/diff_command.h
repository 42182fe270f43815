// `pelorin diff OLD_REPORT_DIR NEW_REPORT_DIR`: reads the two report
// directories, compares them (compare/) and writes the outcome.
#pragma once

#include <string>
#include <vector>

#include "compare/report_snapshot.h"

namespace pelorin {

/// The word that selects the comparison instead of a diagnostic run.
inline constexpr std::string_view kDiffCommand = "diff";

/// A report directory read for comparison, or the line that refuses it.
struct ReportDirRead {
  std::optional<ReportSnapshot> report;
  std::string error;  ///< one Chinese line naming the directory and the cause
};

/// Reads DIR/metrics.json. Refuses a directory that is missing, is no
/// directory, has no readable metrics.json or whose metrics.json is not a
/// Pelorin report.
ReportDirRead readReportDir(const std::string& dir);

/// Runs the subcommand on the words after "diff": prints the table on
/// standard output and writes diff.json and diff.html into the newer report
/// directory. Returns 0; 2 for a wrong number of words (with the usage line);
/// 1 when a directory is refused or a file cannot be written (with the
/// reason on standard error).
int runDiffCommand(const std::vector<std::string>& args);

}  // namespace pelorin
