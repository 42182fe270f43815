#include "diagnosis/pod_rules.h"

#include <optional>

#include "diagnosis/config_risk.h"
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
  return hasJVMDiag(p) && p.JVMDiag->Gc.FGCDelta >= c.FgcDanger;
}
/// Metaspace in use against the limit the pod's JVM options set. jstat's M
/// (used against committed) reads near 100 % in every JVM whose metaspace
/// has no limit, so only a set -XX:MaxMetaspaceSize makes a limit to be near.
bool metaspaceNearLimit(const PodInfo& p, const PelorinConfig& c) {
  if (!hasJVMDiag(p) || !p.JVMConfig || p.JVMConfig->MaxMetaspaceSizeMB <= 0) return false;
  return p.JVMDiag->Gc.MetaUsedMB / p.JVMConfig->MaxMetaspaceSizeMB * 100 > c.MetaWarnPct;
}

/// Classes whose histogram bytes grew are a leak only when the old
/// generation grew too. The histogram counts unreachable objects, so the
/// garbage made between two collections reads as growth; what a leak keeps
/// is promoted and stays, so the old generation's used bytes (jstat -gc OU)
/// must have grown between the first and the last GC capture by at least
/// leak_min_bytes (and by more than nothing).
bool leakSuspected(const PodInfo& p, const PelorinConfig& c) {
  if (!hasJVMDiag(p) || sizeOf(p.JVMDiag->LeakObjects) == 0) return false;
  double grownBytes = p.JVMDiag->Gc.OldUsedGrowthMB * 1024 * 1024;
  return grownBytes > 0 && grownBytes >= static_cast<double>(c.LeakMinBytes);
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
  HotThread,
  BlockedThreads,
  ConfigRisk,
  OomKilledRestart,
  AbnormalRestart,
};

struct PodRule {
  PodRuleId id;
  /// The code of its findings; the configuration rule has none: each of its
  /// findings carries the code of the configuration rule behind the message.
  const char* code;
  bool (*fires)(const PodInfo&, const PelorinConfig&);
  std::string_view level;
  /// The tag; the configuration rule has none: its tags are the risk messages.
  const char* tag;
  /// The figures behind a finding of the rule (unused by the configuration rule).
  Evidence (*evidence)(const PodInfo&, const PelorinConfig&);
};

double asNumber(int64_t v) { return static_cast<double>(v); }

Evidence restartEvidence(const PodInfo& p, const PelorinConfig&) {
  return {{"restarts", asNumber(p.Restarts)},
          {"prom_restarts_30m", p.PromRestarts},
          {"exit_code", asNumber(p.ExitCode)},
          {"reason", p.RestartReason}};
}

/// The configuration finding that explains a kill for memory: the JVM's
/// heap and metaspace maximum at (or above) 95 % of the memory limit.
constexpr std::string_view kOomConfigCause = "config.jvm_max_at_limit";

/// The restart figures and, when the configuration explains the kill, the
/// code of that finding with its figures, so that both are said together.
Evidence oomRestartEvidence(const PodInfo& p, const PelorinConfig& c) {
  Evidence figures = restartEvidence(p, c);
  if (!p.ConfigCheck) return figures;
  for (const Finding& f : p.ConfigCheck->Findings) {
    if (f.Code != kOomConfigCause) continue;
    figures.push_back({"config_cause", f.Code});
    figures.insert(figures.end(), f.Evidence.begin(), f.Evidence.end());
    break;
  }
  return figures;
}

Evidence noEvidence(const PodInfo&, const PelorinConfig&) { return {}; }

/// The busiest thread that stayed hot in all three dumps, with its share of
/// a core from the CPU times of the dumps; absent when no hot thread has a
/// CPU figure.
std::optional<ThreadCpu> busiestHotThread(const PodInfo& p) {
  if (!hasJVMDiag(p) || !p.JVMDiag->HotThreads || !p.JVMDiag->CpuThreads) return std::nullopt;
  std::optional<ThreadCpu> best;
  for (const ThreadDetail& hot : *p.JVMDiag->HotThreads)
    for (const ThreadCpu& t : *p.JVMDiag->CpuThreads)
      if (t.NID == hot.NID && (!best || t.CpuPct > best->CpuPct)) best = t;
  return best;
}

bool hotThreadBurns(const PodInfo& p, const PelorinConfig& c) {
  std::optional<ThreadCpu> t = busiestHotThread(p);
  return t && t->CpuPct >= c.HotThreadCpuPct;
}

