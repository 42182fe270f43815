// The Prometheus stage against a real Prometheus server. The test writes
// counter samples for the last 40 minutes, turns them into TSDB blocks with
// promtool, starts prometheus on 127.0.0.1 over that data directory and
// stops it at the end, so the 30-minute CPU peak and restart increase are
// known numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>

#include "evidence/http_client.h"
#include "evidence/prom_query.h"
#include "evidence/prometheus.h"
#include "exec/runner.h"
#include "model/run_context.h"
#include "support/kit.h"
#include "support/log_capture.h"
#include "util/log.h"
#include "util/text.h"

namespace pelorin {
namespace {

constexpr int64_t kStep = 15;       // seconds between samples
constexpr int64_t kSpan = 40 * 60;  // samples cover the last 40 minutes

/// One generated series: its labels and its per-second increase at an
/// offset (seconds before the last sample, negative) for counters, or its
/// value at that offset for the restart counter.
struct Series {
  std::string metric;
  std::string labels;
  std::function<double(int64_t)> at;
  bool integrateRate;  // true: `at` is a rate in units per second
};

double cpuRate(double base, double peak, int64_t offset) {
  // The peak lasts ten minutes, from 25 to 15 minutes before the end.
  return offset >= -25 * 60 && offset < -15 * 60 ? peak : base;
}

std::vector<Series> clusterSeries() {
  const std::string cpu = "container_cpu_usage_seconds_total";
  const std::string restarts = "kube_pod_container_status_restarts_total";
  auto constant = [](double v) { return [v](int64_t) { return v; }; };
  return {
      // shop/db-0: app 0.1 cores, 0.4 during the peak; sidecar 0.05 cores.
      {cpu, R"(namespace="shop",pod="db-0",container="app")",
       [](int64_t o) { return cpuRate(0.1, 0.4, o); }, true},
      {cpu, R"(namespace="shop",pod="db-0",container="sidecar")", constant(0.05), true},
      // The pause container and the whole-pod cgroup series must not count.
      {cpu, R"(namespace="shop",pod="db-0",container="POD")", constant(5), true},
      {cpu, R"(namespace="shop",pod="db-0")", constant(10), true},
      // The same pod name in another namespace.
      {cpu, R"(namespace="billing",pod="db-0",container="app")", constant(0.2), true},
      {cpu, R"(namespace="shop",pod="web-1",container="app")", constant(0.3), true},
      {restarts, R"(namespace="shop",pod="db-0",container="app")",
       [](int64_t o) { return o >= -20 * 60 ? 3.0 : 0.0; }, false},
      {restarts, R"(namespace="billing",pod="db-0",container="app")",
       [](int64_t o) { return o >= -10 * 60 ? 1.0 : 0.0; }, false},
      {restarts, R"(namespace="shop",pod="web-1",container="app")", constant(2), false},
      // shop/api-2: both containers restarted in the window, 2 and 4 times.
      {restarts, R"(namespace="shop",pod="api-2",container="app")",
       [](int64_t o) { return o >= -20 * 60 ? 2.0 : 0.0; }, false},
      {restarts, R"(namespace="shop",pod="api-2",container="sidecar")",
       [](int64_t o) { return o >= -25 * 60 ? 4.0 : (o >= -28 * 60 ? 1.0 : 0.0); }, false},
  };
}

/// The OpenMetrics text of all series, samples every kStep seconds up to `end`.
std::string openMetrics(int64_t end) {
  std::string out;
  for (const Series& s : clusterSeries()) {
    double value = 1000;  // counters start well above zero
    for (int64_t o = -kSpan; o <= 0; o += kStep) {
      if (s.integrateRate) {
        if (o > -kSpan) value += s.at(o - kStep) * kStep;
      } else {
        value = s.at(o);
      }
      out += fmt::format("{}{{{}}} {:.6f} {}\n", s.metric, s.labels, value, end + o);
    }
  }
  return out + "# EOF\n";
}

class RealPrometheus : public ::testing::Test {
 protected:
  RunContext ctx_;
  static void SetUpTestSuite() {
    missing_ = testing::missingTools({"prometheus", "promtool"});
    if (!missing_.empty()) return;
    dir_ = new testing::TempDir;
    int64_t end = static_cast<int64_t>(std::time(nullptr)) / kStep * kStep;
    testing::writeFile(*dir_ / "samples.om", openMetrics(end));
    testing::makeDirs(*dir_ / "data");
    ProcessOutcome made = runProcess({"promtool", "tsdb", "create-blocks-from", "openmetrics",
                                      *dir_ / "samples.om", *dir_ / "data"},
                                     180, false);
    if (failureText(made) != "") {
      setupError_ = "promtool failed: " + failureText(made);
      return;
    }
    testing::writeFile(*dir_ / "prometheus.yml", "global:\n  evaluation_interval: 1m\n");
    int port = testing::freeLoopbackPort();
    url_ = "http://127.0.0.1:" + std::to_string(port);
    server_ = new testing::BackgroundProcess(
        {"prometheus", "--config.file=" + *dir_ / "prometheus.yml",
         "--storage.tsdb.path=" + *dir_ / "data",
         "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
        *dir_ / "prometheus.log");
    testing::NoProxyEnv noProxy;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until && server_->running()) {
      if (httpGet(url_ + "/-/ready").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    setupError_ = "prometheus did not become ready: " + testing::readFile(*dir_ / "prometheus.log");
  }

  static void TearDownTestSuite() {
    delete server_;  // stops the server and waits for it
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    PELORIN_NEED(missing_);
    ASSERT_EQ(setupError_, "");
    ctx_.config.PromUrl = url_ + "/";
  }
  void TearDown() override { ctx_.config.PromUrl.clear(); }

  static testing::TempDir* dir_;
  static testing::BackgroundProcess* server_;
  static std::string url_;
  static std::string missing_;  ///< the tools that are not installed
  static std::string setupError_;
  testing::NoProxyEnv noProxy_;
  LogCapture log_;
};

testing::TempDir* RealPrometheus::dir_ = nullptr;
testing::BackgroundProcess* RealPrometheus::server_ = nullptr;
std::string RealPrometheus::url_;
std::string RealPrometheus::setupError_;
std::string RealPrometheus::missing_;

using testing::addPod;

TEST_F(RealPrometheus, StageReadsPeakAndRestartsPerNamespace) {
  GlobalReport r;
  PodInfo& shopDb = addPod(r, "n1", "shop", "db-0");
  PodInfo& web = addPod(r, "n1", "shop", "web-1");
  PodInfo& idle = addPod(r, "n1", "shop", "idle-1");
  PodInfo& billingDb = addPod(r, "n2", "billing", "db-0");
  PodInfo& api = addPod(r, "n2", "shop", "api-2");

  collectPrometheusMetrics(r, ctx_);

  fmt::print("figures: shop/db-0 {} {}, billing/db-0 {} {}, shop/web-1 {} {}\n", shopDb.PromCpu30m,
             shopDb.PromRestarts, billingDb.PromCpu30m, billingDb.PromRestarts, web.PromCpu30m,
             web.PromRestarts);
  // Peak of app + sidecar: 0.4 + 0.05 cores.
  EXPECT_NEAR(shopDb.PromCpu30m, 450, 1);
  EXPECT_NEAR(billingDb.PromCpu30m, 200, 1);
  EXPECT_NEAR(web.PromCpu30m, 300, 1);
  EXPECT_EQ(idle.PromCpu30m, 0);
  // Increases are extrapolated to the window's end, hence a small excess.
  EXPECT_NEAR(shopDb.PromRestarts, 3, 0.1);
  EXPECT_NEAR(billingDb.PromRestarts, 1, 0.05);
  EXPECT_EQ(web.PromRestarts, 0);
  EXPECT_EQ(idle.PromRestarts, 0);
  // Two containers: the pod's figure is the sum of both, 2 + 4, not either one.
  fmt::print("shop/api-2 restarts {}\n", api.PromRestarts);
  EXPECT_NEAR(api.PromRestarts, 6, 0.2);
  EXPECT_TRUE(contains(log_.text, "  ├─ ⏳ [进度] Prometheus 指标拉取中: 5/5 (100%)")) << log_.text;
}

TEST_F(RealPrometheus, PodNameAloneWouldMixTheNamespaces) {
  // The same queries without the namespace matcher: the two db-0 pods are
  // summed, which is what the namespace matcher prevents.
  double mixed = queryPrometheus(
      ctx_.config.PromUrl,
      "max_over_time( (sum by (pod) (rate(container_cpu_usage_seconds_total{pod=\"db-0\", "
      "container!=\"\", container!=\"POD\"}[5m])))[30m:1m] ) * 1000");
  EXPECT_NEAR(mixed, 650, 1);
  EXPECT_NEAR(queryPrometheus(ctx_.config.PromUrl, cpuPeakQuery("db-0", "shop")), 450, 1);
}

TEST_F(RealPrometheus, HostilePodNameCannotRewriteTheQuery) {
  std::string pod = "x\"}[5m]) or vector(7) or rate(up{a=\"";
  // Pasted in unescaped, the name would turn the query into a constant.
  std::string pasted =
      "max_over_time( (sum by (pod) (rate(container_cpu_usage_seconds_total{pod=\"" + pod +
      "\", namespace=\"shop\", container!=\"\", container!=\"POD\"}[5m])))[30m:1m] ) * 1000";
  EXPECT_NEAR(queryPrometheus(ctx_.config.PromUrl, pasted), 7000, 1e-6);
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, cpuPeakQuery(pod, "shop")), 0);
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, restartIncreaseQuery(pod, "shop")), 0);
}

TEST_F(RealPrometheus, BadQueriesAndWrongPathsGiveZero) {
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, "sum(("), 0);  // 400 from the server
  ctx_.config.PromUrl = url_ + "/api/v1/query";
  EXPECT_EQ(queryPrometheus(ctx_.config.PromUrl, cpuPeakQuery("db-0", "shop")),
            0);  // the path is doubled
  EXPECT_EQ(log_.text, "");
}

}  // namespace
}  // namespace pelorin
