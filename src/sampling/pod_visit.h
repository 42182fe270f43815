// One visit of a pod at one moment of the sampling timeline: a single
// kubectl exec whose in-pod shell reads everything that moment needs (the
// resource counters, the JVM's perf data, one jcmd for flags, thread dump
// and histogram), streamed back and cut into its parts as it arrives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/kube_target.h"
#include "model/report.h"
#include "sampling/jvm_capture.h"
#include "sampling/resource_parse.h"

namespace pelorin {

/// What a visit asks at one moment.
struct VisitAsk {
  /// "T0", "T7" or "T15" for a point (names the raw files); empty for a
  /// resource sample.
  std::string_view phase;
  bool io = false;         ///< the resource reads
  bool findPid = false;    ///< find the JVM first (else the pod's JavaPID)
  bool gc = false;         ///< GC statistics (perf data, else jstat)
  bool flags = false;      ///< VM.flags
  bool dump = false;       ///< Thread.print -l
  bool histogram = false;  ///< GC.class_histogram -all (the heap as jmap -histo sees it)
  /// As CaptureOptions::keepWritten.
  bool keepWritten = true;
};

/// What a point's visit asks of the JVM: at "T0" and "T15" GC statistics,
/// dump and histogram, at "T0" also the flags, at "T7" the dump alone; the
/// dump and histogram written to raw/ wait there (keepWritten false). No
/// resource reads, no PID search.
VisitAsk pointAsk(std::string_view phase);

/// What a visit gave. Times are monotonicSeconds, taken when the parts'
/// marker lines arrived: a part's read time is the midpoint between its own
/// marker and the next one.
struct VisitResult {
  std::string cmd;  ///< the command line that ran
  double started = 0, ended = 0;
  /// When the shell's first marker line arrived (0 when none did), and how
  /// long the resource reads and the GC figures took (0 when not read).
  double firstMarker = 0;
  double ioSpan = 0, gcSpan = 0;
  /// findPid: the listing ("perf PATH" / "proc PID" lines), the PID the shell
  /// chose (digits only; absent when none), and, when it chose none, what
  /// "jcmd" and "jps -l" listed (masked).
  std::string pidListing;
  std::optional<std::string> pid;
  std::optional<std::string> jcmdListing, jpsListing;
  std::optional<IOSample> io;
  double ioTime = 0;
  /// The container's cgroup cpu.stat right before the GC figures and the
  /// JDK command.
  std::optional<CpuStatCounters> cpuBefore;
  double cpuBeforeTime = 0;
  /// When the JDK command started (0 when none ran).
  double jdkStart = 0;
  /// Execs run after the visit (the jstat fallback for a perf-data file that
  /// did not parse).
  int extraExecs = 0;
  /// The VM.flags output (masked), when asked and the JDK command ran.
  std::optional<std::string> flags;
  /// The dump, deadlocks, GC text and time and histogram, as captureJVMs
  /// hands them over. The GC text's first line names its source: the
  /// perf-data file or jstat.
  PodCapture capture;
};

/// Visits `pod` once (in the container of its JVM) for `ask`, with `pid` as
/// the JVM's PID unless ask.findPid; a `pid` that is not all digits is never
/// put into a command (when the visit needs one, nothing runs and the result
/// is empty). Raw files as captureJVMs writes them:
/// RAWDIR/STEM_jstack_PHASE.txt and STEM_jmap_PHASE.txt (masked, placeholder
/// texts for an empty dump or histogram), plus STEM_jstat_PHASE.txt, the GC
/// text. A perf-data file that does not parse falls back to the two jstat
/// commands in an exec of their own. Warns about raw files that cannot be
/// written as captureJVMs does. Every exec reaches the cluster `kube` names.
VisitResult visitPod(const KubeTarget& kube, const PodInfo& pod, std::string_view pid,
                     const std::string& stem, const std::string& rawDir, const VisitAsk& ask);

/// A fresh random marker for one visit ("@@pelorin:" and 16 hex digits).
std::string visitMarker();

/// The GC text of a perf-data file as jstat would print it ("jstat -gcutil",
/// "\n-\n", "jstat -gc"), after a first line naming `path` as its source;
/// absent when `encoded` (base64 or od text) is no complete perf-data file,
/// or one the JVM has not marked accessible yet that lacks the first
/// collector's counters (a JVM still starting publishes those before its
/// clock's frequency: its time columns are then "-").
std::optional<std::string> gcTextFromPerfData(std::string_view encoded, std::string_view path);

/// The GC text of a JVM that turned its perf data off: a source line saying
/// so and nothing else (it reads as no figures).
std::string gcTextWithoutPerfData();

/// The GC text of the jstat fallback: its source line, then `jstatText`.
std::string gcTextFromJstat(std::string_view jstatText);

}  // namespace pelorin
