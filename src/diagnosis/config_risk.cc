/*
 * Scores one pod's resource and JVM settings against a fixed table of rules and returns a
 * ConfigCheck. analyzePodConfigRisk first fills the check's ratios and the two node verdicts.
 * gatherFacts then folds pod, node and check into one RiskFacts, and each rule of kRiskRules is
 * asked in table order whether it fires. A rule that fires adds its message and a finding carrying
 * its code and evidence. The messages are then deduplicated, the findings are picked to match them
 * one to one, and the result is logged; the node verdict functions and configRiskCodes are also
 * usable on their own.
 */
#include "diagnosis/config_risk.h"

#include <fmt/format.h>

#include <algorithm>

#include "diagnosis/findings.h"
#include "diagnosis/series.h"
#include "util/log.h"
#include "util/text.h"

namespace pelorin {

namespace {

/// Every figure the rules look at, computed once per pod.
struct RiskFacts {
  // CPU figures as the pod holds them; cpuRatio is limit/request and stays 0 unless both are
  // positive, e.g. a request of 500 and a limit of 1500 give 3.0.
  double cpuReq = 0, cpuLim = 0, cpuRatio = 0;
  double memReq = 0, memLim = 0, memLimitReqRatio = 0;
  bool isJava = false, hasJvmConfig = false;
  // JVM sizes in MiB from the pod's JVMConfig; they all stay 0 when the pod has none, which keeps
  // every JVM size rule from firing.
  double xms = 0, xmx = 0, meta = 0, maxMeta = 0;
  double maxJvmMem = 0;    // Xmx plus MaxMetaspaceSize when that is set
  double xmsReqRatio = 0;  // Xms / memory request
  double limitRatio = 0;   // maxJvmMem / memory limit
  double limitMargin = 0;  // memory limit - maxJvmMem
  double xmsXmxRatio = 0;  // Xms / Xmx
  // The node's peak memory percent and the node-level ratios from the check, read by
  // NodeOvercommit and by the evidence of the node rules.
  double nodeMemMax = 0, nodeLimitCapRatio = 0, nodeLimitReqRatio = 0, nodeRequestLimitRatio = 0;
  // The node verdicts already computed by analyzePodConfigRisk; the NodeGuarantee and NodeCapacity
  // rules fire on these rather than recomputing them.
  RiskVerdict guarantee, capacity;

