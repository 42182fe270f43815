#include "sampling/java_pid_probe.h"

#include "exec/commands.h"
#include "exec/runner.h"
#include "model/patterns.h"
#include "sampling/output_mask.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {

namespace {

constexpr size_t kProbeWorkers = 20;
constexpr int64_t kProbeTimeoutSec = kJavaProbeTimeoutSec;

constexpr std::string_view kInfoUnavailable = "process information unavailable";

bool skippedListingLine(std::string_view line, std::string_view ignoreKeyword) {
  return line.empty() || contains(line, "command not found") || contains(line, "Error") ||
         contains(line, "Exception") || contains(line, ignoreKeyword) ||
         contains(line, "sun.tools.");
}

void probeOne(PodInfo& pod, const KubeTarget& kube) {
  logf("     ├─ [探测] 正在探测 Pod [{}] 的 Java PID...", pod.Name);
  std::string jcmd = runCmdWithTimeout(cmdJcmdList(kube, pod.Name, pod.Namespace, jvmContainerOf(pod)), kProbeTimeoutSec);
  std::string pid = extractPIDFromJavaTool(jcmd, "JCmd");
  logf("     ├─ [探测] Pod [{}] jcmd 原始输出: {}", pod.Name, quoteText(maskToolOutput(jcmd)));
  if (pid.empty()) {
    std::string jps = runCmdWithTimeout(cmdJpsList(kube, pod.Name, pod.Namespace, jvmContainerOf(pod)), kProbeTimeoutSec);
    pid = extractPIDFromJavaTool(jps, "Jps");
    logf("     ├─ [探测] Pod [{}] jps 原始输出: {}", pod.Name, quoteText(maskToolOutput(jps)));
  }
  if (!pid.empty() && isJavaPID(pid)) {
    pod.JavaPID = pid;
    pod.IsJava = true;
    logf("     ├─ [成功] Pod [{}] 锁定 Java PID: {}", pod.Name, pid);
  } else {
    pod.IsJava = false;
    logf("     ├─ [失败] Pod [{}] 未探测到有效 Java PID，标记为非 Java 进程。", pod.Name);
  }
}

}  // namespace

bool isJavaPID(std::string_view s) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), numRegex());
}

std::string extractPIDFromJavaTool(std::string_view output, std::string_view ignoreKeyword) {
  std::string unnamed;
  for (std::string_view raw : splitOn(output, "\n")) {
    std::string_view line = trimSpace(raw);
    if (skippedListingLine(line, ignoreKeyword)) continue;
    std::vector<std::string_view> words = splitWords(line);
    if (words.empty() || !isJavaPID(words[0])) continue;
    // A JVM the tool cannot read: the application's under another user, or
    // a tool JVM still starting (an earlier jcmd that outlived its limit).
    // A JVM listed with its main class is the better answer.
    if (contains(line, kInfoUnavailable)) {
      if (unnamed.empty()) unnamed = std::string(words[0]);
      continue;
    }
    return std::string(words[0]);
  }
  return unnamed;
}

void probeJavaPIDs(const std::vector<PodInfo*>& pods, const KubeTarget& kube) {
  ProgressTask progress("T0 PID 探测");
  forEachBounded(pods.size(), kProbeWorkers, [&](size_t i) { probeOne(*pods[i], kube); });
}

}  // namespace pelorin
