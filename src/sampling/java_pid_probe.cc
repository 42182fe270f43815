/*
 * Settles the JVM PID of a pod at its first visit. settleJavaPid first takes the PID the visit's
 * shell reported. Failing that, it parses the jcmd listing and then the jps listing through
 * extractPIDFromJavaTool. On success lockPid records JavaPID and IsJava on the pod and logs it; on
 * failure only IsJava is cleared.
 */
#include "sampling/java_pid_probe.h"

#include "model/patterns.h"
#include "util/log.h"
#include "util/quote.h"
#include "util/text.h"

namespace pelorin {

namespace {

constexpr std::string_view kInfoUnavailable = "process information unavailable";

// settleJavaPid passes "JCmd" or "Jps" as ignoreKeyword, so lines naming the listing tool are
// dropped along with error, exception and sun.tools lines.
bool skippedListingLine(std::string_view line, std::string_view ignoreKeyword) {
  return line.empty() || contains(line, "command not found") || contains(line, "Error") ||
         contains(line, "Exception") || contains(line, ignoreKeyword) ||
         contains(line, "sun.tools.");
}

void lockPid(PodInfo& pod, const std::string& pid) {
  pod.JavaPID = pid;
  pod.IsJava = true;
  logf("     ├─ [成功] Pod [{}] 锁定 Java PID: {}", pod.Name, pid);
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
      // Only the first unnamed PID is kept. For example, "12 -- process information unavailable"
      // followed by "34 com.Main" gives 34, while the first line alone gives 12.
      if (unnamed.empty()) unnamed = std::string(words[0]);
      continue;
    }
    return std::string(words[0]);
  }
  return unnamed;
}

void logProbeStart(const PodInfo& pod) {
  logf("     ├─ [探测] 正在探测 Pod [{}] 的 Java PID...", pod.Name);
}

PidSource settleJavaPid(PodInfo& pod, const VisitResult& first) {
  // The shell's PID is used only when it is all digits, the one form allowed into a command line.
  if (first.pid && isJavaPID(*first.pid)) {
    logf("     ├─ [探测] Pod [{}] 性能数据文件与 java 进程: {}", pod.Name,
         quoteText(first.pidListing));
    lockPid(pod, *first.pid);
    return PidSource::InPodShell;
  }
  // Stays empty when neither listing was captured or neither yielded a qualifying line, so the jps
  // listing is tried only after jcmd gave nothing.
  std::string pid;
  if (first.jcmdListing) {
    pid = extractPIDFromJavaTool(*first.jcmdListing, "JCmd");
    logf("     ├─ [探测] Pod [{}] jcmd 原始输出: {}", pod.Name, quoteText(*first.jcmdListing));
  }
  if (pid.empty() && first.jpsListing) {
    pid = extractPIDFromJavaTool(*first.jpsListing, "Jps");
    logf("     ├─ [探测] Pod [{}] jps 原始输出: {}", pod.Name, quoteText(*first.jpsListing));
  }
  if (!pid.empty() && isJavaPID(pid)) {
    lockPid(pod, pid);
    return PidSource::Listing;
  }
  // JavaPID keeps whatever it held before.
  pod.IsJava = false;
  logf("     ├─ [失败] Pod [{}] 未探测到有效 Java PID，标记为非 Java 进程。", pod.Name);
  return PidSource::None;
}

}  // namespace pelorin
