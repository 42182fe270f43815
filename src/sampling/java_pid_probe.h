// Finding the JVM inside each target pod at its first visit: the perf-data
// files of /tmp/hsperfdata_*/ (as jps finds JVMs, without starting one), else
// a process named java, else the listings of jcmd and jps -l; the first
// JVM's PID is locked for the whole run.
#pragma once

#include <string>
#include <string_view>

#include "model/kube_target.h"
#include "model/report.h"
#include "sampling/pod_visit.h"

namespace pelorin {

/// True when `s` is one or more ASCII digits (numRegex): the only form of a
/// PID that is ever put into a command line.
bool isJavaPID(std::string_view s);

/// The first PID in a jcmd / jps listing: the first word of the first line
/// that is not empty, holds none of "command not found", "Error",
/// "Exception", `ignoreKeyword` or "sun.tools.", and whose first word is all
/// digits; a line saying "process information unavailable" counts only when
/// no other line qualifies. Empty when there is none. Notices such as "Picked up
/// JAVA_TOOL_OPTIONS: ..." never qualify (their first word is no number).
std::string extractPIDFromJavaTool(std::string_view output, std::string_view ignoreKeyword);

/// Logs that `pod` is being probed (before its first visit).
void logProbeStart(const PodInfo& pod);

/// Where a pod's JVM was found.
enum class PidSource {
  InPodShell,  ///< by the visit's shell: a perf-data file or a java process
  Listing,     ///< in the jcmd or jps -l listing: the visit's captures did not run
  None,        ///< not found: the pod is not Java
};

/// Settles IsJava and JavaPID of `pod` from its first visit and logs the
/// outcome: the PID the visit's shell chose (with its listing), else the
/// first PID of its jcmd listing, else of its jps -l listing
/// (extractPIDFromJavaTool; both listings logged, masked, as the shell printed
/// them). IsJava is false, and JavaPID unchanged, when there is none.
PidSource settleJavaPid(PodInfo& pod, const VisitResult& first);

}  // namespace pelorin
