/*
 * Checks analyzePodConfigRisk, the two node verdict functions and deduplicateStrings against fixed
 * pods and node ratios. Pods come from small helpers and run through the analysis while the log is
 * captured into a string. The resulting ConfigCheck is compared with the exact rule texts, message
 * by message and in order. By default the node ratios make both node verdicts "success", so pod
 * rules can be tested alone; other tests set the ratios to reach the node messages. Some tests
 * read the captured log to check the numbered report and the all-clear line.
 */
#include "diagnosis/config_risk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jvmconfig/heap_sizing.h"
#include "jvmconfig/jvm_options.h"
#include "unit/analysis/jvm_fixture.h"
#include "util/log.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A node whose two verdicts are both "success", so that only pod rules speak.
constexpr double kCalmLimReq = 1.2;  // request/limit 0.83
// Limit/capacity 0.5 is below the 0.8 where the capacity table turns to "warning", and 1/1.2 ≈
// 0.83 is above the 0.55 the guarantee table calls "success".
constexpr double kCalmLimCap = 0.5;

// Every pod is named "app-1", which the log assertions below look for. isJava only sets IsJava and
// leaves JVMConfig empty, which is what the rule 4 cases rely on.
PodInfo pod(double cpuReq, double cpuLim, double memReq, double memLim, bool isJava = false) {
  PodInfo p;
  p.Name = "app-1";
  p.CpuReq = cpuReq;
  p.CpuLim = cpuLim;
  p.MemReq = memReq;
  p.MemLim = memLim;
  p.IsJava = isJava;
  return p;
}

PodInfo javaPod(double memReq, double memLim, double xms, double xmx, double meta = 0,
                double maxMeta = 0) {
  // CPU 800/500 = 1.6 stays below the ratio 2 where the CPU rules start, so Java cases see no CPU
  // message.
  PodInfo p = pod(500, 800, memReq, memLim, true);
  JVMConfig c;
  c.XmsMB = xms;
  c.XmxMB = xmx;
  c.MetaspaceSizeMB = meta;
  c.MaxMetaspaceSizeMB = maxMeta;
  // Set to the same Xmx+MaxMeta sum that the headroom messages quote, e.g. 900 + 256 = 1156 in the
  // rule 8 case.
  c.MaxMemoryMB = xmx + maxMeta;
  p.JVMConfig = c;
  return p;
}

std::vector<std::string> messagesOf(const PodInfo& p, double memMax = 0,
                                    double limReq = kCalmLimReq, double limCap = kCalmLimCap) {
  std::string log;
  // Analysis output goes to this local string, and logToBuffer(nullptr) ends the capture before
  // returning.
  logToBuffer(&log);
  NodeInfo node;
  node.MemMaxPct = memMax;
  ConfigCheck c = analyzePodConfigRisk(p, node, nodeRatiosFrom(limReq, limCap));
  logToBuffer(nullptr);
  // A pod with no findings leaves Messages as nullopt. Mapping that to an empty list lets the
  // "nothing" rows compare with {}.
  return c.Messages.value_or(std::vector<std::string>{});
}

// One row of the rules table: a label printed on failure, the pod, the node's MemMaxPct, and the
// exact ordered messages expected.
struct RuleCase {
  const char* what;
  PodInfo pod;
  double nodeMemMax;
  std::vector<std::string> want;
};

