// The raw snapshot files of the JVM captures, and what one pod's captures at
// one point gave.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/jstack.h"
#include "model/kube_target.h"
#include "model/report.h"

namespace pelorin {

/// Writes a capture's text to RAWDIR/STEM_TOOL_PHASE.txt (mode kSnapshotPerm); the
/// error text when that failed. `rawDir` is the run's raw/ directory, here
/// and in every call below that takes it.
std::optional<std::string> writeSnapshot(const std::string& rawDir, const std::string& stem,
                                         std::string_view tool, std::string_view phase,
                                         std::string_view text);

/// The text of raw/STEM_TOOL_PHASE.txt as writeSnapshot wrote it; absent when
/// it cannot be read.
std::optional<std::string> readSnapshot(const std::string& rawDir, const std::string& stem,
                                        std::string_view tool, std::string_view phase);

/// Reads raw/STEM_TOOL_PHASE.txt piece by piece and hands each line (without
/// its line feed) to `onLine`; false when the file cannot be read (lines
/// handed over before a read error stand).
bool readSnapshotLines(const std::string& rawDir, const std::string& stem, std::string_view tool,
                       std::string_view phase, const std::function<void(std::string_view)>& onLine);

/// The threads of raw/STEM_jstack_PHASE.txt, parsed as parseJstackStream
/// parses the whole text but read piece by piece; absent when the file cannot
/// be read.
std::optional<SnapshotMap> readSnapshotThreads(const std::string& rawDir, const std::string& stem,
                                               std::string_view phase);

/// What one pod's captures at one point gave.
struct PodCapture {
  /// The thread dump, parsed. Absent when only the raw file was to be kept
  /// and it was written (`dumpWritten`).
  std::optional<SnapshotMap> threads;
  bool dumpWritten = false;
  /// The dump's deadlock texts (empty when it reports none).
  std::vector<std::string> deadlocks;
  /// At the end points: the GC text (a source line, the "jstat -gcutil"
  /// columns, "\n-\n", the "jstat -gc" columns) and when its counters were
  /// read (monotonicSeconds).
  std::optional<std::string> gc;
  std::optional<double> gcTime;
  /// At the end points: the "jmap -histo" text. Absent when only the raw file
  /// was to be kept and it was written (`heapWritten`).
  std::optional<std::string> heap;
  bool heapWritten = false;
};

}  // namespace pelorin
