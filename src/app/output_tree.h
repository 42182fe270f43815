// The run's output tree: the report directory, its raw/ subdirectory and the
// run log file.
#pragma once

#include <string>

#include "model/settings.h"

namespace pelorin {

/// Creates logs/ and the report directory with raw/ for the run stamped
/// `timeStr` (under cli.dir when set), sets reportDir and rawDir, and points
/// the run log at the console and the log file.
void setupDirectories(const std::string& timeStr);

}  // namespace pelorin
