#include "evidence/os_logs_events.h"

#include <chrono>
#include <ctime>
#include <map>
#include <utility>

#include "discovery/discovery.h"
#include "discovery/k8s_decode.h"
#include "exec/commands.h"
#include "exec/json_read.h"
#include "exec/kube_call.h"
#include "exec/runner.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/secrets.h"
#include "util/text.h"
#include "util/worker_pool.h"

namespace pelorin {
namespace {

constexpr size_t kStageWorkers = 10;
constexpr int64_t kNodeLogTimeoutSec = 10;
constexpr size_t kMaxLogLine = 64 * 1024;
constexpr int64_t kSecondsPerDay = 86400;
/// The reason of the scheduler's event for a pod no node can take.
constexpr std::string_view kFailedScheduling = "FailedScheduling";

/// What a node log line must hold (after lower-casing) to count as trouble.
const std::string_view kTroubleWords[] = {"oom-killer", "kernel panic", "segfault", "reboot"};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// One unit of work of the stage: a node's log, or (without a node) the
/// event listing.
struct Job {
  NodeInfo* node = nullptr;
};

void readNodeLog(NodeInfo& node, const EvidenceSettings& settings, const KubeTarget& kube) {
  std::string log = runKube(cmdNodeSystemLog(kube, node.Name), kNodeLogTimeoutSec);
  recordTroubleLines(node, troubleLines(log), settings);
  if (sizeOf(node.OSLogs) == 0) return;
  std::string path = joinPath(settings.rawDir, osLogFileName(node.Name));
  if (auto err = writeFileLogged(path, joinStrings(*node.OSLogs, "\n"), kPrivateFilePerm))
    logf("⚠️ [警告] 写入节点日志快照失败 [{}]: {}", node.Name, *err);
}

void readWarningEvents(GlobalReport& report, const EvidenceSettings& settings,
                       const KubeTarget& kube) {
  K8sEventList events;
  // A listing of every namespace's events is as large as the pod listing
  // can be: it has the same time limit.
  unmarshalJSONLogged(
      runKube(cmdWarningEvents(kube, settings.targetNamespace), DiscoveryLimits{}.listingSec),
      "event list", eventListKeys(),
      [&](const JsonValue& root, JsonFill& fill) { decodeEventList(root, fill, events); });
  distributeWarningEvents(report, events);
}

/// Reads "HH:MM:SS" at `pos`.
bool readClock(std::string_view s, size_t pos, struct tm& t) {
  if (s.size() < pos + 8 || s[pos + 2] != ':' || s[pos + 5] != ':') return false;
  int fields[3];
  for (int i = 0; i < 3; ++i) {
    char hi = s[pos + 3 * i], lo = s[pos + 3 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return false;
    fields[i] = (hi - '0') * 10 + (lo - '0');
  }
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 60) return false;
  t.tm_hour = fields[0];
  t.tm_min = fields[1];
  t.tm_sec = fields[2];
  return true;
}

/// The traditional syslog stamp "Mmm dd HH:MM:SS" (day padded with a blank
/// or a zero) at the start of `line`: month (0-11), day and clock in `t`.
bool readSyslogStamp(std::string_view line, struct tm& t) {
  if (line.size() < 15 || line[3] != ' ') return false;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (line.substr(0, 3) == kMonths[i]) month = i;
  if (month < 0) return false;
  char d1 = line[4], d2 = line[5];
  if ((d1 != ' ' && (d1 < '0' || d1 > '3')) || d2 < '0' || d2 > '9' || line[6] != ' ') return false;
  int day = (d1 == ' ' ? 0 : d1 - '0') * 10 + (d2 - '0');
  if (day < 1 || day > 31) return false;
  t.tm_mon = month;
  t.tm_mday = day;
  return readClock(line, 7, t);
}

/// The stamp `t` (month, day, clock) in the local zone in year `year`.
int64_t localEpoch(struct tm t, int year) {
  t.tm_year = year - 1900;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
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
    if (isTroubleLine(line)) out.push_back(maskSecrets(line));
  return out;
}

std::optional<int64_t> logLineEpoch(std::string_view line, int64_t nowEpoch) {
  size_t at = 0;
  if (std::optional<int64_t> rfc = rfc3339Epoch(nextWord(line, at))) return rfc;
  struct tm stamp {};
  if (!readSyslogStamp(line, stamp)) return std::nullopt;
  // The stamp carries no year: the one that puts it no more than a day
  // after the present (a node clock a little ahead), else the year before.
  time_t now = static_cast<time_t>(nowEpoch);
  struct tm local {};
  if (!localtime_r(&now, &local)) return std::nullopt;
  int year = local.tm_year + 1900;
  int64_t epoch = localEpoch(stamp, year);
  if (epoch > nowEpoch + kSecondsPerDay) epoch = localEpoch(stamp, year - 1);
  return epoch;
}

void recordTroubleLines(NodeInfo& node, std::vector<std::string> lines,
                        const EvidenceSettings& settings) {
  const int64_t windowStart =
      settings.nowEpoch - static_cast<int64_t>(settings.osLogWindowMin * 60);
  for (std::string& line : lines) {
    std::optional<int64_t> at = logLineEpoch(line, settings.nowEpoch);
    if (at && *at < windowStart) {
      appendTo(node.OSLogsOlder, line);
    } else {
      node.HasError = true;
    }
    appendTo(node.OSLogs, std::move(line));
  }
}

void distributeWarningEvents(GlobalReport& report, const K8sEventList& events) {
  std::map<std::pair<std::string, std::string>, PodInfo*> pods;
  for (PodInfo* p : allPods(report)) pods[{p->Namespace, p->Name}] = p;
  // The unscheduled pods whose condition gave no message, open for the
  // message of their last FailedScheduling event.
  std::map<std::pair<std::string, std::string>, UnscheduledPod*> open;
  for (UnscheduledPod& u : report.UnscheduledPods)
    if (u.Message.empty()) open[{u.Namespace, u.Name}] = &u;

  for (const K8sEventItem& e : events.Items) {
    if (e.Type != "Warning" || (!e.Kind.empty() && e.Kind != "Pod")) continue;
    std::pair<std::string, std::string> key{e.Namespace, e.Name};
    const std::string message = maskSecrets(e.Message);
    if (auto p = pods.find(key); p != pods.end()) appendTo(p->second->Events, message);
    auto u = open.find(key);
    if (u == open.end() || e.Reason != kFailedScheduling) continue;
    if (u->second->Reason.empty()) u->second->Reason = e.Reason;
    u->second->Message = message;
  }
}

std::string osLogFileName(std::string_view node) {
  bool hostile = contains(node, "/") || contains(node, "..");
  return (hostile ? urlPathSegment(node) : std::string(node)) + "_os_logs.txt";
}

void collectEventsAndOSLogsInto(GlobalReport& report, const EvidenceSettings& settings,
                                const KubeAccess& kube) {
  const bool nodeLogs = kube.permits(KubePermission::NodeProxy);
  const bool events = kube.permits(KubePermission::ListEvents);
  // One job list for both kinds, so that one bound covers every kubectl
  // process this stage starts.
  std::vector<Job> jobs;
  if (report.Nodes && nodeLogs)
    for (auto& [nodeName, node] : *report.Nodes) jobs.push_back({&node});
  if (events) jobs.push_back({nullptr});
  ProgressTask progress("节点日志与 Pod 事件");
  forEachBounded(jobs.size(), kStageWorkers, [&](size_t i) {
    if (jobs[i].node) {
      readNodeLog(*jobs[i].node, settings, kube.target);
    } else {
      readWarningEvents(report, settings, kube.target);
    }
  });
}

void collectEventsAndOSLogs(GlobalReport& report, const RunContext& ctx) {
  EvidenceSettings settings;
  settings.rawDir = ctx.rawDir;
  settings.targetNamespace = ctx.config.TargetNamespace;
  settings.osLogWindowMin = ctx.config.OsLogWindowMin;
  settings.nowEpoch = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  collectEventsAndOSLogsInto(report, settings, ctx.kube);
}

}  // namespace pelorin
