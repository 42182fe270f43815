#include "diagnosis/levels.h"
#include "diagnosis/node_rules.h"
#include "diagnosis/pod_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/analysis/jvm_fixture.h"
#include "analysis/gc_heap.h"
#include "jvmconfig/jvm_options.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;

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

TEST(AssessNode, UsesConfiguredThresholds) {
  PelorinConfig cfg;
  cfg.NodeCpuDangerPct = 50;
  EXPECT_EQ(assessNode(node(60, 0, 0), cfg).level, "warning");
  cfg.NodeCpuDangerPct = 70;
  EXPECT_EQ(assessNode(node(60, 0, 0), cfg).level, "success");
}

/// A pod on which no rule fires.
PodInfo calmPod() {
  PodInfo p;
  p.MemLim = 1000;
  p.MemMaxMiB = 100;
  p.CpuLim = 1000;
  p.CpuMaxMilli = 100;
  return p;
}

JVMDiag calmDiag() { return JVMDiag{}; }

PodInfo withDiag(PodInfo p, void (*edit)(JVMDiag&)) {
  JVMDiag d = calmDiag();
  edit(d);
  p.JVMDiag = d;
  return p;
}

/// `p` with JVM options whose -XX:MaxMetaspaceSize is `maxMB` (0: not set).
PodInfo withMetaLimit(PodInfo p, double maxMB) {
  JVMConfig c;
  c.XmxMB = 64;
  c.MaxMetaspaceSizeMB = maxMB;
  p.JVMConfig = c;
  return p;
}

