#include "app/stages.h"

#include <thread>

#include "app/duration.h"
#include "diagnosis/diagnosis.h"
#include "discovery/discovery.h"
#include "evidence/os_logs_events.h"
#include "evidence/prometheus.h"
#include "report/export.h"
#include "sampling/timeline.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/progress.h"

namespace pelorin {

Stages defaultStages() {
  Stages s;
  s.discover = discoverTopologyJSON;
  s.evidence = collectEventsAndOSLogs;
  s.prometheus = collectPrometheusMetrics;
  s.sampling = runDynamicSamplingEngine;
  s.diagnose = [](GlobalReport& r, const RunContext& ctx) { buildStructuredData(r, ctx); };
  s.exportFiles = exportResults;
  return s;
}

bool runStages(GlobalReport& report, const RunContext& ctx, const Stages& stages) {
  progressEnterStage(1);
  logLine("▶ [1/6] 🌐 解析集群拓扑、资源配额与精准过滤 Pod...");
  stages.discover(report, ctx);
  if (!report.Nodes || report.Nodes->empty()) {
    logLine("  └─ ⚠️ 未找到符合过滤条件的 Pod，任务结束。");
    return false;
  }
  logf("  └─ ✅ 发现 Node 数量: {}, 锁定目标 Pod 数量: {}", report.Nodes->size(), countPods(report));

  // Once the run is interrupted no collecting stage starts; what was
  // gathered is still diagnosed and written.
  if (!runInterrupted()) {
    progressEnterStage(2);
    logLine("▶ [2/6] 🕵️  穿透采集 Node OS 日志与 K8s 事件 (死亡溯源)...");
    stages.evidence(report, ctx);
    logLine("  └─ ✅ 溯源采集完成。");
  }

  // Stage 3 writes only the Prometheus fields of each pod, which stage 4
  // never touches, so the two share the report without a lock.
  std::thread promStage;
  if (runInterrupted()) {
    // nothing more to collect
  } else if (report.PromEnabled) {
    promStage = std::thread([&report, &ctx, &stages] {
      progressEnterStage(3);
      logLine("▶ [3/6] 📡 异步拉取 Prometheus 宏观指标 (过去30分钟)...");
      stages.prometheus(report, ctx);
    });
  } else {
    logLine("▶ [3/6] ⏭️  未配置 Prometheus，跳过宏观指标拉取...");
  }

  if (!runInterrupted()) {
    progressEnterStage(4);
    logLine("▶ [4/6] ⚙️  启动全维动态采样引擎 (CPU/Mem/IO/Net/JVM)...");
    stages.sampling(report, ctx);
  }
  if (promStage.joinable()) promStage.join();

  progressEnterStage(5);
  logLine("▶ [5/6] 🧠 运行智能诊断与大盘数据组装...");
  stages.diagnose(report, ctx);
  logLine("  └─ ✅ 数据组装完成。");

  report.TimeCost = formatDuration(std::chrono::steady_clock::now() - ctx.start);
  report.ProcessedAt = ctx.timeStr;

  progressEnterStage(6);
  logLine("▶ [6/6] 📊 导出结构化数据与全景可视化 HTML 报告...");
  stages.exportFiles(report, ctx);
  return true;
}

}  // namespace pelorin
