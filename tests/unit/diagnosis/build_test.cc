/*
 * Tests buildStructuredData, which turns the sampled series in a GlobalReport into per-node
 * extremes, node ratios and a node verdict. It also turns each pod's counters into rates, runs a
 * configuration risk analysis per pod, sets each pod's verdict and writes one FlatMetric row per
 * pod, sorted by level. Most tests inject fakeRisk, which records its inputs in the global calls
 * vector; the fixture's SetUp clears it, so tests can check what had been computed before the
 * analysis ran. The last two tests use the RunContext overload with the real analysis and send the
 * log to a buffer. sortByLevel, calcNodeMemorySummary and calcNodeRatios are also tested directly.
 */
#include "diagnosis/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnosis/flat_metric.h"
#include "util/log.h"

namespace pelorin {
namespace {

using ::testing::ElementsAre;

/// What the risk analysis saw on each call, and what it answers.
struct RiskCall {
  // One entry per fakeRisk call: the pod's name, its node's MemMaxPct, the two node ratios it was
  // given, and its first network receive value.
  std::string pod;
  double nodeMemMax;
  double limitReq;
  double limitCap;
  double netRxFirst;  // the pod's first rx value at the time of the call
};
// Global so that fakeRisk, a plain function, can record into it; BuildStructuredData's SetUp
// empties it before each test.
std::vector<RiskCall> calls;

// Returns -1 for every node figure, so any row that shows the node's real values must have taken
// them from the node and not from the check. The CPU ratio is fixed at 2.5 so a test can see it
// reach the row. Only the pod named "risky" gets messages and HasRisk.
ConfigCheck fakeRisk(const PodInfo& pod, const NodeInfo& node, const NodeRatios& ratios) {
  calls.push_back({pod.Name, node.MemMaxPct, ratios.limitReqRatio, ratios.limitCapRatio,
                   sizeOf(pod.NetRxSeries) ? (*pod.NetRxSeries)[0] : -1});
  ConfigCheck c;
  // A pod with no memory request gets 0 instead of a division by zero.
  c.MemLimitRequestRatio = pod.MemReq > 0 ? pod.MemLim / pod.MemReq : 0;
  // Deliberately not the node's figures: the row must take its node ratios
  // and pressure from the node, not from the check.
  c.NodeLimitRequestRatio = -1;
  c.NodeRequestLimitRatio = -1;
  c.NodeLimitCapacityRatio = -1;
  c.NodeMemPressurePct = -1;
  c.CpuLimitRequestRatio = 2.5;
  if (pod.Name == "risky") {
    c.Messages = std::vector<std::string>{"风险一", "风险二"};
    c.HasRisk = true;
  }
  return c;
}

PodInfo pod(const std::string& name, double memReq, double memLim) {
  PodInfo p;
  p.Name = name;
  p.Namespace = "ns";
  p.MemReq = memReq;
  p.MemLim = memLim;
  return p;
}

// Builds a single node n1 with 4 cores and memCapacity MiB. Its CPU series 30, 95.5, 50 and memory
// series 60, 70 give the extremes asserted below. Pods are stored under their own names.
GlobalReport reportWith(std::vector<PodInfo> pods, double memCapacity = 4000) {
  GlobalReport r;
  r.Nodes.emplace();
  NodeInfo n;
  n.Name = "n1";
  n.CpuCapacityCores = 4;
  n.MemCapacityMiB = memCapacity;
  n.CpuPctSeries = std::vector<double>{30, 95.5, 50};
  n.MemPctSeries = std::vector<double>{60, 70};
  n.Pods.emplace();
  for (auto& p : pods) (*n.Pods)[p.Name] = p;
  (*r.Nodes)["n1"] = n;
  return r;
}

class BuildStructuredData : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

// Pods a and b give limits of 2000 + 1000 = 3000, requests of 2000 and capacity 4000. So
// limit/request is 1.5, request/limit is 2/3 and limit/capacity is 0.75. Pod a's memory ratios are
// 2000/1000 = 2 and 0.5. Memory pressure is the node's MemMaxPct of 70, which has already been set
// when fakeRisk runs.
TEST_F(BuildStructuredData, NodeVerdictExtremesAndRatios) {
  GlobalReport r = reportWith({pod("a", 1000, 2000), pod("b", 1000, 1000)});
  buildStructuredData(r, "20261216_092307", PelorinConfig{}, fakeRisk);
  const NodeInfo& n = r.Nodes->at("n1");
  EXPECT_EQ(n.CpuMinPct, 30);
  EXPECT_EQ(n.CpuMaxPct, 95.5);
  EXPECT_EQ(n.MemMinPct, 60);
  EXPECT_EQ(n.MemMaxPct, 70);
  EXPECT_EQ(n.DiagLevel, "warning");
  EXPECT_EQ(n.DiagMsg, "资源水位高");

  // Limit sum 3000, request sum 2000, capacity 4000; MemMaxPct known before the calls.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.nodeMemMax, 70);
    EXPECT_EQ(c.limitReq, 1.5);
    EXPECT_EQ(c.limitCap, 0.75);
  }
  ASSERT_EQ(sizeOf(r.FlatMetrics), 2u);
  const FlatMetric& row = (*r.FlatMetrics)[0];
  EXPECT_EQ(row.NodeLimitReqRatio, 1.5);
  EXPECT_DOUBLE_EQ(row.NodeRequestLimitRatio, 2.0 / 3.0);
  EXPECT_EQ(row.NodeLimitCapRatio, 0.75);
  EXPECT_EQ(row.NodeMemPressurePct, 70);
  EXPECT_EQ(row.CpuLimitReqRatio, 2.5);
  EXPECT_EQ(row.MemLimitReqRatio, 2);
  EXPECT_EQ(row.MemRequestLimitRatio, 0.5);
  EXPECT_EQ(row.Timestamp, "20261216_092307");
  EXPECT_EQ(row.NodeCpuCap, 4);
  EXPECT_EQ(row.NodeMemCap, 4000);
}

// Three reads 10 s and 20 s apart (each exec took seconds beyond the 5 s
// interval): the rates divide by the measured gaps, and the row shows them.
TEST_F(BuildStructuredData, RatesUseTheMeasuredTimeBetweenReads) {
  // The counters grow by 10240 and then 20480 bytes across gaps of 10 s and 20 s (1010.25 −
  // 1000.25 and 1030.25 − 1010.25), so each rate is 1 KiB/s. The first rate is copied to the
  // front, which keeps three values. DiskW gives 20 KiB over 10 s = 2, then 0, so [2, 0, 0]. In
  // these cases the row shows the largest rate.
  PodInfo p = pod("a", 512, 1024);
  p.NetRxSeries = std::vector<double>{0, 10240, 30720};
  p.DiskWSeries = std::vector<double>{0, 20480, 20480};
  p.IOReadTimes = std::vector<double>{1000.25, 1010.25, 1030.25};
  GlobalReport r = reportWith({p});
  PelorinConfig cfg;
  cfg.SampleInterval = 5;
  buildStructuredData(r, "t", cfg, fakeRisk);
  const PodInfo& got = r.Nodes->at("n1").Pods->at("a");
  EXPECT_EQ(got.NetRxSeries, (List<double>{{1, 1, 1}}));
  EXPECT_EQ(got.DiskWSeries, (List<double>{{2, 0, 0}}));
  EXPECT_EQ((*r.FlatMetrics)[0].NetRxKBps, 1);  // 2 with the nominal 5 s
  EXPECT_EQ((*r.FlatMetrics)[0].DiskWriteKBps, 2);
}

// With no requests and zero capacity, every node ratio falls back to 0 rather than dividing by
// zero.
TEST_F(BuildStructuredData, NodeWithoutRequestsOrCapacityHasZeroRatios) {
  GlobalReport r = reportWith({pod("a", 0, 0)}, 0);
  buildStructuredData(r, "t", PelorinConfig{}, fakeRisk);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].limitReq, 0);
  EXPECT_EQ(calls[0].limitCap, 0);
  EXPECT_EQ((*r.FlatMetrics)[0].NodeRequestLimitRatio, 0);
}

