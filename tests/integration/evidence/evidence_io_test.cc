// The evidence stages end to end against a stand-in kubectl and a local
// HTTP server: what is asked, what lands in the report and in raw/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "evidence/os_logs_events.h"
#include "evidence/prom_query.h"
#include "evidence/prometheus.h"
#include "model/run_context.h"
#include "support/kit.h"
#include "support/log_capture.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace pelorin {
namespace {

using testing::FakeKubectl;
using testing::StubHttpServer;
using testing::StubReply;
using testing::StubRequest;
using testing::TempDir;

using testing::addPod;

NodeInfo& addNode(GlobalReport& r, const std::string& node) {
  if (!r.Nodes) r.Nodes.emplace();
  NodeInfo& n = (*r.Nodes)[node];
  n.Name = node;
  return n;
}

/// Log lines without their time prefix.
std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> out;
  for (std::string_view line : splitOn(log, "\n"))
    if (line.size() > 20) out.emplace_back(line.substr(20));
  return out;
}

class StageTwo : public ::testing::Test {
 protected:
  RunContext ctx_;
  void SetUp() override {
    ::umask(022);
    ctx_.rawDir = out_ / "raw";
    testing::makeDirs(ctx_.rawDir);
  }
  FakeKubectl kube_;
  TempDir out_;
  LogCapture log_;
};

// 2026-12-17 10:00:00 UTC: the run's present in the tests below.
constexpr int64_t kNow = 1797501600;

EvidenceSettings settingsAt(const RunContext& ctx, int64_t now) {
  EvidenceSettings s;
  s.rawDir = ctx.rawDir;
  s.targetNamespace = ctx.config.TargetNamespace;
  s.osLogWindowMin = ctx.config.OsLogWindowMin;
  s.nowEpoch = now;
  return s;
}

