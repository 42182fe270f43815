// Stage 2: node system-log trouble lines and the Warning events of unhealthy pods.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// Reads every node's system log and the Warning events of every pod that
/// restarted or is not "Running", on at most 10 workers shared by both
/// kinds, and returns when all of them have finished. Fills NodeInfo.OSLogs,
/// NodeInfo.HasError and PodInfo.Events, and writes one snapshot file per
/// node with trouble lines into `rawDir`. The kubectl calls reach the
/// cluster `kube` names; node logs are not read when it does not permit the
/// node proxy, nor events when it does not permit listing them.
void collectEventsAndOSLogsInto(GlobalReport& report, const std::string& rawDir,
                                const KubeAccess& kube = {});

/// The stage entry point: collectEventsAndOSLogsInto the run's raw directory.
void collectEventsAndOSLogs(GlobalReport& report, const RunContext& ctx);

/// True when the line speaks of an out-of-memory kill, a kernel panic, a
/// segmentation fault or a reboot (plain substring, any letter case).
bool isTroubleLine(std::string_view line);

/// The trouble lines of a node log, in log order and exactly as read. Lines
/// end at "\n" (a "\r" before it is dropped); a line longer than 64 KiB ends
/// the reading and nothing after it is examined.
std::vector<std::string> troubleLines(std::string_view log);

/// True when the pod's Warning events are worth reading: it has restarted,
/// or its phase is not exactly "Running".
bool needsWarningEvents(const PodInfo& pod);

/// The event messages of the events query output: empty output gives none
/// (the list stays absent); otherwise the output trimmed at both ends and
/// split at "\n".
List<std::string> warningEventsFrom(std::string_view output);

/// The snapshot file name of a node, "<node>_os_logs.txt". A name that holds
/// "/" or ".." is written in its URL-escaped form so that the file always
/// lands inside the raw directory; every other name is kept as it is.
std::string osLogFileName(std::string_view node);

}  // namespace pelorin
