// Stage 4: the T0 / T7 / T15 sampling timeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/jstack.h"
#include "model/report.h"
#include "model/run_context.h"
#include "sampling/pod_key.h"

namespace pelorin {

/// Takes every target pod through the three sampling points on its own
/// clock, one visit (one kubectl exec, visitPod) per pod and moment, at most
/// 20 at once and at most 10 of them running JDK commands. A pod's first
/// visit finds its JVM (settleJavaPid), reads its running flags (completing
/// its JVMConfig), GC figures, thread dump and histogram ("T0") and its first
/// resource sample; its later samples follow SampleInterval apart, its "T7"
/// dump (with the PID locked at "T0"; nothing is probed again) and its "T15"
/// captures follow midpointSleepSec and SampleInterval x SampleCount seconds
/// after its own "T0" capture, each visit started early by what the pod's
/// earlier visits took to reach that part. Beside them, kubectl top is read
/// SampleCount times, SampleInterval apart. The three point lines are logged
/// at their nominal times, and each pod's "T7" and "T15" with the offset
/// measured from its "T0"; JVMDiag.PointOffsetsSec keeps them. CPU throttling
/// is read over the windows in which no JDK command of ours ran in the
/// pod's container (QuietCpuWindows). Then the JVMDiag of every Java pod.
/// Reads SampleInterval, SampleCount, LeakMinBytes and TargetNamespace of
/// `cfg`; the raw captures go to `rawDir`. Every kubectl call reaches the
/// cluster `kube` names; when it does not permit exec, no pod is visited or
/// given a JVMDiag, and a kubectl top listing it does not permit is not
/// asked for.
void runSamplingTimeline(GlobalReport& report, const PelorinConfig& cfg, const std::string& rawDir,
                         const KubeAccess& kube = {});

/// Lists every target pod as not sampled ("namespace/name") in the report's
/// missing exec permission, with one log line per pod.
void noteUnsampledPods(GlobalReport& report);

/// The stage entry point: runSamplingTimeline with the run's configuration,
/// raw/ directory and cluster access; when exec is not permitted, first
/// noteUnsampledPods.
void runDynamicSamplingEngine(GlobalReport& report, const RunContext& ctx);

/// The seconds slept between the end of the "T0" captures and "T7":
/// (interval x count) / 2 in whole seconds, never below 0.
int64_t midpointSleepSec(int64_t sampleInterval, int64_t sampleCount);

/// One moment of a pod's timeline: a resource sample, a point, or both.
struct TimelineMoment {
  double offsetSec = 0;    ///< after the pod's "T0" capture
  std::string_view phase;  ///< "T0", "T7", "T15"; empty for a sample alone
  bool sample = false;     ///< the moment takes a resource sample
};

/// The moments of every pod's timeline, in order: "T0" with the first of
/// `sampleCount` samples, the others `sampleInterval` apart, "T7" at
/// midpointSleepSec, "T15" at interval x count; a sample that falls on a
/// point is taken in that point's visit. With the default configuration
/// (3 s, 5 samples) seven moments.
std::vector<TimelineMoment> timelineMoments(int64_t sampleInterval, int64_t sampleCount);

/// What the three capture points gathered, keyed by namespace and name.
struct CaptureResults {
  PodMap<std::string> jstatStart, jstatEnd;
  /// When the two GC texts were read (monotonicSeconds).
  PodMap<double> jstatStartTime, jstatEndTime;
  PodMap<std::string> jmapStart, jmapEnd;
  PodMap<SnapshotMap> jstackT0, jstackT7, jstackT15;
  PodMap<std::vector<std::string>> deadlocks;
};

/// The JVMDiag of one Java pod: its five raw links (built from `stem`) and
/// each figure whose inputs are all there; the others keep their zero value
/// (or stay absent). The CPU threads come from the T0 and T15 dumps, the GC
/// time share from the two GC texts and the times they were read.
JVMDiag assembleJVMDiag(const PodKey& key, const std::string& stem, const CaptureResults& r,
                        int64_t leakMinBytes);

}  // namespace pelorin
