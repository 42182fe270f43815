/*
 * Checks that the pod and node assessments turn each diagnosis into Finding records with a code,
 * level, kind, message and evidence. Pods start calm and change one field at a time; some first go
 * through analyzePodConfigRisk so that assessPod sees a real ConfigCheck. Tables compare findings
 * without their evidence, and separate tests read evidence items by key. Findings must match the
 * tags one to one and in order, which is also the order of the " | "-joined pod message. The last
 * test checks that each finding code is defined once and appears in the README table with the same
 * kind and level.
 */
#include "diagnosis/findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "analysis/jstack.h"
#include "diagnosis/config_risk.h"
#include "diagnosis/diagnosis.h"
#include "diagnosis/node_rules.h"
#include "diagnosis/pod_rules.h"
#include "unit/analysis/jvm_fixture.h"
#include "util/log.h"
#include "util/text.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;

/// A finding without its evidence, as the tables below write one.
struct Expected {
  std::string code;
  std::string level;
  std::string kind;
  std::string message;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of expected findings.
  bool operator==(const Expected&) const = default;
};

// Used by gtest to print a row when a comparison of Expected values fails.
std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << "{" << e.code << ", " << e.level << ", " << e.kind << ", " << e.message << "}";
}

std::vector<Expected> withoutEvidence(const std::vector<Finding>& findings) {
  std::vector<Expected> out;
  // Copies every field except Evidence, so the tables need not spell out evidence.
  for (const Finding& f : findings) out.push_back({f.Code, f.Level, f.Kind, f.Message});
  return out;
}

/// A pod on which no rule fires.
PodInfo calmPod() {
  PodInfo p;
  p.Name = "app-1";
  p.MemReq = 1000;
  p.MemLim = 1000;
  // Memory 100 of 1000 and CPU 100 of 1000 keep both usage rules quiet. No ConfigCheck is set, so
  // no configuration finding can appear.
  p.MemMaxMiB = 100;
  p.CpuReq = 1000;
  p.CpuLim = 1000;
  p.CpuMaxMilli = 100;
  return p;
}

/// `p` with the ConfigCheck the real analysis gives it on a calm node (both
/// node verdicts "success").
PodInfo withConfigCheck(PodInfo p) {
  std::string log;
  logToBuffer(&log);
  // A default NodeInfo with ratios 1.2/0.5 gives "success" node verdicts, leaving only pod-level
  // configuration messages. The analysis log goes to a throwaway buffer.
  p.ConfigCheck = analyzePodConfigRisk(p, NodeInfo{}, nodeRatiosFrom(1.2, 0.5));
  logToBuffer(nullptr);
  return p;
}

/// A Java pod with these sizes (MiB), checked by the real analysis.
PodInfo javaPod(double memReq, double memLim, double xms, double xmx, double maxMeta) {
  PodInfo p = calmPod();
  p.IsJava = true;
  p.CpuReq = 500;
  p.CpuLim = 800;
  p.MemReq = memReq;
  p.MemLim = memLim;
  // A zero peak keeps memory_near_oom out of the way unless a case sets it, and CPU 500/800 stays
  // under the CPU rules.
  p.MemMaxMiB = 0;
  JVMConfig c;
  c.XmsMB = xms;
  c.XmxMB = xmx;
  // MaxMemoryMB is left unset, yet the 2028 the rules quote below equals Xmx 1900 + MaxMeta 128.
  c.MaxMetaspaceSizeMB = maxMeta;
  p.JVMConfig = c;
  return withConfigCheck(p);
}

