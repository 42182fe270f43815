#include "sampling/timeline.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "analysis/gc_heap.h"
#include "analysis/thread_cpu.h"
#include "model/settings.h"
#include "sampling/java_pid_probe.h"
#include "sampling/jvm_capture.h"
#include "sampling/jvm_flags_capture.h"
#include "sampling/resource_sampler.h"
#include "sampling/snapshot_names.h"
#include "sampling/wait_group.h"
#include "util/log.h"

namespace pelorin {

namespace {

void sleepSeconds(int64_t sec) {
  if (sec > 0) std::this_thread::sleep_for(std::chrono::seconds(sec));
}

/// The resource sampling task: `count` samples, each followed by one interval.
void runResourceSampling(GlobalReport& report, const std::vector<PodInfo*>& pods, int64_t interval,
                         int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    collectTopMetrics(report);
    collectDeepIOSeries(pods);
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
  if (gcStart && gcEnd) {
    JstatDelta g = calcJstatDelta(*gcStart, *gcEnd);
    d.YGCTotal = g.ygcTotal;
    d.FGCTotal = g.fgcTotal;
    d.YGCDelta = g.ygcDelta;
    d.FGCDelta = g.fgcDelta;
    d.OldGenPct = g.oldPct;
    d.MetaMaxMB = g.metaMax;
    d.MetaUsedMB = g.metaUsed;
    d.MetaUsagePct = g.metaPct;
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
  const double* gcStartTime = find(r.jstatStartTime, key);
  const double* gcEndTime = find(r.jstatEndTime, key);
  if (gcStart && gcEnd && gcStartTime && gcEndTime)
    d.GcTimePct = calcGcTimePct(*gcStart, *gcEnd, *gcEndTime - *gcStartTime);
  return d;
}

namespace {

/// Keeps what a pod's capture at T0 or T7 left for the analysis after T15:
/// the GC text and its time, deadlocks, and the dump and histogram only when
/// their raw files could not be written (those are read back at T15).
class PointKeeper {
 public:
  PointKeeper(CaptureResults& r, PodMap<SnapshotMap>& dumps, PodMap<bool>& dumpsOnDisk,
              PodMap<std::string>* gc, PodMap<double>* gcTimes, PodMap<std::string>* heaps,
              PodMap<bool>* heapsOnDisk, std::mutex& mu)
      : r_(r), dumps_(dumps), dumpsOnDisk_(dumpsOnDisk), gc_(gc), gcTimes_(gcTimes), heaps_(heaps),
        heapsOnDisk_(heapsOnDisk), mu_(mu) {}

  void operator()(const PodInfo&, const PodKey& key, const std::string&, PodCapture&& got) {
    std::lock_guard<std::mutex> lock(mu_);
    if (got.threads) dumps_[key] = std::move(*got.threads);
    else if (got.dumpWritten) dumpsOnDisk_[key] = true;
    if (!got.deadlocks.empty()) r_.deadlocks[key] = std::move(got.deadlocks);
    if (got.gc && gc_) (*gc_)[key] = std::move(*got.gc);
    if (got.gcTime && gcTimes_) (*gcTimes_)[key] = *got.gcTime;
    if (got.heap && heaps_) (*heaps_)[key] = std::move(*got.heap);
    else if (got.heapWritten && heapsOnDisk_) (*heapsOnDisk_)[key] = true;
  }

 private:
  CaptureResults& r_;
  PodMap<SnapshotMap>& dumps_;
  PodMap<bool>& dumpsOnDisk_;
  PodMap<std::string>* gc_;
  PodMap<double>* gcTimes_;
  PodMap<std::string>* heaps_;
  PodMap<bool>* heapsOnDisk_;
  std::mutex& mu_;
};

template <class V, class Load>
void fillFrom(const PodMap<V>& kept, const PodMap<bool>& onDisk, const PodKey& key, PodMap<V>& into,
              Load load) {
  if (const V* v = find(kept, key)) {
    into[key] = *v;
  } else if (onDisk.count(key)) {
    if (std::optional<V> loaded = load()) into[key] = std::move(*loaded);
  }
}

}  // namespace

void runSamplingTimeline(GlobalReport& report, const PelorinConfig& cfg) {
  const std::vector<PodInfo*> targetPods = allPods(report);
  const int64_t interval = cfg.SampleInterval;
  const int64_t count = cfg.SampleCount;

  logLine("  ├─ ⏱️  [T=0s] 初始采样与 PID 锁定...");
  probeJavaPIDs(targetPods);
  captureRunningJvmFlags(targetPods);

  // Dumps and histograms of T0 and T7 wait on disk (raw/) for T15, not in
  // memory: a few hundred JVMs with large dumps would hold gigabytes.
  CaptureResults r;
  PodMap<bool> t0DumpOnDisk, t7DumpOnDisk, t0HeapOnDisk;
  std::mutex mu;
  WaitGroup wg;
  captureJVMs(targetPods, wg, {"T0", true, false},
              PointKeeper(r, r.jstackT0, t0DumpOnDisk, &r.jstatStart, &r.jstatStartTime,
                          &r.jmapStart, &t0HeapOnDisk, mu));

  wg.add(1);
  std::thread resourceTask([&] {
    runResourceSampling(report, targetPods, interval, count);
    wg.done();
  });

  sleepSeconds(midpointSleepSec(interval, count));
  // The PIDs locked at T0 are used as they are: a JVM that restarted since
  // then answers with the tools' error text, which analyses as empty.
  logLine("  ├─ ⏱️  [T=7s] 中段采样与 PID 校验...");
  captureJVMs(targetPods, wg, {"T7", false, false},
              PointKeeper(r, r.jstackT7, t7DumpOnDisk, nullptr, nullptr, nullptr, nullptr, mu));
  wg.wait();
  resourceTask.join();

  // Each pod's figures are worked out in its T15 worker, as soon as its last
  // captures are in, with its earlier captures read back from raw/.
  logLine("  └─ ⏱️  [T=15s] 终局采样与差值计算...");
  PodMap<JVMDiag> diags;
  auto dumpFromDisk = [](const std::string& stem, std::string_view phase) {
    return [&stem, phase] { return readSnapshotThreads(stem, phase); };
  };
  captureJVMs(targetPods, wg, {"T15", true, true},
              [&](const PodInfo&, const PodKey& key, const std::string& stem, PodCapture&& got) {
                // The histograms first, so that their texts are gone before the
                // dumps are read; the maps of T0 and T7 are only read now.
                List<ObjectDelta> leaks;
                {
                  PodMap<std::string> start;
                  fillFrom(r.jmapStart, t0HeapOnDisk, key, start,
                           [&] { return readSnapshot(stem, "jmap", "T0"); });
                  if (!start.empty() && got.heap)
                    leaks = calcJmapDelta(start.begin()->second, *got.heap, cfg.LeakMinBytes);
                  got.heap.reset();
                }
                // Only this pod's other inputs.
                CaptureResults one;
                if (const std::string* gc = find(r.jstatStart, key)) one.jstatStart[key] = *gc;
                if (const double* t = find(r.jstatStartTime, key)) one.jstatStartTime[key] = *t;
                if (got.gc) one.jstatEnd[key] = std::move(*got.gc);
                if (got.gcTime) one.jstatEndTime[key] = *got.gcTime;
                fillFrom(r.jstackT0, t0DumpOnDisk, key, one.jstackT0, dumpFromDisk(stem, "T0"));
                fillFrom(r.jstackT7, t7DumpOnDisk, key, one.jstackT7, dumpFromDisk(stem, "T7"));
                if (got.threads) one.jstackT15[key] = std::move(*got.threads);
                if (!got.deadlocks.empty()) {
                  one.deadlocks[key] = std::move(got.deadlocks);
                } else if (const auto* earlier = find(r.deadlocks, key)) {
                  one.deadlocks[key] = *earlier;
                }
                JVMDiag d = assembleJVMDiag(key, stem, one, cfg.LeakMinBytes);
                d.LeakObjects = std::move(leaks);
                std::lock_guard<std::mutex> lock(mu);
                diags[key] = std::move(d);
              });

  const PodMap<std::string> stems = snapshotStems(targetPods);
  for (PodInfo* pod : targetPods) {
    if (!pod->IsJava) continue;
    PodKey key = podKeyOf(*pod);
    auto it = diags.find(key);
    // A pod not captured at T15 (its PID is not all digits) gets its links only.
    pod->JVMDiag = it != diags.end() ? std::move(it->second)
                                     : assembleJVMDiag(key, stems.at(key), r, cfg.LeakMinBytes);
  }
}

void runDynamicSamplingEngine(GlobalReport& report) { runSamplingTimeline(report, config); }

}  // namespace pelorin