TEST_F(StageTwo, ReadsLogsOfEveryNodeAndListsEventsOnce) {
  kube_.nodeLog("n1",
                "2026-12-16T08:00:01+00:00 n1 kernel: java invoked oom-killer: gfp_mask=0xcc0\r\n"
                "2026-12-16T08:00:01+00:00 n1 kernel: Out of memory: Killed process 4242 (java)\r\n"
                "2026-12-17T09:58:00+00:00 n1 systemd[1]: Rebooting.\n");
  kube_.nodeLog("n2",
                "2026-12-16T08:00:00+00:00 n2 sshd[12]: accepted key\n"
                "2026-12-16T08:00:00+00:00 n2 kernel: segfault at 0\n");
  // n3 has no fixture: the query fails and the stage goes on.
  GlobalReport r;
  addNode(r, "n3");
  PodInfo& healthy = addPod(r, "n1", "shop", "web-0", "Running", 0);
  PodInfo& restarted = addPod(r, "n1", "shop", "web-1", "Running", 3);
  PodInfo& pending = addPod(r, "n2", "shop", "web-2", "Pending", 0);
  PodInfo& quiet = addPod(r, "n2", "billing", "db-0", "Failed", 0);
  kube_.podEvents("shop", "web-0",
                  "Readiness probe failed: HTTP probe failed with statuscode: 503\n");
  kube_.podEvents("shop", "web-1",
                  "Back-off restarting failed container app\nLiveness probe failed\n");
  kube_.podEvents("shop", "web-2", "0/3 nodes are available: 3 Insufficient memory.\n");
  kube_.podEvents("infra", "db-0", "same name in another namespace\n");

  collectEventsAndOSLogsInto(r, settingsAt(ctx_, kNow));

  std::vector<std::string> wantCalls = {
      "get --raw /api/v1/nodes/n1/proxy/logs/messages",
      "get --raw /api/v1/nodes/n2/proxy/logs/messages",
      "get --raw /api/v1/nodes/n3/proxy/logs/messages",
      "get events -A --field-selector type=Warning -o json",
  };
  EXPECT_EQ(kube_.callLines(), wantCalls);

  // n1: a day-old line and a recent one; n2: only a day-old one.
  const NodeInfo& n1 = r.Nodes->at("n1");
  std::vector<std::string> wantLines = {
      "2026-12-16T08:00:01+00:00 n1 kernel: java invoked oom-killer: gfp_mask=0xcc0",
      "2026-12-17T09:58:00+00:00 n1 systemd[1]: Rebooting."};
  ASSERT_TRUE(n1.OSLogs.has_value());
  EXPECT_EQ(*n1.OSLogs, wantLines);
  EXPECT_EQ(n1.OSLogsOlder, std::vector<std::string>{wantLines[0]});
  EXPECT_TRUE(n1.HasError);
  const NodeInfo& n2 = r.Nodes->at("n2");
  EXPECT_EQ(n2.OSLogs,
            std::vector<std::string>{"2026-12-16T08:00:00+00:00 n2 kernel: segfault at 0"});
  EXPECT_EQ(n2.OSLogsOlder, n2.OSLogs);
  EXPECT_FALSE(n2.HasError);
  EXPECT_EQ(sizeOf(r.Nodes->at("n3").OSLogs), 0u);
  EXPECT_FALSE(r.Nodes->at("n3").HasError);

  EXPECT_EQ(testing::listDir(ctx_.rawDir),
            (std::vector<std::string>{"n1_os_logs.txt", "n2_os_logs.txt"}));
  EXPECT_EQ(testing::readFile(ctx_.rawDir + "/n1_os_logs.txt"), wantLines[0] + "\n" + wantLines[1]);
  struct stat st {};
  ASSERT_EQ(::stat((ctx_.rawDir + "/n1_os_logs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Every target pod its own, the healthy one too; none of another namespace's.
  using V = std::vector<std::string>;
  EXPECT_EQ(healthy.Events, V{"Readiness probe failed: HTTP probe failed with statuscode: 503"});
  EXPECT_EQ(restarted.Events,
            (V{"Back-off restarting failed container app", "Liveness probe failed"}));
  EXPECT_EQ(pending.Events, V{"0/3 nodes are available: 3 Insufficient memory."});
  EXPECT_FALSE(quiet.Events.has_value());

  // The failed node query is the runner's warning, nothing else.
  for (const std::string& m : logMessages(log_.text))
    EXPECT_TRUE(startsWith(m, "⚠️ [警告] 命令执行失败")) << m;
}

TEST_F(StageTwo, ATargetNamespaceListsOnlyItsEvents) {
  kube_.podEvents("shop", "web-1", "Back-off restarting failed container app\n");
  kube_.podEvents("infra", "web-1", "same name in another namespace\n");
  ctx_.config.TargetNamespace = "shop";
  GlobalReport r;
  PodInfo& pod = addPod(r, "n1", "shop", "web-1", "Running", 0);

  collectEventsAndOSLogs(r, ctx_);

  EXPECT_EQ(kube_.callLines(),
            (std::vector<std::string>{"get --raw /api/v1/nodes/n1/proxy/logs/messages",
                                      "get events -n shop --field-selector type=Warning -o json"}));
  EXPECT_EQ(pod.Events, std::vector<std::string>{"Back-off restarting failed container app"});
}

TEST_F(StageTwo, HostileNodeNamesStayInsideRaw) {
  ctx_.rawDir = out_ / "report/raw";
  testing::makeDirs(ctx_.rawDir);
  for (const char* node : {"../../escape", "..", "a/b"}) kube_.nodeLog(node, "kernel panic\n");
  GlobalReport r;
  for (const char* node : {"../../escape", "..", "a/b"}) addNode(r, node);

  collectEventsAndOSLogs(r, ctx_);

  EXPECT_EQ(testing::listDir(ctx_.rawDir),
            (std::vector<std::string>{"%2E%2E_os_logs.txt", "..%2F..%2Fescape_os_logs.txt",
                                      "a%2Fb_os_logs.txt"}));
  // The plain names would have landed in report/, in the temporary directory
  // itself and in a missing directory a/.
  EXPECT_EQ(testing::listDir(out_.path()), (std::vector<std::string>{"raw", "report"}));
  EXPECT_EQ(testing::listDir(out_ / "report"), std::vector<std::string>{"raw"});
  for (const auto& [name, node] : *r.Nodes) EXPECT_TRUE(node.HasError) << name;
}

TEST_F(StageTwo, UnwritableSnapshotKeepsTheLinesAndWarns) {
  ctx_.rawDir = out_ / "missing/raw";
  kube_.nodeLog("n1", "segfault at 0\n");
  GlobalReport r;
  addNode(r, "n1");

  collectEventsAndOSLogs(r, ctx_);

  EXPECT_EQ(r.Nodes->at("n1").OSLogs, std::vector<std::string>{"segfault at 0"});
  EXPECT_TRUE(r.Nodes->at("n1").HasError);
  EXPECT_EQ(
      logMessages(log_.text),
      std::vector<std::string>{"⚠️ [警告] 写入节点日志快照失败 [n1]: write file " +
                               ctx_.rawDir + "/n1_os_logs.txt: No such file or directory"});
}

TEST_F(StageTwo, NodeWorkersAndTheEventListingShareTenSlots) {
  kube_.delay("0.2");
  GlobalReport r;
  for (int n = 0; n < 20; ++n) {
    std::string node = "n" + std::to_string(n);
    kube_.nodeLog(node, "");
    addPod(r, node, "ns", node + "-a", "Pending", 0);
    addPod(r, node, "ns", node + "-b", "Running", 1);
    addPod(r, node, "ns", node + "-ok", "Running", 0);
  }

  collectEventsAndOSLogs(r, ctx_);

  EXPECT_EQ(kube_.calls().size(), 21u);  // 20 node logs and one event listing
  EXPECT_LE(kube_.peakConcurrency(), 10);
  EXPECT_GE(kube_.peakConcurrency(), 2);
}

// ---- Prometheus ----

/// Answers like Prometheus, keyed by the pod and namespace in the query.
StubReply promAnswer(const StubRequest& req) {
  std::string q = testing::queryParam(req.target, "query").value_or("");
  auto vector = [](const std::string& v) {
    return R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{},"value":[1765872000.5,")" +
           v + R"("]}]}})";
  };
  StubReply reply;
  if (req.method != "GET" || !startsWith(req.target, "/api/v1/query?query=")) {
    reply.status = 404;
  } else if (contains(q, "pod=\"good\", namespace=\"a\"")) {
    reply.body = vector(contains(q, "container_cpu") ? "450.5" : "2");
  } else if (contains(q, "pod=\"good\", namespace=\"b\"")) {
    reply.body = vector(contains(q, "container_cpu") ? "120" : "0.5");
  } else if (contains(q, "bad-request")) {
    reply.status = 400;
    reply.body = vector("9");  // a figure in the body must not count
  } else if (contains(q, "unavailable")) {
    reply.status = 503;
    reply.body = vector("9");
  } else if (contains(q, "not-json")) {
    reply.contentType = "text/html";
    reply.body = "<html><body>oops</body></html>";
  } else if (contains(q, "empty")) {
    reply.body = R"({"status":"success","data":{"resultType":"vector","result":[]}})";
  } else if (contains(q, "number-value")) {
    reply.body = R"({"status":"success","data":{"result":[{"value":[1765872000.5,9]}]}})";
  } else if (contains(q, "moved")) {
    reply.status = 302;
    reply.headers["Location"] =
        "/api/v1/query?query=" + formEncode("x{pod=\"good\", namespace=\"a\"}");
  } else {
    reply.body = vector("1");
  }
  return reply;
}

