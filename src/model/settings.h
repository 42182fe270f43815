// The run's settings: the configuration record. The driver fills one per run
// and keeps it in the run context (model/run_context.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin {

struct PelorinConfig {
  std::string TargetNamespace;
  std::vector<std::string> TargetPods;
  std::string PromUrl;
  double NodeCpuDangerPct = 85;
  double NodeMemDangerPct = 85;
  double NodeDiskDangerPct = 85;
  double PodMemDangerPct = 90;
  double PodDiskDangerPct = 90;
  int64_t TcpWaitWarn = 50;
  int64_t FgcDanger = 1;
  double OldGenWarn = 85;
  double MetaWarnPct = 90;
  int64_t LeakMinBytes = 1048576;
  int64_t SampleInterval = 5;
  int64_t SampleCount = 3;
  /// Share of CPU periods throttled by the container's quota above which a
  /// pod is flagged; not in the first-start file.
  double CpuThrottleWarnPct = 25;
  /// Share of wall time spent in GC above which a JVM is flagged; not in the
  /// first-start file.
  double GcTimeWarnPct = 10;
  /// Share of one core a thread that stayed hot must burn to be flagged; not
  /// in the first-start file.
  double HotThreadCpuPct = 20;
  /// Number of threads blocked in all three dumps from which a pod is
  /// flagged; not in the first-start file.
  int64_t BlockedThreadsWarn = 3;
  /// Minutes before the run within which a node's kernel trouble lines mark
  /// the node; older lines are only listed. Not in the first-start file.
  double OsLogWindowMin = 30;
};

}  // namespace pelorin
