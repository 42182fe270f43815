// The run's settings: the configuration record and the output paths. Each is
// set once by the driver before any worker starts and is read-only afterwards;
// a stage reads them at its entry point and hands its work plain parameters.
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
};

/// The process-wide configuration. Set before any worker starts, read-only after.
extern PelorinConfig config;

/// The run's report directory and its raw/ subdirectory.
extern std::string reportDir;
extern std::string rawDir;

}  // namespace pelorin
