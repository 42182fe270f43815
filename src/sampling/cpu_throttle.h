// CPU throttling of a container over the sampling window, from two reads of
// its cgroup's cumulative CFS counters.
#pragma once

#include <optional>

#include "model/report.h"
#include "sampling/resource_parse.h"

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

/// The cpu.stat reads of one container along the timeline, cut into windows
/// in which no JDK tool of ours ran in it and its JVM was done with our last
/// one (a JVM started in the container runs under the container's quota, and
/// the JVM asked catches up on the work of the question for a while after
/// it; the throttling of both is not the workload's). A window starts at the
/// first resource read after our JDK command and ends at the read right
/// before the next one. The throttling figures are taken over these windows
/// only, their counters summed.
class QuietCpuWindows {
 public:
  /// A resource read: it ends the window open since the previous read and
  /// starts the next one. An unknown read changes nothing.
  void quietRead(const std::optional<CpuStatCounters>& c, double at);
  /// A read right before a JDK tool of ours starts: it ends the window (an
  /// unknown read loses it), and no window is open until the next resource
  /// read.
  void beforeTool(const std::optional<CpuStatCounters>& c, double at);

  /// Seconds covered by the windows; 0 when there was none.
  double seconds() const { return sum_.ReadTime; }
  /// calcCpuThrottle over the windows' summed counters; a window whose
  /// counters went back (the cgroup made anew) is left out.
  std::optional<CpuThrottle> throttle() const;

 private:
  std::optional<PodInfo::CpuStatRead> last_;
  PodInfo::CpuStatRead sum_;
};

}  // namespace pelorin
