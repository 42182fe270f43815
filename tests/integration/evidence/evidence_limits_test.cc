// Bad input and faults: huge and binary node logs, over-long lines, a
// kubectl that hangs, Prometheus servers that answer late or never. The
// stages must finish within their limits and keep what they read.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "evidence/http_client.h"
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

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

NodeInfo& addNode(GlobalReport& r, const std::string& node) {
  if (!r.Nodes) r.Nodes.emplace();
  NodeInfo& n = (*r.Nodes)[node];
  n.Name = node;
  return n;
}

PodInfo& addPod(GlobalReport& r, const std::string& node, const std::string& ns,
                const std::string& name, const std::string& status) {
  NodeInfo& n = addNode(r, node);
  if (!n.Pods) n.Pods.emplace();
  PodInfo& p = (*n.Pods)[name];
  p.Name = name;
  p.Namespace = ns;
  p.Status = status;
  return p;
}

class NodeLogLimits : public ::testing::Test {
 protected:
  RunContext ctx_;
  void SetUp() override {
    ctx_.rawDir = out_ / "raw";
    testing::makeDirs(ctx_.rawDir);
  }
  testing::FakeKubectl kube_;
  testing::TempDir out_;
  LogCapture log_;
};

TEST_F(NodeLogLimits, ManyMegabytesWithBinaryBytesAndAnOverlongLine) {
  // About 40 MB: noise with a trouble line every 997 lines, some holding
  // binary bytes, then a line over 64 KiB (skipped, trouble word and all),
  // then trouble lines that are still read.
  std::string log;
  std::vector<std::string> want;
  const std::string noise(90, 'n');
  for (int i = 0; i < 400000; ++i) {
    if (i % 997 == 0) {
      std::string line = "Dec 16 kernel: java invoked oom-killer #" + std::to_string(i);
      if (i % 2 == 0) line += std::string("\x00\xff\x1b[0m\xc3", 7);
      want.push_back(line);
      log += line + (i % 3 == 0 ? "\r\n" : "\n");
    } else {
      log += noise + std::to_string(i) + "\n";
    }
  }
  log += std::string(70 * 1024, 'L') + " segfault\n";
  for (int i = 0; i < 100; ++i) {
    log += "Kernel panic after the long line\n";
    want.push_back("Kernel panic after the long line");
  }
  kube_.nodeLog("big", log);
  GlobalReport r;
  addNode(r, "big");

  collectEventsAndOSLogs(r, ctx_);

  const NodeInfo& n = r.Nodes->at("big");
  ASSERT_TRUE(n.OSLogs.has_value());
  EXPECT_EQ(n.OSLogs->size(), want.size());
  EXPECT_TRUE(*n.OSLogs == want);
  EXPECT_TRUE(n.HasError);
  EXPECT_TRUE(testing::readFile(ctx_.rawDir + "/big_os_logs.txt") == joinStrings(want, "\n"));
}

TEST_F(NodeLogLimits, HangingKubectlIsKilledWithItsChildrenAndWhatItPrintedIsKept) {
  // Without a time stamp a line counts as recent.
  kube_.hangingNodeLog("stuck", "stuck kernel: Kernel panic - not syncing\n");
  kube_.nodeLog("fine", "fine kernel: segfault at 0\n");
  kube_.podEvents("shop", "web-1", "Back-off restarting failed container\n");
  GlobalReport r;
  addNode(r, "stuck");
  addNode(r, "fine");
  PodInfo& pod = addPod(r, "fine", "shop", "web-1", "CrashLoopBackOff");

  auto t0 = Clock::now();
  collectEventsAndOSLogs(r, ctx_);
  double took = secondsSince(t0);

  EXPECT_GE(took, 9.5);  // the node log limit is 10 s
  EXPECT_LT(took, 20);
  EXPECT_EQ(r.Nodes->at("stuck").OSLogs,
            std::vector<std::string>{"stuck kernel: Kernel panic - not syncing"});
  EXPECT_TRUE(r.Nodes->at("stuck").HasError);
  EXPECT_TRUE(r.Nodes->at("fine").HasError);
  EXPECT_EQ(pod.Events, std::vector<std::string>{"Back-off restarting failed container"});
  pid_t child = kube_.hangingChild("stuck");
  ASSERT_GT(child, 0);
  for (int i = 0; i < 100 && testing::processAlive(child); ++i) ::usleep(20000);
  EXPECT_FALSE(testing::processAlive(child)) << "the stand-in's child " << child << " survived";
  EXPECT_TRUE(contains(log_.text,
                       "⚠️ [警告] 命令执行超时: kubectl get --raw "
                       "/api/v1/nodes/stuck/proxy/logs/messages | timeout=10s"))
      << log_.text;
}

class PromLimits : public ::testing::Test {
 protected:
  RunContext ctx_;
  void TearDown() override { ctx_.config.PromUrl.clear(); }
  testing::NoProxyEnv noProxy_;
  LogCapture log_;
};

