/*
 * Tests runStages, which calls six stage callbacks in a fixed order on one GlobalReport and one
 * RunContext and logs a numbered header line for each stage. Recorder collects the names of the
 * stage doubles in the order they ran, and recordingStages builds those doubles, with a discovery
 * that can fill nodes and pods so the run gets past stage one. The fixture strips the time prefix
 * from each captured log line so tests can compare the messages exactly. The tests cover the early
 * end when no node is found, the order of the stages, the single shared context, and the
 * Prometheus stage running on its own thread beside sampling and being joined before diagnosis.
 */
#include "app/stages.h"

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/log.h"

namespace pelorin {
namespace {

/// Stage doubles that record the order in which they ran.
struct Recorder {
  // Guards calls because the Prometheus double can run on another thread at the same time as the
  // sampling double, so add may be called from two threads at once.
  std::mutex mu;
  std::vector<std::string> calls;
  void add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(name);
  }
};

/// A run context stamped `timeStr`.
RunContext contextAt(const std::string& timeStr) {
  RunContext ctx;
  ctx.timeStr = timeStr;
  return ctx;
}

// The doubles capture rec by reference, so rec must outlive the returned Stages. With listNodes
// true, discovery creates node-a holding pod-1 and pod-2, and node-b with no pod map at all, which
// is what the "2 nodes, 2 pods" log line counts. The diagnose double records ctx.timeStr. The
// export double records ProcessedAt and whether TimeCost is set, which shows that runStages stamps
// both before stage six.
Stages recordingStages(Recorder& rec, bool listNodes) {
  Stages s;
  s.discover = [&rec, listNodes](GlobalReport& r, const RunContext&) {
    rec.add("discover");
    if (listNodes) {
      // operator[] inserts node-a into the map, which needs r.Nodes to be engaged; every test
      // emplaces it before calling runStages.
      NodeInfo& n = (*r.Nodes)["node-a"];
      // Pods is optional, so it is emplaced before the two pods are inserted by indexing.
      n.Pods.emplace();
      (*n.Pods)["pod-1"];
      (*n.Pods)["pod-2"];
      (*r.Nodes)["node-b"];
    }
  };
  // These doubles ignore the report and only append their own name, so rec.calls shows which
  // stages ran.
  s.evidence = [&rec](GlobalReport&, const RunContext&) { rec.add("evidence"); };
  s.prometheus = [&rec](GlobalReport&, const RunContext&) { rec.add("prometheus"); };
  s.sampling = [&rec](GlobalReport&, const RunContext&) { rec.add("sampling"); };
  s.diagnose = [&rec](GlobalReport&, const RunContext& ctx) { rec.add("diagnose " + ctx.timeStr); };
  // The export step gets a const report, so it can only observe it; the time or no-time tag shows
  // whether TimeCost was filled before stage six ran.
  s.exportFiles = [&rec](const GlobalReport& r, const RunContext&) {
    rec.add("export " + r.ProcessedAt + " " + (r.TimeCost.empty() ? "no-time" : "time"));
  };
  return s;
}

class StagesTest : public testing::Test {
 protected:
  /// The log without the date and time prefixes.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log_.text.size()) {
      size_t end = log_.text.find('\n', pos);
      out.push_back(log_.text.substr(pos + 20, end - pos - 20));
      pos = end + 1;
    }
    return out;
  }
  // messages reads log_.text, the output captured by LogCapture while the test runs.
  LogCapture log_;
};

// An empty node map makes runStages return false after discovery alone. Exactly two lines are
// logged: the stage-one header and the line saying that no pod matched the filter.
TEST_F(StagesTest, NoNodeEndsAfterStageOne) {
  Recorder rec;
  GlobalReport report;
  report.Nodes.emplace();
  EXPECT_FALSE(runStages(report, contextAt("20260102_030405"), recordingStages(rec, false)));
  EXPECT_EQ(rec.calls, std::vector<std::string>{"discover"});
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "▶ [1/6] 🌐 解析集群拓扑、资源配额与精准过滤 Pod...",
                "  └─ ⚠️ 未找到符合过滤条件的 Pod，任务结束。"}));

  // A discovery that leaves the map absent ends the same way.
  Stages dropping = recordingStages(rec, false);
  // Resetting the optional leaves the report with no node map at all; runStages must treat this
  // like an empty map and end at stage one in the same way.
  dropping.discover = [](GlobalReport& r, const RunContext&) { r.Nodes.reset(); };
  GlobalReport absent;
  absent.Nodes.emplace();
  EXPECT_FALSE(runStages(absent, contextAt("t"), dropping));
}