const PodRule kPodRules[] = {
    {PodRuleId::MemoryNearOom, "memory_near_oom",
     [](const PodInfo& p, const PelorinConfig& c) {
       return p.MemLim > 0 && p.MemMaxMiB / p.MemLim * 100 > c.PodMemDangerPct;
     },
     kLevelDanger, "内存濒临OOM",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"mem_max_mib", p.MemMaxMiB},
               {"mem_limit_mib", p.MemLim},
               {"threshold_pct", c.PodMemDangerPct}};
     }},
    {PodRuleId::CpuNearLimit, "cpu_near_limit",
     [](const PodInfo& p, const PelorinConfig&) {
       return p.CpuLim > 0 && p.CpuMaxMilli / p.CpuLim * 100 > kCpuNearLimitPct;
     },
     kLevelWarning, "CPU濒临上限",
     [](const PodInfo& p, const PelorinConfig&) -> Evidence {
       return {{"cpu_max_m", p.CpuMaxMilli},
               {"cpu_limit_m", p.CpuLim},
               {"threshold_pct", kCpuNearLimitPct}};
     }},
    {PodRuleId::DiskFull, "disk_full",
     [](const PodInfo& p, const PelorinConfig& c) { return p.DiskUsagePct > c.PodDiskDangerPct; },
     kLevelWarning, "容器磁盘告急",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"disk_usage_pct", p.DiskUsagePct}, {"threshold_pct", c.PodDiskDangerPct}};
     }},
    {PodRuleId::TcpLeak, "tcp_leak",
     [](const PodInfo& p, const PelorinConfig& c) { return p.TcpWait > c.TcpWaitWarn; },
     kLevelWarning, "TCP泄漏风险",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"tcp_close_wait", asNumber(p.TcpWait)}, {"threshold", asNumber(c.TcpWaitWarn)}};
     }},
    {PodRuleId::CpuThrottled, "cpu_throttled",
     [](const PodInfo& p, const PelorinConfig& c) {
       return p.CpuThrottledPct && *p.CpuThrottledPct > c.CpuThrottleWarnPct;
     },
     kLevelWarning, "CPU节流",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"throttled_pct", *p.CpuThrottledPct}, {"threshold_pct", c.CpuThrottleWarnPct}};
     }},
    {PodRuleId::Deadlock, "deadlock",
     [](const PodInfo& p, const PelorinConfig&) {
       return hasJVMDiag(p) && sizeOf(p.JVMDiag->Deadlocks) > 0;
     },
     kLevelDanger, "发现死锁",
     [](const PodInfo& p, const PelorinConfig&) -> Evidence {
       return {{"threads", deadlockedThreads(*p.JVMDiag->Deadlocks)}};
     }},
    {PodRuleId::FrequentFullGc, "frequent_full_gc", frequentFullGC, kLevelDanger, "频繁FGC",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"fgc_delta", asNumber(p.JVMDiag->Gc.FGCDelta)},
               {"threshold", asNumber(c.FgcDanger)}};
     }},
    {PodRuleId::OldGenHigh, "old_gen_high",
     [](const PodInfo& p, const PelorinConfig& c) {
       return hasJVMDiag(p) && !frequentFullGC(p, c) && p.JVMDiag->Gc.OldGenPct > c.OldGenWarn;
     },
     kLevelWarning, "老年代告急",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"old_gen_pct", p.JVMDiag->Gc.OldGenPct}, {"threshold_pct", c.OldGenWarn}};
     }},
    {PodRuleId::MetaspaceHigh, "metaspace_high", metaspaceNearLimit, kLevelWarning, "元空间告急",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"meta_used_mib", p.JVMDiag->Gc.MetaUsedMB},
               {"max_metaspace_mib", p.JVMConfig->MaxMetaspaceSizeMB},
               {"threshold_pct", c.MetaWarnPct}};
     }},
    {PodRuleId::LeakSuspect, "leak_suspect", leakSuspected, kLevelWarning, "内存泄漏嫌疑",
     [](const PodInfo& p, const PelorinConfig&) -> Evidence {
       std::vector<std::string> classes;
       for (const ObjectDelta& o : *p.JVMDiag->LeakObjects) classes.push_back(o.ClassName);
       return {{"classes", std::move(classes)},
               {"old_gen_growth_mib", p.JVMDiag->Gc.OldUsedGrowthMB}};
     }},
    {PodRuleId::GcTimeHigh, "gc_time_high",
     [](const PodInfo& p, const PelorinConfig& c) {
       return hasJVMDiag(p) && p.JVMDiag->GcTimePct && *p.JVMDiag->GcTimePct > c.GcTimeWarnPct;
     },
     kLevelWarning, "GC耗时占比过高",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       return {{"gc_time_pct", *p.JVMDiag->GcTimePct}, {"threshold_pct", c.GcTimeWarnPct}};
     }},
    {PodRuleId::HotThread, "hot_thread", hotThreadBurns, kLevelWarning, "热点线程",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       ThreadCpu t = *busiestHotThread(p);
       return {{"thread", t.Name}, {"cpu_pct", t.CpuPct}, {"threshold_pct", c.HotThreadCpuPct}};
     }},
    {PodRuleId::BlockedThreads, "blocked_threads",
     [](const PodInfo& p, const PelorinConfig& c) {
       return hasJVMDiag(p) &&
              static_cast<int64_t>(sizeOf(p.JVMDiag->BlockThreads)) >= c.BlockedThreadsWarn;
     },
     kLevelWarning, "线程持续阻塞",
     [](const PodInfo& p, const PelorinConfig& c) -> Evidence {
       std::vector<std::string> names;
       for (const ThreadDetail& t : *p.JVMDiag->BlockThreads) names.push_back(t.Name);
       return {{"blocked_threads", asNumber(static_cast<int64_t>(names.size()))},
               {"threshold", asNumber(c.BlockedThreadsWarn)},
               {"threads", std::move(names)}};
     }},
    {PodRuleId::ConfigRisk, nullptr,
     [](const PodInfo& p, const PelorinConfig&) {
       return p.ConfigCheck && sizeOf(p.ConfigCheck->Messages) > 0;
     },
     kLevelWarning, nullptr, noEvidence},
    {PodRuleId::OomKilledRestart, "oom_killed_restart",
     [](const PodInfo& p, const PelorinConfig&) { return restarted(p) && killedForMemory(p); },
     kLevelDanger, "OOMKilled重启", oomRestartEvidence},
    {PodRuleId::AbnormalRestart, "abnormal_restart",
     [](const PodInfo& p, const PelorinConfig&) { return restarted(p) && !killedForMemory(p); },
     kLevelWarning, "异常重启", restartEvidence},
};