class StageThree : public ::testing::Test {
 protected:
  RunContext ctx_;
  void SetUp() override { ctx_.config.PromUrl = server_.url() + "//"; }
  void TearDown() override { ctx_.config.PromUrl.clear(); }

  testing::NoProxyEnv noProxy_;
  StubHttpServer server_{promAnswer};
  LogCapture log_;
};

TEST_F(StageThree, QueryIsOneFormEncodedGet) {
  std::string q = cpuPeakQuery("good", "a");
  EXPECT_DOUBLE_EQ(queryPrometheus(ctx_.config.PromUrl, q), 450.5);
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/v1/query?query=" + formEncode(q));
  EXPECT_EQ(testing::queryParam(reqs[0].target, "query"), q);
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
}

TEST_F(StageThree, EveryFailureIsZeroAndSilent) {
  for (const char* what : {"bad-request", "unavailable", "not-json", "empty", "number-value"})
    EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, std::string("up{x=\"") + what + "\"}"), 0)
        << what;
  ctx_.config.PromUrl = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, "up"), 0);  // nothing listens there
  ctx_.config.PromUrl = server_.url() + "/api/v1/query";     // the path is added again: 404
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, restartIncreaseQuery("good", "a")), 0);
  EXPECT_EQ(log_.text, "");
}

