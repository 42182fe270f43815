#include "sampling/timeline.h"

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "analysis/gc_heap.h"
#include "analysis/thread_cpu.h"
#include "sampling/cpu_throttle.h"
#include "sampling/java_pid_probe.h"
#include "sampling/jvm_capture.h"
#include "sampling/jvm_flags_capture.h"
#include "sampling/mono_clock.h"
#include "sampling/pod_visit.h"
#include "sampling/resource_sampler.h"
#include "sampling/snapshot_names.h"
#include "sampling/timed_steps.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/progress.h"

namespace pelorin {

namespace {

void sleepSeconds(int64_t sec) {
  if (sec > 0) sleepUnlessInterrupted(std::chrono::seconds(sec));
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

/// What one pod's captures at T0 and T7 left for its figures after T15: the
/// GC text and its time and the deadlocks in memory; the dumps and the
/// histogram on disk (raw/), or in memory only when their raw files could
/// not be written. A few hundred JVMs with large dumps would otherwise hold
/// gigabytes until the end. Used by the pod's own steps only, one at a time.
class EarlierCaptures {
 public:
  EarlierCaptures(PodKey key, std::string stem, const std::string& rawDir)
      : key_(std::move(key)), stem_(std::move(stem)), rawDir_(rawDir) {}

  /// Keeps the captures at "T0" (`first`) or "T7".
  void keep(bool first, PodCapture&& got) {
    if (got.threads) {
      (first ? r_.jstackT0 : r_.jstackT7)[key_] = std::move(*got.threads);
    } else if (got.dumpWritten) {
      (first ? t0DumpOnDisk_ : t7DumpOnDisk_) = true;
    }
    if (!got.deadlocks.empty()) r_.deadlocks[key_] = std::move(got.deadlocks);
    if (!first) return;
    if (got.gc) r_.jstatStart[key_] = std::move(*got.gc);
    if (got.gcTime) r_.jstatStartTime[key_] = *got.gcTime;
    if (got.heap) {
      r_.jmapStart[key_] = std::move(*got.heap);
    } else if (got.heapWritten) {
      t0HeapOnDisk_ = true;
    }
  }

  /// The JVMDiag from the captures at "T15" (given the same way) and the
  /// earlier ones. The histograms are compared first, the start text whole
  /// and the end one line by line, so that they are gone before the three
  /// dumps are parsed.
  JVMDiag diagnose(PodCapture&& got, int64_t leakMinBytes) {
    List<ObjectDelta> leaks = heapGrowth(got, leakMinBytes);
    got.heap.reset();
    r_.jmapStart.clear();
    if (got.gc) r_.jstatEnd[key_] = std::move(*got.gc);
    if (got.gcTime) r_.jstatEndTime[key_] = *got.gcTime;
    if (t0DumpOnDisk_) onDisk(r_.jstackT0, "T0");
    if (t7DumpOnDisk_) onDisk(r_.jstackT7, "T7");
    if (got.threads) {
      r_.jstackT15[key_] = std::move(*got.threads);
    } else if (got.dumpWritten) {
      onDisk(r_.jstackT15, "T15");
    }
    if (!got.deadlocks.empty()) r_.deadlocks[key_] = std::move(got.deadlocks);
    JVMDiag d = assembleJVMDiag(key_, stem_, r_, leakMinBytes);
    d.LeakObjects = std::move(leaks);
    return d;
  }

  /// The JVMDiag of a pod never captured at "T15".
  JVMDiag withoutEnd(int64_t leakMinBytes) const {
    return assembleJVMDiag(key_, stem_, r_, leakMinBytes);
  }

 private:
  void onDisk(PodMap<SnapshotMap>& into, std::string_view phase) {
    if (auto threads = readSnapshotThreads(rawDir_, stem_, phase)) into[key_] = std::move(*threads);
  }

  List<ObjectDelta> heapGrowth(const PodCapture& got, int64_t leakMinBytes) const {
    std::optional<std::string> start;
    if (const std::string* kept = find(r_.jmapStart, key_)) {
      start = *kept;
    } else if (t0HeapOnDisk_) {
      start = readSnapshot(rawDir_, stem_, "jmap", "T0");
    }
    if (!start || (!got.heap && !got.heapWritten)) return std::nullopt;
    if (got.heap) return calcJmapDelta(*start, *got.heap, leakMinBytes);
    JmapDeltaReader delta(*start);
    if (!readSnapshotLines(rawDir_, stem_, "jmap", "T15",
                           [&](std::string_view line) { delta.feedEndLine(line); }))
      return std::nullopt;
    return delta.finish(leakMinBytes);
  }

  const PodKey key_;
  const std::string stem_;
  const std::string& rawDir_;
  CaptureResults r_;
  bool t0DumpOnDisk_ = false, t7DumpOnDisk_ = false, t0HeapOnDisk_ = false;
};

constexpr size_t kVisitWorkers = 20;
constexpr int64_t kJdkVisitsAtOnce = 10;
/// Bounds on how early a visit starts to reach its part on time.
constexpr double kMaxLeadSec = 5;

/// At most `n` holders at once.
class Slots {
 public:
  explicit Slots(int64_t n) : free_(n) {}
  void take() {
    std::unique_lock<std::mutex> lock(mu_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t free_;
};

/// What every pod's steps share.
struct TimelineRun {
  const PelorinConfig& cfg;
  const std::string& rawDir;
  const KubeTarget& kube;
  std::vector<TimelineMoment> moments;
  Slots jdkSlots{kJdkVisitsAtOnce};
};

bool isPoint(const TimelineMoment& m, std::string_view phase) { return m.phase == phase; }

/// One pod's way along the timeline, one moment per step.
class PodRun {
 public:
  PodRun(PodInfo& pod, std::string stem, TimelineRun& run)
      : pod_(pod), stem_(stem), run_(run), earlier_(podKeyOf(pod), std::move(stem), run.rawDir) {}

  /// Runs the next moment; when the one after it is due, or nullopt when
  /// the pod is done.
  std::optional<double> step() {
    const TimelineMoment& m = run_.moments[next_];
    const bool go = next_ == 0 ? first(m) : later(m);
    ++next_;
    if (!go || next_ == run_.moments.size()) {
      finish();
      return std::nullopt;
    }
    return origin_ + run_.moments[next_].offsetSec - lead(run_.moments[next_]);
  }

 private:
  VisitAsk askFor(const TimelineMoment& m, bool findPid) const {
    VisitAsk ask = m.phase.empty() ? VisitAsk{} : pointAsk(m.phase);
    ask.io = m.sample;
    ask.findPid = findPid;
    return ask;
  }

  VisitResult visit(const VisitAsk& ask) {
    const bool jdk = ask.dump || ask.gc;
    if (jdk) run_.jdkSlots.take();
    VisitResult r = visitPod(run_.kube, pod_, pod_.JavaPID, stem_, run_.rawDir, ask);
    if (jdk) run_.jdkSlots.give();
    return r;
  }

  /// "T0": finds the JVM, then its captures (a second visit when only the
  /// jcmd or jps listing named it). False when the pod is not Java.
  bool first(const TimelineMoment& m) {
    logProbeStart(pod_);
    VisitResult r = visit(askFor(m, true));
    const PidSource source = settleJavaPid(pod_, r);
    if (source == PidSource::None) return false;
    if (source == PidSource::Listing) {
      // Only a listing named the JVM: its captures in a second visit, the
      // first one's resource reads kept.
      VisitAsk captures = askFor(m, false);
      captures.io = false;
      VisitResult again = visit(captures);
      again.io = std::move(r.io);
      again.ioTime = r.ioTime;
      r = std::move(again);
    }
    const double at = r.jdkStart > 0 ? r.jdkStart : r.started;
    origin_ = at;
    applyRunningJvmFlags(pod_, r.flags.value_or(""), r.cmd, stem_, run_.rawDir);
    record(m, r);
    offsets_["T0"] = 0;
    earlier_.keep(true, std::move(r.capture));
    return true;
  }

  bool later(const TimelineMoment& m) {
    VisitResult r = visit(askFor(m, false));
    record(m, r);
    if (m.phase.empty()) return true;
    const double offset = (r.jdkStart > 0 ? r.jdkStart : r.started) - origin_;
    offsets_[std::string(m.phase)] = offset;
    logf("     ├─ [时点] Pod [{}] {} = T0 +{:.1f} s", pod_.Name, m.phase, offset);
    if (isPoint(m, "T15")) {
      diag_ = earlier_.diagnose(std::move(r.capture), run_.cfg.LeakMinBytes);
    } else {
      earlier_.keep(false, std::move(r.capture));
    }
    return true;
  }

  /// How long before its moment a visit starts so that its part lands on
  /// time: the JDK command of a point, the resource reads of a sample; from
  /// what the pod's last visits took to get there.
  double lead(const TimelineMoment& m) const {
    if (m.phase.empty()) return latency_ + ioSpan_ / 2;
    const VisitAsk ask = pointAsk(m.phase);
    return std::min(kMaxLeadSec, latency_ + (m.sample ? ioSpan_ : 0) + (ask.gc ? gcSpan_ : 0));
  }

  /// The resource reads and the cpu.stat reads of one visit, and what its
  /// parts took.
  void record(const TimelineMoment& m, const VisitResult& r) {
    const bool tools = !m.phase.empty();
    if (m.sample && r.io) {
      recordIOSample(pod_, *r.io, r.ioTime);
      cpu_.quietRead(r.io->cpuStat, r.ioTime);
    }
    if (r.firstMarker > 0) latency_ = std::clamp(r.firstMarker - r.started, 0.0, kMaxLeadSec);
    if (r.ioSpan > 0) ioSpan_ = std::min(r.ioSpan, kMaxLeadSec);
    if (r.gcSpan > 0) gcSpan_ = std::min(r.gcSpan, kMaxLeadSec);
    if (tools) cpu_.beforeTool(r.cpuBefore, r.cpuBeforeTime);
    if (r.extraExecs > 0) cpu_.beforeTool(std::nullopt, 0);
  }

  void finish() {
    if (!pod_.IsJava) return;
    JVMDiag d = diag_ ? std::move(*diag_) : earlier_.withoutEnd(run_.cfg.LeakMinBytes);
    d.PointOffsetsSec = offsets_;
    pod_.JVMDiag = std::move(d);
    std::optional<CpuThrottle> t = cpu_.throttle();
    pod_.CpuThrottledPct = t ? std::optional<double>(t->pct) : std::nullopt;
    pod_.CpuThrottledMsPerS = t ? std::optional<double>(t->msPerS) : std::nullopt;
    if (cpu_.seconds() > 0) pod_.CpuStatWindowSec = std::round(cpu_.seconds() * 10) / 10;
  }

  PodInfo& pod_;
  const std::string stem_;
  TimelineRun& run_;
  EarlierCaptures earlier_;
  size_t next_ = 0;
  double origin_ = 0;
  double latency_ = 0, ioSpan_ = 0, gcSpan_ = 0;
  QuietCpuWindows cpu_;
  std::map<std::string, double> offsets_;
  std::optional<JVMDiag> diag_;
};

/// kubectl top, `count` times, each followed by one interval; the pods of
/// namespace `ns` (every namespace when empty).
void runTopSampling(GlobalReport& report, int64_t interval, int64_t count, const KubeAccess& kube,
                    std::string_view ns) {
  for (int64_t i = 0; i < count; ++i) {
    collectTopMetrics(report, kube, ns);
    sleepSeconds(interval);
  }
}

/// Sleeps until `sec` seconds after `start` (monotonicSeconds).
void sleepUntil(double start, int64_t sec) {
  const double left = start + static_cast<double>(sec) - monotonicSeconds();
  if (left > 0)
    sleepUnlessInterrupted(std::chrono::milliseconds(static_cast<int64_t>(left * 1000)));
}

}  // namespace

std::vector<TimelineMoment> timelineMoments(int64_t sampleInterval, int64_t sampleCount) {
  const int64_t count = std::max<int64_t>(sampleCount, 0);
  const int64_t interval = std::max<int64_t>(sampleInterval, 0);
  std::vector<TimelineMoment> moments = {
      {0, "T0", false},
      {static_cast<double>(midpointSleepSec(interval, count)), "T7", false},
      {static_cast<double>(interval * count), "T15", false},
  };
  for (int64_t k = 0; k < count; ++k) {
    const double offset = static_cast<double>(k * interval);
    auto point = std::find_if(moments.begin(), moments.end(), [&](const TimelineMoment& m) {
      return m.offsetSec == offset && !m.sample;
    });
    if (point != moments.end()) {
      point->sample = true;
    } else {
      moments.push_back({offset, {}, true});
    }
  }
  std::stable_sort(
      moments.begin(), moments.end(),
      [](const TimelineMoment& a, const TimelineMoment& b) { return a.offsetSec < b.offsetSec; });
  return moments;
}

void runSamplingTimeline(GlobalReport& report, const PelorinConfig& cfg, const std::string& rawDir,
                         const KubeAccess& kube) {
  // Without exec no pod is entered: the kubectl top series are all there is.
  const std::vector<PodInfo*> targetPods =
      kube.permits(KubePermission::PodExec) ? allPods(report) : std::vector<PodInfo*>{};
  const int64_t interval = cfg.SampleInterval;
  const int64_t count = cfg.SampleCount;
  const double start = monotonicSeconds();

  logLine("  ├─ ⏱️  [T=0s] 初始采样与 PID 锁定...");
  TimelineRun run{cfg, rawDir, kube.target, timelineMoments(interval, count)};
  const PodMap<std::string> stems = snapshotStems(targetPods);
  std::vector<std::unique_ptr<PodRun>> pods;
  for (PodInfo* pod : targetPods)
    pods.push_back(std::make_unique<PodRun>(*pod, stems.at(podKeyOf(*pod)), run));

  std::thread topTask([&] { runTopSampling(report, interval, count, kube, cfg.TargetNamespace); });
  std::thread podTask([&] {
    ProgressTask progress("Pod 采样时间线");
    runTimedSteps(pods.size(), kVisitWorkers, [&](size_t i) { return pods[i]->step(); });
  });

  // The point lines at their nominal times; each pod logs its own offsets.
  sleepUntil(start, midpointSleepSec(interval, count));
  logLine("  ├─ ⏱️  [T=7s] 中段采样与 PID 校验...");
  sleepUntil(start, interval * count);
  logLine("  └─ ⏱️  [T=15s] 终局采样与差值计算...");
  podTask.join();
  topTask.join();

  // The workers' buffers, freed, would stay with the allocator's per-thread
  // arenas through the report's assembly; give them back.
  ::malloc_trim(0);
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
