// Finding the JVM inside each target pod: jcmd, then jps -l, run through
// kubectl exec; the first listed JVM's PID is locked for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/kube_target.h"
#include "model/report.h"

namespace pelorin {

/// Time limit in seconds of each probe command, and of the other T0 questions
/// asked of a JVM right after its PID is locked.
inline constexpr int64_t kJavaProbeTimeoutSec = 5;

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

/// Probes every pod of `pods` (at most 20 at once) and sets IsJava, and
/// JavaPID for the pods where a PID was found. Logs each pod's steps with the
/// raw outputs masked (maskToolOutput). Returns when every pod is probed.
/// The probes' kubectl exec calls reach the cluster `kube` names.
void probeJavaPIDs(const std::vector<PodInfo*>& pods, const KubeTarget& kube = {});

}  // namespace pelorin
