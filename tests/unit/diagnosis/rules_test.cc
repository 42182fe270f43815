/*
 * Unit tests for the diagnosis rules: level ranking, node verdicts and pod assessments. Helpers
 * build a pod on which no rule fires and then change one input, so each case shows one rule at or
 * just past its threshold. Tables of cases run through assessNode or assessPod and compare the
 * level, the tags or the findings. Later tests read real jstat and jstack captures through the
 * analysis code and feed the results into assessPod. Several tests also fix the order in which
 * tags appear, and check that a danger level is never lowered by later warnings.
 */
#include "diagnosis/levels.h"
#include "diagnosis/node_rules.h"
#include "diagnosis/pod_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/gc_heap.h"
#include "jvmconfig/jvm_options.h"
#include "unit/analysis/jvm_fixture.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;

// Only the three exact lowercase names rank, and any other text, including another case or an
// empty string, ranks 0. raiseLevel keeps the higher of the two ranks, so an empty level takes
// whatever level comes first.
TEST(Levels, RankAndRaise) {
  EXPECT_EQ(levelRank("success"), 1);
  EXPECT_EQ(levelRank("warning"), 2);
  EXPECT_EQ(levelRank("danger"), 3);
  EXPECT_EQ(levelRank("Danger"), 0);
  EXPECT_EQ(levelRank(""), 0);
  std::string level = "success";
  raiseLevel(level, "danger");
  raiseLevel(level, "warning");
  EXPECT_EQ(level, "danger");
  std::string unset;
  raiseLevel(unset, "success");
  EXPECT_EQ(unset, "success");
}

// Builds a node from its peak CPU, peak memory and disk percentages, with an optional OS error
// flag.
NodeInfo node(double cpuMax, double memMax, double disk, bool hasError = false) {
  NodeInfo n;
  n.CpuMaxPct = cpuMax;
  n.MemMaxPct = memMax;
  n.DiskUsagePct = disk;
  n.HasError = hasError;
  return n;
}

TEST(AssessNode, LevelsAtTheirBoundaries) {
  PelorinConfig cfg;  // 85 / 85 / 85
  struct Case {
    const char* name;
    NodeInfo n;
    const char* level;
    const char* msg;
  } cases[] = {
      {"all low", node(10, 20, 30), "success", "节点健康"},
      {"cpu equal to threshold", node(85, 0, 0), "success", "节点健康"},
      {"mem equal to threshold", node(0, 85, 0), "success", "节点健康"},
      {"disk equal to threshold", node(0, 0, 85), "success", "节点健康"},
      {"cpu just above", node(85.01, 0, 0), "warning", "资源水位高"},
      {"mem just above", node(0, 85.01, 0), "warning", "资源水位高"},
      {"disk just above", node(0, 0, 85.01), "warning", "资源水位高"},
      {"os error with low usage", node(1, 1, 1, true), "danger", "底层OS报错"},
      {"os error wins over watermarks", node(99, 99, 99, true), "danger", "底层OS报错"},
  };
  for (const auto& c : cases) {
    NodeVerdict v = assessNode(c.n, cfg);
    EXPECT_EQ(v.level, c.level) << c.name;
    EXPECT_EQ(v.message, c.msg) << c.name;
  }
}

// CPU at 60 warns against a threshold of 50 but not against 70, so the threshold is read from the
// config.
TEST(AssessNode, UsesConfiguredThresholds) {
  PelorinConfig cfg;
  cfg.NodeCpuDangerPct = 50;
  EXPECT_EQ(assessNode(node(60, 0, 0), cfg).level, "warning");
  cfg.NodeCpuDangerPct = 70;
  EXPECT_EQ(assessNode(node(60, 0, 0), cfg).level, "success");
}

/// A pod on which no rule fires.
PodInfo calmPod() {
  // Usage is 10% of each limit, far below the 90% pod thresholds.
  PodInfo p;
  p.MemLim = 1000;
  p.MemMaxMiB = 100;
  p.CpuLim = 1000;
  p.CpuMaxMilli = 100;
  return p;
}