TEST(AssessPod, EachRuleAtItsBoundary) {
  PelorinConfig cfg;  // defaults: 90 / 90 / 50 / 1 / 85 / 90
  struct Case {
    const char* name;
    PodInfo pod;
    const char* level;
    std::vector<std::string> tags;
  };
  auto pod = [](auto edit) {
    PodInfo p = calmPod();
    edit(p);
    return p;
  };
  std::vector<Case> cases = {
      {"nothing fires", calmPod(), "success", {}},
      {"memory at 90% of limit", pod([](PodInfo& p) { p.MemMaxMiB = 900; }), "success", {}},
      {"memory above 90% of limit", pod([](PodInfo& p) { p.MemMaxMiB = 900.5; }), "danger", {"内存濒临OOM"}},
      {"memory without limit", pod([](PodInfo& p) { p.MemLim = 0, p.MemMaxMiB = 1e9; }), "success", {}},
      {"cpu at 90% of limit", pod([](PodInfo& p) { p.CpuMaxMilli = 900; }), "success", {}},
      {"cpu above 90% of limit", pod([](PodInfo& p) { p.CpuMaxMilli = 901; }), "warning", {"CPU濒临上限"}},
      {"cpu without limit", pod([](PodInfo& p) { p.CpuLim = 0, p.CpuMaxMilli = 1e9; }), "success", {}},
      {"disk at threshold", pod([](PodInfo& p) { p.DiskUsagePct = 90; }), "success", {}},
      {"disk above", pod([](PodInfo& p) { p.DiskUsagePct = 90.1; }), "warning", {"容器磁盘告急"}},
      {"close-wait at threshold", pod([](PodInfo& p) { p.TcpWait = 50; }), "success", {}},
      {"close-wait above", pod([](PodInfo& p) { p.TcpWait = 51; }), "warning", {"TCP泄漏风险"}},
      {"throttled share at threshold", pod([](PodInfo& p) { p.CpuThrottledPct = 25; }), "success", {}},
      {"throttled share above", pod([](PodInfo& p) { p.CpuThrottledPct = 25.1; }), "warning",
       {"CPU节流"}},
      {"throttling unknown", pod([](PodInfo& p) { p.CpuThrottledMsPerS = 900; }), "success", {}},
      {"ms per second alone does not fire",
       pod([](PodInfo& p) { p.CpuThrottledPct = 0, p.CpuThrottledMsPerS = 900; }), "success", {}},
      {"calm JVM", withDiag(calmPod(), [](JVMDiag&) {}), "success", {}},
      {"deadlock", withDiag(calmPod(), [](JVMDiag& d) { d.Deadlocks = std::vector<std::string>{"dl"}; }),
       "danger", {"发现死锁"}},
      {"empty deadlock list", withDiag(calmPod(), [](JVMDiag& d) { d.Deadlocks = std::vector<std::string>{}; }),
       "success", {}},
      {"full GC equal to threshold fires",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.FGCDelta = 1; }), "danger", {"频繁FGC"}},
      {"old gen at threshold", withDiag(calmPod(), [](JVMDiag& d) { d.Gc.OldGenPct = 85; }), "success", {}},
      {"old gen above", withDiag(calmPod(), [](JVMDiag& d) { d.Gc.OldGenPct = 85.5; }), "warning", {"老年代告急"}},
      {"full GC hides a full old gen",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.FGCDelta = 3, d.Gc.OldGenPct = 100; }), "danger", {"频繁FGC"}},
      // Metaspace counts against the MaxMetaspaceSize of the JVM options only.
      {"metaspace M near 100% without a limit",
       withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsagePct = 99.6, d.Gc.MetaUsedMB = 47; }), "success", {}},
      {"metaspace at threshold of its limit",
       withMetaLimit(withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsedMB = 90; }), 100), "success", {}},
      {"metaspace above threshold of its limit",
       withMetaLimit(withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsedMB = 90.2; }), 100), "warning",
       {"元空间告急"}},
      {"options without a metaspace limit",
       withMetaLimit(withDiag(calmPod(), [](JVMDiag& d) { d.Gc.MetaUsagePct = 99, d.Gc.MetaUsedMB = 90.2; }), 0),
       "success", {}},
      {"metaspace limit but no JVM findings", withMetaLimit(calmPod(), 1), "success", {}},
      {"leak suspects",
       withDiag(calmPod(), [](JVMDiag& d) { d.LeakObjects = std::vector<ObjectDelta>{{"[B", 1, 2 << 20}}; }),
       "warning", {"内存泄漏嫌疑"}},
      {"GC time share not computable", withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct.reset(); }),
       "success", {}},
      {"GC time share at threshold", withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct = 10; }),
       "success", {}},
      {"GC time share above", withDiag(calmPod(), [](JVMDiag& d) { d.GcTimePct = 10.01; }),
       "warning", {"GC耗时占比过高"}},
      {"restart with exit 137", pod([](PodInfo& p) { p.Restarts = 3, p.ExitCode = 137; }), "danger",
       {"OOMKilled重启"}},
      {"restart with OOM reason", pod([](PodInfo& p) { p.Restarts = 1, p.RestartReason = "OOMKilled"; }),
       "danger", {"OOMKilled重启"}},
      {"reason match is case-sensitive", pod([](PodInfo& p) { p.Restarts = 1, p.RestartReason = "oom"; }),
       "warning", {"异常重启"}},
      {"plain restart", pod([](PodInfo& p) { p.Restarts = 1, p.ExitCode = 1; }), "warning", {"异常重启"}},
      {"restarts seen only by Prometheus", pod([](PodInfo& p) { p.PromRestarts = 2; }), "warning",
       {"异常重启"}},
      {"Prometheus restarts and exit 137", pod([](PodInfo& p) { p.PromRestarts = 2, p.ExitCode = 137; }),
       "danger", {"OOMKilled重启"}},
      {"exit 137 without a restart", pod([](PodInfo& p) { p.ExitCode = 137; }), "success", {}},
  };
  for (const auto& c : cases) {
    PodAssessment a = assessPod(c.pod, cfg);
    EXPECT_EQ(a.level, c.level) << c.name;
    EXPECT_EQ(a.tags, c.tags) << c.name;
  }
}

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

  p.ConfigCheck->Messages = std::vector<std::string>{};
  EXPECT_THAT(assessPod(p, cfg).tags, ElementsAre("CPU濒临上限"));
}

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
  d.GcTimePct = 50;
  p.JVMDiag = d;
  p = withMetaLimit(p, 100);
  ConfigCheck check;
  check.Messages = std::vector<std::string>{"配置风险"};
  p.ConfigCheck = check;
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "danger");
  EXPECT_THAT(a.tags, ElementsAre("内存濒临OOM", "CPU濒临上限", "容器磁盘告急", "TCP泄漏风险", "发现死锁",
                                  "频繁FGC", "元空间告急", "内存泄漏嫌疑", "GC耗时占比过高", "配置风险",
                                  "OOMKilled重启"));
}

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
  p.MemMaxMiB = 999;   // danger first
  p.TcpWait = 99;   // then a warning
  p.Restarts = 2;   // and another warning
  PodAssessment a = assessPod(p, cfg);
  EXPECT_EQ(a.level, "danger");
  EXPECT_THAT(a.tags, ElementsAre("内存濒临OOM", "TCP泄漏风险", "异常重启"));
}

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
    std::string gc = gcText(jvmFixture(f + "/gcutil.txt"), jvmFixture(f + "/gc.txt"));
    GcSnapshot snapshot = readJstatSnapshot(gc);
    GcFigures g = calcGcFigures(snapshot, snapshot);
    EXPECT_DOUBLE_EQ(g.MetaUsagePct, c.metaPct);
    PodInfo p = calmPod();
    p.JVMDiag = JVMDiag{};
    p.JVMDiag->Gc.MetaUsagePct = g.MetaUsagePct;
    p.JVMDiag->Gc.MetaUsedMB = g.MetaUsedMB;
    p.JVMDiag->Gc.MetaMaxMB = g.MetaMaxMB;
    p.JVMConfig = parseJVMOptions(c.options);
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
  return readJstatSnapshot(gcText(jvmFixture(gcutil), jvmFixture(gc)));
}

// The GC time share of real captures against the configured threshold: the
// collecting-all-the-time JVM (92.7 % over 12.38 s) fires at the default,
// the leaking one (about 1 % over 15 s) does not; a lowered threshold
// catches it.
TEST(AssessPod, GcTimeShareOnRealJstatFigures) {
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
      {"storm, default threshold", calcGcTimePct(storm1, storm2, 12.38), 10, "warning",
       {"GC耗时占比过高"}},
      {"storm, threshold 95", calcGcTimePct(storm1, storm2, 12.38), 95, "success", {}},
      {"leak, default threshold", calcGcTimePct(leak1, leak2, 15), 10, "success", {}},
      {"leak, threshold 1", calcGcTimePct(leak1, leak2, 15), 1, "warning", {"GC耗时占比过高"}},
      {"restarted JVM: not computable", calcGcTimePct(storm2, storm1, 12.38), 0, "success", {}},
  };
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