// No read times are given, so rates use the 5 s interval. NetTx goes 0, 10240, 40960, which gives
// 10240/1024/5 = 2, then 30720/1024/5 = 6, with the first rate repeated: [2, 6, 6]. A single disk
// read sample has no difference and gives [0]. DiskW falls from 500 to 100 and gives 0, not a
// negative rate.
TEST_F(BuildStructuredData, PodSeriesRatesAndRow) {
  PodInfo p = pod("a", 512, 1024);
  p.CpuMilliSeries = std::vector<double>{200, 100, 300};
  p.MemMiBSeries = std::vector<double>{400, 500};
  p.NetRxSeries = std::vector<double>{0, 5120, 5120};
  p.NetTxSeries = std::vector<double>{0, 10240, 40960};
  p.DiskRSeries = std::vector<double>{777777};
  p.DiskWSeries = std::vector<double>{500, 100};
  p.TcpWait = 7;
  JVMConfig jc;
  jc.Source = "args";
  jc.ContainerName = "main";
  jc.XmxMB = 768;
  jc.MaxMemoryMB = 1024;
  p.JVMConfig = jc;
  GlobalReport r = reportWith({p});
  PelorinConfig cfg;
  cfg.SampleInterval = 5;
  buildStructuredData(r, "t", cfg, fakeRisk);

  const PodInfo& got = r.Nodes->at("n1").Pods->at("a");
  EXPECT_EQ(got.CpuMinMilli, 100);
  EXPECT_EQ(got.CpuMaxMilli, 300);
  EXPECT_EQ(got.MemMinMiB, 400);
  EXPECT_EQ(got.MemMaxMiB, 500);
  EXPECT_EQ(got.NetRxSeries, (List<double>{{1, 0, 0}}));
  EXPECT_EQ(got.NetTxSeries, (List<double>{{2, 6, 6}}));
  EXPECT_EQ(got.DiskRSeries, (List<double>{{0}}));
  EXPECT_EQ(got.DiskWSeries, (List<double>{{0, 0}}));
  EXPECT_EQ(calls[0].netRxFirst, 1);  // rates are in place before the risk analysis
  ASSERT_TRUE(got.ConfigCheck.has_value());
  EXPECT_EQ(got.DiagLevel, "success");
  EXPECT_EQ(got.DiagMsg, "运行平稳");

  const FlatMetric& row = (*r.FlatMetrics)[0];
  EXPECT_EQ(row.PodName, "a");
  EXPECT_EQ(row.CpuMax, 300);
  EXPECT_EQ(row.MemMinMB, 400);
  EXPECT_EQ(row.NetRxKBps, 1);
  EXPECT_EQ(row.NetTxKBps, 6);
  EXPECT_EQ(row.DiskReadKBps, 0);
  EXPECT_EQ(row.DiskWriteKBps, 0);
  EXPECT_EQ(row.TcpCloseWait, 7);
  EXPECT_EQ(row.JvmSource, "args");
  EXPECT_EQ(row.JvmContainer, "main");
  EXPECT_EQ(row.JvmXmxMB, 768);
  EXPECT_EQ(row.JvmMaxMemMB, 1024);
  EXPECT_FALSE(row.ConfigRisk);
  EXPECT_EQ(row.ConfigRiskMsg, "");
  EXPECT_EQ(row.DiagLevel, "success");
  EXPECT_EQ(row.DiagMsg, "运行平稳");
}