// Each row sits on a threshold. 600/200 = 3 fires rule 2 while 999/500 fires nothing. Xms/request
// 0.8 gives rule 6 but 0.9 gives rule 5. 700+250 of 1000 is exactly 0.95 and gives rule 9, while
// 1156 of 1000 gives rule 8. 2048 − (1024+600) = 424 falls under the 512 headroom of rule 10.
TEST(AnalyzePodConfigRisk, RulesTable) {
  const std::string noMaxMeta = "未配置 MaxMetaspaceSize，元空间可能无上限，存在溢出风险";
  const RuleCase cases[] = {
      {"cpu ratio exactly 3 -> rule 2",
       pod(200, 600, 1024, 1024),
       0,
       {"CPU limit/request 比值过高(3.0)，可能导致 CPU 节流，建议不超过 2.0"}},
      {"cpu ratio exactly 2 -> rule 3",
       pod(500, 1000, 1024, 1024),
       0,
       {"CPU limit/request 比值 2.0，处于可接受范围边缘，注意节流风险"}},
      {"cpu limit only -> rule 1",
       pod(0, 1000, 1024, 1024),
       0,
       {"仅配置 CPU limit 未配置 request，存在调度风险，可能被调度到高负载节点"}},
      {"cpu ratio below 2 -> nothing", pod(500, 999, 1024, 1024), 0, {}},
      {"java without options -> rules 4 and 7",
       pod(0, 0, 0, 0, true),
       0,
       {"为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置",
        "未配置 memory limit，容器无硬上限，可能干扰节点其他 Pod"}},
      {"xms/request exactly 0.8 -> rule 6",
       javaPod(1000, 4000, 800, 1024, 0, 256),
       0,
       {"Xms 占 request 的 80%，建议保持在 50-60% 以内预留扩容空间",
        "memory limit/request 比值过高(4.00)，依赖节点空闲资源"}},
      {"xms/request above 0.8 -> rule 5",
       javaPod(1000, 2000, 900, 1024, 0, 256),
       0,
       {"Xms(900Mi) > 80% memory request(1000Mi)，启动即接近上限，建议降低 Xms 或提高 request"}},
      {"xms/request exactly 0.6 -> nothing", javaPod(1000, 2000, 600, 1024, 0, 256), 0, {}},
      {"jvm/limit exactly 0.95 -> rule 9",
       javaPod(1000, 1000, 512, 700, 0, 250),
       0,
       {"JVM 最大内存占 limit 的 95%，余量偏小，建议保留 15%+ 余量"}},
      {"jvm/limit above 0.95 -> rule 8",
       javaPod(1000, 1000, 512, 900, 0, 256),
       0,
       {"JVM 最大内存(Xmx+MaxMeta≈1156Mi) ≥ 95% memory limit(1000Mi)，几乎无缓冲余量，极易 OOM"}},
      {"margin 424 -> rule 10",
       javaPod(2048, 2048, 1024, 1024, 0, 600),
       0,
       {"JVM 最大内存与 limit 差值仅 424Mi，建议至少保留 512Mi 余量应对堆外开销"}},
      {"no metaspace maximum -> rule 11 only", javaPod(4096, 4096, 2048, 2048), 0, {noMaxMeta}},
      {"metaspace above limit -> rule 12",
       javaPod(4096, 4096, 2048, 2048, 5000, 256),
       0,
       {"MetaspaceSize(5000Mi) > memory limit(4096Mi)，配置不合理"}},
      {"metaspace maximum above limit -> rule 13",
       javaPod(8192, 8192, 512, 512, 128, 9000),
       0,
       {"JVM 最大内存(Xmx+MaxMeta≈9512Mi) ≥ 95% memory limit(8192Mi)，几乎无缓冲余量，极易 OOM",
        "MaxMetaspaceSize(9000Mi) > memory limit(8192Mi)，JVM 启动可能失败"}},
      {"xms/xmx 0.25 -> rule 14",
       javaPod(4096, 4096, 256, 1024, 0, 256),
       0,
       {"Xms/Xmx 比值 0.25，建议设置为 0.5-0.8 避免动态扩容开销"}},
      {"only heap-dump flag, limit set -> no sizing rules", javaPod(1024, 1024, 0, 0), 0, {}},
      {"not java -> no jvm rules",
       [] {
         // With IsJava cleared and no SpecShowsJvm, neither Xms above the request nor the missing
         // memory limit produces a message.
         PodInfo p = javaPod(4096, 0, 4000, 1024);
         p.IsJava = false;
         return p;
       }(),
       0,
       {}},
      // A JVM that crash-loops answers no probe; its spec still shows it.
      {"crash-looping JVM whose options parse -> jvm rules",
       [] {
         // Xmx 2048 + MaxMeta 0 equals the 2048 limit, so rule 8 fires, and the zero MaxMeta adds
         // rule 11. The limit/request ratio of 2 adds nothing.
         PodInfo p = javaPod(1024, 2048, 0, 2048);
         p.IsJava = false;
         p.SpecShowsJvm = true;
         return p;
       }(),
       0,
       {"JVM 最大内存(Xmx+MaxMeta≈2048Mi) ≥ 95% memory limit(2048Mi)，几乎无缓冲余量，极易 OOM",
        noMaxMeta}},
      {"spec runs java without options -> rules 4 and 7",
       [] {
         // SpecShowsJvm alone, with no IsJava and no options, is enough for rule 4, and the
         // missing memory limit then adds rule 7.
         PodInfo p = pod(0, 0, 0, 0);
         p.SpecShowsJvm = true;
         return p;
       }(),
       0,
       {"为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置",
        "未配置 memory limit，容器无硬上限，可能干扰节点其他 Pod"}},
      {"memory limit only -> rule 15, not 16",
       pod(100, 100, 0, 1024),
       0,
       {"仅配置 memory limit 未配置 request，存在调度与 OS 淘汰风险"}},
      {"limit/request exactly 2.5 on busy node -> rules 16 and 17",
       pod(100, 100, 512, 1280),
       75,
       {"memory limit/request 比值过高(2.50)，依赖节点空闲资源",
        "节点级内存超卖风险高，可能触发 OS 压力淘汰"}},
      {"limit/request 2.5 on calm node -> rule 16 only",
       pod(100, 100, 512, 1280),
       74.9,
       {"memory limit/request 比值过高(2.50)，依赖节点空闲资源"}},
  };
  // The whole vector is compared, so the order in which rules append their messages is part of
  // what is checked.
  for (const auto& c : cases) {
    EXPECT_EQ(messagesOf(c.pod, c.nodeMemMax), c.want) << c.what;
  }
}

