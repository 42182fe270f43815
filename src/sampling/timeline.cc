#include "sampling/timeline.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <thread>

#include "analysis/gc_heap.h"
#include "analysis/thread_cpu.h"
#include "sampling/java_pid_probe.h"
#include "util/interrupt.h"
#include "sampling/jvm_capture.h"
#include "sampling/jvm_flags_capture.h"
#include "sampling/mono_clock.h"
#include "sampling/resource_sampler.h"
#include "sampling/snapshot_names.h"
#include "sampling/wait_group.h"
#include "util/log.h"

namespace pelorin {

namespace {

void sleepSeconds(int64_t sec) {
  if (sec > 0) sleepUnlessInterrupted(std::chrono::seconds(sec));
}

/// The resource sampling task: `count` samples, each followed by one interval.
/// CPU throttling is read only from the samples taken before `jvmToolsFrom`.
void runResourceSampling(GlobalReport& report, const std::vector<PodInfo*>& pods, int64_t interval,
                         int64_t count, const std::atomic<double>& jvmToolsFrom,
                         const KubeAccess& kube, std::string_view ns) {
  for (int64_t i = 0; i < count; ++i) {
    collectTopMetrics(report, kube, ns);
    collectDeepIOSeries(pods, &jvmToolsFrom, kube.target);
    sleepSeconds(interval);
  }
}

template <class V>
const V* find(const PodMap<V>& map, const PodKey& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

int64_t midpointSleepSec(int64_t sampleInterval, int64_t sampleCount) {
  int64_t sec = (sampleInterval * sampleCount) / 2;
  return sec > 0 ? sec : 0;
}

JVMDiag assembleJVMDiag(const PodKey& key, const std::string& stem, const CaptureResults& r,
                        int64_t leakMinBytes) {
  JVMDiag d;
  d.RawLinks = snapshotRawLinks(stem);
  const std::string* gcStart = find(r.jstatStart, key);
  const std::string* gcEnd = find(r.jstatEnd, key);
  const double* gcStartTime = find(r.jstatStartTime, key);
  const double* gcEndTime = find(r.jstatEndTime, key);
  if (gcStart && gcEnd) {
    GcSnapshot first = readJstatSnapshot(*gcStart);
    GcSnapshot last = readJstatSnapshot(*gcEnd);
    d.Gc = calcGcFigures(first, last);
    if (gcStartTime && gcEndTime)
      d.GcTimePct = calcGcTimePct(first, last, *gcEndTime - *gcStartTime);
  }
  const std::string* heapStart = find(r.jmapStart, key);
  const std::string* heapEnd = find(r.jmapEnd, key);
  if (heapStart && heapEnd) d.LeakObjects = calcJmapDelta(*heapStart, *heapEnd, leakMinBytes);
  const SnapshotMap* t0 = find(r.jstackT0, key);
  const SnapshotMap* t7 = find(r.jstackT7, key);
  const SnapshotMap* t15 = find(r.jstackT15, key);
  if (t0 && t7 && t15) {
    JstackIntersection x = calcJstackIntersection(*t0, *t7, *t15);
    d.HotThreads = std::move(x.hot);
    d.BlockThreads = std::move(x.block);
  }
  if (const auto* found = find(r.deadlocks, key)) d.Deadlocks = *found;
  if (t0 && t15) d.CpuThreads = calcCpuThreads(*t0, *t15);
  return d;
}

namespace {

/// What the captures at T0 and T7 left for the figures after T15: the GC
/// texts and their times and the deadlocks in memory; the dumps and the
/// histogram on disk (raw/), or in memory only when their raw files could not
/// be written. A few hundred JVMs with large dumps would otherwise hold
/// gigabytes until the end.
class EarlierCaptures {
 public:
  /// Captures that wait on disk wait in `rawDir`.
  explicit EarlierCaptures(std::string rawDir) : rawDir_(std::move(rawDir)) {}

  /// The sink of the captures at "T0" or "T7".
  PodCaptureSink keep(std::string_view phase) {
    const bool first = phase == "T0";
    return [this, first](const PodInfo&, const PodKey& key, const std::string&, PodCapture&& got) {
      std::lock_guard<std::mutex> lock(mu_);
      if (got.threads) {
        (first ? r_.jstackT0 : r_.jstackT7)[key] = std::move(*got.threads);
      } else if (got.dumpWritten) {
        (first ? t0DumpOnDisk_ : t7DumpOnDisk_)[key] = true;
      }
      if (!got.deadlocks.empty()) r_.deadlocks[key] = std::move(got.deadlocks);
      if (!first) return;
      if (got.gc) r_.jstatStart[key] = std::move(*got.gc);
      if (got.gcTime) r_.jstatStartTime[key] = *got.gcTime;
      if (got.heap) {
        r_.jmapStart[key] = std::move(*got.heap);
      } else if (got.heapWritten) {
        t0HeapOnDisk_[key] = true;
      }
    };
  }

  /// The JVMDiag of a pod from its captures at "T15" (given the same way) and
  /// its earlier ones. Safe to call for different pods at the same time once
  /// the earlier captures have ended. The histograms are compared first, the
  /// start text whole and the end one line by line, so that they are gone
  /// before the three dumps are parsed.
  JVMDiag diagnose(const PodKey& key, const std::string& stem, PodCapture&& got,
                   int64_t leakMinBytes) const {
    List<ObjectDelta> leaks = heapGrowth(key, stem, got, leakMinBytes);
    got.heap.reset();
    // This pod's other inputs only.
    CaptureResults one;
    if (const std::string* gc = find(r_.jstatStart, key)) one.jstatStart[key] = *gc;
    if (const double* t = find(r_.jstatStartTime, key)) one.jstatStartTime[key] = *t;
    if (got.gc) one.jstatEnd[key] = std::move(*got.gc);
    if (got.gcTime) one.jstatEndTime[key] = *got.gcTime;
    if (auto t0 = dump(r_.jstackT0, t0DumpOnDisk_, key, stem, "T0")) one.jstackT0[key] = std::move(*t0);
    if (auto t7 = dump(r_.jstackT7, t7DumpOnDisk_, key, stem, "T7")) one.jstackT7[key] = std::move(*t7);
    if (got.threads) {
      one.jstackT15[key] = std::move(*got.threads);
    } else if (got.dumpWritten) {
      if (auto t15 = readSnapshotThreads(rawDir_, stem, "T15")) one.jstackT15[key] = std::move(*t15);
    }
    if (!got.deadlocks.empty()) {
      one.deadlocks[key] = std::move(got.deadlocks);
    } else if (const auto* earlier = find(r_.deadlocks, key)) {
      one.deadlocks[key] = *earlier;
    }
    JVMDiag d = assembleJVMDiag(key, stem, one, leakMinBytes);
    d.LeakObjects = std::move(leaks);
    return d;
  }

  /// Everything kept in memory, for a pod never captured at "T15".
  const CaptureResults& inMemory() const { return r_; }

 private:
  std::optional<SnapshotMap> dump(const PodMap<SnapshotMap>& kept, const PodMap<bool>& onDisk,
                                  const PodKey& key, const std::string& stem,
                                  std::string_view phase) const {
    if (const SnapshotMap* m = find(kept, key)) return *m;
    if (onDisk.count(key)) return readSnapshotThreads(rawDir_, stem, phase);
    return std::nullopt;
  }

  List<ObjectDelta> heapGrowth(const PodKey& key, const std::string& stem, const PodCapture& got,
                               int64_t leakMinBytes) const {
    std::optional<std::string> start;
    if (const std::string* kept = find(r_.jmapStart, key)) {
      start = *kept;
    } else if (t0HeapOnDisk_.count(key)) {
      start = readSnapshot(rawDir_, stem, "jmap", "T0");
    }
    if (!start || (!got.heap && !got.heapWritten)) return std::nullopt;
    if (got.heap) return calcJmapDelta(*start, *got.heap, leakMinBytes);
    JmapDeltaReader delta(*start);
    if (!readSnapshotLines(rawDir_, stem, "jmap", "T15",
                           [&](std::string_view line) { delta.feedEndLine(line); }))
      return std::nullopt;
    return delta.finish(leakMinBytes);
  }

  const std::string rawDir_;
  CaptureResults r_;
  PodMap<bool> t0DumpOnDisk_, t7DumpOnDisk_, t0HeapOnDisk_;
  std::mutex mu_;
};

}  // namespace

void runSamplingTimeline(GlobalReport& report, const PelorinConfig& cfg, const std::string& rawDir,
                         const KubeAccess& kube) {
  // Without exec no pod is entered: the kubectl top series are all there is.
  const std::vector<PodInfo*> targetPods =
      kube.permits(KubePermission::PodExec) ? allPods(report) : std::vector<PodInfo*>{};
  const int64_t interval = cfg.SampleInterval;
  const int64_t count = cfg.SampleCount;

  logLine("  ├─ ⏱️  [T=0s] 初始采样与 PID 锁定...");
  probeJavaPIDs(targetPods, kube.target);
  captureRunningJvmFlags(targetPods, rawDir, kube.target);

  EarlierCaptures earlier(rawDir);
  WaitGroup wg;
  captureJVMs(rawDir, targetPods, wg, {"T0", true, false, kube.target}, earlier.keep("T0"));

  // The T7 dumps start JDK tools inside the JVMs' containers, under their
  // CPU quotas: throttling is measured up to then.
  std::atomic<double> jvmToolsFrom{std::numeric_limits<double>::infinity()};
  wg.add(1);
  std::thread resourceTask([&] {
    runResourceSampling(report, targetPods, interval, count, jvmToolsFrom, kube,
                        cfg.TargetNamespace);
    wg.done();
  });

  sleepSeconds(midpointSleepSec(interval, count));
  // The PIDs locked at T0 are used as they are: a JVM that restarted since
  // then answers with the tools' error text, which analyses as empty.
  logLine("  ├─ ⏱️  [T=7s] 中段采样与 PID 校验...");
  jvmToolsFrom = monotonicSeconds();
  captureJVMs(rawDir, targetPods, wg, {"T7", false, false, kube.target}, earlier.keep("T7"));
  wg.wait();
  resourceTask.join();

  // Each pod's figures are worked out in its T15 worker as soon as its last
  // captures are in.
  logLine("  └─ ⏱️  [T=15s] 终局采样与差值计算...");
  PodMap<JVMDiag> diags;
  std::mutex mu;
  captureJVMs(rawDir, targetPods, wg, {"T15", true, false, kube.target},
              [&](const PodInfo&, const PodKey& key, const std::string& stem, PodCapture&& got) {
                JVMDiag d = earlier.diagnose(key, stem, std::move(got), cfg.LeakMinBytes);
                std::lock_guard<std::mutex> lock(mu);
                diags[key] = std::move(d);
              });

  // The capture workers' buffers, freed, would stay with the allocator's
  // per-thread arenas through the report's assembly; give them back.
  ::malloc_trim(0);

  const PodMap<std::string> stems = snapshotStems(targetPods);
  for (PodInfo* pod : targetPods) {
    if (!pod->IsJava) continue;
    PodKey key = podKeyOf(*pod);
    auto it = diags.find(key);
    // A pod not captured at T15 (its PID is not all digits) gets its links only.
    pod->JVMDiag = it != diags.end()
                       ? std::move(it->second)
                       : assembleJVMDiag(key, stems.at(key), earlier.inMemory(), cfg.LeakMinBytes);
  }
}

void noteUnsampledPods(GlobalReport& report) {
  for (MissingPermission& m : report.MissingPermissions) {
    if (m.Which != KubePermission::PodExec) continue;
    for (PodInfo* pod : allPods(report)) {
      m.Pods.push_back(pod->Namespace + "/" + pod->Name);
      logf("     ├─ [跳过] Pod [{}] 无 exec 权限 ({})，未进入容器采样", pod->Name, m.Permission);
    }
  }
}

void runDynamicSamplingEngine(GlobalReport& report, const RunContext& ctx) {
  if (!ctx.kube.permits(KubePermission::PodExec)) noteUnsampledPods(report);
  runSamplingTimeline(report, ctx.config, ctx.rawDir, ctx.kube);
}

}  // namespace pelorin