// CPU use of 950 against a limit of 1000 adds a near-the-limit message and sets the level to
// warning. The check's two messages follow, joined with " | ". The row's ConfigRiskMsg holds only
// the check's messages.
TEST_F(BuildStructuredData, ConfigurationRiskReachesMessageAndRow) {
  PodInfo p = pod("risky", 100, 1000);
  p.CpuLim = 1000;
  p.CpuMilliSeries = std::vector<double>{950};
  GlobalReport r = reportWith({p});
  buildStructuredData(r, "t", PelorinConfig{}, fakeRisk);
  const PodInfo& got = r.Nodes->at("n1").Pods->at("risky");
  EXPECT_EQ(got.DiagLevel, "warning");
  EXPECT_EQ(got.DiagMsg, "CPU濒临上限 | 风险一 | 风险二");
  const FlatMetric& row = (*r.FlatMetrics)[0];
  EXPECT_TRUE(row.ConfigRisk);
  EXPECT_EQ(row.ConfigRiskMsg, "风险一 | 风险二");
  EXPECT_EQ(row.DiagMsg, got.DiagMsg);
}

// Metaspace used is 91 of 100 MB, and a 5 MiB object growth plus 5 MB of old generation growth
// give the leak message. The node's HasError reaches the row as HasOSError and makes the node
// danger, but the pod's message does not mention it.
TEST_F(BuildStructuredData, JVMFindingsReachTheRow) {
  PodInfo p = pod("j", 0, 0);
  JVMDiag d;
  d.Gc.YGCTotal = 10;
  d.Gc.FGCTotal = 2;
  d.Gc.YGCDelta = 4;
  d.Gc.FGCDelta = 0;
  d.Gc.OldGenPct = 40;
  d.Gc.MetaUsagePct = 91;
  d.Gc.MetaUsedMB = 91;  // of a 100 MB MaxMetaspaceSize
  // 5 << 20 is 5 × 1048576 bytes, that is 5 MiB.
  d.LeakObjects = std::vector<ObjectDelta>{{"[C", 1, 5 << 20}};
  d.Gc.OldUsedGrowthMB = 5;
  p.JVMDiag = d;
  JVMConfig jc;
  jc.MaxMetaspaceSizeMB = 100;
  p.JVMConfig = jc;
  GlobalReport r = reportWith({p});
  r.Nodes->at("n1").HasError = true;
  buildStructuredData(r, "t", PelorinConfig{}, fakeRisk);
  const FlatMetric& row = (*r.FlatMetrics)[0];
  EXPECT_EQ(row.Gc.YGCTotal, 10);
  EXPECT_EQ(row.Gc.FGCTotal, 2);
  EXPECT_EQ(row.Gc.YGCDelta, 4);
  EXPECT_EQ(row.Gc.MetaUsagePct, 91);
  EXPECT_TRUE(row.HasLeak);
  EXPECT_FALSE(row.HasDeadlock);
  EXPECT_TRUE(row.HasOSError);
  EXPECT_EQ(row.DiagMsg, "元空间告急 | 内存泄漏嫌疑");
  // The node's own verdict is not changed by its pods.
  EXPECT_EQ(r.Nodes->at("n1").DiagLevel, "danger");
  EXPECT_EQ(r.Nodes->at("n1").DiagMsg, "底层OS报错");
}