const std::string kAnswer =
    R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{},"value":[1,"7"]}]}})";

TEST_F(PromLimits, AnAnswerAfterSixSecondsIsTooLate) {
  testing::StubHttpServer server([](const testing::StubRequest&) {
    testing::StubReply reply;
    reply.body = kAnswer;
    reply.delayMs = 6000;
    return reply;
  });
  ctx_.config.PromUrl = server.url();
  auto t0 = Clock::now();
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, "up"), 0);
  double took = secondsSince(t0);
  EXPECT_GE(took, 4.5);
  EXPECT_LT(took, 8);  // the figure above shows the answer was not awaited
  EXPECT_EQ(log_.text, "");
}

TEST_F(PromLimits, AServerThatNeverAnswersCostsFiveSecondsPerRequest) {
  testing::StubHttpServer server([](const testing::StubRequest&) {
    testing::StubReply reply;
    reply.hang = true;
    return reply;
  });
  ctx_.config.PromUrl = server.url();
  GlobalReport r;
  std::vector<PodInfo*> pods;
  for (int i = 0; i < 3; ++i) {
    PodInfo& p = addPod(r, "n1", "ns", "p" + std::to_string(i), "Running");
    p.PromCpu30m = p.PromRestarts = -1;  // must be overwritten with 0
    pods.push_back(&p);
  }

  auto t0 = Clock::now();
  collectPrometheusMetrics(r, ctx_);
  double took = secondsSince(t0);

  // Three workers side by side, two requests each.
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 20);
  EXPECT_EQ(server.requests().size(), 6u);
  for (PodInfo* p : pods) {
    EXPECT_EQ(p->PromCpu30m, 0) << p->Name;
    EXPECT_EQ(p->PromRestarts, 0) << p->Name;
  }
  EXPECT_TRUE(contains(log_.text, "  └─ ✅ Prometheus 指标拉取完毕。")) << log_.text;
}

// A server that never answers costs the stage its one deadline, however
// many pods there are: 12 pods one after another on 5 workers would take
// 25 s at 5 s a request.
TEST_F(PromLimits, AHangingServerGetsOneDeadlineForTheWholeStage) {
  testing::StubHttpServer server([](const testing::StubRequest&) {
    testing::StubReply reply;
    reply.hang = true;
    return reply;
  });
  GlobalReport r;
  for (int i = 0; i < 12; ++i) addPod(r, "n1", "ns", "p" + std::to_string(i), "Running");
  auto t0 = Clock::now();
  collectPrometheusMetricsFrom(r, server.url(), std::chrono::seconds(2));
  double took = secondsSince(t0);
  EXPECT_GE(took, 1.8);
  EXPECT_LT(took, 4);
  // The first requests (one per worker, a few more when one ends a moment
  // before the deadline) were sent and ran out of time; the rest never left.
  const size_t sent = server.requests().size();
  EXPECT_GE(sent, 5u);
  EXPECT_LT(sent, 12u);
  EXPECT_TRUE(contains(
      log_.text,
      fmt::format("⚠️ [警告] Prometheus 阶段超过 2 秒时限，{} 个查询未发出",
                  24 - sent)))
      << log_.text;
  EXPECT_TRUE(contains(log_.text, "  └─ ✅ Prometheus 指标拉取完毕。")) << log_.text;
}

// A body is read up to kMaxHttpBody and no further: a larger one is no
// answer, and the stage says how many it could not read.
TEST_F(PromLimits, ABodyPastItsCapIsNoAnswer) {
  const size_t padding[] = {kMaxHttpBody - kAnswer.size(), kMaxHttpBody - kAnswer.size() + 1,
                            16u << 20};
  for (size_t pad : padding) {
    testing::StubHttpServer server([pad](const testing::StubRequest&) {
      testing::StubReply reply;
      reply.body = kAnswer + std::string(pad, ' ');  // white space after the value is lawful
      return reply;
    });
    const bool fits = kAnswer.size() + pad <= kMaxHttpBody;
    HttpResponse resp = httpGet(server.url() + "/api/v1/query?query=up");
    EXPECT_EQ(resp.ok, fits) << pad;
    EXPECT_EQ(resp.tooLarge, !fits) << pad;
    EXPECT_LE(resp.body.size(), kMaxHttpBody) << pad;
    EXPECT_EQ(queryPrometheus(server.url(), "up"), fits ? 7 : 0) << pad;
    log_.text.clear();
    GlobalReport r;
    PodInfo& p = addPod(r, "n1", "ns", "p", "Running");
    collectPrometheusMetricsFrom(r, server.url());
    EXPECT_EQ(p.PromCpu30m, fits ? 7 : 0) << pad;
    EXPECT_EQ(
        contains(
            log_.text,
            "⚠️ [警告] Prometheus 应答无法解析 (非 JSON、嵌套过深、结构不符或超过 4 MiB): 2 个查询"),
        !fits)
        << log_.text;
  }
}

}  // namespace
}  // namespace pelorin
