// The run's output tree: the report directory, its raw/ subdirectory and the
// run log file.
#pragma once

#include <string>

namespace pelorin {

/// Set once by setupDirectories, read-only afterwards.
extern std::string reportDir;
extern std::string rawDir;

/// Creates logs/ and the report directory with raw/ for the run stamped
/// `timeStr`, and points the run log at the console and the log file.
void setupDirectories(const std::string& timeStr);

/// `a` joined with `b`, lexically cleaned.
std::string joinPath(const std::string& a, const std::string& b);

/// Lexically cleaned path: repeated separators and "." removed, ".." resolved,
/// trailing separator dropped.
std::string cleanPath(const std::string& p);

}  // namespace pelorin
