#include "app/driver.h"

#include <chrono>
#include <cstdio>
#include <sched.h>
#include <thread>

#include <fmt/format.h>

#include "app/config.h"
#include "app/duration.h"
#include "app/flags.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/version.h"
#include "diagnosis/diagnosis.h"
#include "discovery/discovery.h"
#include "evidence/os_logs_events.h"
#include "evidence/prometheus.h"
#include "model/patterns.h"
#include "model/report.h"
#include "report/export.h"
#include "sampling/timeline.h"

namespace pelorin {
namespace {

constexpr std::string_view kRule = "=========================================================";

void printOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printVersion(const std::string& program) {
  printOut(fmt::format("{} version {}\nbuild time: {}\ngit commit: {}\n", program, ScriptVersion,
                       BuildTime, GitCommit));
}

/// No argument at all and no config.yaml: show how to use the program and
/// leave a default file to edit.
void firstStart(const std::string& program) {
  printUsage(program);
  printOut(fmt::format(
      "\n⚠️ [提示] 未检测到参数及默认的 {}，已自动生成。请修改配置或使用参数运行。\n", cli.conf));
  loadOrInitConfig();
}

void logBanner(int cpus, int64_t threads) {
  const std::string title = fmt::format(" 🚀 Pelorin ({})", ScriptVersion);
  logLine(kRule);
  logLine(title);
  logf(" 采集模式: {} | CPU核心数: {} | 实际并发数: {}", cli.mode, cpus, threads);
  logLine(kRule);
  logLine(title);
  logLine(kRule);
}

/// Stage 3 on one background thread beside stage 4.
std::thread startPrometheusStage(GlobalReport& report) {
  return std::thread([&report] {
    logLine("▶ [3/6] 📡 异步拉取 Prometheus 宏观指标 (过去30分钟)...");
    collectPrometheusMetrics(report);
  });
}

}  // namespace

int logicalCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

int autoThreadsFor(int cpus) { return cpus / 2 < 1 ? 1 : cpus / 2; }

std::string runTimestamp(const std::tm& t) {
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

int runMain(int argc, char** argv) {
  if (int status = parseCommandLine(argc, argv); status >= 0) return status;
  const std::string program = programName(argc > 0 ? argv[0] : "");
  if (cli.showVersion) {
    printVersion(program);
    return 0;
  }
  if (argc <= 1 && configFileMissing(cli.conf)) {
    firstStart(program);
    return 0;
  }
  compilePatterns();
  loadOrInitConfig();

  const int cpus = logicalCpuCount();
  const int64_t threads = cli.threads > 0 ? cli.threads : autoThreadsFor(cpus);

  const auto start = std::chrono::steady_clock::now();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string timeStr = runTimestamp(local);

  setupDirectories(timeStr);
  logBanner(cpus, threads);

  GlobalReport report;
  report.Nodes.emplace();
  report.PromEnabled = !config.PromUrl.empty();
  report.ScriptVersion = ScriptVersion;

  logLine("▶ [1/6] 🌐 解析集群拓扑、资源配额与精准过滤 Pod...");
  discoverTopologyJSON(report);
  if (!report.Nodes || report.Nodes->empty()) {
    logLine("  └─ ⚠️ 未找到符合过滤条件的 Pod，任务结束。");
    return 0;
  }
  logf("  └─ ✅ 发现 Node 数量: {}, 锁定目标 Pod 数量: {}", report.Nodes->size(),
       countPods(report));

  logLine("▶ [2/6] 🕵️  穿透采集 Node OS 日志与 K8s 事件 (死亡溯源)...");
  collectEventsAndOSLogs(report);
  logLine("  └─ ✅ 溯源采集完成。");

  std::thread promStage;
  if (report.PromEnabled) {
    promStage = startPrometheusStage(report);
  } else {
    logLine("▶ [3/6] ⏭️  未配置 Prometheus，跳过宏观指标拉取...");
  }

  logLine("▶ [4/6] ⚙️  启动全维动态采样引擎 (CPU/Mem/IO/Net/JVM)...");
  runDynamicSamplingEngine(report);
  if (promStage.joinable()) promStage.join();

  logLine("▶ [5/6] 🧠 运行智能诊断与大盘数据组装...");
  buildStructuredData(report, timeStr);
  logLine("  └─ ✅ 数据组装完成。");

  report.TimeCost = formatDuration(std::chrono::steady_clock::now() - start);
  report.ProcessedAt = timeStr;

  logLine("▶ [6/6] 📊 导出结构化数据与全景可视化 HTML 报告...");
  exportResults(report);

  logLine(kRule);
  logf(" 🎉 诊断完成 | 耗时: {}", report.TimeCost);
  logf(" 📁 报告目录: {}", reportDir);
  logLine(kRule);
  return 0;
}

}  // namespace pelorin
