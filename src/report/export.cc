#include "report/export.h"

#include <cmath>

#include <fmt/format.h>

#include "app/log.h"
#include "app/paths.h"
#include "exec/runner.h"
#include "report/csv_writer.h"
#include "report/page.h"
#include "report/report_json.h"

namespace pelorin {

namespace {

const std::vector<std::string>& csvHeader() {
  static const std::vector<std::string> header = {
      "ProcessedAt", "ScriptVersion", "Timestamp", "Node", "Node_Cpu_Cap", "Node_Mem_Cap", "Pod",
      "Namespace", "Pod_Started_At", "Phase", "Restarts", "ExitCode", "Reason", "Cpu_Req(m)",
      "Cpu_Lim(m)", "Cpu_Min(m)", "Cpu_Max(m)", "Prom_Cpu_30m(m)", "Mem_Req(MB)", "Mem_Lim(MB)",
      "Mem_Min(MB)", "Mem_Max(MB)", "Prom_Restarts_30m", "Disk_Usage(%)", "TCP_Est", "TCP_Wait",
      "YGC_Total", "FGC_Total", "YGC", "FGC", "OldGen(%)", "Meta(%)", "Deadlock", "Leak",
      "OS_Error", "JVM_Source", "JVM_Container", "Xms(MB)", "Xmx(MB)", "MetaSize(MB)",
      "MetaMax(MB)", "JvmMaxMem(MB)", "Mem_Limit_Request_Ratio", "Cpu_Limit_Request_Ratio",
      "Node_Limit_Request_Ratio", "Node_Limit_Capacity_Ratio", "Node_Mem_Pressure(%)",
      "ConfigRisk", "ConfigRiskMsg", "DiagLevel", "DiagMsg"};
  return header;
}

// Fixed-point with 0, 1 or 2 decimals, correctly rounded. A value that is
// not finite is written as 0, as in the JSON text.
std::string f0(double v) { return fmt::format("{:.0f}", std::isfinite(v) ? v : 0.0); }
std::string f1(double v) { return fmt::format("{:.1f}", std::isfinite(v) ? v : 0.0); }
std::string f2(double v) { return fmt::format("{:.2f}", std::isfinite(v) ? v : 0.0); }
std::string integer(int64_t v) { return fmt::format("{}", v); }
std::string boolean(bool v) { return v ? "true" : "false"; }

std::vector<std::string> csvRow(const GlobalReport& report, const FlatMetric& m) {
  return {report.ProcessedAt,    report.ScriptVersion,    m.Timestamp,
          m.NodeName,            f1(m.NodeCpuCap),        f0(m.NodeMemCap),
          m.PodName,             m.Namespace,             m.PodStartedAt,
          m.Phase,               integer(m.RestartCount), integer(m.ExitCode),
          m.RestartReason,       f0(m.CpuReq),            f0(m.CpuLim),
          f0(m.CpuMin),          f0(m.CpuMax),            f0(m.PromCpu30m),
          f0(m.MemReqMB),        f0(m.MemLimMB),          f0(m.MemMinMB),
          f0(m.MemMaxMB),        f0(m.PromRestarts),      f1(m.DiskUsagePct),
          integer(m.TcpEst),     integer(m.TcpCloseWait), integer(m.YGCTotal),
          integer(m.FGCTotal),   integer(m.YGCDelta),     integer(m.FGCDelta),
          f1(m.OldGenPct),       f1(m.MetaUsagePct),      boolean(m.HasDeadlock),
          boolean(m.HasLeak),    boolean(m.HasOSError),   m.JvmSource,
          m.JvmContainer,        f0(m.JvmXmsMB),          f0(m.JvmXmxMB),
          f0(m.JvmMetaSizeMB),   f0(m.JvmMetaMaxMB),      f0(m.JvmMaxMemMB),
          f2(m.MemLimitReqRatio), f2(m.CpuLimitReqRatio), f2(m.NodeLimitReqRatio),
          f2(m.NodeLimitCapRatio), f1(m.NodeMemPressurePct), boolean(m.ConfigRisk),
          m.ConfigRiskMsg,       m.DiagLevel,             m.DiagMsg};
}

/// Writes metrics.csv: byte-order mark, header, one row per flat metric.
std::optional<std::string> writeMetricsCSV(const GlobalReport& report, const std::string& path) {
  CsvFileWriter csv(path, 0666);
  csv.writeRaw("\xEF\xBB\xBF");
  csv.writeRecord(csvHeader());
  if (report.FlatMetrics) {
    for (const FlatMetric& m : *report.FlatMetrics) csv.writeRecord(csvRow(report, m));
  }
  return csv.close();
}

}  // namespace

void exportResults(const GlobalReport& report) {
  // data.js is the JSON text with a prefix and a suffix: build it once, in
  // place, and write metrics.json from the middle of it.
  constexpr std::string_view kPrefix = "const reportData = ";
  constexpr std::string_view kSuffix = ";\n";
  std::string script = reportToJSONAfter(report, std::string(kPrefix), kSuffix.size());
  std::string_view json = std::string_view(script).substr(kPrefix.size());

  if (auto err = writeFileLogged(joinPath(reportDir, "metrics.json"), json, 0644)) {
    logf("⚠️ [警告] 写入 metrics.json 失败: {}", *err);
  }
  if (auto err = writeMetricsCSV(report, joinPath(reportDir, "metrics.csv"))) {
    logf("⚠️ [警告] 写入 metrics.csv 失败: {}", *err);
  }
  script += kSuffix;
  if (auto err = writeFileLogged(joinPath(reportDir, "data.js"), script, 0644)) {
    logf("⚠️ [警告] 写入 data.js 失败: {}", *err);
  }
  if (auto err = writeFileLogged(joinPath(reportDir, "index.html"), reportPage(), 0644)) {
    logf("⚠️ [警告] 写入 index.html 失败: {}", *err);
  }
}

}  // namespace pelorin
