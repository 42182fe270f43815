#include "sampling/jvm_capture.h"

#include <mutex>

#include "exec/commands.h"
#include "exec/runner.h"
#include "model/settings.h"
#include "sampling/java_pid_probe.h"
#include "sampling/mono_clock.h"
#include "sampling/output_mask.h"
#include "sampling/snapshot_names.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {

namespace {

constexpr size_t kCaptureWorkers = 10;
constexpr int64_t kJstackTimeoutSec = 15;
constexpr int64_t kJstatTimeoutSec = 5;
constexpr int64_t kJmapTimeoutSec = 30;
constexpr unsigned kSnapshotPerm = 0644;

/// The maps of one call and the lock that guards them.
struct CaptureSinks {
  PodMap<std::string>* jstat;
  PodMap<std::string>* jmap;
  PodMap<double>* jstatTimes;
  PodMap<SnapshotMap>& jstack;
  PodMap<std::vector<std::string>>& deadlocks;
  std::mutex mu;
};

std::string jstackPlaceholder(const std::string& cmd) {
  return "ERR: 抓取结果为空或命令不存在。\n执行命令: " + cmd +
         "\n请检查容器内是否安装 JDK 或权限是否受限。";
}

std::string jmapPlaceholder(const std::string& cmd) {
  return "ERR: jmap 抓取失败。\n执行命令: " + cmd;
}

/// Runs one tool line against the pod's JVM and returns its masked output,
/// with the command line that ran.
struct ToolRun {
  std::string cmd;
  std::string output;
};

ToolRun runTool(const PodInfo& pod, std::string_view tool, int64_t timeoutSec) {
  ToolRun run;
  run.cmd = cmdJvmTool(pod.Name, pod.Namespace, jvmContainerOf(pod), std::string(tool) + " " + pod.JavaPID);
  run.output = runCmdWithTimeout(run.cmd, timeoutSec);
  return run;
}


void captureThreadDump(const PodInfo& pod, const PodKey& key, const std::string& stem,
                       std::string_view phase, CaptureSinks& sinks) {
  ToolRun run = runTool(pod, "jstack -l", kJstackTimeoutSec);
  std::string dump = run.output.empty() || contains(run.output, "command not found")
                         ? jstackPlaceholder(run.cmd)
                         : maskToolOutput(run.output);
  if (auto err = writeSnapshot(stem, "jstack", phase, dump))
    logf("⚠️ [警告] 写入 jstack 快照失败 [{}-{}]: {}", pod.Name, phase, *err);
  JstackParse parsed = parseJstackStream(dump);
  std::lock_guard<std::mutex> lock(sinks.mu);
  sinks.jstack[key] = std::move(parsed.snap);
  if (!parsed.deadlocks.empty()) sinks.deadlocks[key] = std::move(parsed.deadlocks);
}

void captureGcAndHeap(const PodInfo& pod, const PodKey& key, const std::string& stem,
                      std::string_view phase, CaptureSinks& sinks) {
  std::string util = runTool(pod, "jstat -gcutil", kJstatTimeoutSec).output;
  const double start = monotonicSeconds();
  std::string gc = runTool(pod, "jstat -gc", kJstatTimeoutSec).output;
  // The counters are read somewhere inside the exec; its midpoint is the
  // closest estimate, off by at most half the exec's own time.
  const double readTime = (start + monotonicSeconds()) / 2;
  std::string gcText = maskToolOutput(util + "\n-\n" + gc);
  {
    std::lock_guard<std::mutex> lock(sinks.mu);
    (*sinks.jstat)[key] = std::move(gcText);
    if (sinks.jstatTimes) (*sinks.jstatTimes)[key] = readTime;
  }

  ToolRun run = runTool(pod, "jmap -histo", kJmapTimeoutSec);
  std::string histo = run.output.empty() ? jmapPlaceholder(run.cmd) : maskToolOutput(run.output);
  if (auto err = writeSnapshot(stem, "jmap", phase, histo))
    logf("⚠️ [警告] 写入 jmap 快照失败 [{}-{}]: {}", pod.Name, phase, *err);
  std::lock_guard<std::mutex> lock(sinks.mu);
  (*sinks.jmap)[key] = std::move(histo);
}

}  // namespace

std::optional<std::string> writeSnapshot(const std::string& stem, std::string_view tool,
                                         std::string_view phase, std::string_view text) {
  return writeFileLogged(joinPath(rawDir, snapshotFileName(stem, tool, phase)), text,
                         kSnapshotPerm);
}

void executeJVMCommands(const std::vector<PodInfo*>& pods, WaitGroup& wg,
                        PodMap<std::string>* jstatMap, PodMap<std::string>* jmapMap,
                        PodMap<SnapshotMap>& jstackMap, PodMap<std::vector<std::string>>& deadlocks,
                        std::string_view phase, PodMap<double>* jstatTimes) {
  const PodMap<std::string> stems = snapshotStems(pods);
  const bool endPoint = (phase == "T0" || phase == "T15") && jstatMap && jmapMap;
  CaptureSinks sinks{jstatMap, jmapMap, jstatTimes, jstackMap, deadlocks, {}};

  std::vector<const PodInfo*> javaPods;
  for (const PodInfo* p : pods)
    if (p->IsJava) javaPods.push_back(p);

  wg.add(static_cast<int64_t>(javaPods.size()));
  ProgressTask progress(std::string(phase) + " JVM 采集");
  forEachBounded(javaPods.size(), kCaptureWorkers, [&](size_t i) {
    const PodInfo& pod = *javaPods[i];
    // The PID goes into a shell line inside the container: digits only.
    if (isJavaPID(pod.JavaPID)) {
      PodKey key = podKeyOf(pod);
      const std::string& stem = stems.at(key);
      captureThreadDump(pod, key, stem, phase, sinks);
      if (endPoint) captureGcAndHeap(pod, key, stem, phase, sinks);
    }
    wg.done();
  });
  wg.wait();
}

}  // namespace pelorin
