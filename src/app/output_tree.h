// The run's output tree: the report directory, its raw/ subdirectory and the
// run log file.
#pragma once

#include <string>

namespace pelorin {

/// The name of this run's report directory and log file: `timeStr`, or
/// `timeStr` with "_2", "_3" ... when a run stamped in the same second
/// already holds "pelorin_report_TIMESTR" under `baseDir`. Claims the name by
/// creating that directory (and `baseDir` when missing); when the directory
/// cannot be made for another reason, the name tried last is returned
/// unclaimed.
std::string claimRunName(const std::string& baseDir, const std::string& timeStr);

/// Where one run writes its report.
struct RunDirs {
  std::string reportDir;
  std::string rawDir;  ///< reportDir/raw
};

/// Creates logs/ and the report directory with raw/ for the run stamped
/// `timeStr` (under `outDir` when it is not empty, else logs/ and output/ in
/// the working directory), points the run log at the console and the log
/// file, and returns the report and raw directories. The report directory and
/// the log file are named after claimRunName(timeStr), so no two runs share
/// them. Directories are made with kPrivateDirPerm, the log file is created
/// with kPrivateFilePerm through openOwnFile (a link or another user's file
/// planted under its name is refused: the run then logs to the console only).
RunDirs setupDirectories(const std::string& outDir, const std::string& timeStr);

}  // namespace pelorin
