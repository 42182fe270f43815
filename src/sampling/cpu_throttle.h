// CPU throttling of a container over the sampling window, from two reads of
// its cgroup's cumulative CFS counters.
#pragma once

#include <optional>

#include "model/report.h"

namespace pelorin {

struct CpuThrottle {
  double pct = 0;     ///< percent of the periods that ended throttled
  double msPerS = 0;  ///< throttled milliseconds per second of the window
};

/// Between `first` and the later `last`: the percent of the CFS periods that
/// ended throttled and the throttled time per second of the time between the
/// two reads, each rounded to 1 decimal. nullopt (unknown) when no period
/// passed between them (a share of no periods says nothing: an idle
/// container, or one without a quota, counts none), when a counter went back
/// (the cgroup was made anew, say by a restart) or when `last` was not read
/// after `first`.
std::optional<CpuThrottle> calcCpuThrottle(const PodInfo::CpuStatRead& first,
                                           const PodInfo::CpuStatRead& last);

}  // namespace pelorin