// An empty JVMDiag; the "calm JVM" case below shows that its default values fire no JVM rule.
JVMDiag calmDiag() { return JVMDiag{}; }

// Takes p by value and stores a default JVMDiag after edit has changed it, so every JVM case
// starts from the same calm findings.
PodInfo withDiag(PodInfo p, void (*edit)(JVMDiag&)) {
  JVMDiag d = calmDiag();
  edit(d);
  p.JVMDiag = d;
  return p;
}

/// `p` with JVM options whose -XX:MaxMetaspaceSize is `maxMB` (0: not set).
PodInfo withMetaLimit(PodInfo p, double maxMB) {
  JVMConfig c;
  // Xmx stays fixed at 64, so only the metaspace limit varies between cases.
  c.XmxMB = 64;
  c.MaxMetaspaceSizeMB = maxMB;
  p.JVMConfig = c;
  return p;
}

// Each case changes one input of a calm pod. Memory and CPU are compared as usage over limit: 900
// of 1000 is 90% and stays calm, while 900.5 is 90.05% and fires. A limit of 0 turns the rule off
// however high the usage. Disk, TcpWait, throttled share, old gen and GC time share fire only
// strictly above their thresholds, but a full GC delta already fires at its threshold of 1 and
// then hides the old-gen tag.
TEST(AssessPod, EachRuleAtItsBoundary) {
  PelorinConfig cfg;  // defaults: 90 / 90 / 50 / 1 / 85 / 90
  struct Case {
    const char* name;
    PodInfo pod;
    const char* level;
    std::vector<std::string> tags;
  };
  // Returns a calm pod after the edit has been applied; it is generic so that each lambda literal
  // can be passed in directly.
  auto pod = [](auto edit) {
    PodInfo p = calmPod();
    edit(p);
    return p;
  };
  // Any restart, counted by Restarts or by PromRestarts, warns. With exit 137 or a reason of
  // exactly "OOMKilled" the restart is danger instead, and exit 137 without a restart fires
  // nothing. Metaspace is MetaUsedMB over the configured MaxMetaspaceSize: 90.2 of 100 is 90.2%
  // and warns, while 90 does not. MetaUsagePct alone never fires. CpuThrottledMsPerS never fires
  // on its own.
  std::vector<Case> cases = {
      {"nothing fires", calmPod(), "success", {}},
      {"memory at 90% of limit", pod([](PodInfo& p) { p.MemMaxMiB = 900; }), "success", {}},
      {"memory above 90% of limit",
       pod([](PodInfo& p) { p.MemMaxMiB = 900.5; }),
       "danger",
       {"内存濒临OOM"}},
      {"memory without limit",
       pod([](PodInfo& p) { p.MemLim = 0, p.MemMaxMiB = 1e9; }),
       "success",
       {}},
      {"cpu at 90% of limit", pod([](PodInfo& p) { p.CpuMaxMilli = 900; }), "success", {}},
      {"cpu above 90% of limit",
       pod([](PodInfo& p) { p.CpuMaxMilli = 901; }),
       "warning",
       {"CPU濒临上限"}},
      {"cpu without limit",
       pod([](PodInfo& p) { p.CpuLim = 0, p.CpuMaxMilli = 1e9; }),
       "success",
       {}},
      {"disk at threshold", pod([](PodInfo& p) { p.DiskUsagePct = 90; }), "success", {}},
      {"disk above", pod([](PodInfo& p) { p.DiskUsagePct = 90.1; }), "warning", {"容器磁盘告急"}},
      {"close-wait at threshold", pod([](PodInfo& p) { p.TcpWait = 50; }), "success", {}},
      {"close-wait above", pod([](PodInfo& p) { p.TcpWait = 51; }), "warning", {"TCP泄漏风险"}},
      {"throttled share at threshold",
       pod([](PodInfo& p) { p.CpuThrottledPct = 25; }),
       "success",
       {}},
      {"throttled share above",
       pod([](PodInfo& p) { p.CpuThrottledPct = 25.1; }),
       "warning",
       {"CPU节流"}},
      {"throttling unknown", pod([](PodInfo& p) { p.CpuThrottledMsPerS = 900; }), "success", {}},
      {"ms per second alone does not fire",
       pod([](PodInfo& p) { p.CpuThrottledPct = 0, p.CpuThrottledMsPerS = 900; }),
       "success",
       {}},
      {"calm JVM", withDiag(calmPod(), [](JVMDiag&) {}), "success", {}},
      {"deadlock",
       withDiag(calmPod(), [](JVMDiag& d) { d.Deadlocks = std::vector<std::string>{"dl"}; }),
       "danger",
       {"发现死锁"}},
      {"empty deadlock list",
       withDiag(calmPod(), [](JVMDiag& d) { d.Deadlocks = std::vector<std::string>{}; }),
       "success",
       {}},
      {"full GC equal to threshold fires",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.FGCDelta = 1; }),
       "danger",
       {"频繁FGC"}},
      {"old gen at threshold",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.OldGenPct = 85; }),
       "success",
       {}},
      {"old gen above",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.OldGenPct = 85.5; }),
       "warning",
       {"老年代告急"}},
      {"full GC hides a full old gen",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.FGCDelta = 3, d.Gc.OldGenPct = 100; }),
       "danger",
       {"频繁FGC"}},
      // Metaspace counts against the MaxMetaspaceSize of the JVM options only.
      {"metaspace M near 100% without a limit",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsagePct = 99.6, d.Gc.MetaUsedMB = 47; }),
       "success",
       {}},
      {"metaspace at threshold of its limit",
       withMetaLimit(withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsedMB = 90; }), 100),
       "success",
       {}},
      {"metaspace above threshold of its limit",
       withMetaLimit(withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsedMB = 90.2; }), 100),
       "warning",
       {"元空间告急"}},
      {"options without a metaspace limit",
       withMetaLimit(
           withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsagePct = 99, d.Gc.MetaUsedMB = 90.2; }),
           0),
       "success",
       {}},
      {"metaspace limit but no JVM findings", withMetaLimit(calmPod(), 1), "success", {}},
      {"leak suspects with the old generation grown by leak_min_bytes",
       withDiag(calmPod(),
                [](JVMDiag& d) {
                  // The leak rule needs both leak objects in the histogram and an old-gen growth
                  // of at least 1 MB. Here 1 fires, while 0.99 and a negative growth do not.
                  // Old-gen growth without leak objects fires nothing.
                  d.LeakObjects = std::vector<ObjectDelta>{{"[B", 1, 2 << 20}};
                  d.Gc.OldUsedGrowthMB = 1;
                }),
       "warning",
       {"内存泄漏嫌疑"}},
      // Garbage between two collections grows the histogram, not the old generation.
      {"histogram growth, old generation shrank",
       withDiag(calmPod(),
                [](JVMDiag& d) {
                  d.LeakObjects = std::vector<ObjectDelta>{{"[B", 1, 2 << 20}};
                  d.Gc.OldUsedGrowthMB = -0.015;
                }),
       "success",
       {}},
      {"histogram growth, old generation grew less than leak_min_bytes",
       withDiag(calmPod(),
                [](JVMDiag& d) {
                  // 0.99 MB is just under the old-gen growth that the leak rule requires.
                  d.LeakObjects = std::vector<ObjectDelta>{{"[B", 1, 2 << 20}};
                  d.Gc.OldUsedGrowthMB = 0.99;
                }),
       "success",
       {}},
      {"old generation grew, histogram did not",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.OldUsedGrowthMB = 50; }),
       "success",
       {}},
      {"GC time share not computable",
       withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct.reset(); }),
       "success",
       {}},
      {"GC time share at threshold",
       withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct = 10; }),
       "success",
       {}},
      {"GC time share above",
       withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct = 10.01; }),
       "warning",
       {"GC耗时占比过高"}},
      {"restart with exit 137",
       pod([](PodInfo& p) { p.Restarts = 3, p.ExitCode = 137; }),
       "danger",
       {"OOMKilled重启"}},
      {"restart with OOM reason",
       pod([](PodInfo& p) { p.Restarts = 1, p.RestartReason = "OOMKilled"; }),
       "danger",
       {"OOMKilled重启"}},
      {"reason match is case-sensitive",
       pod([](PodInfo& p) { p.Restarts = 1, p.RestartReason = "oom"; }),
       "warning",
       {"异常重启"}},
      {"plain restart",
       pod([](PodInfo& p) { p.Restarts = 1, p.ExitCode = 1; }),
       "warning",
       {"异常重启"}},
      {"restarts seen only by Prometheus",
       pod([](PodInfo& p) { p.PromRestarts = 2; }),
       "warning",
       {"异常重启"}},
      {"Prometheus restarts and exit 137",
       pod([](PodInfo& p) { p.PromRestarts = 2, p.ExitCode = 137; }),
       "danger",
       {"OOMKilled重启"}},
      {"exit 137 without a restart", pod([](PodInfo& p) { p.ExitCode = 137; }), "success", {}},
  };
  // The level and the full tag list are both compared, so a stray tag from another rule fails the
  // case.
  for (const auto& c : cases) {
    PodAssessment a = assessPod(c.pod, cfg);
    EXPECT_EQ(a.level, c.level) << c.name;
    EXPECT_EQ(a.tags, c.tags) << c.name;
  }
}

