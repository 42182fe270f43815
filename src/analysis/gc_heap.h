// GC-statistics and heap-histogram deltas between the first and last capture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/report.h"

namespace pelorin {

struct JstatDelta {
  int64_t ygcTotal = 0;
  int64_t fgcTotal = 0;
  int64_t ygcDelta = 0;
  int64_t fgcDelta = 0;
  double oldPct = 0;
  double metaMax = 0;
  double metaUsed = 0;
  double metaPct = 0;
  /// Growth of the old generation's used KiB ("jstat -gc" OU) from the
  /// start to the end text; negative when it shrank, 0 when either lacks it.
  double oldUsedGrowthKB = 0;
};

/// `start` and `end` are combined texts: "jstat -gcutil" output, "\n-\n",
/// "jstat -gc" output.
JstatDelta calcJstatDelta(std::string_view start, std::string_view end);

/// The total time the JVM has spent collecting, in seconds: the "GCT"
/// column of the "jstat -gc" part of a combined text (as calcJstatDelta
/// takes it); absent when the column or its value is missing or not a number.
std::optional<double> readGcTimeSec(std::string_view text);

/// The share of the wall time between two combined texts that went to GC, in
/// percent: the growth of GCT over `wallSec`, the seconds between the two
/// "jstat -gc" captures on a monotonic clock, times 100. Absent when either
/// text has no GCT, `wallSec` is not above 0, GCT went down (the JVM
/// restarted in between), or the share is not a finite number.
std::optional<double> calcGcTimePct(std::string_view start, std::string_view end, double wallSec);

/// Classes whose bytes grew by more than `leakMinBytes`, largest first, at most 10.
List<ObjectDelta> calcJmapDelta(std::string_view start, std::string_view end,
                                int64_t leakMinBytes);

/// calcJmapDelta with the end histogram arriving line by line: the start text
/// is held (it must outlive the reader), each end line is fed as it comes
/// (without its line feed; LineReader's rules for a histogram apply inside),
/// then finish() gives what calcJmapDelta gives.
class JmapDeltaReader {
 public:
  explicit JmapDeltaReader(std::string_view start);
  ~JmapDeltaReader();
  JmapDeltaReader(const JmapDeltaReader&) = delete;
  JmapDeltaReader& operator=(const JmapDeltaReader&) = delete;

  void feedEndLine(std::string_view line);
  /// The result; the reader is spent.
  List<ObjectDelta> finish(int64_t leakMinBytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelorin
