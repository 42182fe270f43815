// The JVM captures of one sampling point: a thread dump of every Java pod at
// every point, GC statistics and a heap histogram at the first and the last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/jstack.h"
#include "model/report.h"
#include "sampling/pod_key.h"
#include "sampling/wait_group.h"

namespace pelorin {

/// Writes a capture's text to raw/STEM_TOOL_PHASE.txt (mode 0644); the
/// error text when that failed.
std::optional<std::string> writeSnapshot(const std::string& stem, std::string_view tool,
                                         std::string_view phase, std::string_view text);

/// Captures at `phase` ("T0", "T7" or "T15") for every pod of `pods` whose
/// IsJava is true, at most 10 at once; pods that are not Java are skipped.
///
/// Per pod: the "jstack -l" dump goes to raw/STEM_jstack_PHASE.txt and,
/// parsed, into `jstackMap`; its deadlock texts, when there are any, replace
/// the pod's entry in `deadlocks`. At "T0" and "T15" also the "jstat -gcutil"
/// and "jstat -gc" outputs joined with "\n-\n" go into `*jstatMap`, and the
/// "jmap -histo" histogram into `*jmapMap` and raw/STEM_jmap_PHASE.txt.
/// When `jstatTimes` is given, the time the "jstat -gc" counters were read
/// (the midpoint of its exec, monotonicSeconds) goes there beside each
/// `*jstatMap` entry.
/// At "T7" `jstatMap`, `jmapMap` and `jstatTimes` are null and never touched. An empty dump
/// (or one saying "command not found") and an empty histogram are replaced by
/// placeholder texts naming the command line. Every stored and written text
/// is masked (maskToolOutput). STEM comes from snapshotStems(pods). A pod
/// whose JavaPID is not all digits is not captured.
///
/// Each worker is counted in `wg`; the call returns when `wg` is back at zero,
/// that is when its own workers and anything else counted there have ended.
/// The maps are written under one lock, never held while a command runs.
void executeJVMCommands(const std::vector<PodInfo*>& pods, WaitGroup& wg,
                        PodMap<std::string>* jstatMap, PodMap<std::string>* jmapMap,
                        PodMap<SnapshotMap>& jstackMap, PodMap<std::vector<std::string>>& deadlocks,
                        std::string_view phase, PodMap<double>* jstatTimes = nullptr);

}  // namespace pelorin