// CPU at 950 of 1000 gives the warning. Each configuration message is then appended as its own tag
// after it, and podMessage joins the tags with " | ".
TEST(AssessPod, ConfigurationMessagesBecomeTags) {
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.CpuMaxMilli = 950;  // above 90% of the CPU limit
  ConfigCheck check;
  check.HasRisk = true;
  check.Messages = std::vector<std::string>{"第一条风险", "第二条风险"};
  p.ConfigCheck = check;
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "warning");
  EXPECT_EQ(podMessage(a.tags), "CPU濒临上限 | 第一条风险 | 第二条风险");

  // ConfigCheck is optional, so -> reaches the stored check. With its messages emptied, only the
  // CPU tag is left.
  p.ConfigCheck->Messages = std::vector<std::string>{};
  EXPECT_THAT(assessPod(p, cfg).tags, ElementsAre("CPU濒临上限"));
}

// Fires every rule except throttling and the thread rules at once, to fix the tag order: container
// resources first, then the JVM rules, then the configuration messages, and the restart rule last.
// HasRisk is not set here, yet the message still becomes a tag.
TEST(AssessPod, EveryTagInRuleOrder) {
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.MemMaxMiB = 999;
  p.CpuMaxMilli = 999;
  p.DiskUsagePct = 99;
  p.TcpWait = 99;
  p.Restarts = 1;
  p.ExitCode = 137;
  JVMDiag d;
  d.Deadlocks = std::vector<std::string>{"dl"};
  d.Gc.FGCDelta = 4;
  d.Gc.OldGenPct = 99;
  d.Gc.MetaUsagePct = 99;
  d.Gc.MetaUsedMB = 99;
  d.LeakObjects = std::vector<ObjectDelta>{{"[B", 1, 1}};
  d.Gc.OldUsedGrowthMB = 2;
  d.GcTimePct = 50;
  p.JVMDiag = d;
  // Applied after the diagnosis has been set. withMetaLimit replaces only JVMConfig, so the JVM
  // findings stay.
  p = withMetaLimit(p, 100);
  ConfigCheck check;
  check.Messages = std::vector<std::string>{"配置风险"};
  p.ConfigCheck = check;
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "danger");
  EXPECT_THAT(a.tags, ElementsAre("内存濒临OOM", "CPU濒临上限", "容器磁盘告急", "TCP泄漏风险",
                                  "发现死锁", "频繁FGC", "元空间告急", "内存泄漏嫌疑",
                                  "GC耗时占比过高", "配置风险", "OOMKilled重启"));
}

