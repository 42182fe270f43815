#include "evidence/os_logs_events.h"

#include "exec/commands.h"
#include "exec/runner.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {
namespace {

constexpr size_t kStageWorkers = 10;
constexpr int64_t kNodeLogTimeoutSec = 10;
constexpr int64_t kEventsTimeoutSec = 5;
constexpr size_t kMaxLogLine = 64 * 1024;

/// What a node log line must hold (after lower-casing) to count as trouble.
const std::string_view kTroubleWords[] = {"oom-killer", "kernel panic", "segfault", "reboot"};

/// One unit of work of the stage: a node's log or a pod's events.
struct Job {
  NodeInfo* node = nullptr;
  PodInfo* pod = nullptr;
};

void readNodeLog(NodeInfo& node, const std::string& rawDir, const KubeTarget& kube) {
  std::string log = runCmdWithTimeout(cmdNodeSystemLog(kube, node.Name), kNodeLogTimeoutSec);
  for (std::string& line : troubleLines(log)) {
    appendTo(node.OSLogs, std::move(line));
    node.HasError = true;
  }
  if (sizeOf(node.OSLogs) == 0) return;
  std::string path = joinPath(rawDir, osLogFileName(node.Name));
  if (auto err = writeFileLogged(path, joinStrings(*node.OSLogs, "\n"), 0644))
    logf("⚠️ [警告] 写入节点日志快照失败 [{}]: {}", node.Name, *err);
}

void readPodEvents(PodInfo& pod, const KubeTarget& kube) {
  std::string out =
      runCmdWithTimeout(cmdPodWarningEvents(kube, pod.Namespace, pod.Name), kEventsTimeoutSec);
  if (auto events = warningEventsFrom(out)) pod.Events = std::move(events);
}

}  // namespace

bool isTroubleLine(std::string_view line) {
  std::string lower = toLowerAscii(line);
  for (std::string_view word : kTroubleWords)
    if (contains(lower, word)) return true;
  return false;
}

std::vector<std::string> troubleLines(std::string_view log) {
  std::vector<std::string> out;
  LineReader reader(log, kMaxLogLine, LineReader::OverLong::Skip);
  std::string_view line;
  while (reader.next(line))
    if (isTroubleLine(line)) out.emplace_back(line);
  return out;
}

bool needsWarningEvents(const PodInfo& pod) { return pod.Restarts > 0 || pod.Status != "Running"; }

List<std::string> warningEventsFrom(std::string_view output) {
  if (output.empty()) return std::nullopt;
  std::vector<std::string> events;
  for (std::string_view piece : splitOn(trimSpace(output), "\n")) events.emplace_back(piece);
  return events;
}

std::string osLogFileName(std::string_view node) {
  bool hostile = contains(node, "/") || contains(node, "..");
  return (hostile ? urlPathSegment(node) : std::string(node)) + "_os_logs.txt";
}

void collectEventsAndOSLogsInto(GlobalReport& report, const std::string& rawDir,
                                const KubeAccess& kube) {
  const bool nodeLogs = kube.permits(KubePermission::NodeProxy);
  const bool events = kube.permits(KubePermission::ListEvents);
  // One job list for both kinds, so that one bound covers every kubectl
  // process this stage starts.
  std::vector<Job> jobs;
  if (report.Nodes) {
    for (auto& [nodeName, node] : *report.Nodes) {
      if (nodeLogs) jobs.push_back({&node, nullptr});
      if (!node.Pods || !events) continue;
      for (auto& [podName, pod] : *node.Pods)
        if (needsWarningEvents(pod)) jobs.push_back({nullptr, &pod});
    }
  }
  ProgressTask progress("节点日志与 Pod 事件");
  forEachBounded(jobs.size(), kStageWorkers, [&](size_t i) {
    if (jobs[i].node) {
      readNodeLog(*jobs[i].node, rawDir, kube.target);
    } else {
      readPodEvents(*jobs[i].pod, kube.target);
    }
  });
}

void collectEventsAndOSLogs(GlobalReport& report, const RunContext& ctx) {
  collectEventsAndOSLogsInto(report, ctx.rawDir, ctx.kube);
}

}  // namespace pelorin