  // Guards shared by several rules: each requires the compared figures or the divisor to be
  // positive, so a ratio left at 0 by a missing value is never judged.
  bool cpuBoth() const { return cpuReq > 0 && cpuLim > 0; }
  bool xmsVsRequest() const { return isJava && memReq > 0 && xms > 0; }
  bool jvmVsLimit() const { return isJava && memLim > 0 && maxJvmMem > 0; }
  // limitOnly and limitFarAboveRequest cannot both hold, so MemoryLimitWithoutRequest and
  // MemoryRatioHigh never fire together; e.g. a request of 512 and a limit of 1536 give a ratio of
  // 3, which counts as far above.
  bool limitOnly() const { return memReq <= 0 && memLim > 0; }
  bool limitFarAboveRequest() const { return !limitOnly() && memLimitReqRatio >= 2.5; }
};

/// The configuration rules by name, in the order of kRiskRules.
enum class RiskRuleId {
  CpuLimitWithoutRequest,
  CpuRatioTooHigh,
  CpuRatioEdge,
  JavaWithoutJvmOptions,
  XmsAboveRequest,
  XmsHighShareOfRequest,
  JavaWithoutMemoryLimit,
  JvmMaxAtLimit,
  JvmMaxNearLimit,
  JvmMarginSmall,
  NoMetaspaceMax,
  MetaspaceSizeAboveLimit,
  MetaspaceMaxAboveLimit,
  XmsXmxRatioLow,
  MemoryLimitWithoutRequest,
  MemoryRatioHigh,
  NodeOvercommit,
  NodeGuarantee,
  NodeCapacity,
};

// One row of the rule table; message and evidence are called only when fires returns true, and all
// three read the same RiskFacts.
struct RiskRule {
  RiskRuleId id;
  const char* code;  ///< the code of its findings
  bool (*fires)(const RiskFacts&);
  std::string (*message)(const RiskFacts&);
  Evidence (*evidence)(const RiskFacts&);  ///< the figures behind a finding
};

// Only the levels "danger" and "warning" count; "success" or any other text keeps the node rules
// silent.
bool atRisk(const RiskVerdict& v) { return v.level == "danger" || v.level == "warning"; }

std::string cpuRatioTooHigh(const RiskFacts& f) {
  return fmt::format("CPU limit/request 比值过高({:.1f})，可能导致 CPU 节流，建议不超过 2.0",
                     f.cpuRatio);
}

// The evidence shapes that several rules share.
Evidence noEvidence(const RiskFacts&) { return {}; }
// Evidence builders shared by rules that report the same figures, each naming its figures with a
// unit suffix in a fixed order.
Evidence cpuRatioEvidence(const RiskFacts& f) { return {{"cpu_limit_request_ratio", f.cpuRatio}}; }
Evidence memLimitEvidence(const RiskFacts& f) { return {{"mem_limit_mib", f.memLim}}; }
Evidence xmsVsRequestEvidence(const RiskFacts& f) {
  return {{"xms_mib", f.xms}, {"mem_request_mib", f.memReq}};
}
Evidence jvmVsLimitEvidence(const RiskFacts& f) {
  return {{"jvm_max_mib", f.maxJvmMem}, {"mem_limit_mib", f.memLim}};
}

// The rules in the order their messages are collected. XmsAboveRequest and
// XmsHighShareOfRequest, the three JvmMax/JvmMargin rules, and the three
// metaspace rules exclude one another by their conditions.
const RiskRule kRiskRules[] = {
    {RiskRuleId::CpuLimitWithoutRequest, "config.cpu_limit_without_request",
     [](const RiskFacts& f) { return f.cpuReq <= 0 && f.cpuLim > 0; },
     [](const RiskFacts&) -> std::string {
       return "仅配置 CPU limit 未配置 request，存在调度风险，可能被调度到高负载节点";
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"cpu_limit_m", f.cpuLim}};
     }},
    {RiskRuleId::CpuRatioTooHigh, "config.cpu_ratio_too_high",
     [](const RiskFacts& f) { return f.cpuBoth() && f.cpuRatio >= 3; }, cpuRatioTooHigh,
     cpuRatioEvidence},
    {RiskRuleId::CpuRatioEdge, "config.cpu_ratio_edge",
     [](const RiskFacts& f) { return f.cpuBoth() && f.cpuRatio >= 2 && f.cpuRatio < 3; },
     [](const RiskFacts& f) {
       return fmt::format("CPU limit/request 比值 {:.1f}，处于可接受范围边缘，注意节流风险",
                          f.cpuRatio);
     },
     cpuRatioEvidence},
    {RiskRuleId::JavaWithoutJvmOptions, "config.java_without_jvm_options",
     [](const RiskFacts& f) { return f.isJava && !f.hasJvmConfig; },
     [](const RiskFacts&) -> std::string {
       return "为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置";
     },
     noEvidence},
    {RiskRuleId::XmsAboveRequest, "config.xms_above_request",
     [](const RiskFacts& f) { return f.xmsVsRequest() && f.xmsReqRatio > 0.8; },
     [](const RiskFacts& f) {
       return fmt::format(
           "Xms({:.0f}Mi) > 80% memory request({:.0f}Mi)，启动即接近上限，建议降低 Xms 或提高 request",
           f.xms, f.memReq);
     },
     xmsVsRequestEvidence},
    {RiskRuleId::XmsHighShareOfRequest, "config.xms_high_share_of_request",
     [](const RiskFacts& f) {
       // The bound 0.8 is inclusive here and exclusive in XmsAboveRequest, so exactly 0.8 falls to
       // this rule; Xms 600 against a request of 1000 gives 0.6, which fires neither.
       return f.xmsVsRequest() && f.xmsReqRatio > 0.6 && f.xmsReqRatio <= 0.8;
     },
     [](const RiskFacts& f) {
       return fmt::format("Xms 占 request 的 {:.0f}%，建议保持在 50-60% 以内预留扩容空间",
                          f.xmsReqRatio * 100);
     },
     xmsVsRequestEvidence},
    {RiskRuleId::JavaWithoutMemoryLimit, "config.java_without_memory_limit",
     [](const RiskFacts& f) { return f.isJava && f.memLim <= 0; },
     [](const RiskFacts&) -> std::string {
       return "未配置 memory limit，容器无硬上限，可能干扰节点其他 Pod";
     },
     memLimitEvidence},
    {RiskRuleId::JvmMaxAtLimit, "config.jvm_max_at_limit",
     [](const RiskFacts& f) { return f.jvmVsLimit() && f.limitRatio > 0.95; },
     [](const RiskFacts& f) {
       return fmt::format(
           "JVM 最大内存(Xmx+MaxMeta≈{:.0f}Mi) ≥ 95% memory limit({:.0f}Mi)，几乎无缓冲余量，极易 OOM",
           f.maxJvmMem, f.memLim);
     },
     jvmVsLimitEvidence},
    {RiskRuleId::JvmMaxNearLimit, "config.jvm_max_near_limit",
     [](const RiskFacts& f) {
       // With Xmx 2048 and MaxMetaspaceSize 256 the JVM maximum is 2304; against a 2560 limit the
       // ratio is 0.9, so this rule fires and JvmMarginSmall does not, though the margin is only
       // 256.
       return f.jvmVsLimit() && f.limitRatio > 0.85 && f.limitRatio <= 0.95;
     },
     [](const RiskFacts& f) {
       return fmt::format("JVM 最大内存占 limit 的 {:.0f}%，余量偏小，建议保留 15%+ 余量",
                          f.limitRatio * 100);
     },
     jvmVsLimitEvidence},
    {RiskRuleId::JvmMarginSmall, "config.jvm_margin_small",
     [](const RiskFacts& f) {
       // Only consulted at or below 0.85 of the limit; e.g. a JVM maximum of 2550 against a 3000
       // limit is exactly 0.85 with a margin of 450, so it fires here.
       return f.jvmVsLimit() && f.limitRatio <= 0.85 && f.limitMargin < 512;
     },
     [](const RiskFacts& f) {
       return fmt::format(
           "JVM 最大内存与 limit 差值仅 {:.0f}Mi，建议至少保留 512Mi 余量应对堆外开销",
           f.limitMargin);
     },
     jvmVsLimitEvidence},
    {RiskRuleId::NoMetaspaceMax, "config.no_metaspace_max",
     [](const RiskFacts& f) { return f.jvmVsLimit() && f.maxMeta <= 0; },
     [](const RiskFacts&) -> std::string {
       return "未配置 MaxMetaspaceSize，元空间可能无上限，存在溢出风险";
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"max_metaspace_mib", f.maxMeta}};
     }},
    {RiskRuleId::MetaspaceSizeAboveLimit, "config.metaspace_size_above_limit",
     [](const RiskFacts& f) { return f.jvmVsLimit() && f.maxMeta > 0 && f.meta > f.memLim; },
     [](const RiskFacts& f) {
       return fmt::format("MetaspaceSize({:.0f}Mi) > memory limit({:.0f}Mi)，配置不合理", f.meta,
                          f.memLim);
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"metaspace_size_mib", f.meta}, {"mem_limit_mib", f.memLim}};
     }},
    {RiskRuleId::MetaspaceMaxAboveLimit, "config.metaspace_max_above_limit",
     [](const RiskFacts& f) {
       // meta <= memLim keeps this apart from MetaspaceSizeAboveLimit, so a pod whose
       // MetaspaceSize and MaxMetaspaceSize both exceed the limit gets only the MetaspaceSize
       // finding.
       return f.jvmVsLimit() && f.maxMeta > 0 && f.meta <= f.memLim && f.maxMeta > f.memLim;
     },
     [](const RiskFacts& f) {
       return fmt::format("MaxMetaspaceSize({:.0f}Mi) > memory limit({:.0f}Mi)，JVM 启动可能失败",
                          f.maxMeta, f.memLim);
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"max_metaspace_mib", f.maxMeta}, {"mem_limit_mib", f.memLim}};
     }},
    {RiskRuleId::XmsXmxRatioLow, "config.xms_xmx_ratio_low",
     [](const RiskFacts& f) {
       // Both sizes must be positive so that the 0 ratio of a missing Xms or Xmx is not read as
       // low, and jvmVsLimit means a pod without a memory limit never gets this finding; Xms 512
       // with Xmx 2048 gives 0.25.
       return f.jvmVsLimit() && f.xms > 0 && f.xmx > 0 && f.xmsXmxRatio < 0.5;
     },
     [](const RiskFacts& f) {
       return fmt::format("Xms/Xmx 比值 {:.2f}，建议设置为 0.5-0.8 避免动态扩容开销",
                          f.xmsXmxRatio);
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"xms_mib", f.xms}, {"xmx_mib", f.xmx}};
     }},
    {RiskRuleId::MemoryLimitWithoutRequest, "config.memory_limit_without_request",
     [](const RiskFacts& f) { return f.limitOnly(); },
     [](const RiskFacts&) -> std::string {
       return "仅配置 memory limit 未配置 request，存在调度与 OS 淘汰风险";
     },
     memLimitEvidence},
    {RiskRuleId::MemoryRatioHigh, "config.memory_ratio_high",
     [](const RiskFacts& f) { return f.limitFarAboveRequest(); },
     [](const RiskFacts& f) {
       return fmt::format("memory limit/request 比值过高({:.2f})，依赖节点空闲资源",
                          f.memLimitReqRatio);
     },
     [](const RiskFacts& f) -> Evidence {
       return {{"mem_limit_request_ratio", f.memLimitReqRatio}};
     }},
    {RiskRuleId::NodeOvercommit, "config.node_overcommit",
     [](const RiskFacts& f) {
       // Needs the same condition as MemoryRatioHigh, so it always comes with that finding; any
       // one node figure past its threshold is then enough.
       return f.limitFarAboveRequest() &&
              (f.nodeMemMax >= 75 || f.nodeLimitCapRatio >= 1.2 || f.nodeLimitReqRatio >= 1.5);
     },
     [](const RiskFacts&) -> std::string { return "节点级内存超卖风险高，可能触发 OS 压力淘汰"; },
     [](const RiskFacts& f) -> Evidence {
       return {{"mem_limit_request_ratio", f.memLimitReqRatio},
               {"node_mem_max_pct", f.nodeMemMax},
               {"node_limit_capacity_ratio", f.nodeLimitCapRatio},
               {"node_limit_request_ratio", f.nodeLimitReqRatio}};
     }},
    {RiskRuleId::NodeGuarantee, "config.node_guarantee",
     [](const RiskFacts& f) { return atRisk(f.guarantee); },
     [](const RiskFacts& f) { return f.guarantee.message; },
     [](const RiskFacts& f) -> Evidence {
       // The node's level text is carried as evidence next to the ratio it was judged on.
       return {{"node_request_limit_ratio", f.nodeRequestLimitRatio},
               {"node_level", f.guarantee.level}};
     }},
    {RiskRuleId::NodeCapacity, "config.node_capacity",
     [](const RiskFacts& f) { return atRisk(f.capacity); },
     [](const RiskFacts& f) { return f.capacity.message; },
     [](const RiskFacts& f) -> Evidence {
       return {{"node_limit_capacity_ratio", f.nodeLimitCapRatio},
               {"node_level", f.capacity.level}};
     }},
};

