#include "evidence/prometheus.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "evidence/http_client.h"
#include "evidence/prom_query.h"
#include "util/deadline.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/progress.h"
#include "util/worker_pool.h"

namespace pelorin {
namespace {

constexpr size_t kStageWorkers = 5;
constexpr long kHttpOk = 200;

/// How the queries of the stage went, for its closing warnings.
struct QueryTally {
  std::atomic<size_t> unreadable{0};  // answers that were no answer at all
  std::atomic<size_t> skipped{0};     // queries not sent: the stage's time was up
};

/// One query within the stage's deadline: each request gets at most the
/// time that is left, and none is sent once it has passed.
double queryWithin(const std::string& promUrl, const std::string& promQL,
                   const StageDeadline& deadline, QueryTally& tally) {
  const int64_t left = deadline.leftMs();
  if (runInterrupted()) return 0;
  if (left == 0) {
    tally.skipped.fetch_add(1);
    progressNoteFailure();
    return 0;
  }
  HttpResponse resp =
      httpGet(promQueryUrl(promUrl, promQL), std::min<int64_t>(left, kHttpTimeoutMs));
  if (resp.tooLarge) tally.unreadable.fetch_add(1);
  if (!resp.ok || resp.status != kHttpOk) {
    progressNoteFailure();
    return 0;
  }
  std::optional<double> v = promSampleRead(resp.body);
  if (!v) tally.unreadable.fetch_add(1);
  return v.value_or(0);
}

}  // namespace

double queryPrometheus(const std::string& promUrl, const std::string& promQL) {
  QueryTally unused;
  return queryWithin(promUrl, promQL, StageDeadline(std::chrono::milliseconds(kHttpTimeoutMs)),
                     unused);
}

bool progressDue(size_t done, size_t total) { return done % 5 == 0 || done == total; }

void collectPrometheusMetricsFrom(GlobalReport& report, const std::string& promUrl,
                                  std::chrono::milliseconds stageLimit) {
  std::vector<PodInfo*> pods = allPods(report);
  const size_t total = pods.size();
  if (total == 0) return;
  logf("  ├─ 📡 计划从 Prometheus 拉取 {} 个 Pod 的指标 (并发度: 5)...", total);
  std::atomic<size_t> finished{0};
  QueryTally tally;
  const StageDeadline deadline(stageLimit);
  ProgressTask progress("Prometheus 指标");
  forEachBounded(total, kStageWorkers, [&](size_t i) {
    PodInfo& pod = *pods[i];
    pod.PromCpu30m = queryWithin(promUrl, cpuPeakQuery(pod.Name, pod.Namespace), deadline, tally);
    pod.PromRestarts =
        queryWithin(promUrl, restartIncreaseQuery(pod.Name, pod.Namespace), deadline, tally);
    // Each worker judges the count its own increment produced, so every
    // due count is logged exactly once.
    size_t done = finished.fetch_add(1) + 1;
    if (progressDue(done, total))
      logf("  ├─ ⏳ [进度] Prometheus 指标拉取中: {}/{} ({:.0f}%)", done, total,
           static_cast<double>(done) / static_cast<double>(total) * 100);
  });
  if (size_t n = tally.unreadable.load(); n > 0)
    logf(
        "⚠️ [警告] Prometheus 应答无法解析 (非 JSON、嵌套过深、结构不符或超过 {} MiB): {} 个查询",
        kMaxHttpBody >> 20, n);
  if (size_t n = tally.skipped.load(); n > 0)
    logf("⚠️ [警告] Prometheus 阶段超过 {} 秒时限，{} 个查询未发出",
         stageLimit.count() / 1000, n);
  logLine("  └─ ✅ Prometheus 指标拉取完毕。");
}

void collectPrometheusMetrics(GlobalReport& report, const RunContext& ctx) {
  collectPrometheusMetricsFrom(report, ctx.config.PromUrl);
}

}  // namespace pelorin