// PromEnabled is left at its default, so the prometheus double never runs and stage three only
// logs its skip line. The driver sets ProcessedAt to the context's timeStr and fills TimeCost
// before export runs, which is why the export entry reads "time".
TEST_F(StagesTest, SixStagesInOrderWithoutPrometheus) {
  Recorder rec;
  GlobalReport report;
  report.Nodes.emplace();
  EXPECT_TRUE(runStages(report, contextAt("20260102_030405"), recordingStages(rec, true)));
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"discover", "evidence", "sampling",
                                      "diagnose 20260102_030405", "export 20260102_030405 time"}));
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "▶ [1/6] 🌐 解析集群拓扑、资源配额与精准过滤 Pod...",
                "  └─ ✅ 发现 Node 数量: 2, 锁定目标 Pod 数量: 2",
                "▶ [2/6] 🕵️  穿透采集 Node OS 日志与 K8s 事件 (死亡溯源)...",
                "  └─ ✅ 溯源采集完成。",
                "▶ [3/6] ⏭️  未配置 Prometheus，跳过宏观指标拉取...",
                "▶ [4/6] ⚙️  启动全维动态采样引擎 (CPU/Mem/IO/Net/JVM)...",
                "▶ [5/6] 🧠 运行智能诊断与大盘数据组装...",
                "  └─ ✅ 数据组装完成。",
                "▶ [6/6] 📊 导出结构化数据与全景可视化 HTML 报告...",
            }));
  EXPECT_EQ(report.ProcessedAt, "20260102_030405");
  // Accepts a decimal number followed by one of the units ns, µs, ms or s, for example 12.5ms.
  EXPECT_TRUE(std::regex_match(report.TimeCost, std::regex("[0-9.]+(ns|µs|ms|s)")))
      << report.TimeCost;
}

// Compares addresses rather than values, so it proves that each of the six stages is given a
// reference to the same ctx object that the test passed to runStages.
TEST_F(StagesTest, EveryStageGetsTheDriversOneContext) {
  RunContext ctx = contextAt("20260102_030405");
  ctx.reportDir = "/reports/r";
  std::mutex mu;
  std::vector<const RunContext*> seen;
  auto see = [&](const RunContext& c) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(&c);
  };
  Recorder rec;
  Stages s = recordingStages(rec, true);
  // Keeps the recording discovery so that the wrapper can still fill the nodes; without them the
  // run would end after stage one and only one context would be seen.
  Stages::Step discover = s.discover;
  s.discover = [&](GlobalReport& r, const RunContext& c) {
    see(c);
    discover(r, c);
  };
  s.evidence = [&](GlobalReport&, const RunContext& c) { see(c); };
  s.prometheus = [&](GlobalReport&, const RunContext& c) { see(c); };
  s.sampling = [&](GlobalReport&, const RunContext& c) { see(c); };
  s.diagnose = [&](GlobalReport&, const RunContext& c) { see(c); };
  std::string exportedTo;
  s.exportFiles = [&](const GlobalReport&, const RunContext& c) {
    see(c);
    exportedTo = c.reportDir;
  };
  GlobalReport report;
  report.Nodes.emplace();
  // Turns on the prometheus step, so that six steps run and six contexts are seen.
  report.PromEnabled = true;
  EXPECT_TRUE(runStages(report, ctx, s));
  EXPECT_EQ(seen, std::vector<const RunContext*>(6, &ctx));
  EXPECT_EQ(exportedTo, "/reports/r");
}

// Checks that the prometheus step runs on its own thread at the same time as sampling, and that
// runStages waits for it before it starts diagnosis.
TEST_F(StagesTest, PrometheusRunsBesideSamplingAndIsJoinedBeforeDiagnosis) {
  Recorder rec;
  Stages s = recordingStages(rec, true);
  std::atomic<bool> samplingStarted{false};
  bool promDone = false;  // plain on purpose: the join must order it before stage 5
  s.prometheus = [&](GlobalReport& r, const RunContext&) {
    // Waits for stage 4 to begin, so the two really overlap.
    while (!samplingStarted) std::this_thread::yield();
    // The sleep makes prometheus finish well after sampling has returned, so diagnosis sees
    // promDone true and eight restarts only if runStages joins the prometheus thread between stage
    // four and stage five.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // allPods walks the two pods that discovery put under node-a; each pod gets 4, so diagnosis
    // adds up to 2 × 4 = 8.
    for (PodInfo* p : allPods(r)) p->PromRestarts = 4;
    promDone = true;
  };
  s.sampling = [&](GlobalReport&, const RunContext&) { samplingStarted = true; };
  bool sawPromDone = false;
  int restarts = 0;
  s.diagnose = [&](GlobalReport& r, const RunContext&) {
    sawPromDone = promDone;
    for (PodInfo* p : allPods(r)) restarts += static_cast<int>(p->PromRestarts);
  };
  GlobalReport report;
  report.Nodes.emplace();
  report.PromEnabled = true;
  EXPECT_TRUE(runStages(report, contextAt("t"), s));
  EXPECT_TRUE(sawPromDone);
  EXPECT_EQ(restarts, 8);
  std::vector<std::string> m = messages();
  // Returns the index of the first message that starts with prefix, or -1 if there is none;
  // rfind(prefix, 0) == 0 is a starts-with test.
  auto at = [&m](const std::string& prefix) {
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  EXPECT_EQ(m.at(at("▶ [3/6]")), "▶ [3/6] 📡 异步拉取 Prometheus 宏观指标 (过去30分钟)...");
  // The stage-three header must be logged after the stage-two completion line and before stage
  // five begins, and the skip form of that header must not appear at all.
  EXPECT_GT(at("▶ [3/6]"), at("  └─ ✅ 溯源采集完成。"));
  EXPECT_LT(at("▶ [3/6]"), at("▶ [5/6]"));
  EXPECT_EQ(at("▶ [3/6] ⏭️"), -1);
}

}  // namespace
}  // namespace pelorin