// The node ratios come straight from nodeRatiosFrom, with the request/limit ratio as the
// reciprocal of the first argument (1/2 = 0.5). NodeMemPressurePct copies node.MemMaxPct.
TEST(AnalyzePodConfigRisk, RatiosAndCpuRiskMessage) {
  std::string log;
  logToBuffer(&log);
  NodeInfo node;
  node.MemMaxPct = 42.5;
  ConfigCheck high = analyzePodConfigRisk(pod(200, 600, 512, 1280), node, nodeRatiosFrom(2, 0.5));
  ConfigCheck edge = analyzePodConfigRisk(pod(500, 1000, 0, 1024), node, nodeRatiosFrom(2, 0.5));
  // A zero CPU request and zero node ratios must come out as ratios of 0, not as a division by
  // zero.
  ConfigCheck none = analyzePodConfigRisk(pod(0, 1000, 0, 0), node, nodeRatiosFrom(0, 0));
  logToBuffer(nullptr);

  EXPECT_DOUBLE_EQ(high.CpuLimitRequestRatio, 3);
  EXPECT_EQ(high.CpuRiskMsg, "CPU limit/request 比值过高(3.0)，可能导致 CPU 节流，建议不超过 2.0");
  EXPECT_DOUBLE_EQ(high.MemLimitRequestRatio, 2.5);
  EXPECT_DOUBLE_EQ(high.NodeLimitRequestRatio, 2);
  EXPECT_DOUBLE_EQ(high.NodeRequestLimitRatio, 0.5);
  EXPECT_DOUBLE_EQ(high.NodeLimitCapacityRatio, 0.5);
  EXPECT_DOUBLE_EQ(high.NodeMemPressurePct, 42.5);
  // A guarantee ratio of 0.5 lies between the 0.35 and 0.55 rows of the guarantee table, hence
  // "warning". A capacity of 0.5 is "success".
  EXPECT_EQ(high.NodeGuaranteeRiskLevel, "warning");
  EXPECT_EQ(high.NodeCapacityRiskLevel, "success");
  // nodeLimitReqRatio 2 alone makes rule 17 fire beside 16.
  EXPECT_THAT(*high.Messages, ::testing::Contains("节点级内存超卖风险高，可能触发 OS 压力淘汰"));

  // A CPU ratio of exactly 2 puts the rule 3 text into Messages, yet CpuRiskMsg stays empty, so
  // that field holds only the rule 2 text. With no memory request the memory ratio reads 0.
  EXPECT_EQ(edge.CpuRiskMsg, "");
  EXPECT_DOUBLE_EQ(edge.MemLimitRequestRatio, 0);

  EXPECT_DOUBLE_EQ(none.CpuLimitRequestRatio, 0);
  EXPECT_DOUBLE_EQ(none.NodeRequestLimitRatio, 0);
}

