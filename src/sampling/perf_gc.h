// GC statistics from a JVM's perf-data counters, printed as "jstat -gcutil"
// and "jstat -gc" print them: the same columns, computed from the same
// counters with the same expressions, and laid out the same way, so that
// every reader of a jstat output reads these texts unchanged.
#pragma once

#include <string>

#include "sampling/perf_data.h"

namespace pelorin {

/// What "jstat -gcutil PID" prints for the JVM whose counters are `d`: a
/// header line (S0 S1 E O M CCS YGC YGCT FGC FGCT CGC CGCT GCT, each centred
/// in its column) and a line of values (right-aligned), each ended by a line
/// feed. Utilisations are (1 - ((capacity - used) / capacity)) * 100 with two
/// decimals, times are ticks over sun.os.hrt.frequency with three. A column
/// whose counter the JVM does not publish prints "-" (GCT counts a missing
/// collector as 0), and so does a result that is no finite number (the share
/// of a space of capacity 0).
std::string jstatGcutilText(const PerfData& d);

/// What "jstat -gc PID" prints: S0C S1C S0U S1U EC EU OC OU MC MU CCSC CCSU
/// (bytes in KB with one decimal) YGC YGCT FGC FGCT CGC CGCT GCT, laid out as
/// jstatGcutilText lays out its columns.
std::string jstatGcText(const PerfData& d);

}  // namespace pelorin