TEST_F(StageThree, RedirectsAreFollowed) {
  EXPECT_DOUBLE_EQ(queryPrometheus(ctx_.config.PromUrl, "moved"), 2);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(StageThree, FillsEveryPodAndKeepsSameNamedPodsApart) {
  GlobalReport r;
  PodInfo& a = addPod(r, "n1", "a", "good", "Running", 0);
  PodInfo& other = addPod(r, "n1", "a", "other", "Running", 0);
  // The same pod name in another namespace, on another node.
  PodInfo& b = addPod(r, "n2", "b", "good", "Running", 0);

  collectPrometheusMetrics(r, ctx_);

  EXPECT_DOUBLE_EQ(a.PromCpu30m, 450.5);
  EXPECT_DOUBLE_EQ(a.PromRestarts, 2);
  EXPECT_DOUBLE_EQ(b.PromCpu30m, 120);
  EXPECT_DOUBLE_EQ(b.PromRestarts, 0.5);
  EXPECT_DOUBLE_EQ(other.PromCpu30m, 1);
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_EQ(
      logMessages(log_.text),
      (std::vector<std::string>{"  ├─ 📡 计划从 Prometheus 拉取 3 个 Pod 的指标 (并发度: 5)...",
                                "  ├─ ⏳ [进度] Prometheus 指标拉取中: 3/3 (100%)",
                                "  └─ ✅ Prometheus 指标拉取完毕。"}));
}

TEST_F(StageThree, ProgressLinesAtEveryFifthAndTheLast) {
  for (size_t count : {7u, 10u, 8u}) {
    log_.text.clear();
    GlobalReport r;
    for (size_t i = 0; i < count; ++i)
      addPod(r, "n" + std::to_string(i % 3), "ns", "p" + std::to_string(i), "Running", 0);
    collectPrometheusMetrics(r, ctx_);
    std::vector<std::string> progress;
    for (const std::string& m : logMessages(log_.text))
      if (contains(m, "[进度]")) progress.push_back(m);
    std::sort(progress.begin(), progress.end());
    auto line = [&](size_t done, const char* pct) {
      return "  ├─ ⏳ [进度] Prometheus 指标拉取中: " + std::to_string(done) + "/" +
             std::to_string(count) + " (" + pct + "%)";
    };
    std::vector<std::string> want;
    if (count == 7) want = {line(5, "71"), line(7, "100")};
    if (count == 10) want = {line(10, "100"), line(5, "50")};
    if (count == 8) want = {line(5, "62"), line(8, "100")};  // 62.5 rounds to even
    std::sort(want.begin(), want.end());
    EXPECT_EQ(progress, want) << count;
  }
}

TEST(StageThreeWorkers, AtMostFiveRequestsAtOnce) {
  RunContext ctx_;
  testing::NoProxyEnv noProxy;
  std::mutex mu;
  int active = 0, peak = 0;
  StubHttpServer server([&](const StubRequest&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      peak = std::max(peak, ++active);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::lock_guard<std::mutex> lock(mu);
    --active;
    return StubReply{};  // an empty body: no figure
  });
  ctx_.config.PromUrl = server.url();
  std::string log;
  logToBuffer(&log);
  GlobalReport r;
  for (int i = 0; i < 16; ++i)
    addPod(r, "n" + std::to_string(i % 4), "ns", "p" + std::to_string(i), "Running", 0);
  collectPrometheusMetrics(r, ctx_);
  logToBuffer(nullptr);
  ctx_.config.PromUrl.clear();
  EXPECT_EQ(server.requests().size(), 32u);
  EXPECT_LE(peak, 5);
  EXPECT_GE(peak, 2);
}

TEST_F(StageThree, NoPodsNoLines) {
  GlobalReport r;
  addNode(r, "n1");
  collectPrometheusMetrics(r, ctx_);
  GlobalReport empty;
  collectPrometheusMetrics(empty, ctx_);
  EXPECT_EQ(log_.text, "");
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace pelorin
