#include "sampling/jvm_capture.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "exec/commands.h"
#include "exec/runner.h"
#include "sampling/capture_stream.h"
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

std::string toolCommand(const KubeTarget& kube, const PodInfo& pod, std::string_view tool) {
  return cmdJvmTool(kube, pod.Name, pod.Namespace, jvmContainerOf(pod),
                    std::string(tool) + " " + pod.JavaPID);
}

ToolRun runTool(const KubeTarget& kube, const PodInfo& pod, std::string_view tool,
                int64_t timeoutSec) {
  ToolRun run;
  run.cmd = toolCommand(kube, pod, tool);
  run.output = runCmdWithTimeout(run.cmd, timeoutSec);
  return run;
}

std::string snapshotPath(const std::string& rawDir, const std::string& stem, std::string_view tool, std::string_view phase) {
  return joinPath(rawDir, snapshotFileName(stem, tool, phase));
}

// The dump is masked, written and parsed as it arrives; the text is never
// held whole unless raw/ cannot take it.
void captureThreadDump(const std::string& rawDir, const PodInfo& pod, const std::string& stem, const CaptureOptions& opt,
                       PodCapture& got) {
  const std::string cmd = toolCommand(opt.kube, pod, "jstack -l");
  // Only the deadlocks when the dump is to wait on disk.
  JstackReader reader(opt.keepWritten);
  LineLimit limit(kMaxDumpLine);
  CaptureStream stream(snapshotPath(rawDir, stem, "jstack", opt.phase), [&](std::string_view line) {
    if (limit.take(line)) reader.feedLine(line);
  });
  stream.watchFor("command not found");
  runCmdStreaming(cmd, kJstackTimeoutSec, [&](std::string_view piece) { stream.feed(piece); });
  std::optional<std::string> err = stream.finish();
  JstackParse parsed;
  if (stream.bytesIn() == 0 || stream.sawWatched()) {
    std::string placeholder = jstackPlaceholder(cmd);
    err = writeSnapshot(rawDir, stem, "jstack", opt.phase, placeholder);
    parsed = parseJstackStream(placeholder);
  } else if (err && !opt.keepWritten) {
    // Not on disk after all: the threads are needed from memory.
    parsed = parseJstackStream(stream.takeKeptText());
  } else {
    parsed = reader.finish();
  }
  if (err) {
    logf("⚠️ [警告] 写入 jstack 快照失败 [{}-{}]: {}", pod.Name, opt.phase, *err);
  } else {
    got.dumpWritten = true;
  }
  if (opt.keepWritten || !got.dumpWritten) got.threads = std::move(parsed.snap);
  got.deadlocks = std::move(parsed.deadlocks);
}

void captureGcAndHeap(const std::string& rawDir, const PodInfo& pod, const std::string& stem, const CaptureOptions& opt,
                      PodCapture& got) {
  std::string util = runTool(opt.kube, pod, "jstat -gcutil", kJstatTimeoutSec).output;
  const double start = monotonicSeconds();
  std::string gc = runTool(opt.kube, pod, "jstat -gc", kJstatTimeoutSec).output;
  // The counters are read somewhere inside the exec; its midpoint is the
  // closest estimate, off by at most half the exec's own time.
  got.gcTime = (start + monotonicSeconds()) / 2;
  got.gc = maskToolOutput(util + "\n-\n" + gc);

  const std::string cmd = toolCommand(opt.kube, pod, "jmap -histo");
  CaptureStream stream(snapshotPath(rawDir, stem, "jmap", opt.phase));
  runCmdStreaming(cmd, kJmapTimeoutSec, [&](std::string_view piece) { stream.feed(piece); });
  std::optional<std::string> err = stream.finish();
  std::optional<std::string> histo;
  if (stream.bytesIn() == 0) {
    std::string placeholder = jmapPlaceholder(cmd);
    err = writeSnapshot(rawDir, stem, "jmap", opt.phase, placeholder);
    if (err || opt.keepWritten) histo = std::move(placeholder);
  } else if (err) {
    histo = stream.takeKeptText();
  } else if (opt.keepWritten) {
    // Read back in one buffer of its size.
    histo = readSnapshot(rawDir, stem, "jmap", opt.phase);
  }
  if (err) {
    logf("⚠️ [警告] 写入 jmap 快照失败 [{}-{}]: {}", pod.Name, opt.phase, *err);
  } else {
    got.heapWritten = true;
  }
  got.heap = std::move(histo);
}

}  // namespace

std::optional<std::string> writeSnapshot(const std::string& rawDir, const std::string& stem, std::string_view tool,
                                         std::string_view phase, std::string_view text) {
  return writeFileLogged(joinPath(rawDir, snapshotFileName(stem, tool, phase)), text,
                         kSnapshotPerm);
}

std::optional<std::string> readSnapshot(const std::string& rawDir, const std::string& stem, std::string_view tool,
                                        std::string_view phase) {
  return readWholeFile(joinPath(rawDir, snapshotFileName(stem, tool, phase)));
}

bool readSnapshotLines(const std::string& rawDir, const std::string& stem, std::string_view tool, std::string_view phase,
                       const std::function<void(std::string_view)>& onLine) {
  const std::string path = joinPath(rawDir, snapshotFileName(stem, tool, phase));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  LineSplitter lines;
  auto each = [&](std::string_view line, bool) { onLine(line); };
  std::string piece(64 * 1024, '\0');
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    lines.feed(std::string_view(piece.data(), static_cast<size_t>(n)), each);
  }
  ::close(fd);
  if (ok) lines.finish(each);
  return ok;
}

std::optional<SnapshotMap> readSnapshotThreads(const std::string& rawDir, const std::string& stem,
                                               std::string_view phase) {
  JstackReader reader;
  LineLimit limit(kMaxDumpLine);
  bool ok = readSnapshotLines(rawDir, stem, "jstack", phase, [&](std::string_view line) {
    if (limit.take(line)) reader.feedLine(line);
  });
  if (!ok) return std::nullopt;
  return reader.finish().snap;
}

void captureJVMs(const std::string& rawDir, const std::vector<PodInfo*>& pods, WaitGroup& wg, const CaptureOptions& opt,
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
      captureThreadDump(rawDir, pod, stem, opt, got);
      if (opt.endPoint) captureGcAndHeap(rawDir, pod, stem, opt, got);
      sink(pod, key, stem, std::move(got));
    }
    wg.done();
  });
  wg.wait();
}

}  // namespace pelorin
