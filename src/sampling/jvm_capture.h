// The JVM captures of one sampling point: a thread dump of every Java pod at
// every point, GC statistics and a heap histogram at the first and the last.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/jstack.h"
#include "model/kube_target.h"
#include "model/report.h"
#include "sampling/pod_key.h"
#include "sampling/wait_group.h"

namespace pelorin {

/// Writes a capture's text to RAWDIR/STEM_TOOL_PHASE.txt (mode kSnapshotPerm); the
/// error text when that failed. `rawDir` is the run's raw/ directory, here
/// and in every call below that takes it.
std::optional<std::string> writeSnapshot(const std::string& rawDir, const std::string& stem, std::string_view tool,
                                         std::string_view phase, std::string_view text);

/// The text of raw/STEM_TOOL_PHASE.txt as writeSnapshot wrote it; absent when
/// it cannot be read.
std::optional<std::string> readSnapshot(const std::string& rawDir, const std::string& stem, std::string_view tool,
                                        std::string_view phase);

/// Reads raw/STEM_TOOL_PHASE.txt piece by piece and hands each line (without
/// its line feed) to `onLine`; false when the file cannot be read (lines
/// handed over before a read error stand).
bool readSnapshotLines(const std::string& rawDir, const std::string& stem, std::string_view tool, std::string_view phase,
                       const std::function<void(std::string_view)>& onLine);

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
  /// At the end points: the "jstat -gcutil" and "jstat -gc" outputs joined
  /// with "\n-\n", and when the "jstat -gc" counters were read (the midpoint of
  /// its exec, monotonicSeconds).
  std::optional<std::string> gc;
  std::optional<double> gcTime;
  /// At the end points: the "jmap -histo" text. Absent when only the raw file
  /// was to be kept and it was written (`heapWritten`).
  std::optional<std::string> heap;
  bool heapWritten = false;
};

/// Called in a capture worker with everything one pod's captures gave, once
/// per captured pod; calls for different pods run at the same time.
using PodCaptureSink =
    std::function<void(const PodInfo& pod, const PodKey& key, const std::string& stem, PodCapture&&)>;

/// How one point captures.
struct CaptureOptions {
  /// "T0", "T7" or "T15": names the raw files.
  std::string_view phase;
  /// Also GC statistics and the heap histogram (the first and the last point).
  bool endPoint = false;
  /// Hand over the parsed dump and the histogram text even when their raw
  /// files were written. When false, a written dump is only searched for
  /// deadlocks and a written histogram is not kept: a large capture then
  /// lives in memory only while its worker handles it.
  bool keepWritten = true;
  /// The cluster the tools' kubectl exec calls reach.
  KubeTarget kube;
};

/// Captures at `opt.phase` for every pod of `pods` whose IsJava is true, at
/// most 10 at once; pods that are not Java are skipped, and so is a pod whose
/// JavaPID is not all digits.
///
/// Per pod: the "jstack -l" dump goes to raw/STEM_jstack_PHASE.txt; at the end
/// points also the "jstat -gcutil" and "jstat -gc" outputs (kept in memory
/// only) and the "jmap -histo" histogram to raw/STEM_jmap_PHASE.txt. An empty
/// dump (or one saying "command not found") and an empty histogram are
/// replaced by placeholder texts naming the command line. Every handed-over and
/// written text is masked (maskToolOutput); a raw file that cannot be written
/// is warned about, and its text is handed over whatever `keepWritten` says.
/// STEM comes from snapshotStems(pods). `sink` gets each pod's results in
/// its worker, after the pod's last command.
///
/// Each worker is counted in `wg`; the call returns when `wg` is back at zero,
/// that is when its own workers and anything else counted there have ended.
void captureJVMs(const std::string& rawDir, const std::vector<PodInfo*>& pods, WaitGroup& wg, const CaptureOptions& opt,
                 const PodCaptureSink& sink);

}  // namespace pelorin