TEST_F(BuildStructuredData, RowsSortedByLevel) {
  // Map order a, b, c, d gives success, danger, warning, danger.
  PodInfo a = pod("a", 0, 0);
  // One restart with exit code 137 makes b danger; a TcpWait of 100 makes c warning; a single full
  // GC makes d danger.
  PodInfo b = pod("b", 0, 0);
  b.Restarts = 1;
  b.ExitCode = 137;
  PodInfo c = pod("c", 0, 0);
  c.TcpWait = 100;
  PodInfo d = pod("d", 0, 0);
  d.JVMDiag = JVMDiag{};
  d.JVMDiag->Gc.FGCDelta = 1;
  GlobalReport r = reportWith({a, b, c, d});
  buildStructuredData(r, "t", PelorinConfig{}, fakeRisk);
  std::vector<std::string> order;
  for (const auto& row : *r.FlatMetrics) order.push_back(row.DiagLevel + ":" + row.PodName);
  // b and d are both danger and stay in map order, so pods of equal level keep the order in which
  // they were built.
  EXPECT_THAT(order, ElementsAre("danger:b", "danger:d", "warning:c", "success:a"));
}

// An empty or unknown level sorts after success.
TEST(SortByLevel, UnknownLevelsLast) {
  std::vector<FlatMetric> rows(4);
  rows[0].DiagLevel = "";
  rows[1].DiagLevel = "success";
  rows[2].DiagLevel = "danger";
  rows[3].DiagLevel = "warning";
  sortByLevel(rows);
  EXPECT_EQ(rows[0].DiagLevel, "danger");
  EXPECT_EQ(rows[1].DiagLevel, "warning");
  EXPECT_EQ(rows[2].DiagLevel, "success");
  EXPECT_EQ(rows[3].DiagLevel, "");
}

// With no pods, FlatMetrics stays disengaged rather than holding an empty vector, and the node
// verdict is still set. A report with no node map is also accepted.
TEST_F(BuildStructuredData, NoPodsLeavesRowsAbsent) {
  GlobalReport r = reportWith({});
  buildStructuredData(r, "t", PelorinConfig{}, fakeRisk);
  EXPECT_FALSE(r.FlatMetrics.has_value());
  EXPECT_EQ(r.Nodes->at("n1").DiagMsg, "资源水位高");
  GlobalReport empty;
  buildStructuredData(empty, "t", PelorinConfig{}, fakeRisk);
  EXPECT_FALSE(empty.FlatMetrics.has_value());
}

// A node whose Pods map is absent sums to 0. A pod with no limit adds 0 to limitSum.
TEST(CalcNodeMemorySummary, SumsOverPods) {
  NodeInfo n;
  EXPECT_EQ(calcNodeMemorySummary(n).requestSum, 0);
  n.Pods.emplace();
  (*n.Pods)["x"] = pod("x", 100, 300);
  (*n.Pods)["y"] = pod("y", 50.5, 0);
  NodeMemorySummary s = calcNodeMemorySummary(n);
  EXPECT_EQ(s.requestSum, 150.5);
  EXPECT_EQ(s.limitSum, 300);
}