// Must run after the check's ratios and verdicts are set, since it reads them from the check
// rather than recomputing them.
RiskFacts gatherFacts(const PodInfo& pod, const NodeInfo& node, const ConfigCheck& check) {
  RiskFacts f;
  f.cpuReq = pod.CpuReq;
  f.cpuLim = pod.CpuLim;
  f.cpuRatio = f.cpuBoth() ? f.cpuLim / f.cpuReq : 0;
  f.memReq = pod.MemReq;
  f.memLim = pod.MemLim;
  f.memLimitReqRatio = check.MemLimitRequestRatio;
  // A JVM that crash-loops answers no probe, yet its spec shows it.
  f.isJava = pod.IsJava || pod.SpecShowsJvm;
  f.hasJvmConfig = pod.JVMConfig.has_value();
  if (pod.JVMConfig) {
    f.xms = pod.JVMConfig->XmsMB;
    f.xmx = pod.JVMConfig->XmxMB;
    f.meta = pod.JVMConfig->MetaspaceSizeMB;
    f.maxMeta = pod.JVMConfig->MaxMetaspaceSizeMB;
  }
  // MaxMetaspaceSize counts only when positive; without a JVMConfig maxJvmMem is 0, so jvmVsLimit
  // fails and the limit rules stay silent.
  f.maxJvmMem = f.xmx + (f.maxMeta > 0 ? f.maxMeta : 0);
  f.xmsReqRatio = calcRatio(f.xms, f.memReq);
  f.limitRatio = calcRatio(f.maxJvmMem, f.memLim);
  // Negative when the JVM maximum exceeds the limit; the ratio is then above 1, so that case goes
  // to JvmMaxAtLimit.
  f.limitMargin = f.memLim - f.maxJvmMem;
  f.xmsXmxRatio = calcRatio(f.xms, f.xmx);
  f.nodeMemMax = node.MemMaxPct;
  f.nodeLimitCapRatio = check.NodeLimitCapacityRatio;
  f.nodeLimitReqRatio = check.NodeLimitRequestRatio;
  f.nodeRequestLimitRatio = check.NodeRequestLimitRatio;
  f.guarantee = {check.NodeGuaranteeRiskLevel, check.NodeGuaranteeRiskMsg};
  f.capacity = {check.NodeCapacityRiskLevel, check.NodeCapacityRiskMsg};
  return f;
}

