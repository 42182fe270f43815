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


void captureThreadDump(const PodInfo& pod, const std::string& stem, const CaptureOptions& opt,
                       PodCapture& got) {
  ToolRun run = runTool(pod, "jstack -l", kJstackTimeoutSec);
  std::string dump = run.output.empty() || contains(run.output, "command not found")
                         ? jstackPlaceholder(run.cmd)
                         : maskToolOutput(std::move(run.output));
  if (auto err = writeSnapshot(stem, "jstack", opt.phase, dump)) {
    logf("⚠️ [警告] 写入 jstack 快照失败 [{}-{}]: {}", pod.Name, opt.phase, *err);
  } else {
    got.dumpWritten = true;
  }
  if (got.dumpWritten && !opt.keepWritten) {
    got.deadlocks = parseJstackDeadlocks(dump);
    return;
  }
  JstackParse parsed = parseJstackStream(dump);
  got.threads = std::move(parsed.snap);
  got.deadlocks = std::move(parsed.deadlocks);
}

void captureGcAndHeap(const PodInfo& pod, const std::string& stem, const CaptureOptions& opt,
                      PodCapture& got) {
  std::string util = runTool(pod, "jstat -gcutil", kJstatTimeoutSec).output;
  const double start = monotonicSeconds();
  std::string gc = runTool(pod, "jstat -gc", kJstatTimeoutSec).output;
  // The counters are read somewhere inside the exec; its midpoint is the
  // closest estimate, off by at most half the exec's own time.
  got.gcTime = (start + monotonicSeconds()) / 2;
  got.gc = maskToolOutput(util + "\n-\n" + gc);

  ToolRun run = runTool(pod, "jmap -histo", kJmapTimeoutSec);
  std::string histo =
      run.output.empty() ? jmapPlaceholder(run.cmd) : maskToolOutput(std::move(run.output));
  if (auto err = writeSnapshot(stem, "jmap", opt.phase, histo)) {
    logf("⚠️ [警告] 写入 jmap 快照失败 [{}-{}]: {}", pod.Name, opt.phase, *err);
  } else {
    got.heapWritten = true;
  }
  if (!got.heapWritten || opt.keepWritten) got.heap = std::move(histo);
}

}  // namespace

std::optional<std::string> writeSnapshot(const std::string& stem, std::string_view tool,
                                         std::string_view phase, std::string_view text) {
  return writeFileLogged(joinPath(rawDir, snapshotFileName(stem, tool, phase)), text,
                         kSnapshotPerm);
}

std::optional<std::string> readSnapshot(const std::string& stem, std::string_view tool,
                                        std::string_view phase) {
  return readWholeFile(joinPath(rawDir, snapshotFileName(stem, tool, phase)));
}

void captureJVMs(const std::vector<PodInfo*>& pods, WaitGroup& wg, const CaptureOptions& opt,
                 const PodCaptureSink& sink) {
  const PodMap<std::string> stems = snapshotStems(pods);
  std::vector<const PodInfo*> javaPods;
  for (const PodInfo* p : pods)
    if (p->IsJava) javaPods.push_back(p);

  wg.add(static_cast<int64_t>(javaPods.size()));
  ProgressTask progress(std::string(opt.phase) + " JVM 采集");
  forEachBounded(javaPods.size(), kCaptureWorkers, [&](size_t i) {
    const PodInfo& pod = *javaPods[i];
    // The PID goes into a shell line inside the container: digits only.
    if (isJavaPID(pod.JavaPID)) {
      PodKey key = podKeyOf(pod);
      const std::string& stem = stems.at(key);
      PodCapture got;
      captureThreadDump(pod, stem, opt, got);
      if (opt.endPoint) captureGcAndHeap(pod, stem, opt, got);
      sink(pod, key, stem, std::move(got));
    }
    wg.done();
  });
  wg.wait();
}

void executeJVMCommands(const std::vector<PodInfo*>& pods, WaitGroup& wg,
                        PodMap<std::string>* jstatMap, PodMap<std::string>* jmapMap,
                        PodMap<SnapshotMap>& jstackMap, PodMap<std::vector<std::string>>& deadlocks,
                        std::string_view phase, PodMap<double>* jstatTimes) {
  const bool endPoint = (phase == "T0" || phase == "T15") && jstatMap && jmapMap;
  std::mutex mu;
  captureJVMs(pods, wg, {phase, endPoint, true},
              [&](const PodInfo&, const PodKey& key, const std::string&, PodCapture&& got) {
                std::lock_guard<std::mutex> lock(mu);
                jstackMap[key] = std::move(*got.threads);
                if (!got.deadlocks.empty()) deadlocks[key] = std::move(got.deadlocks);
                if (!endPoint) return;
                (*jstatMap)[key] = std::move(*got.gc);
                if (jstatTimes) (*jstatTimes)[key] = *got.gcTime;
                (*jmapMap)[key] = std::move(*got.heap);
              });
}

}  // namespace pelorin