// Each ratio is computed once from the node's sums. With no requests or no limits, limit/request
// and request/limit are both 0 rather than infinity. With no capacity, limit/capacity is 0.
// request/limit is the inverse of limit/request and is not request divided by limit.
TEST(CalcNodeRatios, EachRatioOnceFromTheSums) {
  const struct {
    const char* what;
    double request, limit, capacity;
    NodeRatios want;
  } cases[] = {
      {"limits above requests", 2000, 3000, 4000, {1.5, 1 / 1.5, 0.75}},
      // 3/11 is 0.2727272727272727, the inverse of 11/3 one bit above: the
      // report has always written the inverse.
      {"request/limit is the inverse of limit/request", 3, 11, 22, {11.0 / 3, 1 / (11.0 / 3), 0.5}},
      {"no requests", 0, 1000, 2000, {0, 0, 0.5}},
      {"no limits", 1000, 0, 2000, {0, 0, 0}},
      {"no capacity", 1000, 2000, 0, {2, 0.5, 0}},
  };
  for (const auto& c : cases) {
    NodeInfo n;
    n.MemCapacityMiB = c.capacity;
    n.Pods.emplace();
    (*n.Pods)["a"] = pod("a", c.request, c.limit);
    NodeRatios got = calcNodeRatios(n);
    EXPECT_EQ(got.limitReqRatio, c.want.limitReqRatio) << c.what;
    EXPECT_EQ(got.reqLimitRatio, c.want.reqLimitRatio) << c.what;
    EXPECT_EQ(got.limitCapRatio, c.want.limitCapRatio) << c.what;
  }
  // Guards the second case: if the two ways of computing the ratio gave the same double, the case
  // would no longer show which one the code uses.
  EXPECT_NE(1 / (11.0 / 3), 3.0 / 11) << "the case above no longer tells the two apart";
}

// Uses the RunContext overload, which runs the real risk analysis. logToBuffer sends the log to a
// local string during the call, and passing nullptr stops that afterwards.
TEST(BuildStructuredDataWithRiskAnalysis, CheckAndRowCarryTheSameNodeRatios) {
  // 3/11 and 1/(11/3) differ in the last bit; the check and the row agree.
  GlobalReport r = reportWith({pod("a", 3, 11)}, 22);
  std::string log;
  logToBuffer(&log);
  RunContext ctx;
  buildStructuredData(r, ctx);
  logToBuffer(nullptr);
  const ConfigCheck& check = *r.Nodes->at("n1").Pods->at("a").ConfigCheck;
  const FlatMetric& row = r.FlatMetrics->at(0);
  EXPECT_EQ(check.NodeRequestLimitRatio, 1 / (11.0 / 3));
  EXPECT_EQ(row.NodeRequestLimitRatio, check.NodeRequestLimitRatio);
  EXPECT_EQ(row.NodeLimitReqRatio, check.NodeLimitRequestRatio);
  EXPECT_EQ(row.NodeLimitCapRatio, check.NodeLimitCapacityRatio);
  EXPECT_EQ(row.NodeMemPressurePct, check.NodeMemPressurePct);
}

// With the real analysis, every pod gets a ConfigCheck whose memory pressure is the node's
// MemMaxPct of 70. Pod a's memory limit/request is 4000/1000 = 4, both in the check and in its
// row.
TEST(BuildStructuredDataWithRiskAnalysis, EveryPodGetsItsConfigCheck) {
  // The real analysis, through the process-wide configuration.
  GlobalReport r = reportWith({pod("a", 1000, 4000), pod("b", 0, 0)});
  std::string log;
  logToBuffer(&log);
  RunContext ctx;
  ctx.timeStr = "t";
  buildStructuredData(r, ctx);
  logToBuffer(nullptr);
  for (const auto& [name, p] : *r.Nodes->at("n1").Pods) {
    ASSERT_TRUE(p.ConfigCheck.has_value()) << name;
    EXPECT_EQ(p.ConfigCheck->NodeMemPressurePct, 70) << name;
  }
  const PodInfo& a = r.Nodes->at("n1").Pods->at("a");
  EXPECT_EQ(a.ConfigCheck->MemLimitRequestRatio, 4);
  for (const auto& row : *r.FlatMetrics) {
    if (row.PodName == "a") {
      EXPECT_EQ(row.MemLimitReqRatio, 4);
    }
  }
}

}  // namespace
}  // namespace pelorin