/// The finding of the i-th configuration message, at the level `level` of
/// the rule that reports it. A message without its paired finding (a check
/// that was not made by analyzePodConfigRisk) becomes an unclassified one.
Finding configFinding(const ConfigCheck& check, size_t i, std::string_view level) {
  const std::string& message = (*check.Messages)[i];
  Finding f;
  if (i < check.Findings.size() && check.Findings[i].Message == message) {
    f = check.Findings[i];
  } else {
    f = {std::string(kUnclassifiedConfigCode), "", std::string(kKindConfiguration), message, {}};
  }
  f.Level = level;
  return f;
}

void addConfigFindings(const PodRule& rule, const ConfigCheck& check, PodAssessment& result) {
  for (size_t i = 0; i < check.Messages->size(); ++i) {
    result.tags.push_back((*check.Messages)[i]);
    result.findings.push_back(configFinding(check, i, rule.level));
  }
}

}  // namespace

PodAssessment assessPod(const PodInfo& pod, const PelorinConfig& cfg) {
  PodAssessment result{std::string(kLevelSuccess), {}, {}};
  for (const PodRule& rule : kPodRules) {
    if (!rule.fires(pod, cfg)) continue;
    raiseLevel(result.level, rule.level);
    if (rule.id == PodRuleId::ConfigRisk) {
      addConfigFindings(rule, *pod.ConfigCheck, result);
      continue;
    }
    result.tags.emplace_back(rule.tag);
    result.findings.push_back({rule.code, std::string(rule.level), std::string(kKindSymptom),
                               rule.tag, rule.evidence(pod, cfg)});
  }
  return result;
}

std::vector<FindingCode> podFindingCodes() {
  std::vector<FindingCode> codes;
  for (const PodRule& rule : kPodRules) {
    if (rule.id != PodRuleId::ConfigRisk) {
      codes.push_back({rule.code, kKindSymptom, rule.level});
      continue;
    }
    for (std::string_view code : configRiskCodes())
      codes.push_back({code, kKindConfiguration, rule.level});
    codes.push_back({kUnclassifiedConfigCode, kKindConfiguration, rule.level});
  }
  return codes;
}

std::string podMessage(const std::vector<std::string>& tags) {
  if (tags.empty()) return kPodHealthyMsg;
  return joinStrings(tags, " | ");
}

}  // namespace pelorin