// A non-Java pod with nothing set raises no pod rule. The two "cannot compute" node messages,
// guarantee first, are then the whole list and still set HasRisk.
TEST(AnalyzePodConfigRisk, NodeWithoutRequestsOrLimitsWarnsEveryPod) {
  std::string log;
  logToBuffer(&log);
  NodeInfo node;
  ConfigCheck c = analyzePodConfigRisk(pod(0, 0, 0, 0), node, nodeRatiosFrom(0, 0));
  logToBuffer(nullptr);
  EXPECT_TRUE(c.HasRisk);
  EXPECT_EQ(c.NodeGuaranteeRiskLevel, "warning");
  EXPECT_EQ(c.NodeCapacityRiskLevel, "warning");
  EXPECT_THAT(*c.Messages, ElementsAre("节点配置保障无法计算，说明 request/limit 配置可能缺失",
                                       "节点容量声明无法计算，说明 limit 或节点容量数据缺失"));
}

// The risky pod has CPU ratio 3 and a memory limit without a request, giving two numbered lines
// under a header that counts them. The calm pod (CPU 1.6, memory 1:1) gets no Messages and a
// single all-clear line. The exact prefixes, tree characters and spaces included, are asserted.
TEST(AnalyzePodConfigRisk, LogsNumberedFindingsOrAllClear) {
  std::string log;
  logToBuffer(&log);
  NodeInfo node;
  ConfigCheck risky =
      analyzePodConfigRisk(pod(200, 600, 0, 1024), node, nodeRatiosFrom(kCalmLimReq, kCalmLimCap));
  PodInfo calm = pod(500, 800, 1024, 1024);
  calm.Name = "calm-0";
  ConfigCheck fine = analyzePodConfigRisk(calm, node, nodeRatiosFrom(kCalmLimReq, kCalmLimCap));
  logToBuffer(nullptr);
  EXPECT_FALSE(fine.HasRisk);
  EXPECT_FALSE(fine.Messages.has_value());
  EXPECT_TRUE(risky.HasRisk);
  EXPECT_THAT(log, HasSubstr("     ├─ [配置风险] Pod [app-1] 发现 2 项配置风险:\n"));
  EXPECT_THAT(
      log,
      HasSubstr(
          "     │    1. CPU limit/request 比值过高(3.0)，可能导致 CPU 节流，建议不超过 2.0\n"));
  EXPECT_THAT(
      log, HasSubstr("     │    2. 仅配置 memory limit 未配置 request，存在调度与 OS 淘汰风险\n"));
  EXPECT_THAT(log, HasSubstr("     ├─ [配置检查] Pod [calm-0] 配置基本合理\n"));
}

struct VerdictCase {
  double r;
  const char* level;
  const char* message;
};

// Ratios at or below zero read as "cannot compute". Above that, 0.2, 0.35 and 0.55 fall in danger,
// warning and success, and the message prints the ratio with two decimals.
TEST(NodeVerdicts, GuaranteeTable) {
  const VerdictCase cases[] = {
      {0, "warning", "节点配置保障无法计算，说明 request/limit 配置可能缺失"},
      {-1, "warning", "节点配置保障无法计算，说明 request/limit 配置可能缺失"},
      {0.2, "danger",
       "节点配置保障偏低(0.20)，说明这批 Pod 的 request 相比 limit 过小，越小越危险，节点紧张时更容易争抢失败"},
      {0.35, "warning",
       "节点配置保障一般(0.35)，说明这批 Pod 对节点空闲资源依赖较高，建议继续提高 request 保障"},
      {0.55, "success",
       "节点配置保障较好(0.55)，说明这批 Pod 已申请较充足的保底资源，节点紧张时更稳"},
  };
  for (const auto& c : cases) {
    RiskVerdict v = evaluateNodeGuaranteeRisk(c.r);
    EXPECT_EQ(v.level, c.level) << c.r;
    EXPECT_EQ(v.message, c.message) << c.r;
  }
}

// Here a larger ratio is worse: 1.00 is already "danger", 0.80 is "warning" and 0.79 is "success",
// so both upper boundaries are inclusive.
TEST(NodeVerdicts, CapacityTable) {
  const VerdictCase cases[] = {
      {0, "warning", "节点容量声明无法计算，说明 limit 或节点容量数据缺失"},
      {1, "danger",
       "节点容量声明过高(1.00)，说明这批 Pod 的 limit 总和已经达到或超过节点容量，越大越危险，存在同时冲高压垮节点风险"},
      {0.8, "warning",
       "节点容量声明偏高(0.80)，说明这批 Pod 的理论上限已逼近节点容量，高峰期容易放大资源竞争"},
      {0.79, "success", "节点容量声明可控(0.79)，说明这批 Pod 的 limit 总和距离节点容量仍有余量"},
  };
  for (const auto& c : cases) {
    RiskVerdict v = evaluateNodeCapacityRisk(c.r);
    EXPECT_EQ(v.level, c.level) << c.r;
    EXPECT_EQ(v.message, c.message) << c.r;
  }
}

