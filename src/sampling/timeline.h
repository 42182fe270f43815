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

/// Takes every target pod through the three sampling points: PID probing,
/// the running JVMs' flags (completing each pod's JVMConfig) and captures at
/// "T0", resource sampling beside the timeline until before
/// "T15", a thread dump at "T7" (with the PID locked at "T0"; nothing is
/// probed again), captures at "T15", then the JVMDiag of every Java pod.
/// Logs the three point lines; everything else is logged by the steps.
/// Reads SampleInterval, SampleCount, LeakMinBytes and TargetNamespace of
/// `cfg`; the raw captures go to `rawDir`. Every kubectl call reaches the
/// cluster `kube` names; when it does not permit exec, no pod is probed,
/// entered or given a JVMDiag, and a kubectl top listing it does not permit
/// is not asked for.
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
