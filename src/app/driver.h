// The run driver: command line, configuration, output tree, banner and the
// six stages in order.
#pragma once

namespace pelorin {

/// Runs the program; returns the exit status.
int runMain(int argc, char** argv);

}  // namespace pelorin
