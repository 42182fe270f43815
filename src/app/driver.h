// The run driver: command line, configuration, output tree, banner and the
// six stages in order.
#pragma once

#include <ctime>
#include <string>

namespace pelorin {

/// Runs the program; returns the exit status.
int runMain(int argc, char** argv);

/// Logical processors available to the process (at least 1).
int logicalCpuCount();

/// Half of `cpus` (integer division), at least 1.
int autoThreadsFor(int cpus);

/// The run timestamp "YYYYMMDD_HHMMSS" of a local time.
std::string runTimestamp(const std::tm& local);

}  // namespace pelorin