// With a custom throttle share of 60, a share of 60 does not fire and 60.1 does. The throttling
// tag lands after the CPU and TCP tags and before the deadlock tag, and the deadlock raises the
// level to danger.
TEST(AssessPod, CpuThrottlingFollowsTheConfiguredShareAndTcpLeakInOrder) {
  PelorinConfig cfg;
  cfg.CpuThrottleWarnPct = 60;
  PodInfo p = calmPod();
  p.CpuThrottledPct = 60;
  EXPECT_EQ(assessPod(p, cfg).level, "success");
  p.CpuThrottledPct = 60.1;
  p.TcpWait = 99;
  p.JVMDiag = JVMDiag{};
  p.JVMDiag->Deadlocks = std::vector<std::string>{"dl"};
  p.CpuMaxMilli = 999;
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "danger");
  EXPECT_THAT(a.tags, ElementsAre("CPU濒临上限", "TCP泄漏风险", "CPU节流", "发现死锁"));
}

TEST(AssessPod, DangerIsNotLoweredByLaterWarnings) {
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.MemMaxMiB = 999;  // danger first
  p.TcpWait = 99;     // then a warning
  p.Restarts = 2;     // and another warning
  // The level is the highest of all fired rules, not that of the last one.
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "danger");
  EXPECT_THAT(a.tags, ElementsAre("内存濒临OOM", "TCP泄漏风险", "异常重启"));
}