// Each row changes one field of the calm pod. Exit code 137 on a restart gives oom_killed_restart,
// while PromRestarts 2 alone gives abnormal_restart.
TEST(PodFindings, OneFindingPerTagInTagOrder) {
  PelorinConfig cfg;
  // Starts from calmPod and applies one edit, so each case differs from the calm pod only by the
  // field it names.
  auto pod = [](auto edit) {
    PodInfo p = calmPod();
    edit(p);
    return p;
  };
  const struct {
    const char* name;
    PodInfo pod;
    std::vector<Expected> want;
  } cases[] = {
      {"nothing fires", calmPod(), {}},
      {"memory near the limit",
       pod([](PodInfo& p) { p.MemMaxMiB = 950; }),
       {{"memory_near_oom", "danger", "symptom", "内存濒临OOM"}}},
      {"close-wait leak",
       pod([](PodInfo& p) { p.TcpWait = 51; }),
       {{"tcp_leak", "warning", "symptom", "TCP泄漏风险"}}},
      {"throttled",
       pod([](PodInfo& p) { p.CpuThrottledPct = 40; }),
       {{"cpu_throttled", "warning", "symptom", "CPU节流"}}},
      {"full GC hides the old generation",
       pod([](PodInfo& p) {
         p.JVMDiag = JVMDiag{};
         // With a Full GC delta present, the 99 % old generation is not reported on its own; only
         // frequent_full_gc appears.
         p.JVMDiag->Gc.FGCDelta = 2;
         p.JVMDiag->Gc.OldGenPct = 99;
       }),
       {{"frequent_full_gc", "danger", "symptom", "频繁FGC"}}},
      {"old generation alone",
       pod([](PodInfo& p) {
         p.JVMDiag = JVMDiag{};
         p.JVMDiag->Gc.OldGenPct = 99;
       }),
       {{"old_gen_high", "warning", "symptom", "老年代告急"}}},
      {"restart with exit 137",
       pod([](PodInfo& p) { p.Restarts = 1, p.ExitCode = 137; }),
       {{"oom_killed_restart", "danger", "symptom", "OOMKilled重启"}}},
      {"restart seen by Prometheus",
       pod([](PodInfo& p) { p.PromRestarts = 2; }),
       {{"abnormal_restart", "warning", "symptom", "异常重启"}}},
      {"CPU limit without request",
       withConfigCheck(pod([](PodInfo& p) { p.CpuReq = 0; })),
       {{"config.cpu_limit_without_request", "warning", "configuration",
         "仅配置 CPU limit 未配置 request，存在调度风险，可能被调度到高负载节点"}}},
      {"Java without JVM options",
       withConfigCheck(pod([](PodInfo& p) { p.IsJava = true; })),
       {{"config.java_without_jvm_options", "warning", "configuration",
         "为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置"}}},
      {"JVM at its limit",
       javaPod(2048, 2048, 1200, 1900, 128),
       {{"config.jvm_max_at_limit", "warning", "configuration",
         "JVM 最大内存(Xmx+MaxMeta≈2028Mi) ≥ 95% memory limit(2048Mi)，几乎无缓冲余量，极易 OOM"}}},
      // Several rules at once: symptoms, then the configuration messages in
      // their own order, then the restart; a danger does not lift the
      // configuration findings above their rule's level.
      {"several findings",
       [] {
         // Heap 1700 + MaxMeta 0 leaves 2048 − 1700 = 348 MiB of headroom. The zero MaxMeta adds
         // the metaspace finding, and 512/1700 ≈ 0.30 adds the Xms/Xmx one. Peak memory 2000 of
         // 2048 and CPU 950 of 800 add the two usage symptoms.
         PodInfo p = javaPod(2048, 2048, 512, 1700, 0);
         p.CpuMaxMilli = 950;
         p.MemMaxMiB = 2000;
         p.Restarts = 2;
         p.ExitCode = 1;
         return p;
       }(),
       {{"memory_near_oom", "danger", "symptom", "内存濒临OOM"},
        {"cpu_near_limit", "warning", "symptom", "CPU濒临上限"},
        {"config.jvm_margin_small", "warning", "configuration",
         "JVM 最大内存与 limit 差值仅 348Mi，建议至少保留 512Mi 余量应对堆外开销"},
        {"config.no_metaspace_max", "warning", "configuration",
         "未配置 MaxMetaspaceSize，元空间可能无上限，存在溢出风险"},
        {"config.xms_xmx_ratio_low", "warning", "configuration",
         "Xms/Xmx 比值 0.30，建议设置为 0.5-0.8 避免动态扩容开销"},
        {"abnormal_restart", "warning", "symptom", "异常重启"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PodAssessment a = assessPod(c.pod, cfg);
    EXPECT_EQ(withoutEvidence(a.findings), c.want);
    // The messages are the tags, so that diag_msg reads as the findings.
    std::vector<std::string> messages;
    for (const Finding& f : a.findings) messages.push_back(f.Message);
    EXPECT_EQ(messages, a.tags);
  }
}

TEST(PodFindings, SeveralFindingsFollowTheOrderOfTheMessage) {
  // With no MemMaxMiB the first finding is cpu_near_limit. TcpWait 70, a deadlock report and an
  // OOMKilled restart add their own codes around the three configuration findings.
  PodInfo p = javaPod(2048, 2048, 512, 1700, 0);
  p.CpuMaxMilli = 950;
  p.TcpWait = 70;
  p.JVMDiag = JVMDiag{};
  p.JVMDiag->Deadlocks = std::vector<std::string>{"Found one Java-level deadlock:\n\"a\":"};
  p.Restarts = 1;
  // The restart reason, with no exit code set, is enough for oom_killed_restart.
  p.RestartReason = "OOMKilled";
  PodAssessment a = assessPod(p, PelorinConfig{});
  // podMessage joins the tags; splitting it again on " | " must give back each finding's message
  // at the same index.
  const std::string diagMsg = podMessage(a.tags);
  std::vector<std::string> parts;
  for (std::string_view part : splitOn(diagMsg, " | ")) parts.emplace_back(part);
  ASSERT_EQ(parts.size(), a.findings.size());
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(a.findings[i].Message, parts[i]) << i;
  std::vector<std::string> codes;
  for (const Finding& f : a.findings) codes.push_back(f.Code);
  EXPECT_THAT(codes, ElementsAre("cpu_near_limit", "tcp_leak", "deadlock",
                                 "config.jvm_margin_small", "config.no_metaspace_max",
                                 "config.xms_xmx_ratio_low", "oom_killed_restart"));
}

// A configuration message that the real analysis did not make (no paired
// finding) still gets a finding, so that the findings match the tags.
TEST(PodFindings, MessagesWithoutARuleAreUnclassified) {
  PodInfo p = javaPod(2048, 2048, 1200, 1900, 128);
  // Appended after the analysis, so Messages has one more entry than Findings. Messages exists
  // because the analysis already recorded jvm_max_at_limit.
  p.ConfigCheck->Messages->push_back("外来的风险");
  ConfigCheck bare;
  // A ConfigCheck with Messages but no Findings, so its only message must fall back to
  // config.unclassified.
  bare.Messages = std::vector<std::string>{"只有文字"};
  PodInfo q = calmPod();
  q.ConfigCheck = bare;
  const struct {
    const char* name;
    PodInfo pod;
    std::vector<std::string> codes;
  } cases[] = {
      {"an extra message after the paired ones",
       p,
       {"config.jvm_max_at_limit", "config.unclassified"}},
      {"a check made by hand", q, {"config.unclassified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PodAssessment a = assessPod(c.pod, PelorinConfig{});
    std::vector<std::string> codes;
    for (const Finding& f : a.findings) {
      codes.push_back(f.Code);
      EXPECT_EQ(f.Kind, "configuration");
      EXPECT_EQ(f.Level, "warning");
    }
    EXPECT_EQ(codes, c.codes);
    // The unclassified finding comes last and keeps the message text, so findings and tags stay
    // aligned.
    EXPECT_EQ(a.findings.back().Message, a.tags.back());
  }
}

/// The evidence as key -> value, for comparing one figure at a time.
std::map<std::string, EvidenceItem> byKey(const Finding& f) {
  std::map<std::string, EvidenceItem> out;
  // A later item with the same key replaces an earlier one.
  for (const EvidenceItem& item : f.Evidence) out[item.Key] = item;
  return out;
}

std::vector<std::string> keysOf(const Finding& f) {
  std::vector<std::string> keys;
  for (const EvidenceItem& item : f.Evidence) keys.push_back(item.Key);
  return keys;
}

double number(const Finding& f, const std::string& key) {
  auto items = byKey(f);
  // count() is checked first so that operator[] never inserts a missing key. get_if yields null
  // when the value holds another alternative.
  const double* v = items.count(key) ? std::get_if<double>(&items[key].Value) : nullptr;
  if (!v) {
    ADD_FAILURE() << f.Code << " has no number " << key;
    // Records the failure and returns -1 so the caller's comparison fails as well, instead of the
    // test stopping here.
    return -1;
  }
  return *v;
}

TEST(FindingEvidence, MemoryNearOomUsesTheConfiguredThreshold) {
  PelorinConfig cfg;
  // With the danger threshold lowered to 80, 1900/2048 ≈ 92.8 % fires, and the evidence reports 80
  // as the threshold.
  cfg.PodMemDangerPct = 80;
  PodInfo p = calmPod();
  p.MemLim = 2048;
  p.MemMaxMiB = 1900;
  PodAssessment a = assessPod(p, cfg);
  ASSERT_EQ(a.findings.size(), 1u);
  EXPECT_EQ(keysOf(a.findings[0]),
            (std::vector<std::string>{"mem_max_mib", "mem_limit_mib", "threshold_pct"}));
  EXPECT_EQ(number(a.findings[0], "mem_max_mib"), 1900);
  EXPECT_EQ(number(a.findings[0], "mem_limit_mib"), 2048);
  EXPECT_EQ(number(a.findings[0], "threshold_pct"), 80);
}

// The threads of a real deadlock: both the waiting thread of the report and
// the holder it names, once each although three dumps repeat the report.
TEST(FindingEvidence, DeadlockNamesTheThreadsOfRealDumps) {
  PodInfo p = calmPod();
  p.JVMDiag = JVMDiag{};
  // Deadlocks must hold an engaged, empty vector before reports are pushed into it.
  p.JVMDiag->Deadlocks.emplace();
  for (const char* dump : {"deadlock/jstack_1.txt", "deadlock/jstack_3.txt"}) {
    JstackParse parsed = parseJstackStream(jvmFixture(dump));
    // Each fixture dump yields exactly one deadlock report, and both are added, so the same
    // threads appear in two reports.
    ASSERT_EQ(parsed.deadlocks.size(), 1u) << dump;
    p.JVMDiag->Deadlocks->push_back(parsed.deadlocks[0]);
  }
  PodAssessment a = assessPod(p, PelorinConfig{});
  ASSERT_EQ(a.findings.size(), 1u);
  ASSERT_EQ(a.findings[0].Code, "deadlock");
  ASSERT_EQ(a.findings[0].Evidence.size(), 1u);
  EXPECT_EQ(a.findings[0].Evidence[0].Key, "threads");
  // Each name comes out once, the waiting thread before its holder.
  EXPECT_EQ(std::get<std::vector<std::string>>(a.findings[0].Evidence[0].Value),
            (std::vector<std::string>{"order-writer", "stock-writer"}));
}

// A name is taken from a line that opens with a quote and ends with quote-colon, keeping inner
// quotes and colons. A holder is taken from "which is held by" followed by a quoted name. An
// unquoted holder, an empty name and a quote inside an indented line yield nothing.
TEST(FindingEvidence, DeadlockedThreadNames) {
  const struct {
    const char* name;
    std::vector<std::string> reports;
    std::vector<std::string> want;
  } cases[] = {
      {"none", {}, {}},
      {"waiting and holding",
       {"Found one Java-level deadlock:\n=====\n\"t-1\":\n"
        "  waiting to lock monitor 0x1 (object 0x2),\n  which is held by \"t 2\""},
       {"t-1", "t 2"}},
      {"a name with a quote and a colon",
       {"\"a \"x\": b\":\n  which is held by \"c\""},
       {"a \"x\": b", "c"}},
      {"holder without a name",
       {"\"t-1\":\n  which is held by UNKNOWN_owner_addr=0x0000"},
       {"t-1"}},
      {"a line that only looks like one", {"\"\":\n\"", "  at \"x\""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(deadlockedThreads(c.reports), c.want) << c.name;
}

TEST(FindingEvidence, ConfigurationFiguresOfTheRule) {
  PodInfo p = javaPod(2048, 2048, 1200, 1900, 128);
  ASSERT_EQ(p.ConfigCheck->Findings.size(), 1u);
  const Finding& f = p.ConfigCheck->Findings[0];
  EXPECT_EQ(f.Code, "config.jvm_max_at_limit");
  EXPECT_EQ(f.Level, "");  // set by the pod rule that reports it
  EXPECT_EQ(keysOf(f), (std::vector<std::string>{"jvm_max_mib", "mem_limit_mib"}));
  // 2028 = Xmx 1900 + MaxMeta 128, about 99 % of the 2048 limit.
  EXPECT_EQ(number(f, "jvm_max_mib"), 2028);
  EXPECT_EQ(number(f, "mem_limit_mib"), 2048);
}

// The node verdicts carry the level of the node check as a text and its
// ratio as a number.
TEST(FindingEvidence, NodeVerdictsOfTheConfigurationCheck) {
  PodInfo p = calmPod();
  std::string log;
  logToBuffer(&log);
  p.ConfigCheck =
      analyzePodConfigRisk(p, NodeInfo{}, nodeRatiosFrom(4, 1.25));  // request/limit 0.25
  logToBuffer(nullptr);
  PodAssessment a = assessPod(p, PelorinConfig{});
  // Guarantee 0.25 falls in the danger band of the guarantee table, and capacity 1.25 is above
  // 1.00, so both node findings appear.
  ASSERT_EQ(a.findings.size(), 2u);
  EXPECT_EQ(a.findings[0].Code, "config.node_guarantee");
  EXPECT_EQ(number(a.findings[0], "node_request_limit_ratio"), 0.25);
  EXPECT_EQ(std::get<std::string>(byKey(a.findings[0])["node_level"].Value), "danger");
  EXPECT_EQ(a.findings[0].Level, "warning");  // the pod rule's level, as the pod got it
  EXPECT_EQ(a.findings[1].Code, "config.node_capacity");
  EXPECT_EQ(number(a.findings[1], "node_limit_capacity_ratio"), 1.25);
}

NodeInfo node(double cpuMax, double memMax, double disk, bool hasError = false) {
  NodeInfo n;
  n.CpuMaxPct = cpuMax;
  n.MemMaxPct = memMax;
  n.DiskUsagePct = disk;
  n.HasError = hasError;
  return n;
}

TEST(NodeFindings, TheFindingBehindTheMessage) {
  PelorinConfig cfg;
  // The memory threshold is lowered to 70, while CPU and disk use the 85 the rows show. Every
  // comparison is strictly greater: 70, 85 and 85 raise nothing, while 70.5, 90 and 86 fire.
  cfg.NodeMemDangerPct = 70;
  // HasError makes the OS error the only finding, even with all three usages at 99.
  NodeInfo broken = node(99, 99, 99, true);
  broken.OSLogs = std::vector<std::string>{"Dec 16 oom-killer", "kernel panic"};
  broken.OSLogsOlder = std::vector<std::string>{"Dec 16 oom-killer"};
  const struct {
    const char* name;
    NodeInfo n;
    std::vector<Expected> want;
    std::vector<EvidenceItem> evidence;
  } cases[] = {
      {"healthy", node(85, 70, 85), {}, {}},
      {"memory above its threshold",
       node(10, 70.5, 20),
       {{"node.high_watermark", "warning", "symptom", "资源水位高"}},
       {{"mem_max_pct", 70.5}, {"mem_threshold_pct", 70.0}}},
      {"cpu and disk above",
       node(90, 10, 86),
       {{"node.high_watermark", "warning", "symptom", "资源水位高"}},
       {{"cpu_max_pct", 90.0},
        {"cpu_threshold_pct", 85.0},
        {"disk_usage_pct", 86.0},
        {"disk_threshold_pct", 85.0}}},
      {"os error first",
       broken,
       {{"node.os_error", "danger", "symptom", "底层OS报错"}},
       {{"os_log_lines", 2.0}, {"older_os_log_lines", 1.0}, {"window_min", 30.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeVerdict v = assessNode(c.n, cfg);
    EXPECT_EQ(withoutEvidence(v.findings), c.want);
    if (v.findings.empty()) continue;
    // The first finding carries the verdict's own message and level, so the verdict and its
    // findings agree.
    EXPECT_EQ(v.findings[0].Message, v.message);
    EXPECT_EQ(v.findings[0].Level, v.level);
    ASSERT_EQ(v.findings[0].Evidence.size(), c.evidence.size());
    for (size_t i = 0; i < c.evidence.size(); ++i) {
      EXPECT_EQ(v.findings[0].Evidence[i].Key, c.evidence[i].Key);
      EXPECT_EQ(v.findings[0].Evidence[i].Value, c.evidence[i].Value) << c.evidence[i].Key;
    }
  }
}

// Adapts analyzePodConfigRisk to the callback that buildStructuredData takes for each pod's
// configuration check.
ConfigCheck realRisk(const PodInfo& pod, const NodeInfo& node, const NodeRatios& ratios) {
  return analyzePodConfigRisk(pod, node, ratios);
}

// Through the whole diagnosis: each record's findings read as its message.
TEST(Findings, StoredOnEveryNodeAndPod) {
  GlobalReport r;
  r.Nodes.emplace();
  NodeInfo n;
  n.Name = "n1";
  n.MemCapacityMiB = 8192;
  // The 95.5 peak of the CPU series is above the 85 threshold, which gives the node its
  // node.high_watermark finding.
  n.CpuPctSeries = std::vector<double>{30, 95.5};
  n.Pods.emplace();
  PodInfo calm = calmPod();
  calm.Name = "calm";
  calm.MemReq = 3000;  // the node's requests reach 59 % of its limits: no node verdict
  calm.MemLim = 3000;
  calm.MemMiBSeries = std::vector<double>{100};
  PodInfo hot = calmPod();
  hot.Name = "hot";
  hot.MemReq = 0;
  // A limit with no request raises the memory-limit-without-request finding. The 2000 peak of the
  // series, 97.7 % of 2048, raises memory_near_oom.
  hot.MemLim = 2048;
  hot.MemMiBSeries = std::vector<double>{1500, 2000};
  (*n.Pods)["calm"] = calm;
  (*n.Pods)["hot"] = hot;
  (*r.Nodes)["n1"] = n;
  std::string log;
  logToBuffer(&log);
  // Fills findings and messages in place on every node and pod, calling realRisk for each pod's
  // configuration check.
  buildStructuredData(r, "t", PelorinConfig{}, realRisk);
  logToBuffer(nullptr);

  const NodeInfo& done = r.Nodes->at("n1");
  EXPECT_EQ(withoutEvidence(done.Findings),
            (std::vector<Expected>{{"node.high_watermark", "warning", "symptom", "资源水位高"}}));
  EXPECT_TRUE(done.Pods->at("calm").Findings.empty());
  // A pod without findings still gets a message, the calm text.
  EXPECT_EQ(done.Pods->at("calm").DiagMsg, "运行平稳");
  const PodInfo& hotDone = done.Pods->at("hot");
  std::vector<std::string> messages, codes;
  for (const Finding& f : hotDone.Findings) {
    messages.push_back(f.Message);
    codes.push_back(f.Code);
  }
  EXPECT_EQ(joinStrings(messages, " | "), hotDone.DiagMsg);
  EXPECT_THAT(codes, ElementsAre("memory_near_oom", "config.memory_limit_without_request"));
}

/// The rows of the finding-code table in README.md: code -> "kind level".
/// Records a failure for a code listed twice.
std::map<std::string, std::string> readmeCodes() {
  // PELORIN_SOURCE_DIR is a string literal joined to the file name. A missing file simply yields
  // no rows, which the caller's ASSERT catches.
  std::ifstream in(PELORIN_SOURCE_DIR "/README.md");
  std::map<std::string, std::string> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // Every level-2 heading switches the section, so only rows between "## Finding codes" and the
    // next heading count.
    if (startsWith(line, "## ")) inSection = line == "## Finding codes";
    if (!inSection || !startsWith(line, "| `")) continue;
    std::vector<std::string_view> cells = splitOn(line, " | ");
    if (cells.size() < 4) {
      ADD_FAILURE() << "short row: " << line;
      continue;
    }
    // The first cell still carries the leading pipe and backticks, and trimming them leaves the
    // bare code. Cells 1 and 2 become the "kind level" text compared against the rule tables.
    std::string code(trimChars(cells[0], "|` "));
    bool fresh = rows.emplace(code, std::string(cells[1]) + " " + std::string(cells[2])).second;
    EXPECT_TRUE(fresh) << code << " listed twice in README.md";
  }
  return rows;
}

TEST(FindingCodes, UniqueAndListedInTheReadme) {
  // Pod and node codes share one set, so a code defined in both tables fails as a duplicate.
  std::vector<FindingCode> all = podFindingCodes();
  for (const FindingCode& c : nodeFindingCodes()) all.push_back(c);
  std::map<std::string, std::string> fromTables;
  for (const FindingCode& c : all) {
    EXPECT_FALSE(c.code.empty());
    std::string kindLevel = std::string(c.kind) + " " + std::string(c.level);
    bool fresh = fromTables.emplace(std::string(c.code), kindLevel).second;
    EXPECT_TRUE(fresh) << c.code << " defined twice";
  }
  // The codes the task names are among them, with their prefixes.
  for (const char* code :
       {"memory_near_oom", "abnormal_restart", "config.node_capacity", "node.os_error"})
    EXPECT_TRUE(fromTables.count(code)) << code;
  // Every code that configRiskCodes returns must carry the "config." prefix.
  for (std::string_view code : configRiskCodes()) EXPECT_TRUE(startsWith(code, "config.")) << code;
  for (const FindingCode& c : nodeFindingCodes())
    EXPECT_TRUE(startsWith(c.code, "node.")) << c.code;

  std::map<std::string, std::string> fromReadme = readmeCodes();
  ASSERT_FALSE(fromReadme.empty()) << "no finding-code table in README.md";
  // The check runs both ways: each table code needs a README row with the same kind and level, and
  // each README row needs a table code.
  for (const auto& [code, kindLevel] : fromTables) {
    auto row = fromReadme.find(code);
    if (row == fromReadme.end()) {
      ADD_FAILURE() << code << " is missing from README.md";
      continue;
    }
    EXPECT_EQ(row->second, kindLevel) << code << ": kind and level in README.md";
  }
  for (const auto& [code, kindLevel] : fromReadme)
    EXPECT_TRUE(fromTables.count(code)) << code << " is in README.md but in no rule table";
}

}  // namespace
}  // namespace pelorin
