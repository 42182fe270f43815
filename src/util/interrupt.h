// The run's interruption: set once when SIGINT or SIGTERM arrives (the
// driver's signal thread calls noteInterrupt), read by every stage, which
// then starts no new work; sleeps end early.
#pragma once

#include <chrono>

namespace pelorin {

/// Records that the run was interrupted by `signal` (the first one counts)
/// and wakes every sleepUnlessInterrupted.
void noteInterrupt(int signal);

/// Whether the run was interrupted.
bool runInterrupted();

/// The signal that interrupted the run, 0 while it was not.
int interruptSignal();

/// Sleeps for `d`, or until the run is interrupted; false when it was.
bool sleepUnlessInterrupted(std::chrono::milliseconds d);

}  // namespace pelorin