/// For each message, the first finding that carries it.
std::vector<Finding> findingsOfMessages(const std::vector<std::string>& messages,
                                        const std::vector<Finding>& found) {
  // Every message comes from the collected list, and each entry of that list was pushed together
  // with its finding, so find_if always finds one; taking the first match mirrors
  // deduplicateStrings keeping the first occurrence.
  std::vector<Finding> out;
  for (const std::string& m : messages) {
    auto same = [&](const Finding& f) { return f.Message == m; };
    out.push_back(*std::find_if(found.begin(), found.end(), same));
  }
  return out;
}

// analyzePodConfigRisk sets HasRisk from the size of Messages, so when it is true the dereferences
// of Messages below have a value.
void logConfigRisk(const std::string& podName, const ConfigCheck& check) {
  if (!check.HasRisk) {
    logf("     ├─ [配置检查] Pod [{}] 配置基本合理", podName);
    return;
  }
  logf("     ├─ [配置风险] Pod [{}] 发现 {} 项配置风险:", podName, check.Messages->size());
  for (size_t i = 0; i < check.Messages->size(); ++i)
    logf("     │    {}. {}", i + 1, (*check.Messages)[i]);
}

}  // namespace

// At most 0 means the ratio could not be computed and gives a warning; below 0.35 gives danger,
// below 0.55 warning, and anything else success. For example, 0.4 gives warning.
RiskVerdict evaluateNodeGuaranteeRisk(double r) {
  if (r <= 0) return {"warning", "节点配置保障无法计算，说明 request/limit 配置可能缺失"};
  if (r < 0.35)
    return {
        "danger",
        fmt::format(
            "节点配置保障偏低({:.2f})，说明这批 Pod 的 request 相比 limit 过小，越小越危险，节点紧张时更容易争抢失败",
            r)};
  if (r < 0.55)
    return {
        "warning",
        fmt::format(
            "节点配置保障一般({:.2f})，说明这批 Pod 对节点空闲资源依赖较高，建议继续提高 request 保障",
            r)};
  return {"success",
          fmt::format(
              "节点配置保障较好({:.2f})，说明这批 Pod 已申请较充足的保底资源，节点紧张时更稳", r)};
}

