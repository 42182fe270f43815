#include "diagnosis/pod_rules.h"

#include "diagnosis/levels.h"
#include "util/text.h"

namespace pelorin {

namespace {

/// Fixed share of the CPU limit above which a pod is near its limit.
constexpr double kCpuNearLimitPct = 90;

bool hasJVMDiag(const PodInfo& p) { return p.JVMDiag.has_value(); }
bool restarted(const PodInfo& p) { return p.Restarts > 0 || p.PromRestarts > 0; }
bool killedForMemory(const PodInfo& p) {
  return p.ExitCode == 137 || contains(p.RestartReason, "OOM");
}
bool frequentFullGC(const PodInfo& p, const PelorinConfig& c) {
  return hasJVMDiag(p) && p.JVMDiag->FGCDelta >= c.FgcDanger;
}
/// Metaspace in use against the limit the pod's JVM options set. jstat's M
/// (used against committed) reads near 100 % in every JVM whose metaspace
/// has no limit, so only a set -XX:MaxMetaspaceSize makes a limit to be near.
bool metaspaceNearLimit(const PodInfo& p, const PelorinConfig& c) {
  if (!hasJVMDiag(p) || !p.JVMConfig || p.JVMConfig->MaxMetaspaceSizeMB <= 0) return false;
  return p.JVMDiag->MetaUsedMB / p.JVMConfig->MaxMetaspaceSizeMB * 100 > c.MetaWarnPct;
}

/// The pod rules by name, in table order.
enum class PodRuleId {
  MemoryNearOom,
  CpuNearLimit,
  DiskFull,
  TcpLeak,
  CpuThrottled,
  Deadlock,
  FrequentFullGc,
  OldGenHigh,
  MetaspaceHigh,
  LeakSuspect,
  GcTimeHigh,
  ConfigRisk,
  OomKilledRestart,
  AbnormalRestart,
};

struct PodRule {
  PodRuleId id;
  bool (*fires)(const PodInfo&, const PelorinConfig&);
  std::string_view level;
  /// The tag; the configuration rule has none: its tags are the risk messages.
  const char* tag;
};

const PodRule kPodRules[] = {
    {PodRuleId::MemoryNearOom,
     [](const PodInfo& p, const PelorinConfig& c) {
       return p.MemLim > 0 && p.MemMax / p.MemLim * 100 > c.PodMemDangerPct;
     },
     kLevelDanger, "内存濒临OOM"},
    {PodRuleId::CpuNearLimit,
     [](const PodInfo& p, const PelorinConfig&) {
       return p.CpuLim > 0 && p.CpuMax / p.CpuLim * 100 > kCpuNearLimitPct;
     },
     kLevelWarning, "CPU濒临上限"},
    {PodRuleId::DiskFull,
     [](const PodInfo& p, const PelorinConfig& c) { return p.DiskUsagePct > c.PodDiskDangerPct; },
     kLevelWarning, "容器磁盘告急"},
    {PodRuleId::TcpLeak,
     [](const PodInfo& p, const PelorinConfig& c) { return p.TcpWait > c.TcpWaitWarn; },
     kLevelWarning, "TCP泄漏风险"},
    {PodRuleId::CpuThrottled,
     [](const PodInfo& p, const PelorinConfig& c) {
       return p.CpuThrottledPct && *p.CpuThrottledPct > c.CpuThrottleWarnPct;
     },
     kLevelWarning, "CPU节流"},
    {PodRuleId::Deadlock,
     [](const PodInfo& p, const PelorinConfig&) {
       return hasJVMDiag(p) && sizeOf(p.JVMDiag->Deadlocks) > 0;
     },
     kLevelDanger, "发现死锁"},
    {PodRuleId::FrequentFullGc, frequentFullGC, kLevelDanger, "频繁FGC"},
    {PodRuleId::OldGenHigh,
     [](const PodInfo& p, const PelorinConfig& c) {
       return hasJVMDiag(p) && !frequentFullGC(p, c) && p.JVMDiag->OldGenPct > c.OldGenWarn;
     },
     kLevelWarning, "老年代告急"},
    {PodRuleId::MetaspaceHigh, metaspaceNearLimit, kLevelWarning, "元空间告急"},
    {PodRuleId::LeakSuspect,
     [](const PodInfo& p, const PelorinConfig&) {
       return hasJVMDiag(p) && sizeOf(p.JVMDiag->LeakObjects) > 0;
     },
     kLevelWarning, "内存泄漏嫌疑"},
    {PodRuleId::GcTimeHigh,
     [](const PodInfo& p, const PelorinConfig& c) {
       return hasJVMDiag(p) && p.JVMDiag->GcTimePct && *p.JVMDiag->GcTimePct > c.GcTimeWarnPct;
     },
     kLevelWarning, "GC耗时占比过高"},
    {PodRuleId::ConfigRisk,
     [](const PodInfo& p, const PelorinConfig&) {
       return p.ConfigCheck && sizeOf(p.ConfigCheck->Messages) > 0;
     },
     kLevelWarning, nullptr},
    {PodRuleId::OomKilledRestart,
     [](const PodInfo& p, const PelorinConfig&) { return restarted(p) && killedForMemory(p); },
     kLevelDanger, "OOMKilled重启"},
    {PodRuleId::AbnormalRestart,
     [](const PodInfo& p, const PelorinConfig&) { return restarted(p) && !killedForMemory(p); },
     kLevelWarning, "异常重启"},
};

}  // namespace

PodAssessment assessPod(const PodInfo& pod, const PelorinConfig& cfg) {
  PodAssessment result{std::string(kLevelSuccess), {}};
  for (const PodRule& rule : kPodRules) {
    if (!rule.fires(pod, cfg)) continue;
    raiseLevel(result.level, rule.level);
    if (rule.id == PodRuleId::ConfigRisk) {
      const auto& messages = *pod.ConfigCheck->Messages;
      result.tags.insert(result.tags.end(), messages.begin(), messages.end());
    } else {
      result.tags.emplace_back(rule.tag);
    }
  }
  return result;
}

std::string podMessage(const std::vector<std::string>& tags) {
  if (tags.empty()) return kPodHealthyMsg;
  return joinStrings(tags, " | ");
}

}  // namespace pelorin
