// Stage 2: node system-log trouble lines and the Warning events of the target pods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/k8s_shapes.h"
#include "model/report.h"
#include "model/run_context.h"

namespace pelorin {

/// What stage 2 needs besides the report.
struct EvidenceSettings {
  /// Where the node log snapshots go.
  std::string rawDir;
  /// The namespace whose Warning events are listed; empty: every namespace.
  std::string targetNamespace;
  /// Trouble lines stamped earlier than this many minutes before `nowEpoch`
  /// are older: listed, but they do not mark the node.
  double osLogWindowMin = 30;
  /// The time the window ends at, seconds since the epoch.
  int64_t nowEpoch = 0;
};

/// Reads every node's system log and lists the Warning events once (one
/// kubectl call for the target namespace, or one across all), on at most 10
/// workers shared by both kinds, and returns when all of them have finished.
/// Fills NodeInfo.OSLogs, OSLogsOlder and HasError, each target pod's Events
/// and the reasons of report.UnscheduledPods that their condition left
/// open, and writes one snapshot file per node with trouble lines into
/// `rawDir`. The kubectl calls reach the cluster `kube` names; node logs
/// are not read when it does not permit the node proxy, nor events when it
/// does not permit listing them.
void collectEventsAndOSLogsInto(GlobalReport& report, const EvidenceSettings& settings,
                                const KubeAccess& kube = {});

/// The stage entry point: collectEventsAndOSLogsInto with the run's raw
/// directory, namespace and window, ending at the present time.
void collectEventsAndOSLogs(GlobalReport& report, const RunContext& ctx);

/// True when the line speaks of an out-of-memory kill, a kernel panic, a
/// segmentation fault or a reboot (plain substring, any letter case).
bool isTroubleLine(std::string_view line);

/// The trouble lines of a node log, in log order, with secrets masked
/// (maskSecrets) and otherwise as read. Lines
/// end at "\n" (a "\r" before it is dropped); a line longer than 64 KiB ends
/// the reading and nothing after it is examined.
std::vector<std::string> troubleLines(std::string_view log);

/// The time a system-log line is stamped with, seconds since the epoch: a
/// leading RFC 3339 time ("2026-12-16T08:02:41.123+00:00"), or the
/// traditional syslog stamp "Dec 16 08:02:41" (also "Dec  6 ..."), read in
/// the local time zone in the year that puts it at most a day after
/// `nowEpoch`. Absent for a line without either.
std::optional<int64_t> logLineEpoch(std::string_view line, int64_t nowEpoch);

/// Sorts a node's trouble lines into OSLogs (all, in log order) and
/// OSLogsOlder (those stamped before the window); HasError is set when at
/// least one line is not older (a line without a readable stamp counts as
/// recent).
void recordTroubleLines(NodeInfo& node, std::vector<std::string> lines,
                        const EvidenceSettings& settings);

/// Hands each Warning event of `events` to the target pod it is about (same
/// namespace and name, kind Pod), appending its message, with secrets masked
/// (maskSecrets), to the pod's Events in listing order; pods without one keep
/// Events absent. An unscheduled pod whose condition gave no message takes
/// that of its last FailedScheduling event (and the event's reason when it
/// has none).
void distributeWarningEvents(GlobalReport& report, const K8sEventList& events);

/// The snapshot file name of a node, "<node>_os_logs.txt". A name that holds
/// "/" or ".." is written in its URL-escaped form so that the file always
/// lands inside the raw directory; every other name is kept as it is.
std::string osLogFileName(std::string_view node);

}  // namespace pelorin