// Here a higher ratio is worse: at most 0 gives warning, from 1 danger, from 0.8 warning, and
// below that success. For example, 0.9 gives warning and 1.0 gives danger.
RiskVerdict evaluateNodeCapacityRisk(double r) {
  if (r <= 0) return {"warning", "节点容量声明无法计算，说明 limit 或节点容量数据缺失"};
  if (r >= 1)
    return {
        "danger",
        fmt::format(
            "节点容量声明过高({:.2f})，说明这批 Pod 的 limit 总和已经达到或超过节点容量，越大越危险，存在同时冲高压垮节点风险",
            r)};
  if (r >= 0.8)
    return {
        "warning",
        fmt::format(
            "节点容量声明偏高({:.2f})，说明这批 Pod 的理论上限已逼近节点容量，高峰期容易放大资源竞争",
            r)};
  return {
      "success",
      fmt::format("节点容量声明可控({:.2f})，说明这批 Pod 的 limit 总和距离节点容量仍有余量", r)};
}

// Codes are read straight from kRiskRules, so a rule added to the table appears here at the same
// position.
std::vector<std::string_view> configRiskCodes() {
  std::vector<std::string_view> codes;
  for (const RiskRule& rule : kRiskRules) codes.emplace_back(rule.code);
  return codes;
}

