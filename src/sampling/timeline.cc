#include "sampling/timeline.h"

#include <chrono>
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

void runSamplingTimeline(GlobalReport& report, const PelorinConfig& cfg) {
  const std::vector<PodInfo*> targetPods = allPods(report);
  const int64_t interval = cfg.SampleInterval;
  const int64_t count = cfg.SampleCount;

  logLine("  ├─ ⏱️  [T=0s] 初始采样与 PID 锁定...");
  probeJavaPIDs(targetPods);
  captureRunningJvmFlags(targetPods);

  CaptureResults r;
  WaitGroup wg;
  executeJVMCommands(targetPods, wg, &r.jstatStart, &r.jmapStart, r.jstackT0, r.deadlocks, "T0",
                     &r.jstatStartTime);

  wg.add(1);
  std::thread resourceTask([&] {
    runResourceSampling(report, targetPods, interval, count);
    wg.done();
  });

  sleepSeconds(midpointSleepSec(interval, count));
  // The PIDs locked at T0 are used as they are: a JVM that restarted since
  // then answers with the tools' error text, which analyses as empty.
  logLine("  ├─ ⏱️  [T=7s] 中段采样与 PID 校验...");
  executeJVMCommands(targetPods, wg, nullptr, nullptr, r.jstackT7, r.deadlocks, "T7");
  wg.wait();
  resourceTask.join();

  logLine("  └─ ⏱️  [T=15s] 终局采样与差值计算...");
  executeJVMCommands(targetPods, wg, &r.jstatEnd, &r.jmapEnd, r.jstackT15, r.deadlocks, "T15",
                     &r.jstatEndTime);

  const PodMap<std::string> stems = snapshotStems(targetPods);
  for (PodInfo* pod : targetPods) {
    if (!pod->IsJava) continue;
    PodKey key = podKeyOf(*pod);
    pod->JVMDiag = assembleJVMDiag(key, stems.at(key), r, cfg.LeakMinBytes);
  }
}

void runDynamicSamplingEngine(GlobalReport& report) { runSamplingTimeline(report, config); }

}  // namespace pelorin
