// GC figures and heap-histogram deltas between the first and last capture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/report.h"

namespace pelorin {

/// One combined text ("jstat -gcutil" output, "\n-\n", "jstat -gc" output)
/// as a snapshot: O and M from the first part, YGC, FGC, MC, MCMX, MU, OU and
/// GCT from the second, each by column name (at its last position when the name
/// repeats), lines before a header (the JVM's "Picked up ..." notices)
/// skipped. A missing or unreadable value reads 0 (GCT, OU: absent); a count
/// keeps its whole part, clamped to the 64-bit range. A text not made of the
/// two parts gives an empty snapshot.
GcSnapshot readJstatSnapshot(std::string_view text);

/// The report's GC figures from the first and the last snapshot of a JVM:
/// totals, percentages and metaspace sizes from `end` (the metaspace size is
/// MC, or MCMX when MC is 0, in MiB), deltas as the growth from `start`
/// (0 when a count went down: the JVM restarted in between), and the old
/// generation's growth in use (OU) between the two.
GcFigures calcGcFigures(const GcSnapshot& start, const GcSnapshot& end);

/// The share of the wall time between two snapshots that went to GC, in
/// percent: the growth of GCT over `wallSec`, the seconds between the two
/// readings on a monotonic clock, times 100. Absent when either snapshot has
/// no GCT, `wallSec` is not above 0, GCT went down (the JVM restarted in
/// between), or the share is not a finite number.
std::optional<double> calcGcTimePct(const GcSnapshot& start, const GcSnapshot& end, double wallSec);

/// Classes whose bytes grew by more than `leakMinBytes`, largest first, at most 10.
List<ObjectDelta> calcJmapDelta(std::string_view start, std::string_view end, int64_t leakMinBytes);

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