// Keeps the first of each equal text in input order; texts are compared untrimmed, so " a" and "a"
// both survive while a text that trims to empty is dropped. The linear search makes this quadratic
// in the count.
std::vector<std::string> deduplicateStrings(const std::vector<std::string>& values) {
  if (values.empty()) return values;
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (trimSpace(v).empty()) continue;
    bool seen = false;
    for (const auto& o : out)
      if (o == v) seen = true;
    if (!seen) out.push_back(v);
  }
  return out;
}

ConfigCheck analyzePodConfigRisk(const PodInfo& pod, const NodeInfo& node,
                                 const NodeRatios& ratios) {
  // The ratios and verdicts are stored on the check first because gatherFacts reads them back from
  // it.
  ConfigCheck check;
  check.MemLimitRequestRatio = calcRatio(pod.MemLim, pod.MemReq);
  check.NodeLimitRequestRatio = ratios.limitReqRatio;
  check.NodeRequestLimitRatio = ratios.reqLimitRatio;
  check.NodeLimitCapacityRatio = ratios.limitCapRatio;
  check.NodeMemPressurePct = node.MemMaxPct;
  check.CpuLimitRequestRatio = calcRatio(pod.CpuLim, pod.CpuReq);
  RiskVerdict guarantee = evaluateNodeGuaranteeRisk(check.NodeRequestLimitRatio);
  check.NodeGuaranteeRiskLevel = guarantee.level;
  check.NodeGuaranteeRiskMsg = guarantee.message;
  RiskVerdict capacity = evaluateNodeCapacityRisk(check.NodeLimitCapacityRatio);
  check.NodeCapacityRiskLevel = capacity.level;
  check.NodeCapacityRiskMsg = capacity.message;

  RiskFacts facts = gatherFacts(pod, node, check);
  std::vector<std::string> collected;
  std::vector<Finding> found;
  // Every rule is tried in table order, so messages and findings keep that order; the exclusions
  // between rules live in their conditions, not in this loop.
  for (const RiskRule& rule : kRiskRules) {
    if (!rule.fires(facts)) continue;
    collected.push_back(rule.message(facts));
    // The finding takes collected.back() so its text equals the message exactly, which
    // findingsOfMessages relies on to pair them.
    found.push_back(
        {rule.code, "", std::string(kKindConfiguration), collected.back(), rule.evidence(facts)});
    // Only CpuRatioTooHigh sets CpuRiskMsg; a ratio in the edge band leaves it unset.
    if (rule.id == RiskRuleId::CpuRatioTooHigh) check.CpuRiskMsg = collected.back();
  }
  // Messages stays absent when no rule fired, so findings are paired only after at least one rule
  // did.
  if (!collected.empty()) check.Messages = deduplicateStrings(collected);
  if (check.Messages) check.Findings = findingsOfMessages(*check.Messages, found);
  check.HasRisk = sizeOf(check.Messages) > 0;
  logConfigRisk(pod.Name, check);
  return check;
}

}  // namespace pelorin
