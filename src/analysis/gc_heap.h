// GC-statistics and heap-histogram deltas between the first and last capture.
#pragma once

#include <cstdint>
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
};

/// `start` and `end` are combined texts: "jstat -gcutil" output, "\n-\n",
/// "jstat -gc" output.
JstatDelta calcJstatDelta(std::string_view start, std::string_view end);

/// Classes whose bytes grew by more than `leakMinBytes`, largest first, at most 10.
List<ObjectDelta> calcJmapDelta(std::string_view start, std::string_view end,
                                int64_t leakMinBytes);

}  // namespace pelorin