// With no tags the calm message is returned; otherwise the tags are joined in their order.
TEST(PodMessage, JoinedOrHealthy) {
  EXPECT_EQ(podMessage({}), "运行平稳");
  EXPECT_EQ(podMessage({"a"}), "a");
  EXPECT_EQ(podMessage({"a", "b"}), "a | b");
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

// Real JDK 17 metaspace figures: a JVM with thousands of classes and no
// limit reads M near 100 % (used against committed), which is no shortage;
// one at 92 % of a MaxMetaspaceSize=16m is.
TEST(AssessPod, MetaspaceOnRealJstatFigures) {
  PelorinConfig cfg;  // MetaWarnPct 90
  const struct {
    const char* folder;
    const char* options;
    double metaPct;  // jstat's M, kept as it is
    std::vector<std::string> tags;
  } cases[] = {
      {"meta", "-Xmx64m", 99.64, {}},
      {"metalimit", "-Xmx64m -XX:MaxMetaspaceSize=16m", 99.13, {"元空间告急"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string f = c.folder;
    // gcText combines the two captured outputs into one text, which readJstatSnapshot parses.
    std::string gc = gcText(jvmFixture(f + "/gcutil.txt"), jvmFixture(f + "/gc.txt"));
    GcSnapshot snapshot = readJstatSnapshot(gc);
    // The same snapshot is passed twice, because only the point-in-time metaspace figures are
    // checked here, not deltas.
    GcFigures g = calcGcFigures(snapshot, snapshot);
    EXPECT_DOUBLE_EQ(g.MetaUsagePct, c.metaPct);
    PodInfo p = calmPod();
    p.JVMDiag = JVMDiag{};
    p.JVMDiag->Gc.MetaUsagePct = g.MetaUsagePct;
    p.JVMDiag->Gc.MetaUsedMB = g.MetaUsedMB;
    p.JVMDiag->Gc.MetaMaxMB = g.MetaMaxMB;
    // The metaspace limit comes only from these options, so the first case, with no
    // MaxMetaspaceSize, fires nothing despite its near-full M.
    p.JVMConfig = parseJVMOptions(c.options);
    // parseJVMOptions yields an optional, and the metaspace check needs the parsed options to be
    // present.
    ASSERT_TRUE(p.JVMConfig);
    EXPECT_EQ(assessPod(p, cfg).tags, c.tags);
  }
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

/// The snapshot of a captured JVM's gcutil and gc outputs.
GcSnapshot snapshotOf(const std::string& gcutil, const std::string& gc) {
  // Reads both fixture files and parses them together as one jstat snapshot.
  return readJstatSnapshot(gcText(jvmFixture(gcutil), jvmFixture(gc)));
}

// The GC time share of real captures against the configured threshold: the
// collecting-all-the-time JVM (92.7 % over 12.38 s) fires at the default,
// the leaking one (about 1 % over 15 s) does not; a lowered threshold
// catches it.
TEST(AssessPod, GcTimeShareOnRealJstatFigures) {
  // Two snapshots of each JVM. The seconds between them are passed to calcGcTimePct below.
  const GcSnapshot storm1 = snapshotOf("gcstorm/gcutil_1.txt", "gcstorm/gc_1.txt");
  const GcSnapshot storm2 = snapshotOf("gcstorm/gcutil_2.txt", "gcstorm/gc_2.txt");
  const GcSnapshot leak1 = snapshotOf("leak/gcutil_1.txt", "leak/gc_1.txt");
  const GcSnapshot leak2 = snapshotOf("leak/gcutil_2.txt", "leak/gc_2.txt");
  const struct {
    const char* name;
    std::optional<double> pct;
    double warnPct;
    const char* level;
    std::vector<std::string> tags;
  } cases[] = {
      {"storm, default threshold",
       calcGcTimePct(storm1, storm2, 12.38),
       10,
       "warning",
       {"GC耗时占比过高"}},
      {"storm, threshold 95", calcGcTimePct(storm1, storm2, 12.38), 95, "success", {}},
      {"leak, default threshold", calcGcTimePct(leak1, leak2, 15), 10, "success", {}},
      {"leak, threshold 1", calcGcTimePct(leak1, leak2, 15), 1, "warning", {"GC耗时占比过高"}},
      {"restarted JVM: not computable", calcGcTimePct(storm2, storm1, 12.38), 0, "success", {}},
  };
  // Each case sets its own threshold. A share that calcGcTimePct cannot compute, as with snapshots
  // in reverse order, fires nothing even at threshold 0.
  for (const auto& c : cases) {
    PelorinConfig cfg;
    cfg.GcTimeWarnPct = c.warnPct;
    PodInfo p = calmPod();
    p.JVMDiag = JVMDiag{};
    p.JVMDiag->GcTimePct = c.pct;
    PodAssessment a = assessPod(p, cfg);
    EXPECT_EQ(a.level, c.level) << c.name;
    EXPECT_EQ(a.tags, c.tags) << c.name;
  }
}

}  // namespace
}  // namespace pelorin

#include "analysis/jstack.h"
#include "analysis/thread_cpu.h"

namespace pelorin {
namespace {

/// A calm pod whose JVM findings are those of the three real dumps
/// <mode>/jstack_1..3.txt, as the sampling timeline makes them.
PodInfo podOfDumps(const std::string& mode) {
  // Parses each dump into its thread snapshot. The hot and blocked sets are the intersection over
  // all three dumps, while the per-thread CPU shares come only from the first and the last dump.
  SnapshotMap d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = parseJstackStream(jvmFixture(mode + "/jstack_" + std::to_string(i + 1) + ".txt")).snap;
  JstackIntersection threads = calcJstackIntersection(d[0], d[1], d[2]);
  PodInfo p = calmPod();
  p.JVMDiag = JVMDiag{};
  p.JVMDiag->HotThreads = threads.hot;
  p.JVMDiag->BlockThreads = threads.block;
  p.JVMDiag->CpuThreads = calcCpuThreads(d[0], d[2]);
  return p;
}

// Returns the finding with the given code, or nullptr when the assessment holds none. The pointer
// points into a.findings and is valid only while a lives.
const Finding* findingOf(const PodAssessment& a, std::string_view code) {
  for (const Finding& f : a.findings)
    if (f.Code == code) return &f;
  return nullptr;
}

// The spinning threads of real dumps burn a real share of a core; the idle
// JVM, the blocked pool and the I/O threads in native waits do not fire.
TEST(AssessPod, HotThreadOnRealDumps) {
  // 2438.09 ms over 9.50 s is 25.66%, shown rounded as 25.7. So a threshold of 25.6 fires and 25.7
  // does not, and the rule fires once the share reaches the threshold. Order-matcher at 17.26%
  // likewise fires at 15 but not at 20.
  struct Case {
    std::string mode;
    double thresholdPct;
    std::string thread;  ///< empty: the rule does not fire
  } cases[] = {
      // price-calculator: 2438.09 ms of CPU over 9.50 s (25.7 %); order-matcher:
      // 2226.69 ms over 12.90 s (17.3 %), on the loaded machine of the captures.
      {"hot", 20, "price-calculator"},
      {"hot", 25.6, "price-calculator"},
      {"hot", 25.7, ""},
      {"netio", 15, "order-matcher"},
      {"netio", 20, ""},
      {"idle", 1, ""},
      {"blocked", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " at " + std::to_string(c.thresholdPct));
    PelorinConfig cfg;
    cfg.HotThreadCpuPct = c.thresholdPct;
    PodInfo p = podOfDumps(c.mode);
    PodAssessment a = assessPod(p, cfg);
    const Finding* f = findingOf(a, "hot_thread");
    // An empty thread name marks a case in which no hot_thread finding may appear.
    if (c.thread.empty()) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(a.tags, std::vector<std::string>{"热点线程"});
    EXPECT_EQ(
        (std::tuple{f->Level, f->Kind, f->Message}),
        (std::tuple{std::string("warning"), std::string("symptom"), std::string("热点线程")}));
    // The evidence holds the thread name, its CPU share and the threshold, in that order. The
    // share must equal that of the first CpuThreads entry.
    ASSERT_EQ(f->Evidence.size(), 3u);
    EXPECT_EQ(f->Evidence[0].Key, "thread");
    EXPECT_EQ(std::get<std::string>(f->Evidence[0].Value), c.thread);
    EXPECT_EQ(f->Evidence[1].Key, "cpu_pct");
    const ThreadCpu& top = p.JVMDiag->CpuThreads->front();
    EXPECT_EQ(top.Name, c.thread);
    EXPECT_EQ(std::get<double>(f->Evidence[1].Value), top.CpuPct);
    EXPECT_GE(top.CpuPct, c.thresholdPct);
    EXPECT_EQ(std::get<double>(f->Evidence[2].Value), c.thresholdPct);
  }
}

// Hot threads alone fire nothing without CPU times. The share is taken from the hot thread's own
// entry: "other" at 90% is not hot and is ignored, "spin" at 20% fires under the default config,
// and at 19.9% it does not.
TEST(AssessPod, HotThreadNeedsItsCpuFigure) {
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.JVMDiag = JVMDiag{};
  p.JVMDiag->HotThreads = std::vector<ThreadDetail>{{"0x1", "spin", "RUNNABLE", "at a()"}};
  EXPECT_TRUE(assessPod(p, cfg).tags.empty()) << "no CPU times (JDK 8)";
  p.JVMDiag->CpuThreads = std::vector<ThreadCpu>{{"0x2", "other", "RUNNABLE", 900, 90, "at b()"},
                                                 {"0x1", "spin", "RUNNABLE", 200, 20, "at a()"}};
  EXPECT_EQ(assessPod(p, cfg).tags, std::vector<std::string>{"热点线程"}) << "20 % is enough";
  (*p.JVMDiag->CpuThreads)[1].CpuPct = 19.9;
  EXPECT_TRUE(assessPod(p, cfg).tags.empty()) << "a busy thread that did not stay hot";
}

TEST(AssessPod, BlockedThreadsOnRealDumps) {
  PodInfo blocked = podOfDumps("blocked");
  // The blocked dumps hold three threads that are blocked in all three dumps. Thresholds 1 and 3
  // fire while 4 does not, so the count only has to reach the threshold.
  for (int64_t threshold : {1, 3, 4}) {
    PelorinConfig cfg;
    cfg.BlockedThreadsWarn = threshold;
    PodAssessment a = assessPod(blocked, cfg);
    const Finding* f = findingOf(a, "blocked_threads");
    if (threshold > 3) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr) << threshold;
    EXPECT_EQ(a.tags, std::vector<std::string>{"线程持续阻塞"});
    ASSERT_EQ(f->Evidence.size(), 3u);
    // The evidence holds the blocked count, the threshold and the names of the blocked threads.
    EXPECT_EQ(std::get<double>(f->Evidence[0].Value), 3);
    EXPECT_EQ(std::get<double>(f->Evidence[1].Value), static_cast<double>(threshold));
    EXPECT_EQ(std::get<std::vector<std::string>>(f->Evidence[2].Value),
              (std::vector<std::string>{"pool-worker-0", "pool-worker-1", "pool-worker-2"}));
  }
  // The two threads of a deadlock are blocked too, but fewer than three.
  EXPECT_EQ(findingOf(assessPod(podOfDumps("deadlock"), PelorinConfig{}), "blocked_threads"),
            nullptr);
}

// The new rules come after "GC耗时占比过高" and before the configuration
// rule, the hot-thread one first.
TEST(AssessPod, ThreadRulesInTheirPlace) {
  // Three blocked entries reach the default threshold, which the two threads of the deadlock dumps
  // do not. The spin thread at 90% fires the hot-thread rule.
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.JVMDiag = JVMDiag{};
  p.JVMDiag->GcTimePct = 50;
  p.JVMDiag->HotThreads = std::vector<ThreadDetail>{{"0x1", "spin", "RUNNABLE", "at a()"}};
  p.JVMDiag->CpuThreads = std::vector<ThreadCpu>{{"0x1", "spin", "RUNNABLE", 900, 90, "at a()"}};
  p.JVMDiag->BlockThreads = std::vector<ThreadDetail>(3, ThreadDetail{"0x2", "w", "BLOCKED", ""});
  ConfigCheck check;
  check.Messages = std::vector<std::string>{"配置风险"};
  p.ConfigCheck = check;
  p.Restarts = 1;
  EXPECT_THAT(assessPod(p, cfg).tags,
              ElementsAre("GC耗时占比过高", "热点线程", "线程持续阻塞", "配置风险", "异常重启"));
}

// An OOMKilled restart names the configuration finding that explains it.
TEST(AssessPod, OomKilledRestartSaysItsConfigurationCause) {
  // Only a configuration finding with code config.jvm_max_at_limit is named as the cause. Its code
  // goes into config_cause, and its own evidence is appended after the four restart items. The
  // configuration message still comes before the restart tag.
  PelorinConfig cfg;
  PodInfo p = calmPod();
  p.Restarts = 4;
  p.ExitCode = 137;
  p.RestartReason = "OOMKilled";
  ConfigCheck check;
  const std::string atLimit =
      "JVM 最大内存(Xmx+MaxMeta≈2048Mi) ≥ 95% memory limit(2048Mi)，几乎无缓冲余量，极易 OOM";
  check.Messages = std::vector<std::string>{atLimit};
  check.Findings = {{"config.jvm_max_at_limit",
                     "",
                     "configuration",
                     atLimit,
                     {{"jvm_max_mib", 2048.0}, {"mem_limit_mib", 2048.0}}}};
  p.ConfigCheck = check;
  PodAssessment a = assessPod(p, cfg);
  EXPECT_THAT(a.tags, ElementsAre(atLimit, "OOMKilled重启"));
  const Finding* f = findingOf(a, "oom_killed_restart");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> keys;
  for (const EvidenceItem& e : f->Evidence) keys.push_back(e.Key);
  EXPECT_THAT(keys, ElementsAre("restarts", "prom_restarts_30m", "exit_code", "reason",
                                "config_cause", "jvm_max_mib", "mem_limit_mib"));
  EXPECT_EQ(std::get<std::string>(f->Evidence[4].Value), "config.jvm_max_at_limit");
  // Another configuration finding is no cause of the kill.
  p.ConfigCheck->Findings[0].Code = "config.no_metaspace_max";
  a = assessPod(p, cfg);
  EXPECT_EQ(findingOf(a, "oom_killed_restart")->Evidence.size(), 4u);
}

}  // namespace
}  // namespace pelorin
