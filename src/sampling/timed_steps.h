// Many independent items, each a chain of steps due at its own times, run on
// a bounded set of threads: the sampling timeline's per-pod clocks.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace pelorin {

/// Runs the steps of `items` items on at most `workers` threads. Every item's
/// first step is due at once; `step(i)` runs item i's next step and returns
/// when the one after it is due (seconds on monotonicSeconds' clock; a time
/// already past means at once), or nullopt when item i is done. An item's
/// steps never overlap; among the steps that are due, the earliest due runs
/// first, and a free thread waits for the next due step rather than running
/// one early; once the run is interrupted (runInterrupted) every step is due
/// at once. Returns when every item is done. The calling thread's progress
/// task (if any) counts the items, a running step, and an item as failed when
/// a command of one of its steps failed.
void runTimedSteps(size_t items, size_t workers,
                   const std::function<std::optional<double>(size_t item)>& step);

}  // namespace pelorin