TEST(DeduplicateStrings, KeepsFirstOccurrenceAndDropsBlanks) {
  // Empty and blank-only entries vanish and the first "b" and "a" keep their places. Duplicates
  // are compared as written, so "a " with its trailing space survives beside "a".
  EXPECT_THAT(deduplicateStrings({"b", "a", "b", " ", "", "a", "c"}), ElementsAre("b", "a", "c"));
  EXPECT_TRUE(deduplicateStrings({}).empty());
  EXPECT_THAT(deduplicateStrings({"a", "a "}), ElementsAre("a", "a "));
}

TEST(AnalyzePodConfigRisk, NumberingFollowsTheMessageList) {
  // Both verdicts say "cannot compute"; the CPU-only-limit rule comes first.
  std::string log;
  logToBuffer(&log);
  NodeInfo node;
  // Only the CPU-limit-without-request rule fires for this pod, and the two node messages follow
  // it, so the capacity message is number 3 in the log.
  ConfigCheck c = analyzePodConfigRisk(pod(0, 100, 0, 0), node, nodeRatiosFrom(0, 0));
  logToBuffer(nullptr);
  ASSERT_EQ(c.Messages->size(), 3u);
  EXPECT_THAT(log, HasSubstr("发现 3 项配置风险"));
  EXPECT_THAT(log, HasSubstr("     │    3. 节点容量声明无法计算"));
}

// Rule 4 and the headroom rules on the figures a running JVM reported.
TEST(AnalyzePodConfigRisk, RunningJvmFiguresDecideRule4AndHeadroom) {
  const std::string noOptions = "为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置";
  const std::string margin256 =
      "JVM 最大内存与 limit 差值仅 256Mi，建议至少保留 512Mi 余量应对堆外开销";
  auto flags = [](const char* file) { return parseVmFlags(jvmFixture(file)).value(); };

  // IsJava with no JVMConfig is the plain rule 4 case, which the steps below clear in different
  // ways.
  PodInfo unknown = pod(500, 800, 768, 1024, true);
  EXPECT_THAT(messagesOf(unknown), ::testing::Contains(noOptions));

  // The script-started pod: no options in its pod spec, the JVM answered -Xmx512m.
  PodInfo script = unknown;
  // Merging running flags into an absent written config still yields a JVMConfig, and that alone
  // removes rule 4.
  script.JVMConfig = mergeRunningFlags(std::nullopt, flags("vmflags/g1_xmx512m.txt"), "app");
  EXPECT_THAT(messagesOf(script), ::testing::Not(::testing::Contains(noOptions)));

  // -XX:MaxRAMPercentage=75 in a 1Gi container: 768 MiB of heap, 256 left.
  PodInfo percentage = unknown;
  JVMConfig written = parseJVMOptions("-XX:MaxRAMPercentage=75").value();
  percentage.JVMConfig = written;  // heap not known yet: no headroom rule, no rule 4
  EXPECT_THAT(messagesOf(percentage), ::testing::Not(::testing::Contains(margin256)));
  EXPECT_THAT(messagesOf(percentage), ::testing::Not(::testing::Contains(noOptions)));
  // Resolves the percentage against the 1024 MiB limit. 75 % gives a 768 MiB heap and 1024 − 768 =
  // 256 MiB of headroom, below 512, so rule 10 appears.
  applyRamPercentageHeap(written, 1024);
  percentage.JVMConfig = written;
  EXPECT_THAT(messagesOf(percentage), ::testing::Contains(margin256));
  // Adding the figures the running JVM reported keeps the same 256 MiB margin and still raises no
  // rule 4.
  percentage.JVMConfig = mergeRunningFlags(written, flags("vmflags/ram_percentage.txt"), "app");
  EXPECT_THAT(messagesOf(percentage), ::testing::Contains(margin256));
  EXPECT_THAT(messagesOf(percentage), ::testing::Not(::testing::Contains(noOptions)));
}

}  // namespace
}  // namespace pelorin
