#include "evidence/prometheus.h"

#include <atomic>

#include "evidence/http_client.h"
#include "evidence/prom_query.h"
#include "util/log.h"
#include "util/progress.h"
#include "util/worker_pool.h"

namespace pelorin {
namespace {

constexpr size_t kStageWorkers = 5;
constexpr long kHttpOk = 200;

}  // namespace

double queryPrometheus(const std::string& promUrl, const std::string& promQL) {
  HttpResponse resp = httpGet(promQueryUrl(promUrl, promQL));
  if (!resp.ok || resp.status != kHttpOk) {
    progressNoteFailure();
    return 0;
  }
  return promSampleValue(resp.body);
}

bool progressDue(size_t done, size_t total) { return done % 5 == 0 || done == total; }

void collectPrometheusMetricsFrom(GlobalReport& report, const std::string& promUrl) {
  std::vector<PodInfo*> pods = allPods(report);
  const size_t total = pods.size();
  if (total == 0) return;
  logf("  ├─ 📡 计划从 Prometheus 拉取 {} 个 Pod 的指标 (并发度: 5)...", total);
  std::atomic<size_t> finished{0};
  ProgressTask progress("Prometheus 指标");
  forEachBounded(total, kStageWorkers, [&](size_t i) {
    PodInfo& pod = *pods[i];
    pod.PromCpu30m = queryPrometheus(promUrl, cpuPeakQuery(pod.Name, pod.Namespace));
    pod.PromRestarts = queryPrometheus(promUrl, restartIncreaseQuery(pod.Name, pod.Namespace));
    // Each worker judges the count its own increment produced, so every
    // due count is logged exactly once.
    size_t done = finished.fetch_add(1) + 1;
    if (progressDue(done, total))
      logf("  ├─ ⏳ [进度] Prometheus 指标拉取中: {}/{} ({:.0f}%)", done, total,
           static_cast<double>(done) / static_cast<double>(total) * 100);
  });
  logLine("  └─ ✅ Prometheus 指标拉取完毕。");
}

void collectPrometheusMetrics(GlobalReport& report, const RunContext& ctx) {
  collectPrometheusMetricsFrom(report, ctx.config.PromUrl);
}

}  // namespace pelorin
